// The drawings on the main chart: the drawing tools and their groups, the
// set of the open market's drawings with its operations (placing point by
// point, selecting, restyling, removing, locking, hiding, hit-testing), the
// saved form and the checks drawings pass when they come back, the style
// each tool remembers and the Fibonacci levels of each Fibonacci kind.
//
// How each kind looks and how far the pointer is from it lives in
// drawshapes.js; the chart paints the set at its drawings step.

import { distanceOf, paintSet } from "./drawshapes.js";
import { DASHES } from "./chart.js";

// ---- Tools ------------------------------------------------------------------------------

const tool = (key, label, clicks, group) => Object.freeze({ key, label, clicks, group });

export const TOOLS = Object.freeze([
  tool("cursor", "Cursor", 0, "cursor"),
  tool("trend", "Trend line", 2, "lines"),
  tool("ray", "Ray", 2, "lines"),
  tool("extended", "Extended line", 2, "lines"),
  tool("arrow", "Arrow", 2, "lines"),
  tool("hline", "Horizontal line", 1, "lines"),
  tool("hray", "Horizontal ray", 1, "lines"),
  tool("vline", "Vertical line", 1, "lines"),
  tool("channel", "Parallel channel", 3, "lines"),
  tool("pitchfork", "Pitchfork", 3, "lines"),
  tool("fib", "Fibonacci retracement", 2, "fib"),
  tool("fibext", "Fibonacci extension", 2, "fib"),
  tool("fibfan", "Fibonacci fan", 2, "fib"),
  tool("fibtime", "Fibonacci time zones", 2, "fib"),
  tool("rect", "Rectangle", 2, "shapes"),
  tool("ellipse", "Ellipse", 2, "shapes"),
  tool("triangle", "Triangle", 3, "shapes"),
  tool("measure", "Measure", 2, "analysis"),
  tool("longpos", "Long position", 2, "analysis"),
  tool("shortpos", "Short position", 2, "analysis"),
  tool("prange", "Price range", 2, "analysis"),
  tool("drange", "Date range", 2, "analysis"),
  tool("note", "Note", 1, "notes"),
  tool("markup", "Mark up", 1, "notes"),
  tool("markdown", "Mark down", 1, "notes"),
]);

export const TOOL_GROUPS = Object.freeze([
  Object.freeze({ key: "lines", label: "Lines" }),
  Object.freeze({ key: "fib", label: "Fibonacci" }),
  Object.freeze({ key: "shapes", label: "Shapes" }),
  Object.freeze({ key: "analysis", label: "Analysis" }),
  Object.freeze({ key: "notes", label: "Notes" }),
]);

export const NOTE_PLACEHOLDER = "Write here";
export const NOTE_MAX = 500;

const TOOL_OF = new Map(TOOLS.map((k) => [k.key, k]));

export const toolOf = (key) => TOOL_OF.get(key) ?? null;

const clicksOf = (kind) => toolOf(kind)?.clicks ?? 0;

// The points a finished drawing holds: a position gets its target on
// finishing.
export function anchorsOf(kind) {
  if (kind === "longpos" || kind === "shortpos") return 3;
  return kind === "cursor" ? 0 : clicksOf(kind);
}

// ---- Styles -----------------------------------------------------------------------------

export const COLOURS = Object.freeze(["#7fb0ff", "#4c8dff", "#2f6bff", "#26a67b", "#e0b03a", "#e0663a", "#e04f5f", "#c65ad0", "#8a93a5", "#e8edf4"]);
export const WIDTHS = Object.freeze([1, 1.5, 2, 3]);
export { DASHES };
export const DEFAULT_STYLE = Object.freeze({ colour: "#7fb0ff", width: 1.5, dash: "solid" });

