// The order ticket's figures: plain functions of the account and the values
// in the ticket's boxes, and the crypto ticket's templates.
//
// Nothing here touches the page, so `node --test` loads it directly. Prices
// are whole price steps, distances (stop, target, trail) whole steps called
// points, money the account's money.

import { escapeHtml } from "../core/fmt.js";
import { t, tf } from "../core/i18n.js";
import { PENDING } from "./sim.js";

// A second press of the same side and kind within this many milliseconds is
// taken for a double press and ignored.
export const DOUBLE_PRESS_MS = 500;

// The leverages the crypto ticket's leverage button walks through.
export const LEVERAGES = Object.freeze([1, 2, 3, 5, 10, 20, 25, 50, 75, 100, 125]);

// The ticket's sentences.
export const TICKET_SAID = Object.freeze({
  underSmallest:
    "Risking {pct} on this stop needs less than the smallest size. The smallest, {lots} lots, risks {money} ({real}). Raise the risk, or bring the stop closer.",
  tooBigRisk: "<b>{n}</b> lots needs <b>{needs}</b> margin and you have <b>{free}</b>. The stop is too close for this risk.",
  tooBig: "<b>{n}</b> lots needs <b>{needs}</b> margin and you have <b>{free}</b>. Ask for a smaller size.",
  inSpread: "That stop is inside the spread. Set it further from the price than the spread is wide.",
  volume: "Volume <b>{n}</b> lots",
  risking: "<b>{n}</b> lots · risking <b>{money}</b> (<b>{pct}</b>)",
  riskingAway: "<b>{n}</b> lots · risking <b>{money}</b> (<b>{pct}</b>) · the stop is <b>{dist}</b> away on the price",
  rateDesk: "{sym} cannot be traded until its money can be turned into the account’s. That needs the {pair} price for this day, which is not here. Download {pair}, then trade.",
  rateDeskUnknown:
    "{sym} cannot be traded until its money can be turned into the account’s. The rate for this day is not known yet: step the replay once, or download the pair that converts it.",
  rateWeb: "{sym} cannot be traded until its money can be turned into the account’s. That needs the {pair} price for this day, and this site does not have it.",
  rateWebUnknown: "{sym} cannot be traded until its money can be turned into the account’s. The rate for this day is not known yet: step the replay once.",
});

const fill = (key, vals) => {
  const safe = {};
  for (const [k, v] of Object.entries(vals)) safe[k] = escapeHtml(v);
  return tf(key, safe);
};

const pctText = (v) => `${v.toFixed(2)}%`;

// Markup without its bold marks, for a toast.
export function plain(markup) {
  return String(markup ?? "").replace(/<\/?b>/g, "");
}

// ---- Sizes and risk -------------------------------------------------------------

// The money a stop of `stop` points risks on `lots`, commission included.
export function lossAt(acc, stop, lots) {
  return stop * acc.pointValue * lots + acc.commissionPerLot * lots;
}

// The risk-under-smallest sentence when a risk sizing asks for less than the
// smallest size, else "".
export function underSmallest(acc, riskPct, stop, money) {
  const exact = acc.riskLotsExact(riskPct, stop);
  const step = 0.01;
  if (!(exact > 0 && exact < step - 1e-9)) return "";
  const loss = lossAt(acc, stop, step);
  const balance = acc.balanceNow;
  const real = balance > 0 ? (loss / balance) * 100 : 0;
  return fill(TICKET_SAID.underSmallest, {
    pct: pctText(Number(riskPct)),
    lots: step.toFixed(2),
    money: money(loss),
    real: pctText(real),
  });
}

// The size-too-big sentence (markup), or "" when the free margin covers it.
export function sizeTooBig(acc, lots, riskSizing, money, needs = acc.marginFor(lots) + acc.entryFeeFor(lots, acc.ask)) {
  if (!(needs > acc.freeMargin + 1e-9)) return "";
  return fill(riskSizing ? TICKET_SAID.tooBigRisk : TICKET_SAID.tooBig, {
    n: lots.toFixed(2),
    needs: money(needs),
    free: money(acc.freeMargin),
  });
}

