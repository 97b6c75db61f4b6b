// The chart's own menu and the full-screen chart.
//
// A right click on the main chart opens a menu built for the price under the
// pointer and the trade under it: where that price lies against the market
// and what a move to it is worth, the position or waiting order under the
// pointer with its own actions, pending orders and exit levels at that
// price, market orders, and closing or cancelling everything. What the menu
// offers is worked out by `menuEntries` from plain facts, so it can be read
// without a page; every action it wires goes through the account and the
// trading view.

import { S, chart } from "../chart/state.js";
import { t, tf as tfill, language } from "../core/i18n.js";
import { faNum } from "../core/fmt.js";
import { toast } from "../core/dom.js";
import { moneyText, priceText } from "../trade/switching.js";
import { handsBusy } from "../replay/clock.js";
import { openMenuAt } from "./toolbar.js";
import * as trading from "../trade/trading.js";
import { openOrderTicket } from "../trade/ticketui.js";

export const BUY = 1;
export const SELL = -1;
const TINY = 1e-12;

// ---- The full-screen chart ---------------------------------------------------------------

export function toggleFull() {
  const body = globalThis.document?.body;
  if (!body) return;
  body.classList.toggle("chart-full");
  globalThis.requestAnimationFrame?.(() => chart.draw());
}

globalThis.document?.getElementById("btnFull")?.addEventListener("click", () => toggleFull());

// ---- The level bar of a position's card ---------------------------------------------------

// Where the price stands between a position's exits: {fill, mark} in
// percent, `mark` the price's place and the fill from the entry to it; null
// without an exit or without room between them.
export function tradeBar(p, levels, bid, ask) {
  const sl = levels?.sl || 0;
  const tp = levels?.tp || 0;
  if (!sl && !tp) return null;
  const buy = p.side > 0;
  const now = buy ? bid : ask;
  const lo = buy ? sl || p.open : tp || p.open;
  const hi = buy ? tp || p.open : sl || p.open;
  const span = hi - lo;
  if (!(span > 0)) return null;
  const clamp = (v) => Math.max(0, Math.min(100, v));
  const mark = clamp(((now - lo) / span) * 100);
  const entry = clamp(((p.open - lo) / span) * 100);
  return { fill: Math.abs(mark - entry), from: Math.min(mark, entry), mark };
}

// ---- What the menu offers -----------------------------------------------------------------

// The pending kind for a buy or a sell at a price against the market.
export function pendingKinds(at, bid, ask) {
  return [at > ask ? "buy stop" : "buy limit", at > bid ? "sell limit" : "sell stop"];
}

const signedPoints = (n, group) => {
  const text = group(Math.abs(n));
  return n > 0 ? `+${text}` : n < 0 ? `\u2212${text}` : text;
};

