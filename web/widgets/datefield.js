// Date and time fields open one shared sheet: a month calendar for dates,
// an hour and minute picker for times, in the option list's floating look,
// with the field's limits and the interface language's month and weekday
// names. Values stay text: dates YYYY-MM-DD, times HH:MM.
import { language, t } from "../core/i18n.js";
import { dayStart, escapeHtml } from "../core/fmt.js";
import { placeAt, closesOnItsOwn } from "./selectlist.js";

// ---- Pure rules ------------------------------------------------------------

const DAY = 86400;
const pad = (n) => String(n).padStart(2, "0");

// A UTC time's day as YYYY-MM-DD.
export function dayText(sec) {
  const d = new Date(sec * 1000);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

// The first of the month holding a UTC time, moved by `by` months.
export function monthOf(sec, by = 0) {
  const d = new Date(sec * 1000);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + by, 1) / 1000;
}

const LIMIT = /^\d{4}-\d{2}-\d{2}$/;

// The cells of a month's grid, Sunday first: null for the weekdays before
// the 1st, then one record per day {day, n, on, today, off}. `chosen` and
// `today` are YYYY-MM-DD; `min` and `max` count only when written so.
export function monthCells(month, { chosen = "", today = "", min = "", max = "" } = {}) {
  const first = new Date(month * 1000);
  const cells = Array(first.getUTCDay()).fill(null);
  const days = new Date(Date.UTC(first.getUTCFullYear(), first.getUTCMonth() + 1, 0)).getUTCDate();
  const low = LIMIT.test(min) ? min : "";
  const high = LIMIT.test(max) ? max : "";
  for (let n = 1; n <= days; n++) {
    const day = dayText(month + (n - 1) * DAY);
    cells.push({
      day,
      n,
      on: day === chosen,
      today: day === today,
      off: (low !== "" && day < low) || (high !== "" && day > high),
    });
  }
  return cells;
}

// The locale of month and weekday names: Persian words on the Gregorian
// calendar in Persian.
function locale() {
  return language() === "fa" ? "fa-IR-u-ca-gregory" : "en";
}

// The month's full name in the interface language and the year in ASCII
// digits.
export function monthTitle(month) {
  const name = new Intl.DateTimeFormat(locale(), { month: "long", timeZone: "UTC" }).format(new Date(month * 1000));
  return `${name} ${new Date(month * 1000).getUTCFullYear()}`;
}

// Seven narrow weekday names, Sunday first.
export function weekdayNames() {
  const format = new Intl.DateTimeFormat(locale(), { weekday: "narrow", timeZone: "UTC" });
  // 1970-01-04 was a Sunday.
  return Array.from({ length: 7 }, (_, i) => format.format(new Date((3 + i) * DAY * 1000)));
}

// The hour and minute a time field's value starts with, or null.
export function readTime(value) {
  const m = /^(\d{2}):(\d{2})/.exec(String(value ?? ""));
  if (!m) return null;
  const [h, mi] = [Number(m[1]), Number(m[2])];
  return h < 24 && mi < 60 ? { h, mi } : null;
}

// ---- The sheet -------------------------------------------------------------

const doc = () => globalThis.document;

let sheet = null;
let owner = null;
let shownMonth = null;
let attached = false;

export function handled(el) {
  if (el?.tagName !== "INPUT" || el.disabled || el.readOnly) return false;
  if (el.type === "date" || el.type === "time") return true;
  return el.type === "text" && (el.hasAttribute("data-date") || el.hasAttribute("data-time"));
}

const isDate = (el) => el.type === "date" || el.hasAttribute("data-date");

function ensureSheet() {
  if (sheet) return sheet;
  sheet = doc().createElement("div");
  sheet.className = "optlist datesheet";
  sheet.hidden = true;
  sheet.addEventListener("mousedown", (e) => e.preventDefault());
  sheet.addEventListener("click", onSheetClick);
  doc().body.append(sheet);
  return sheet;
}

function todayText() {
  return dayText(Math.floor(Date.now() / 1000));
}

function drawDate() {
  const field = owner;
  const chosenAt = dayStart(field.value);
  const chosen = chosenAt === null ? "" : dayText(chosenAt);
  if (shownMonth === null) shownMonth = monthOf(chosenAt ?? Math.floor(Date.now() / 1000));
  const today = todayText();
  const cells = monthCells(shownMonth, {
    chosen,
    today,
    min: field.getAttribute("min") || "",
    max: field.getAttribute("max") || "",
  });
  const grid = cells
    .map((c) =>
      c === null
        ? "<span></span>"
        : `<button type="button" class="dcell${c.on ? " on" : ""}${c.today ? " today" : ""}${c.off ? " off" : ""}"` +
          ` data-day="${c.day}"${c.off ? " disabled" : ""}>${c.n}</button>`,
    )
    .join("");
  sheet.innerHTML =
    `<div class="dhead"><button type="button" class="dstep" data-by="-1" aria-label="${escapeHtml(t("Previous month"))}">\u2039</button>` +
    `<b class="dwhen">${escapeHtml(monthTitle(shownMonth))}</b>` +
    `<button type="button" class="dstep" data-by="1" aria-label="${escapeHtml(t("Next month"))}">\u203a</button></div>` +
    `<div class="ddow">${weekdayNames()
      .map((w) => `<span>${escapeHtml(w)}</span>`)
      .join("")}</div>` +
    `<div class="dgrid">${grid}</div>` +
    `<div class="dfoot"><button type="button" class="dtoday" data-day="${today}">${escapeHtml(t("Today"))}</button></div>`;
}

