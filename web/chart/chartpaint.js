// The chart's layer: everything of a frame but the crosshair, painted in
// order (grid and sessions, overlay indicators, candles, bars or line, the
// trade levels, the indicator panes, bid and ask, news marks, drawings, the
// axes and the level labels), and the look of a candle.

import { t, language } from "../core/i18n.js";
import { between } from "../core/news.js";
import {
  RIGHT_AXIS, BOTTOM_AXIS, SESSIONS, SESSION_SHADE_MAX, DAY, DAY_LINE_GAP,
  readableOn, niceSteps, formatCompact, sessionAlpha, sessionColour, inSession, withAlpha,
} from "./chartbase.js";
import { paintOverlays, paintPanes } from "./chartindicators.js";
import { paintLevels, paintLevelLabels } from "./levels.js";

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

// ---- The layer -------------------------------------------------------------------------

// Everything but the crosshair; answers whether a chart was laid out.
export function paintLayer(chart, g, w, h) {
  const all = chart.all;
  const plotW = Math.max(0, w - RIGHT_AXIS);
  if (plotW < 24) return false;
  if (all.length === 0) {
    if (chart.waiting) {
      g.fillStyle = chart.colour("--dim");
      g.font = `12px ${chart.colour("--ui") || "sans-serif"}`;
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText(t("Fetching the candles"), plotW / 2, (h - BOTTOM_AXIS) / 2);
    }
    return false;
  }
  const shown = chart.shownWindow();
  let volume = false;
  for (let i = shown.first; i < shown.end; i++) {
    if (all[i].v) {
      volume = true;
      break;
    }
  }
  const built = chart._buildIndicators(shown, volume);
  chart.onIndicatorsBuilt?.();
  const L = chart.layout(w, h, built.separate, built.overlays);
  L.volume = volume;
  paintGrid(chart, g, L);
  paintOverlays(chart, g, L, built.overlays);
  g.save();
  g.beginPath();
  g.rect(0, 0, w, L.mainAreaBottom);
  g.clip();
  paintRows(chart, g, L);
  paintLevels(chart, g, L);
  g.restore();
  paintPanes(chart, g, L);
  if (chart.opts.bidask) paintBidAsk(chart, g, L);
  if (chart.opts.news && !chart.blind) paintNews(chart, g, L);
  paintDrawings(chart, g, L);
  paintPriceAxis(chart, g, L);
  paintTimeAxis(chart, g, L);
  paintLevelLabels(chart, g, L);
  return true;
}

// The drawings' step: the set paints itself over the chart.
function paintDrawings(chart, g, L) {
  chart.drawings?.paint(g, chart, L);
}

function paintGrid(chart, g, L) {
  const main = L.main;
  if (chart.period <= SESSION_SHADE_MAX) paintSessions(chart, g, L);
  if (chart.opts.grid) {
    g.strokeStyle = chart.colour("--line");
    g.lineWidth = 1;
    g.beginPath();
    const wanted = Math.max(2, (main.bottom - main.top) / 46);
    for (const v of niceSteps(main.lo, main.hi, wanted, 1)) {
      const y = Math.round(chart.yOfPrice(v)) + 0.5;
      g.moveTo(0, y);
      g.lineTo(L.plotW, y);
    }
    const partsOf = chart.calendar();
    let lastX = -Infinity;
    let prev = null;
    for (let i = L.first; i < L.end; i++) {
      const p = partsOf(i);
      const starts = prev && (L.slot < 9 ? p.mo !== prev.mo || p.y !== prev.y : p.d !== prev.d || p.mo !== prev.mo || p.y !== prev.y);
      prev = p;
      if (!starts) continue;
      const x = Math.round(chart.xOfIndex(i)) + 0.5;
      if (x - lastX < DAY_LINE_GAP) continue;
      lastX = x;
      g.moveTo(x, 0);
      g.lineTo(x, L.h - BOTTOM_AXIS);
    }
    g.stroke();
  }
  if (chart.opts.daySep && chart.period < DAY) {
    g.save();
    g.strokeStyle = chart.colour("--dim");
    g.globalAlpha = 0.5;
    g.setLineDash([2, 4]);
    g.beginPath();
    const partsOf = chart.calendar();
    let prev = null;
    for (let i = L.first; i < L.end; i++) {
      const p = partsOf(i);
      if (prev && p.d !== prev.d) {
        const x = Math.round(chart.xOfIndex(i) - L.slot / 2) + 0.5;
        g.moveTo(x, 0);
        g.lineTo(x, L.h - BOTTOM_AXIS);
      }
      prev = p;
    }
    g.stroke();
    g.restore();
  }
}

