// The drawing style bar, a small floating bar beside the selected drawing
// that changes its colour, width and dash, writes a note's text, opens the
// Fibonacci levels and deletes it; and the Fibonacci sheet, where the levels
// of each Fibonacci kind and what is written beside them are set. Levels
// belong to the kind: every drawing of it is painted with them at once.

import { chart, drawings } from "./state.js";
import { COLOURS, WIDTHS, DASHES, NOTE_PLACEHOLDER, FIB_KINDS, FIB_SHOW, isFib, fibLevels, fibShow, setFibLevels, setFibShow } from "./drawings.js";
import { boxOf } from "./drawshapes.js";
import { t } from "../core/i18n.js";
import { retranslate, element as el } from "../core/dom.js";
import { dressAll } from "../widgets/numfield.js";

const doc = () => globalThis.document ?? null;

export const COLOUR_NAMES = Object.freeze({
  "#7fb0ff": "Light blue",
  "#4c8dff": "Blue",
  "#2f6bff": "Deep blue",
  "#26a67b": "Green",
  "#e0b03a": "Amber",
  "#e0663a": "Orange",
  "#e04f5f": "Red",
  "#c65ad0": "Purple",
  "#8a93a5": "Grey",
  "#e8edf4": "White",
});
const WIDTH_NAMES = Object.freeze({ 1: "Thinnest line", 1.5: "Thin line", 2: "Medium line", 3: "Thick line" });
const DASH_FACES = Object.freeze({ solid: "——", dashed: "– –", dotted: "···" });

// ---- Placing the bar ------------------------------------------------------------------------

// Where the bar goes for a drawing's box, in pixels of the bar's positioned
// parent: under the box, or above it near the bottom, held inside the
// canvas; `up` when its pop-ups must open upwards.
export function barPlace({ box, barW, barH, canvasLeft, canvasTop, canvasH, parentW }) {
  const bottom = canvasTop + canvasH - 26;
  let left = canvasLeft + box.x + box.w / 2 - barW / 2;
  let top = canvasTop + box.y + box.h + 10;
  if (top + barH > bottom) top = canvasTop + box.y - barH - 10;
  top = Math.max(canvasTop + 6, Math.min(top, canvasTop + canvasH - barH - 26));
  left = Math.max(6, Math.min(left, parentW - barW - 6));
  return { left, top, up: top + barH + 120 > bottom };
}

// ---- The style bar ---------------------------------------------------------------------------

let bar = null;

function buildBar(root) {
  root.textContent = "";
  const note = el("input", { className: "ds-note", type: "text", maxLength: 60, placeholder: NOTE_PLACEHOLDER, autocomplete: "off" });
  const dot = el("i", { className: "ds-dot" });
  const colour = el("button", { className: "ds-colour", title: "Colour", type: "button" }, [dot]);
  const line = el("button", { className: "ds-line", title: "Thickness and dashes", type: "button", textContent: "Line" });
  const swatches = el(
    "div",
    { className: "ds-pop ds-colours", hidden: true },
    COLOURS.map((c) => el("button", { className: "ds-swatch", type: "button", title: COLOUR_NAMES[c], dataset: { colour: c }, style: `--swatch:${c}` })),
  );
  const lines = el("div", { className: "ds-pop ds-lines", hidden: true }, [
    ...WIDTHS.map((w) => el("button", { className: "ds-width", type: "button", title: WIDTH_NAMES[w], dataset: { width: String(w) } }, [el("i", { style: `height:${w}px` })])),
    ...Object.keys(DASHES).map((d) => el("button", { className: "ds-dash", type: "button", title: d, dataset: { dash: d, raw: "" }, textContent: DASH_FACES[d] })),
  ]);
  const fibSep = el("span", { className: "ds-sep" });
  const levels = el("button", { className: "ds-levels", type: "button", textContent: "Levels" });
  const del = el("button", { className: "ds-del", type: "button", title: "Delete (Del)", textContent: "Delete" });
  root.append(note, colour, line, swatches, lines, fibSep, levels, del);
  bar = { root, note, dot, colour, line, swatches, lines, fibSep, levels, del };

  root.addEventListener("click", onBarClick);
  note.addEventListener("input", () => {
    const d = drawings.selected;
    if (!d || d.kind !== "note") return;
    d.text = note.value === "" ? NOTE_PLACEHOLDER : note.value;
    chart.draw();
  });
  // Typing in the note is the note's: no key reaches the page's shortcuts.
  note.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      note.blur();
    }
  });
  retranslate(root);
}

function showPop(which) {
  const pops = { colour: bar.swatches, line: bar.lines };
  for (const [name, pop] of Object.entries(pops)) {
    const open = name === which && pop.hidden;
    pop.hidden = !open;
    bar[name].classList.toggle("on", open);
  }
}

