// The kinds of drawing and what each remembers: the drawing tools and their
// groups, the points a finished drawing holds, the note's limits, the
// colours, widths and dashes on offer, the style each tool keeps in the
// browser, and the Fibonacci levels of each Fibonacci kind.
//
// The set of drawings (drawings.js) and their shapes (drawshapes.js) both
// stand on this module; drawings.js passes all of it on.

import { DASHES } from "./chartbase.js";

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

export const clicksOf = (kind) => toolOf(kind)?.clicks ?? 0;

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
