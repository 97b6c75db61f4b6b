// Trading on the replay: the ticket turned into orders on the account held
// in the shared state, the close actions, the plan lines, the crypto ticket,
// the redraw of the trading view, and the trade panels with the modify
// dialog.
//
// The ticket's arithmetic lives in ticket.js; this module reads the boxes,
// asks the account and writes what it answered.

import { whenBuilt } from "../core/notyet.js";
import { S, chart } from "../chart/state.js";
import { reloadContext } from "../replay/context.js";
// The colour cells of the trade panels and the chart settings open the colour sheet.
export { wireSwatch } from "../widgets/picker.js";
import { t, tf } from "../core/i18n.js";
import { escapeHtml, faNum, figs, fixed, fixedTone, ltr } from "../core/fmt.js";
import { toast, nothingYet, retranslate, token } from "../core/dom.js";
import { text as askText } from "../widgets/ask.js";
import { WEB } from "../core/webmode.js";
import { clockDate, clockTime } from "../core/tz.js";
import { moneyText, priceText, storedOf, unitOf } from "./switching.js";
import { handsBusy, markersOf, diagRecord, challengePresent, seam } from "../replay/clock.js";
import { up } from "../core/hooks.js";
import * as T from "./ticket.js";
import { useRiskSizing, fillDataWindow, renderChartTrade } from "./ticketui.js";
import { paintSlider } from "../widgets/numfield.js";
import { tagText, halfOf, holdParts, openSignature, pendingSignature, closedSignature, rMultiple, excursionText } from "./tradeview.js";

const SAID = Object.freeze({
  noAccount: "Open an instrument before trading.",
  openPerp: "Open the perpetual to trade this pair.",
  noBid: "No live price on this chart yet — step the replay forward, or the instrument has no readable history.",
  noSize: "Set a size for the order",
  noPrice: "Set a price for the order",
  moving: "The replay is still moving. Trade once it has landed.",
  placed: "Order placed: {type} {lots} at {price}",
  coinShort: "You hold {have} {coin}, not {lots}.",
  sellLinesPending: "The lines on the chart are a sell. Move the stop under the entry, or take the lines off, to buy.",
  sellLinesMarket: "The lines on the chart are a sell. Move the stop under the price, or take the lines off, to buy.",
  buyLinesPending: "The lines on the chart are a buy. Move the stop over the entry, or take the lines off, to sell.",
  buyLinesMarket: "The lines on the chart are a buy. Move the stop over the price, or take the lines off, to sell.",
  noOther: "Reduce only: there is no position the other way to make smaller.",
  opensLater: "This trade opens later than the moment on the chart. Step forward to it, then close it.",
  noHalf: "This trade is the smallest size, so it has no half to close.",
  closed: "This trade has already closed.",
  challengeOpen: "A challenge is open. Close it first, then change the account’s settings.",
  tradeOpen: "A trade is open. Close it first, then change the leverage.",
});

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const refuse = (text, ms = 0) => toast(text, ms, "refuse");
const money = (v) => moneyText(v, S.acc);
const unit = () => unitOf(S.acc);
const price = (stored) => priceText(stored, S.inst);
const fillText = (key, vals) => tf(key, vals);

// ---- Market mode -----------------------------------------------------------------

export function isCrypto() {
  return S.marketMode === "crypto";
}

export function linesPlaced() {
  return !isCrypto() && S.linesOn && Boolean(S.plan);
}

// Switches the ticket between the forex-style and the crypto form; without
// a mode given, the open instrument's.
export function setMarketMode(mode = S.inst?.group === "crypto" ? "crypto" : "forex") {
  const crypto = mode === "crypto";
  S.marketMode = crypto ? "crypto" : "forex";
  globalThis.document?.body?.classList.toggle("crypto", crypto);
  if (S.acc) S.acc.leverage = T.clampLeverage(S.marketMode, S.acc.leverage);
  if (crypto) {
    S.plan = null;
    S.linesOn = false;
  }
  buildTicket();
  labelTradeButtons();
  ticketChanged();
}

// The trade buttons' words for the kind and the market.
export function labelTradeButtons() {
  const pending = S.orderKind !== "market";
  const crypto = isCrypto();
  const words = crypto ? (pending ? ["Place long", "Place short"] : ["Long", "Short"]) : pending ? ["Place buy", "Place sell"] : ["Buy", "Sell"];
  const [buy, sell] = [byId("btnBuy"), byId("btnSell")];
  if (buy) buy.textContent = t(words[0]);
  if (sell) sell.textContent = t(words[1]);
}

// ---- Words -------------------------------------------------------------------------

// An order type or close reason as lists show it: lower-cased, translated,
// upper-cased when it holds Latin letters.
export function stored(word) {
  const said = String(t(String(word ?? "").toLowerCase()) ?? "");
  return /[A-Za-z]/.test(said) ? said.toUpperCase() : said;
}

export function storedSaid(word) {
  const said = String(t(String(word ?? "").toLowerCase()) ?? "");
  return said ? said[0].toUpperCase() + said.slice(1) : said;
}

// A size as the trading view shows it: the coin amount on crypto, else lots.
export function sizeText(lots) {
  const acc = S.acc;
  if (isCrypto() && acc) return `${T.trimCoin(lots * (acc.inst.contract || 1))} ${acc.baseCoin}`;
  return Number(lots).toFixed(2);
}

export function marginNeeds(lots) {
  const acc = S.acc;
  return acc.marginFor(lots) + acc.entryFeeFor(lots, acc.ask);
}

export function conversionMissing() {
  const sym = S.inst?.symbol ?? "";
  const pair = S.acc?.inCoin && S.coinNeeds ? S.coinNeeds : S.crossNeeds || S.coinNeeds || "";
  return T.conversionMissingFor(ltr(sym), pair ? ltr(pair) : "", WEB);
}

// ---- Reading the ticket --------------------------------------------------------------

const num = (id) => {
  const v = Number(byId(id)?.value);
  return Number.isFinite(v) ? v : 0;
};

// The price box in steps, 0 without a price above 0.
function priceBox() {
  const v = num("inPrice");
  return v > 0 && S.inst ? storedOf(v, S.inst) : 0;
}

function boxPoints(id) {
  return Math.max(0, Math.trunc(num(id)));
}

export function ticketLots() {
  const acc = S.acc;
  if (!acc) return 0;
  if (isCrypto()) return cxLotsNow();
  if (S.sizeMode === "risk") return acc.lotsForRisk(num("inRisk"), ticketSL());
  return acc.snapLots(num("inLots"));
}

export function ticketSL() {
  if (linesPlaced()) return settledDistances().sl;
  if (isCrypto()) return cxDistance("sl");
  return boxPoints("inSL");
}

export function ticketTP() {
  if (linesPlaced()) return settledDistances().tp;
  if (isCrypto()) return cxDistance("tp");
  return boxPoints("inTP");
}

export function ticketTrail() {
  return isCrypto() ? 0 : boxPoints("inTrail");
}

// ---- Placing -------------------------------------------------------------------------

let lastPress = { side: 0, kind: "", at: -Infinity };
const clock = () => globalThis.performance?.now?.() ?? Date.now();

function pictures(before, made) {
  const acc = S.acc;
  const closedNow = acc.closed.slice(before);
  try {
    if (closedNow.length) for (const p of closedNow) seam.picture?.(p, "exit");
    else if (made && acc.open.includes(made)) seam.picture?.(made, "entry");
  } catch {
    // A picture never makes a trade fail.
  }
}

function saveRun() {
  whenBuilt(up.autosave);
}

function linesAgainst(side) {
  if (!linesPlaced() || S.planSide === side) return "";
  const pending = S.orderKind !== "market";
  if (side > 0) return pending ? SAID.sellLinesPending : SAID.sellLinesMarket;
  return pending ? SAID.buyLinesPending : SAID.buyLinesMarket;
}

// Places a market or pending order for a side; every refusal is a toast.
export function trade(side, { bySide = false, lots = null } = {}) {
  const s = side > 0 ? 1 : -1;
  const at = clock();
  if (lastPress.side === s && lastPress.kind === S.orderKind && at - lastPress.at < T.DOUBLE_PRESS_MS) return;
  lastPress = { side: s, kind: S.orderKind, at };
  const against = linesAgainst(s);
  if (against) return refuse(t(against));
  S.planSide = s;
  markSide();
  const acc = S.acc;
  if (!acc) return refuse(t(SAID.noAccount));
  if (acc.locked) return refuse(`${t(acc.locked)} ${t(SAID.openPerp)}`);
  if (!(acc.bid > 0)) return refuse(t(SAID.noBid));
  const crypto = isCrypto();
  if (crypto) acc.leverage = T.orderLeverage(acc.leverage);
  const given = lots !== null && lots !== undefined;
  const size = given ? Number(lots) : ticketLots();
  if (!(size > 0)) return refuse(t(SAID.noSize));
  if (crypto && acc.isPerp && S.cxReduce) return reduceOnly(s, size);
  if (acc.approxFx || acc.rateStale) return refuse(conversionMissing(), 8000);
  if (!given && !crypto && S.sizeMode === "risk") {
    const under = T.underSmallest(acc, num("inRisk"), ticketSL(), money);
    if (under) return refuse(T.plain(under), 8000);
  }
  if (crypto) {
    const wrong = cxExitsWrong(s);
    if (wrong) return refuse(t(wrong));
  }
  const pending = S.orderKind !== "market";
  let at_ = 0;
  if (pending) {
    at_ = crypto ? cxPriceBox() : priceBox();
    if (!(at_ > 0)) return refuse(t(SAID.noPrice));
  }
  if (handsBusy()) return refuse(t(SAID.moving));
  const stop = ticketSL();
  const target = ticketTP();
  const trail = ticketTrail();
  if (pending) {
    const type = T.orderTypeFor(s, S.orderKind, at_, acc.bid, acc.ask, bySide);
    const sl = stop > 0 ? at_ - s * stop : 0;
    const tp = target > 0 ? at_ + s * target : 0;
    const out = acc.placeOrder(type, size, at_, sl, tp, 0, { trail });
    if (out?.error) refuse(t(out.error));
    else toast(fillText(SAID.placed, { type: t(type), lots: ltr(sizeText(out.lots)), price: ltr(price(at_)) }));
    render();
    return;
  }
  const before = acc.closed.length;
  const out = acc.market(s, size, stop, target, trail);
  if (!out) return;
  if (out.error) return refuseMarket(out, size);
  render();
  pictures(before, out);
  saveRun();
}