function closePops() {
  bar.swatches.hidden = true;
  bar.lines.hidden = true;
  bar.colour.classList.remove("on");
  bar.line.classList.remove("on");
}

function onBarClick(e) {
  const button = e.target.closest?.("button");
  if (!button || !bar.root.contains(button)) return;
  if (button === bar.colour) return showPop("colour");
  if (button === bar.line) return showPop("line");
  const d = drawings.selected;
  if (!d) return;
  if (button.dataset.colour) {
    drawings.restyle({ colour: button.dataset.colour });
    closePops();
  } else if (button.dataset.width) {
    drawings.restyle({ width: Number(button.dataset.width) });
  } else if (button.dataset.dash) {
    drawings.restyle({ dash: button.dataset.dash });
  } else if (button === bar.levels) {
    showFibSetup(d.kind);
    return;
  } else if (button === bar.del) {
    drawings.remove(d);
    showStyleBar(null);
    chart.draw();
    return;
  } else {
    return;
  }
  mark(d);
  chart.draw();
}

function mark(d) {
  const style = d?.style ?? {};
  bar.dot.style.background = style.colour || "var(--accent)";
  for (const b of bar.swatches.children) b.classList.toggle("on", b.dataset.colour === style.colour);
  for (const b of bar.lines.querySelectorAll(".ds-width")) b.classList.toggle("on", Number(b.dataset.width) === style.width);
  for (const b of bar.lines.querySelectorAll(".ds-dash")) b.classList.toggle("on", b.dataset.dash === (style.dash || "solid"));
}

// Shows the bar for a drawing, or hides it for null.
export function showStyleBar(d) {
  if (!bar) return;
  if (!d) {
    bar.root.hidden = true;
    closePops();
    return;
  }
  closePops();
  bar.root.hidden = false;
  const fib = isFib(d.kind);
  bar.levels.hidden = !fib;
  bar.fibSep.hidden = !fib;
  bar.root.classList.toggle("readout", d.kind === "measure");
  const isNote = d.kind === "note";
  bar.note.hidden = !isNote;
  if (isNote) {
    bar.note.value = d.text === NOTE_PLACEHOLDER ? "" : (d.text ?? "");
    bar.note.placeholder = t(NOTE_PLACEHOLDER);
    bar.note.focus();
    bar.note.select();
  }
  mark(d);
  placeStyleBar();
}

// Keeps the bar beside its drawing while the chart pans and zooms.
export function placeStyleBar() {
  if (!bar || bar.root.hidden) return;
  const box = boxOf(drawings.selected, chart);
  const canvas = chart.canvas;
  const parent = bar.root.offsetParent;
  if (!box || !canvas || !parent) return;
  const place = barPlace({
    box,
    barW: bar.root.offsetWidth,
    barH: bar.root.offsetHeight,
    canvasLeft: canvas.offsetLeft,
    canvasTop: canvas.offsetTop,
    canvasH: canvas.offsetHeight,
    parentW: parent.clientWidth,
  });
  bar.root.style.left = `${place.left}px`;
  bar.root.style.top = `${place.top}px`;
  bar.root.classList.toggle("up", place.up);
}

// ---- The Fibonacci sheet ---------------------------------------------------------------------

const FIB_TABS = Object.freeze({ fib: "Retracement", fibext: "Extension", fibfan: "Fan", fibtime: "Time zones" });
const SHOW_LABELS = Object.freeze({ percent: "The ratio", price: "The price", extend: "Carry the lines to the right edge" });

let fibKind = "fib";

// The level after the last one: a whole step for time zones, a tenth for
// ratios; after nothing, from 0.
export function nextLevel(kind, levels) {
  const last = levels.length ? levels[levels.length - 1].at : 0;
  return kind === "fibtime" ? last + 1 : Math.round((last + 0.1) * 1000) / 1000;
}

// Which switches are offered beside a kind's levels.
export function showSwitches(kind) {
  const out = [];
  if (kind === "fib" || kind === "fibext") out.push("percent", "price");
  if (kind !== "fibtime") out.push("extend");
  return out;
}

const fibBody = () => doc()?.querySelector("#fibSetup .sheet > div:not(header)");

function readRows(list) {
  const rows = [];
  for (const row of list.querySelectorAll(".fib-row")) {
    const at = Number(row.querySelector("input[type=number]").value);
    if (row.querySelector("input[type=number]").value.trim() === "" || !Number.isFinite(at)) continue;
    rows.push({ at, on: row.querySelector("input[type=checkbox]").checked });
  }
  return rows;
}