// The missing-rate sentence for a symbol and the pair its rate needs ("" or
// null when not known), on the desktop or on the web site.
export function conversionMissingFor(sym, pair, web) {
  const vals = { sym, pair: pair || "" };
  if (web) return tf(pair ? TICKET_SAID.rateWeb : TICKET_SAID.rateWebUnknown, vals);
  return tf(pair ? TICKET_SAID.rateDesk : TICKET_SAID.rateDeskUnknown, vals);
}

// The line under the forex-style ticket: {html, warn}. `box` holds the
// ticket's values: kind, stop (points), lots (snapped), riskPct, risk sizing.
// `missing` is the missing-rate sentence; `money` formats account money.
export function riskLine(acc, inst, box, { money, missing }) {
  if (acc.approxFx || acc.rateStale) return { html: escapeHtml(missing), warn: true };
  const { kind, stop, lots, riskPct, riskSizing } = box;
  const spread = Math.max(0, acc.ask - acc.bid);
  if (kind === "market" && stop > 0 && stop <= spread) return { html: escapeHtml(t(TICKET_SAID.inSpread)), warn: true };
  if (riskSizing) {
    const under = underSmallest(acc, riskPct, stop, money);
    if (under) return { html: under, warn: true };
  }
  if (lots > 0) {
    const big = sizeTooBig(acc, lots, riskSizing, money);
    if (big) return { html: big, warn: true };
  }
  if (!(stop > 0) || !(lots > 0)) return { html: lots > 0 ? fill(TICKET_SAID.volume, { n: lots.toFixed(2) }) : "", warn: false };
  const loss = lossAt(acc, stop, lots);
  const balance = acc.balanceNow;
  const vals = { n: lots.toFixed(2), money: money(loss), pct: balance > 0 ? pctText((loss / balance) * 100) : "—" };
  if (inst.group === "forex") return { html: fill(TICKET_SAID.risking, vals), warn: false };
  vals.dist = (stop * inst.point).toFixed(inst.digits);
  return { html: fill(TICKET_SAID.riskingAway, vals), warn: false };
}

// Half of a trade's size, floored to the smallest size (one unit: 0.01 lot,
// or 1e-8 on crypto); null when the trade is the smallest size.
export function halfOf(lots, crypto = false) {
  const units = crypto ? 1e8 : 100;
  const half = Math.max(1 / units, Math.floor((lots / 2) * units + 1e-6) / units);
  return half < lots - 1e-12 ? half : null;
}

// ---- Leverage ----------------------------------------------------------------------

// The leverage a market mode keeps: crypto a whole 1..125 (else 10), forex
// anything within 1..3000 (else 100).
export function clampLeverage(mode, leverage) {
  const v = Number(leverage);
  if (mode === "crypto") return Number.isFinite(v) && v >= 1 && v <= 125 ? Math.round(v) : 10;
  return Number.isFinite(v) && v >= 1 && v <= 3000 ? v : 100;
}

// The leverage a crypto order is placed with: a whole number within 1..125,
// 10 when unset.
export function orderLeverage(leverage) {
  const v = Number(leverage);
  return Number.isFinite(v) && v > 0 ? Math.min(125, Math.max(1, Math.round(v))) : 10;
}

// One press of the leverage button: {leverage, dir}. Walks up the ladder,
// turns at the top and walks down, turns at the bottom; a leverage off the
// ladder goes to its neighbour in the direction of the walk.
export function nextLeverage(leverage, dir = 1) {
  const higher = LEVERAGES.find((v) => v > leverage);
  const lower = [...LEVERAGES].reverse().find((v) => v < leverage);
  if (dir >= 0) return higher !== undefined ? { leverage: higher, dir: 1 } : { leverage: lower ?? LEVERAGES[0], dir: -1 };
  return lower !== undefined ? { leverage: lower, dir: -1 } : { leverage: higher ?? LEVERAGES[LEVERAGES.length - 1], dir: 1 };
}

// ---- Pending kinds --------------------------------------------------------------------

