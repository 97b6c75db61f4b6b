// How each drawing kind is painted on the main chart and how far a pointer
// is from it, and the painting of the whole set: clipped to the plot, oldest
// first, then the drawing being placed with its preview, then the handles
// of the selected drawing. Distances are in pixels between the anchors'
// pixel positions and the pointer.

import { DASHES, NOTE_PLACEHOLDER, anchorsOf, fibDrawn, fibShow } from "./drawkinds.js";
import { inkOnGround, figures, BOTTOM_AXIS } from "./chartbase.js";
import { t, tf } from "../core/i18n.js";

const FALLBACK_COLOUR = "#7fb0ff";

// ---- Geometry -----------------------------------------------------------------------------

const sub = (p, q) => ({ x: p.x - q.x, y: p.y - q.y });
const cross = (o, p, q) => (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
const finitePoint = (p) => Number.isFinite(p?.x) && Number.isFinite(p?.y);

// The part of the parameter range [t0, t1] of a + t·d inside 0..w × 0..h.
function clipRange(a, d, w, h, t0, t1) {
  const sides = [
    [-d.x, a.x],
    [d.x, w - a.x],
    [-d.y, a.y],
    [d.y, h - a.y],
  ];
  for (const [p, q] of sides) {
    if (p === 0) {
      if (q < 0) return null;
      continue;
    }
    const r = q / p;
    if (p < 0) t0 = Math.max(t0, r);
    else t1 = Math.min(t1, r);
    if (t0 > t1) return null;
  }
  return [t0, t1];
}

const at = (a, d, k) => ({ x: a.x + d.x * k, y: a.y + d.y * k });

// Where the line through a and b leaves 0..width × 0..height: forwards from
// a through b, or both ways.
export function extendLine(a, b, width, height, both = false) {
  const d = sub(b, a);
  if (d.x === 0 && d.y === 0) return null;
  const r = clipRange(a, d, width, height, both ? -Infinity : 0, Infinity);
  return r ? [at(a, d, r[0]), at(a, d, r[1])] : null;
}

// The part of segment a–b inside 0..width × 0..height, or null.
export function clipSegment(a, b, width, height) {
  const d = sub(b, a);
  const r = clipRange(a, d, width, height, 0, 1);
  return r ? [at(a, d, r[0]), at(a, d, r[1])] : null;
}

export function distToSegment(p, a, b) {
  const d = sub(b, a);
  const len2 = d.x * d.x + d.y * d.y;
  const k = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2));
  return Math.hypot(p.x - (a.x + d.x * k), p.y - (a.y + d.y * k));
}

// From a in direction d, the projection held at 0 or beyond.
export function distToRay(p, a, d) {
  const len2 = d.x * d.x + d.y * d.y;
  const k = len2 === 0 ? 0 : Math.max(0, ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2);
  return Math.hypot(p.x - (a.x + d.x * k), p.y - (a.y + d.y * k));
}

export function distToLine(p, a, b) {
  const len = Math.hypot(b.x - a.x, b.y - a.y);
  return len === 0 ? Math.hypot(p.x - a.x, p.y - a.y) : Math.abs(cross(a, b, p)) / len;
}

// Inside unless strictly on both sides of its edges.
export function inTriangle(p, a, b, c) {
  const s = [cross(a, b, p), cross(b, c, p), cross(c, a, p)];
  return !(s.some((v) => v < 0) && s.some((v) => v > 0));
}

function distToBox(p, box) {
  const dx = Math.max(box.x - p.x, 0, p.x - (box.x + box.w));
  const dy = Math.max(box.y - p.y, 0, p.y - (box.y + box.h));
  return Math.hypot(dx, dy);
}

const boxAround = (pts) => {
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
};

// ---- Shared numbers of the kinds -------------------------------------------------------------

const fibY = (a, b, level) => a.y + (b.y - a.y) * level;
const fanEnd = (a, b, level) => ({ x: b.x, y: a.y + (b.y - a.y) * level });
const markStem = (a, sign) => [
  { x: a.x, y: a.y + sign * 4 },
  { x: a.x, y: a.y + sign * 19 },
];
const mid = (p, q) => ({ x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 });

// The position tool's box: from the leftmost anchor, at least 40 px wide,
// between the highest and lowest anchor.
function positionBox(pts) {
  const box = boxAround(pts);
  return { x: box.x, y: box.y, w: Math.max(40, box.w), h: box.h };
}

