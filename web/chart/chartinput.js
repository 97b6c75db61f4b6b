// How a chart answers the mouse, the wheel and touch: panning, the two axis
// zooms, grabbing and dragging trade lines, placing, selecting and moving
// drawings, the magnet, the cursor shapes, and the hooks through which it
// tells the rest of the page what happened.
//
// The chart changes only its own view and the drawings it holds; a dragged
// trade line is reported through `onLineMoved` and its receiver decides. The
// state changes at once, the picture at the next animation frame.

import { GRAB, DRAG_SLOP, MAGNET_REACH, MIN_COUNT, MAX_COUNT, WHEEL_STEP, BOTTOM_AXIS } from "./chartbase.js";

const HANDLE = 6;
const UNDER = 12;
const AXIS_DRAG = 180;
const PINCH_STEP = 0.03;

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// ---- Where the pointer is ----------------------------------------------------------------

// Which part of the chart a point is on.
function regionOf(chart, x, y) {
  const L = chart.L;
  if (!L) return "none";
  if (y >= L.h - BOTTOM_AXIS) return "time";
  if (x > L.plotW) return "price";
  return "plot";
}

// The point under the pointer as a time and a price of the main pane, the
// magnet snapping it to the nearest of a row's open, high, low and close.
export function pointAt(chart, x, y) {
  const L = chart.L;
  const index = chart.indexOfX(x);
  const time = chart.timeOfIndex(index);
  const price = chart.priceOfY(y, L?.main);
  if (!chart.magnet || !L) return { time, price };
  const i = Math.round(index);
  const row = L.rows?.[i] ?? chart.all[i];
  if (!row) return { time, price };
  let best = null;
  for (const v of [row.o, row.h, row.l, row.c]) {
    const d = Math.abs(chart.yOfPrice(v, L.main) - y);
    if (d < MAGNET_REACH && (!best || d < best.d)) best = { v, d };
  }
  if (!best) return { time, price };
  return { time: row.t, price: best.v, snapped: true, row };
}

const levelOf = (chart, p, which) => (typeof chart.levelOf === "function" ? chart.levelOf(p, which) : p[which]) || 0;
const ghostOf = (chart, p, which) => (typeof chart.ghostLevel === "function" ? chart.ghostLevel(p, which) : 0) || 0;
const isBuy = (p) => (p.isBuy != null ? p.isBuy : p.side > 0);
const entryOf = (p) => p.open ?? p.entry;

// The trade line under the pointer, first match in the order the chart
// gives them, each within GRAB px vertically; null outside the plot.
export function lineUnder(chart, x, y) {
  const L = chart.L;
  if (!L || x < 0 || x > L.plotW || y > L.mainAreaBottom) return null;
  const near = (v) => v && Math.abs(chart.yOfPrice(v, L.main) - y) <= GRAB;
  for (const p of chart.positions) {
    for (const what of ["sl", "tp"]) {
      const v = levelOf(chart, p, what);
      if (near(v)) return { pos: p, what, value: v, ghost: false };
    }
  }
  for (const o of chart.orders) if (near(o.price)) return { pos: o, what: "price", value: o.price, ghost: false };
  for (const p of chart.positions) {
    for (const what of ["sl", "tp"]) {
      if (levelOf(chart, p, what)) continue;
      const v = ghostOf(chart, p, what);
      if (near(v)) return { pos: p, what, value: v, ghost: true };
    }
  }
  const plan = chart.plan;
  if (plan) {
    if (plan.showEntry && near(plan.entry)) return { pos: plan, what: "planEntry", value: plan.entry, ghost: false };
    if (near(plan.sl)) return { pos: plan, what: "planSL", value: plan.sl, ghost: false };
    if (near(plan.tp)) return { pos: plan, what: "planTP", value: plan.tp, ghost: false };
  }
  return null;
}

