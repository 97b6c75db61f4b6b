// The trading levels a chart paints over its candles: pending orders, open
// positions with their stops and targets (and faint "drag to set" lines
// where none is set), the ticket's plan lines, the account's trade markers,
// and another trader's trades from a shared challenge.
//
// The placement of labels, the rules that skip a level and the ghost gap
// are plain functions, so `node --test` checks them without a canvas;
// `paintLevels` puts them on a chart's layer.

import { t, language } from "../core/i18n.js";
import { figures, readableOn } from "./chartbase.js";

export const LABEL_H = 14;
export const ROW_BAND = 15;
export const LABEL_GAP = 6;
export const LABEL_START = 4;
export const LABEL_SPARE = 3;
export const LABEL_REACH = 0.42;
export const BELOW_PANE = 10;
export const NEAR_LINE = 5;
// The ghost gap when no row has a range: 200 points.
export const GHOST_POINTS = 200;

// ---- Pure rules ---------------------------------------------------------------

// Where a label box of width `w` centred on `y` goes among the boxes taken
// in this draw: at x = 4, moved past the rightmost box of its row band while
// it touches one; null when it would then end beyond 42 % of the plot
// (its line is still drawn). A label whose height meets one of the `covers`
// (boxes {x, y, w, h} that lie over the chart, such as the indicator legend)
// starts past it instead, and may reach as far beyond it. A placed box is
// added to `taken`.
export function placeLabel(taken, y, w, plotW, covers = []) {
  let start = LABEL_START;
  for (const c of covers ?? []) {
    const meets = y + LABEL_H / 2 + LABEL_SPARE > c.y && y - LABEL_H / 2 - LABEL_SPARE < c.y + c.h;
    if (meets && c.x < start + w + LABEL_SPARE) start = Math.max(start, c.x + c.w + LABEL_GAP);
  }
  let x = start;
  const band = taken.filter((b) => Math.abs(b.y - y) < ROW_BAND);
  const touches = (at) => band.some((b) => at < b.x + b.w + LABEL_SPARE && b.x < at + w + LABEL_SPARE);
  if (band.length && touches(x)) x = Math.max(x, ...band.map((b) => b.x + b.w + LABEL_GAP));
  if (x + w > LABEL_REACH * plotW + (start - LABEL_START)) return null;
  taken.push({ x, y, w });
  return x;
}

// A level is skipped above the top of the chart or more than 10 px below
// the main pane.
export function levelShown(y, paneBottom) {
  return Number.isFinite(y) && y >= 0 && y <= paneBottom + BELOW_PANE;
}

// Three typical ranges (the mean high − low of the last 100 rows that have
// one), or 200 points when no row has a range.
export function ghostGap(rows) {
  let sum = 0;
  let n = 0;
  for (let i = (rows?.length ?? 0) - 1; i >= 0 && n < 100; i--) {
    const r = rows[i];
    const range = r.h - r.l;
    if (range > 0) {
      sum += range;
      n++;
    }
  }
  return n ? (3 * sum) / n : GHOST_POINTS;
}

// The ghost stop and target prices of a position for a gap.
export function ghostPrices(position, gap) {
  const side = position.isBuy ? 1 : -1;
  return { sl: Math.round(position.open - side * gap), tp: Math.round(position.open + side * gap) };
}

// An exit marker is painted falling only when its profit is negative and its
// money text shows a digit other than 0.
export function exitFalls(profit, moneyText) {
  return profit < 0 && /[1-9]/.test(String(moneyText ?? ""));
}

// An order's label word: the translated type in lower case, in upper case
// when it holds Latin letters.
export function typeWord(type) {
  const word = String(t(type) ?? "").toLowerCase();
  return /[A-Za-z]/.test(word) ? word.toUpperCase() : word;
}

// The plan's rows, with the dragged line's value in place: [{what, value,
// colour, text, solid}]. A dragged entry moves stop, target and
// liquidation by the same amount.
export function planRows(plan, drag) {
  if (!plan) return [];
  const dragging = drag?.kind === "line" && drag.pos === plan ? drag : null;
  const shift = dragging?.what === "planEntry" ? dragging.value - plan.entry : 0;
  const at = (what, v) => (dragging?.what === what ? dragging.value : v > 0 ? v + shift : 0);
  const rows = [];
  const entry = dragging?.what === "planEntry" ? dragging.value : plan.entry;
  if (plan.showEntry && entry > 0) rows.push({ what: "planEntry", value: entry, colour: "--text", text: plan.sayEntry?.(entry) ?? "" });
  const sl = at("planSL", plan.sl);
  if (sl > 0) rows.push({ what: "planSL", value: sl, colour: "--down", text: plan.sayStop?.(Math.abs(sl - entry)) ?? "" });
  const tp = at("planTP", plan.tp);
  if (tp > 0 && plan.sayTarget) rows.push({ what: "planTP", value: tp, colour: "--up", text: plan.sayTarget(Math.abs(tp - entry)) });
  const liq = plan.liq > 0 ? plan.liq + shift : 0;
  if (liq > 0 && plan.sayLiq) rows.push({ what: "planLiq", value: liq, colour: "--down", text: plan.sayLiq(liq), solid: true });
  return rows;
}

