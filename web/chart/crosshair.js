// What a chart paints over its layer, the part that moves with the pointer:
// the crosshair with its price and time labels, and the magnet's line and
// ring. Each part is painted on a small canvas of its own, just over the
// chart's canvas and as large as the part, and a line and its label are
// moved there together, by the transform of the box that holds both. A frame
// where only the pointer moved changes those few pixels and leaves the layer
// and the chart's canvas alone: where the page's canvases are drawn in
// memory, every canvas that changed is copied whole for the compositor, and
// where they are drawn on the GPU, every canvas that changed is drawn anew
// whole, so a crosshair painted on the chart's full-size canvas would cost
// that canvas every frame. A chart whose canvas stands in no page paints the
// parts on its canvas, over a copy of the offscreen layer (the boxes the
// last frame painted kept in the chart's `_inked`).

import { slotOfX } from "../core/replay.js";
import { RIGHT_AXIS, BOTTOM_AXIS, DAY, monthName, formatCompact } from "./chartbase.js";

// The parts' places, bottom to top.
const SLOTS = ["magnet", "time line", "price line", "price", "time"];

// The crosshair's frame: its parts painted anew where they now stand.
export function pointerFrame(chart, whole = false) {
  const parts = chart._painted ? crosshairParts(chart, chart.L) : [];
  if (chart._under) placeParts(chart, parts);
  else paintOver(chart, parts, whole);
}

// The parts on the chart's canvas, over a copy of the offscreen layer.
function paintOver(chart, parts, whole) {
  const ctx = chart.ctx;
  const layer = chart.layer;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  if (layer.width > 0 && layer.height > 0) {
    if (whole) {
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(layer, 0, 0);
      ctx.globalCompositeOperation = "source-over";
    } else {
      for (const [left, top, width, height] of chart._inked) {
        ctx.clearRect(left, top, width, height);
        ctx.drawImage(layer, left, top, width, height, left, top, width, height);
      }
    }
  }
  chart._inked = [];
  ctx.setTransform(chart._size.ratio, 0, 0, chart._size.ratio, 0, 0);
  for (const part of parts) {
    if (!part) continue;
    const at = deviceBox(chart, part.box);
    if (at) chart._inked.push(at);
    ctx.save();
    part.paint(ctx);
    ctx.restore();
  }
}

// The whole device pixels a part's box (CSS pixels) covers, grown to whole
// CSS pixels and a pixel more on each side for soft edges, inside the
// canvas: [left, top, width, height], or null where nothing of it is inside.
// (On whole CSS pixels, a picture taken of the page at another scale
// samples the parts as it samples the layer.)
function deviceBox(chart, [x, y, w, h]) {
  const r = chart._size.ratio;
  const left = Math.max(0, Math.floor((Math.floor(x) - 1) * r));
  const top = Math.max(0, Math.floor((Math.floor(y) - 1) * r));
  const width = Math.min(chart.layer.width, Math.ceil((Math.ceil(x + w) + 1) * r)) - left;
  const height = Math.min(chart.layer.height, Math.ceil((Math.ceil(y + h) + 1) * r)) - top;
  return width > 0 && height > 0 ? [left, top, width, height] : null;
}

// The slots moved together, bottom to top: the magnet alone; the price line
// and its label, at one height; the time line and its label, at one place
// across. (Nothing of the one pair is drawn over the other but where the
// lines cross, in one ink.)
const GROUPS = [[0], [2, 3], [1, 4]];

// Each part on its own small canvas, laid over the chart's canvas on whole
// device pixels, in the box of its group; the canvases of parts not shown
// are hidden. A frame moves a group's box, and a part's canvas within it
// only where its place in the group changed. The canvases that changed are
// painted first and the styles written after: writing text on a canvas of
// the page brings the page's style up to date first, which costs nothing
// while no style has been written since.
function placeParts(chart, parts) {
  const r = chart._size.ratio;
  const place = chart._at;
  const shown = SLOTS.map((_, k) => {
    const part = parts[k];
    const at = part ? deviceBox(chart, part.box) : null;
    if (!at) return null;
    const canvas = chart._pieces[k] ?? slotCanvas(chart, k);
    const [left, top, width, height] = at;
    // What the canvas holds, from where in it the part's box begins: a line
    // that only moved keeps its pixels.
    const holds = `${part.key}|${r}|${width}|${height}|${part.box[0] * r - left}|${part.box[1] * r - top}`;
    if (canvas.holds !== holds) {
      const g = canvas.getContext("2d");
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      } else {
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.clearRect(0, 0, width, height);
      }
      g.setTransform(r, 0, 0, r, -left, -top);
      g.save();
      part.paint(g);
      g.restore();
      canvas.holds = holds;
    }
    return at;
  });
  for (const [g, slots] of GROUPS.entries()) {
    const anchor = slots.map((k) => shown[k]).find(Boolean);
    for (const k of slots) {
      const canvas = chart._pieces[k];
      const at = shown[k];
      if (!at) {
        if (canvas && canvas.style.visibility !== "hidden") canvas.style.visibility = "hidden";
        continue;
      }
      const [left, top, width, height] = at;
      // What was written is kept on the canvas, as the style reads back
      // rounded.
      const size = [`${width / r}px`, `${height / r}px`];
      const within = `translate(${(left - anchor[0]) / r}px, ${(top - anchor[1]) / r}px)`;
      if (canvas.size?.[0] !== size[0] || canvas.size[1] !== size[1] || canvas.within !== within) {
        Object.assign(canvas.style, { width: size[0], height: size[1], transform: within });
        canvas.size = size;
        canvas.within = within;
      }
      if (canvas.style.visibility) canvas.style.visibility = "";
    }
    const box = chart._groups[g];
    if (anchor && box) moveBox(box, place, r, anchor);
  }
}

