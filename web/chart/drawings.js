// The drawings on the main chart: the set of the open market's drawings with
// its operations (placing point by point, selecting, restyling, removing,
// locking, hiding, hit-testing), the saved form and the checks drawings pass
// when they come back.
//
// The tools, their styles and the Fibonacci levels stand in drawkinds.js
// and are passed on from here; how each kind looks and how far the pointer
// is from it lives in drawshapes.js; the chart paints the set at its
// drawings step.

import { distanceOf, paintSet } from "./drawshapes.js";
import { NOTE_PLACEHOLDER, NOTE_MAX, toolOf, clicksOf, anchorsOf, cleanStyle, toolStyle, setToolStyle } from "./drawkinds.js";

export { COLOURS, DASHES, DEFAULT_STYLE, FIB_DEFAULTS, FIB_EXT_LEVELS, FIB_FAN_LEVELS, FIB_KEY, FIB_KINDS, FIB_LEVELS, FIB_SHOW, FIB_TIME_STEPS, NOTE_MAX, NOTE_PLACEHOLDER, STYLES_KEY, TOOLS, TOOL_GROUPS, WIDTHS, anchorsOf, cleanStyle, fibDrawn, fibLevels, fibShow, isFib, setFibLevels, setFibShow, setToolStyle, toolOf, toolStyle } from "./drawkinds.js";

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
