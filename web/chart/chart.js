// The canvas chart: one `Chart` per canvas (the page keeps two, the main
// chart and the context chart). Owners set its public fields and call
// `draw`; the chart lays out its panes and scales, maps bar slots, times,
// prices and pixels onto each other, and paints candles, sessions, grid,
// bid and ask, news marks, the axes and the crosshair.
//
// What does not change from one frame to the next (everything but the
// crosshair) is painted into `layer`, a canvas of the same size laid just
// under the page's own canvas, which keeps only the crosshair (and takes the
// pointer). `draw` repaints the layer; a frame where only the pointer moved
// clears where the last crosshair was and paints it anew, leaving the layer
// alone. Pointer moves and wheel steps that come faster than frames are drawn
// once per animation frame.
//
// The computing parts (layout, scales, marks, zoom, Heikin Ashi) do no page
// work, so `node --test` drives a chart made without a canvas.

import { indexOfTime as indexOfTimeIn, timeOfIndex as timeOfIndexIn, slotOfX, daysCut, cutFor } from "../core/replay.js";
import { parts, zone } from "../core/tz.js";
import { between } from "../core/news.js";
import { t, language } from "../core/i18n.js";
import { paintLevels, paintLevelLabels, levelOf, ghostGapOf, ghostPrices } from "./levels.js";
import { bindInput, pointAt, tradeUnder } from "./chartinput.js";
import { normalSpec, pieceKeys } from "./indnormal.js";

// The dash patterns a drawing or an indicator line may wear, by name (the
// drawings keep the name; drawings.js passes these on).
export const DASHES = Object.freeze({ solid: Object.freeze([]), dashed: Object.freeze([6, 4]), dotted: Object.freeze([2, 3]) });

// ---- Layout constants (CSS pixels) ------------------------------------------------

export const RIGHT_AXIS = 62;
export const BOTTOM_AXIS = 22;
export const PAD_TOP = 14;
export const PAD_BOTTOM = 10;
// Room between the indicator legend and the highest candle.
export const LEGEND_GAP = 8;
export const PANE_HEIGHT = 104;
export const GRAB = 5;
export const DRAG_SLOP = 4;
export const MAGNET_REACH = 20;

export const MIN_COUNT = 20;
export const MAX_COUNT = 2000;
export const WHEEL_STEP = 1.15;

export const DEFAULT_OPTS = Object.freeze({
  grid: true,
  daySep: false,
  bidask: false,
  autoscroll: true,
  shift: false,
  news: true,
  sessionLight: false,
});

export const CHART_TYPES = Object.freeze(["candle", "bar", "line", "heikin"]);

// Trading sessions, hours in UTC (never moved by daylight saving).
export const SESSIONS = Object.freeze(
  [
    ["sydney", "Sydney", 22, 7, "#35c4a7"],
    ["tokyo", "Tokyo", 0, 9, "#c77dff"],
    ["london", "London", 7, 16, "#59a5ff"],
    ["newyork", "New York", 12, 21, "#f0b429"],
  ].map(([id, label, from, to, colour]) => Object.freeze({ id, label, from, to, colour })),
);
export const SHADE_DEFAULT = 0.06;
export const SHADE_MIN = 0.01;
export const SHADE_MAX = 0.25;
export const SESSION_SHADE_MAX = 14400;

export const STANDARD_PERIODS = Object.freeze([60, 300, 900, 1800, 3600, 14400]);
export const MARK_UNITS = Object.freeze([300, 900, 1800, 3600, 7200, 14400, 21600, 43200]);
const MONTHS = Object.freeze(["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]);
const MONTH_NAMES = Object.freeze([
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
]);
// Least distance between two time marks, and between two day lines.
const MARK_GAP = 46;
const DAY_LINE_GAP = 52;

const DAY = 86400;

// ---- Small helpers other parts share ------------------------------------------------

// Figures kept in their order inside right-to-left text.
export function figures(text) {
  return `\u2066${text}\u2069`;
}

const hex6 = (c) => /^#[0-9a-f]{6}$/i.test(String(c ?? "").trim());
const lumaOf = (c) => {
  const s = String(c).trim();
  const [r, g, b] = [1, 3, 5].map((k) => parseInt(s.slice(k, k + 2), 16));
  return { r, g, b, luma: 0.2126 * r + 0.7152 * g + 0.0722 * b };
};

// A colour drawn on the light ground: a light six-digit colour is darkened
// until it reads.
export function inkOnGround(colour, light) {
  if (!light || !hex6(colour)) return colour;
  const { r, g, b, luma } = lumaOf(colour);
  if (luma <= 150) return colour;
  const k = 110 / luma;
  return `#${[r, g, b].map((v) => Math.round(v * k).toString(16).padStart(2, "0")).join("")}`;
}

// The writing colour for a box filled with `colour`.
export function readableOn(colour) {
  if (!hex6(colour)) return "#1a1206";
  return lumaOf(colour).luma > 140 ? "#14100a" : "#f6f2ea";
}

// A month's short name, or in Persian the translation of its full name.
export function monthName(mo) {
  return language() === "fa" ? t(MONTH_NAMES[mo]) : MONTHS[mo];
}

// Price marks: a step of 1, 2, 2.5 or 5 times a power of ten (a whole
// multiple of `least` when one is given) for about `wanted` marks, and the
// marks at its multiples within lo..hi.
export function niceSteps(lo, hi, wanted, least = 0) {
  const raw = Math.max((hi - lo) / Math.max(1, wanted), least || 0);
  if (!(raw > 0) || !Number.isFinite(raw)) return [];
  const mag = 10 ** Math.floor(Math.log10(raw));
  let step = 10 * mag;
  for (const k of [1, 2, 2.5, 5, 10]) {
    const s = k * mag;
    if (s < raw) continue;
    if (least && Math.abs(s / least - Math.round(s / least)) > 1e-9) continue;
    step = s;
    break;
  }
  const marks = [];
  for (let v = Math.ceil(lo / step - 1e-9) * step; v <= hi + 1e-9 && marks.length < 1000; v += step) {
    marks.push(Math.round(v / step) * step + 0);
  }
  return marks;
}

// A pane value in few characters: 1.2M, 45k, 312, 4.5, 0.123.
export function formatCompact(v) {
  const a = Math.abs(v);
  if (a >= 1e6) return `${(v / 1e6).toFixed(1)}M`;
  if (a >= 1e4) return `${(v / 1000).toFixed(0)}k`;
  if (a >= 100) return v.toFixed(0);
  if (a >= 1) return v.toFixed(1);
  return v.toFixed(3);
}

// The calendar of a row: UTC's for daily and weekly candles while the clock
// does not cut days, else the chart clock's.
export function dayParts(period, time) {
  if (period >= DAY && !daysCut()) return utcParts(time);
  return parts(time);
}

function utcParts(time) {
  const d = new Date(time * 1000);
  return { y: d.getUTCFullYear(), mo: d.getUTCMonth(), d: d.getUTCDate(), h: d.getUTCHours(), mi: d.getUTCMinutes(), wd: d.getUTCDay() };
}

// Heikin Ashi candles over all rows, the forming flag kept.
export function heikinOf(rows) {
  const out = new Array(rows.length);
  let open = 0;
  let close = 0;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    const c = (r.o + r.h + r.l + r.c) / 4;
    const o = i === 0 ? (r.o + r.c) / 2 : (open + close) / 2;
    out[i] = { t: r.t, o, h: Math.max(r.h, o, c), l: Math.min(r.l, o, c), c, v: r.v, forming: r.forming };
    open = o;
    close = c;
  }
  return out;
}

// ---- Candle look --------------------------------------------------------------------

// Sides, wick and body widths of the candles for a set of options; `colour`
// reads a style property (empty when unset).
export function candleStyle(opts, colour) {
  const side = (name, hollow) => {
    const body = colour(`--${name}`);
    return {
      body,
      wick: colour(`--${name}-wick`) || body,
      edge: colour(`--${name}-edge`) || body,
      hollow: Boolean(opts?.[hollow]),
    };
  };
  const wick = Number.isFinite(opts?.wickWidth) ? Math.min(3, Math.max(1, Math.round(opts.wickWidth))) : 1;
  const width = Number.isFinite(opts?.bodyWidth) ? Math.min(0.95, Math.max(0.3, opts.bodyWidth)) : 0.72;
  return { up: side("up", "hollowUp"), down: side("down", "hollowDown"), wick, width };
}

const wickX = (x, width) => (width % 2 === 1 ? Math.round(x) + 0.5 : Math.round(x));

// One candle: the box gives x (centre), w (body width), and hi, lo, open,
// close as pixel rows.
export function paintCandle(ctx, box, side, style) {
  const x = wickX(box.x, style.wick);
  ctx.strokeStyle = side.wick;
  ctx.lineWidth = style.wick;
  ctx.beginPath();
  ctx.moveTo(x, box.hi);
  ctx.lineTo(x, box.lo);
  ctx.stroke();
  if (box.w < 2.5) return;
  const left = Math.round(box.x - box.w / 2);
  const top = Math.round(Math.min(box.open, box.close));
  const width = Math.max(1, Math.round(box.w));
  const height = Math.max(1, Math.round(Math.abs(box.close - box.open)));
  if (!side.hollow) {
    ctx.fillStyle = side.body;
    ctx.fillRect(left, top, width, height);
  }
  if (side.hollow || side.edge !== side.body) {
    ctx.strokeStyle = side.edge;
    ctx.lineWidth = 1;
    ctx.strokeRect(left + 0.5, top + 0.5, Math.max(1, width - 1), Math.max(1, height - 1));
  }
}

// ---- Sessions ---------------------------------------------------------------------------

export function sessionAlpha(a) {
  const v = Number(a);
  if (Number.isNaN(v) || typeof a === "boolean" || a === null || a === "") return SHADE_DEFAULT;
  return Math.min(SHADE_MAX, Math.max(SHADE_MIN, v));
}

export function sessionColour(c) {
  return /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(String(c ?? "").trim()) ? String(c).trim() : "rgb(89, 165, 255)";
}

export function inSession(hour, s) {
  return s.from <= s.to ? s.from <= hour && hour < s.to : hour >= s.from || hour < s.to;
}

const withAlpha = (colour, alpha) => {
  const c = String(colour).trim();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(c);
  if (m) return `rgba(${[m[1], m[2], m[3]].map((d) => parseInt(d + d, 16)).join(", ")}, ${alpha})`;
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(c);
  if (m) return `rgba(${[m[1], m[2], m[3]].map((d) => parseInt(d, 16)).join(", ")}, ${alpha})`;
  m = /^rgba?\(([^)]*)\)$/.exec(c);
  if (m) return `rgba(${m[1].split(/[,/\s]+/).filter(Boolean).slice(0, 3).join(", ")}, ${alpha})`;
  return c;
};