// The channel's band as a quad: a, b, then the two moved by c's offset.
function channelQuad(a, b, c) {
  const dy = c.y - b.y;
  return [a, b, { x: b.x, y: b.y + dy }, { x: a.x, y: a.y + dy }];
}

// ---- Distances ------------------------------------------------------------------------------

// How far (x, y) is from drawing `d` whose anchors are at `pts`; `boxes`
// holds the painted box of each note by id.
export function distanceOf(d, pts, x, y, boxes = new Map()) {
  const p = { x, y };
  const [a, b, c] = pts;
  switch (d.kind) {
    case "hline":
      return Math.abs(y - a.y);
    case "hray":
      return x < a.x ? Math.hypot(x - a.x, y - a.y) : Math.abs(y - a.y);
    case "vline":
      return Math.abs(x - a.x);
    case "markup":
    case "markdown": {
      const [s, e] = markStem(a, d.kind === "markup" ? 1 : -1);
      return Math.max(0, distToSegment(p, s, e) - 5);
    }
    case "note": {
      const toAnchor = Math.max(0, Math.hypot(x - a.x, y - a.y) - 9);
      const box = boxes.get(d.id);
      return box ? Math.min(distToBox(p, box), toAnchor) : toAnchor;
    }
    case "trend":
    case "arrow":
    case "measure":
      return distToSegment(p, a, b);
    case "ray":
      return distToRay(p, a, sub(b, a));
    case "extended":
      return distToLine(p, a, b);
    case "channel": {
      const q = channelQuad(a, b, c);
      if (inTriangle(p, q[0], q[1], q[2]) || inTriangle(p, q[0], q[2], q[3])) return 0;
      return Math.min(distToSegment(p, q[0], q[1]), distToSegment(p, q[3], q[2]));
    }
    case "pitchfork": {
      const m = mid(b, c);
      const dir = sub(m, a);
      return Math.min(distToRay(p, a, dir), distToRay(p, b, dir), distToRay(p, c, dir), distToSegment(p, b, c));
    }
    case "fib":
    case "fibext": {
      const x0 = Math.min(a.x, b.x);
      const x1 = fibShow(d.kind).extend ? Infinity : Math.max(a.x, b.x);
      const dx = Math.max(0, x0 - x, x - x1);
      return Math.min(Infinity, ...fibDrawn(d.kind).map((level) => Math.hypot(dx, y - fibY(a, b, level))));
    }
    case "fibfan": {
      const extend = fibShow(d.kind).extend;
      const ds = fibDrawn(d.kind).map((level) => {
        const e = fanEnd(a, b, level);
        return extend ? distToRay(p, a, sub(e, a)) : distToSegment(p, a, e);
      });
      return Math.min(Infinity, ...ds);
    }
    case "fibtime":
      return Math.min(Infinity, ...fibDrawn(d.kind).map((step) => Math.abs(x - (a.x + (b.x - a.x) * step))));
    case "rect":
      return distToBox(p, boxAround([a, b]));
    case "ellipse": {
      const cx = (a.x + b.x) / 2;
      const cy = (a.y + b.y) / 2;
      const rx = Math.max(1, Math.abs(b.x - a.x) / 2);
      const ry = Math.max(1, Math.abs(b.y - a.y) / 2);
      const r = Math.hypot((x - cx) / rx, (y - cy) / ry);
      return r <= 1 ? 0 : Math.hypot(x - cx, y - cy) * (1 - 1 / r);
    }
    case "triangle":
      if (inTriangle(p, a, b, c)) return 0;
      return Math.min(distToSegment(p, a, b), distToSegment(p, b, c), distToSegment(p, c, a));
    case "longpos":
    case "shortpos":
      return distToBox(p, positionBox(pts));
    case "prange":
      return Math.min(
        distToSegment(p, { x: b.x, y: a.y }, b),
        distToSegment(p, { x: b.x - 5, y: a.y }, { x: b.x + 5, y: a.y }),
        distToSegment(p, { x: b.x - 5, y: b.y }, { x: b.x + 5, y: b.y }),
      );
    case "drange":
      return distToSegment(p, { x: a.x, y: b.y }, b);
    default:
      return Infinity;
  }
}

// ---- Texts ----------------------------------------------------------------------------------