// The lines of a closed trade in its exit picture: its entry with its
// result and size, and the stop and target it had when it closed:
// [{what, value, colour, dash, text}].
export function closedRows(chart, p) {
  const lots = figures(sizeText(chart, p.lots));
  const name = t(p.isBuy ? "BUY" : "SELL");
  const profit = Number(p.profit);
  const sign = profit > 0 ? "+" : profit < 0 && /[1-9]/.test(moneyText(chart, profit)) ? "-" : "";
  const head = Number.isFinite(profit) ? `${name}  ${figures(`${sign}${moneyText(chart, profit)}`)}` : name;
  const rows = [{ what: "open", value: p.open, colour: p.isBuy ? "--buy" : "--sell", dash: [], text: `${head} ${lots}` }];
  for (const [what, c, word] of [["sl", "--down", "SL"], ["tp", "--up", "TP"]]) {
    if (p[what] > 0) rows.push({ what, value: p[what], colour: c, dash: [4, 4], text: `${t(word)} ${lots}  ${figures(chart.fmt(p[what]))}` });
  }
  return rows;
}

// ---- Painting ------------------------------------------------------------------

const ghostGaps = new WeakMap();

// A position's ghost gap, worked out the first time it is drawn and kept
// with it.
export function ghostGapOf(chart, position) {
  let gap = ghostGaps.get(position);
  if (gap === undefined) {
    gap = ghostGap(chart.all);
    ghostGaps.set(position, gap);
  }
  return gap;
}

// The stop or target of a position in force now.
export function levelOf(chart, position, which) {
  const lv = typeof chart.levelsOf === "function" ? chart.levelsOf(position) : null;
  return lv ? lv[which] : position[which];
}

const sizeText = (chart, lots) => (typeof chart.sizeOf === "function" ? chart.sizeOf(lots) : Number(lots).toFixed(2));
const moneyText = (chart, v) => (typeof chart.moneyOf === "function" ? chart.moneyOf(Math.abs(v)) : Math.abs(v).toFixed(2));

function withAlpha(g, alpha, fn) {
  const was = g.globalAlpha;
  g.globalAlpha = was * alpha;
  fn();
  g.globalAlpha = was;
}

function hLine(g, L, y, colour, width, dash) {
  const yy = Math.round(y) + (width % 2 ? 0.5 : 0);
  g.strokeStyle = colour;
  g.lineWidth = width;
  g.setLineDash(dash);
  g.beginPath();
  g.moveTo(0, yy);
  g.lineTo(L.plotW, yy);
  g.stroke();
  g.setLineDash([]);
}

// A label's box is placed now and painted once the chart is drawn
// (`paintLevelLabels`), so that no line drawn later runs through it.
function label(g, L, taken, y, text, { fill, stroke = null, ink, pad, extra = 0, alpha = 1, inkAlpha = alpha }) {
  const w = g.measureText(text).width + 2 * pad + extra;
  const x = placeLabel(taken, y, w, L.plotW, L.covers);
  if (x === null) return;
  const top = Math.round(y - LABEL_H / 2);
  L.labels.push({ x, top, w, h: LABEL_H, alpha, inkAlpha, text, fill, stroke, ink, at: x + pad + extra / 2 });
}

const isDragged = (chart, pos, what) => chart.drag?.kind === "line" && chart.drag.pos === pos && chart.drag.what === what;
const isGrabbed = (chart, pos, what) => chart.grabbed?.pos === pos && chart.grabbed?.what === what;

