// What a chart paints over its layer on its own canvas, the part that moves
// with the pointer: the crosshair with its price and time labels, and the
// magnet's line and ring. A frame where only the pointer moved takes away
// what the last one painted (the boxes kept in the chart's `_inked`) and
// paints it anew, leaving the layer alone.

import { slotOfX } from "../core/replay.js";
import { RIGHT_AXIS, BOTTOM_AXIS, DAY, monthName, formatCompact } from "./chartbase.js";

// Takes the last crosshair away (all of the canvas, or only where it was)
// and paints the crosshair anew: on the canvas over the layer, or over a
// copy of the offscreen layer.
export function pointerFrame(chart, whole = false) {
  const ctx = chart.ctx;
  const layer = chart.layer;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  if (layer.width > 0 && layer.height > 0) {
    if (whole && chart._under) ctx.clearRect(0, 0, layer.width, layer.height);
    else if (whole) {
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
  if (!chart._painted) return;
  ctx.setTransform(chart._size.ratio, 0, 0, chart._size.ratio, 0, 0);
  paintCrosshair(chart, ctx, chart.L);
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
  ctx.save();
  ctx.strokeStyle = chart.colour("--faint");
  ctx.lineWidth = 1;
  ctx.setLineDash([3, 3]);
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.lineTo(x, axis);
  ctx.moveTo(0, y);
  ctx.lineTo(L.plotW, y);
  ctx.stroke();
  ctx.setLineDash([]);
  ctx.font = chart._figuresFont(10);
  ctx.textBaseline = "middle";
  const pane = chart.paneAt(py);
  const value = chart.priceOfY(py, pane);
  const text = pane.main ? chart.fmt(value) : formatCompact(value);
  chart._inked.push([x - 1, 0, 2, axis], [0, y - 1, L.plotW, 2], [L.plotW, y - 9, RIGHT_AXIS, 18]);
  ctx.fillStyle = chart.colour("--panel-2");
  ctx.fillRect(L.plotW + 1, y - 8, RIGHT_AXIS - 1, 16);
  ctx.fillStyle = chart.colour("--text");
  ctx.textAlign = "left";
  ctx.fillText(text, L.plotW + 6, y);
  if (!chart.blind) {
    const p = chart.calendar()(under.index);
    const two = (n) => String(n).padStart(2, "0");
    const label = chart.period < DAY ? `${p.d} ${monthName(p.mo)}  ${two(p.h)}:${two(p.mi)}` : `${p.d} ${monthName(p.mo)} ${p.y}`;
    const width = ctx.measureText(label).width + 12;
    const left = Math.min(Math.max(0, x - width / 2), Math.max(0, L.plotW - width));
    chart._inked.push([left, axis, width, BOTTOM_AXIS]);
    ctx.fillStyle = chart.colour("--panel-2");
    ctx.fillRect(left, axis + 1, width, BOTTOM_AXIS - 2);
    ctx.fillStyle = chart.colour("--text");
    ctx.textAlign = "center";
    ctx.fillText(label, left + width / 2, axis + BOTTOM_AXIS / 2);
  }
  ctx.restore();
  chart.onHover?.(under.row);
}