// Whole days and hours, or hours and minutes, or minutes.
export function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(Math.abs(seconds)));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d) return tf("{d}d {h}h", { d: figures(d), h: figures(h) });
  if (h) return tf("{h}h {m}m", { h: figures(h), m: figures(m) });
  return tf("{m}m", { m: figures(m) });
}

const signed = (v) => `${v >= 0 ? "+" : ""}${Math.round(v)}`;

// The measure's readout: steps, the move as a price, the time it took.
export function measureText(steps, seconds, fmt) {
  return `${signed(steps)} ${t("pts")}   ${fmt(Math.abs(steps))}   ${formatDuration(seconds)}`;
}

export function priceRangeText(steps, fmt) {
  return `${signed(steps)} ${t("pts")}  ${fmt(Math.abs(steps))}`;
}

export function dateRangeText(rows, seconds) {
  return `${Math.round(rows)} ${t("bars")}  ${formatDuration(seconds)}`;
}

// The position tool's tag from its entry, stop and target in price steps.
export function positionText(kind, entry, stop, target) {
  const risk = Math.abs(entry - stop);
  const reward = Math.abs(target - entry);
  const rr = risk === 0 ? "∞" : (reward / risk).toFixed(2);
  const pct = entry === 0 ? "0" : ((reward / entry) * 100).toFixed(2);
  return `${kind === "longpos" ? "LONG" : "SHORT"}   R:R ${rr}   ${pct}%`;
}

// What is written beside a Fibonacci level; empty when both are off.
export function fibText(level, price, show, fmt) {
  const parts = [];
  if (show.percent) parts.push(`${(level * 100).toFixed(1)}%`);
  if (show.price) parts.push(fmt(price));
  return parts.join("  ");
}

const ARABIC = /[\u0600-\u06FF]/;

export const noteText = (d) => (d.text == null || d.text === NOTE_PLACEHOLDER ? t(NOTE_PLACEHOLDER) : d.text);

// ---- Painting ---------------------------------------------------------------------------------

const toPixelOf = (chart) => (p) => ({ x: chart.xOfIndex(chart.indexOfTime(p.time)), y: chart.yOfPrice(p.price) });

// The box of a drawing's anchors in pixels, widened for the lines that run
// across the chart; null when no anchor has a place.
export function boxOf(d, chart) {
  const L = chart?.L;
  if (!d || !L) return null;
  const pts = d.points.map(toPixelOf(chart)).filter(finitePoint);
  if (!pts.length) return null;
  const box = boxAround(pts);
  if (d.kind === "hline") return { ...box, x: 0, w: L.plotW };
  if (d.kind === "hray") return { ...box, w: Math.max(0, L.plotW - box.x) };
  if (d.kind === "vline") return { ...box, y: 0, h: L.h - BOTTOM_AXIS };
  return box;
}

class Painter {
  constructor(set, g, chart, L) {
    this.set = set;
    this.g = g;
    this.chart = chart;
    this.L = L;
    this.light = Boolean(chart._light?.());
    this.axisY = L.h - BOTTOM_AXIS;
  }

  ink(d) {
    return inkOnGround(d.style?.colour || FALLBACK_COLOUR, this.light);
  }

  dress(d) {
    const g = this.g;
    const ink = this.ink(d);
    g.strokeStyle = ink;
    g.fillStyle = ink;
    g.lineWidth = d.style?.width || 1.5;
    g.setLineDash(DASHES[d.style?.dash] ?? DASHES.solid);
    g.globalAlpha = 1;
    g.font = this.chart._figuresFont(10);
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
    g.direction = "ltr";
  }

  line(p, q, alpha = 1) {
    if (!p || !q) return;
    const g = this.g;
    g.globalAlpha = alpha;
    g.beginPath();
    g.moveTo(p.x, p.y);
    g.lineTo(q.x, q.y);
    g.stroke();
    g.globalAlpha = 1;
  }

  path(points, { close = false, fill = 0 } = {}) {
    const g = this.g;
    g.beginPath();
    points.forEach((p, i) => (i ? g.lineTo(p.x, p.y) : g.moveTo(p.x, p.y)));
    if (close) g.closePath();
    if (fill) {
      g.globalAlpha = fill;
      g.fill();
      g.globalAlpha = 1;
    }
    g.stroke();
  }

  text(s, x, y, alpha = 1) {
    this.g.globalAlpha = alpha;
    this.g.fillText(s, x, y);
    this.g.globalAlpha = 1;
  }

  ray(a, b, alpha = 1) {
    const e = extendLine(a, b, this.L.plotW, this.axisY);
    if (e) this.line(e[0], e[1], alpha);
  }

