// The trading view on the replay: its redraw (the chart's trades, orders and
// plan lines, the quote, the account strip, the clock chip, then the trade
// panels), and the one address the rest of the page trades through.
//
// What it draws is owned below it: the orders, the ticket's plan lines and
// the crypto ticket in orders.js, the trade panels and the modify dialog in
// tradepanels.js. Both ask for this redraw through the page hook
// `up.render`, which the entry hands down; their public functions are
// re-exported here, where the other folders import them.

import { whenBuilt } from "../core/notyet.js";
import { S, chart } from "../chart/state.js";
import { reloadContext } from "../replay/context.js";
// The colour cells of the trade panels and the chart settings open the colour sheet.
export { wireSwatch } from "../widgets/picker.js";
import { t, instrumentName } from "../core/i18n.js";
import { clockDate, clockTime } from "../core/tz.js";
import { moneyText, priceText } from "./switching.js";
import { markersOf, diagRecord, seam } from "../replay/clock.js";
import { up } from "../core/hooks.js";
import * as T from "./ticket.js";
import { isCrypto, sizeText, drawRiskLine, drawCrypto, chartPlanForex, chartPlanCrypto, signedMoney } from "./orders.js";
import { renderPanels, countOpen } from "./tradepanels.js";

export {
  isCrypto,
  linesPlaced,
  setMarketMode,
  labelTradeButtons,
  stored,
  storedSaid,
  sizeText,
  marginNeeds,
  conversionMissing,
  ticketLots,
  ticketSL,
  ticketTP,
  ticketTrail,
  trade,
  closeOne,
  closeAll,
  closeHalf,
  planEntry,
  planTargetForR,
  seedStopDistance,
  placeLines,
  takeLinesOff,
  planMoved,
  ticketChanged,
  buildTicket,
  cxRef,
  cxSpendableNow,
  openLeverage,
  setMarginMode,
  cxChanged,
} from "./orders.js";
export { showTab, renderStats, openModify } from "./tradepanels.js";

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const money = (v) => moneyText(v, S.acc);
const price = (stored) => priceText(stored, S.inst);
const clock = () => globalThis.performance?.now?.() ?? Date.now();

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

// Redraws the trading view.
export function render() {
  const started = clock();
  const acc = S.acc;
  const inst = S.inst;
  const tail = S.liveTail && S.liveTail.length ? S.liveTail : S.forming;
  chart.setData(S.hist, tail);
  if (inst) {
    setText("chartSym", S.blind ? "" : inst.symbol);
    setText("chartWhat", S.blind ? "" : `${S.tf} · ${instrumentName(inst.name ?? "")}`);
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
  const drawdown = acc.drawdownThen;
  setText("aDD", drawdown === null ? "—" : `${((drawdown ?? 0) * 100).toFixed(1)}%`);
  countOpen(acc);
}

function drawLevelTile(acc, equity, floating, margin) {
  const cap = byId("lvlCap");
  const val = byId("lvlVal");
  const sub = byId("lvlSub");
  if (!cap || !val) return;
  let used = 0;
  if (acc.isSpot) {
    const held = acc.heldThen(acc.baseCoin);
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