function refuseMarket(out, size) {
  const acc = S.acc;
  if (out.why === "not enough free margin" && !isCrypto()) {
    const lots = acc.snapLots(size);
    return refuse(T.plain(T.sizeTooBig(acc, lots, S.sizeMode === "risk", money, marginNeeds(lots)) || t(out.error)));
  }
  if (out.vals && "have" in out.vals && "coin" in out.vals) {
    const { have, coin, lots } = out.vals;
    return refuse(fillText(SAID.coinShort, { have: T.trimCoin(have), coin: ltr(coin), lots: T.trimCoin(lots) }), 6000);
  }
  if (out.why && out.why !== out.error) return refuse(t(out.why), 6000);
  return refuse(t(out.error));
}

function reduceOnly(side, size) {
  const acc = S.acc;
  if (handsBusy()) return refuse(t(SAID.moving));
  const others = acc.open.filter((p) => p.side === -side && !acc.opensLater(p));
  if (!others.length) return refuse(t(SAID.noOther));
  if (S.orderKind === "market") {
    closing(() => acc.reduce(side, size));
    return;
  }
  const at = cxPriceBox();
  if (!(at > 0)) return refuse(t(SAID.noPrice));
  const type = T.orderTypeFor(side, S.orderKind, at, acc.bid, acc.ask, false);
  const out = acc.placeOrder(type, size, at, 0, 0, 0, { reduceOnly: true });
  if (out?.error) return refuse(t(out.error));
  toast(fillText(SAID.placed, { type: t(type), lots: ltr(sizeText(out.lots)), price: ltr(price(at)) }));
  render();
  saveRun();
}

// ---- Closing -------------------------------------------------------------------------

// Runs a close on the account: an error is shown; else the view redraws,
// the closed rows' exit pictures are taken and the run is saved.
function closing(work) {
  const acc = S.acc;
  const before = acc.closed.length;
  const out = work();
  if (out?.error) {
    refuse(t(out.error));
    return false;
  }
  render();
  pictures(before, null);
  saveRun();
  return true;
}

function findOpen(ticket) {
  return S.acc?.open.find((p) => p.ticket === ticket) ?? null;
}

// Closes one trade at the market; answers whether it was found.
export function closeOne(ticket) {
  const acc = S.acc;
  const p = findOpen(ticket);
  if (!p) return false;
  if (handsBusy()) {
    refuse(t(SAID.moving));
    return true;
  }
  if (acc.opensLater(p)) {
    refuse(t(SAID.opensLater), 6000);
    return true;
  }
  closing(() => acc.closePosition(p));
  return true;
}

// Closes every open trade the filter passes (given the trade and its
// profit now), trade by trade; those that open later than the shown moment
// stay and are named once.
export function closeAll(filter = null) {
  const acc = S.acc;
  if (!acc) return refuse(t(SAID.noAccount));
  if (handsBusy()) return refuse(t(SAID.moving));
  const before = acc.closed.length;
  let later = 0;
  for (const p of acc.open.slice()) {
    if (filter && !filter(p, acc.profitOf(p))) continue;
    if (acc.opensLater(p)) {
      later++;
      continue;
    }
    acc.closePosition(p);
  }
  if (later) refuse(t(SAID.opensLater), 6000);
  render();
  pictures(before, null);
  if (acc.closed.length > before) saveRun();
}

export function closeHalf(ticket) {
  const acc = S.acc;
  const p = findOpen(ticket);
  if (!p) return false;
  if (handsBusy()) return refuse(t(SAID.moving));
  if (acc.opensLater(p)) return refuse(t(SAID.opensLater), 6000);
  const half = T.halfOf(p.lots, acc.inst.group === "crypto");
  if (half === null) return refuse(t(SAID.noHalf));
  return closing(() => acc.partialClose(p, half));
}

// ---- Plan lines ------------------------------------------------------------------------

const R_KEY = "ctarew";

function readR() {
  try {
    const v = Number(globalThis.localStorage?.getItem(R_KEY));
    if (v > 0) S.planR = v;
  } catch {
    // The default stays.
  }
}
readR();

function keepR() {
  try {
    globalThis.localStorage?.setItem(R_KEY, String(S.planR));
  } catch {
    // Kept for this page only.
  }
}

function planContext() {
  const acc = S.acc;
  return { kind: S.orderKind, price: priceBox(), side: S.planSide, bid: acc?.bid ?? 0, ask: acc?.ask ?? 0, R: S.planR };
}

export function planEntry() {
  if (!S.acc) return 0;
  const c = planContext();
  return T.planEntryOf(c);
}

function settle() {
  if (!S.plan || !S.acc) return;
  const { plan, side } = T.settlePlan(S.plan, planContext());
  S.plan = plan;
  if (side !== S.planSide) {
    S.planSide = side;
    markSide();
  }
}

function settledDistances() {
  settle();
  return T.planDistances(S.plan, planEntry());
}

export function planTargetForR(plan) {
  return T.targetForR(planEntry(), plan?.sl ?? 0, S.planSide, S.planR);
}

export function seedStopDistance() {
  const candles = S.hist?.length ? S.hist : S.forming ? [S.forming] : [];
  return T.seedStopDistance(candles, S.m1, S.m1i);
}

export function placeLines({ points } = {}) {
  const acc = S.acc;
  if (!acc || !(acc.bid > 0) || isCrypto()) return;
  useRiskSizing();
  const distance = points > 0 ? Math.round(points) : boxPoints("inSL") || seedStopDistance();
  if (!(distance > 0)) return refuse(t(T.PLAN_SAID.noSeed));
  const side = S.planSide || 1;
  S.planSide = side;
  if (S.orderKind !== "market" && !(priceBox() > 0)) setPriceText(price(acc.bid));
  const reference = S.orderKind !== "market" ? priceBox() : side > 0 ? acc.ask : acc.bid;
  S.plan = T.placePlan({ kind: S.orderKind, side, reference, distance, R: S.planR });
  S.linesOn = true;
  ticketChanged();
}

export function takeLinesOff() {
  const plan = S.plan;
  if (plan && plan.sl > 0 && plan.pts > 0) {
    setBox("inSL", plan.pts);
    if (S.planR > 0) setBox("inTP", Math.round(plan.pts * S.planR));
  }
  S.linesOn = false;
  S.plan = null;
  ticketChanged();
}

// A plan line moved by a drag or typed in the ticket (price in steps).
export function planMoved(which, value) {
  if (!S.plan || !S.acc) return;
  settle();
  const out = T.movePlan(S.plan, which, Math.round(value), planContext());
  if (out.error) {
    refuse(t(out.error));
    ticketChanged();
    return;
  }
  S.plan = out.plan;
  if (out.side !== S.planSide) {
    S.planSide = out.side;
    markSide();
  }
  if (out.R !== S.planR) {
    S.planR = out.R;
  }
  keepR();
  ticketChanged();
}

// The plan record the chart draws, or null.
function chartPlanForex() {
  if (!linesPlaced() || !S.acc) return null;
  const acc = S.acc;
  const entry = planEntry();
  const p = S.plan;
  const stopPts = p.sl > 0 && entry > 0 ? Math.abs(entry - p.sl) : 0;
  const plan = {
    plan: true,
    entry,
    showEntry: S.orderKind !== "market",
    side: S.planSide,
    sl: p.sl,
    tp: p.tp,
    liq: 0,
    sayEntry: (at) => `${stored(T.pendingTypeFor(S.planSide, at, acc.bid, acc.ask))} ${ltr(price(at))}`,
    sayStop: (pts) => {
      const whole = Math.max(1, Math.round(pts));
      const lots = acc.lotsForRisk(num("inRisk"), whole);
      const said = `${t("SL")} ${ltr(whole)}`;
      return lots > 0 ? `${said} · ${ltr(lots.toFixed(2))} · ${ltr(`${money(T.lossAt(acc, whole, lots))} ${unit()}`)}` : said;
    },
    sayTarget: (pts) => {
      const whole = Math.max(1, Math.round(pts));
      return stopPts > 0 ? `${t("TP")} ${ltr(whole)} · ${ltr(`${(pts / stopPts).toFixed(1)}R`)}` : `${t("TP")} ${ltr(whole)}`;
    },
  };
  return plan;
}

// Settles the plan, mirrors it into the boxes and redraws the risk line,
// the chart strip and the chart.
export function ticketChanged() {
  if (linesPlaced()) {
    settle();
    const d = T.planDistances(S.plan, planEntry());
    const typing = globalThis.document?.activeElement?.id;
    if (typing !== "inSL") setBox("inSL", d.sl);
    if (typing !== "inTP") setBox("inTP", d.tp);
  }
  markLines();
  drawRiskLine();
  if (isCrypto()) drawCrypto();
  chart.plan = isCrypto() ? chartPlanCrypto() : chartPlanForex();
  chart.draw();
}

function setBox(id, v) {
  const box = byId(id);
  if (box) box.value = String(v);
}

function setPriceText(text) {
  const box = byId("inPrice");
  if (box) box.value = text;
}

function markSide() {
  for (const b of globalThis.document?.querySelectorAll("#cxSide [data-side]") ?? []) b.classList.toggle("on", Number(b.dataset.side) === S.planSide);
}

