// The "Jump to date" window: the trader types or picks a date and a time of
// day on the chart's clock, sees on a 24-hour dial which market sessions are
// open then, and jumps the replay there (or to a random moment). Dates and
// times in the window are wall times of the chart clock; the jump itself is
// made in UTC through the replay engine's seek, which starts the account
// over: the trader is asked first when that loses trades. While the chart
// stands before the account's present (a trade watched again), the window
// also offers the way back to that present with the account kept.

import { S } from "../chart/state.js";
import { zone, parts, offsetNow } from "../core/tz.js";
import { pause, seek, challengeHoldsTime, lookingBack, backToPresent } from "./clock.js";
import { SESSIONS } from "../chart/chart.js";
import { t, tf, language } from "../core/i18n.js";
import { dayStart, stampDate, sayDate, faNum, ltr } from "../core/fmt.js";
import { retranslate } from "../core/dom.js";
import { up } from "../core/hooks.js";

export const DIAL = Object.freeze({ radius: 64, centre: 81, box: 162 });

// ---- Clock arithmetic -----------------------------------------------------------

// Seconds the chart clock is ahead of UTC at `t`.
export function zoneAhead(time) {
  const p = parts(time);
  if (!Number.isFinite(p?.h)) return 0;
  return Date.UTC(p.y, p.mo, p.d, p.h, p.mi) / 1000 - Math.floor(time / 60) * 60;
}

// The UTC time of a wall time of the chart clock (written as unix seconds):
// a first guess of the offset, then the offset at the corrected time, so a
// wall time near a clock change lands in the right offset.
export function fromWall(wall) {
  return wall - zoneAhead(wall - zoneAhead(wall));
}

const DIGITS = (text) =>
  String(text ?? "")
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660));

// {h, mi} of a typed time of day, or null.
export function readTime(text) {
  const m = /^(\d{1,2})\s*[:.\u066b/]\s*(\d{2})$/.exec(DIGITS(text).trim());
  if (!m) return null;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  return h <= 23 && mi <= 59 ? { h, mi } : null;
}

// The wall time of a typed date and time of day (an empty time is 00:00).
export function wallMoment(dateText, timeText) {
  const day = dayStart(dateText);
  const time = String(timeText ?? "").trim() === "" ? { h: 0, mi: 0 } : readTime(timeText);
  if (day === null || !time) return null;
  return day + time.h * 3600 + time.mi * 60;
}

// The market sessions open at a UTC hour of the day (fractional).
export function openSessions(utcHour) {
  const u = ((utcHour % 24) + 24) % 24;
  return SESSIONS.filter((s) => (s.from < s.to ? s.from <= u && u < s.to : u >= s.from || u < s.to));
}

// A random moment of the history, never in its last 5 %.
export function randomMoment(first, last, r = Math.random()) {
  return first + r * (last - first) * 0.95;
}

// ---- The window ------------------------------------------------------------------------

const doc = () => globalThis.document;
const byId = (id) => doc().getElementById(id);
let shownMonth = null;

const locale = () => (language() === "fa" ? "fa-IR-u-ca-gregory-nu-arabext" : "en-GB");
const two = (n) => String(n).padStart(2, "0");
const firstWall = () => S.inst.first + zoneAhead(S.inst.first);
const lastWall = () => S.inst.last + zoneAhead(S.inst.last);

function monthOf(sec) {
  const d = new Date(sec * 1000);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
}

function addMonths(month, k) {
  const d = new Date(month * 1000);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + k, 1) / 1000;
}

function clampMonth(month) {
  return Math.min(monthOf(lastWall()), Math.max(monthOf(firstWall()), month));
}

function element(tag, attrs = {}, text) {
  const e = doc().createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v;
    else if (v === true) e.setAttribute(k, "");
    else if (v !== false && v != null) e.setAttribute(k, String(v));
  }
  if (text != null) e.textContent = text;
  return e;
}