// The menu's entries. `f` holds the facts and the words:
//   acc        the account: bid, ask, open (positions), pending (orders), pointValue, lotStep,
//              isSpot, profitOf(p), levelsNow(p)
//   at         the whole price step under the pointer, or null
//   under      {position} or {order} under the pointer, or null
//   lots       the ticket's size
//   said       {lots(n), price(stored), money(v), kind(kind), size(order), group(n)}
//   t          the text table
//   act        the actions, each a function the entry's press calls
export function menuEntries(f) {
  const { acc, at, under, lots, said, t, act } = f;
  const held = acc.open;
  const waiting = acc.pending;
  const entries = [];
  const hasAt = at != null;

  if (hasAt) {
    const from = at > acc.ask ? acc.ask : acc.bid;
    const points = at - from;
    const worth = Math.abs(points) * acc.pointValue * lots;
    const where = points >= 0 ? t("above the market") : t("below the market");
    entries.push({
      price: said.price(at),
      pts: `${signedPoints(points, said.group)} ${t("pts")}`,
      tone: points < 0 ? "down" : "up",
      note: `${where} · ${t("{money} on {lots}").replace("{money}", said.money(worth)).replace("{lots}", said.lots(lots))}`,
    });
  }

  const position = under?.position && held.includes(under.position) ? under.position : null;
  const order = !position && under?.order && waiting.includes(under.order) ? under.order : null;

  if (position) {
    const p = position;
    const pl = acc.profitOf(p);
    const plText = said.money(pl);
    const tone = plText.startsWith("-") ? "down" : "up";
    const side = p.side > 0 ? "buy" : "sell";
    const levels = acc.levelsNow(p);
    const bar = tradeBar(p, levels, acc.bid, acc.ask);
    entries.push({ cap: t("Your {side} {lots}").replace("{side}", t(side).toLowerCase()).replace("{lots}", said.lots(p.lots)) });
    entries.push({ card: true, side, sideLabel: t(side.toUpperCase()), at: said.price(p.open), pl: plText, tone, ...(bar ? { bar } : { none: t("no stop, no target") }) });
    entries.push({ label: t("Close it"), icon: "✕", hint: plText, tone, onClick: () => act.closeOne(p) });
    if (p.lots >= 2 * acc.lotStep - TINY) {
      entries.push({ label: t("Close half"), icon: "½", hint: said.lots(p.lots / 2), onClick: () => act.closeHalf(p) });
    }
    const sl = levels?.sl || 0;
    const losingSide = sl && (p.side > 0 ? sl < p.open : sl > p.open);
    if (pl > 0 && (!sl || losingSide)) {
      entries.push({ label: t("Stop to entry"), icon: "⇥", hint: said.price(p.open), onClick: () => act.breakEven(p) });
    }
    if (!acc.isSpot) {
      const other = p.side > 0 ? "sell" : "buy";
      entries.push({ label: t("Reverse"), icon: "⇄", hint: `${t(other)} ${said.lots(p.lots)}`, onClick: () => act.reverse(p) });
    }
    entries.push({ label: t("Modify"), icon: "✎", onClick: () => act.modify(p) });
  } else if (order) {
    const o = order;
    entries.push({ cap: t("The order here") });
    entries.push({ card: true, side: String(o.type).startsWith("buy") ? "buy" : "sell", sideLabel: said.kind(o.type), at: said.price(o.price), pl: said.size(o), none: t("waiting for the price") });
    if (hasAt && at !== o.price) {
      entries.push({ label: t("Move here"), icon: "⇕", hint: said.price(at), onClick: () => act.moveOrder(o, at) });
    }
    entries.push({ label: t("Cancel this order"), icon: "✕", tone: "down", onClick: () => act.cancel(o) });
  } else if (hasAt) {
    entries.push({ said: t("Nothing of yours at this price") });
  }

  if (hasAt) {
    const blocks = [];
    if (position) {
      const buy = position.side > 0;
      if (buy ? at < acc.bid : at > acc.ask) blocks.push({ label: t("Stop loss"), tone: "down", onClick: () => act.setLevel(position, "sl", at) });
      if (buy ? at > acc.bid : at < acc.ask) blocks.push({ label: t("Target"), tone: "up", onClick: () => act.setLevel(position, "tp", at) });
    }
    for (const kind of pendingKinds(at, acc.bid, acc.ask)) {
      if (blocks.length >= 2) break;
      blocks.push({ label: said.kind(kind), tone: kind.startsWith("buy") ? "buy" : "sell", onClick: () => act.placeAt(kind, at) });
    }
    if (blocks.length) entries.push({ cap: t("At this price") }, { row: blocks });
  }

  entries.push({ cap: t("At the market now") });
  entries.push({
    row: [
      { label: t("Buy"), tone: "buy", onClick: () => act.market(BUY) },
      { label: t("Sell"), tone: "sell", onClick: () => act.market(SELL) },
      { label: t("Order"), onClick: () => act.ticket() },
    ],
  });

  if (held.length || waiting.length) {
    entries.push(null);
    if (held.length) {
      const winners = held.filter((p) => acc.profitOf(p) > 0).length;
      const losers = held.filter((p) => acc.profitOf(p) < 0).length;
      entries.push({ label: t("Close all"), icon: "⊘", hint: t("{n} open").replace("{n}", said.group(held.length)), onClick: () => act.closeAll() });
      if (winners && losers) {
        entries.push({ label: t("Close winners"), icon: "⊘", tone: "up", hint: said.group(winners), onClick: () => act.closeWhere(1) });
        entries.push({ label: t("Close losers"), icon: "⊘", tone: "down", hint: said.group(losers), onClick: () => act.closeWhere(-1) });
      }
    }
    if (waiting.length) {
      entries.push({ label: t("Cancel {n} waiting orders").replace("{n}", said.group(waiting.length)), icon: "✕", onClick: () => act.cancelAll() });
    }
  }
  return entries;
}

// ---- Wiring the menu to the account ---------------------------------------------------------

export const MOVING = "The replay is still moving. Trade once it has landed.";

const refuse = (sentence) => toast(t(sentence), 0, "refuse");
const digits = (text) => (language() === "fa" ? faNum(text) : text);

// Whether a trading action may go on now; says why not when it may not.
export function mayTrade() {
  if (handsBusy()) {
    refuse(MOVING);
    return false;
  }
  return true;
}

function redraw() {
  trading.render();
}

// What the account answered: a refusal record's sentence shown, else nothing.
function refused(result) {
  if (result && typeof result === "object" && result.error) {
    toast(tfill(result.error, result.vals ?? {}), 0, "refuse");
    return true;
  }
  return false;
}

