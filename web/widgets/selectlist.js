// The option list: every single-choice select of the page opens this
// floating list instead of the browser's drop-down, with keyboard
// navigation, type-ahead, and a search line for long lists that folds
// Persian and Arabic letter and digit variants.
//
// The select stays the one source of truth: the list reads its options when
// it opens and writes back by setting the selected index and sending the
// events a person's choice would send, so page modules only listen to
// `input` and `change`.
import { t, tf } from "../core/i18n.js";
import { escapeHtml } from "../core/fmt.js";

// ---- Pure rules ------------------------------------------------------------

// Text folded for searching: lower case, Arabic letter forms to the Persian
// ones, joiners, marks and vowel signs dropped, Persian and Arabic-Indic
// digits to ASCII.
export function fold(text) {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[\u064a\u0649]/g, "\u06cc")
    .replace(/\u0643/g, "\u06a9")
    .replace(/[\u0629\u06c0]/g, "\u0647")
    .replace(/[\u0623\u0625\u0622]/g, "\u0627")
    .replace(/[\u200c\u200f\u200e\u064b-\u0652]/g, "")
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .trim();
}

// A character typed within this long of the one before extends the
// type-ahead buffer.
export const TYPE_AHEAD_MS = 900;

// The type-ahead buffer after typing `ch` at `now` (milliseconds), given the
// buffer and the time of the key before.
export function typedAhead(buffer, lastAt, ch, now) {
  return buffer && now - lastAt <= TYPE_AHEAD_MS ? buffer + ch : ch;
}

// The option type-ahead marks for `buffer`, or -1: the first enabled option
// whose trimmed lower-cased text begins with the buffer, looking from after
// the marked row for one character and from the marked row for more, then
// from the top. `rows` are {text, disabled} in option order.
export function typeAheadHit(rows, buffer, marked) {
  const want = buffer.toLowerCase();
  const starts = (i) => !rows[i].disabled && rows[i].text.trim().toLowerCase().startsWith(want);
  const from = [...want].length === 1 ? marked + 1 : Math.max(marked, 0);
  for (let i = Math.max(from, 0); i < rows.length; i++) if (starts(i)) return i;
  for (let i = 0; i < rows.length; i++) if (starts(i)) return i;
  return -1;
}

// ---- The list --------------------------------------------------------------

const FINDABLE_FROM = 12;
const GAP = 4;
const MARGIN = 8;
const PAGE = 8;

let list = null;
let owner = null;
let marked = -1;
let filter = "";
let ahead = "";
let aheadAt = 0;
let attached = false;

const doc = () => globalThis.document;

// A select the list takes over: single choice, one row high, enabled, and
// not marked to keep the browser's own list.
export function handled(el) {
  return (
    el?.tagName === "SELECT" && !el.multiple && (el.size || 0) <= 1 && !el.disabled && !el.hasAttribute("data-native")
  );
}

function ensureList() {
  if (list) return list;
  list = doc().createElement("div");
  list.className = "optlist";
  list.setAttribute("role", "listbox");
  list.hidden = true;
  list.addEventListener("mousedown", (e) => e.preventDefault());
  list.addEventListener("click", (e) => {
    const row = e.target.closest?.(".optrow");
    if (row && !row.classList.contains("off")) choose(Number(row.dataset.i));
  });
  list.addEventListener("mousemove", (e) => {
    const row = e.target.closest?.(".optrow");
    if (row && !row.classList.contains("off") && Number(row.dataset.i) !== marked) mark(Number(row.dataset.i));
  });
  doc().body.append(list);
  return list;
}

function rowEls() {
  return list.querySelectorAll(".optrow");
}

function rowAt(i) {
  return list.querySelector(`.optrow[data-i="${i}"]`);
}