export function drawCalendar() {
  const field = dayStart(byId("jumpDate").value);
  const month = shownMonth ?? monthOf(field ?? S.now + zoneAhead(S.now));
  const d = new Date(month * 1000);
  const year = d.getUTCFullYear();
  const mo = d.getUTCMonth();
  const first = new Date(firstWall() * 1000);
  const last = new Date(lastWall() * 1000);

  const years = byId("calYear");
  years.replaceChildren();
  for (let y = first.getUTCFullYear(); y <= last.getUTCFullYear(); y++) {
    years.append(element("option", { value: y, selected: y === year }, faNum(String(y))));
  }
  const months = byId("calMonth");
  months.replaceChildren();
  const longName = new Intl.DateTimeFormat(locale(), { month: "long", timeZone: "UTC" });
  for (let k = 0; k < 12; k++) {
    const before = year === first.getUTCFullYear() && k < first.getUTCMonth();
    const after = year === last.getUTCFullYear() && k > last.getUTCMonth();
    months.append(element("option", { value: k, selected: k === mo, disabled: before || after }, longName.format(new Date(Date.UTC(2024, k, 1)))));
  }
  byId("calPrev").disabled = month <= monthOf(firstWall());
  byId("calNext").disabled = month >= monthOf(lastWall());

  // Persian's short weekday names are its whole names, too wide for a
  // column: its calendar heads the columns with their first letters.
  const shortDay = new Intl.DateTimeFormat(locale(), { weekday: language() === "fa" ? "narrow" : "short", timeZone: "UTC" });
  byId("calDays").replaceChildren(...[0, 1, 2, 3, 4, 5, 6].map((k) => element("span", {}, shortDay.format(new Date(Date.UTC(2024, 0, 7 + k))))));

  const grid = byId("calGrid");
  grid.replaceChildren();
  const lead = new Date(month * 1000).getUTCDay();
  const daysInMonth = new Date(Date.UTC(year, mo + 1, 0)).getUTCDate();
  const prevDays = new Date(Date.UTC(year, mo, 0)).getUTCDate();
  for (let k = lead - 1; k >= 0; k--) grid.append(element("button", { type: "button", class: "out", disabled: true }, faNum(String(prevDays - k))));
  const firstDay = Math.floor(firstWall() / 86400) * 86400;
  const here = stampDate(S.now + zoneAhead(S.now));
  for (let day = 1; day <= daysInMonth; day++) {
    const midnight = Date.UTC(year, mo, day) / 1000;
    const text = `${year}-${two(mo + 1)}-${two(day)}`;
    const on = field === midnight;
    const b = element("button", { type: "button", "data-day": text, disabled: !(midnight >= firstDay && midnight <= lastWall()), class: on ? "on" : text === here ? "here" : "" }, faNum(String(day)));
    grid.append(b);
  }
  const cells = lead + daysInMonth;
  for (let k = 1; k <= (7 - (cells % 7)) % 7; k++) grid.append(element("button", { type: "button", class: "out", disabled: true }, faNum(String(k))));
}

const SVG = "http://www.w3.org/2000/svg";