function markLines() {
  const b = byId("btnLines");
  if (!b) return;
  b.textContent = t(linesPlaced() ? "Take the lines off" : "Place the lines");
  b.classList.toggle("on", linesPlaced());
}

// ---- The risk line -------------------------------------------------------------------

function drawRiskLine() {
  const line = byId("riskLine");
  if (!line) return;
  const acc = S.acc;
  if (!acc || !S.inst || isCrypto() || !(acc.bid > 0)) {
    line.innerHTML = "";
    line.classList.remove("over");
    return;
  }
  const { html, warn } = T.riskLine(
    acc,
    S.inst,
    { kind: S.orderKind, stop: ticketSL(), lots: ticketLots(), riskPct: num("inRisk"), riskSizing: S.sizeMode === "risk" },
    { money, missing: conversionMissing() },
  );
  if (line.innerHTML !== html) line.innerHTML = html;
  line.classList.toggle("over", warn);
}

// ---- The crypto ticket -------------------------------------------------------------------

let levDir = 1;

// Builds the crypto form in its three containers (empties them outside crypto).
export function buildTicket() {
  const slots = { head: byId("cxHead"), mid: byId("cxMid"), foot: byId("cxFoot") };
  if (!isCrypto() || !S.inst) {
    for (const el of Object.values(slots)) if (el) el.innerHTML = "";
    S.denom = null;
    return;
  }
  S.denom = T.denomFor(S.inst, S.acc);
  for (const [slot, el] of Object.entries(slots)) if (el) el.innerHTML = T.build(S.denom, slot);
  S.cxSizeUnit = S.denom.base;
  S.cxExitUnit = "price";
  const what = byId("cxWhat");
  what?.classList.toggle("open", S.cxWhatOpen);
  writeLeverage();
  markSide();
  for (const b of globalThis.document?.querySelectorAll("#cxKind [data-kind]") ?? []) b.classList.toggle("on", b.dataset.kind === S.orderKind);
  byId("cxPriceRow")?.toggleAttribute("hidden", S.orderKind === "market");
  byId("cxExit")?.setAttribute("aria-pressed", String(S.cxExit));
  byId("cxExitBox")?.toggleAttribute("hidden", !S.cxExit);
  byId("cxReduce")?.setAttribute("aria-pressed", String(S.cxReduce));
  paintSlider(byId("cxRail"));
  drawCrypto();
}

function writeLeverage() {
  const b = byId("cxLev")?.querySelector("b");
  if (b) b.textContent = `${S.acc?.leverage ?? 10}x`;
  for (const m of globalThis.document?.querySelectorAll("#cxMargin [data-margin]") ?? []) m.classList.toggle("on", m.dataset.margin === (S.acc?.marginMode ?? "cross"));
}

// The crypto reference price: a pending kind's price box, else the side's quote.
export function cxRef() {
  const acc = S.acc;
  if (!acc) return 0;
  if (S.orderKind !== "market") {
    const at = cxPriceBox();
    if (at > 0) return at;
  }
  return S.planSide > 0 ? acc.ask : acc.bid;
}

function cxPriceBox() {
  const v = num("cxPrice");
  return v > 0 && S.inst ? storedOf(v, S.inst) : 0;
}

function cxUnit() {
  const d = S.denom;
  if (!d) return "coin";
  if (S.cxSizeUnit === "%") return "%";
  if (S.cxSizeUnit === d.quote && d.quote !== d.base) return "quote";
  return "coin";
}

export function cxSpendableNow() {
  const acc = S.acc;
  return acc ? T.cxSpendable(acc, { side: S.planSide, kind: S.orderKind, ref: cxRef() }) : 0;
}

function cxLotsNow() {
  const acc = S.acc;
  const ref = cxRef();
  if (!acc || !(ref > 0)) return 0;
  return T.cxLots(acc, { unit: cxUnit(), size: num("cxSize"), px: acc.toPrice(ref), contract: acc.inst.contract || 1, spendable: cxSpendableNow() });
}

function cxExitAt(which) {
  if (!S.cxExit || !S.acc) return 0;
  return T.cxExitPrice({
    which,
    value: byId(which === "sl" ? "cxSL" : "cxTP")?.value,
    unit: S.cxExitUnit,
    ref: cxRef(),
    side: S.planSide,
    leverage: S.acc.leverage,
    point: S.inst.point,
  });
}

function cxDistance(which) {
  const at = cxExitAt(which);
  return at > 0 ? Math.abs(cxRef() - at) : 0;
}

function cxExitsWrong(side) {
  const acc = S.acc;
  if (!S.cxExit) return "";
  const sl = cxExitAt("sl");
  const tp = cxExitAt("tp");
  if (!(sl > 0) && !(tp > 0)) return "";
  return acc.exitsWrong(side, sl, tp, S.orderKind !== "market" ? cxRef() : 0);
}

// The walk of the leverage button.
export function openLeverage() {
  const acc = S.acc;
  if (!acc) return;
  if (challengePresent()) return refuse(t(SAID.challengeOpen), 6000);
  if (acc.open.some((p) => !p.isolated)) return refuse(t(SAID.tradeOpen), 6000);
  const next = T.nextLeverage(acc.leverage, levDir);
  levDir = next.dir;
  acc.leverage = next.leverage;
  writeLeverage();
  render();
}

export function setMarginMode(mode) {
  const acc = S.acc;
  if (!acc) return;
  if (challengePresent()) return refuse(t(SAID.challengeOpen), 6000);
  acc.configure({ marginMode: mode });
  writeLeverage();
  cxChanged();
}

export function cxChanged() {
  drawCrypto();
  chart.plan = chartPlanCrypto();
  chart.draw();
}

const signedMoney = (v) => {
  const shown = money(Math.abs(v));
  return `${v > 0 && /[1-9]/.test(shown) ? "+" : v < 0 && /[1-9]/.test(shown) ? "-" : ""}${shown}`;
};

// The money an exit makes at a price on `lots`, in account money.
function exitMove(at, lots) {
  const acc = S.acc;
  const ref = cxRef();
  return (at - ref) * S.planSide * acc.inst.point * lots * (acc.inst.contract || 1) * acc._toAccountAt(at);
}

function fundingState() {
  const acc = S.acc;
  if (!S.fundingKnown || !acc?.funding?.length) return { text: t(WEB ? "not available yet" : "not downloaded"), stamp: null };
  const next = T.nextFunding(acc.funding, acc.time);
  if (!next) return { text: "—", stamp: null };
  return { stamp: next, text: "" };
}

function fundingMarkup(valueOnly = false) {
  const acc = S.acc;
  const f = fundingState();
  if (!f.stamp) return escapeHtml(f.text);
  const [at, rate] = f.stamp;
  const shown = (Math.abs(rate) * 100).toFixed(4);
  const zero = !/[1-9]/.test(shown);
  const tone = zero ? "" : rate > 0 ? "loss" : "gain";
  const figure = `${zero ? "" : rate > 0 ? "+" : "-"}${shown}%`;
  if (valueOnly) return `<span class="${tone}">${escapeHtml(figure)}</span>`;
  return `<span class="${tone}">${escapeHtml(figure)}</span> <span class="mono dim">${escapeHtml(T.countdown(at - acc.time))}</span>`;
}

function row(label, value, cls = "") {
  return `<div class="cxline ${cls}"><span>${escapeHtml(label)}</span><b>${value}</b></div>`;
}