function draw(select) {
  const options = [...select.options];
  let html = "";
  if (options.length >= FINDABLE_FROM) {
    html +=
      '<div class="optfind"><svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">' +
      '<circle cx="7" cy="7" r="4.6" fill="none" stroke="currentColor" stroke-width="1.6"/>' +
      '<path d="M10.4 10.4 14 14" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/></svg>' +
      `<input class="optfindbox" readonly tabindex="-1" placeholder="${escapeHtml(t("Type to search"))}"></div>`;
  }
  if (options.length === 0) html += `<div class="optnone">${escapeHtml(t("Nothing to choose from"))}</div>`;
  let label = "";
  let group = 0;
  options.forEach((option, i) => {
    const parent = option.parentElement;
    const here = parent?.tagName === "OPTGROUP" ? parent.label : "";
    if (i === 0 || here !== label) {
      label = here;
      group++;
      if (label) html += `<div class="optgroup-label" data-g="${group}">${escapeHtml(label)}</div>`;
    }
    const on = i === select.selectedIndex;
    const off = option.disabled || (parent?.tagName === "OPTGROUP" && parent.disabled);
    html +=
      `<div class="optrow${on ? " on" : ""}${off ? " off" : ""}" role="option" aria-selected="${on}"` +
      ` data-i="${i}" data-g="${group}"><span class="opttick">${on ? "\u2713" : ""}</span>` +
      `<span class="opttext">${escapeHtml(option.text)}</span></div>`;
  });
  html += '<div class="optnone optmiss" hidden></div>';
  list.innerHTML = html;
}

function sift() {
  const want = fold(filter);
  const shownGroups = new Set();
  let any = false;
  for (const row of rowEls()) {
    const show = want === "" || fold(row.querySelector(".opttext").textContent).includes(want);
    row.hidden = !show;
    if (show) {
      any = true;
      shownGroups.add(row.dataset.g);
    }
  }
  for (const head of list.querySelectorAll(".optgroup-label")) head.hidden = !shownGroups.has(head.dataset.g);
  const miss = list.querySelector(".optmiss");
  miss.textContent = tf("Nothing here matches {q}", { q: filter });
  miss.hidden = filter === "" || any;
  const box = list.querySelector(".optfindbox");
  if (box) box.value = filter;
}

function choosable(i) {
  const row = rowAt(i);
  return Boolean(row) && !row.hidden && !row.classList.contains("off");
}

function mark(i) {
  marked = i;
  for (const row of list.querySelectorAll(".optrow.at")) row.classList.remove("at");
  const row = rowAt(i);
  if (!row) return;
  row.classList.add("at");
  row.scrollIntoView({ block: "nearest", inline: "nearest" });
}

// The next choosable row `by` steps from the mark (negative: upwards), going
// as far as it can; the mark stays when there is none.
function moved(by) {
  const count = owner.options.length;
  const step = by < 0 ? -1 : 1;
  let at = marked;
  let left = Math.abs(by);
  for (let i = marked + step; i >= 0 && i < count && left > 0; i += step) {
    if (choosable(i)) {
      at = i;
      left--;
    }
  }
  if (marked < 0 && at < 0) {
    for (let i = step > 0 ? 0 : count - 1; i >= 0 && i < count; i += step) if (choosable(i)) return i;
  }
  return at;
}

function edge(last) {
  const count = owner.options.length;
  for (let k = 0; k < count; k++) {
    const i = last ? count - 1 - k : k;
    if (choosable(i)) return i;
  }
  return marked;
}

function firstShown() {
  for (const row of rowEls()) if (!row.hidden && !row.classList.contains("off")) return Number(row.dataset.i);
  return -1;
}

// Under the select when it fits there or when there is as much room under
// as over, else over it; never closer than 8 px to the window's edges.
function place() {
  const box = owner.getBoundingClientRect();
  const rtl = getComputedStyle(owner).direction === "rtl";
  placeAt(list, box, rtl, { height: 96, width: 120 });
}

// Places a floating sheet at a field's box `box`, `least` the smallest
// height and width it keeps.
export function placeAt(el, box, rtl, least) {
  el.dir = rtl ? "rtl" : "ltr";
  el.style.textAlign = rtl ? "right" : "left";
  el.style.minWidth = `${Math.max(least.width, Math.round(box.width))}px`;
  el.style.maxHeight = "none";
  const under = innerHeight - box.bottom - 12;
  const over = box.top - 12;
  const goesUnder = el.scrollHeight <= under || under >= over;
  el.style.maxHeight = `${Math.max(least.height, Math.round(goesUnder ? under : over))}px`;
  const height = el.getBoundingClientRect().height;
  const width = el.getBoundingClientRect().width;
  const top = goesUnder ? box.bottom + GAP : box.top - GAP - height;
  let left = rtl ? box.right - width : box.left;
  left = Math.min(left, innerWidth - MARGIN - width);
  left = Math.max(left, MARGIN);
  el.style.top = `${Math.round(top)}px`;
  el.style.left = `${Math.round(left)}px`;
}