// A group's box is moved by two paused animations of its own, one across
// (its `translate`) and one down (its `transform`), each set to the time
// that puts the box's corner on device pixel `left` or `top`: the browser
// hands a moved animation's transform to the compositor as it stands,
// where a transform written in the box's style has the page's layers
// sorted anew, at every pointer move, over the whole page. An animation
// runs over `SPAN` milliseconds from the chart's corner to `SPAN` device
// pixels on, so a whole millisecond is a whole device pixel, and it is
// made anew where the chart's corner or the ratio moved.
const SPAN = 65536;

function moveBox(box, place, r, [left, top]) {
  const from = `${place.left}|${place.top}|${r}`;
  if (box.from !== from) {
    for (const move of box.moves ?? []) move.cancel();
    const run = (property, at) => {
      const move = box.animate([{ [property]: at(0) }, { [property]: at(SPAN / r) }], { duration: SPAN, fill: "both", easing: "linear" });
      move.pause();
      return move;
    };
    box.moves = [run("translate", (d) => `${place.left + d}px 0px`), run("transform", (d) => `translateY(${place.top + d}px)`)];
    box.from = from;
    box.at = [NaN, NaN];
  }
  if (box.at[0] !== left) box.moves[0].currentTime = left;
  if (box.at[1] !== top) box.moves[1].currentTime = top;
  box.at = [left, top];
}

// The canvas of slot `k`, made on first use in the box of its group, above
// the slots below it; the group's box is made with its first canvas and put
// over the chart's canvas above the groups below it.
function slotCanvas(chart, k) {
  const document = chart.canvas.ownerDocument;
  const g = GROUPS.findIndex((slots) => slots.includes(k));
  let box = chart._groups[g];
  if (!box) {
    box = document.createElement("div");
    box.className = "chart-part";
    box.setAttribute("aria-hidden", "true");
    Object.assign(box.style, { position: "absolute", left: "0", top: "0", margin: "0", border: "0", padding: "0", pointerEvents: "none", willChange: "transform" });
    const below = chart._groups.slice(0, g).findLast(Boolean) ?? chart.canvas;
    below.after(box);
    chart._groups[g] = box;
  }
  const canvas = document.createElement("canvas");
  Object.assign(canvas.style, { position: "absolute", left: "0", top: "0", display: "block", margin: "0", border: "0", padding: "0" });
  const above = GROUPS[g].slice(GROUPS[g].indexOf(k) + 1).map((j) => chart._pieces[j]).find(Boolean);
  box.insertBefore(canvas, above ?? null);
  chart._pieces[k] = canvas;
  return canvas;
}

// Whether the page's canvases are drawn on the GPU. No browser says; reading
// a pixel back tells: from a canvas on the GPU it waits for the GPU to draw
// and send it (milliseconds), from one in memory it is a copy (a few
// microseconds). The best of three reads, each of a canvas of its own (a
// canvas read back may be moved into memory), large enough to be drawn on
// the GPU where any is. Answered once a page.
const ON_GPU_AFTER_MS = 0.5;
let onGpu = null;

export function canvasesOnGpu(document) {
  if (onGpu === null) {
    let best = Infinity;
    for (let i = 0; i < 3; i++) {
      const canvas = document.createElement("canvas");
      canvas.width = 256;
      canvas.height = 256;
      const g = canvas.getContext("2d");
      if (!g) return (onGpu = false);
      g.fillRect(0, 0, 8, 8);
      const from = performance.now();
      g.getImageData(0, 0, 1, 1);
      best = Math.min(best, performance.now() - from);
    }
    onGpu = best >= ON_GPU_AFTER_MS;
  }
  return onGpu;
}