  arrowhead(a, b) {
    const g = this.g;
    const angle = Math.atan2(b.y - a.y, b.x - a.x);
    g.setLineDash([]);
    g.beginPath();
    g.moveTo(b.x, b.y);
    for (const side of [-0.4, 0.4]) g.lineTo(b.x - 9 * Math.cos(angle + side), b.y - 9 * Math.sin(angle + side));
    g.closePath();
    g.fill();
  }

  // A tag: a box filled in the panel colour with its text; (x, y) is where
  // the text begins, at its middle height.
  tag(s, x, y) {
    const g = this.g;
    g.setLineDash([]);
    g.font = this.chart._figuresFont(10);
    const w = g.measureText(s).width + 10;
    g.fillStyle = this.chart.colour("--panel-2");
    g.strokeStyle = this.chart.colour("--line");
    g.lineWidth = 1;
    g.fillRect(x - 2, y - 9, w, 18);
    g.strokeRect(x - 2 + 0.5, y - 9 + 0.5, w - 1, 17);
    g.fillStyle = this.chart.colour("--text");
    g.textBaseline = "middle";
    g.fillText(s, x + 1, y);
    g.textBaseline = "alphabetic";
  }

  // One drawing; `pts` are its anchors in pixels (the preview included).
  paint(d, pts) {
    const need = anchorsOf(d.kind);
    const clicks = d.kind === "longpos" || d.kind === "shortpos" ? 2 : need;
    if (clicks > 1 && pts.length < 2) return;
    this.dress(d);
    if (clicks === 3 && pts.length === 2) {
      this.line(pts[0], pts[1]);
      return;
    }
    const [a, b, c] = pts;
    const { plotW } = this.L;
    const chart = this.chart;
    switch (d.kind) {
      case "hline":
        this.line({ x: 0, y: a.y }, { x: plotW, y: a.y });
        this.text(chart.fmt(d.points[0].price), 6, a.y - 8);
        break;
      case "hray":
        this.line(a, { x: plotW, y: a.y });
        this.text(chart.fmt(d.points[0].price), a.x + 5, a.y - 8, 0.85);
        break;
      case "vline":
        this.line({ x: a.x, y: 0 }, { x: a.x, y: this.axisY });
        break;
      case "markup":
      case "markdown":
        this.mark(a, d.kind === "markup" ? 1 : -1);
        break;
      case "note":
        this.note(d, a);
        break;
      case "trend":
        this.line(a, b);
        break;
      case "arrow":
        this.line(a, b);
        this.arrowhead(a, b);
        break;
      case "ray":
        this.ray(a, b);
        break;
      case "extended": {
        const e = extendLine(a, b, plotW, this.axisY, true);
        if (e) this.line(e[0], e[1]);
        break;
      }
      case "channel": {
        const q = channelQuad(a, b, c);
        this.g.globalAlpha = 0.07;
        this.g.beginPath();
        q.forEach((p, i) => (i ? this.g.lineTo(p.x, p.y) : this.g.moveTo(p.x, p.y)));
        this.g.closePath();
        this.g.fill();
        this.g.globalAlpha = 1;
        this.line(q[0], q[1]);
        this.line(q[3], q[2]);
        break;
      }
      case "pitchfork": {
        const m = mid(b, c);
        const dir = sub(m, a);
        this.ray(a, m);
        this.line(b, c, 0.5);
        this.ray(b, { x: b.x + dir.x, y: b.y + dir.y });
        this.ray(c, { x: c.x + dir.x, y: c.y + dir.y });
        break;
      }
      case "fib":
      case "fibext":
        this.fib(d, a, b);
        break;
      case "fibfan": {
        const extend = fibShow(d.kind).extend;
        for (const level of fibDrawn(d.kind)) {
          const e = fanEnd(a, b, level);
          const alpha = level === 1 ? 1 : 0.5;
          if (extend) this.ray(a, e, alpha);
          else this.line(a, e, alpha);
        }
        break;
      }
      case "fibtime": {
        const i0 = chart.indexOfTime(d.points[0].time);
        const i1 = chart.indexOfTime((d.points[1] ?? d.preview).time);
        for (const step of fibDrawn(d.kind)) {
          const x = chart.xOfIndex(i0 + (i1 - i0) * step);
          if (!(x >= 0 && x <= plotW)) continue;
          this.line({ x, y: 0 }, { x, y: this.axisY }, step === 1 ? 1 : 0.5);
        }
        break;
      }
      case "rect": {
        const box = boxAround([a, b]);
        this.path([{ x: box.x, y: box.y }, { x: box.x + box.w, y: box.y }, { x: box.x + box.w, y: box.y + box.h }, { x: box.x, y: box.y + box.h }], { close: true, fill: 0.08 });
        break;
      }
      case "ellipse": {
        const g = this.g;
        g.beginPath();
        g.ellipse((a.x + b.x) / 2, (a.y + b.y) / 2, Math.max(1, Math.abs(b.x - a.x) / 2), Math.max(1, Math.abs(b.y - a.y) / 2), 0, 0, Math.PI * 2);
        g.globalAlpha = 0.08;
        g.fill();
        g.globalAlpha = 1;
        g.stroke();
        break;
      }
      case "triangle":
        this.path([a, b, c], { close: true, fill: 0.08 });
        break;
      case "measure":
        this.measure(d, a, b);
        break;
      case "longpos":
      case "shortpos":
        this.position(d, pts);
        break;
      case "prange": {
        this.line({ x: b.x, y: a.y }, b);
        this.line({ x: b.x - 5, y: a.y }, { x: b.x + 5, y: a.y });
        this.line({ x: b.x - 5, y: b.y }, { x: b.x + 5, y: b.y });
        const steps = this.priceOf(d, 1) - this.priceOf(d, 0);
        this.tag(priceRangeText(steps, (v) => chart.fmt(v)), b.x + 8, (a.y + b.y) / 2);
        break;
      }
      case "drange": {
        this.line({ x: a.x, y: b.y }, b);
        const t0 = d.points[0].time;
        const t1 = this.timeOf(d, 1);
        const rows = chart.indexOfTime(t1) - chart.indexOfTime(t0);
        this.tag(dateRangeText(rows, t1 - t0), (a.x + b.x) / 2, b.y - 12);
        break;
      }
      default:
        break;
    }
  }