function drawCrypto() {
  const acc = S.acc;
  const d = S.denom;
  if (!isCrypto() || !acc || !d || !byId("cxStrip")) return;
  const inst = acc.inst;
  const ref = cxRef();
  const px = acc.toPrice(ref);
  const lots = cxLotsNow();
  const contract = inst.contract || 1;
  const value = lots * contract * px;
  const rate = acc.feeRate(S.orderKind !== "limit");
  const quote = escapeHtml(d.quote);
  const settle = d.settle;
  const coin = escapeHtml(d.base);
  const spot = acc.isSpot;

  // 1. the strip
  const strip = [
    row(t("Last price"), acc.bid > 0 ? escapeHtml(price(acc.bid)) : "—"),
    row(t("Spread"), `${escapeHtml(((acc.ask - acc.bid) * inst.point).toFixed(inst.digits))} ${quote}`),
    spot ? row(t("You hold"), `${escapeHtml(T.trimCoin(acc.heldNow(d.base)))} ${coin}`) : row(t("Funding"), fundingMarkup()),
  ].join("");
  setHtml("cxStrip", strip);

  // 2. the size echo
  const spendable = cxSpendableNow();
  const sellingSpot = spot && S.planSide < 0;
  const avail = sellingSpot
    ? `${escapeHtml(t("you hold"))} ${figs(`${escapeHtml(T.trimCoin(acc.heldNow(d.base)))} ${coin}`)}`
    : `${escapeHtml(t("free"))} ${figs(`${escapeHtml(money(spot ? acc.cashNow : acc.freeMargin))} ${settle}`)}`;
  setHtml("cxAvail", avail);
  const u = cxUnit();
  const unitLabel = byId("cxSizeUnit")?.querySelector("span");
  if (unitLabel) unitLabel.textContent = S.cxSizeUnit || d.base;
  const echo = [];
  if (lots > 0) {
    if (u !== "coin") echo.push(figs(`${escapeHtml(T.trimCoin(lots * contract))} ${coin}`));
    if (u !== "quote") echo.push(figs(`${escapeHtml(value.toFixed(2))} ${quote}`));
    if (u !== "%") echo.push(figs(escapeHtml(T.shareText(value, spendable))));
  }
  // Each amount with its unit reads left to right in a Persian line.
  setHtml("cxEcho", echo.length ? `≈ ${echo.join(" · ")}` : "");

  // 3. the exits
  for (const [which, out] of [["sl", "cxSLOut"], ["tp", "cxTPOut"]]) {
    const at = cxExitAt(which);
    if (!(at > 0) || !(lots > 0)) {
      setHtml(out, "");
      continue;
    }
    const move = exitMove(at, lots);
    const other = S.cxExitUnit === "price" ? `${(((at - ref) / ref) * 100).toFixed(1)}%` : price(at);
    setHtml(out, `<span class="${move < 0 ? "loss" : "gain"}">${escapeHtml(signedMoney(move))} ${settle}</span> <span class="dim">${escapeHtml(other)}</span>`);
  }

  // 4. what it makes
  const fee = value * rate * acc.quoteToAccount;
  const ratePct = `${(rate * 100).toFixed(3)}%`;
  let rows = "";
  let summary = "";
  if (!(lots > 0)) rows = row(t("Set a size"), "");
  else if (spot) {
    const buy = S.planSide > 0;
    rows =
      row(t("Total cost"), `${escapeHtml(value.toFixed(2))} ${quote}`) +
      row(`${t("Fee")} ${ratePct}`, `${escapeHtml(money(fee))} ${settle}`) +
      row(fillText("{coin} you get", { coin: d.base }), buy ? `${escapeHtml(T.trimCoin(lots * contract))} ${coin}` : `${escapeHtml((value - fee).toFixed(2))} ${quote}`) +
      row(t("Left after it"), `${escapeHtml(money(acc.balanceNow + (buy ? -(value + fee) : value - fee)))} ${settle}`);
    summary = `${escapeHtml(value.toFixed(2))} ${quote}`;
  } else {
    const margin = acc.marginFor(lots, ref);
    const liq = T.liqFor(acc, lots, S.planSide, ref);
    const liqText = acc.isolated
      ? liq > 0
        ? `${escapeHtml(price(liq))} <span class="dim">${escapeHtml(Math.abs(((liq - ref) / ref) * 100).toFixed(1))}% ${escapeHtml(t(liq < ref ? "below" : "above"))}</span>`
        : "—"
      : escapeHtml(t("the whole account, not this trade"));
    const f = fundingState();
    const funding = f.stamp
      ? (() => {
          const pay = Math.abs(value * f.stamp[1] * acc.quoteToAccount);
          const sign = -f.stamp[1] * S.planSide;
          return `${escapeHtml(signedMoney(sign < 0 ? -pay : pay))} ${settle}`;
        })()
      : escapeHtml(f.text);
    rows =
      row(t("Position value"), `${escapeHtml(value.toFixed(2))} ${quote}`) +
      row(t("Margin"), `${escapeHtml(money(margin))} ${settle}`) +
      row(t("Liquidation price"), liqText) +
      row(`${t("Entry fee")} ${ratePct}`, `${escapeHtml(money(fee))} ${settle}`) +
      row(t("Funding every 8 hours"), funding);
    summary = `${escapeHtml(money(margin))} ${settle} · ${acc.isolated && liq > 0 ? escapeHtml(price(liq)) : escapeHtml(t("the whole account, not this trade"))}`;
  }
  const what = byId("cxWhat");
  if (what) {
    what.classList.toggle("open", S.cxWhatOpen);
    const box = what.querySelector(".rows");
    if (box && box.innerHTML !== rows) box.innerHTML = rows;
  }
  setHtml("cxWhatSum", summary);

  // 5. the order button and its note
  const go = byId("cxGo");
  if (go) {
    const perp = acc.isPerp;
    const word = perp ? (S.planSide > 0 ? "Long {size}" : "Short {size}") : S.planSide > 0 ? "Buy {size}" : "Sell {size}";
    go.textContent = lots > 0 ? fillText(word, { size: `${T.trimCoin(lots * contract)} ${d.base}` }) : t("Set a size");
    go.classList.toggle("sell", S.planSide < 0);
    const wrong = cxExitsWrong(S.planSide);
    const reason = perp && S.cxReduce ? (lots > 0 ? null : { why: "no size" }) : acc.refuseReason(S.planSide, lots);
    go.disabled = Boolean(reason) || Boolean(wrong);
    let note;
    if (wrong) note = t(wrong);
    else if (reason?.why === "no conversion rate") note = conversionMissing();
    else if (reason && lots > 0) note = reason.vals && "have" in reason.vals ? fillText(SAID.coinShort, { have: T.trimCoin(reason.vals.have), coin: reason.vals.coin, lots: T.trimCoin(reason.vals.lots) }) : t(reason.said);
    else if (S.orderKind === "market") note = fillText("{key} does it too", { key: S.planSide > 0 ? "B" : "S" });
    else note = t("It waits until the price reaches it");
    const noteEl = byId("cxGoNote");
    if (noteEl && noteEl.textContent !== note) noteEl.textContent = note;
  }
}

function chartPlanCrypto() {
  const acc = S.acc;
  if (!isCrypto() || !acc || !S.denom || !(acc.bid > 0)) return null;
  const ref = cxRef();
  if (!(ref > 0)) return null;
  const lots = cxLotsNow();
  const sl = cxExitAt("sl");
  const tp = cxExitAt("tp");
  const liq = lots > 0 ? T.liqFor(acc, lots, S.planSide, ref) : 0;
  const showEntry = S.orderKind !== "market";
  if (!showEntry && !(sl > 0) && !(tp > 0) && !(liq > 0)) return null;
  const settle = S.denom.settle;
  const moveAt = (at) => (lots > 0 ? ` ${ltr(`${signedMoney(exitMove(at, lots))} ${settle}`)}` : "");
  return {
    plan: true,
    entry: ref,
    showEntry,
    side: S.planSide,
    sl,
    tp,
    liq,
    sayEntry: (at) => `${stored(T.pendingTypeFor(S.planSide, at, acc.bid, acc.ask))} ${ltr(price(at))}`,
    sayStop: (pts) => `${t("SL")} ${ltr(price(ref - S.planSide * pts))}${moveAt(ref - S.planSide * pts)}`,
    sayTarget: (pts) => `${t("TP")} ${ltr(price(ref + S.planSide * pts))}${moveAt(ref + S.planSide * pts)}`,
    sayLiq: (at) => `${t("Liquidation price")} ${ltr(price(at))}`,
  };
}

function setHtml(id, html) {
  const el = byId(id);
  if (el && el.innerHTML !== html) el.innerHTML = html;
}

function setText(id, text) {
  const el = byId(id);
  if (el && el.textContent !== text) el.textContent = text;
}

// ---- The redraw -----------------------------------------------------------------------

// The quote the view shows: the live tail's last close while playing with
// one, else the account's.
function liveQuote() {
  const acc = S.acc;
  const tail = S.playing && S.liveTail?.length ? S.liveTail[S.liveTail.length - 1] : null;
  if (tail && acc) return { bid: tail.c, ask: tail.c + Math.max(0, acc.ask - acc.bid) };
  return { bid: acc?.bid ?? 0, ask: acc?.ask ?? 0 };
}

let openCount = -1;

// Redraws the trading view.
export function render() {
  const started = clock();
  const acc = S.acc;
  const inst = S.inst;
  const tail = S.liveTail && S.liveTail.length ? S.liveTail : S.forming;
  chart.setData(S.hist, tail);
  if (inst) {
    setText("chartSym", S.blind ? "" : inst.symbol);
    setText("chartWhat", S.blind ? "" : `${S.tf} · ${inst.name ?? ""}`);
    setText("chartSession", S.blind || !acc ? "" : up.sessionAt(acc.time || S.now));
  }
  const live = liveQuote();
  if (acc) {
    chart.positions = acc.open.filter((p) => !acc.opensLater(p));
    chart.orders = acc.pending.filter((o) => !(o.placed > acc.time));
    chart.markers = S.review ? [] : markersOf(acc);
    chart.profitOf = (p) => acc.profitOf(p);
    chart.levelsOf = (p) => acc.levelsNow(p);
    chart.sizeOf = sizeText;
    chart.moneyOf = (v) => money(v);
  } else {
    chart.positions = [];
    chart.orders = [];
    chart.markers = [];
  }
  if (!chart.drag) chart.plan = isCrypto() ? chartPlanCrypto() : chartPlanForex();
  chart.priceLine = live.bid;
  chart.askLine = live.ask;
  chart.blind = S.blind;
  globalThis.document?.body?.classList.toggle("blind", Boolean(S.blind));
  seam.updateBlindBar?.();
  chart.draw();
  if (S.context) reloadContext();
  if (acc) {
    setText("clockDate", S.blind ? "—" : clockDate(acc.time || S.now));
    setText("clockTime", S.blind ? "—" : clockTime(acc.time || S.now));
  }
  whenBuilt(up.renderIndicatorLegend);
  whenBuilt(() => up.syncShell());
  if (S.useTicks && acc) {
    const mark = byId("tickMark");
    if (mark) {
      mark.textContent = t(acc.usedTicks ? "ticks" : "four prices");
      mark.title = S.tickNote ? "Real ticks are not available for this minute, so it is walked as four prices." : "";
    }
  }
  if (acc && inst) {
    drawQuote(live);
    drawAccount(acc);
    drawRiskLine();
    if (isCrypto()) drawCrypto();
  }
  renderPanels();
  if (inst) withClockCard((card) => {
    card.drawZoneChip();
    card.maybeTell();
  });
  const ms = clock() - started;
  if (ms >= 40) diagRecord("op", "render", ms);
}

function drawQuote(live) {
  setText("qBid", live.bid > 0 ? price(live.bid) : "—");
  setText("qAsk", live.ask > 0 ? price(live.ask) : "—");
  setText("qSpread", live.bid > 0 ? String(Math.max(0, live.ask - live.bid)) : "—");
}

const percentOf = (v) => `${v > 0 ? "+" : v < 0 && /[1-9]/.test(Math.abs(v).toFixed(2)) ? "-" : ""}${Math.abs(v).toFixed(2)}%`;

