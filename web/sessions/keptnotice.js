// The notice of trades kept in saved runs: its box with a button for each run
// and one to close it, and its place on the page. It stays until the trader
// closes it or opens a run from it, and it may stand over an open sheet (the
// account card that started the account over, a sheet opened after): it then
// moves where it covers none of the open sheets, and follows them as they
// open, close or change size.
//
// The sessions module says what it holds and what its buttons do.

import { element } from "../core/dom.js";

// Room kept between the notice and the window's edges, and the open sheets.
const EDGE = 16;
const GAP = 12;
// The notice's widths: at most as in its corner, at least enough for its
// buttons; laid along a strip above or below the sheets, at most this wide.
const WIDEST = 420;
const NARROWEST = 220;
const ALONG_WIDEST = 720;

const OPEN_PANELS = ".modal:not(.hidden) > .sheet, .ask:not([hidden]) > .sheet";

// The watch that keeps the shown notice in place, ended when it goes.
let watch = null;

// Shows the notice in place of any shown before: `text`, then a button for
// each of `runs` ({label, open(button)}) and the closing button `shut`.
export function drawKeptNotice(text, runs, shut) {
  const doc = globalThis.document;
  if (!doc?.body) return;
  dropKeptNotice();
  const box = element("div", { id: "keptNotice", role: "status", "aria-live": "polite" });
  const row = element("div", { className: "keptrow" });
  for (const run of runs) {
    const open = element("button", { className: "chip keptopen", type: "button", textContent: run.label });
    open.onclick = () => run.open(open);
    row.append(open);
  }
  const close = element("button", { className: "chip", type: "button", id: "keptNoticeShut", textContent: shut });
  close.onclick = dropKeptNotice;
  row.append(close);
  box.append(element("p", { textContent: text }), row);
  doc.body.append(box);
  watch = keepInPlace(box);
}

export function dropKeptNotice() {
  watch?.();
  watch = null;
  globalThis.document?.getElementById("keptNotice")?.remove();
}

// The open sheets' panels (the question's too) as they stand on screen.
function openPanels(doc) {
  return [...doc.querySelectorAll(OPEN_PANELS)].map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0);
}

const apart = (a, b) => a.right + GAP <= b.left || b.right + GAP <= a.left || a.bottom + GAP <= b.top || b.bottom + GAP <= a.top;

// Places the notice: in its corner of the style sheet while that covers no
// open sheet; else beside the sheets (the corner's side first), over them or
// under them, the first place where it fits whole. Where none is free (a
// sheet that fills the window) it waits out of sight, so it covers none of
// the sheet's rows, and comes back where the sheet leaves it room.
// Measured each time, as the notice's height follows its width.
export function placeKeptNotice(box) {
  const doc = globalThis.document;
  const panels = openPanels(doc);
  const corner = () => {
    box.classList.remove("along", "waits");
    box.removeAttribute("style");
  };
  corner();
  if (!panels.length) return "corner";
  const view = { width: doc.documentElement.clientWidth, height: doc.documentElement.clientHeight };
  const fits = () => {
    const r = box.getBoundingClientRect();
    const inside = r.left >= 0 && r.top >= 0 && r.right <= view.width && r.bottom <= view.height;
    return inside && panels.every((p) => apart(r, p));
  };
  if (fits()) return "corner";

  const left = Math.min(...panels.map((p) => p.left));
  const right = Math.max(...panels.map((p) => p.right));
  const top = Math.min(...panels.map((p) => p.top));
  const bottom = Math.max(...panels.map((p) => p.bottom));
  const put = (style, along = false) => {
    box.classList.toggle("along", along);
    const value = (v) => (typeof v === "number" ? `${v}px` : v);
    box.setAttribute("style", Object.entries(style).map(([k, v]) => `${k}: ${value(v)}`).join("; "));
    return fits();
  };
  // Beside: in the strip left of the sheets, then right of them, at the
  // corner's height or higher where the strip is short of it.
  const bottomOf = Number.parseFloat(globalThis.getComputedStyle(box).bottom) || EDGE;
  for (const [side, room, at] of [
    ["left", left - GAP - EDGE, EDGE],
    ["right", view.width - right - GAP - EDGE, right + GAP],
  ]) {
    const width = Math.min(WIDEST, room);
    if (width < NARROWEST) continue;
    if (put({ left: at, bottom: bottomOf, width, "max-width": width })) return side;
    if (put({ left: at, bottom: EDGE, width, "max-width": width })) return side;
  }
  // Along: over the sheets, then under them (where toasts show), centred on
  // them; laid out at its width first, as its height follows it.
  const width = Math.min(ALONG_WIDEST, view.width - 2 * EDGE);
  const from = Math.max(EDGE, Math.min(view.width - EDGE - width, (left + right) / 2 - width / 2));
  put({ left: from, top: 0, bottom: "auto", width, "max-width": width }, true);
  const high = box.getBoundingClientRect().height;
  if (put({ left: from, top: top - GAP - high, bottom: "auto", width, "max-width": width }, true)) return "over";
  if (put({ left: from, top: bottom + GAP, bottom: "auto", width, "max-width": width }, true)) return "under";
  corner();
  box.classList.add("waits");
  return "waiting";
}

// Keeps the notice in place while it is shown: again whenever a sheet or the
// question opens or closes, an open one changes size, or the window does.
function keepInPlace(box) {
  const win = globalThis.window;
  const doc = globalThis.document;
  const place = () => {
    if (box.isConnected) placeKeptNotice(box);
  };
  const sized = new Set();
  const sizes = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
  const follow = () => {
    place();
    if (!sizes) return;
    const now = new Set(doc.querySelectorAll(OPEN_PANELS));
    for (const el of sized) if (!now.has(el)) (sizes.unobserve(el), sized.delete(el));
    for (const el of now) if (!sized.has(el)) (sizes.observe(el), sized.add(el));
  };
  const sheets = new MutationObserver((records) => {
    if (records.some((r) => r.target.classList?.contains("modal") || r.target.classList?.contains("ask"))) follow();
  });
  sheets.observe(doc.body, { subtree: true, attributes: true, attributeFilter: ["class", "hidden"] });
  win?.addEventListener("resize", place);
  follow();
  return () => {
    sheets.disconnect();
    sizes?.disconnect();
    win?.removeEventListener("resize", place);
  };
}
