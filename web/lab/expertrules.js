// The expert runner's rules, apart from the page: the context the trader's
// code is called with for each closed candle, the order a buy or a sell
// sends, the run's length and its guard on steps, and the line that says
// whose fault it was when nothing traded.
//
// No DOM work here.

import { t, tf, language } from "../core/i18n.js";
import { SIDE } from "../trade/sim.js";
import { moneyText } from "../trade/switching.js";
import { digits, decimals, percent } from "./labrules.js";

export const EXPERT_SAID = Object.freeze({
  shared: "A shared challenge is being played. Play it to its end first.",
  openFirst: "Open an instrument before trading.",
  challengeOpen: "A challenge is open. Close it first, then change the account\u2019s settings.",
  startsAgain: "The account starts again at {balance}.",
  codeError: "Code error: {why}",
  threw: "The rule threw at candle {n}: {why}",
  running: "Running… {pct}%",
  runExpert: "Run expert",
  done: "Done — {n} candles. {took} trades.",
  figures: "Net {net} · win {win} · PF {pf} · maxDD {dd}",
  history: "Open the History tab to see every trade; the chart marks the entries — press Replay to watch.",
  neverAsked:
    "Your rule ran over {n} candles and never asked for a trade — it never called ctx.buy or ctx.sell. Nothing was refused, because nothing was asked for.",
  allRefused: "Your rule asked to trade {n} time(s) and every one was refused: {why}. That refusal is ours, not your script.",
  stillOpen: "Your rule asked to trade {n} time(s); {open} are still open, so nothing has closed yet.",
  stopped: "The run stopped: {why}",
});

const S = EXPERT_SAID;

// The comment the code box starts with: what the context holds.
export const EXPERT_HELP = [
  "// Your strategy goes here. It runs once for each candle that closes.",
  "// Read the market:",
  "//   ctx.c ctx.o ctx.h ctx.l          the candle that just closed (real prices)",
  "//   ctx.C(n) ctx.H(n) ctx.L(n)       n candles back (1 = the previous one)",
  "//   ctx.highest(n) ctx.lowest(n)     over the last n candles",
  "//   ctx.pos.count / .long / .short   how many positions are open",
  "// Act:",
  "//   ctx.buy(lots, {slPts, tpPts})    a market order",
  "//   ctx.sell(...)",
  "//   ctx.closeAll()",
  '//   ctx.log("...")',
  "// (Empty — write your own, or leave it and use the To-MetaTrader export.)",
  "",
].join("\n");

export const MOST_LOGGED = 200;
export const LOG_SHOWN = 20;

// The candles a run is asked for: the box's number (300 when empty or 0)
// within 50..5000.
export function candleTarget(text) {
  const n = Number(String(text ?? "").trim() === "" ? NaN : text);
  const v = Number.isFinite(n) && n !== 0 ? n : 300;
  return Math.min(5000, Math.max(50, Math.round(v)));
}

// The most minutes a run may step for `target` candles of a timeframe.
export function stepCap(target, tfSeconds) {
  return target * Math.max(2, Math.round(tfSeconds / 60)) * 6 + 500;
}

const wholePoints = (v) => (typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : 0);

// What a buy or a sell sends: lots at least 0.01 (0.01 when 0 or not a
// number), each distance in whole points.
export function orderOf(lots, o) {
  const n = Number(lots);
  const size = Number.isFinite(n) && n !== 0 ? Math.max(0.01, n) : 0.01;
  const d = o && typeof o === "object" ? o : {};
  return { lots: size, sl: Math.max(0, wholePoints(d.slPts)), tp: Math.max(0, wholePoints(d.tpPts)), trail: Math.max(0, wholePoints(d.trailPts)) };
}

// A fresh tally of what the rule asked for.
export function newTally() {
  return { made: 0, refused: 0, why: new Map(), log: [] };
}