// For the trade menu: the nearest, within 12 px, of each position's entry,
// set stop and set target and each order's price.
export function tradeUnder(chart, x, y) {
  const L = chart.L;
  if (!L || x < 0 || x > L.plotW || y > L.mainAreaBottom) return null;
  let best = null;
  const consider = (item, kind, v) => {
    if (!v) return;
    const distance = Math.abs(chart.yOfPrice(v, L.main) - y);
    if (distance <= UNDER && (!best || distance < best.distance)) best = { item, kind, distance };
  };
  for (const p of chart.positions) {
    consider(p, "entry", entryOf(p));
    consider(p, "sl", levelOf(chart, p, "sl"));
    consider(p, "tp", levelOf(chart, p, "tp"));
  }
  for (const o of chart.orders) consider(o, "order", o.price);
  return best;
}

// ---- Gestures ----------------------------------------------------------------------------

function setCursor(chart, shape) {
  if (chart.canvas?.style && chart.canvas.style.cursor !== shape) chart.canvas.style.cursor = shape;
}

const toPixel = (chart) => (p) => ({ x: chart.xOfIndex(chart.indexOfTime(p.time)), y: chart.yOfPrice(p.price) });

// The cursor after a move, or with nothing pressed.
function restCursor(chart) {
  const m = chart.mouse;
  if (!m) return setCursor(chart, "crosshair");
  const set = chart.drawings;
  if (lineUnder(chart, m.x, m.y)) return setCursor(chart, "ns-resize");
  if (set && set.tool !== "cursor") return setCursor(chart, "crosshair");
  if (set && chart.L && m.y <= chart.L.mainAreaBottom && set.hit(m.x, m.y, toPixel(chart))) return setCursor(chart, "move");
  return setCursor(chart, "grab");
}

export function press(chart, x, y) {
  const L = chart.L;
  if (!L) return;
  chart.mouse = { x, y };
  const region = regionOf(chart, x, y);
  if (region === "price") {
    chart.drag = { kind: "yzoom", y, zoom: chart.priceZoom };
    return setCursor(chart, "ns-resize");
  }
  if (region === "time") {
    chart.clearZoomBank();
    chart.drag = { kind: "xzoom", x, count: chart.count };
    return setCursor(chart, "ew-resize");
  }
  if (x > L.plotW) return undefined;
  const set = chart.drawings;
  if (set && set.tool !== "cursor") {
    if (y > L.mainAreaBottom) return undefined;
    const p = pointAt(chart, x, y);
    set.click(p.time, p.price);
    chart._placing = set.pending && set.pending.points.length === 1 ? { x, y } : null;
    chart.onDrawingChange?.();
    if (set.selected) chart.onDrawingSelect?.(set.selected);
    chart._schedule(true);
    return undefined;
  }
  const line = lineUnder(chart, x, y);
  if (line) {
    chart.drag = { kind: "line", ...line, y0: y, lastY: y };
    chart._schedule(true);
    return setCursor(chart, "ns-resize");
  }
  if (set && y <= L.mainAreaBottom) {
    const d = set.hit(x, y, toPixel(chart));
    if (d) {
      if (d !== set.selected) {
        set.select(d);
        chart.onDrawingSelect?.(d);
        chart._schedule(true);
        return undefined;
      }
      const px = toPixel(chart);
      const handle = d.points.findIndex((p) => {
        const at = px(p);
        return Math.abs(at.x - x) <= HANDLE && Math.abs(at.y - y) <= HANDLE;
      });
      chart.drag = {
        kind: "shape",
        d,
        handle,
        x0: x,
        y0: y,
        armed: false,
        index: 0,
        price: 0,
        anchors: d.points.map((p) => ({ index: chart.indexOfTime(p.time), price: p.price })),
        moved: false,
      };
      chart.onDrawingSelect?.(d);
      chart._schedule(true);
      return undefined;
    }
    if (set.selected) {
      set.select(null);
      chart.onDrawingSelect?.(null);
      chart._schedule(true);
    }
  }
  chart.drag = { kind: "pan", x, offset: chart.offset };
  return setCursor(chart, "grabbing");
}

