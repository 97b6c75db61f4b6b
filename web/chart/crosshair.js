// What a chart paints over its layer, the part that moves with the pointer:
// the crosshair with its price and time labels, and the magnet's line and
// ring. A frame where only the pointer moved takes away what the last one
// painted on the chart's canvas (the boxes kept in the chart's `_inked`) and
// paints it anew, leaving the layer alone.
// Where the layer is shown under the canvas, each piece of the crosshair (its
// two lines and two labels) is a small canvas of its own over the chart, the
// size of the piece: a pointer move moves the lines, which keep their pixels,
// and repaints only the labels, so the chart's full-size canvases stay as
// they are. The magnet, drawn only while a tool is armed, stays on the
// chart's canvas.

import { slotOfX } from "../core/replay.js";
import { RIGHT_AXIS, BOTTOM_AXIS, DAY, monthName, formatCompact } from "./chartbase.js";

// Takes the last crosshair away (all of the canvas, or only where it was)
// and paints the crosshair anew: on the canvas over the layer, or over a
// copy of the offscreen layer.
export function pointerFrame(chart, whole = false) {
  const ctx = chart.ctx;
  const layer = chart.layer;
  // The pieces lie on the chart's pixels only where its backing store is
  // not stretched over its box by a fraction of a pixel; else the crosshair
  // is painted on the chart's canvas.
  const s = chart._size;
  const fits = s.ratio === 1 || (chart.canvas.width === s.w * s.ratio && chart.canvas.height === s.h * s.ratio);
  const marks = chart._marks && fits ? chart._marks : null;
  if (chart._marks && !marks) for (const m of chart._marks.values()) if (m.shown) showMark(m, false);
  chart._piecesOn = Boolean(marks);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  if (layer.width > 0 && layer.height > 0) {
    if (whole && chart._under && !marks) ctx.clearRect(0, 0, layer.width, layer.height);
    else if (whole && !chart._under) {
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(layer, 0, 0);
      ctx.globalCompositeOperation = "source-over";
    } else {
      const r = chart._size.ratio;
      for (const [x, y, w, h] of chart._inked) {
        const left = Math.max(0, Math.floor(x * r) - 1);
        const top = Math.max(0, Math.floor(y * r) - 1);
        const width = Math.min(layer.width, Math.ceil((x + w) * r) + 1) - left;
        const height = Math.min(layer.height, Math.ceil((y + h) * r) + 1) - top;
        if (width <= 0 || height <= 0) continue;
        ctx.clearRect(left, top, width, height);
        if (!chart._under) ctx.drawImage(layer, left, top, width, height, left, top, width, height);
      }
    }
  }
  chart._inked = [];
  if (marks) for (const m of marks.values()) m.used = false;
  if (chart._painted) {
    ctx.setTransform(chart._size.ratio, 0, 0, chart._size.ratio, 0, 0);
    paintCrosshair(chart, ctx, chart.L);
  }
  if (marks) for (const m of marks.values()) if (!m.used && m.shown) showMark(m, false);
}

// A piece of the crosshair in the box (left, top, width, height) of the
// chart's CSS pixels, painted by `paint(ctx)` in the chart's coordinates:
// on the chart's canvas, or on the piece's own small canvas over the chart.
// `still` names what the piece's pixels depend on besides its place: while
// it stays the same the piece is only moved.
function piece(chart, ctx, name, box, paint, still) {
  const marks = chart._piecesOn ? chart._marks : null;
  if (!marks) {
    ctx.save();
    paint(ctx);
    ctx.restore();
    chart._inked.push(box);
    return;
  }
  let m = marks.get(name);
  if (!m) {
    const canvas = chart.canvas.ownerDocument.createElement("canvas");
    canvas.className = "chart-mark";
    canvas.setAttribute("aria-hidden", "true");
    Object.assign(canvas.style, { position: "absolute", pointerEvents: "none", margin: "0", border: "0", padding: "0", left: "0", top: "0", visibility: "hidden" });
    chart.canvas.parentNode.insertBefore(canvas, chart.canvas.nextSibling);
    m = { canvas, g: canvas.getContext("2d"), key: "", at: "", base: "", size: "", shown: false, used: false };
    marks.set(name, m);
  }
  m.used = true;
  const r = chart._size.ratio;
  // whole device pixels of the chart's canvas, one more on each side
  const x0 = Math.max(0, Math.floor(box[0] * r) - 1);
  const y0 = Math.max(0, Math.floor(box[1] * r) - 1);
  const w = Math.min(chart.canvas.width, Math.ceil((box[0] + box[2]) * r) + 1) - x0;
  const h = Math.min(chart.canvas.height, Math.ceil((box[1] + box[3]) * r) + 1) - y0;
  if (w <= 0 || h <= 0) return;
  const left = x0 / r;
  const top = y0 / r;
  const key = still === undefined ? null : `${w} ${h} ${r} ${left - Math.floor(left)} ${top - Math.floor(top)} ${still}`;
  if (key === null || key !== m.key) {
    if (m.canvas.width !== w || m.canvas.height !== h) {
      m.canvas.width = w;
      m.canvas.height = h;
      m.size = "";
    } else {
      m.g.setTransform(1, 0, 0, 1, 0, 0);
      m.g.clearRect(0, 0, w, h);
    }
    m.g.setTransform(r, 0, 0, r, -left * r, -top * r);
    m.g.save();
    paint(m.g);
    m.g.restore();
    m.key = key ?? "";
  }
  const size = `${w / r}px ${h / r}px`;
  if (size !== m.size) {
    Object.assign(m.canvas.style, { width: `${w / r}px`, height: `${h / r}px` });
    m.size = size;
  }
  const at = chart._at;
  const base = `${at.left}px ${at.top}px`;
  if (base !== m.base) {
    Object.assign(m.canvas.style, { left: `${at.left}px`, top: `${at.top}px` });
    m.base = base;
  }
  const move = `translate(${left}px, ${top}px)`;
  if (move !== m.at) {
    m.canvas.style.transform = move;
    m.at = move;
  }
  if (!m.shown) showMark(m, true);
}

