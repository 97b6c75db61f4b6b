// What the chart, its input, its trade levels and its drawings share, below
// all of them: the layout constants, the chart's options and types, the
// trading sessions, the time-mark steps, and the small rules of colours,
// months, price steps, compact values, calendars, Heikin Ashi, sessions and
// panes. Plain values and functions: nothing here paints or holds a chart.

import { daysCut } from "../core/replay.js";
import { parts } from "../core/tz.js";
import { t, language } from "../core/i18n.js";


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
export const MARK_GAP = 46;
export const DAY_LINE_GAP = 52;

export const DAY = 86400;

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

export const withAlpha = (colour, alpha) => {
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