export function open(select) {
  if (!handled(select)) return;
  if (owner === select) {
    shut();
    return;
  }
  if (owner) shut();
  ensureList();
  owner = select;
  owner.setAttribute("data-listing", "");
  filter = "";
  ahead = "";
  draw(select);
  list.hidden = false;
  sift();
  place();
  mark(select.selectedIndex);
}

export function shut() {
  if (!owner) return;
  owner.removeAttribute("data-listing");
  owner = null;
  filter = "";
  marked = -1;
  ahead = "";
  if (list) {
    list.hidden = true;
    list.innerHTML = "";
  }
}

function choose(i) {
  const select = owner;
  shut();
  if (!select) return;
  if (!(i >= 0 && i < select.options.length) || i === select.selectedIndex) {
    select.focus();
    return;
  }
  select.selectedIndex = i;
  select.focus();
  select.dispatchEvent(new Event("input", { bubbles: true }));
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function refilter(text) {
  filter = text;
  sift();
  mark(firstShown());
  place();
}

function printable(e) {
  return [...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey;
}

function keyWhileOpen(e) {
  const findable = list.querySelector(".optfind") !== null;
  const key = e.key;
  if (key === "Tab") {
    shut();
    return;
  }
  e.preventDefault();
  if (key === "Escape") {
    if (filter) {
      filter = "";
      sift();
      mark(owner.selectedIndex);
      place();
    } else {
      const select = owner;
      shut();
      select.focus();
    }
  } else if (key === "Enter" || key === " ") {
    if (choosable(marked)) choose(marked);
  } else if (key === "ArrowDown" || key === "ArrowUp") {
    mark(moved(key === "ArrowDown" ? 1 : -1));
  } else if (key === "Home" || key === "End") {
    mark(edge(key === "End"));
  } else if (key === "PageDown" || key === "PageUp") {
    mark(moved(key === "PageDown" ? PAGE : -PAGE));
  } else if (key === "Backspace" && findable) {
    refilter([...filter].slice(0, -1).join(""));
  } else if (printable(e)) {
    if (findable) {
      refilter(filter + key);
    } else {
      const now = Date.now();
      ahead = typedAhead(ahead, aheadAt, key, now);
      aheadAt = now;
      const rows = [...owner.options].map((o, i) => ({ text: o.text, disabled: !choosable(i) }));
      const hit = typeAheadHit(rows, ahead, marked);
      if (hit >= 0) mark(hit);
    }
  }
}

function onKey(e) {
  if (owner && e.target === owner) {
    keyWhileOpen(e);
    return;
  }
  if (!handled(e.target)) return;
  const opens = (e.altKey && e.key === "ArrowDown") || e.key === "F4" || e.key === "Enter" || e.key === " ";
  if (!opens) return;
  e.preventDefault();
  open(e.target);
}

function onPress(e) {
  if (list && !list.hidden && list.contains(e.target)) return;
  const select = e.target?.closest?.("select");
  if (select && handled(select)) {
    e.preventDefault();
    select.focus();
    open(select);
    return;
  }
  if (owner) shut();
}

// A floating sheet closes on its own on a scroll or a wheel outside it, a
// resize of the window and the window losing focus. `inside` tells whether
// an event's target lies in the sheet; `shut` does nothing when closed.
export function closesOnItsOwn(inside, shut) {
  const away = (e) => {
    if (!inside(e.target)) shut();
  };
  addEventListener("scroll", away, true);
  addEventListener("wheel", away, { capture: true, passive: true });
  addEventListener("resize", () => shut());
  addEventListener("blur", () => shut());
}

// Installs the listeners once; presses, keys, scrolls and the window's own
// changes are all seen in the capture phase, before the element under them.
export function attach(root = doc()) {
  if (attached) return;
  attached = true;
  root.addEventListener("mousedown", onPress, true);
  root.addEventListener("keydown", onKey, true);
  closesOnItsOwn((target) => Boolean(list) && list.contains(target), shut);
}

// For diagnostics: null when closed.
export function showing() {
  if (!owner || !list) return null;
  const rows = [...rowEls()].filter((r) => !r.hidden);
  const box = list.getBoundingClientRect();
  return {
    of: owner.id || owner.className,
    rows: rows.map((r) => r.querySelector(".opttext").textContent),
    all: rowEls().length,
    sifted: filter,
    findable: list.querySelector(".optfind") !== null,
    at: marked,
    box: { left: box.left, top: box.top, width: box.width, height: box.height },
  };
}