// The pending order a price makes for a side: a buy above the ask is a buy
// stop, else a buy limit; a sell above the bid a sell limit, else a sell stop.
export function pendingTypeFor(side, price, bid, ask) {
  if (side > 0) return price > ask ? PENDING.BUY_STOP : PENDING.BUY_LIMIT;
  return price > bid ? PENDING.SELL_LIMIT : PENDING.SELL_STOP;
}

// The pending order `trade` places: by where the price sits when `bySide`,
// else by the chosen kind.
export function orderTypeFor(side, kind, price, bid, ask, bySide) {
  const above = price > (side > 0 ? ask : bid);
  const stop = bySide ? (side > 0 ? above : !above) : kind === "stop";
  if (side > 0) return stop ? PENDING.BUY_STOP : PENDING.BUY_LIMIT;
  return stop ? PENDING.SELL_STOP : PENDING.SELL_LIMIT;
}

// ---- Plan lines -----------------------------------------------------------------------
// A plan is {sl, tp, entry, at, pts}: stop and target prices (target 0 for
// none), the entry of a pending kind (0 for market), the reference price
// when the lines were placed and the last stop distance set.

// The entry a plan is measured from: a pending kind's price (0 without one),
// or the side's quote for a market plan.
export function planEntryOf({ kind, price, side, bid, ask }) {
  if (kind !== "market") return price > 0 ? price : 0;
  return side > 0 ? ask : bid;
}

// The side a stop makes: pending kinds, a stop under the entry buys and
// over it sells; market, a stop under the bid buys and over the ask sells;
// otherwise the side stays.
export function planSideOf({ kind, entry, stop, side, bid, ask }) {
  if (kind !== "market") {
    if (!(entry > 0) || stop === entry) return side;
    return stop < entry ? 1 : -1;
  }
  if (stop < bid) return 1;
  if (stop > ask) return -1;
  return side;
}

// The target at R times the stop distance from the entry; 0 without an
// entry, a stop or an R above 0.
export function targetForR(entry, stop, side, R) {
  if (!(entry > 0) || !(stop > 0) || !(R > 0)) return 0;
  return Math.round(entry + side * R * Math.abs(entry - stop));
}

// A fresh plan: the stop `distance` points from the reference against the
// side, the target at R.
export function placePlan({ kind, side, reference, distance, R }) {
  const sl = reference - side * distance;
  return { sl, tp: targetForR(reference, sl, side, R), entry: kind === "market" ? 0 : reference, at: reference, pts: distance };
}

// The plan kept consistent with the ticket before it is used: a pending
// entry that moved takes the stop and target with it, the side follows the
// stop (the target re-placed at R when it turns), and a target on the wrong
// side of the entry goes. Answers {plan, side}.
export function settlePlan(plan, { kind, price, side, bid, ask, R }) {
  const p = { ...plan };
  if (kind !== "market" && price > 0) {
    if (p.entry > 0 && price !== p.entry) {
      const shift = price - p.entry;
      if (p.sl > 0) p.sl += shift;
      if (p.tp > 0) p.tp += shift;
    }
    p.entry = price;
  }
  if (kind === "market") p.entry = 0;
  const entryFor = (s) => planEntryOf({ kind, price, side: s, bid, ask });
  let s = side;
  if (p.sl > 0) {
    const implied = planSideOf({ kind, entry: entryFor(side), stop: p.sl, side, bid, ask });
    if (implied !== side) {
      s = implied;
      p.tp = targetForR(entryFor(s), p.sl, s, R);
    }
  }
  const entry = entryFor(s);
  if (p.tp > 0 && entry > 0 && (p.tp - entry) * s <= 0) p.tp = 0;
  return { plan: p, side: s };
}

export const PLAN_SAID = Object.freeze({
  wrongTarget: "A target sits on the other side of the entry from the stop.",
  noSeed: "Type a stop distance in the ticket first; there is no candle behind the clock to size one from.",
});