// ---- Panes --------------------------------------------------------------------------------

// The main pane and the bands of `separate` indicator panes on a canvas `h`
// pixels high: together the panes take at most 60 % of the area above the
// time axis, shared equally.
export function paneLayout(h, separate) {
  const area = h - BOTTOM_AXIS;
  const total = separate > 0 ? Math.min(separate * PANE_HEIGHT, 0.6 * area) : 0;
  const mainBottom = area - total;
  const share = separate > 0 ? total / separate : 0;
  const bands = [];
  for (let i = 0; i < separate; i++) {
    const top = mainBottom + i * share;
    bands.push({ band: top, bandBottom: top + share, top: top + 8, bottom: top + share - 8 });
  }
  return { mainBottom, main: { top: PAD_TOP, bottom: mainBottom - PAD_BOTTOM }, bands, total };
}

// The range of an indicator pane: its fixed range, else its values widened
// by a tenth of their span (an empty or flat set counts as 0..1).
export function paneRange(spec) {
  if (Array.isArray(spec?.range) && spec.range.length === 2 && spec.range.every(Number.isFinite) && spec.range[1] > spec.range[0]) {
    return { lo: spec.range[0], hi: spec.range[1] };
  }
  let lo = Infinity;
  let hi = -Infinity;
  const take = (values) => {
    for (const v of values ?? []) {
      if (Number.isFinite(v)) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  };
  for (const line of spec?.lines ?? []) take(line.values);
  for (const dots of spec?.dots ?? []) take(dots.values);
  take(spec?.bars?.values);
  if (!(hi > lo)) {
    lo = 0;
    hi = 1;
  }
  const pad = (hi - lo) * 0.1;
  return { lo: lo - pad, hi: hi + pad };
}

// ---- Indicators ---------------------------------------------------------------------

const HIST_UP = "rgba(38, 166, 123, 0.55)";
const HIST_DOWN = "rgba(224, 79, 95, 0.55)";
const BAND_FILL = "rgba(127, 176, 255, 0.08)";
export const SWATCH_DEFAULT = "#7fb0ff";

// What an indicator's build depends on: its kind, the clock's cut of days,
// its parameter values in the definition's order, the rows (their count,
// the first time, and the last row whole) and the price step. A build is
// made again only when this changes.
export function indicatorKey(ind, rows, point) {
  const values = (ind.def?.params ?? []).map((p) => ind.params?.[p?.key]);
  const last = rows[rows.length - 1];
  const tail = last ? [last.t, last.o, last.h, last.l, last.c, last.v] : [];
  return JSON.stringify([ind.kind, cutFor("D1"), values, rows.length, rows[0]?.t ?? null, tail, point]);
}

// Forgets an indicator's cached build, so the next draw builds it again.
export function forgetBuild(ind) {
  if (!ind) return;
  delete ind.builtKey;
  ind.full = null;
}

// Builds an indicator over all rows unless its key is the one last built
// (a failed build is kept as failed); answers its full, checked drawing, or
// null when the build failed.
export function buildIndicator(ind, rows, point) {
  const key = indicatorKey(ind, rows, point);
  if (ind.builtKey === key) return ind.full ?? null;
  ind.builtKey = key;
  ind.full = null;
  try {
    const spec = normalSpec(ind.def.build(rows, ind.params ?? {}, { point }));
    spec.separate = Boolean(ind.def.separate);
    ind.full = spec;
  } catch (e) {
    console.error("indicator failed", ind.kind, e);
  }
  return ind.full;
}

const cutList = (v, first, end) => (Array.isArray(v) ? v.slice(first, end) : v);

// A drawing cut to rows first..end: every list that runs along the rows.
export function shownSpec(spec, first, end) {
  const out = { ...spec };
  if (spec.lines) out.lines = spec.lines.map((l) => ({ ...l, values: cutList(l.values, first, end), colour: cutList(l.colour, first, end) }));
  if (spec.dots) out.dots = spec.dots.map((d) => ({ ...d, values: cutList(d.values, first, end), colour: cutList(d.colour, first, end) }));
  if (spec.bars) out.bars = { ...spec.bars, values: cutList(spec.bars.values, first, end) };
  if (spec.band) out.band = { ...spec.band, upper: cutList(spec.band.upper, first, end), lower: cutList(spec.band.lower, first, end) };
  return out;
}

// A drawing in the user's styles: each piece its own style, else the
// indicator's colour and width, else what the build gave it.
export function restyledSpec(spec, ind) {
  const styles = ind.styles ?? {};
  const keys = pieceKeys(spec);
  const out = { ...spec };
  if (spec.lines) {
    out.lines = spec.lines.map((line, i) => {
      const own = styles[keys.lines[i]] ?? {};
      const dash = own.dash && Object.hasOwn(DASHES, own.dash) ? [...DASHES[own.dash]] : line.dash;
      return { ...line, colour: own.colour ?? ind.colour ?? line.colour, width: own.width ?? ind.width ?? line.width, dash };
    });
  }
  if (spec.dots) out.dots = spec.dots.map((dots, i) => ({ ...dots, colour: styles[keys.dots[i]]?.colour ?? ind.colour ?? dots.colour }));
  if (spec.band) out.band = { ...spec.band, colour: styles[keys.band]?.colour ?? spec.band.colour };
  return out;
}

// One colour of a piece: a per-row list gives its last non-empty entry.
function colourOf(colour) {
  if (!Array.isArray(colour)) return colour || null;
  for (let i = colour.length - 1; i >= 0; i--) if (colour[i]) return colour[i];
  return null;
}

// The colours of an indicator's drawn lines, then dots, after the user's
// styles, each once; before any drawing, its definition's swatches.
export function indicatorSwatches(ind) {
  const out = [];
  if (ind?.full) {
    const spec = restyledSpec(ind.full, ind);
    for (const piece of [...(spec.lines ?? []), ...(spec.dots ?? [])]) {
      const c = colourOf(piece.colour);
      if (c && !out.includes(c)) out.push(c);
    }
  }
  if (out.length) return out;
  if (Array.isArray(ind?.def?.swatches) && ind.def.swatches.length) return [...ind.def.swatches];
  return [ind?.colour || SWATCH_DEFAULT];
}

// Adds a series to the current path as a line through (x(i), y(value)),
// broken where a value is missing.
export function traceSeries(g, values, x, y) {
  let open = false;
  values.forEach((v, i) => {
    if (!Number.isFinite(v)) {
      open = false;
      return;
    }
    if (open) g.lineTo(x(i), y(v));
    else g.moveTo(x(i), y(v));
    open = true;
  });
}

// An indicator pane's label: the label, two spaces and the parameter values
// kept in their order inside right-to-left text.
export function paneLabel(ind) {
  const label = t(ind.def?.label ?? ind.kind);
  const values = (ind.def?.params ?? []).map((p) => ind.params?.[p?.key]);
  return values.length ? `${label}  \u2068${values.join(", ")}\u2069` : label;
}

// ---- The chart ------------------------------------------------------------------------

const cssOf = (el) => globalThis.getComputedStyle?.(el ?? globalThis.document?.documentElement);

export class Chart {
  constructor(canvas) {
    this.canvas = canvas ?? null;
    this.bars = [];
    this.forming = null;
    this.count = 160;
    this.offset = 0;
    this.digits = 5;
    this.point = 0.00001;
    this.period = 900;
    this.type = "candle";
    this.opts = { ...DEFAULT_OPTS };
    this.priceZoom = 1;
    this.priceLine = 0;
    this.askLine = 0;
    this.waiting = false;
    this.sessions = {};
    this.shadeAlpha = SHADE_DEFAULT;
    this.blind = false;
    this.crosshair = true;
    this.positions = [];
    this.orders = [];
    this.plan = null;
    // The indicator legend's box over the canvas {x, y, w, h}, or null:
    // candles start below it and level labels keep clear of it.
    this.legendBox = null;
    this.markers = [];
    this.ghosts = [];
    this.ghostName = "";
    this.sizeOf = null;
    this.moneyOf = null;
    this.profitOf = null;
    this.levelsOf = null;
    this.indicators = [];
    this.readOnly = false;
    this.drawings = null;
    this.magnet = false;
    this.mouse = null;
    this.drag = null;
    this.grabbed = null;
    // Hooks, set by the owner.
    this.onZoom = null;
    this.onPan = null;
    this.onHover = null;
    this.onDrew = null;
    this.onIndicatorsBuilt = null;
    this.onDrawingChange = null;
    this.onDrawingSelect = null;
    this.onLineMoved = null;
    this.onContextMenu = null;
    this.onCrosshairKey = null;
    // Where a press placed a drawing's first point, for placing by a drag.
    this._placing = null;

    this._all = null;
    this._heikin = null;
    this._bank = 0;
    this._beforeStop = 0;
    this._held = null;
    this.L = null;
    this._stale = true;
    this._raf = 0;
    this._css = null;
    this._colours = null;
    this._parts = [];
    this._partsRows = null;
    this._partsKey = "";
    this._size = { w: 0, h: 0, ratio: 0 };
    // Where the crosshair was painted over the layer, in CSS pixels.
    this._inked = [];
    this.ctx = null;
    this.layer = null;
    this.lctx = null;
    // Whether the layer is shown under the canvas (else it is offscreen and
    // copied onto the canvas), and where it was placed.
    this._under = false;
    this._at = { left: NaN, top: NaN, w: NaN, h: NaN };
    if (this.canvas && typeof this.canvas.getContext === "function") this._bind();
  }

  // ---- Data -------------------------------------------------------------------------

  setData(bars, tail) {
    this.bars = bars ?? [];
    this.forming = tail ?? null;
    this._all = null;
    if (this.bars.length || (Array.isArray(tail) ? tail.length : tail)) this.waiting = false;
    this._stale = true;
  }

  // The closed rows followed by the forming ones, each forming row marked.
  get all() {
    if (!this._all) {
      const tail = this.forming == null ? [] : Array.isArray(this.forming) ? this.forming : [this.forming];
      const marked = tail.map((r) => (r.forming === false ? r : r.forming ? r : { ...r, forming: true }));
      this._all = marked.length ? this.bars.concat(marked) : this.bars;
    }
    return this._all;
  }

  fmt(stored) {
    return (stored * this.point).toFixed(this.digits);
  }

  // ---- Slots, times, prices and pixels --------------------------------------------------

  indexOfTime(time) {
    return indexOfTimeIn(this.all, this.period, time);
  }

  timeOfIndex(index) {
    return timeOfIndexIn(this.all, this.period, index);
  }

  slotOf(time) {
    return Math.floor(this.indexOfTime(time) + 1e-9);
  }

  xOfIndex(i) {
    const L = this.L;
    return L ? (i - L.first + L.lead + 0.5) * L.slot : 0;
  }

  indexOfX(x) {
    const L = this.L;
    return L && L.slot > 0 ? L.first - L.lead + x / L.slot - 0.5 : 0;
  }

  yOfPrice(v, pane = this.L?.main) {
    if (!pane) return 0;
    return pane.top + ((pane.hi - v) / (pane.hi - pane.lo)) * (pane.bottom - pane.top);
  }

  priceOfY(y, pane = this.L?.main) {
    if (!pane) return 0;
    return pane.hi - ((y - pane.top) / (pane.bottom - pane.top)) * (pane.hi - pane.lo);
  }

  // The point under the pointer, the magnet's snap applied.
  pointAt(x, y) {
    return pointAt(this, x, y);
  }

  // The position or order nearest the pointer, for the trade menu.
  tradeUnder(x, y) {
    return tradeUnder(this, x, y);
  }

  paneAt(y) {
    const panes = this.L?.panes ?? [];
    return panes.find((p) => y >= p.top - PAD_TOP && y <= p.bottom + PAD_BOTTOM) ?? this.L?.main ?? null;
  }

  maxOffset() {
    return Math.max(0, this.all.length - 1);
  }

  clampOffset(v) {
    const r = Math.round(Number(v) || 0);
    return Math.min(this.maxOffset(), Math.max(0, r));
  }

  // ---- Zoom ---------------------------------------------------------------------------

  // One zoom step without drawing; answers whether the view changed.
  _zoom(factor, x) {
    const dir = factor > 1 ? 1 : -1;
    let after = Math.min(MAX_COUNT, Math.max(MIN_COUNT, Math.round(this.count * factor)));
    if (after === this.count) {
      this._bank += dir;
      return false;
    }
    if (this._bank !== 0 && Math.sign(this._bank) !== dir) {
      this._bank += dir;
      return false;
    }
    const atStop = (c) => c === MIN_COUNT || c === MAX_COUNT;
    if (atStop(after) && !atStop(this.count)) this._beforeStop = this.count;
    else if (atStop(this.count) && this._beforeStop) {
      after = this._beforeStop;
      this._beforeStop = 0;
    }
    const L = this.L;
    const n = this.all.length;
    const under = x == null || !L ? NaN : this.indexOfX(x);
    if (x != null && L && L.slot > 0 && x >= 0 && x <= L.plotW && under >= 0 && under <= n - 1 && this.offset > 0) {
      const u = x / L.plotW;
      const margin = this.opts.shift ? Math.round(after * 0.1) : 0;
      const start = under + 0.5 - u * (after + margin);
      this.count = after;
      this.offset = this.clampOffset(n - (start + after));
    } else {
      this.count = after;
      this.offset = this.offset === 0 ? 0 : this.clampOffset(this.offset);
    }
    this._stale = true;
    this.onZoom?.(this.count);
    this.onPan?.(this.offset);
    return true;
  }

  // Shows more rows for a factor above 1, fewer below; the row under `x`
  // keeps its place unless the view is live.
  zoomAt(factor, x) {
    if (this._zoom(factor, x)) this.draw();
  }

  // Forgets the banked steps and the count before a stop (a time-axis drag
  // or a pinch begins).
  clearZoomBank() {
    this._bank = 0;
    this._beforeStop = 0;
  }

  // ---- Layout --------------------------------------------------------------------------

  // The frame of a draw on a w × h canvas: the shown rows, the slot width,
  // the panes and the main price scale. Kept as `L` for the pointer and the
  // mapping functions.
  layout(w, h, separate = [], overlays = []) {
    const all = this.all;
    const plotW = Math.max(0, w - RIGHT_AXIS);
    const { first, end: shownEnd } = this.shownWindow();
    // Fewer rows than the zoom shows (a day or week chart of a short
    // history): the slots widen until the rows reach the price scale, up to
    // MIN_COUNT a chart; a shorter history keeps that width and leaves
    // empty slots (the lead) on the left.
    const n = all.length;
    const span = n > 0 && n < this.count ? Math.max(n, MIN_COUNT) : this.count;
    const lead = n < this.count ? span - n : 0;
    const margin = this.opts.shift ? Math.round(span * 0.1) : 0;
    const slot = plotW / (span + margin);
    const rows = this.type === "heikin" ? this.heikin() : all;
    const panesAt = paneLayout(h, separate.length);
    const main = { ...panesAt.main, main: true, label: "" };
    // The candles start below the indicator legend, which lies over the
    // chart's top left, taking at most a third of the main pane.
    const legend = this.legendBox;
    if (legend && legend.h > 0) main.top = Math.max(main.top, Math.min(legend.y + legend.h + LEGEND_GAP, main.top + (main.bottom - main.top) / 3));
    const range = this.mainRange(rows, first, shownEnd, overlays);
    main.lo = range.lo;
    main.hi = range.hi;
    const panes = [main];
    separate.forEach((spec, i) => {
      const b = panesAt.bands[i];
      const r = paneRange(spec);
      panes.push({ top: b.top, bottom: b.bottom, band: b.band, bandBottom: b.bandBottom, lo: r.lo, hi: r.hi, main: false, label: spec?.label ?? "", spec });
    });
    const mainAreaBottom = separate.length ? panes[1].top - PAD_TOP : h - BOTTOM_AXIS;
    this.L = { w, h, plotW, first, end: shownEnd, slot, lead, margin, rows, panes, main, mainBottom: panesAt.mainBottom, mainAreaBottom };
    return this.L;
  }

  // The shown rows, first..end of `all`, for the offset (clamped here) and
  // the count.
  shownWindow() {
    const all = this.all;
    this.offset = this.clampOffset(this.offset);
    const end = Math.max(1, all.length - this.offset);
    return { first: Math.max(0, end - this.count), end: Math.min(end, all.length) };
  }

  // Heikin Ashi rows, computed over all rows once per row list.
  heikin() {
    const all = this.all;
    if (!this._heikin || this._heikin.of !== all) this._heikin = { of: all, rows: heikinOf(all) };
    return this._heikin.rows;
  }

  // The values the main scale stretches to take in: trade levels handed to
  // the chart and the overlay indicators' lines and dots.
  _stretchValues(overlays = []) {
    const out = [];
    const add = (v) => {
      if (Number.isFinite(v) && v !== 0) out.push(v);
    };
    for (const p of this.positions ?? []) {
      add(p.open);
      const lv = typeof this.levelsOf === "function" ? this.levelsOf(p) : null;
      add(lv ? lv.sl : p.sl);
      add(lv ? lv.tp : p.tp);
    }
    for (const o of this.orders ?? []) {
      add(o.price);
      add(o.sl);
      add(o.tp);
    }
    if (this.plan) {
      if (this.plan.showEntry) add(this.plan.entry);
      add(this.plan.liq);
    }
    for (const spec of overlays) {
      for (const line of spec?.lines ?? []) for (const v of line.values ?? []) if (Number.isFinite(v)) out.push(v);
      for (const dots of spec?.dots ?? []) for (const v of dots.values ?? []) if (Number.isFinite(v)) out.push(v);
    }
    return out;
  }

  // The main pane's price range for rows first..end of `rows`.
  mainRange(rows, first, end, overlays = []) {
    if (this.drag?.kind === "line" && this._held) return { ...this._held };
    let barLo = Infinity;
    let barHi = -Infinity;
    for (let i = first; i < end; i++) {
      const r = rows[i];
      if (r.l < barLo) barLo = r.l;
      if (r.h > barHi) barHi = r.h;
    }
    let lo = barLo;
    let hi = barHi;
    if (Number.isFinite(barLo) && Number.isFinite(barHi)) {
      const room = barHi - barLo || Math.abs(barHi) * 0.001 || 1;
      const floor = barLo - 3 * room;
      const ceiling = barHi + 3 * room;
      for (const v of this._stretchValues(overlays)) {
        if (v < lo) lo = Math.max(floor, v);
        if (v > hi) hi = Math.min(ceiling, v);
      }
    }
    if (!Number.isFinite(lo) || !Number.isFinite(hi) || hi <= lo) {
      const mid = Number.isFinite(barLo) && Number.isFinite(barHi) ? (barLo + barHi) / 2 : this.priceLine || 0;
      const half = Math.max(Math.abs(mid) * 0.001, this.point * 100, 1);
      lo = mid - half;
      hi = mid + half;
    }
    const pad = (hi - lo) * 0.08;
    lo -= pad;
    hi += pad;
    if (this.priceZoom !== 1 && this.priceZoom > 0) {
      const midRange = (lo + hi) / 2;
      const halfRange = (hi - lo) / 2 / this.priceZoom;
      lo = midRange - halfRange;
      hi = midRange + halfRange;
    }
    this._held = { lo, hi };
    return { lo, hi };
  }

  // ---- Calendar and time marks ------------------------------------------------------------

  // Calendar parts of the rows: a lookup by row index, each row's parts
  // worked out once while the rows, the clock and the zone stay.
  calendar() {
    const all = this.all;
    const key = `${zone()}|${daysCut()}|${this.period >= DAY}`;
    if (key !== this._partsKey || this._partsRows !== all) {
      this._partsKey = key;
      this._partsRows = all;
      this._parts = new Array(all.length);
    }
    const kept = this._parts;
    const period = this.period;
    return (i) => kept[i] ?? (kept[i] = dayParts(period, all[i].t));
  }

  // Time marks of the shown rows: {x, text, day}, kept at least 46 px apart,
  // day marks first. Texts are made only for the marks kept.
  timeMarks(L = this.L) {
    if (!L) return [];
    const rows = this.all;
    const period = this.period;
    const slot = L.slot;
    const partsOf = this.calendar();
    const unit = MARK_UNITS.find((u) => u >= 4 * period) ?? DAY;
    const standard = STANDARD_PERIODS.includes(period);
    const days = [];
    const others = [];
    let prev = null;
    for (let i = L.first; i < L.end; i++) {
      const p = partsOf(i);
      const newDay = !prev || p.d !== prev.d || p.mo !== prev.mo || p.y !== prev.y;
      if (period < DAY) {
        if (newDay) days.push(i);
        else if (!standard ? Math.floor(rows[i].t / unit) !== Math.floor(rows[i - 1].t / unit)
          : period <= 300 ? p.mi === 0 || p.mi === 30
          : period >= 3600 ? slot > 6 || Math.floor(rows[i].t / period) % 2 === 0
          : p.mi === 0 && (slot > 6 || p.h % 2 === 0)) others.push(i);
      } else if (slot < 9 || period > DAY ? !prev || p.mo !== prev.mo || p.y !== prev.y : newDay) {
        // Weeks and months, and days too narrow to name one by one, mark
        // the months they show.
        others.push(i);
      }
      prev = p;
    }
    const xOf = (i) => Math.round((i - L.first + L.lead + 0.5) * slot);
    const kept = [];
    const far = (x) => kept.every((o) => Math.abs(o.x - x) >= MARK_GAP);
    const two = (n) => String(n).padStart(2, "0");
    const textOf = (i, day) => {
      const p = partsOf(i);
      if (day) return `${p.d} ${monthName(p.mo)}`;
      if (period < DAY) return `${two(p.h)}:${two(p.mi)}`;
      return slot < 9 || period > DAY ? `${monthName(p.mo)} ${p.y}` : `${p.d} ${monthName(p.mo)}`;
    };
    for (const i of days) if (far(xOf(i))) kept.push({ x: xOf(i), i, day: true });
    for (const i of others) if (far(xOf(i))) kept.push({ x: xOf(i), i, day: false });
    return kept.sort((a, b) => a.x - b.x).map((m) => ({ x: m.x, text: textOf(m.i, m.day), day: m.day }));
  }

  // ---- Painting ------------------------------------------------------------------------------

  _bind() {
    const canvas = this.canvas;
    this.ctx = canvas.getContext("2d");
    this._layUnder();
    const schedule = () => this._schedule(true);
    if (typeof ResizeObserver === "function") new ResizeObserver(schedule).observe(canvas);
    this._watchRatio();
    bindInput(this);
  }

  // The layer as a canvas of its own just under the chart's canvas, in the
  // same box: the pointer still meets the chart's canvas, and a frame that
  // changes only the crosshair leaves the layer's pixels as they are. Where
  // the canvas stands in no page, the layer is offscreen instead.
  _layUnder() {
    const canvas = this.canvas;
    const doc = canvas.ownerDocument;
    if (!canvas.parentNode || typeof doc?.createElement !== "function") return;
    const layer = doc.createElement("canvas");
    layer.className = "chart-layer";
    layer.setAttribute("aria-hidden", "true");
    Object.assign(layer.style, { position: "absolute", pointerEvents: "none", margin: "0", border: "0", padding: "0", left: "0", top: "0" });
    canvas.parentNode.insertBefore(layer, canvas);
    // positioned too, so it is painted above the layer
    if (globalThis.getComputedStyle?.(canvas).position === "static") canvas.style.position = "relative";
    this.layer = layer;
    this.lctx = layer.getContext("2d");
    this._under = true;
  }

  // Keeps the layer over the canvas's box (a move or a resize of the
  // canvas), to the fraction of a pixel: from where both boxes stand on the
  // page, as the box the layer is placed in scrolls and borders it.
  _placeLayer(box) {
    const parent = this.layer.offsetParent;
    const base = parent ? parent.getBoundingClientRect() : { left: 0, top: 0 };
    const left = box.left - base.left - (parent ? parent.clientLeft - parent.scrollLeft : 0);
    const top = box.top - base.top - (parent ? parent.clientTop - parent.scrollTop : 0);
    const w = box.width;
    const h = box.height;
    const at = this._at;
    if (at.left === left && at.top === top && at.w === w && at.h === h) return;
    Object.assign(this.layer.style, { left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px` });
    this._at = { left, top, w, h };
  }

  // A change of the device pixel ratio alone re-sizes the backing store.
  _watchRatio() {
    const mm = globalThis.matchMedia;
    if (typeof mm !== "function") return;
    const query = mm(`(resolution: ${globalThis.devicePixelRatio || 1}dppx)`);
    query.addEventListener?.(
      "change",
      () => {
        this._watchRatio();
        this._schedule(true);
      },
      { once: true },
    );
  }

  // One frame at the next animation frame, whatever asked for it meanwhile;
  // `stale` when the picture itself changed.
  _schedule(stale) {
    if (stale) this._stale = true;
    if (this._raf) return;
    const raf = globalThis.requestAnimationFrame;
    if (typeof raf !== "function") return;
    this._raf = raf(() => {
      this._raf = 0;
      const ratio = globalThis.devicePixelRatio || 1;
      if (this._stale || !this.L || ratio !== this._size.ratio) this.draw();
      else this._pointerFrame();
    });
  }

  // Sizes the backing store to the canvas's CSS size times the pixel ratio;
  // answers the CSS size.
  _sized() {
    const canvas = this.canvas;
    const box = canvas.getBoundingClientRect();
    const w = box.width;
    const h = box.height;
    const ratio = globalThis.devicePixelRatio || 1;
    const s = this._size;
    if (w !== s.w || h !== s.h || ratio !== s.ratio || !this.layer) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      if (!this.layer) {
        this.layer = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1) : globalThis.document.createElement("canvas");
      }
      this.layer.width = canvas.width;
      this.layer.height = canvas.height;
      this.lctx = this.layer.getContext("2d");
      this._size = { w, h, ratio };
    }
    if (this._under) this._placeLayer(box);
    return this._size;
  }

  // A style property, the chart-scoped form first: "--bg" reads "--chart-bg".
  colour(name) {
    if (!this._colours) this._colours = new Map();
    let v = this._colours.get(name);
    if (v === undefined) {
      const css = this._css ?? (this._css = cssOf(this.canvas));
      v = css ? css.getPropertyValue(`--chart-${name.slice(2)}`).trim() || css.getPropertyValue(name).trim() : "";
      this._colours.set(name, v);
    }
    return v;
  }

  _light() {
    return Boolean(globalThis.document?.documentElement.classList.contains("light"));
  }

  // The whole picture: the layer repainted, then the crosshair.
  draw() {
    if (!this.ctx) return;
    if (this._raf) {
      globalThis.cancelAnimationFrame?.(this._raf);
      this._raf = 0;
    }
    this._css = cssOf(this.canvas);
    this._colours = null;
    const { w, h, ratio } = this._sized();
    const g = this.lctx;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.globalAlpha = 1;
    g.globalCompositeOperation = "source-over";
    g.fillStyle = this.colour("--bg");
    g.fillRect(0, 0, w, h);
    this._painted = this._paintLayer(g, w, h);
    this._stale = false;
    this._pointerFrame(true);
    if (this._painted) this.onDrew?.();
  }

  // Takes the last crosshair away (all of the canvas, or only where it was)
  // and paints the crosshair anew: on the canvas over the layer, or over a
  // copy of the offscreen layer.
  _pointerFrame(whole = false) {
    const ctx = this.ctx;
    const layer = this.layer;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    if (layer.width > 0 && layer.height > 0) {
      if (whole && this._under) ctx.clearRect(0, 0, layer.width, layer.height);
      else if (whole) {
        ctx.globalCompositeOperation = "copy";
        ctx.drawImage(layer, 0, 0);
        ctx.globalCompositeOperation = "source-over";
      } else {
        const r = this._size.ratio;
        for (const [x, y, w, h] of this._inked) {
          const left = Math.max(0, Math.floor(x * r) - 1);
          const top = Math.max(0, Math.floor(y * r) - 1);
          const width = Math.min(layer.width, Math.ceil((x + w) * r) + 1) - left;
          const height = Math.min(layer.height, Math.ceil((y + h) * r) + 1) - top;
          if (width <= 0 || height <= 0) continue;
          ctx.clearRect(left, top, width, height);
          if (!this._under) ctx.drawImage(layer, left, top, width, height, left, top, width, height);
        }
      }
    }
    this._inked = [];
    if (!this._painted) return;
    ctx.setTransform(this._size.ratio, 0, 0, this._size.ratio, 0, 0);
    this._paintCrosshair(ctx, this.L);
  }

  // Everything but the crosshair; answers whether a chart was laid out.
  _paintLayer(g, w, h) {
    const all = this.all;
    const plotW = Math.max(0, w - RIGHT_AXIS);
    if (plotW < 24) return false;
    if (all.length === 0) {
      if (this.waiting) {
        g.fillStyle = this.colour("--dim");
        g.font = `12px ${this.colour("--ui") || "sans-serif"}`;
        g.textAlign = "center";
        g.textBaseline = "middle";
        g.fillText(t("Fetching the candles"), plotW / 2, (h - BOTTOM_AXIS) / 2);
      }
      return false;
    }
    const shown = this.shownWindow();
    let volume = false;
    for (let i = shown.first; i < shown.end; i++) {
      if (all[i].v) {
        volume = true;
        break;
      }
    }
    const built = this._buildIndicators(shown, volume);
    this.onIndicatorsBuilt?.();
    const L = this.layout(w, h, built.separate, built.overlays);
    L.volume = volume;
    this._paintGrid(g, L);
    this._paintOverlays(g, L, built.overlays);
    g.save();
    g.beginPath();
    g.rect(0, 0, w, L.mainAreaBottom);
    g.clip();
    this._paintRows(g, L);
    this._paintLevels(g, L);
    g.restore();
    this._paintPanes(g, L);
    if (this.opts.bidask) this._paintBidAsk(g, L);
    if (this.opts.news && !this.blind) this._paintNews(g, L);
    this._paintDrawings(g, L);
    this._paintPriceAxis(g, L);
    this._paintTimeAxis(g, L);
    paintLevelLabels(this, g, L);
    return true;
  }

  // Every indicator built (from its cache when nothing it depends on
  // changed), and those drawn cut to the shown rows in the user's styles:
  // overlays for the main pane, and one drawing per pane of its own, with
  // its label. Switched-off and failed ones are left out, and so is an
  // overlay that needs volume over rows without any.
  _buildIndicators({ first, end }, volume) {
    const rows = this.all;
    const overlays = [];
    const separate = [];
    for (const ind of this.indicators ?? []) {
      if (!ind?.def || typeof ind.def.build !== "function") continue;
      const full = buildIndicator(ind, rows, this.point);
      if (!full || ind.off) continue;
      const noVolume = Boolean(ind.def.needsVolume) && !volume;
      if (noVolume && !ind.def.separate) continue;
      const spec = restyledSpec(shownSpec(full, first, end), ind);
      if (ind.def.separate) separate.push({ ...spec, label: paneLabel(ind), noVolume });
      else overlays.push(spec);
    }
    return { overlays, separate };
  }

  _paintOverlays(g, L, overlays) {
    for (const spec of overlays) this._paintSpec(g, L, L.main, spec);
  }

  _paintLevels(g, L) {
    paintLevels(this, g, L);
  }

  // A position's stop or target in force now.
  levelOf(position, which) {
    return levelOf(this, position, which);
  }

  // Where a position's faint "drag to set" line for a stop or target stands.
  ghostLevel(position, which) {
    return ghostPrices(position, ghostGapOf(this, position))[which];
  }

  _paintPanes(g, L) {
    for (const pane of L.panes.slice(1)) {
      const spec = pane.spec;
      g.save();
      g.strokeStyle = this.colour("--line");
      g.lineWidth = 1;
      g.beginPath();
      const y = Math.round(pane.band) + 0.5;
      g.moveTo(0, y);
      g.lineTo(L.w, y);
      g.stroke();
      if (spec.noVolume) {
        g.fillStyle = this.colour("--dim");
        g.font = `11px ${this.colour("--ui") || "sans-serif"}`;
        g.textAlign = "center";
        g.textBaseline = "middle";
        g.fillText(t("This instrument has no volume over this stretch"), L.plotW / 2, (pane.band + pane.bandBottom) / 2);
      } else {
        this._paintSpec(g, L, pane, spec);
      }
      g.fillStyle = this.colour("--faint");
      g.font = this._figuresFont(10);
      g.textAlign = "left";
      g.textBaseline = "top";
      g.fillText(spec.label, 6, pane.band + 4);
      g.restore();
    }
  }

  // One drawing (cut to the shown rows) in a pane: band, levels, histogram,
  // lines, dots, clipped to the plot and to the pane's range widened by the
  // room above and below it.
  _paintSpec(g, L, pane, spec) {
    const x = (j) => this.xOfIndex(L.first + j);
    const y = (v) => this.yOfPrice(v, pane);
    g.save();
    g.beginPath();
    g.rect(0, pane.top - PAD_TOP, L.plotW, pane.bottom - pane.top + PAD_TOP + PAD_BOTTOM);
    g.clip();
    if (spec.band) this._paintBand(g, spec.band, x, y);
    for (const level of spec.levels ?? []) {
      if (!Number.isFinite(level.value)) continue;
      const at = Math.round(y(level.value)) + 0.5;
      g.strokeStyle = level.colour || this.colour("--faint");
      g.lineWidth = 1;
      g.setLineDash([3, 3]);
      g.beginPath();
      g.moveTo(0, at);
      g.lineTo(L.plotW, at);
      g.stroke();
    }
    g.setLineDash([]);
    if (spec.bars) {
      const w = Math.max(1, 0.6 * L.slot);
      const zero = y(0);
      spec.bars.values.forEach((v, j) => {
        if (!Number.isFinite(v)) return;
        const top = y(v);
        const height = Math.max(1, Math.abs(top - zero));
        g.fillStyle = v >= 0 ? HIST_UP : HIST_DOWN;
        g.fillRect(x(j) - w / 2, v >= 0 ? zero - height : zero, w, height);
      });
    }
    for (const line of spec.lines ?? []) this._paintSeries(g, line, x, y);
    for (const dots of spec.dots ?? []) {
      const r = Math.max(1, Math.min(Number.isFinite(dots.size) ? dots.size : 1.6, 0.3 * L.slot));
      const perRow = Array.isArray(dots.colour);
      if (!perRow) g.fillStyle = dots.colour || SWATCH_DEFAULT;
      dots.values.forEach((v, j) => {
        if (!Number.isFinite(v)) return;
        if (perRow) {
          if (!dots.colour[j]) return;
          g.fillStyle = dots.colour[j];
        }
        g.beginPath();
        g.arc(x(j), y(v), r, 0, 2 * Math.PI);
        g.fill();
      });
    }
    g.restore();
  }

  // The band filled between its edges, one shape per run of rows where both
  // edges have values.
  _paintBand(g, band, x, y) {
    g.fillStyle = band.colour || BAND_FILL;
    const n = Math.min(band.upper.length, band.lower.length);
    const has = (j) => Number.isFinite(band.upper[j]) && Number.isFinite(band.lower[j]);
    for (let j = 0; j < n; j++) {
      if (!has(j)) continue;
      let last = j;
      while (last + 1 < n && has(last + 1)) last++;
      g.beginPath();
      for (let k = j; k <= last; k++) g.lineTo(x(k), y(band.upper[k]));
      for (let k = last; k >= j; k--) g.lineTo(x(k), y(band.lower[k]));
      g.closePath();
      g.fill();
      j = last;
    }
  }

  // A line broken at missing values; with a colour per row, each segment in
  // the colour of its right end, a segment without one left out.
  _paintSeries(g, line, x, y) {
    const values = line.values;
    g.lineWidth = Number.isFinite(line.width) ? line.width : 1.2;
    g.setLineDash(Array.isArray(line.dash) ? line.dash : []);
    g.lineJoin = "round";
    if (Array.isArray(line.colour)) {
      for (let j = 1; j < values.length; j++) {
        const colour = line.colour[j];
        if (!colour || !Number.isFinite(values[j - 1]) || !Number.isFinite(values[j])) continue;
        g.strokeStyle = colour;
        g.beginPath();
        g.moveTo(x(j - 1), y(values[j - 1]));
        g.lineTo(x(j), y(values[j]));
        g.stroke();
      }
    } else {
      g.strokeStyle = line.colour || SWATCH_DEFAULT;
      g.beginPath();
      traceSeries(g, values, x, y);
      g.stroke();
    }
    g.setLineDash([]);
  }

  _paintDrawings(g, L) {
    this.drawings?.paint(g, this, L);
  }

  _paintGrid(g, L) {
    const main = L.main;
    if (this.period <= SESSION_SHADE_MAX) this._paintSessions(g, L);
    if (this.opts.grid) {
      g.strokeStyle = this.colour("--line");
      g.lineWidth = 1;
      g.beginPath();
      const wanted = Math.max(2, (main.bottom - main.top) / 46);
      for (const v of niceSteps(main.lo, main.hi, wanted, 1)) {
        const y = Math.round(this.yOfPrice(v)) + 0.5;
        g.moveTo(0, y);
        g.lineTo(L.plotW, y);
      }
      const partsOf = this.calendar();
      let lastX = -Infinity;
      let prev = null;
      for (let i = L.first; i < L.end; i++) {
        const p = partsOf(i);
        const starts = prev && (L.slot < 9 ? p.mo !== prev.mo || p.y !== prev.y : p.d !== prev.d || p.mo !== prev.mo || p.y !== prev.y);
        prev = p;
        if (!starts) continue;
        const x = Math.round(this.xOfIndex(i)) + 0.5;
        if (x - lastX < DAY_LINE_GAP) continue;
        lastX = x;
        g.moveTo(x, 0);
        g.lineTo(x, L.h - BOTTOM_AXIS);
      }
      g.stroke();
    }
    if (this.opts.daySep && this.period < DAY) {
      g.save();
      g.strokeStyle = this.colour("--dim");
      g.globalAlpha = 0.5;
      g.setLineDash([2, 4]);
      g.beginPath();
      const partsOf = this.calendar();
      let prev = null;
      for (let i = L.first; i < L.end; i++) {
        const p = partsOf(i);
        if (prev && p.d !== prev.d) {
          const x = Math.round(this.xOfIndex(i) - L.slot / 2) + 0.5;
          g.moveTo(x, 0);
          g.lineTo(x, L.h - BOTTOM_AXIS);
        }
        prev = p;
      }
      g.stroke();
      g.restore();
    }
  }

  _paintSessions(g, L) {
    const rows = this.all;
    const on = SESSIONS.filter((s) => this.sessions?.[s.id]?.on);
    if (!on.length) return;
    const alpha = sessionAlpha(this.shadeAlpha);
    const hourOf = (time) => (((time % DAY) + DAY) % DAY) / 3600;
    const bottom = L.main.bottom;
    g.save();
    if (!this.opts.sessionLight) {
      for (const s of on) {
        g.fillStyle = withAlpha(sessionColour(this.sessions[s.id].colour ?? s.colour), alpha * 0.55);
        let runFrom = -1;
        const close = (last) => {
          const left = this.xOfIndex(runFrom) - L.slot / 2;
          const right = this.xOfIndex(last) + L.slot / 2;
          g.fillRect(left, 0, Math.max(1, right - left), bottom);
        };
        for (let i = L.first; i < L.end; i++) {
          const inside = inSession(Math.floor(hourOf(rows[i].t)), s);
          if (inside && runFrom < 0) runFrom = i;
          if (!inside && runFrom >= 0) {
            close(i - 1);
            runFrom = -1;
          }
        }
        if (runFrom >= 0) close(L.end - 1);
      }
    } else {
      g.globalCompositeOperation = "lighter";
      const strength = alpha * 2.6 * (this._light() ? 1.3 : 1);
      for (const s of on) {
        const colour = sessionColour(this.sessions[s.id].colour ?? s.colour);
        const span = s.to - s.from + (s.from > s.to ? 24 : 0);
        const gradient = g.createLinearGradient(0, bottom * 0.2, 0, bottom);
        gradient.addColorStop(0, withAlpha(colour, Math.min(1, strength)));
        gradient.addColorStop(1, withAlpha(colour, 0));
        g.fillStyle = gradient;
        g.beginPath();
        g.moveTo(this.xOfIndex(L.first) - L.slot / 2, bottom);
        for (let i = L.first; i < L.end; i++) {
          const into = (((hourOf(rows[i].t) - s.from) % 24) + 24) % 24;
          const depth = into > span ? 0 : 0.5 - 0.5 * Math.cos((2 * Math.PI * into) / span);
          g.lineTo(this.xOfIndex(i), bottom * 0.62 - depth * bottom * 0.34);
        }
        g.lineTo(this.xOfIndex(L.end - 1) + L.slot / 2, bottom);
        g.closePath();
        g.fill();
      }
    }
    g.restore();
  }

  _paintRows(g, L) {
    if (this.type === "line") return this._paintLine(g, L);
    if (this.type === "bar") return this._paintBars(g, L);
    const rows = this.type === "heikin" ? this.heikin() : this.all;
    const style = candleStyle(this.opts, (name) => this.colour(name));
    const w = Math.max(1, Math.min(L.slot - 1.6, L.slot * style.width));
    const closed = { up: [], down: [] };
    const forming = [];
    for (let i = L.first; i < L.end; i++) {
      const r = rows[i];
      if (r.forming) forming.push(i);
      else closed[r.c >= r.o ? "up" : "down"].push(i);
    }
    for (const side of ["up", "down"]) this._paintCandles(g, L, rows, closed[side], style[side], style, w);
    if (forming.length) {
      g.save();
      g.globalAlpha = 0.75;
      for (const i of forming) {
        const r = rows[i];
        const side = r.c >= r.o ? style.up : style.down;
        paintCandle(g, this._box(r, i, w), side, style);
      }
      g.restore();
    }
  }

  _box(r, i, w) {
    return { x: this.xOfIndex(i), w, hi: this.yOfPrice(r.h), lo: this.yOfPrice(r.l), open: this.yOfPrice(r.o), close: this.yOfPrice(r.c) };
  }

  // Many candles of one side as `paintCandle` draws them, in one stroke of
  // wicks and one path of bodies.
  _paintCandles(g, L, rows, indices, side, style, w) {
    if (!indices.length) return;
    const main = L.main;
    const k = (main.bottom - main.top) / (main.hi - main.lo);
    const yOf = (v) => main.top + (main.hi - v) * k;
    const x0 = (0.5 - L.first + L.lead) * L.slot;
    g.strokeStyle = side.wick;
    g.lineWidth = style.wick;
    g.beginPath();
    for (const i of indices) {
      const r = rows[i];
      const x = wickX(x0 + i * L.slot, style.wick);
      g.moveTo(x, yOf(r.h));
      g.lineTo(x, yOf(r.l));
    }
    g.stroke();
    if (w < 2.5) return;
    const width = Math.max(1, Math.round(w));
    const edged = side.hollow || side.edge !== side.body;
    const bodies = [];
    g.beginPath();
    for (const i of indices) {
      const r = rows[i];
      const left = Math.round(x0 + i * L.slot - w / 2);
      const yo = yOf(r.o);
      const yc = yOf(r.c);
      const top = Math.round(Math.min(yo, yc));
      const height = Math.max(1, Math.round(Math.abs(yc - yo)));
      if (!side.hollow) g.rect(left, top, width, height);
      if (edged) bodies.push(left, top, height);
    }
    if (!side.hollow) {
      g.fillStyle = side.body;
      g.fill();
    }
    if (edged) {
      g.strokeStyle = side.edge;
      g.lineWidth = 1;
      g.beginPath();
      for (let j = 0; j < bodies.length; j += 3) {
        g.rect(bodies[j] + 0.5, bodies[j + 1] + 0.5, Math.max(1, width - 1), Math.max(1, bodies[j + 2] - 1));
      }
      g.stroke();
    }
  }

  _paintBars(g, L) {
    const rows = this.all;
    const tick = Math.max(1, Math.min(0.34 * L.slot, 5));
    g.lineWidth = 1;
    for (const [name, up] of [["--up", true], ["--down", false]]) {
      g.strokeStyle = this.colour(name);
      g.beginPath();
      for (let i = L.first; i < L.end; i++) {
        const r = rows[i];
        if (r.c >= r.o !== up) continue;
        const x = Math.round(this.xOfIndex(i)) + 0.5;
        const yo = Math.round(this.yOfPrice(r.o)) + 0.5;
        const yc = Math.round(this.yOfPrice(r.c)) + 0.5;
        g.moveTo(x, this.yOfPrice(r.h));
        g.lineTo(x, this.yOfPrice(r.l));
        g.moveTo(x - tick, yo);
        g.lineTo(x, yo);
        g.moveTo(x, yc);
        g.lineTo(x + tick, yc);
      }
      g.stroke();
    }
  }

  _paintLine(g, L) {
    const rows = this.all;
    g.strokeStyle = this.colour("--accent");
    g.lineWidth = 1.5;
    g.lineJoin = "round";
    g.beginPath();
    for (let i = L.first; i < L.end; i++) {
      const x = this.xOfIndex(i);
      const y = this.yOfPrice(rows[i].c);
      if (i === L.first) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.stroke();
  }

  // The width of a text in a font (the context's current one), measured
  // once per font.
  _widthOf(g, font, text) {
    if (this._widthsFont !== font) {
      this._widthsFont = font;
      this._widths = new Map();
    }
    let w = this._widths.get(text);
    if (w === undefined) {
      w = g.measureText(text).width;
      if (this._widths.size < 5000) this._widths.set(text, w);
    }
    return w;
  }

  _figuresFont(px) {
    return `${px}px ${this.colour("--mono") || "sans-serif"}`;
  }

  _paintBidAsk(g, L) {
    if (!this.priceLine) return;
    g.save();
    g.lineWidth = 1;
    g.font = this._figuresFont(9);
    g.textBaseline = "bottom";
    g.textAlign = "left";
    for (const [price, name, label] of [[this.priceLine, "--down", "bid"], [this.askLine, "--up", "ask"]]) {
      if (!price) continue;
      const y = Math.round(this.yOfPrice(price)) + 0.5;
      if (y < 0 || y > L.mainAreaBottom) continue;
      const colour = this.colour(name);
      g.globalAlpha = 0.28;
      g.strokeStyle = colour;
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(L.plotW, y);
      g.stroke();
      g.globalAlpha = 0.5;
      g.fillStyle = colour;
      g.fillText(t(label), 4, y - 1);
    }
    g.restore();
  }

  _paintNews(g, L) {
    const rows = this.all;
    const events = between(rows[L.first].t, rows[L.end - 1].t);
    if (!events.length) return;
    const colour = this.colour("--news") || this.colour("--accent");
    const axis = L.h - BOTTOM_AXIS;
    g.save();
    g.font = `9px ${this.colour("--ui") || "sans-serif"}`;
    g.textBaseline = "middle";
    g.textAlign = "left";
    let lastEnd = -Infinity;
    for (const e of events) {
      const x = Math.round(this.xOfIndex(this.slotOf(e.time))) + 0.5;
      if (x < 0 || x > L.plotW) continue;
      g.globalAlpha = 0.5;
      g.strokeStyle = colour;
      g.setLineDash([3, 3]);
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, axis);
      g.stroke();
      g.setLineDash([]);
      g.globalAlpha = 1;
      const title = String(e.title ?? "");
      if (!title) continue;
      const width = g.measureText(title).width + 8;
      const left = x - width / 2;
      if (left < lastEnd + 2) continue;
      const top = axis - 14 - 12;
      g.fillStyle = colour;
      g.fillRect(left, top, width, 12);
      g.fillStyle = readableOn(colour);
      g.fillText(title, left + 4, top + 6.5);
      lastEnd = left + width;
    }
    g.restore();
  }

  _paintPriceAxis(g, L) {
    const { w, h, plotW, main } = L;
    const axis = h - BOTTOM_AXIS;
    g.fillStyle = this.colour("--panel");
    g.fillRect(plotW, 0, w - plotW, h);
    g.strokeStyle = this.colour("--line");
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(plotW + 0.5, 0);
    g.lineTo(plotW + 0.5, h);
    g.moveTo(0, axis + 0.5);
    g.lineTo(w, axis + 0.5);
    g.stroke();
    g.fillStyle = this.colour("--dim");
    g.font = this._figuresFont(10);
    g.textAlign = "left";
    g.textBaseline = "middle";
    const wanted = Math.max(2, (main.bottom - main.top) / 46);
    for (const v of niceSteps(main.lo, main.hi, wanted, 1)) {
      const y = this.yOfPrice(v);
      if (y < 6 || y > L.mainAreaBottom) continue;
      g.fillText(this.fmt(v), plotW + 6, y);
    }
    for (const pane of L.panes.slice(1)) {
      for (const v of niceSteps(pane.lo, pane.hi, 2)) {
        const y = this.yOfPrice(v, pane);
        if (y < pane.top - 4 || y > pane.bottom + 4) continue;
        g.fillText(formatCompact(v), plotW + 6, y);
      }
    }
    if (this.priceLine) {
      const y = this.yOfPrice(this.priceLine);
      if (y >= 0 && y <= L.mainAreaBottom) {
        const accent = this.colour("--accent");
        g.save();
        g.strokeStyle = accent;
        g.setLineDash([2, 3]);
        g.beginPath();
        g.moveTo(0, Math.round(y) + 0.5);
        g.lineTo(plotW, Math.round(y) + 0.5);
        g.stroke();
        g.restore();
        g.fillStyle = accent;
        g.fillRect(plotW + 1, Math.round(y) - 8, 61, 16);
        g.fillStyle = "#1a1206";
        g.fillText(this.fmt(this.priceLine), plotW + 6, Math.round(y));
      }
    }
  }

  _paintTimeAxis(g, L) {
    const axisY = L.h - BOTTOM_AXIS;
    g.save();
    const font = this._figuresFont(10);
    g.font = font;
    g.textBaseline = "middle";
    g.textAlign = "center";
    if (this.blind) {
      g.fillStyle = this.colour("--faint");
      g.fillText(t("— dates hidden —"), L.plotW / 2, axisY + BOTTOM_AXIS / 2);
      g.restore();
      return;
    }
    if (language() === "fa") g.direction = "rtl";
    const dim = this.colour("--dim");
    const faint = this.colour("--faint");
    for (const m of this.timeMarks(L)) {
      const half = this._widthOf(g, font, m.text) / 2;
      if (m.x - half < 0 || m.x + half > L.plotW) continue;
      g.fillStyle = m.day && this.period < DAY ? dim : faint;
      g.fillText(m.text, m.x, axisY + BOTTOM_AXIS / 2);
    }
    g.restore();
  }

  // The row under the pointer, or null outside the plot.
  rowUnderPointer(L = this.L) {
    const m = this.mouse;
    if (!m || !L || m.x < 0 || m.x >= L.plotW || m.y < 0 || m.y >= L.h - BOTTOM_AXIS) return null;
    const lead = L.lead * L.slot;
    if (m.x < lead) return null;
    const k = slotOfX(m.x - lead, L.slot, L.end - L.first);
    return { index: L.first + k, row: this.all[L.first + k] ?? null };
  }

  // With the magnet on, while a tool is armed or an anchor dragged: a line
  // from the snapped point to the pointer and a ring on the point.
  _paintMagnet(ctx, L) {
    const m = this.mouse;
    const set = this.drawings;
    if (!this.magnet || !m || !set || set.hidden || m.x < 0 || m.x > L.plotW || m.y > L.mainAreaBottom) return;
    const anchor = this.drag?.kind === "shape" && this.drag.handle >= 0;
    if (set.tool === "cursor" && !anchor) return;
    const p = this.pointAt(m.x, m.y);
    if (!p.snapped) return;
    const x = this.xOfIndex(this.indexOfTime(p.time));
    const y = this.yOfPrice(p.price);
    const accent = this.colour("--accent");
    ctx.save();
    ctx.globalAlpha = 0.45;
    ctx.strokeStyle = accent;
    ctx.lineWidth = 1.4;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(m.x, m.y);
    ctx.stroke();
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.arc(x, y, 4.5, 0, Math.PI * 2);
    ctx.fillStyle = accent;
    ctx.fill();
    ctx.beginPath();
    ctx.arc(x, y, 2, 0, Math.PI * 2);
    ctx.fillStyle = this.colour("--bg");
    ctx.fill();
    ctx.restore();
    const left = Math.min(x, m.x) - 6;
    const top = Math.min(y, m.y) - 6;
    this._inked.push([left, top, Math.abs(m.x - x) + 12, Math.abs(m.y - y) + 12]);
  }

  _paintCrosshair(ctx, L) {
    this._paintMagnet(ctx, L);
    const under = this.rowUnderPointer(L);
    if (!under) {
      this.onHover?.(null);
      return;
    }
    if (!this.crosshair) {
      this.onHover?.(under.row);
      return;
    }
    const { x: px, y: py } = this.mouse;
    const axis = L.h - BOTTOM_AXIS;
    const x = Math.round(this.xOfIndex(under.index)) + 0.5;
    const y = Math.round(py) + 0.5;
    ctx.save();
    ctx.strokeStyle = this.colour("--faint");
    ctx.lineWidth = 1;
    ctx.setLineDash([3, 3]);
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, axis);
    ctx.moveTo(0, y);
    ctx.lineTo(L.plotW, y);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.font = this._figuresFont(10);
    ctx.textBaseline = "middle";
    const pane = this.paneAt(py);
    const value = this.priceOfY(py, pane);
    const text = pane.main ? this.fmt(value) : formatCompact(value);
    this._inked.push([x - 1, 0, 2, axis], [0, y - 1, L.plotW, 2], [L.plotW, y - 9, RIGHT_AXIS, 18]);
    ctx.fillStyle = this.colour("--panel-2");
    ctx.fillRect(L.plotW + 1, y - 8, RIGHT_AXIS - 1, 16);
    ctx.fillStyle = this.colour("--text");
    ctx.textAlign = "left";
    ctx.fillText(text, L.plotW + 6, y);
    if (!this.blind) {
      const p = this.calendar()(under.index);
      const two = (n) => String(n).padStart(2, "0");
      const label = this.period < DAY ? `${p.d} ${monthName(p.mo)}  ${two(p.h)}:${two(p.mi)}` : `${p.d} ${monthName(p.mo)} ${p.y}`;
      const width = ctx.measureText(label).width + 12;
      const left = Math.min(Math.max(0, x - width / 2), Math.max(0, L.plotW - width));
      this._inked.push([left, axis, width, BOTTOM_AXIS]);
      ctx.fillStyle = this.colour("--panel-2");
      ctx.fillRect(left, axis + 1, width, BOTTOM_AXIS - 2);
      ctx.fillStyle = this.colour("--text");
      ctx.textAlign = "center";
      ctx.fillText(label, left + width / 2, axis + BOTTOM_AXIS / 2);
    }
    ctx.restore();
    this.onHover?.(under.row);
  }
}