function ring(id, share, warn = false) {
  const el = byId(id);
  if (!el) return;
  const f = Math.max(0, Math.min(1, Number.isFinite(share) ? share : 0));
  el.style.setProperty("--at", String(f));
  el.classList.toggle("warn", warn);
}

function drawAccount(acc) {
  const start = acc.startBalance;
  const equity = acc.equityNowAt();
  const floating = acc.shownFloatingAt();
  setText("aBal", money(acc.balanceNow));
  setText("aEq", money(equity));
  setText("aEq2", money(equity));
  const fl = byId("aFloat");
  if (fl) {
    fl.textContent = signedMoney(floating);
    fl.classList.toggle("loss", floating < 0 && /[1-9]/.test(money(floating)));
    fl.classList.toggle("gain", floating > 0 && /[1-9]/.test(money(floating)));
  }
  ring("eqRing", start > 0 ? Math.abs(equity - start) / start / 0.1 : 0);
  setText("eqPct", start > 0 ? percentOf(((equity - start) / start) * 100) : "—");
  const bar = byId("floatBar");
  if (bar) {
    const reach = start > 0 ? Math.min(1, Math.abs(floating) / (0.05 * start)) : 0;
    bar.style.setProperty("--reach", String(reach));
    bar.classList.toggle("loss", floating < 0);
  }
  const margin = acc.margin;
  setText("aMargin", money(margin));
  setText("aFree", money(acc.freeMargin));
  drawLevelTile(acc, equity, floating, margin);
  setText("aDD", `${((acc.maxDrawdown ?? 0) * 100).toFixed(1)}%`);
  const open = acc.open.filter((p) => !acc.opensLater(p)).length;
  const cnt = byId("cntOpen");
  if (cnt) {
    if (openCount !== -1 && open !== openCount) {
      cnt.classList.remove("blink");
      void cnt.offsetWidth;
      cnt.classList.add("blink");
    }
  }
  openCount = open;
  showCloseRow();
}

// The close-all buttons stand over the open trades, while there are some.
function showCloseRow() {
  byId("closeRow")?.toggleAttribute("hidden", !(openCount > 0) || panels.tab !== "open");
}

function drawLevelTile(acc, equity, floating, margin) {
  const cap = byId("lvlCap");
  const val = byId("lvlVal");
  const sub = byId("lvlSub");
  if (!cap || !val) return;
  let used = 0;
  if (acc.isSpot) {
    const held = acc.heldNow(acc.baseCoin);
    cap.textContent = t("Holding");
    val.textContent = `${T.trimCoin(held)} ${acc.baseCoin}`;
    if (sub) sub.textContent = money(held * acc.toPrice(acc.bid));
  } else if (acc.isPerp) {
    const roe = margin > 0 ? (floating / margin) * 100 : NaN;
    const share = equity > 0 ? (margin / equity) * 100 : 0;
    const mark = acc.stopOutLevel > 0 ? 10000 / acc.stopOutLevel : Infinity;
    cap.textContent = t("Return on margin");
    val.textContent = Number.isFinite(roe) ? `${roe > 0 ? "+" : roe < 0 && /[1-9]/.test(Math.abs(roe).toFixed(1)) ? "-" : ""}${Math.abs(roe).toFixed(1)}%` : "—";
    if (sub) {
      sub.textContent = `${share.toFixed(1)}% · ${acc.leverage}×`;
      sub.classList.toggle("warn", share >= mark);
    }
    used = Number.isFinite(mark) ? share / mark : 0;
  } else {
    const level = acc.marginLevel;
    cap.textContent = t("Margin level");
    const shown = Number.isFinite(level) && margin > 0 ? `${Math.round(level)}%` : "—";
    val.textContent = shown;
    val.classList.toggle("warn", Number.isFinite(level) && margin > 0 && level < 100);
    if (sub) sub.textContent = "";
    used = Number.isFinite(level) && level > 0 && margin > 0 ? 100 / level : 0;
  }
  ring("lvlRing", used, used >= 0.75);
  setText("lvlRoom", acc.isSpot ? "" : t("room left"));
}

// The clock chip's module, loaded when first needed: the first redraw with
// a market open, or the chip's first press (the shell hands its loader down).
let clockCard = null;
function withClockCard(use) {
  clockCard ??= up.clockCard() ?? null;
  clockCard?.then(use, (e) => console.error(e));
}
globalThis.document?.getElementById("clockZone")?.addEventListener("click", (event) => {
  event.preventDefault();
  withClockCard((card) => card.toggleClockCard());
});

// ---- The trade panels ----------------------------------------------------------
//
// The dock under the chart: open trades, waiting orders, closed trades and the
// report, each in a panel of #dockBody, and the modify dialog. All figures are
// those of the moment on the chart. A list is rebuilt only when its
// signature changes; the open table otherwise rewrites its changing cells, and
// a cell whose markup would not change is not written at all.

const PANEL_NAMES = ["open", "pending", "closed", "stats"];
const CLOSED_SHOWN = 300;
const DASH = "\u2014";
const MINUS = "\u2212";

const panels = {
  tab: "open",
  box: null, // name -> the panel's element
  sig: { open: null, pending: null, closed: null },
  seen: new Set(), // tickets shown in the open table at the last redraw
  acc: null,
};
const shownMarkup = new WeakMap();

// Writes markup into an element unless it already shows exactly that.
function put(el, html) {
  if (!el || shownMarkup.get(el) === html) return;
  el.innerHTML = html;
  shownMarkup.set(el, html);
}

const priceOf = (stored) => priceText(stored, S.inst);
const tone = (v) => (v > 0 ? "up" : v < 0 ? "down" : "");
const moneyTone = (v) => (money(v).startsWith("-") ? "down" : /[1-9]/.test(money(v)) ? "up" : "");
const cryptoShown = () => S.inst?.group === "crypto";
const lvl = (v) => (v > 0 ? priceOf(v) : DASH);
const moment = (at) => (S.blind ? DASH : `${clockTime(at)} <span class="second">${clockDate(at)}</span>`);
const tip = (text) => escapeHtml(t(text));

// A coin amount: 4 decimals from 1 up, 8 below, trailing zeros dropped.
function coinAmount(v) {
  if (!v) return "0";
  const text = Math.abs(v) >= 1 ? v.toFixed(4) : v.toFixed(8);
  return text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
}

// An order kind or close reason as lists show it: translated, and upper-cased
// when it holds Latin letters.
function wordShown(word) {
  const said = t(String(word || "").toLowerCase());
  return /[A-Za-z]/.test(said) ? said.toUpperCase() : said;
}

// "BUY 0.10", or on crypto "LONG 0.5 BTC".
function sideAndSize(p) {
  const acc = S.acc;
  if (cryptoShown()) {
    const coin = acc?.baseCoin || "";
    return `${t(p.side > 0 ? "LONG" : "SHORT")} ${coinAmount(p.lots * (S.inst?.contract || 1))} ${escapeHtml(coin)}`.trim();
  }
  return `${t(p.side > 0 ? "BUY" : "SELL")} ${p.lots.toFixed(2)}`;
}

// Builds the four panels once and wires the tabs.
function panelBoxes() {
  if (panels.box) return panels.box;
  const body = byId("dockBody");
  if (!body) return null;
  panels.box = {};
  for (const name of PANEL_NAMES) {
    const box = globalThis.document.createElement("div");
    box.className = "tpanel";
    box.dataset.panel = name;
    box.hidden = name !== panels.tab;
    body.append(box);
    panels.box[name] = box;
  }
  for (const tab of globalThis.document.querySelectorAll("#dockHead .tab[data-tab]")) {
    tab.addEventListener("click", () => showTab(tab.dataset.tab));
  }
  body.addEventListener("click", panelClick);
  return panels.box;
}

// Marks a tab and shows only its panel; the report is built afresh.
export function showTab(name) {
  if (!PANEL_NAMES.includes(name)) return;
  panels.tab = name;
  for (const tab of globalThis.document.querySelectorAll("#dockHead .tab[data-tab]")) tab.classList.toggle("on", tab.dataset.tab === name);
  const boxes = panelBoxes();
  if (!boxes) return;
  for (const [n, box] of Object.entries(boxes)) box.hidden = n !== name;
  showCloseRow();
  if (name === "stats") renderStats();
}

// The panels' part of the redraw: the modify dialog of a trade closed
// meanwhile shuts, the data window shows the last bar unless the pointer is
// over one, the strip and the counts are redrawn, then the lists.
function renderPanels() {
  const acc = S.acc;
  if (S.editing && acc && !acc.open.includes(S.editing) && modifyShown()) {
    shutModify();
    toast("This trade has already closed.", 0, "refuse");
  }
  if (!S.lastHover) whenBuilt(fillDataWindow, null);
  whenBuilt(renderChartTrade);
  const boxes = panelBoxes();
  if (!boxes) return;
  if (panels.acc !== acc) {
    panels.acc = acc;
    panels.sig = { open: null, pending: null, closed: null };
    panels.seen = new Set();
  }
  const count = (id, n) => put(byId(id), escapeHtml(faNum(n)));
  count("cntOpen", acc ? acc.open.length : 0);
  count("cntPending", acc ? acc.pending.length : 0);
  count("cntClosed", acc ? acc.closed.length : 0);
  renderOpen(boxes.open, acc);
  renderPending(boxes.pending, acc);
  renderClosed(boxes.closed, acc);
  if (panels.tab === "stats") renderStats();
}

// ---- Open trades ---------------------------------------------------------------------