// Paints every trading level of a chart onto its layer; the caller has
// clipped to the main area. While a trade's picture is taken
// (`chart.pictured`, the position it is of), only that trade's lines are
// painted: its open levels while it is open, else its entry with its result
// and the stop and target it closed with.
export function paintLevels(chart, g, L) {
  const colour = (name) => chart.colour(name);
  const bottom = L.main.bottom;
  const yOf = (v) => chart.yOfPrice(v);
  const taken = [];
  const lineYs = [];
  L.labels = [];
  L.covers = chart.legendBox ? [chart.legendBox] : [];
  g.save();
  g.font = chart._figuresFont(10);
  g.textBaseline = "middle";
  g.textAlign = "left";

  const pictured = chart.pictured ?? null;
  const positions = chart.positions ?? [];
  for (const o of pictured ? [] : (chart.orders ?? [])) {
    const value = isDragged(chart, o, "price") ? chart.drag.value : o.price;
    const y = yOf(value);
    if (!levelShown(y, bottom)) continue;
    lineYs.push(y);
    const c = colour(o.isBuy ? "--buy" : "--sell");
    hLine(g, L, y, c, isDragged(chart, o, "price") || isGrabbed(chart, o, "price") ? 2 : 1, [2, 4]);
    label(g, L, taken, y, `${typeWord(o.type)} ${figures(sizeText(chart, o.lots))}`, { fill: colour("--bg"), stroke: c, ink: c, pad: 5 });
  }

  for (const p of pictured ? positions.filter((q) => q === pictured) : positions) {
    const dragged = chart.drag?.kind === "line" && chart.drag.pos === p;
    const lots = figures(sizeText(chart, p.lots));
    const profit = typeof chart.profitOf === "function" ? chart.profitOf(p) : null;
    const name = t(p.isBuy ? "BUY" : "SELL");
    const head = Number.isFinite(profit) ? `${name}  ${figures(`${profit > 0 ? "+" : profit < 0 && /[1-9]/.test(moneyText(chart, profit)) ? "-" : ""}${moneyText(chart, profit)}`)}` : name;
    const rows = [{ what: "open", value: p.open, colour: p.isBuy ? "--buy" : "--sell", dash: [], text: `${head} ${lots}` }];
    for (const [what, c, word] of [["sl", "--down", "SL"], ["tp", "--up", "TP"]]) {
      const value = isDragged(chart, p, what) ? chart.drag.value : levelOf(chart, p, what);
      if (value > 0) rows.push({ what, value, colour: c, dash: [4, 4], text: `${t(word)} ${lots}  ${figures(chart.fmt(value))}`, ghost: isDragged(chart, p, what) && chart.drag.ghost });
      else rows.push({ what, ghost: true, colour: c, word });
    }
    for (const r of rows) {
      if (r.ghost && !(r.value > 0)) {
        // A picture shows the trade as it stood: a stop or target not set
        // draws nothing there, not the chart's offer to drag one in.
        if (pictured) continue;
        const gap = ghostGapOf(chart, p);
        const value = ghostPrices(p, gap)[r.what];
        const y = yOf(value);
        if (!levelShown(y, bottom)) continue;
        const c = colour(r.colour);
        const alpha = isGrabbed(chart, p, r.what) ? 0.75 : 0.32;
        withAlpha(g, alpha, () => hLine(g, L, y, c, 1, [2, 5]));
        label(g, L, taken, y, `${t(r.word)} ⇕ ${t("drag to set")}`, { fill: c, ink: colour("--text"), pad: 4, alpha, inkAlpha: 1 });
        continue;
      }
      if (!(r.value > 0)) continue;
      const y = yOf(r.value);
      if (!levelShown(y, bottom)) continue;
      lineYs.push(y);
      const c = colour(r.colour);
      const thick = dragged || isGrabbed(chart, p, r.what);
      hLine(g, L, y, c, thick ? 2 : 1, r.dash);
      label(g, L, taken, y, r.text, { fill: c, ink: "#ffffff", pad: 4 });
    }
  }

  // the trade a picture is taken of, closed since the chart was drawn
  for (const p of pictured && !positions.includes(pictured) ? [pictured] : []) {
    for (const r of closedRows(chart, p)) {
      const y = yOf(r.value);
      if (!levelShown(y, bottom)) continue;
      lineYs.push(y);
      const c = colour(r.colour);
      hLine(g, L, y, c, 1, r.dash);
      label(g, L, taken, y, r.text, { fill: c, ink: "#ffffff", pad: 4 });
    }
  }

  const plan = chart.plan;
  for (const r of planRows(plan, chart.drag)) {
    const y = yOf(r.value);
    if (!levelShown(y, bottom)) continue;
    if (lineYs.some((ly) => Math.abs(ly - y) <= NEAR_LINE)) continue;
    const c = colour(r.colour);
    const hot = isDragged(chart, plan, r.what) || isGrabbed(chart, plan, r.what);
    withAlpha(g, hot ? 1 : 0.7, () => hLine(g, L, y, c, hot ? 2 : 1, r.solid ? [] : [5, 4]));
    label(g, L, taken, y, r.text, { fill: c, ink: readableOn(c), pad: 0, extra: 10 });
  }

  paintMarkers(chart, g, L);
  paintGhostTrades(chart, g, L);
  g.restore();
}