export function move(chart, x, y) {
  chart.mouse = { x, y };
  const d = chart.drag;
  const L = chart.L;
  if (d?.kind === "pan" && L?.slot > 0) {
    const moved = Math.round((d.x - x) / L.slot);
    if (moved !== 0) {
      const offset = chart.clampOffset(d.offset - moved);
      if (offset !== chart.offset) {
        chart.offset = offset;
        chart.onPan?.(offset);
        chart._stale = true;
      }
    }
  } else if (d?.kind === "line") {
    d.value = Math.round(chart.priceOfY(y, L?.main));
    d.lastY = y;
    chart._stale = true;
  } else if (d?.kind === "yzoom") {
    chart.priceZoom = clamp(d.zoom * Math.exp((d.y - y) / AXIS_DRAG), 0.15, 12);
    chart._stale = true;
  } else if (d?.kind === "xzoom") {
    const count = clamp(Math.round(d.count * Math.exp(-(x - d.x) / AXIS_DRAG)), MIN_COUNT, MAX_COUNT);
    if (count !== chart.count) {
      chart.count = count;
      chart._stale = true;
    }
    chart.onZoom?.(chart.count);
  } else if (d?.kind === "shape") {
    if (!d.armed) {
      if (Math.abs(x - d.x0) <= DRAG_SLOP && Math.abs(y - d.y0) <= DRAG_SLOP) return;
      const p = pointAt(chart, x, y);
      d.armed = true;
      d.index = chart.indexOfX(x);
      d.price = p.price;
      return;
    }
    if (d.handle >= 0) {
      const p = pointAt(chart, x, y);
      d.d.points[d.handle] = { time: p.time, price: p.price };
    } else {
      const di = chart.indexOfX(x) - d.index;
      const dp = chart.priceOfY(y, L?.main) - d.price;
      d.d.points = d.anchors.map((a) => ({ time: chart.timeOfIndex(a.index + di), price: a.price + dp }));
    }
    d.moved = true;
    chart._stale = true;
  } else if (chart.drawings?.pending) {
    const p = pointAt(chart, x, y);
    chart.drawings.hover(p.time, p.price);
    chart._stale = true;
  } else {
    const under = lineUnder(chart, x, y);
    if ((under?.pos ?? null) !== (chart.grabbed?.pos ?? null) || under?.what !== chart.grabbed?.what) {
      chart.grabbed = under;
      chart._stale = true;
    }
    restCursor(chart);
  }
  chart._schedule(false);
}

export function release(chart, x, y) {
  const placing = chart._placing;
  chart._placing = null;
  const set = chart.drawings;
  if (placing && x != null && set?.pending && set.pending.points.length === 1 && Math.hypot(x - placing.x, y - placing.y) > 3 * DRAG_SLOP) {
    const p = pointAt(chart, x, y);
    set.click(p.time, p.price);
    chart.onDrawingChange?.();
    if (set.selected) chart.onDrawingSelect?.(set.selected);
  }
  const d = chart.drag;
  chart.drag = null;
  if (d?.kind === "line" && !(d.ghost && Math.abs(d.lastY - d.y0) <= DRAG_SLOP)) {
    chart.onLineMoved?.(d.pos, d.what, Math.round(d.value));
  }
  if (d?.kind === "shape" && d.moved) chart.onDrawingChange?.();
  restCursor(chart);
  if (d || placing) chart._schedule(true);
}

function contextMenu(chart, event) {
  const set = chart.drawings;
  if (set?.pending || (set && set.tool !== "cursor" && chart._placing)) {
    set.cancel();
    chart._placing = null;
    chart.onDrawingChange?.();
    chart._schedule(true);
    return;
  }
  chart.onContextMenu?.(event);
}

// ---- Listeners ---------------------------------------------------------------------------