function openColumns() {
  const crypto = cryptoShown();
  const spot = Boolean(S.acc?.isSpot);
  const perp = Boolean(S.acc?.isPerp);
  const cols = [
    ["col-sym", "Symbol"],
    ["col-vol", crypto ? "Size" : "Volume"],
    ["col-time", "Entry time"],
    ["col-entry", "Entry price"],
  ];
  if (crypto) cols.push(["col-liq", "Liq \u2248"]);
  cols.push(["col-now", crypto ? "Mark" : "Current price"], ["col-sl", "SL"], ["col-tp", "TP"], ["col-pct", crypto ? "ROE" : "%"]);
  if (!spot) cols.push(["col-swap", perp ? "Funding" : "Swap"]);
  cols.push(["col-profit", crypto ? "uPnL" : "Profit"], ["col-act", ""]);
  return cols;
}

// The changing figures of one open trade, as cell markup by column.
function openFigures(acc, p) {
  const later = acc.opensLater(p);
  const levels = acc.levelsNow(p);
  const profit = acc.profitOf(p);
  const out = {
    "col-now": priceOf(p.side > 0 ? acc.bid : acc.ask),
    "col-sl": lvl(levels.sl),
    "col-tp": lvl(levels.tp),
    "col-swap": money(acc.swapAt(p)),
  };
  if (cryptoShown()) {
    const liq = acc.liqPriceOf(p);
    out["col-liq"] = liq > 0 ? priceOf(liq) : DASH;
  }
  let pct = null;
  if (!later) {
    if (cryptoShown()) {
      const base = p.spot ? p.lots * (S.inst?.contract || 1) * acc.toPrice(p.open) : p.margin;
      pct = base > 0 ? (profit / base) * 100 : null;
    } else {
      const balance = acc.balanceNow;
      pct = balance ? (profit / balance) * 100 : 0;
    }
  }
  out["col-pct"] = pct === null ? "" : `<span class="${fixedTone(pct, 2)}">${fixed(pct, 2, "+")}%</span>`;
  out["col-profit"] = later
    ? `<span class="later">${tip("opens later")}</span>`
    : `<b class="${moneyTone(profit)}">${money(profit)}</b>`;
  return out;
}

function openRow(acc, p, cols, fresh) {
  const figures = openFigures(acc, p);
  const fixedCells = {
    "col-sym": escapeHtml(p.symbol),
    "col-vol": `<span class="side ${p.side > 0 ? "buy" : "sell"}">${sideAndSize(p)}</span>`,
    "col-time": moment(p.openTime),
    "col-entry": priceOf(p.open),
    "col-act":
      `<button type="button" class="x" data-act="modify" title="${tip("Modify, partial close, break even")}">\u22EF</button>` +
      `<button type="button" class="x" data-act="half" title="${tip("Close half")}">\u00BD</button>` +
      `<button type="button" class="x" data-act="close" title="${tip("Close")}">\u2715</button>`,
  };
  const cells = cols.map(([c]) => `<td class="${c}">${fixedCells[c] ?? figures[c] ?? ""}</td>`).join("");
  return `<tr data-ticket="${p.ticket}"${fresh ? ' class="fresh"' : ""}>${cells}</tr>`;
}

function renderOpen(box, acc) {
  const open = acc ? acc.open : [];
  if (!open.length) {
    panels.seen = new Set();
    panels.sig.open = "empty";
    put(box, nothingYet({ mark: "\u25A4", title: "No position open", said: "Buy or sell and it appears here, with what it is doing." }));
    return;
  }
  const sig = `${openSignature(open, S.blind)}|${cryptoShown() ? 1 : 0}`;
  if (sig !== panels.sig.open) {
    panels.sig.open = sig;
    const cols = openColumns();
    const head = cols.map(([c, label]) => `<th class="${c}">${label ? escapeHtml(t(label)) : ""}</th>`).join("");
    const rows = open.map((p) => openRow(acc, p, cols, !panels.seen.has(p.ticket))).join("");
    put(box, `<table class="ttable topen"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`);
    panels.seen = new Set(open.map((p) => p.ticket));
    return;
  }
  const rows = box.querySelectorAll("tbody tr[data-ticket]");
  open.forEach((p, i) => {
    const row = rows[i];
    if (!row) return;
    row.classList.remove("fresh");
    const figures = openFigures(acc, p);
    for (const [c, html] of Object.entries(figures)) put(row.querySelector(`td.${c}`), html);
  });
}

// ---- Waiting orders -------------------------------------------------------------------

function renderPending(box, acc) {
  const list = acc ? acc.pending : [];
  if (!list.length) {
    panels.sig.pending = "empty";
    put(box, nothingYet({ mark: "\u25A4", title: "No order waiting", said: "An order placed away from the market waits here until its price." }));
    return;
  }
  const sig = pendingSignature(list, S.blind);
  if (sig === panels.sig.pending) return;
  panels.sig.pending = sig;
  const rows = list.map((o) => {
    const line = [];
    if (!S.blind) line.push(`${escapeHtml(t("placed"))} ${moment(o.placed)}`);
    if (o.sl > 0) line.push(`SL ${priceOf(o.sl)}`);
    if (o.tp > 0) line.push(`TP ${priceOf(o.tp)}`);
    if (o.reduceOnly) line.push(escapeHtml(t("Reduce position only")));
    const size = cryptoShown() ? `${coinAmount(o.lots * (S.inst?.contract || 1))} ${escapeHtml(S.acc?.baseCoin || "")}` : o.lots.toFixed(2);
    return (
      `<div class="prow" data-ticket="${o.ticket}">` +
      `<span class="side ${o.isBuy ? "buy" : "sell"}">${escapeHtml(wordShown(o.type))} ${size}</span>` +
      `<b class="mono">${priceOf(o.price)}</b>` +
      `<button type="button" class="x" data-act="cancel" title="${tip("Cancel")}">\u2715</button>` +
      `<div class="pline">${line.join(" \u00B7 ")}</div></div>`
    );
  });
  put(box, rows.join(""));
}

// ---- Closed trades ----------------------------------------------------------------------

// Heat and reach of a closed trade: in R with a risk, else in points.
function excursions(p) {
  if (!(p.mae > 0 || p.mfe > 0)) return "";
  const say = (v, sign) => figs(excursionText(v, p.risk, sign));
  return (
    `<span class="cheat" title="${tip("How far it went against you, and how far your way")}">` +
    `${escapeHtml(t("Heat"))} ${say(p.mae, MINUS)} \u00B7 ${escapeHtml(t("Reach"))} ${say(p.mfe, "+")}</span>`
  );
}

function heldFor(p) {
  const [n, unit] = holdParts((p.closeTime - p.openTime) / 60);
  return `${faNum(n)}${unit === "d" ? t("d") : unit === "h" ? t("h") : t("min")}`;
}

function closedDetail(p) {
  const crypto = cryptoShown();
  const acc = S.acc;
  const contract = S.inst?.contract || 1;
  const rows = [
    ["Ticket", `#${p.ticket}`],
    ["Symbol", escapeHtml(p.symbol)],
    ["Side", escapeHtml(t(crypto ? (p.side > 0 ? "Long" : "Short") : p.side > 0 ? "Buy" : "Sell"))],
    crypto
      ? ["Quantity", `${coinAmount(p.lots * contract)} ${escapeHtml(acc?.baseCoin || "")}`]
      : ["Volume", escapeHtml(tf("{n} lots", { n: p.lots.toFixed(2) }))],
    ["Entry price", priceOf(p.open)],
    ["Exit price", priceOf(p.close)],
    ["Stop loss", lvl(p.sl)],
    ["Take profit", lvl(p.tp)],
    ["Opened", moment(p.openTime)],
    ["Closed", moment(p.closeTime)],
    ["Held for", heldFor(p)],
    ["Closed by", escapeHtml(wordShown(p.reason))],
    ["Commission", money(-p.commission)],
    ["Swap", money(p.swap)],
  ];
  if (crypto) {
    const quote = String(S.inst?.quote || "").toUpperCase();
    const notional = p.lots * contract * acc.toPrice(p.open);
    const coinQuote = ["BTC", "ETH", "BNB", "TRX", "XRP", "DOT", "SOL", "DOGE"].includes(quote);
    const said = coinQuote ? coinAmount(notional) : notional.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    rows.push(["Notional", `${said} ${escapeHtml(quote)}`]);
    const base = p.spot ? notional : p.margin;
    rows.push(["ROE", base > 0 ? `${fixed((p.profit / base) * 100, 2, "+")}%` : DASH]);
  }
  rows.push(["Net P/L", `<b class="${moneyTone(p.profit)}">${money(p.profit)}</b>`]);
  const r = rMultiple(p, acc?.pointValue || 0);
  if (r !== null) rows.push(["R multiple", fixed(r, 2, "+")]);
  rows.push(["Against you", `${faNum(Math.round(p.mae))} ${escapeHtml(t("pts"))}`], ["In favour", `${faNum(Math.round(p.mfe))} ${escapeHtml(t("pts"))}`]);
  return `<div class="cgrid">${rows.map(([k, v]) => `<span>${escapeHtml(t(k))}</span><b>${v}</b>`).join("")}</div>`;
}

function closedRow(p, i, later) {
  const open = S.jClosedOpen === i;
  const when = S.blind ? "" : ` \u00B7 ${figs(`${clockDate(p.closeTime)} ${clockTime(p.closeTime)}`)}`;
  const heat = excursions(p);
  const tag = p.tag
    ? `<div class="ctag"><span class="chip">#<span data-raw></span></span><button type="button" class="x" data-act="untag" title="${tip("Remove tag")}">\u2715</button></div>`
    : "";
  const note = p.note
    ? `<div class="cnote"><span data-raw></span><button type="button" class="x" data-act="unnote" title="${tip("Remove note")}">\u2715</button></div>`
    : "";
  return (
    `<div class="crow ${moneyTone(p.profit) || "flat"}${later ? " later" : ""}" data-i="${i}">` +
    `<div class="chead"><span class="side ${p.side > 0 ? "buy" : "sell"}">${sideAndSize(p)}</span>` +
    `<b class="cpl">${money(p.profit)}</b>` +
    `<button type="button" class="x" data-act="detail" title="${tip("Full trade detail")}">${open ? "\u25BE" : "\u25B8"}</button>` +
    `<button type="button" class="x" data-act="again" title="${tip("Watch this trade again")}">\u21BA</button>` +
    `<button type="button" class="x" data-act="tag" title="${tip("Tag this setup")}">#</button>` +
    `<button type="button" class="x" data-act="note" title="${tip("Note")}">\u270E</button></div>` +
    `<div class="cline">${figs(`${priceOf(p.open)} \u2192 ${priceOf(p.close)}`)} \u00B7 ${escapeHtml(wordShown(p.reason))}${when}${heat ? ` \u00B7 ${heat}` : ""}</div>` +
    tag +
    note +
    (open ? closedDetail(p) : "") +
    `</div>`
  );
}