function paintSessions(chart, g, L) {
  const rows = chart.all;
  const on = SESSIONS.filter((s) => chart.sessions?.[s.id]?.on);
  if (!on.length) return;
  const alpha = sessionAlpha(chart.shadeAlpha);
  const hourOf = (time) => (((time % DAY) + DAY) % DAY) / 3600;
  const bottom = L.main.bottom;
  g.save();
  if (!chart.opts.sessionLight) {
    for (const s of on) {
      g.fillStyle = withAlpha(sessionColour(chart.sessions[s.id].colour ?? s.colour), alpha * 0.55);
      let runFrom = -1;
      const close = (last) => {
        const left = chart.xOfIndex(runFrom) - L.slot / 2;
        const right = chart.xOfIndex(last) + L.slot / 2;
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
    const strength = alpha * 2.6 * (chart._light() ? 1.3 : 1);
    for (const s of on) {
      const colour = sessionColour(chart.sessions[s.id].colour ?? s.colour);
      const span = s.to - s.from + (s.from > s.to ? 24 : 0);
      const gradient = g.createLinearGradient(0, bottom * 0.2, 0, bottom);
      gradient.addColorStop(0, withAlpha(colour, Math.min(1, strength)));
      gradient.addColorStop(1, withAlpha(colour, 0));
      g.fillStyle = gradient;
      g.beginPath();
      g.moveTo(chart.xOfIndex(L.first) - L.slot / 2, bottom);
      for (let i = L.first; i < L.end; i++) {
        const into = (((hourOf(rows[i].t) - s.from) % 24) + 24) % 24;
        const depth = into > span ? 0 : 0.5 - 0.5 * Math.cos((2 * Math.PI * into) / span);
        g.lineTo(chart.xOfIndex(i), bottom * 0.62 - depth * bottom * 0.34);
      }
      g.lineTo(chart.xOfIndex(L.end - 1) + L.slot / 2, bottom);
      g.closePath();
      g.fill();
    }
  }
  g.restore();
}

function paintRows(chart, g, L) {
  if (chart.type === "line") return paintLine(chart, g, L);
  if (chart.type === "bar") return paintBars(chart, g, L);
  const rows = chart.type === "heikin" ? chart.heikin() : chart.all;
  const style = candleStyle(chart.opts, (name) => chart.colour(name));
  const w = Math.max(1, Math.min(L.slot - 1.6, L.slot * style.width));
  const closed = { up: [], down: [] };
  const forming = [];
  for (let i = L.first; i < L.end; i++) {
    const r = rows[i];
    if (r.forming) forming.push(i);
    else closed[r.c >= r.o ? "up" : "down"].push(i);
  }
  for (const side of ["up", "down"]) paintCandles(chart, g, L, rows, closed[side], style[side], style, w);
  if (forming.length) {
    g.save();
    g.globalAlpha = 0.75;
    for (const i of forming) {
      const r = rows[i];
      const side = r.c >= r.o ? style.up : style.down;
      paintCandle(g, boxOf(chart, r, i, w), side, style);
    }
    g.restore();
  }
}

function boxOf(chart, r, i, w) {
  return { x: chart.xOfIndex(i), w, hi: chart.yOfPrice(r.h), lo: chart.yOfPrice(r.l), open: chart.yOfPrice(r.o), close: chart.yOfPrice(r.c) };
}

// Many candles of one side as `paintCandle` draws them, in one stroke of
// wicks and one path of bodies.
function paintCandles(chart, g, L, rows, indices, side, style, w) {
  if (!indices.length) return;
  const main = L.main;
  const k = (main.bottom - main.top) / (main.hi - main.lo);
  const yOf = (v) => main.top + (main.hi - v) * k;
  const x0 = (0.5 - L.first + L.lead) * L.slot;
  const ratio = chart._size?.ratio ?? 1;
  // At ratio 1 a wick one pixel wide is stroked as a line in memory, whose
  // ends are shaded by their exact length, but sampled on the GPU.
  const sampled = chart._onGpu && ratio === 1;
  if (style.wick === 1 && ((Number.isInteger(ratio) && ratio >= 2) || sampled)) {
    fillWicks(g, indices, (i) => wickX(x0 + i * L.slot, 1), (i) => yOf(rows[i].h), (i) => yOf(rows[i].l), side.wick, ratio, chart._onGpu, sampled);
  } else {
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
  }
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

// Wicks one CSS pixel wide at a whole pixel ratio of 2 or more, and at
// ratio 1 on the GPU, filled as rectangles in device pixels instead of
// stroked as one path: the same pixels at a fraction of the cost. A path's
// filling covers a device row in quarters, a quarter when the quarter's
// middle lies inside, so each end is rounded to quarters as it rounds them
// (after the single-precision scaling it does), the wicks of one column are
// joined first as the path's union joins them, and a row two wicks share in
// part is filled once with the quarters of both. `xOf(i)` is the wick's centre (a whole CSS pixel and a
// half), `topOf` and `bottomOf` its ends, in CSS pixels; `indices` go left
// to right. Where the canvas is drawn in memory the whole rows are filled
// as they come, the cheapest there; on the GPU (`onGpu`), where every fill
// is a draw of its own, they join the rest, and the rectangles go in a few
// paths (`fillSparse`; rows covered whole are covered whole either way, and
// no two rectangles share a pixel, so the pixels stay).
//
// With `sampled`, the wicks take the pixels the GPU's stroke gives a line
// one device pixel wide (ratio 1): it samples each pixel four times, one
// sample in the middle of each quarter row (the standard pattern of four
// samples), and a quarter counts when its sample lies inside, once each end
// is placed on a sixteenth of a pixel (halves going up), as Chromium's
// software GPU places a shape's corners. Such a stroke costs a pass over
// the whole canvas at four samples a pixel; the rectangles cost their own
// pixels. Where an up and a down wick each cover part of one pixel, the
// stroke's samples keep the later colour where both cover them, while the
// rectangles lay the later colour over the earlier blend: those few pixels
// (a handful in a chart of 2,000 candles) take a shade between the two.
export function fillWicks(g, indices, xOf, topOf, bottomOf, colour, ratio, onGpu = false, sampled = false) {
  const quarters = sampled ? sampledQuarter(ratio) : (y) => Math.floor(Math.fround(Math.fround(y) * ratio) * 4 + 0.5);
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = colour;
  g.beginPath();
  // On the GPU the rectangles as left, top, height, for `fillSparse`, one
  // that goes on where the one before ends in the same column joined to it
  // (the same pixels, with fewer parts).
  const boxes = onGpu ? [] : null;
  const box = (top, height) => {
    const n = boxes.length;
    if (n && boxes[n - 3] === left && boxes[n - 2] + boxes[n - 1] === top) boxes[n - 1] += height;
    else boxes.push(left, top, height);
  };
  // The column's wicks as [top, bottom) pairs in quarters, kept in order of
  // their tops, and how many numbers of it are in use.
  const spans = [];
  let used = 0;
  // The column's left edge in device pixels.
  let left = 0;
  // A row begun by the span before and not yet filled: its index and its
  // quarters.
  let row = -1;
  let held = 0;
  // Whole rows as one rectangle; a row covered in part joins the path,
  // whose filling gives it the very shade the stroke's would.
  const part = (at, count) => (boxes ? box(at, count / 4) : g.rect(left, at, ratio, count / 4));
  const fill = (from, to) => {
    let top = from >> 2;
    if (from % 4 !== 0) {
      const end = Math.min(to, top * 4 + 4);
      part(top, end - from);
      if (end === to) return;
      top++;
    }
    const bottom = to >> 2;
    if (bottom > top) {
      if (boxes) box(top, bottom - top);
      else g.fillRect(left, top, ratio, bottom - top);
    }
    if (to % 4 !== 0) part(bottom, to - bottom * 4);
  };
  const endRow = () => {
    if (row >= 0) part(row, held);
    row = -1;
  };
  // One joined span: a row it shares with the span before is filled with
  // both, and a row it ends in part is held for the span after.
  const place = (from, to) => {
    let start = from;
    if (row >= 0 && from >> 2 === row) {
      held += Math.min(to, row * 4 + 4) - from;
      start = row * 4 + 4;
      if (start >= to) return;
    }
    endRow();
    const last = to >> 2;
    if (to % 4 === 0) fill(start, to);
    else {
      if (start < last * 4) fill(start, last * 4);
      row = last;
      held = to - Math.max(start, last * 4);
    }
  };
  // The column's spans joined where they meet or overlap.
  const flush = () => {
    if (!used) return;
    let from = spans[0];
    let to = spans[1];
    for (let k = 2; k < used; k += 2) {
      if (spans[k] <= to) to = Math.max(to, spans[k + 1]);
      else {
        place(from, to);
        from = spans[k];
        to = spans[k + 1];
      }
    }
    place(from, to);
    endRow();
    used = 0;
  };
  let column = NaN;
  for (const i of indices) {
    const x = xOf(i);
    if (x !== column) {
      flush();
      column = x;
      left = (x - 0.5) * ratio;
    }
    const a = quarters(topOf(i));
    const b = quarters(bottomOf(i));
    if (!(b > a)) continue;
    let k = used;
    for (; k > 0 && spans[k - 2] > a; k -= 2) {
      spans[k] = spans[k - 2];
      spans[k + 1] = spans[k - 1];
    }
    spans[k] = a;
    spans[k + 1] = b;
    used += 2;
  }
  flush();
  if (boxes) fillSparse(g, boxes, ratio);
  else g.fill();
  g.restore();
}

// The first quarter row whose sample, a quarter row's middle, lies at or
// below `y` (in CSS pixels) once `y` is placed on the nearest sixteenth of
// a device pixel, a half going up the page: in sixteenths of a pixel the
// samples stand at 2, 6, 10 and 14.
const sampledQuarter = (ratio) => (y) => Math.ceil((Math.ceil(Math.fround(Math.fround(y) * ratio) * 16 - 0.5) - 2) / 4);

// The most paths `fillSparse` splits its rectangles into.
const SPARSE_PATHS = 64;

// Fills rectangles `width` device pixels wide, given as left, top, height
// in `boxes` (device pixels, no two sharing a pixel), on a GPU canvas. There
// a path of many parts is filled over the whole box that bounds it, at
// several samples a pixel, unless it has few enough parts for the box's
// area: then its own triangles are drawn, and only the pixels it covers
// cost anything (measured in Chromium's software GPU: a path of n verbs,
// five a rectangle, when n · ⌈log₂ n⌉ · 500 + 256² is under the area; the
// wicks of 2,000 candles cost half as much dealt into paths so). The
// rectangles are dealt out in turn, each path taking every k-th, so that
// each path's box is about the whole's, into the fewest paths that keep
// every path within half that measure; where no split up to SPARSE_PATHS
// does, they stay one path. The pixels are the same either way.
export function fillSparse(g, boxes, width) {
  const count = boxes.length / 3;
  const within = (rects, area) => {
    const verbs = 5 * rects;
    return verbs * (32 - Math.clz32(verbs - 1)) * 1000 + 65536 < area;
  };
  // The paths' boxes when the rectangles are dealt into `k`.
  const fits = (k) => {
    const box = new Float64Array(4 * k).fill(Infinity);
    for (let m = 0; m < k; m++) {
      box[4 * m + 2] = -Infinity;
      box[4 * m + 3] = -Infinity;
    }
    for (let j = 0, m = 0; j < count; j++, m = m + 1 === k ? 0 : m + 1) {
      const x = boxes[3 * j];
      const y = boxes[3 * j + 1];
      const b = 4 * m;
      if (x < box[b]) box[b] = x;
      if (y < box[b + 1]) box[b + 1] = y;
      if (x + width > box[b + 2]) box[b + 2] = x + width;
      if (y + boxes[3 * j + 2] > box[b + 3]) box[b + 3] = y + boxes[3 * j + 2];
    }
    for (let m = 0; m < k; m++) {
      const b = 4 * m;
      if (!within(Math.ceil((count - m) / k), (box[b + 2] - box[b]) * (box[b + 3] - box[b + 1]))) return false;
    }
    return true;
  };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let j = 0; j < boxes.length; j += 3) {
    minX = Math.min(minX, boxes[j]);
    minY = Math.min(minY, boxes[j + 1]);
    maxX = Math.max(maxX, boxes[j] + width);
    maxY = Math.max(maxY, boxes[j + 1] + boxes[j + 2]);
  }
  const area = (maxX - minX) * (maxY - minY);
  let paths = 1;
  if (count > 1 && !within(count, area)) {
    // the fewest paths the whole box allows, then more while any misses
    let k = 2;
    while (k < SPARSE_PATHS && !within(Math.ceil(count / k), area)) k++;
    for (; k <= SPARSE_PATHS; k = Math.max(k + 1, Math.ceil(k * 1.2))) {
      if (fits(k)) {
        paths = k;
        break;
      }
    }
  }
  for (let m = 0; m < paths; m++) {
    g.beginPath();
    for (let j = 3 * m; j < boxes.length; j += 3 * paths) g.rect(boxes[j], boxes[j + 1], width, boxes[j + 2]);
    g.fill();
  }
}

function paintBars(chart, g, L) {
  const rows = chart.all;
  const tick = Math.max(1, Math.min(0.34 * L.slot, 5));
  g.lineWidth = 1;
  for (const [name, up] of [["--up", true], ["--down", false]]) {
    g.strokeStyle = chart.colour(name);
    g.beginPath();
    for (let i = L.first; i < L.end; i++) {
      const r = rows[i];
      if (r.c >= r.o !== up) continue;
      const x = Math.round(chart.xOfIndex(i)) + 0.5;
      const yo = Math.round(chart.yOfPrice(r.o)) + 0.5;
      const yc = Math.round(chart.yOfPrice(r.c)) + 0.5;
      g.moveTo(x, chart.yOfPrice(r.h));
      g.lineTo(x, chart.yOfPrice(r.l));
      g.moveTo(x - tick, yo);
      g.lineTo(x, yo);
      g.moveTo(x, yc);
      g.lineTo(x + tick, yc);
    }
    g.stroke();
  }
}

function paintLine(chart, g, L) {
  const rows = chart.all;
  g.strokeStyle = chart.colour("--accent");
  g.lineWidth = 1.5;
  g.lineJoin = "round";
  g.beginPath();
  for (let i = L.first; i < L.end; i++) {
    const x = chart.xOfIndex(i);
    const y = chart.yOfPrice(rows[i].c);
    if (i === L.first) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
}

function paintBidAsk(chart, g, L) {
  if (!chart.priceLine) return;
  g.save();
  g.lineWidth = 1;
  g.font = chart._figuresFont(9);
  g.textBaseline = "bottom";
  g.textAlign = "left";
  for (const [price, name, label] of [[chart.priceLine, "--down", "bid"], [chart.askLine, "--up", "ask"]]) {
    if (!price) continue;
    const y = Math.round(chart.yOfPrice(price)) + 0.5;
    if (y < 0 || y > L.mainAreaBottom) continue;
    const colour = chart.colour(name);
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

function paintNews(chart, g, L) {
  const rows = chart.all;
  const events = between(rows[L.first].t, rows[L.end - 1].t);
  if (!events.length) return;
  const colour = chart.colour("--news") || chart.colour("--accent");
  const axis = L.h - BOTTOM_AXIS;
  g.save();
  g.font = `9px ${chart.colour("--ui") || "sans-serif"}`;
  g.textBaseline = "middle";
  g.textAlign = "left";
  let lastEnd = -Infinity;
  for (const e of events) {
    const x = Math.round(chart.xOfIndex(chart.slotOf(e.time))) + 0.5;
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

function paintPriceAxis(chart, g, L) {
  const { w, h, plotW, main } = L;
  const axis = h - BOTTOM_AXIS;
  g.fillStyle = chart.colour("--panel");
  g.fillRect(plotW, 0, w - plotW, h);
  g.strokeStyle = chart.colour("--line");
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(plotW + 0.5, 0);
  g.lineTo(plotW + 0.5, h);
  g.moveTo(0, axis + 0.5);
  g.lineTo(w, axis + 0.5);
  g.stroke();
  g.fillStyle = chart.colour("--dim");
  g.font = chart._figuresFont(10);
  g.textAlign = "left";
  g.textBaseline = "middle";
  const wanted = Math.max(2, (main.bottom - main.top) / 46);
  for (const v of niceSteps(main.lo, main.hi, wanted, 1)) {
    const y = chart.yOfPrice(v);
    if (y < 6 || y > L.mainAreaBottom) continue;
    g.fillText(chart.fmt(v), plotW + 6, y);
  }
  for (const pane of L.panes.slice(1)) {
    for (const v of niceSteps(pane.lo, pane.hi, 2)) {
      const y = chart.yOfPrice(v, pane);
      if (y < pane.top - 4 || y > pane.bottom + 4) continue;
      g.fillText(formatCompact(v), plotW + 6, y);
    }
  }
  if (chart.priceLine) {
    const y = chart.yOfPrice(chart.priceLine);
    if (y >= 0 && y <= L.mainAreaBottom) {
      const accent = chart.colour("--accent");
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
      g.fillText(chart.fmt(chart.priceLine), plotW + 6, Math.round(y));
    }
  }
}

function paintTimeAxis(chart, g, L) {
  const axisY = L.h - BOTTOM_AXIS;
  g.save();
  const font = chart._figuresFont(10);
  g.font = font;
  g.textBaseline = "middle";
  g.textAlign = "center";
  if (chart.blind) {
    g.fillStyle = chart.colour("--faint");
    g.fillText(t("— dates hidden —"), L.plotW / 2, axisY + BOTTOM_AXIS / 2);
    g.restore();
    return;
  }
  if (language() === "fa") g.direction = "rtl";
  const dim = chart.colour("--dim");
  const faint = chart.colour("--faint");
  const intraday = chart.period < DAY;
  // A day mark moved against the plot's edge stands this far in from it (a
  // glyph may reach a little past its advance), and the text beside it
  // gives way unless this much room parts them, so the two never read as one.
  const EDGE_INSET = 4;
  const MOVED_GAP = 10;
  const written = [];
  for (const m of chart.timeMarks(L)) {
    const half = chart._widthOf(g, font, m.text) / 2;
    // A day mark names the hours after it: one too near the plot's edge for
    // its text is written against the edge rather than left out, so the
    // newest candles of a day just begun are not read as the day before's.
    // Moved so, it may meet the text beside it, which then gives way.
    const day = m.day && intraday;
    const x = day && (m.x - half < 0 || m.x + half > L.plotW) ? Math.min(L.plotW - half - EDGE_INSET, Math.max(half + EDGE_INSET, m.x)) : m.x;
    if (x - half < 0 || x + half > L.plotW) continue;
    const moved = x !== m.x;
    const before = written.at(-1);
    if (before && (moved || before.moved) && before.x + before.half + MOVED_GAP > x - half) {
      if (!day || before.day) continue;
      written.pop();
    }
    written.push({ text: m.text, x, half, day, moved });
  }
  for (const m of written) {
    g.fillStyle = m.day ? dim : faint;
    g.fillText(m.text, m.x, axisY + BOTTOM_AXIS / 2);
  }
  g.restore();
}