export function cleanStyle(style) {
  const out = { ...DEFAULT_STYLE };
  if (!style || typeof style !== "object") return out;
  if (typeof style.colour === "string" && /^#[0-9a-f]{6}$/i.test(style.colour)) out.colour = style.colour;
  if (typeof style.width === "number" && Number.isFinite(style.width) && style.width > 0 && style.width <= 6) out.width = style.width;
  if (typeof style.dash === "string" && Object.hasOwn(DASHES, style.dash)) out.dash = style.dash;
  return out;
}

// ---- Browser storage ---------------------------------------------------------------------

export const STYLES_KEY = "qv.draw.v1";
export const FIB_KEY = "qv.fib.v1";

// A stored JSON object, or an empty one when it is missing or unreadable.
function readObject(key) {
  try {
    const v = JSON.parse(globalThis.localStorage?.getItem(key) ?? "null");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// A write that fails leaves the drawing working, just not remembered.
function writeObject(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // Not remembered.
  }
}

export function toolStyle(kind) {
  return cleanStyle(readObject(STYLES_KEY)[kind]);
}

export function setToolStyle(kind, style) {
  const all = readObject(STYLES_KEY);
  if (style == null) delete all[kind];
  else all[kind] = cleanStyle({ ...cleanStyle(all[kind]), ...style });
  writeObject(STYLES_KEY, all);
}

// ---- Fibonacci levels -------------------------------------------------------------------

export const FIB_LEVELS = Object.freeze([0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.618]);
export const FIB_EXT_LEVELS = Object.freeze([0, 0.618, 1, 1.272, 1.618, 2, 2.618]);
export const FIB_FAN_LEVELS = Object.freeze([0.382, 0.5, 0.618, 1]);
export const FIB_TIME_STEPS = Object.freeze([1, 2, 3, 5, 8, 13, 21]);
export const FIB_DEFAULTS = Object.freeze({ fib: FIB_LEVELS, fibext: FIB_EXT_LEVELS, fibfan: FIB_FAN_LEVELS, fibtime: FIB_TIME_STEPS });
export const FIB_KINDS = Object.freeze(Object.keys(FIB_DEFAULTS));
export const FIB_SHOW = Object.freeze({ percent: true, price: true, extend: true });

export const isFib = (kind) => Object.hasOwn(FIB_DEFAULTS, kind);

const levelRow = (row) => (typeof row === "number" ? { at: row, on: true } : row && typeof row === "object" ? { at: row.at, on: row.on !== false } : null);

export function fibLevels(kind) {
  const saved = readObject(FIB_KEY)[kind];
  const rows = Array.isArray(saved) && saved.length ? saved : (FIB_DEFAULTS[kind] ?? []);
  return rows.map(levelRow).filter((r) => r && typeof r.at === "number" && Number.isFinite(r.at));
}

export function fibDrawn(kind) {
  return fibLevels(kind)
    .filter((r) => r.on)
    .map((r) => r.at);
}

export function fibShow(kind) {
  const saved = readObject(FIB_KEY)[`${kind}:show`];
  return { ...FIB_SHOW, ...(saved && typeof saved === "object" ? saved : {}) };
}

export function setFibLevels(kind, rows) {
  const all = readObject(FIB_KEY);
  if (rows == null) delete all[kind];
  else all[kind] = rows.map((r) => ({ at: Number(r.at), on: r.on !== false }));
  writeObject(FIB_KEY, all);
}

export function setFibShow(kind, changes) {
  const all = readObject(FIB_KEY);
  all[`${kind}:show`] = { ...fibShow(kind), ...changes };
  writeObject(FIB_KEY, all);
}

// ---- Ids --------------------------------------------------------------------------------

const PAGE_TAG = Math.floor(Math.random() * 36 ** 6).toString(36);
let counter = 0;
const newId = () => `${PAGE_TAG}.${++counter}`;

const ownId = (id) => (typeof id === "string" && id.length >= 1 && id.length <= 64) || Number.isSafeInteger(id);

// At most `max` UTF-16 units, never ending on the first half of a pair: a
// lone half is no text the back end accepts.
export function cutText(text, max = NOTE_MAX) {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

// One saved entry made a drawing, or null when it does not pass.
function rebuilt(entry, taken) {
  if (!entry || typeof entry !== "object") return null;
  const { kind, points } = entry;
  const want = anchorsOf(kind);
  if (!Array.isArray(points) || points.length === 0 || points.length !== want) return null;
  const fine = (p) => p && typeof p === "object" && Number.isFinite(p.time) && Number.isFinite(p.price);
  if (!points.every(fine)) return null;
  const id = ownId(entry.id) && !taken.has(entry.id) ? entry.id : newId();
  taken.add(id);
  const d = { id, kind, points: points.map((p) => ({ time: p.time, price: p.price })), style: cleanStyle(entry.style) };
  if (kind === "note") d.text = cutText(entry.text == null ? NOTE_PLACEHOLDER : String(entry.text));
  if (Number.isFinite(entry.at)) d.at = entry.at;
  return d;
}

// ---- The set ----------------------------------------------------------------------------

export class Drawings {
  constructor() {
    this.items = [];
    this.tool = "cursor";
    this.pending = null;
    this.selected = null;
    this.locked = false;
    this.hidden = false;
    this.boxes = new Map();
    this.onSelected = null;
  }

  begin(key) {
    this.tool = toolOf(key) ? key : "cursor";
    this.pending = null;
  }

  click(time, price) {
    if (this.tool === "cursor" || !toolOf(this.tool)) return false;
    const point = { time, price };
    if (!this.pending) {
      const kind = this.tool;
      this.pending = { id: newId(), kind, points: [point], style: toolStyle(kind) };
      if (kind === "note") this.pending.text = NOTE_PLACEHOLDER;
    } else {
      this.pending.points.push(point);
    }
    if (this.pending.points.length >= clicksOf(this.pending.kind)) this.finish();
    return true;
  }

  hover(time, price) {
    if (this.pending && this.pending.points.length === 1) this.pending.preview = { time, price };
  }

  finish() {
    const d = this.pending;
    if (!d) return false;
    this.pending = null;
    delete d.preview;
    if ((d.kind === "longpos" || d.kind === "shortpos") && d.points.length === 2) {
      const [entry, stop] = d.points;
      d.points.push({ time: stop.time, price: entry.price - 2 * (stop.price - entry.price) });
    }
    this.items.push(d);
    this.tool = "cursor";
    if (d.kind === "note") this._pick(d);
    return true;
  }

  cancel() {
    this.pending = null;
    this.tool = "cursor";
  }

  remove(d) {
    const at = this.items.indexOf(d);
    if (at >= 0) this.items.splice(at, 1);
    if (this.selected === d) this._pick(null);
  }

  removeSelected() {
    if (this.selected) this.remove(this.selected);
  }

  clear() {
    this.items = [];
    this.pending = null;
    this._pick(null);
  }

  select(d) {
    return this._pick(d ?? null);
  }

  _pick(d) {
    const changed = this.selected !== d;
    this.selected = d;
    if (changed && this.onSelected) this.onSelected(d);
    return d;
  }

  restyle(changes) {
    const d = this.selected;
    if (!d) return;
    d.style = cleanStyle({ ...d.style, ...changes });
    setToolStyle(d.kind, d.style);
  }

  setLocked(on) {
    this.locked = Boolean(on);
    if (this.locked) this._pick(null);
  }

  setHidden(on) {
    this.hidden = Boolean(on);
    if (this.hidden) this._pick(null);
  }

  // The drawing under (x, y): the selected one first, then the one on top.
  hit(x, y, toPixel, tolerance = 6) {
    if (this.locked || this.hidden) return null;
    let found = null;
    for (const d of this.items) {
      const pts = d.points.map((p) => toPixel(p));
      const onAnchor = d === this.selected && pts.some((p) => Math.abs(p.x - x) <= tolerance && Math.abs(p.y - y) <= tolerance);
      let near = onAnchor;
      if (!near) {
        try {
          near = distanceOf(d, pts, x, y, this.boxes) < tolerance;
        } catch {
          near = false;
        }
      }
      if (!near) continue;
      if (d === this.selected) return d;
      found = d;
    }
    return found;
  }

  serialise() {
    return this.items.map((d) => ({ ...d, points: d.points.map((p) => ({ ...p })), style: { ...d.style } }));
  }

  // `keep` is true or {keep: true}: the drawing selected before stays so.
  restore(list, keep) {
    const keeping = keep === true || (keep != null && typeof keep === "object" && keep.keep === true);
    const was = this.selected?.id;
    const taken = new Set();
    this.items = (Array.isArray(list) ? list : []).map((e) => rebuilt(e, taken)).filter(Boolean);
    this.boxes = new Map();
    if (keeping) {
      this._pick(was == null ? null : (this.items.find((d) => d.id === was) ?? null));
    } else {
      this.pending = null;
      this._pick(null);
    }
  }

  // Painted by the chart at its drawings step.
  paint(g, chart, L) {
    paintSet(this, g, chart, L);
  }
}