function levelRow(kind, level) {
  const time = kind === "fibtime";
  const tick = el("input", { type: "checkbox", checked: level.on, className: "fib-on" });
  const num = el("input", { type: "number", value: String(level.at), step: time ? "1" : "0.001", min: time ? "1" : "-10" });
  const pct = el("span", { className: "fib-pct mono", textContent: time ? "" : `${(level.at * 100).toFixed(1)}%` });
  const remove = el("button", { type: "button", className: "x fib-remove", title: "Remove", textContent: "✕" });
  return el("div", { className: "fib-row" }, [tick, num, pct, remove]);
}

function drawFib() {
  const body = fibBody();
  if (!body) return;
  const kind = fibKind;
  body.textContent = "";
  const tabs = el(
    "div",
    { className: "fib-tabs" },
    FIB_KINDS.map((k) => el("button", { type: "button", className: `tab${k === kind ? " on" : ""}`, dataset: { kind: k }, textContent: FIB_TABS[k] })),
  );
  const said = el("p", {
    className: "fib-said",
    textContent:
      kind === "fibtime"
        ? "Each line stands this many times the length of the move, counted from where it began. Whole numbers."
        : "Fractions of the move. 0.5 is halfway back; anything over 1 is past the far end of it.",
  });
  const list = el(
    "div",
    { className: "fib-list" },
    fibLevels(kind).map((level) => levelRow(kind, level)),
  );
  const add = el("button", { type: "button", className: "fib-add", textContent: "Add a level" });
  const show = fibShow(kind);
  const switches = el("div", { className: "fib-show" }, [
    el("b", { textContent: "What is written beside them" }),
    ...showSwitches(kind).map((key) => el("label", {}, [el("input", { type: "checkbox", checked: show[key] !== false, dataset: { show: key } }), el("span", { textContent: SHOW_LABELS[key] })])),
  ]);
  const foot = el("div", { className: "fib-foot" }, [
    el("button", { type: "button", className: "fib-reset", textContent: "Back to the first settings" }),
    el("button", { type: "button", className: "fib-close primary", textContent: "Close" }),
  ]);
  body.append(tabs, said, list, add, switches, foot);

  const store = () => {
    setFibLevels(kind, readRows(list));
    for (const row of list.querySelectorAll(".fib-row")) {
      const v = Number(row.querySelector("input[type=number]").value);
      if (kind !== "fibtime" && Number.isFinite(v)) row.querySelector(".fib-pct").textContent = `${(v * 100).toFixed(1)}%`;
    }
    chart.draw();
  };
  list.addEventListener("input", store);
  list.addEventListener("change", store);
  list.addEventListener("click", (e) => {
    const remove = e.target.closest?.(".fib-remove");
    if (!remove) return;
    remove.closest(".fib-row").remove();
    setFibLevels(kind, readRows(list));
    drawFib();
    chart.draw();
  });
  add.onclick = () => {
    const levels = readRows(list);
    levels.push({ at: nextLevel(kind, levels), on: true });
    setFibLevels(kind, levels);
    drawFib();
    chart.draw();
    const fields = fibBody().querySelectorAll(".fib-row input[type=number]");
    const last = fields[fields.length - 1];
    last?.focus();
    last?.select();
  };
  switches.addEventListener("change", (e) => {
    const key = e.target.dataset?.show;
    if (!key) return;
    setFibShow(kind, { [key]: e.target.checked });
    chart.draw();
  });
  tabs.onclick = (e) => {
    const k = e.target.closest?.("button")?.dataset.kind;
    if (!k) return;
    fibKind = k;
    drawFib();
  };
  foot.querySelector(".fib-reset").onclick = () => {
    setFibLevels(kind, null);
    setFibShow(kind, { ...FIB_SHOW });
    drawFib();
    chart.draw();
  };
  foot.querySelector(".fib-close").onclick = hideFib;
  dressAll(body);
  retranslate(body);
}

function hideFib() {
  doc()?.getElementById("fibSetup")?.classList.add("hidden");
}

// Opens the sheet on a Fibonacci kind (else on the one shown last).
export function showFibSetup(kind) {
  if (isFib(kind)) fibKind = kind;
  drawFib();
  const sheet = doc()?.getElementById("fibSetup");
  if (!sheet) return;
  const cross = sheet.querySelector("header [data-close]");
  if (cross) cross.onclick = hideFib;
  sheet.classList.remove("hidden");
}

// ---- Wiring at load ---------------------------------------------------------------------------

function wire() {
  const root = doc()?.getElementById("drawStyle");
  if (!root) return;
  buildBar(root);
  root.hidden = true;
  chart.onDrawingSelect = (d) => showStyleBar(d);
  const drew = chart.onDrew;
  chart.onDrew = () => {
    drew?.();
    placeStyleBar();
  };
  globalThis.addEventListener?.("resize", placeStyleBar);
  drawings.onSelected = (d) => {
    if (!d) showStyleBar(null);
  };
}

wire();