// A context to measure texts in `font` with: one of no canvas on the page
// where there can be one, as even a measure on the chart's canvas makes it
// send its (empty) pixels to the compositor anew.
function measurer(chart, font) {
  if (!chart._measurer) chart._measurer = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1).getContext("2d") : chart.ctx;
  const g = chart._measurer;
  if (chart._measuring !== font) {
    g.font = font;
    chart._measuring = font;
  }
  return g;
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

// With the magnet on, while a tool is armed or an anchor dragged: a line
// from the snapped point to the pointer and a ring on the point; or null.
function magnetPart(chart, L) {
  const m = chart.mouse;
  const set = chart.drawings;
  if (!chart.magnet || !m || !set || set.hidden || m.x < 0 || m.x > L.plotW || m.y > L.mainAreaBottom) return null;
  const anchor = chart.drag?.kind === "shape" && chart.drag.handle >= 0;
  if (set.tool === "cursor" && !anchor) return null;
  const p = chart.pointAt(m.x, m.y);
  if (!p.snapped) return null;
  const x = chart.xOfIndex(chart.indexOfTime(p.time));
  const y = chart.yOfPrice(p.price);
  const accent = chart.colour("--accent");
  const ground = chart.colour("--bg");
  const paint = (ctx) => {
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
    ctx.fillStyle = ground;
    ctx.fill();
  };
  const box = [Math.min(x, m.x) - 6, Math.min(y, m.y) - 6, Math.abs(m.x - x) + 12, Math.abs(m.y - y) + 12];
  return { box, key: `magnet|${accent}|${ground}|${x - box[0]}|${y - box[1]}|${m.x - box[0]}|${m.y - box[1]}`, paint };
}

// The parts of the crosshair's frame in their slots (a slot not shown is
// empty), each the box it paints in (CSS pixels), its painting, and a key
// that names what it paints from its box's corner; tells `onHover` the row
// under the pointer.
export function crosshairParts(chart, L) {
  const parts = [magnetPart(chart, L)];
  const under = rowUnderPointer(chart, L);
  if (!under || !chart.crosshair) {
    chart.onHover?.(under ? under.row : null);
    return parts;
  }
  const { y: py } = chart.mouse;
  const axis = L.h - BOTTOM_AXIS;
  const x = Math.round(chart.xOfIndex(under.index)) + 0.5;
  const y = Math.round(py) + 0.5;
  const faint = chart.colour("--faint");
  const ground = chart.colour("--panel-2");
  const ink = chart.colour("--text");
  const font = chart._figuresFont(10);
  const dashed = (ctx, fromX, fromY, toX, toY) => {
    ctx.strokeStyle = faint;
    ctx.lineWidth = 1;
    ctx.setLineDash([3, 3]);
    ctx.beginPath();
    ctx.moveTo(fromX, fromY);
    ctx.lineTo(toX, toY);
    ctx.stroke();
  };
  const label = (ctx, box, text, align, at) => {
    ctx.fillStyle = ground;
    ctx.fillRect(...box);
    ctx.font = font;
    ctx.textBaseline = "middle";
    ctx.fillStyle = ink;
    ctx.textAlign = align;
    ctx.fillText(text, ...at);
  };
  parts.push({ box: [x - 1, 0, 2, axis], key: `line|${faint}|${axis}`, paint: (ctx) => dashed(ctx, x, 0, x, axis) });
  parts.push({ box: [0, y - 1, L.plotW, 2], key: `line|${faint}|${L.plotW}`, paint: (ctx) => dashed(ctx, 0, y, L.plotW, y) });
  const pane = chart.paneAt(py);
  const value = chart.priceOfY(py, pane);
  const price = pane.main ? chart.fmt(value) : formatCompact(value);
  const labelKey = (text) => `label|${ground}|${ink}|${font}|${text}`;
  parts.push({ box: [L.plotW, y - 9, RIGHT_AXIS, 18], key: labelKey(price), paint: (ctx) => label(ctx, [L.plotW + 1, y - 8, RIGHT_AXIS - 1, 16], price, "left", [L.plotW + 6, y]) });
  if (!chart.blind) {
    const p = chart.calendar()(under.index);
    const two = (n) => String(n).padStart(2, "0");
    const time = chart.period < DAY ? `${p.d} ${monthName(p.mo)}  ${two(p.h)}:${two(p.mi)}` : `${p.d} ${monthName(p.mo)} ${p.y}`;
    const width = measurer(chart, font).measureText(time).width + 12;
    const left = Math.min(Math.max(0, x - width / 2), Math.max(0, L.plotW - width));
    parts.push({ box: [left, axis, width, BOTTOM_AXIS], key: labelKey(time), paint: (ctx) => label(ctx, [left, axis + 1, width, BOTTOM_AXIS - 2], time, "center", [left + width / 2, axis + BOTTOM_AXIS / 2]) });
  }
  chart.onHover?.(under.row);
  return parts;
}
