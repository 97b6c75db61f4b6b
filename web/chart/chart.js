// The canvas chart: one `Chart` per canvas (the page keeps two, the main
// chart and the context chart). Owners set its public fields and call
// `draw`; the chart lays out its panes and scales, maps bar slots, times,
// prices and pixels onto each other, zooms, keeps its calendar and time
// marks, sizes its canvases and schedules its frames. What it paints stands
// beside it: the layer in chartpaint.js (candles, sessions, grid, bid and
// ask, news marks, the axes), the indicators in chartindicators.js, the
// crosshair and the magnet in crosshair.js, the trade levels in levels.js;
// the input in chartinput.js; what all of them share in chartbase.js.
//
// What does not change from one frame to the next (everything but the
// crosshair) is painted into `layer`, a canvas of the same size laid just
// under the page's own canvas, which takes the pointer; the crosshair's parts
// lie over it on small canvases of their own, or, where the page's canvases
// are drawn on the GPU, on the page's canvas itself (crosshair.js). `draw`
// repaints the layer; a frame where only the pointer moved paints the parts
// anew, leaving the layer alone, and soon shows the picture from a still
// copy of the layer (`_holdStill`).
// Pointer moves and wheel steps that come faster than frames are drawn once
// per animation frame.
//
// The computing parts (layout, scales, marks, zoom, Heikin Ashi) do no page
// work, so `node --test` drives a chart made without a canvas.

import { indexOfTime as indexOfTimeIn, timeOfIndex as timeOfIndexIn, daysCut } from "../core/replay.js";
import { zone } from "../core/tz.js";
import {
  RIGHT_AXIS, BOTTOM_AXIS, PAD_TOP, PAD_BOTTOM, LEGEND_GAP, MIN_COUNT, MAX_COUNT, DEFAULT_OPTS, SHADE_DEFAULT,
  STANDARD_PERIODS, MARK_UNITS, MARK_GAP, DAY, monthName, dayParts, heikinOf, paneLayout, paneRange,
} from "./chartbase.js";
import { buildIndicators } from "./chartindicators.js";
import { paintLayer } from "./chartpaint.js";
import { pointerFrame, rowUnderPointer, canvasesOnGpu } from "./crosshair.js";
import { levelOf, ghostGapOf, ghostPrices } from "./levels.js";
import { bindInput, pointAt, tradeUnder } from "./chartinput.js";

// The chart's constants, helpers, candle look and indicator rules stand in
// the modules below it and are passed on from here, as before.
export {
  DASHES, RIGHT_AXIS, BOTTOM_AXIS, PAD_TOP, PAD_BOTTOM, LEGEND_GAP, PANE_HEIGHT, GRAB, DRAG_SLOP,
  MAGNET_REACH, MIN_COUNT, MAX_COUNT, WHEEL_STEP, DEFAULT_OPTS, CHART_TYPES, SESSIONS,
  SHADE_DEFAULT, SHADE_MIN, SHADE_MAX, SESSION_SHADE_MAX, STANDARD_PERIODS, MARK_UNITS, figures,
  inkOnGround, readableOn, monthName, niceSteps, formatCompact, dayParts, heikinOf, sessionAlpha,
  sessionColour, inSession, paneLayout, paneRange
} from "./chartbase.js";
export {
  SWATCH_DEFAULT, indicatorKey, forgetBuild, buildIndicator, shownSpec, restyledSpec,
  indicatorSwatches, traceSeries, paneLabel
} from "./chartindicators.js";
export { candleStyle, paintCandle } from "./chartpaint.js";

// ---- The chart ------------------------------------------------------------------------