function drawTime() {
  const read = readTime(owner.value);
  const hour = read ? read.h : new Date().getHours();
  const minute = read ? read.mi : 0;
  const rows = (count, by, attr, chosen) =>
    Array.from({ length: count }, (_, i) => i * by)
      .map((v) => `<button type="button" class="trow${v === chosen ? " on" : ""}" ${attr}="${pad(v)}">${pad(v)}</button>`)
      .join("");
  sheet.innerHTML =
    `<div class="thead"><span>${escapeHtml(t("Hour"))}</span><span>${escapeHtml(t("Minute"))}</span></div>` +
    `<div class="tcols"><div class="tcol">${rows(24, 1, "data-hour", hour)}</div>` +
    `<div class="tcol">${rows(12, 5, "data-min", minute)}</div></div>`;
}

function draw() {
  if (isDate(owner)) drawDate();
  else drawTime();
}

function place() {
  const parent = owner.parentElement || owner;
  placeAt(sheet, owner.getBoundingClientRect(), getComputedStyle(parent).direction === "rtl", { height: 140, width: 236 });
  for (const on of sheet.querySelectorAll(".dcell.on, .trow.on")) on.scrollIntoView({ block: "nearest" });
}

export function open(field) {
  if (!handled(field)) return;
  if (owner === field) {
    shut();
    return;
  }
  if (owner) shut();
  ensureSheet();
  owner = field;
  owner.setAttribute("data-picking", "");
  shownMonth = null;
  draw();
  sheet.hidden = false;
  place();
}

export function shut() {
  if (!owner) return;
  owner.removeAttribute("data-picking");
  owner = null;
  shownMonth = null;
  sheet.hidden = true;
  sheet.innerHTML = "";
}

function put(field, value) {
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.dispatchEvent(new Event("change", { bubbles: true }));
}

function onSheetClick(e) {
  const button = e.target.closest?.("button");
  if (!button || button.disabled || !owner) return;
  const field = owner;
  if (button.dataset.by) {
    shownMonth = monthOf(shownMonth, Number(button.dataset.by));
    draw();
    place();
  } else if (button.dataset.day) {
    put(field, button.dataset.day);
    shut();
    field.focus({ preventScroll: true });
  } else if (button.dataset.hour || button.dataset.min) {
    const now = readTime(field.value) ?? { h: 0, mi: 0 };
    const h = button.dataset.hour ?? pad(now.h);
    const mi = button.dataset.min ?? pad(now.mi);
    put(field, `${h}:${mi}`);
    draw();
    place();
  }
}

function addOpener(field) {
  if (field.hasAttribute("data-has-picker")) return;
  field.setAttribute("data-has-picker", "1");
  const button = doc().createElement("button");
  button.type = "button";
  button.className = "pickopen";
  button.tabIndex = -1;
  button.setAttribute("aria-hidden", "true");
  const date = isDate(field);
  button.title = date ? t("Pick a date") : t("Pick a time");
  button.textContent = date ? "\u{1F5D3}" : "\u23F1";
  button.addEventListener("mousedown", (e) => {
    e.preventDefault();
    field.focus({ preventScroll: true });
    open(field);
  });
  field.after(button);
}

export function decorateAll(root = doc()) {
  for (const field of root.querySelectorAll('input[type="date"], input[type="time"], input[data-date], input[data-time]')) {
    if (handled(field)) addOpener(field);
  }
}

function onKey(e) {
  const field = e.target;
  if (!handled(field)) return;
  if ((e.altKey && e.key === "ArrowDown") || e.key === "F4") {
    e.preventDefault();
    open(field);
  } else if (e.key === "Escape" && owner === field) {
    e.preventDefault();
    shut();
  }
}

function onPress(e) {
  if (!owner) return;
  const target = e.target;
  if (sheet.contains(target) || target === owner || target.closest?.(".pickopen")) return;
  shut();
}

// Adds the opener buttons to the fields present now and installs the
// listeners (once).
export function attach(root = doc()) {
  decorateAll(root);
  if (attached) return;
  attached = true;
  root.addEventListener("keydown", onKey, true);
  root.addEventListener("mousedown", onPress, true);
  closesOnItsOwn((target) => Boolean(sheet) && sheet.contains(target), shut);
}

// For diagnostics: null when closed.
export function showing() {
  if (!owner || !sheet) return null;
  const box = sheet.getBoundingClientRect();
  return {
    of: owner.id || owner.type,
    kind: owner.type,
    days: sheet.querySelectorAll(".dcell").length,
    rows: sheet.querySelectorAll(".trow").length,
    when: sheet.querySelector(".dwhen")?.textContent ?? null,
    box: { left: box.left, top: box.top, width: box.width, height: box.height },
  };
}
