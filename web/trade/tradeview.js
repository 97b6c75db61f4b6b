// Figures of the trading view that need no page: the data window's rows, the
// chart strip's place inside its container, the cut of a setup tag, the
// length of a hold, the half of a trade the half button proposes, the other
// market of a crypto pair, the trades open at the moment on the chart, and
// the signatures that tell the trade lists whether they must be rebuilt.
//
// Pure functions over their arguments; nothing here touches the document.

import { isValues } from "../chart/indnormal.js";
import { countPositions } from "./positions.js";

// A setup tag as kept: trimmed and cut to 24 characters. The cut counts
// code points, so it never leaves half of a surrogate pair behind (a lone
// half is not valid text, and a saved run holding one could not be read).
export const TAG_MOST = 24;

export function tagText(raw) {
  const text = String(raw ?? "").trim();
  return Array.from(text).slice(0, TAG_MOST).join("");
}

// ---- Where the strip sits ------------------------------------------------------

// The strip keeps 28 px of itself inside the container's bottom.
export const STRIP_KEEP = 28;

// The stored place "x,y", or null when it holds no two numbers.
export function readPlace(text) {
  const m = /^\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*$/.exec(String(text ?? ""));
  return m ? { x: Number(m[1]), y: Number(m[2]) } : null;
}

// A place kept inside the container: x from 0 to width − strip width, y from
// 0 to height − 28.
export function keepInside({ x, y }, { width, height }, stripWidth) {
  const clamp = (v, hi) => Math.max(0, Math.min(Math.max(0, hi), v));
  return { x: Math.round(clamp(x, width - stripWidth)), y: Math.round(clamp(y, height - STRIP_KEEP)) };
}

// A press moved less than 4 px (both directions summed) is no drag.
export const isDrag = (dx, dy) => Math.abs(dx) + Math.abs(dy) >= 4;

// ---- The data window ---------------------------------------------------------------

// A value as the data window writes it: 1 decimal from 1000 up, 5 below.
export function dataFigure(v) {
  return Math.abs(v) >= 1000 ? v.toFixed(1) : v.toFixed(5);
}

// A closed trade's R multiple, the one every window shows (the closed row,
// the journal, the analysis and its exits): the price move from entry to
// exit over its first stop's distance, (close − open) × side / risk. It
// counts the move only: fees and swap are in the money figures beside it.
// Null without a risk; a price missing from a row counts as 0.
export function rMultiple(p) {
  if (!(p?.risk > 0)) return null;
  const price = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return ((price(p.close) - price(p.open)) * (p.side > 0 ? 1 : -1)) / p.risk;
}

// Heat (against, `sign` the minus) or reach (in favour) of a closed trade:
// in R with a risk, else in points; a figure that rounds to nothing has no sign.
export function excursionText(v, risk, sign) {
  if (risk > 0) {
    const figure = (v / risk).toFixed(1);
    return `${/[1-9]/.test(figure) ? sign : ""}${figure}R`;
  }
  const points = Math.round(v);
  return `${points ? sign : ""}${points}p`;
}