// Paints the level labels placed by `paintLevels`, over everything else the
// chart drew (the bid and ask, the price line, drawings), within the main
// area.
export function paintLevelLabels(chart, g, L) {
  if (!L.labels?.length) return;
  g.save();
  g.beginPath();
  g.rect(0, 0, L.plotW, L.mainAreaBottom);
  g.clip();
  g.font = chart._figuresFont(10);
  g.textBaseline = "middle";
  g.textAlign = "left";
  // A Persian label reads right to left around its figures, each of which
  // stands in an isolate of its own.
  if (language() === "fa") g.direction = "rtl";
  const was = g.globalAlpha;
  for (const b of L.labels) {
    g.globalAlpha = was * b.alpha;
    g.fillStyle = b.fill;
    g.fillRect(b.x, b.top, b.w, b.h);
    if (b.stroke) {
      g.strokeStyle = b.stroke;
      g.lineWidth = 1;
      g.strokeRect(b.x + 0.5, b.top + 0.5, b.w - 1, b.h - 1);
    }
    g.globalAlpha = was * b.inkAlpha;
    g.fillStyle = b.ink;
    g.fillText(b.text, b.at, b.top + b.h / 2 + 0.5);
  }
  g.globalAlpha = was;
  g.restore();
}

function paintMarkers(chart, g, L) {
  for (const m of chart.markers ?? []) {
    const x = chart.xOfIndex(chart.slotOf(m.t));
    if (x < -10 || x > L.plotW + 10) continue;
    const y = chart.yOfPrice(m.price);
    g.beginPath();
    if (m.kind === "in") {
      const up = m.side > 0;
      const r = 4.5;
      g.fillStyle = chart.colour(up ? "--buy" : "--sell");
      g.moveTo(x, up ? y - r : y + r);
      g.lineTo(x + r, up ? y + r : y - r);
      g.lineTo(x - r, up ? y + r : y - r);
      g.closePath();
    } else {
      g.fillStyle = chart.colour(exitFalls(m.profit, moneyText(chart, m.profit)) ? "--down" : "--up");
      g.arc(x, y, 3.2, 0, 2 * Math.PI);
    }
    g.fill();
  }
}

function paintGhostTrades(chart, g, L) {
  const list = chart.ghosts ?? [];
  if (!list.length && !chart.ghostName) return;
  for (const q of list) {
    const x1 = chart.xOfIndex(chart.slotOf(q.openTime));
    const x2 = chart.xOfIndex(chart.slotOf(q.closeTime));
    if ((x1 < 0 && x2 < 0) || (x1 > L.plotW && x2 > L.plotW)) continue;
    const side = q.isBuy ? 1 : -1;
    const won = (Number.isFinite(q.profit) ? q.profit : (q.close - q.open) * side) > 0;
    const y1 = chart.yOfPrice(q.open);
    const y2 = chart.yOfPrice(q.close);
    const c = chart.colour(won ? "--up" : "--down");
    withAlpha(g, 0.75, () => {
      g.strokeStyle = c;
      g.fillStyle = c;
      g.lineWidth = 1;
      g.setLineDash([4, 3]);
      g.beginPath();
      g.moveTo(x1, y1);
      g.lineTo(x2, y2);
      g.stroke();
      g.setLineDash([]);
      g.beginPath();
      const apex = q.isBuy ? y1 - 6 : y1 + 6;
      const base = q.isBuy ? y1 + 2 : y1 - 2;
      g.moveTo(x1, apex);
      g.lineTo(x1 + 4.5, base);
      g.lineTo(x1 - 4.5, base);
      g.closePath();
      g.fill();
      g.strokeRect(x2 - 3, y2 - 3, 6, 6);
    });
  }
  if (chart.ghostName) {
    withAlpha(g, 0.95, () => {
      g.fillStyle = chart.colour("--faint");
      g.textBaseline = "bottom";
      g.fillText(chart.ghostName, 8, L.main.bottom);
      g.textBaseline = "middle";
    });
  }
}