function renderClosed(box, acc) {
  const closed = acc ? acc.closed : [];
  if (!closed.length) {
    panels.sig.closed = "empty";
    put(box, nothingYet({ mark: "\u21BA", title: "Nothing closed yet", said: "Every trade you close lands here, with its picture and its reason." }));
    return;
  }
  const later = acc.closedLater();
  const sig = `${closedSignature(closed, S.blind, later.length)}|${S.jClosedOpen}`;
  if (sig === panels.sig.closed) return;
  panels.sig.closed = sig;
  const laterSet = new Set(later);
  const parts = [];
  if (later.length) {
    parts.push(`<p class="cnotice">${escapeHtml(tf("{n} of these trades closed after the moment on the chart. Going back moves the chart, not the account.", { n: faNum(later.length) }))}</p>`);
  }
  const from = Math.max(0, closed.length - CLOSED_SHOWN);
  for (let i = closed.length - 1; i >= from; i--) parts.push(closedRow(closed[i], i, laterSet.has(closed[i])));
  if (from > 0) {
    const all = closed.length.toLocaleString("en-US");
    parts.push(`<p class="cnotice">${escapeHtml(tf("The newest {n} of {all} closed trades are here. The journal has every one.", { n: faNum(CLOSED_SHOWN), all: faNum(all) }))}</p>`);
  }
  put(box, parts.join(""));
  // Tags and notes come back from saved runs: they are set as text.
  for (const row of box.querySelectorAll(".crow[data-i]")) {
    const p = closed[Number(row.dataset.i)];
    const tagAt = row.querySelector(".ctag [data-raw]");
    if (tagAt) tagAt.textContent = p.tag;
    const noteAt = row.querySelector(".cnote [data-raw]");
    if (noteAt) noteAt.textContent = p.note;
  }
  retranslate(box);
}

// Sets a note or a tag on every closed and open row of a ticket.
function markTicket(ticket, field, value) {
  const acc = S.acc;
  if (!acc) return;
  for (const r of [...acc.closed, ...acc.open]) if (r.ticket === ticket) r[field] = value;
  panels.sig.closed = null;
  render();
  whenBuilt(up.autosave);
}

function usedTags() {
  const acc = S.acc;
  const seen = new Set();
  for (const r of acc ? [...acc.closed, ...acc.open] : []) if (r.tag) seen.add(r.tag);
  return [...seen];
}

async function askNote(p) {
  const typed = await askText({
    title: t("Note for this trade"),
    body: t("Leave it empty to remove the note."),
    value: p.note || "",
    ok: t("Keep the note"),
    cancel: t("Never mind"),
  });
  if (typed === null) return;
  markTicket(p.ticket, "note", String(typed).trim());
}

async function askTag(p) {
  const typed = await askText({
    title: t("Which setup was this?"),
    body: t("Leave it empty to remove the setup."),
    value: p.tag || "",
    chips: usedTags(),
    chipsSay: t("Used so far:"),
    ok: t("Keep the setup"),
    cancel: t("Never mind"),
  });
  if (typed === null) return;
  markTicket(p.ticket, "tag", tagText(typed));
}

function closedAction(act, i) {
  const acc = S.acc;
  const p = acc?.closed[i];
  if (!p) return;
  if (act === "detail") {
    S.jClosedOpen = S.jClosedOpen === i ? null : i;
    renderClosed(panels.box.closed, acc);
  } else if (act === "again") {
    whenBuilt(up.replayTrade, p);
  } else if (act === "tag") {
    askTag(p);
  } else if (act === "note") {
    askNote(p);
  } else if (act === "untag") {
    markTicket(p.ticket, "tag", "");
  } else if (act === "unnote") {
    markTicket(p.ticket, "note", "");
  }
}

function panelClick(e) {
  const button = e.target.closest?.("button[data-act]");
  if (!button) return;
  const acc = S.acc;
  if (!acc) return;
  const act = button.dataset.act;
  const closedRowEl = button.closest(".crow[data-i]");
  if (closedRowEl) {
    closedAction(act, Number(closedRowEl.dataset.i));
    return;
  }
  const ticket = Number(button.closest("[data-ticket]")?.dataset.ticket);
  if (act === "cancel") {
    const order = acc.pending.find((o) => o.ticket === ticket);
    if (order) acc.cancelOrder(order);
    render();
  } else if (act === "modify") openModify(ticket);
  else if (act === "half") whenBuilt(closeHalf, ticket);
  else if (act === "close") whenBuilt(closeOne, ticket);
}

// ---- The report ---------------------------------------------------------------------------

// A card of figures; its rows stand in one column until `fitReport` spreads
// them over as many as the dock's height needs.
function card(title, rows) {
  // A figure without words (an amount, a signed percentage, "3 / 0") reads
  // left to right in a Persian card too; one with words keeps the card's
  // direction.
  const shown = (v) => (/[\u0620-\u064a\u0671-\u06d3]/.test(String(v)) ? v : figs(v));
  const body = rows.map(([k, v, cls]) => `<div class="rrow"><span>${escapeHtml(k)}</span><b${cls ? ` class="${cls}"` : ""}>${shown(v)}</b></div>`).join("");
  return `<section class="rcard"><h4>${escapeHtml(t(title))}</h4><div class="rgrid" style="--rrows: ${rows.length}">${body}</div></section>`;
}

// Spreads each card's rows over columns so that the whole card stands within
// the height the report has, in a dock of any height.
function fitReport(box) {
  const cards = box?.querySelector(".rcards");
  if (!cards) return;
  const room = cards.clientHeight;
  if (room <= 0) return;
  for (const grid of cards.querySelectorAll(".rgrid")) {
    const rows = grid.children.length;
    const first = grid.firstElementChild;
    if (!rows || !first) continue;
    const card = grid.closest(".rcard");
    const frame = card.offsetHeight - grid.offsetHeight;
    const gap = parseFloat(getComputedStyle(grid).rowGap) || 0;
    const fit = Math.max(1, Math.floor((room - frame + gap) / (first.offsetHeight + gap)));
    const want = String(Math.min(rows, fit));
    if (grid.style.getPropertyValue("--rrows").trim() !== want) grid.style.setProperty("--rrows", want);
  }
}

function averageHold(minutes) {
  const [n, unit] = holdParts(minutes);
  return `${faNum(n)} ${t(unit === "d" ? "days" : unit === "h" ? "hours" : "minutes")}`;
}

function conversionNote(acc) {
  if (acc.approxFx) return tf("These figures are not converted yet. Until the rate for this day is here, {sym}\u2019s money is counted one for one as the account\u2019s.", { sym: acc.inst.symbol });
  if (acc.inCoin && acc.coinRate > 0) return tf("Converted to {unit} at the rates of the day being replayed.", { unit: unitOf(acc) });
  if (S.crossVia) return tf("Converted to US dollars at the {pair} rate of the day being replayed.", { pair: S.crossVia });
  return "";
}

function reportCards(acc, s) {
  const pf = s.profitFactor === Infinity ? "\u221E" : s.profitFactor.toFixed(2);
  const pct = (v) => `${faNum(v.toFixed(1))}%`;
  const cards = [];
  cards.push(
    card("Result", [
      [t("Net profit"), `${money(s.net)} (${fixed(s.netPct, 1, "+")}%)`, moneyTone(s.net)],
      [t("Gross profit"), money(s.grossProfit)],
      [t("Gross loss"), money(-s.grossLoss)],
      [t("Profit factor"), pf],
      [t("Max drawdown"), `${pct(s.maxDrawdown)} \u00B7 ${money(s.maxDrawdownAbs)}`],
    ]),
  );
  cards.push(
    card("Trades", [
      [t("Total"), faNum(s.trades)],
      [t("Won / lost"), `${faNum(s.wins)} / ${faNum(s.losses)}`],
      [t("Win rate"), pct(s.winRate)],
      [t("Expectancy"), money(s.expectancy), moneyTone(s.expectancy)],
      [t("Average win"), money(s.avgWin)],
      [t("Average loss"), money(-s.avgLoss)],
      [t("Payoff ratio"), s.payoff > 0 ? s.payoff.toFixed(2) : DASH],
      [t("Best / worst"), `${money(s.best)} / ${money(s.worst)}`],
      [t("Longest run won / lost"), `${faNum(s.bestRun)} / ${faNum(s.worstRun)}`],
      [t("Average hold"), averageHold(s.avgHoldMinutes)],
    ]),
  );
  const share = (n, won) => tf("{n} ({pct}% won)", { n: faNum(n), pct: faNum(n ? ((won / n) * 100).toFixed(0) : "0") });
  cards.push(
    card("Direction", [
      [t("Long"), share(s.longs, s.longWins)],
      [t("Short"), share(s.shorts, s.shortWins)],
    ]),
  );
  cards.push(card("Closed by", Object.entries(s.byReason).map(([reason, n]) => [wordShown(reason), faNum(n)])));
  if (s.commission || s.swap) {
    cards.push(
      card("Costs", [
        [t("Commission"), money(-s.commission)],
        [t("Swap"), money(s.swap)],
      ]),
    );
  }
  const note = conversionNote(acc);
  if (note) cards.push(`<p class="rnote">${escapeHtml(note)}</p>`);
  const risked = acc.closedPositions().filter((p) => p.risk > 0);
  const ran = [
    [t("Against, on winners"), `${faNum(Math.round(s.maeOfWins))} ${t("pts")}`],
    [t("In favour, on losers"), `${faNum(Math.round(s.mfeOfLosses))} ${t("pts")}`],
  ];
  if (risked.length) {
    ran.push([t("Worst heat"), `${Math.max(...risked.map((p) => p.mae / p.risk)).toFixed(2)}R`]);
    ran.push([t("Best reach"), `${Math.max(...risked.map((p) => p.mfe / p.risk)).toFixed(2)}R`]);
  }
  if (s.capture !== null) ran.push([t("Captured of the best price"), `${faNum(Math.round(s.capture))}%`]);
  cards.push(card("How far trades ran", ran));
  if (s.byTag.length > 1) {
    const head = ["Tag", "Trades", "Win", "Net", "Expectancy"].map((h) => `<th>${escapeHtml(t(h))}</th>`).join("");
    const rows = s.byTag
      .map(
        (g) =>
          `<tr><td data-raw>${escapeHtml(g.tag)}</td><td>${faNum(g.trades)}</td><td>${faNum(g.winRate.toFixed(0))}%</td>` +
          `<td class="${moneyTone(g.net)}">${money(g.net)}</td><td>${money(g.expectancy)}</td></tr>`,
      )
      .join("");
    cards.push(`<section class="rcard rtags"><h4>${escapeHtml(t("By tag"))}</h4><table class="ttable"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table></section>`);
  }
  return cards.join("");
}