// A plan line moved (dragged, or typed in the ticket): answers {plan, side,
// R} or {error} for a target on the stop's side of the entry.
export function movePlan(plan, which, price, { kind, price: entryPrice, side, bid, ask, R }) {
  const p = { ...plan };
  const entryFor = (s) => planEntryOf({ kind, price: entryPrice, side: s, bid, ask });
  if (which === "sl") {
    p.sl = price;
    const s = planSideOf({ kind, entry: entryFor(side), stop: price, side, bid, ask });
    const entry = entryFor(s);
    p.tp = targetForR(entry, price, s, R);
    p.pts = Math.max(1, Math.round(Math.abs(entry - price)));
    return { plan: p, side: s, R };
  }
  const entry = entryFor(side);
  if (p.sl > 0 && (price - entry) * (p.sl - entry) >= 0) return { error: PLAN_SAID.wrongTarget };
  if (p.sl <= 0 && (price - entry) * side <= 0) return { error: PLAN_SAID.wrongTarget };
  p.tp = price;
  const stopDistance = p.sl > 0 ? Math.abs(entry - p.sl) : 0;
  return { plan: p, side, R: stopDistance > 0 ? Math.abs(price - entry) / stopDistance : R };
}

// The distances the ticket's stop and target boxes show while the lines are
// on: whole points, at least 1, 0 without a line.
export function planDistances(plan, entry) {
  const away = (v) => (v > 0 && entry > 0 ? Math.max(1, Math.round(Math.abs(v - entry))) : 0);
  return { sl: away(plan?.sl), tp: away(plan?.tp) };
}

// A starting stop distance: the mean range of the last (up to) 14 candles,
// else 4 × the mean range of the minute at the replay clock and up to 30
// before it (never a later one), at least 10 points either way; 0 when there
// are no minutes.
export function seedStopDistance(candles, m1, at) {
  const rows = Array.isArray(candles) ? candles.slice(-14) : [];
  if (rows.length) return Math.max(10, Math.round(rows.reduce((a, r) => a + (r.h - r.l), 0) / rows.length));
  const n = m1?.n ?? 0;
  if (!(n > 0) || !(at >= 0)) return 0;
  const last = Math.min(at, n - 1);
  const first = Math.max(0, last - 30);
  let sum = 0;
  for (let i = first; i <= last; i++) sum += m1.h[i] - m1.l[i];
  return Math.max(10, Math.round((4 * sum) / (last - first + 1)));
}

// ---- Crypto denomination ---------------------------------------------------------------

// The coin of a crypto symbol: the symbol less a dot-and-letters suffix, less
// the quote at its end, else less a trailing USD or USDT.
export function coinOf(inst) {
  const symbol = String(inst?.symbol ?? "").replace(/\.[A-Za-z]+$/, "");
  const quote = String(inst?.quote ?? "").toUpperCase();
  if (quote && symbol.toUpperCase().endsWith(quote) && symbol.length > quote.length) return symbol.slice(0, symbol.length - quote.length);
  return symbol.replace(/(USDT|USD)$/i, "");
}

export function denomFor(inst, acc) {
  const crypto = inst?.group === "crypto";
  const kind = !crypto ? "forex" : inst.market === "perp" ? "perp" : "spot";
  const base = crypto ? coinOf(inst) : "";
  const quote = String(inst?.quote || "USD").toUpperCase();
  const settle = escapeHtml(String(acc?.currency || quote).toUpperCase());
  return {
    kind,
    base,
    quote,
    settle,
    sizeUnits: crypto ? [base, quote, "%"] : [],
    digits: Number.isFinite(inst?.digits) && inst?.point ? inst.digits : 2,
    step: inst?.point || 0.01,
    contract: inst?.contract || 1,
  };
}

// "0" for 0; else 4 decimals from 1 up and 8 below, trailing zeros dropped.
export function trimCoin(amount) {
  const v = Number(amount);
  if (!Number.isFinite(v) || v === 0) return "0";
  const text = v.toFixed(Math.abs(v) >= 1 ? 4 : 8);
  const cut = text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
  return cut === "-0" ? "0" : cut;
}