export function bindInput(chart) {
  const canvas = chart.canvas;
  const win = globalThis.window ?? globalThis;
  const at = (e) => {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };
  const touches = new Map();
  let pinch = null;

  canvas.addEventListener("mousemove", (e) => {
    const p = at(e);
    move(chart, p.x, p.y);
  });
  win.addEventListener?.("mousemove", (e) => {
    if (!chart.drag || e.target === canvas) return;
    const p = at(e);
    move(chart, p.x, p.y);
  });
  canvas.addEventListener("mouseleave", () => {
    if (chart.drag) return; // the window's listeners follow the drag
    chart.mouse = null;
    if (chart.grabbed) {
      chart.grabbed = null;
      chart._stale = true;
    }
    chart._schedule(false);
  });
  canvas.addEventListener("mousedown", (e) => {
    if (e.button === 1) {
      e.preventDefault();
      return;
    }
    if (e.button !== 0) return;
    const p = at(e);
    press(chart, p.x, p.y);
  });
  canvas.addEventListener("auxclick", (e) => {
    if (e.button === 1) chart.onCrosshairKey?.(true);
  });
  win.addEventListener?.("mouseup", (e) => {
    if (e.button !== 0) return;
    const p = at(e);
    const inside = e.target === canvas;
    release(chart, p.x, p.y);
    if (!inside) {
      chart.mouse = null;
      setCursor(chart, "crosshair");
    }
  });
  canvas.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    const p = at(e);
    chart.mouse = { x: p.x, y: p.y };
    contextMenu(chart, e);
  });
  canvas.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      if (e.deltaY === 0) return;
      const p = at(e);
      chart.mouse = p;
      chart._zoom(e.deltaY > 0 ? WHEEL_STEP : 1 / WHEEL_STEP, p.x);
      chart._schedule(true);
    },
    { passive: false },
  );
  canvas.addEventListener("dblclick", (e) => {
    const p = at(e);
    if (regionOf(chart, p.x, p.y) === "price" && chart.priceZoom !== 1) {
      chart.priceZoom = 1;
      chart._schedule(true);
    }
  });

  // Touch and pen; the mouse has its own listeners.
  if (canvas.style) canvas.style.touchAction = "none";
  const distance = () => {
    const [a, b] = [...touches.values()];
    return Math.hypot(a.x - b.x, a.y - b.y) || 1;
  };
  canvas.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "mouse") return;
    e.preventDefault(); // no mouse events made up after it
    try {
      canvas.setPointerCapture?.(e.pointerId);
    } catch {
      // A pointer the browser no longer knows: followed without capture.
    }
    touches.set(e.pointerId, at(e));
    if (touches.size >= 2) {
      chart.drag = null;
      chart._placing = null;
      pinch = { distance: distance(), count: chart.count };
    } else {
      const p = at(e);
      press(chart, p.x, p.y);
    }
  });
  canvas.addEventListener("pointermove", (e) => {
    if (e.pointerType === "mouse" || !touches.has(e.pointerId)) return;
    touches.set(e.pointerId, at(e));
    if (pinch && touches.size >= 2) {
      const now = distance();
      const wanted = (pinch.count * pinch.distance) / now;
      const factor = wanted / chart.count;
      chart.clearZoomBank();
      if (Math.abs(factor - 1) > PINCH_STEP) {
        const [a, b] = [...touches.values()];
        chart.zoomAt(factor, (a.x + b.x) / 2);
      }
      if (wanted < MIN_COUNT || wanted > MAX_COUNT) pinch = { distance: now, count: chart.count };
      return;
    }
    const p = at(e);
    move(chart, p.x, p.y);
  });
  const up = (e) => {
    if (e.pointerType === "mouse" || !touches.has(e.pointerId)) return;
    const p = at(e);
    touches.delete(e.pointerId);
    if (pinch) {
      if (touches.size < 2) {
        pinch = null;
        chart.drag = null;
      }
      return;
    }
    release(chart, p.x, p.y);
    chart._schedule(true);
  };
  canvas.addEventListener("pointerup", up);
  canvas.addEventListener("pointercancel", up);
}