  // The n-th point's price and time, the preview standing in for a missing one.
  priceOf(d, n) {
    return (d.points[n] ?? d.preview).price;
  }

  timeOf(d, n) {
    return (d.points[n] ?? d.preview).time;
  }

  mark(a, sign) {
    const apex = { x: a.x, y: a.y + sign * 4 };
    const base = a.y + sign * 11;
    const g = this.g;
    g.setLineDash([]);
    g.beginPath();
    g.moveTo(apex.x, apex.y);
    g.lineTo(a.x - 5, base);
    g.lineTo(a.x + 5, base);
    g.closePath();
    g.fill();
    this.line({ x: a.x, y: base }, { x: a.x, y: base + sign * 8 });
  }

  fib(d, a, b) {
    const show = fibShow(d.kind);
    const x0 = Math.min(a.x, b.x);
    const x1 = show.extend ? this.L.plotW : Math.max(a.x, b.x);
    const p0 = this.priceOf(d, 0);
    const p1 = this.priceOf(d, 1);
    for (const level of fibDrawn(d.kind)) {
      const y = fibY(a, b, level);
      this.line({ x: x0, y }, { x: x1, y }, level === 0 || level === 1 ? 1 : 0.45);
      const s = fibText(level, p0 + (p1 - p0) * level, show, (v) => this.chart.fmt(v));
      if (s) this.text(s, x0 + 4, y - 7, 0.85);
    }
  }

  note(d, a) {
    const { plotW, mainAreaBottom } = this.L;
    const boxes = this.set.boxes;
    if (!(a.x >= 0 && a.x <= plotW && a.y >= 0 && a.y <= mainAreaBottom)) {
      boxes.delete(d.id);
      return;
    }
    const g = this.g;
    const s = noteText(d);
    const rtl = ARABIC.test(s);
    g.font = `11px ${this.chart.colour("--ui") || "sans-serif"}`;
    const w = g.measureText(s).width + 12;
    const h = 18;
    let x = rtl ? a.x - 6 - w : a.x + 6;
    x = Math.max(2, Math.min(x, plotW - 2 - w));
    const y = Math.max(2, Math.min(a.y - h / 2, mainAreaBottom - 2 - h));
    boxes.set(d.id, { x, y, w, h });
    const near = rtl ? x + w : x;
    this.line(a, { x: near, y: y + h / 2 }, 0.5);
    g.setLineDash([]);
    g.beginPath();
    g.roundRect(x, y, w, h, 5);
    g.globalAlpha = 0.14;
    g.fill();
    g.globalAlpha = 0.55;
    g.stroke();
    g.globalAlpha = 1;
    g.textBaseline = "middle";
    g.direction = rtl ? "rtl" : "ltr";
    g.textAlign = rtl ? "right" : "left";
    g.fillText(s, rtl ? x + w - 6 : x + 6, y + h / 2);
    g.direction = "ltr";
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
  }