// How long the picture stays as it is before a crosshair frame's still copy
// of it is made, in ms.
const STILL_AFTER = 100;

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
    // Where the crosshair was painted over a copy of the layer, in device
    // pixels, for a chart whose canvas stands in no page.
    this._inked = [];
    // The small canvases the crosshair's parts are painted on, by slot, and
    // the boxes that move them.
    this._pieces = [];
    this._groups = [];
    // Whether the page's canvases are drawn on the GPU (asked once the page
    // is idle): the layer's wicks are then painted in one fill a side.
    this._onGpu = false;
    this.ctx = null;
    this.layer = null;
    this.lctx = null;
    // Whether the layer is shown under the canvas (else it is offscreen and
    // copied onto the canvas), and where it was placed; the layer's still
    // copy, where the page can show one.
    this._under = false;
    this._still = null;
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
  // day marks first. The hours after a day mark are that day's, so where
  // day marks stand too close for both (a Sunday evening's few candles
  // before Monday, days of thin history), the later one is kept: day marks
  // are kept from the right. Texts are made only for the marks kept.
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
    for (let k = days.length - 1; k >= 0; k--) if (far(xOf(days[k]))) kept.push({ x: xOf(days[k]), i: days[k], day: true });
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
    const laid = (className) => {
      const el = doc.createElement("canvas");
      el.className = className;
      el.setAttribute("aria-hidden", "true");
      Object.assign(el.style, { position: "absolute", pointerEvents: "none", margin: "0", border: "0", padding: "0", left: "0", top: "0" });
      canvas.parentNode.insertBefore(el, canvas);
      // empty until the first draw sizes it
      el.width = 0;
      el.height = 0;
      return el;
    };
    // The still copy lies under the layer; see `_holdStill`.
    const still = typeof globalThis.createImageBitmap === "function" ? laid("chart-still") : null;
    const layer = laid("chart-layer");
    // positioned too, so it is painted above the layer
    if (globalThis.getComputedStyle?.(canvas).position === "static") canvas.style.position = "relative";
    this.layer = layer;
    // opaque: the picture fills it, and the compositor need not blend it
    this.lctx = layer.getContext("2d", { alpha: false });
    if (still) this._still = { canvas: still, ctx: still.getContext("bitmaprenderer", { alpha: false }), shown: false, asked: false, drawn: 0 };
    this._under = true;
    // Asked when the page is next idle (within 2 s), as an answer from the
    // GPU takes a few milliseconds.
    const ask = () => {
      if (!canvasesOnGpu(doc)) return;
      this._onGpu = true;
      this._schedule();
    };
    if (typeof globalThis.requestIdleCallback === "function") globalThis.requestIdleCallback(ask, { timeout: 2000 });
    else setTimeout(ask, 0);
  }

  // While only the crosshair moves, the picture is shown from a still copy
  // of the layer and the layer is taken out of the page's picture: the page
  // sends a canvas's pixels to the compositor anew with every frame that
  // changes anything on it, while a still copy is sent once. A crosshair
  // frame asks for the copy; it is made once the picture has stayed as it
  // is for STILL_AFTER ms (a replay that draws every few frames makes none),
  // and shown when it is ready unless a draw came meanwhile; the next draw
  // shows the layer again.
  _holdStill() {
    const still = this._still;
    if (!still || still.shown || still.asked || !(this.layer.width > 0)) return;
    const drawn = still.drawn;
    const stale = () => drawn !== still.drawn;
    still.asked = true;
    const show = (bitmap) => {
      still.asked = false;
      if (stale()) {
        bitmap.close();
        return;
      }
      const { canvas } = still;
      if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) Object.assign(canvas, { width: bitmap.width, height: bitmap.height });
      still.ctx.transferFromImageBitmap(bitmap);
      this.layer.style.display = "none";
      still.shown = true;
    };
    const copy = () => {
      if (stale()) {
        still.asked = false;
        return;
      }
      globalThis.createImageBitmap(this.layer).then(show, () => {
        still.asked = false;
      });
    };
    setTimeout(copy, STILL_AFTER);
  }

  // A draw repainted the layer: the layer is shown again, and the copy let
  // go.
  _showLayer() {
    const still = this._still;
    if (!still) return;
    still.drawn++;
    if (!still.shown) return;
    this.layer.style.display = "";
    still.ctx.transferFromImageBitmap(null);
    still.shown = false;
  }

  // Keeps the layer over the canvas's box (a move or a resize of the
  // canvas), to the fraction of a pixel: from where both boxes stand on the
  // page, as the box the layer is placed in scrolls and borders it.
  _placeLayer(box) {
    const parent = this.canvas.offsetParent;
    const base = parent ? parent.getBoundingClientRect() : { left: 0, top: 0 };
    const left = box.left - base.left - (parent ? parent.clientLeft - parent.scrollLeft : 0);
    const top = box.top - base.top - (parent ? parent.clientTop - parent.scrollTop : 0);
    const w = box.width;
    const h = box.height;
    const at = this._at;
    if (at.left === left && at.top === top && at.w === w && at.h === h) return;
    const placed = { left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px` };
    Object.assign(this.layer.style, placed);
    if (this._still) Object.assign(this._still.canvas.style, placed);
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
    this._painted = paintLayer(this, g, w, h);
    this._showLayer();
    this._stale = false;
    this._pointerFrame(true);
    if (this._painted) this.onDrew?.();
  }

  // The crosshair's frame over the layer (crosshair.js).
  _pointerFrame(whole = false) {
    pointerFrame(this, whole);
    if (!whole) this._holdStill();
  }

  // Every indicator built and cut to the shown rows (chartindicators.js).
  _buildIndicators(shown, volume) {
    return buildIndicators(this, shown, volume);
  }

  // A position's stop or target in force now.
  levelOf(position, which) {
    return levelOf(this, position, which);
  }

  // Where a position's faint "drag to set" line for a stop or target stands.
  ghostLevel(position, which) {
    return ghostPrices(position, ghostGapOf(this, position))[which];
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

  // The row under the pointer, or null outside the plot.
  rowUnderPointer(L = this.L) {
    return rowUnderPointer(this, L);
  }
}