// The size of a crypto order in lots, from the size box in its unit
// ("coin", "quote" or "%"), the reference price (a plain price), the
// contract and the spendable quote money.
export function cxLots(acc, { unit, size, px, contract = 1, spendable = 0 }) {
  if (!(size > 0) || !(px > 0)) return 0;
  if (unit === "quote") return acc.snapLots(size / px / contract);
  if (unit === "%") return acc.snapLots((spendable * size) / 100 / px / contract);
  return acc.snapLots(size / contract);
}

// The quote money a crypto order may use at a reference price (steps).
export function cxSpendable(acc, { side, kind, ref }) {
  const rate = acc.feeRate(kind !== "limit");
  if (acc.isSpot) {
    if (side > 0) return acc.cashNow / (1 + rate);
    return acc.heldNow(acc.baseCoin) * acc.toPrice(ref);
  }
  const lev = Math.max(1, acc.leverage || 1);
  const conv = acc.quoteToAccount > 0 ? 1 / acc.quoteToAccount : 1;
  return (Math.max(0, acc.freeMargin) * conv * lev) / (1 + lev * rate);
}

// A crypto exit price in steps from its box: the typed price ("price"), a
// percent of the reference ("pct"), or a return on margin ("roi"); 0 unless
// the box holds a number above 0.
export function cxExitPrice({ which, value, unit, ref, side, leverage, point }) {
  const v = Number(value);
  if (!(v > 0) || !(ref > 0)) return 0;
  if (unit === "price") return Math.round(v / point);
  let fraction = v / 100;
  if (unit === "roi") fraction /= Math.max(1, leverage || 1);
  const away = which === "sl" ? -side : side;
  return Math.round(ref * (1 + away * fraction));
}

// The liquidation price of an imagined isolated position, or 0.
export function liqFor(acc, lots, side, price) {
  if (!acc.isolated || !(lots > 0) || !(price > 0)) return 0;
  const imagined = {
    isolated: true,
    margin: acc.marginFor(lots, price),
    mmr: acc.maintenanceRate,
    lots,
    open: price,
    side,
    swap: 0,
    charges: [],
  };
  return acc.liqPriceOf(imagined);
}

// The next funding stamp after a moment, or null.
export function nextFunding(stamps, now) {
  for (const s of stamps ?? []) if (s[0] > now) return s;
  return null;
}

// Seconds as hours:minutes:seconds, the hours not wrapped at a day.
export function countdown(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, "0");
  return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// A move as a percent to 1 decimal, with the sign of the money it makes
// ("+" or "-", none when either shows as zero).
export function signedShare(money, fraction) {
  const shown = Math.abs(fraction * 100).toFixed(1);
  const sign = /[1-9]/.test(shown) && Math.abs(money) > 0 ? (money > 0 ? "+" : "-") : "";
  return `${sign}${shown}%`;
}

// A share of a base as a percent to 1 decimal, or a dash over a base of 0.
export function shareText(part, base) {
  return base > 0 && Number.isFinite(part) ? `${((part / base) * 100).toFixed(1)}%` : "—";
}

// ---- Crypto ticket templates ------------------------------------------------------------

export const FORMS = Object.freeze({
  spot: Object.freeze({ head: ["strip"], mid: ["side", "kind", "price", "size", "rail", "exit", "what"], foot: ["go"] }),
  perp: Object.freeze({ head: ["strip"], mid: ["margin", "side", "kind", "price", "size", "rail", "exit", "reduce", "what"], foot: ["go"] }),
});

export const IDS = Object.freeze([
  "cxStrip", "cxMargin", "cxLev", "cxSide", "cxKind", "cxPriceRow", "cxPrice", "cxLast", "cxSize", "cxSizeUnit",
  "cxEcho", "cxAvail", "cxRail", "cxExit", "cxExitBox", "cxExitUnits", "cxSL", "cxSLOut", "cxTP", "cxTPOut",
  "cxReduce", "cxWhat", "cxWhatHead", "cxWhatSum", "cxGo", "cxGoNote", "cxSizeLabel",
]);

const e = (text) => escapeHtml(t(text));