// Index of the row with time `t` among rows sorted by time, or -1.
function rowAt(rows, t) {
  let lo = 0;
  let hi = rows.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = rows[mid].t;
    if (at === t) return mid;
    if (at < t) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

// The rows of the data window for a bar: [label, text] pairs. `price` writes
// a price in steps; `indicators` are the chart's indicator instances (each
// with its last built output `full`), `rows` the chart's bars the outputs
// run along, `label` the text lookup for an indicator's label.
export function dataRows(bar, { price, indicators = [], rows = [], label = (s) => s } = {}) {
  if (!bar) return [];
  const out = [
    ["O", price(bar.o)],
    ["H", price(bar.h)],
    ["L", price(bar.l)],
    ["C", price(bar.c)],
  ];
  if (bar.v > 0) out.push(["Vol", String(Math.round(bar.v))]);
  const hasVolume = rows.some((r) => r && r.v > 0);
  const i = indicators.length ? rowAt(rows, bar.t) : -1;
  if (i < 0) return out;
  for (const ind of indicators) {
    const full = ind?.full;
    if (!full || ind.off) continue;
    if (ind.def?.needsVolume && !hasVolume) continue;
    const series = [...(Array.isArray(full.lines) ? full.lines : []), ...(Array.isArray(full.dots) ? full.dots : [])];
    const name = label(ind.label || ind.def?.label || ind.kind || "");
    // One drawn over the candles is in price steps, as the bars are: it is
    // written as a price. One in a pane of its own keeps its own figures.
    const figure = ind.def?.separate ? dataFigure : price;
    series.forEach((s, k) => {
      const v = isValues(s?.values) ? s.values[i] : null;
      if (typeof v !== "number" || !Number.isFinite(v)) return;
      out.push([series.length > 1 ? `${name} ${k + 1}` : name, figure(v)]);
    });
  }
  return out;
}

// ---- Markets ------------------------------------------------------------------------

// The spot or perpetual market of the same pair, or null: the one the
// instrument list links it to, else the crypto row of the same symbol less
// its dotted suffix on the other kind of market.
export function siblingOf(inst, list) {
  if (!inst || inst.group !== "crypto") return null;
  const rows = Array.isArray(list) ? list : [];
  const perp = inst.market === "perp";
  const otherKind = (r) => r && r !== inst && r.group === "crypto" && (r.market === "perp") !== perp;
  const linked = inst.sibling ? rows.find((r) => otherKind(r) && r.symbol === inst.sibling) : null;
  if (linked) return linked;
  const stem = (symbol) => String(symbol).replace(/\.[A-Za-z]+$/, "");
  return rows.find((r) => otherKind(r) && stem(r.symbol) === stem(inst.symbol)) ?? null;
}

// ---- Sizes and times -----------------------------------------------------------------

// Half of a trade as the half button closes it: floored to the lot step (one
// step at least), 100 steps a lot, 1e8 on crypto.
export function halfOf(lots, crypto) {
  const units = crypto ? 1e8 : 100;
  return Math.max(1 / units, Math.floor((lots / 2) * units + 1e-6) / units);
}

// A hold in minutes as shown: days to 1 decimal from 1440 minutes, hours to
// 1 decimal from 60, else whole minutes; [figure, unit] with the unit a
// letter the caller words.
export function holdParts(minutes) {
  const m = Number.isFinite(minutes) ? Math.max(0, minutes) : 0;
  if (m >= 1440) return [(m / 1440).toFixed(1), "d"];
  if (m >= 60) return [(m / 60).toFixed(1), "h"];
  return [String(Math.round(m)), "m"];
}

// ---- Signatures of the lists -----------------------------------------------------------

// The trades open at the account's shown moment, counted by the one rule of
// what a trade is, as the ticket's figures count them: the open trades
// already open then, and the closed ones that had opened by then and closed
// after it (`then`: how many of these; `now`: those still open, which the
// trader can close from here). At the present, `then` is 0.
export function openAtMoment(acc) {
  if (!acc) return { all: 0, now: 0, then: 0 };
  const open = acc.open.filter((p) => !acc.opensLater(p));
  const later = acc.closedLater().filter((r) => !(r.openTime > acc.time));
  const all = countPositions([...later, ...open]);
  const now = countPositions(open);
  return { all, now, then: all - now };
}

// The waiting orders as they stood at the account's shown moment: those
// placed by then (an order placed later was not waiting yet).
export function waitingAtMoment(acc) {
  if (!acc) return [];
  return acc.pending.filter((o) => !(o.placed > acc.time));
}

export const openSignature = (open, blind) => `${blind ? 1 : 0}|${open.map((p) => `${p.ticket}:${p.lots}`).join(",")}`;

export const pendingSignature = (pending, blind) =>
  `${blind ? 1 : 0}|${pending.map((o) => `${o.ticket}:${o.price}:${o.sl}:${o.tp}:${o.lots}`).join(",")}`;

export function closedSignature(closed, blind, later) {
  const newest = closed.length ? closed[closed.length - 1].ticket : 0;
  return `${blind ? 1 : 0}|${closed.length}|${newest}|${later}`;
}

// ---- The advanced strip ------------------------------------------------------------

// Whether the price has walked away from market lines: with a stop line, no
// target while R is above 0, or the side's quote further from where the
// lines were placed than the stop distance.
export function walkedAway({ market, plan, side, bid, ask, r }) {
  if (!market || !plan || !(plan.sl > 0)) return false;
  if (!(plan.tp > 0) && r > 0) return true;
  const quote = side > 0 ? ask : bid;
  const distance = plan.pts > 0 ? plan.pts : Math.abs(plan.at - plan.sl);
  return Math.abs(quote - plan.at) > distance;
}

// The pending type an order of a side makes at a price.
export function pendingTypeAt(side, price, bid, ask) {
  if (side > 0) return price > ask ? "buy stop" : "buy limit";
  return price > bid ? "sell limit" : "sell stop";
}

// The strip's two keys and its note: each key's word, the quote it shows
// (or null) and whether it is greyed; the note as [sentence, values].
export function stripKeys({ lines, pending, side, price, bid, ask, stopPoints }) {
  if (!lines) {
    return {
      buy: { word: "BUY", at: pending ? null : ask, grey: false },
      sell: { word: "SELL", at: pending ? null : bid, grey: false },
      note: ["No lines on the chart: pick a side, the stop is {n} points off.", { n: stopPoints }],
    };
  }
  const buyGrey = side < 0;
  if (pending) {
    const type = pendingTypeAt(side, price, bid, ask);
    return {
      buy: { word: pendingTypeAt(1, price, bid, ask), at: null, grey: buyGrey },
      sell: { word: pendingTypeAt(-1, price, bid, ask), at: null, grey: !buyGrey },
      note: [side > 0 ? "The stop is under the entry, so this is a {type}." : "The stop is over the entry, so this is a {type}.", { type }],
    };
  }
  return {
    buy: { word: "BUY", at: ask, grey: buyGrey },
    sell: { word: "SELL", at: bid, grey: !buyGrey },
    note: [side > 0 ? "The stop is under the price, so only a buy is possible." : "The stop is over the price, so only a sell is possible.", {}],
  };
}

// The target as a multiple of the stop, or null without both.
export const rewardOf = (stop, target) => (stop > 0 && target > 0 ? target / stop : null);

// The risk box's text: 1 decimal when it is a whole number of tenths, else as
// it stands.
export function riskShown(v) {
  return Math.abs(v * 10 - Math.round(v * 10)) < 1e-9 ? v.toFixed(1) : String(v);
}

// A box's next value after a step button: risk by 0.1 (at least 0.1), R by
// 0.5 (at least 0), written to 1 decimal.
export function stepped(which, value, dir) {
  const [step, least] = which === "risk" ? [0.1, 0.1] : [0.5, 0];
  const v = Number.isFinite(value) ? value : least;
  return Math.max(least, Math.round((v + dir * step) * 10) / 10).toFixed(1);
}