// The context for one closed candle. `hist` is the closed candles in price
// steps (the last is the one that just closed), `point` the price of a
// step; `acc` the account (its `open` list and `market`), `now` the
// replay's time; `closeAll` the trade panel's close-all.
export function makeContext({ i, hist, point, acc, now, tally, closeAll }) {
  const list = Array.isArray(hist) ? hist : [];
  const p = Number(point) || 1;
  const blank = { t: now, o: 0, h: 0, l: 0, c: 0 };
  const last = list.length ? list[list.length - 1] : blank;
  const back = (n) => {
    const k = Math.trunc(Number(n) || 0);
    const at = list.length - 1 - k;
    return at >= 0 && at < list.length ? list[at] : last;
  };
  const price = (v) => v * p;
  const ask = (side, lots, o) => {
    const order = orderOf(lots, o);
    tally.made++;
    const answer = acc.market(side, order.lots, order.sl, order.tp, order.trail);
    if (answer && answer.error) {
      tally.refused++;
      tally.why.set(answer.error, (tally.why.get(answer.error) || 0) + 1);
    }
    return answer;
  };
  const open = Array.isArray(acc?.open) ? acc.open : [];
  const extreme = (n, skip, pick, start) => {
    const count = Math.max(1, Math.trunc(Number(n) || 1));
    const from = skip === undefined ? 1 : Math.trunc(Number(skip) || 0);
    let v = start;
    for (let k = from; k < from + count; k++) v = pick(v, back(k)[pick === Math.max ? "h" : "l"]);
    return price(v);
  };
  return {
    i,
    t: last.t,
    o: price(last.o),
    h: price(last.h),
    l: price(last.l),
    c: price(last.c),
    price: price(last.c),
    C: (n = 0) => price(back(n).c),
    O: (n = 0) => price(back(n).o),
    H: (n = 0) => price(back(n).h),
    L: (n = 0) => price(back(n).l),
    highest: (n, skip) => extreme(n, skip, Math.max, -Infinity),
    lowest: (n, skip) => extreme(n, skip, Math.min, Infinity),
    pos: {
      count: open.length,
      long: open.filter((q) => q.side > 0).length,
      short: open.filter((q) => q.side < 0).length,
    },
    buy: (lots, o) => ask(SIDE.BUY, lots, o),
    sell: (lots, o) => ask(SIDE.SELL, lots, o),
    closeAll: () => closeAll(),
    log: (message) => {
      if (tally.log.length < MOST_LOGGED) tally.log.push(String(message));
    },
  };
}

// The run's figures, in the lab's formats (Persian digits in Persian): the
// net as the money figure ("down" when it shows a minus), the win rate to a
// whole percent, the profit factor to two decimals ("\u221e" when infinite)
// and the drawdown, a percent, to one decimal.
export function expertFigures(stats, coin = false) {
  const net = digits(moneyText(Number(stats?.net) || 0, { countsInCoin: coin }).replace(/^-/, "\u2212"));
  const pf = Number(stats?.profitFactor);
  const shown = net.replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0));
  return {
    net,
    netCls: /^\u2212/.test(shown) && /[1-9]/.test(shown) ? "down" : "up",
    win: decimals(Math.round(Number(stats?.winRate) || 0), 0) + (language() === "fa" ? "\u066a" : "%"),
    pf: pf === Infinity ? "\u221e" : decimals(Number.isFinite(pf) ? pf : 0, 2),
    dd: percent(Number(stats?.maxDrawdown) || 0),
  };
}

// The line that says whose fault it was, when no trade closed; "" otherwise.
export function faultLine(tally, { candles, took, open }) {
  if (took > 0) return "";
  if (!tally.made) return tf(S.neverAsked, { n: digits(candles) });
  if (tally.refused === tally.made) {
    let why = "";
    let most = 0;
    for (const [said, n] of tally.why) if (n > most) [why, most] = [said, n];
    return tf(S.allRefused, { n: digits(tally.made), why: String(t(why)).replace(/\.$/, "") });
  }
  return tf(S.stillOpen, { n: digits(tally.made), open: digits(open) });
}