function showMark(m, shown) {
  m.canvas.style.visibility = shown ? "visible" : "hidden";
  m.shown = shown;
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
// from the snapped point to the pointer and a ring on the point.
export function paintMagnet(chart, ctx, L) {
  const m = chart.mouse;
  const set = chart.drawings;
  if (!chart.magnet || !m || !set || set.hidden || m.x < 0 || m.x > L.plotW || m.y > L.mainAreaBottom) return;
  const anchor = chart.drag?.kind === "shape" && chart.drag.handle >= 0;
  if (set.tool === "cursor" && !anchor) return;
  const p = chart.pointAt(m.x, m.y);
  if (!p.snapped) return;
  const x = chart.xOfIndex(chart.indexOfTime(p.time));
  const y = chart.yOfPrice(p.price);
  const accent = chart.colour("--accent");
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
  ctx.fillStyle = chart.colour("--bg");
  ctx.fill();
  ctx.restore();
  const left = Math.min(x, m.x) - 6;
  const top = Math.min(y, m.y) - 6;
  chart._inked.push([left, top, Math.abs(m.x - x) + 12, Math.abs(m.y - y) + 12]);
}

export function paintCrosshair(chart, ctx, L) {
  paintMagnet(chart, ctx, L);
  const under = rowUnderPointer(chart, L);
  if (!under) {
    chart.onHover?.(null);
    return;
  }
  if (!chart.crosshair) {
    chart.onHover?.(under.row);
    return;
  }
  const { x: px, y: py } = chart.mouse;
  const axis = L.h - BOTTOM_AXIS;
  const x = Math.round(chart.xOfIndex(under.index)) + 0.5;
  const y = Math.round(py) + 0.5;
  const faint = chart.colour("--faint");
  const dashed = (g) => {
    g.strokeStyle = faint;
    g.lineWidth = 1;
    g.setLineDash([3, 3]);
  };
  piece(chart, ctx, "across", [x - 1, 0, 2, axis], (g) => {
    dashed(g);
    g.beginPath();
    g.moveTo(x, 0);
    g.lineTo(x, axis);
    g.stroke();
  }, `${faint} ${axis}`);
  piece(chart, ctx, "along", [0, y - 1, L.plotW, 2], (g) => {
    dashed(g);
    g.beginPath();
    g.moveTo(0, y);
    g.lineTo(L.plotW, y);
    g.stroke();
  }, `${faint} ${L.plotW}`);
  const font = chart._figuresFont(10);
  const pane = chart.paneAt(py);
  const value = chart.priceOfY(py, pane);
  const text = pane.main ? chart.fmt(value) : formatCompact(value);
  const panel = chart.colour("--panel-2");
  const ink = chart.colour("--text");
  piece(chart, ctx, "price", [L.plotW, y - 9, RIGHT_AXIS, 18], (g) => {
    g.fillStyle = panel;
    g.fillRect(L.plotW + 1, y - 8, RIGHT_AXIS - 1, 16);
    g.font = font;
    g.textBaseline = "middle";
    g.fillStyle = ink;
    g.textAlign = "left";
    g.fillText(text, L.plotW + 6, y);
  }, `${panel} ${ink} ${font} ${text}`);
  if (!chart.blind) {
    const p = chart.calendar()(under.index);
    const two = (n) => String(n).padStart(2, "0");
    const label = chart.period < DAY ? `${p.d} ${monthName(p.mo)}  ${two(p.h)}:${two(p.mi)}` : `${p.d} ${monthName(p.mo)} ${p.y}`;
    ctx.save();
    ctx.font = font;
    const width = ctx.measureText(label).width + 12;
    ctx.restore();
    const left = Math.min(Math.max(0, x - width / 2), Math.max(0, L.plotW - width));
    piece(chart, ctx, "time", [left, axis, width, BOTTOM_AXIS], (g) => {
      g.fillStyle = panel;
      g.fillRect(left, axis + 1, width, BOTTOM_AXIS - 2);
      g.font = font;
      g.textBaseline = "middle";
      g.fillStyle = ink;
      g.textAlign = "center";
      g.fillText(label, left + width / 2, axis + BOTTOM_AXIS / 2);
    });
  }
  chart.onHover?.(under.row);
}
