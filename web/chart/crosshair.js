// What moves with the pointer over a chart: the crosshair with its price and
// time labels, and the magnet's line and ring. They are positioned elements
// over the chart's canvas, moved by transforms alone, so a frame where only
// the pointer moved repaints no canvas and lays nothing out: the lines and
// boxes keep their size while the pointer moves, and only a label's text
// changes.

import { slotOfX } from "../core/replay.js";
import { RIGHT_AXIS, BOTTOM_AXIS, DAY, monthName, formatCompact } from "./chartbase.js";

// Every piece keeps its last transform, text, size and shown state, so a
// frame writes only what changed.
class Piece {
  constructor(doc, parent, css) {
    this.el = doc.createElement("div");
    this.el.setAttribute("aria-hidden", "true");
    Object.assign(this.el.style, { position: "absolute", left: "0", top: "0", pointerEvents: "none", willChange: "transform", visibility: "hidden", ...css });
    parent.appendChild(this.el);
    this.at = "";
    this.text = "";
    this.shown = false;
    this.sets = new Map();
  }

  show(on) {
    if (on === this.shown) return;
    this.shown = on;
    this.el.style.visibility = on ? "visible" : "hidden";
  }

  move(transform) {
    if (transform === this.at) return;
    this.at = transform;
    this.el.style.transform = transform;
  }

  write(text) {
    if (text === this.text) return;
    this.text = text;
    this.el.textContent = text;
  }

  // A style property, written when it changes.
  set(name, value) {
    if (this.sets.get(name) === value) return;
    this.sets.set(name, value);
    this.el.style[name] = value;
  }
}

// The overlay of a chart's canvas: a box over the canvas's own, clipping
// what it holds to it, the pointer passing through to the canvas. Null
// where the canvas stands in no page.
export function makeOverlay(canvas) {
  const doc = canvas?.ownerDocument;
  if (!canvas?.parentNode || typeof doc?.createElement !== "function") return null;
  const box = doc.createElement("div");
  box.className = "chart-cross";
  box.setAttribute("aria-hidden", "true");
  Object.assign(box.style, { position: "absolute", left: "0", top: "0", width: "0", height: "0", margin: "0", padding: "0", border: "0", overflow: "hidden", pointerEvents: "none", contain: "strict" });
  canvas.parentNode.insertBefore(box, canvas.nextSibling);
  // positioned, so the overlay, a later sibling, is painted above it
  if (globalThis.getComputedStyle?.(canvas).position === "static") canvas.style.position = "relative";
  const label = { boxSizing: "border-box", overflow: "hidden", whiteSpace: "pre", lineHeight: "1" };
  return {
    box,
    at: { left: NaN, top: NaN, w: NaN, h: NaN },
    across: new Piece(doc, box, { width: "1px", height: "0" }),
    along: new Piece(doc, box, { width: "0", height: "1px" }),
    price: new Piece(doc, box, { ...label, width: `${RIGHT_AXIS - 1}px`, height: "16px", lineHeight: "16px", paddingLeft: "5px", textAlign: "left" }),
    time: new Piece(doc, box, { ...label, height: `${BOTTOM_AXIS - 2}px`, lineHeight: `${BOTTOM_AXIS - 2}px`, textAlign: "center" }),
    reach: new Piece(doc, box, { height: "1.4px", transformOrigin: "0 0.7px", opacity: "0.45" }),
    ring: new Piece(doc, box, { width: "9px", height: "9px", boxSizing: "border-box", borderRadius: "50%", borderStyle: "solid", borderWidth: "2.5px" }),
  };
}

// Keeps the overlay over the canvas's box, to the fraction of a pixel: from
// where both boxes stand on the page, as the box it is placed in scrolls and
// borders it.
export function placeOverlay(o, rect) {
  const parent = o.box.offsetParent;
  const base = parent ? parent.getBoundingClientRect() : { left: 0, top: 0 };
  const left = rect.left - base.left - (parent ? parent.clientLeft - parent.scrollLeft : 0);
  const top = rect.top - base.top - (parent ? parent.clientTop - parent.scrollTop : 0);
  const at = o.at;
  if (at.left === left && at.top === top && at.w === rect.width && at.h === rect.height) return;
  Object.assign(o.box.style, { left: `${left}px`, top: `${top}px`, width: `${rect.width}px`, height: `${rect.height}px` });
  o.at = { left, top, w: rect.width, h: rect.height };
}

const dashes = (colour, to) => `repeating-linear-gradient(${to}, ${colour} 0 3px, transparent 3px 6px)`;