function svg(tag, attrs) {
  const e = doc().createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

const at = (hour, r) => {
  const a = ((hour / 24) * 360 - 90) * (Math.PI / 180);
  return [DIAL.centre + Math.cos(a) * r, DIAL.centre + Math.sin(a) * r];
};
const one = (v) => Math.round(v * 10) / 10;

function arc(from, to, r) {
  const end = to > from ? to : to + 24;
  const [x0, y0] = at(from, r);
  const [x1, y1] = at(end, r);
  return `M${one(x0)} ${one(y0)} A${r} ${r} 0 ${end - from > 12 ? 1 : 0} 1 ${one(x1)} ${one(y1)}`;
}

function zoneLabel() {
  if (zone() === "UTC") return "UTC";
  const off = offsetNow(zone(), S.now * 1000);
  return off && off !== "+0" ? `GMT${off}` : "GMT";
}

export function drawDial() {
  const typed = readTime(byId("jumpTime").value) ?? { h: 8, mi: 0 };
  const hours = typed.h + typed.mi / 60;
  const day = dayStart(byId("jumpDate").value);
  const ahead = (day !== null ? zoneAhead(fromWall(day + typed.h * 3600)) : zoneAhead(S.now)) / 3600;
  const wall = (h) => (((h + ahead) % 24) + 24) % 24;
  const r = DIAL.radius;
  const face = byId("jumpDial").querySelector("svg");
  face.replaceChildren();
  face.append(svg("circle", { cx: DIAL.centre, cy: DIAL.centre, r: r - 22, fill: "none", stroke: "currentColor", "stroke-opacity": 0.15 }));
  SESSIONS.forEach((s, k) => {
    face.append(svg("path", { d: arc(wall(s.from), wall(s.to), r - 5 * k), fill: "none", stroke: s.colour, "stroke-width": 3, "stroke-opacity": 0.55, "stroke-linecap": "round" }));
  });
  for (let h = 0; h < 24; h++) {
    const [x0, y0] = at(h, r - 21);
    const [x1, y1] = at(h, h % 6 === 0 ? r - 26 : r - 24);
    face.append(svg("line", { x1: one(x0), y1: one(y0), x2: one(x1), y2: one(y1), stroke: "currentColor", "stroke-opacity": h % 6 === 0 ? 1 : 0.45 }));
  }
  for (const h of [0, 6, 12, 18]) {
    const [x, y] = at(h, r - 33);
    const label = svg("text", { x: one(x), y: one(y + 3.2), "font-size": 8.5, "text-anchor": "middle", fill: "currentColor" });
    label.textContent = faNum(two(h));
    face.append(label);
  }
  const [hx, hy] = at(hours, r - 22);
  face.append(svg("line", { x1: DIAL.centre, y1: DIAL.centre, x2: one(hx), y2: one(hy), stroke: "var(--accent)", "stroke-width": 2, "stroke-linecap": "round" }));
  face.append(svg("circle", { cx: one(hx), cy: one(hy), r: 6, fill: "var(--accent)" }));
  const minutes = Math.round(typed.mi);
  byId("dialTime").textContent = `${faNum(`${two(typed.h)}:${two(minutes)}`)} ${zoneLabel()}`;

  const open = openSessions(hours - ahead);
  const list = byId("dialSessions");
  list.replaceChildren();
  if (!open.length) list.append(element("span", { class: "none" }, t("No session is open")));
  for (const s of open) {
    const row = element("span", { class: "dialsess" });
    const dot = element("i");
    dot.style.background = s.colour;
    row.append(dot, doc().createTextNode(t(s.label)));
    list.append(row);
  }
}

// The sentence of the range note, with its two dates in bold.
function rangeNote(a, b) {
  const note = byId("jumpRange");
  const said = tf("History runs from {a} to {b}.", { a: "\u0001", b: "\u0002" });
  note.replaceChildren();
  for (const piece of said.split(/(\u0001|\u0002)/)) {
    if (piece === "\u0001") note.append(element("b", {}, ltr(a)));
    else if (piece === "\u0002") note.append(element("b", {}, ltr(b)));
    else if (piece) note.append(doc().createTextNode(piece));
  }
}

const tip = (text) => {
  byId("jumpTip").textContent = text;
};

function closeJump() {
  byId("jump").classList.add("hidden");
}

// Opens the window on the replay's moment.
export function openJump() {
  if (!S.inst || !(S.inst.bars > 0)) return false;
  if (challengeHoldsTime({ held: true })) return false;
  const win = byId("jump");
  win.classList.remove("hidden");
  retranslate(win);
  byId("jumpDate").value = stampDate(S.now + zoneAhead(S.now));
  // An example date the history holds: its first day.
  byId("jumpDate").placeholder = stampDate(firstWall());
  const back = byId("jumpBack");
  if (back) back.hidden = !lookingBack();
  rangeNote(stampDate(firstWall()), stampDate(lastWall()));
  tip("");
  shownMonth = null;
  drawCalendar();
  drawDial();
  return true;
}

// "Go to this date": answers whether the replay moved.
export async function goToTyped() {
  const w = wallMoment(byId("jumpDate").value, byId("jumpTime").value);
  if (w === null) {
    tip(t("Write the date as year-month-day and the time as hour:minute."));
    return false;
  }
  const time = fromWall(w);
  if (time < S.inst.first || time > S.inst.last) {
    tip(
      tf("That date is outside the history you have. {name} runs from {from} to {to}.", {
        name: ltr(S.inst.name || S.inst.symbol),
        from: ltr(sayDate(S.inst.first)),
        to: ltr(sayDate(S.inst.last)),
      }),
    );
    return false;
  }
  return jumpTo(time);
}

export function goRandom() {
  return jumpTo(randomMoment(S.inst.first, S.inst.last));
}

// The jump, once the trader agreed to lose what the account holds (the
// window stays open as it was when they did not).
async function jumpTo(time) {
  if ((await up.askBeforeWipe()) === false) return false;
  closeJump();
  pause();
  return seek(time);
}

// "Back to where you were": the account's present, the account kept.
export function goBack() {
  closeJump();
  return backToPresent();
}

function dialHourAt(e) {
  const box = byId("jumpDial").querySelector("svg").getBoundingClientRect();
  const x = ((e.clientX - box.left) / box.width) * DIAL.box - DIAL.centre;
  const y = ((e.clientY - box.top) / box.height) * DIAL.box - DIAL.centre;
  const angle = ((Math.atan2(y, x) * 180) / Math.PI + 90 + 360) % 360;
  return (Math.round((angle / 360) * 96) / 4) % 24;
}

function wire() {
  const d = doc();
  if (!d || !byId("jump")) return;
  byId("btnJump")?.addEventListener("click", () => openJump());
  byId("jump").querySelector("[data-close]")?.addEventListener("click", closeJump);
  byId("jumpGo").addEventListener("click", () => goToTyped());
  byId("jumpRandom").addEventListener("click", () => goRandom());
  byId("jumpBack")?.addEventListener("click", () => goBack());
  byId("jumpDate").addEventListener("input", () => {
    const day = dayStart(byId("jumpDate").value);
    if (day === null) return;
    shownMonth = monthOf(day);
    drawCalendar();
    drawDial();
  });
  byId("jumpTime").addEventListener("input", () => {
    if (readTime(byId("jumpTime").value)) drawDial();
  });
  byId("calGrid").addEventListener("click", (e) => {
    const b = e.target.closest("button[data-day]");
    if (!b || b.disabled) return;
    byId("jumpDate").value = b.dataset.day;
    drawCalendar();
    drawDial();
  });
  const jumpTo = (month) => {
    shownMonth = clampMonth(month);
    drawCalendar();
  };
  byId("calMonth").addEventListener("change", () => jumpTo(Date.UTC(Number(byId("calYear").value), Number(byId("calMonth").value), 1) / 1000));
  byId("calYear").addEventListener("change", () => jumpTo(Date.UTC(Number(byId("calYear").value), Number(byId("calMonth").value), 1) / 1000));
  byId("calPrev").addEventListener("click", () => jumpTo(addMonths(shownMonth ?? monthOf(dayStart(byId("jumpDate").value) ?? S.now), -1)));
  byId("calNext").addEventListener("click", () => jumpTo(addMonths(shownMonth ?? monthOf(dayStart(byId("jumpDate").value) ?? S.now), 1)));
  const face = byId("jumpDial").querySelector("svg");
  const turn = (e) => {
    const h = dialHourAt(e);
    byId("jumpTime").value = `${two(Math.floor(h))}:${two(Math.round((h % 1) * 60))}`;
    drawDial();
  };
  face.addEventListener("pointerdown", (e) => {
    face.setPointerCapture(e.pointerId);
    turn(e);
  });
  face.addEventListener("pointermove", (e) => {
    if (face.hasPointerCapture(e.pointerId)) turn(e);
  });
  face.addEventListener("pointerup", (e) => {
    if (face.hasPointerCapture(e.pointerId)) face.releasePointerCapture(e.pointerId);
  });
}

wire();