let curveWatch = null;

// The report tab, only while it is shown.
export function renderStats() {
  const box = panelBoxes()?.stats;
  if (!box || panels.tab !== "stats") return;
  const acc = S.acc;
  const s = acc ? acc.stats() : null;
  if (!s || !s.trades) {
    put(box, nothingYet({ mark: "\u2261", title: "No report yet", said: "Close a few trades and the figures and the equity curve fill in here." }));
    return;
  }
  put(box, `<div class="report"><div class="rcards">${reportCards(acc, s)}</div><canvas class="rcurve"></canvas></div>`);
  fitReport(box);
  const canvas = box.querySelector("canvas.rcurve");
  drawCurve(canvas, acc);
  if (typeof ResizeObserver === "function" && canvas && curveWatch?.canvas !== canvas) {
    curveWatch?.observer.disconnect();
    const observer = new ResizeObserver(() => {
      fitReport(box);
      drawCurve(canvas, S.acc);
    });
    observer.observe(canvas);
    observer.observe(box);
    curveWatch = { canvas, observer };
  }
}

// The equity curve: y from the lowest to the highest equity, x spread evenly,
// a dashed line at the start balance, the highest and lowest written left.
function drawCurve(canvas, acc) {
  if (!canvas || !acc) return;
  const ratio = globalThis.devicePixelRatio || 1;
  const w = canvas.clientWidth || 280;
  const h = canvas.clientHeight || 110;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const dim = token("--dim") || "#8a93a5";
  g.font = "11px sans-serif";
  const points = acc.equityCurve.map((p) => p[1]);
  if (points.length < 2) {
    g.fillStyle = dim;
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(t("The curve appears once you trade, or the replay runs"), w / 2, h / 2);
    return;
  }
  let lo = Math.min(...points);
  let hi = Math.max(...points);
  if (hi === lo) {
    lo -= 1;
    hi += 1;
  }
  const top = 10;
  const bottom = 8;
  const y = (v) => top + ((hi - v) / (hi - lo)) * (h - top - bottom);
  const x = (i) => (i / (points.length - 1)) * w;
  const start = acc.startBalance;
  if (start >= lo && start <= hi) {
    g.strokeStyle = dim;
    g.setLineDash([3, 3]);
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(0, y(start));
    g.lineTo(w, y(start));
    g.stroke();
    g.setLineDash([]);
  }
  const rising = points[points.length - 1] >= start;
  g.strokeStyle = (rising ? token("--up") : token("--down")) || (rising ? "#26a67b" : "#e04f5f");
  g.lineWidth = 1.6;
  g.beginPath();
  points.forEach((v, i) => (i ? g.lineTo(x(i), y(v)) : g.moveTo(x(i), y(v))));
  g.stroke();
  g.fillStyle = dim;
  g.textAlign = "left";
  g.textBaseline = "top";
  g.fillText(money(hi), 4, 1);
  g.textBaseline = "bottom";
  g.fillText(money(lo), 4, h - 1);
}

// ---- The modify dialog --------------------------------------------------------------------

const modifyShown = () => byId("modify") && !byId("modify").classList.contains("hidden");

function shutModify() {
  byId("modify")?.classList.add("hidden");
  S.editing = null;
  S.editingWas = null;
}

function modifyBody() {
  const body = byId("modify")?.querySelector(".sheet > div");
  if (!body) return null;
  if (!body.querySelector("#modSL")) {
    body.innerHTML =
      `<p id="modTitle" class="modtitle"></p>` +
      `<div class="modgrid">` +
      `<label>${escapeHtml(t("Stop loss"))}<input id="modSL" type="number" inputmode="decimal"></label>` +
      `<label>${escapeHtml(t("Take profit"))}<input id="modTP" type="number" inputmode="decimal"></label>` +
      `<label>${escapeHtml(t("Trailing stop (pts)"))}<input id="modTrail" type="number" min="0" step="1"></label>` +
      `</div>` +
      `<div class="modgo"><button type="button" id="modApply" class="primary">${escapeHtml(t("Apply"))}</button>` +
      `<button type="button" id="modBE" class="chip">${escapeHtml(t("Break even"))}</button></div>` +
      `<div class="modpart"><label>${escapeHtml(t("Volume to close"))}<input id="modLots" type="number"></label>` +
      `<button type="button" id="modPartial" class="chip">${escapeHtml(t("Close part"))}</button></div>` +
      `<p id="modInfo" class="modinfo"></p>`;
    byId("modApply").addEventListener("click", applyModify);
    byId("modBE").addEventListener("click", modifyBreakEven);
    byId("modPartial").addEventListener("click", modifyPartial);
  }
  return body;
}

// Opens the dialog for an open trade.
export function openModify(ticket) {
  const acc = S.acc;
  const p = acc?.open.find((q) => q.ticket === Number(ticket));
  if (!p || !modifyBody()) return;
  const crypto = cryptoShown();
  const levels = acc.levelsNow(p);
  S.editing = p;
  byId("modTitle").textContent = tf("{type} at {price}", { type: sideAndSize(p), price: ltr(priceOf(p.open)) });
  const sl = byId("modSL");
  const tp = byId("modTP");
  for (const box of [sl, tp]) box.step = String(S.inst?.point || 0.00001);
  sl.value = levels.sl > 0 ? priceOf(levels.sl) : "";
  tp.value = levels.tp > 0 ? priceOf(levels.tp) : "";
  S.editingWas = { sl: sl.value, tp: tp.value };
  byId("modTrail").value = String(levels.trail || 0);
  const lots = byId("modLots");
  lots.step = crypto ? "any" : "0.01";
  lots.min = crypto ? "0" : "0.01";
  lots.max = String(p.lots);
  lots.value = String(halfOf(p.lots, crypto));
  // The date, the time and the signed amount read left to right in Persian.
  const when = S.blind ? DASH : ltr(`${clockDate(p.openTime)} ${clockTime(p.openTime)}`);
  byId("modInfo").textContent = tf("Floating {pl} \u00B7 opened {when}", { pl: ltr(money(acc.profitOf(p))), when });
  byId("modify").classList.remove("hidden");
}

// The trade in the dialog, or null once it has closed: the dialog then shuts.
function editedTrade() {
  const p = S.editing;
  if (p && S.acc?.open.includes(p)) return p;
  shutModify();
  toast("This trade has already closed.", 0, "refuse");
  render();
  return null;
}

function applyModify() {
  const p = editedTrade();
  if (!p) return;
  const acc = S.acc;
  const fields = {};
  const was = S.editingWas || {};
  for (const which of ["sl", "tp"]) {
    const typed = byId(which === "sl" ? "modSL" : "modTP").value.trim();
    if (typed === was[which]) continue;
    fields[which] = typed === "" ? 0 : storedOf(typed, S.inst);
  }
  fields.trail = Math.max(0, Math.trunc(Number(byId("modTrail").value) || 0));
  const out = acc.modify(p, fields);
  if (out?.error) {
    toast(t(out.error), 6000, "refuse");
    return;
  }
  shutModify();
  render();
  whenBuilt(up.autosave);
}

function modifyBreakEven() {
  const p = editedTrade();
  if (!p) return;
  const out = S.acc.breakEven(p);
  if (out?.error) {
    toast(t(out.error), 6000, "refuse");
    return;
  }
  shutModify();
  render();
  toast("Stop moved to entry");
  whenBuilt(up.autosave);
}

function modifyPartial() {
  const p = editedTrade();
  if (!p) return;
  const acc = S.acc;
  if (handsBusy()) {
    toast("The replay is still moving. Trade once it has landed.", 0, "refuse");
    return;
  }
  if (acc.opensLater(p)) {
    toast("This trade opens later than the moment on the chart. Step forward to it, then close it.", 6000, "refuse");
    return;
  }
  const out = acc.partialClose(p, Number(byId("modLots").value) || 0);
  if (out?.error) {
    toast(t(out.error), 6000, "refuse");
    return;
  }
  if (!out) {
    toast("Set a volume to close, no smaller than the smallest size.", 0, "refuse");
    return;
  }
  shutModify();
  render();
  seam.picture(out, "exit");
  whenBuilt(up.autosave);
}