  measure(d, a, b) {
    const g = this.g;
    const chart = this.chart;
    const accent = chart.colour("--accent");
    g.strokeStyle = accent;
    g.lineWidth = 1.3;
    g.setLineDash([]);
    this.line(a, b);
    const inside = clipSegment(a, b, this.L.plotW, this.axisY);
    if (!inside) return;
    const steps = this.priceOf(d, 1) - this.priceOf(d, 0);
    const s = measureText(steps, this.timeOf(d, 1) - d.points[0].time, (v) => chart.fmt(v));
    g.font = chart._figuresFont(10);
    const w = g.measureText(s).width + 10;
    const h = 18;
    const m = mid(inside[0], inside[1]);
    const x = Math.max(2, Math.min(m.x - w / 2, this.L.plotW - 2 - w));
    const y = Math.max(2, Math.min(m.y - h / 2, this.axisY - 2 - h));
    g.fillStyle = chart.colour("--panel-2");
    g.fillRect(x, y, w, h);
    g.lineWidth = 1;
    g.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
    g.fillStyle = accent;
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(s, x + w / 2, y + h / 2);
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
  }

  position(d, pts) {
    const g = this.g;
    const chart = this.chart;
    const up = chart.colour("--up");
    const down = chart.colour("--down");
    const text = chart.colour("--text");
    const [a, b, c] = pts;
    const band = (y0, y1, colour, x, w) => {
      g.fillStyle = colour;
      g.globalAlpha = 0.16;
      g.fillRect(x, Math.min(y0, y1), w, Math.abs(y1 - y0));
      g.globalAlpha = 1;
    };
    const level = (y, colour, x, w, width = 1) => {
      g.strokeStyle = colour;
      g.lineWidth = width;
      this.line({ x, y }, { x: x + w, y });
    };
    g.setLineDash([]);
    if (!c) {
      const x = Math.min(a.x, b.x);
      const w = Math.max(40, Math.abs(b.x - a.x));
      band(a.y, b.y, down, x, w);
      level(b.y, down, x, w);
      level(a.y, text, x, w);
      return;
    }
    const box = positionBox(pts);
    band(a.y, c.y, up, box.x, box.w);
    band(a.y, b.y, down, box.x, box.w);
    level(c.y, up, box.x, box.w);
    level(b.y, down, box.x, box.w);
    level(a.y, text, box.x, box.w);
    const [entry, stop, target] = d.points.map((p) => p.price);
    this.tag(positionText(d.kind, entry, stop, target), box.x + 4, box.y - 11);
  }

  handles(d) {
    const g = this.g;
    g.setLineDash([]);
    g.globalAlpha = 1;
    g.lineWidth = 1;
    g.fillStyle = this.chart.colour("--bg");
    g.strokeStyle = this.chart.colour("--accent");
    for (const p of d.points.map(toPixelOf(this.chart))) {
      if (!finitePoint(p)) continue;
      g.fillRect(p.x - 4.5, p.y - 4.5, 9, 9);
      g.strokeRect(p.x - 4.5, p.y - 4.5, 9, 9);
    }
  }
}

// The whole set at the chart's drawings step.
export function paintSet(set, g, chart, L) {
  if (!set || set.hidden || !L) return;
  const painter = new Painter(set, g, chart, L);
  const toPixel = toPixelOf(chart);
  g.save();
  g.beginPath();
  g.rect(0, 0, L.plotW, L.mainAreaBottom);
  g.clip();
  const one = (d, points) => {
    g.save();
    try {
      painter.paint(d, points.map(toPixel));
    } catch {
      // A drawing that cannot be painted is left out.
    }
    g.restore();
  };
  for (const d of set.items) one(d, d.points);
  const p = set.pending;
  if (p) one(p, p.preview ? [...p.points, p.preview] : p.points);
  if (set.selected && set.items.includes(set.selected)) painter.handles(set.selected);
  g.restore();
}