const ROWS = {
  strip: () => '<div id="cxStrip" class="cxstrip"></div>',
  margin: () =>
    '<div id="cxMargin" class="cxrow cxmargin">' +
    `<span class="seg"><button type="button" data-margin="cross">${e("Cross")}</button><button type="button" data-margin="isolated">${e("Isolated")}</button></span>` +
    `<button type="button" id="cxLev" class="chip">${e("Leverage")} <b class="mono">10x</b></button></div>`,
  side: (d) =>
    d.kind === "perp"
      ? `<div id="cxSide" class="seg cxside"><button type="button" data-side="1" class="buy">${e("Buy / Long")}</button><button type="button" data-side="-1" class="sell">${e("Sell / Short")}</button></div>`
      : `<div id="cxSide" class="seg cxside"><button type="button" data-side="1" class="buy">${e("Buy")}</button><button type="button" data-side="-1" class="sell">${e("Sell")}</button></div>`,
  kind: () =>
    `<div id="cxKind" class="seg"><button type="button" data-kind="market" class="on">${e("Market")}</button><button type="button" data-kind="limit">${e("Limit")}</button><button type="button" data-kind="stop">${e("Stop")}</button></div>`,
  price: (d) =>
    `<div id="cxPriceRow" class="cxrow" hidden><label for="cxPrice">${e("Price")}</label>` +
    `<input id="cxPrice" type="number" step="${escapeHtml(d.step)}" min="0" data-step="${escapeHtml(d.step)}">` +
    `<button type="button" id="cxLast" class="chip">${e("Last")}</button><span class="unit">${escapeHtml(d.quote)}</span></div>`,
  size: (d) =>
    `<div class="cxrow cxsize"><label for="cxSize" id="cxSizeLabel">${e(d.kind === "perp" ? "Size" : "Amount")}</label><span id="cxAvail" class="dim"></span>` +
    `<input id="cxSize" type="number" step="any" min="0" value="0.1">` +
    `<button type="button" id="cxSizeUnit" class="chip"><span>${escapeHtml(d.base)}</span> ▾</button><span id="cxEcho" class="dim"></span></div>`,
  rail: () =>
    '<div class="cxrail"><input id="cxRail" type="range" min="0" max="100" step="1" value="0">' +
    '<div class="marks"><span>0</span><span>25%</span><span>50%</span><span>75%</span><span>100%</span></div></div>',
  exit: (d) =>
    `<div class="cxrow"><button type="button" id="cxExit" class="switch" aria-pressed="false">${e("Stop loss and take profit")}</button></div>` +
    '<div id="cxExitBox" hidden>' +
    `<div id="cxExitUnits" class="seg"><button type="button" data-unit="price" class="on">${e("Price")}</button><button type="button" data-unit="pct">${e("Percent")}</button>` +
    (d.kind === "perp" ? `<button type="button" data-unit="roi">${e("Return")}</button>` : "") +
    "</div>" +
    `<div class="cxrow"><label for="cxSL">${e("Stop loss")}</label><input id="cxSL" type="number" step="any" min="0" value="0"><span id="cxSLOut" class="out"></span></div>` +
    `<div class="cxrow"><label for="cxTP">${e("Take profit")}</label><input id="cxTP" type="number" step="any" min="0" value="0"><span id="cxTPOut" class="out"></span></div>` +
    "</div>",
  reduce: () => `<div class="cxrow"><button type="button" id="cxReduce" class="switch" aria-pressed="false">${e("Reduce position only")}</button></div>`,
  what: () =>
    `<div id="cxWhat" class="cxwhat"><button type="button" id="cxWhatHead" class="fold">${e("What this order makes")} <span id="cxWhatSum" class="dim"></span></button><div class="rows"></div></div>`,
  go: () => '<button type="button" id="cxGo" class="primary cxgo"></button><div id="cxGoNote" class="note"></div>',
};

// The markup of one slot ("head", "mid", "foot") of the crypto ticket for a
// denomination; "" for forex or an unknown slot.
export function build(denom, slot) {
  const form = FORMS[denom?.kind];
  const rows = form?.[slot];
  if (!rows) return "";
  return rows.map((name) => ROWS[name](denom)).join("");
}
