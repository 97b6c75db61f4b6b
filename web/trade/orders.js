// The orders of the trading view: the ticket turned into orders on the
// account held in the shared state, the close actions, the plan lines, the
// risk line and the crypto ticket, with the sizing mode the ticket reads.
//
// The ticket's arithmetic lives in ticket.js; this module reads the boxes,
// asks the account and writes what it answered. The redraw of the whole
// view (trading.js) stands above it: an order placed or closed here asks
// for it through the page hook `up.render`, which the entry hands down.

import { whenBuilt } from "../core/notyet.js";
import { S, chart } from "../chart/state.js";
import { t, tf } from "../core/i18n.js";
import { escapeHtml, figs, ltr } from "../core/fmt.js";
import { toast } from "../core/dom.js";
import { WEB } from "../core/webmode.js";
import { moneyText, moneyWord, priceText, storedOf } from "./switching.js";
import { handsBusy, challengePresent, seam } from "../replay/clock.js";
import { up } from "../core/hooks.js";
import * as T from "./ticket.js";
import { paintSlider } from "../widgets/numfield.js";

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
const all = (selector) => [...(globalThis.document?.querySelectorAll(selector) ?? [])];

const refuse = (text, ms = 0) => toast(text, ms, "refuse");
const money = (v) => moneyText(v, S.acc);
const unit = () => moneyWord(S.acc);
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

// ---- The sizing mode --------------------------------------------------------------

export function setSizeMode(mode) {
  S.sizeMode = mode === "risk" ? "risk" : "lots";
  for (const b of all("#tkSize [data-size]")) b.classList.toggle("on", b.dataset.size === S.sizeMode);
  byId("lotsRow")?.toggleAttribute("hidden", S.sizeMode === "risk");
  byId("riskRow")?.toggleAttribute("hidden", S.sizeMode !== "risk");
  if (S.sizeMode === "risk" && num("inSL") === 0 && !linesPlaced()) {
    const seed = seedStopDistance();
    if (seed > 0) byId("inSL").value = String(seed);
  }
  ticketChanged();
}

// Switches the ticket to risk sizing unless it already is.
export function useRiskSizing() {
  if (S.sizeMode !== "risk") setSizeMode("risk");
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
    up.render();
    return;
  }
  const before = acc.closed.length;
  const out = acc.market(s, size, stop, target, trail);
  if (!out) return;
  if (out.error) return refuseMarket(out, size);
  up.render();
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
  up.render();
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
  up.render();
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
  up.render();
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
export function chartPlanForex() {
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

export function drawRiskLine() {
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
  up.render();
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

export const signedMoney = (v) => {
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

export function drawCrypto() {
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
    spot ? row(t("You hold"), `${escapeHtml(T.trimCoin(acc.heldThen(d.base)))} ${coin}`) : row(t("Funding"), fundingMarkup()),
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
    // The percentage is the exit's move on the trade's side, signed as the
    // money is: a sell's target below the price reads "+", as its money does.
    const other = S.cxExitUnit === "price" ? T.signedShare(move, (at - ref) / ref) : price(at);
    // Each figure reads left to right, its sign on its left, in Persian too.
    setHtml(out, `<span class="${move < 0 ? "loss" : "gain"} figs">${escapeHtml(signedMoney(move))} ${settle}</span> <span class="dim figs">${escapeHtml(other)}</span>`);
  }

  // 4. what it makes
  const fee = value * rate * acc.quoteToAccount;
  const ratePct = `${(rate * 100).toFixed(3)}%`;
  let rows = "";
  let summary = "";
  if (!(lots > 0)) rows = row(t("Set a size"), "");
  else if (spot) {
    const buy = S.planSide > 0;
    // A buy costs quote money and gets coins; a sell gets quote money for them.
    rows =
      row(t(buy ? "Total cost" : "Sale value"), `${escapeHtml(value.toFixed(2))} ${quote}`) +
      row(`${t("Fee")} ${ratePct}`, `${escapeHtml(money(fee))} ${settle}`) +
      (buy
        ? row(fillText("{coin} you get", { coin: d.base }), `${escapeHtml(T.trimCoin(lots * contract))} ${coin}`)
        : row(t("You get"), `${escapeHtml((value - fee).toFixed(2))} ${quote}`)) +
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

export function chartPlanCrypto() {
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