function words() {
  const inst = S.inst;
  const crypto = inst?.group === "crypto";
  return {
    lots: (n) => digits(crypto ? trading.sizeText(n) : tfill("{n} lots", { n: n.toFixed(2) })),
    price: (v) => digits(priceText(v, inst)),
    money: (v) => digits(moneyText(v, S.acc)),
    kind: (k) => trading.storedSaid(k),
    size: (o) => digits(trading.sizeText(o.lots)),
    group: (n) => digits(Math.round(n).toLocaleString("en-US")),
  };
}

// Places a pending order of `kind` at `at` from the ticket's size and exits.
export function placeAt(kind, at) {
  const acc = S.acc;
  const lots = trading.ticketLots();
  if (!(lots > 0)) return refuse("Set a size for the order");
  if (!mayTrade()) return undefined;
  const side = kind === "buy limit" || kind === "buy stop" ? BUY : SELL;
  const sl = trading.ticketSL();
  const tp = trading.ticketTP();
  const result = acc.placeOrder(kind, lots, at, sl > 0 ? at - side * sl : 0, tp > 0 ? at + side * tp : 0, 0, { trail: trading.ticketTrail() });
  if (!refused(result)) {
    const crypto = trading.isCrypto();
    const size = crypto ? `${trimmed(lots * (S.inst.contract || 1))} ${acc.baseCoin ?? ""}`.trim() : lots.toFixed(2);
    toast(tfill("Order placed: {type} {lots} at {price}", { type: t(kind), lots: digits(size), price: digits(priceText(at, S.inst)) }));
  }
  redraw();
  return undefined;
}

const trimmed = (v) => String(Number(v.toFixed(8)));

// Closes a position and opens the other side with the same size.
export async function reverseTrade(p) {
  const acc = S.acc;
  if (!acc || !acc.open.includes(p)) return;
  if (!mayTrade()) return;
  trading.closeOne(p.ticket);
  if (acc.open.includes(p)) {
    redraw();
    return;
  }
  const result = acc.market(-p.side, p.lots);
  if (!result || refused(result)) {
    redraw();
    return;
  }
  redraw();
  try {
    const journal = await import("../journal/journalui.js");
    journal.entryShot?.(result);
  } catch (e) {
    if (e?.name !== "NotBuilt") throw e;
  }
  try {
    (await import("../sessions/sessions.js")).autosave?.();
  } catch (e) {
    if (e?.name !== "NotBuilt") throw e;
  }
}

function actions() {
  const acc = S.acc;
  const guard = (fn) => (...args) => (mayTrade() ? fn(...args) : undefined);
  return {
    closeOne: (p) => trading.closeOne(p.ticket),
    closeHalf: (p) => trading.closeHalf(p.ticket),
    breakEven: guard((p) => {
      const result = acc.breakEven(p);
      if (refused(result)) return;
      redraw();
      toast(t("Stop moved to entry"));
    }),
    reverse: (p) => reverseTrade(p),
    modify: (p) => trading.openModify(p.ticket),
    moveOrder: (o, at) => chart.onLineMoved?.(o, "price", at),
    cancel: (o) => {
      acc.cancelOrder(o);
      redraw();
    },
    setLevel: (p, which, at) => chart.onLineMoved?.(p, which, at),
    placeAt,
    market: (side) => trading.trade(side),
    ticket: () => openOrderTicket(),
    closeAll: () => trading.closeAll(),
    closeWhere: (sign) => trading.closeAll((p) => Math.sign(acc.profitOf(p)) === sign),
    cancelAll: () => {
      for (const o of acc.pending.slice()) acc.cancelOrder(o);
      redraw();
    },
  };
}

// The menu for a right click on the main chart.
export function openTradeMenu(event) {
  const acc = S.acc;
  if (!acc || !S.inst || !chart.L) return null;
  const box = chart.canvas.getBoundingClientRect();
  const x = event.clientX - box.left;
  const y = event.clientY - box.top;
  const L = chart.L;
  const pane = chart.paneAt(y);
  const at = pane === L.main && y >= L.main.top && y <= L.main.bottom && acc.bid > 0 ? Math.round(chart.priceOfY(y, pane)) : null;
  const found = chart.tradeUnder(x, y);
  const under = found ? (acc.open.includes(found.item) ? { position: found.item } : acc.pending.includes(found.item) ? { order: found.item } : null) : null;
  const entries = menuEntries({ acc, at, under, lots: trading.ticketLots(), said: words(), t, act: actions() });
  return openMenuAt(event.clientX, event.clientY, entries);
}

chart.onContextMenu = (event) => openTradeMenu(event);