// The pieces' colours, fonts and lengths for the chart's last draw.
function dress(chart, o, L) {
  const faint = chart.colour("--faint");
  const panel = chart.colour("--panel-2");
  const text = chart.colour("--text");
  const accent = chart.colour("--accent");
  const font = chart._figuresFont(10);
  o.across.set("background", dashes(faint, "to bottom"));
  o.across.set("height", `${Math.max(0, L.h - BOTTOM_AXIS)}px`);
  o.along.set("background", dashes(faint, "to right"));
  o.along.set("width", `${Math.max(0, L.plotW)}px`);
  for (const p of [o.price, o.time]) {
    p.set("background", panel);
    p.set("color", text);
    p.set("font", font);
  }
  o.reach.set("background", accent);
  o.ring.set("borderColor", accent);
  o.ring.set("background", chart.colour("--bg"));
}

// Places the crosshair and the magnet for where the pointer is now, and
// reports the row under it. `whole` after a full draw, which may have
// changed the scales, the colours and the sizes.
export function pointerFrame(chart, whole = false) {
  const o = chart._overlay;
  const L = chart.L;
  if (!o) {
    if (chart._painted && L) chart.onHover?.(rowUnderPointer(chart, L)?.row ?? null);
    return;
  }
  if (!chart._painted || !L) {
    for (const p of [o.across, o.along, o.price, o.time, o.reach, o.ring]) p.show(false);
    return;
  }
  if (whole) dress(chart, o, L);
  placeMagnet(chart, o, L);
  placeCrosshair(chart, o, L);
}

// The row under the pointer, or null outside the plot.
export function rowUnderPointer(chart, L = chart.L) {
  const m = chart.mouse;
  if (!m || !L || m.x < 0 || m.x >= L.plotW || m.y < 0 || m.y >= L.h - BOTTOM_AXIS) return null;
  const lead = L.lead * L.slot;
  if (m.x < lead) return null;
  const k = slotOfX(m.x - lead, L.slot, L.end - L.first);
  return { index: L.first + k, row: chart.all[L.first + k] ?? null };
}

// With the magnet on, while a tool is armed or an anchor dragged, the
// snapped point: where it is and where the pointer is; else null.
function magnetReach(chart, L) {
  const m = chart.mouse;
  const set = chart.drawings;
  if (!chart.magnet || !m || !set || set.hidden || m.x < 0 || m.x > L.plotW || m.y > L.mainAreaBottom) return null;
  const anchor = chart.drag?.kind === "shape" && chart.drag.handle >= 0;
  if (set.tool === "cursor" && !anchor) return null;
  const p = chart.pointAt(m.x, m.y);
  if (!p.snapped) return null;
  return { x: chart.xOfIndex(chart.indexOfTime(p.time)), y: chart.yOfPrice(p.price), to: m };
}

// A line from the snapped point to the pointer and a ring on the point.
function placeMagnet(chart, o, L) {
  const reach = magnetReach(chart, L);
  o.reach.show(Boolean(reach));
  o.ring.show(Boolean(reach));
  if (!reach) return;
  const { x, y, to } = reach;
  const length = Math.hypot(to.x - x, to.y - y);
  o.reach.set("width", `${length}px`);
  o.reach.move(`translate(${x}px, ${y - 0.7}px) rotate(${Math.atan2(to.y - y, to.x - x)}rad)`);
  o.ring.move(`translate(${x - 4.5}px, ${y - 4.5}px)`);
}

function placeCrosshair(chart, o, L) {
  const under = rowUnderPointer(chart, L);
  const on = Boolean(under && chart.crosshair);
  for (const p of [o.across, o.along, o.price]) p.show(on);
  o.time.show(on && !chart.blind);
  if (!under) {
    chart.onHover?.(null);
    return;
  }
  if (on) {
    const ratio = chart._size.ratio || 1;
    const snap = (v) => Math.round(v * ratio) / ratio;
    const py = chart.mouse.y;
    const axis = L.h - BOTTOM_AXIS;
    // The lines cover the whole pixel the row's centre and the pointer fall in.
    const x = Math.round(chart.xOfIndex(under.index));
    const y = Math.round(py);
    o.across.move(`translate(${x}px, 0)`);
    o.along.move(`translate(0, ${y}px)`);
    const pane = chart.paneAt(py);
    const value = chart.priceOfY(py, pane);
    o.price.write(pane.main ? chart.fmt(value) : formatCompact(value));
    o.price.move(`translate(${L.plotW + 1}px, ${snap(y - 7.5)}px)`);
    if (!chart.blind) {
      const p = chart.calendar()(under.index);
      const two = (n) => String(n).padStart(2, "0");
      const label = chart.period < DAY ? `${p.d} ${monthName(p.mo)}  ${two(p.h)}:${two(p.mi)}` : `${p.d} ${monthName(p.mo)} ${p.y}`;
      const width = snap(chart._textWidth(chart._figuresFont(10), label) + 12);
      const left = snap(Math.min(Math.max(0, x + 0.5 - width / 2), Math.max(0, L.plotW - width)));
      o.time.write(label);
      o.time.set("width", `${width}px`);
      o.time.move(`translate(${left}px, ${axis + 1}px)`);
    }
  }
  chart.onHover?.(under.row);
}
