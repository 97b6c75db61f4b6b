// The trading journal's statistics: closed trades of one run or of every
// saved run, as the journal, the analysis window, the backtests and the
// strategy lab show them.
//
// Rows are closed trades as the simulated account keeps them (or as the
// journal route flattens them), with `session` naming the run they came
// from. Money is in the rows' own money; prices are price steps; a trade's
// `risk` is its first stop's distance in points, 0 when it had none.
//
// What the figures mean where the names alone leave it open:
// - A trade's R multiple is (close − open) × side / risk, for trades with a
//   risk; `expectancyR`, `maeR`, `mfeR`, `maeRWins` and `mfeRLosses` are
//   means over the trades with a risk (the winners, the losers among them),
//   null when there are none, and `maeRof` is how many trades have a risk.
// - Means over no trades of money and points (`avgWin`, `avgLoss`,
//   `maeOfWins`, `mfeOfLosses`, `expectancy`) are 0, never NaN.
// - Streaks run in order of close time; a trade with a profit of exactly 0
//   neither counts nor breaks one. `currentStreak` is the streak the list
//   ends on: +n for n winners, −n for n losers, 0 when there is none.
// - The Sharpe ratio is taken over daily returns of UTC close days, from the
//   first close day to the last: a day's return is its net over the equity
//   it began with; a weekday without closes returns 0, a Saturday or Sunday
//   without closes is skipped. It is the mean over the sample deviation,
//   × √252, with at least 20 daily returns (else null, as it is when the
//   returns do not vary). `sharpeDays` counts the returns, `spanDays` the
//   calendar days from the first close day to the last, both included.
// - Percentiles are interpolated between the two nearest values.
// - `tailShare` is the share of the total that the best 5 % of the trades
//   (at least one) make, in percent; null (no share to give) when the total
//   is not above 0, so a losing record shows a dash, never a share of 0.

import { positions } from "../trade/positions.js";
import { rMultiple } from "../trade/tradeview.js";

const DAY = 86400;
const TRADING_DAYS = 252;
// The fewest daily returns a Sharpe ratio is worked out from.
export const SHARPE_LEAST = 20;

// The rows that are one position (same session, symbol, ticket and open
// time: the pieces of a partial close and the rest) merged into one trade;
// the rule lives with the account (../trade/positions.js), so every window
// counts trades alike. The list keeps the order of first appearance.
export { positions };

function num(v) {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function mean(xs) {
  return xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0;
}

function meanOrNull(xs) {
  return xs.length ? mean(xs) : null;
}

// A trade's R multiple (the closed row's), or null without a risk.
const rOf = rMultiple;

// The trades with a close time, in order of it. Trades closed in the same
// second go in order of entry, then of ticket, then of result, so a record
// walks alike (its streaks, its drawdown, its luck) whatever order its rows
// arrive in.
export function byCloseTime(trades) {
  return trades
    .filter((t) => t && num(t.closeTime) > 0)
    .sort((a, b) => a.closeTime - b.closeTime || num(a.openTime) - num(b.openTime) || num(a.ticket) - num(b.ticket) || num(a.profit) - num(b.profit));
}

// The equity walk of the trades in order of close time from a balance. Its
// drawdown is the largest fall from the highest balance reached before it,
// in money and as a share of that peak.
export function risk(trades, balance = 10000) {
  const list = byCloseTime(Array.isArray(trades) ? trades : []);
  if (list.length === 0) return { sharpe: null, maxDrawdown: 0, maxDrawdownPct: 0, recovery: 0 };
  let equity = balance;
  let peak = balance;
  let maxDrawdown = 0;
  let maxDrawdownPct = 0;
  // net of each UTC close day, and the equity each began with
  const days = new Map();
  for (const t of list) {
    const day = Math.floor(t.closeTime / DAY);
    if (!days.has(day)) days.set(day, { start: equity, net: 0 });
    days.get(day).net += num(t.profit);
    equity += num(t.profit);
    if (equity > peak) peak = equity;
    const fall = peak - equity;
    if (fall > maxDrawdown) maxDrawdown = fall;
    if (peak > 0 && (fall / peak) * 100 > maxDrawdownPct) maxDrawdownPct = (fall / peak) * 100;
  }
  const first = Math.floor(list[0].closeTime / DAY);
  const last = Math.floor(list[list.length - 1].closeTime / DAY);
  const returns = [];
  for (let d = first; d <= last; d++) {
    const seen = days.get(d);
    if (seen) returns.push(seen.start > 0 ? seen.net / seen.start : 0);
    else if (!isWeekend(d)) returns.push(0);
  }
  let sharpe = null;
  if (returns.length >= SHARPE_LEAST) {
    const m = mean(returns);
    const sd = Math.sqrt(returns.reduce((a, r) => a + (r - m) ** 2, 0) / (returns.length - 1));
    if (sd > 0) sharpe = (m / sd) * Math.sqrt(TRADING_DAYS);
  }
  const net = equity - balance;
  const recovery = maxDrawdown > 0 ? net / maxDrawdown : net > 0 ? Infinity : 0;
  return { sharpe, sharpeDays: returns.length, spanDays: last - first + 1, maxDrawdown, maxDrawdownPct, recovery };
}

function isWeekend(day) {
  const wd = (day + 4) % 7; // day 0 (1970-01-01) was a Thursday
  return wd === 0 || wd === 6;
}

// Statistics of closed trades merged into positions.
export function summarise(rows, balance = 10000) {
  const list = positions(rows).filter(Boolean);
  if (list.length === 0) return { trades: 0 };
  const profit = (t) => num(t.profit);
  const wins = list.filter((t) => profit(t) > 0);
  const losses = list.filter((t) => profit(t) < 0);
  const grossProfit = wins.reduce((a, t) => a + profit(t), 0);
  const grossLoss = -losses.reduce((a, t) => a + profit(t), 0);
  const net = list.reduce((a, t) => a + profit(t), 0);
  const risked = list.filter((t) => t.risk > 0);
  const rWins = risked.filter((t) => profit(t) > 0);
  const rLosses = risked.filter((t) => profit(t) < 0);

  let maxWinStreak = 0;
  let maxLossStreak = 0;
  let run = 0;
  for (const t of byCloseTime(list)) {
    if (profit(t) > 0) run = run > 0 ? run + 1 : 1;
    else if (profit(t) < 0) run = run < 0 ? run - 1 : -1;
    if (run > maxWinStreak) maxWinStreak = run;
    if (-run > maxLossStreak) maxLossStreak = -run;
  }

  return {
    trades: list.length,
    wins: wins.length,
    losses: losses.length,
    winRate: (wins.length / list.length) * 100,
    net,
    expectancy: net / list.length,
    profitFactor: grossLoss > 0 ? grossProfit / grossLoss : wins.length ? Infinity : 0,
    avgWin: wins.length ? grossProfit / wins.length : 0,
    avgLoss: losses.length ? grossLoss / losses.length : 0,
    maeOfWins: mean(wins.map((t) => num(t.mae))),
    mfeOfLosses: mean(losses.map((t) => num(t.mfe))),
    expectancyR: meanOrNull(risked.map(rOf)),
    maeR: meanOrNull(risked.map((t) => num(t.mae) / t.risk)),
    mfeR: meanOrNull(risked.map((t) => num(t.mfe) / t.risk)),
    maeRWins: meanOrNull(rWins.map((t) => num(t.mae) / t.risk)),
    mfeRLosses: meanOrNull(rLosses.map((t) => num(t.mfe) / t.risk)),
    maeRof: risked.length,
    maxWinStreak,
    maxLossStreak,
    currentStreak: run,
    ...risk(list, balance),
  };
}

// The value at a share (0 to 1) of a sorted list, between its two nearest values.
export function percentile(sorted, share) {
  if (sorted.length === 0) return null;
  const at = share * (sorted.length - 1);
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}

// A histogram of the trades' R multiples when at least 80 % of them have a
// risk, else of their profits, with its percentiles and its tail; the
// trades are positions, as in `summarise`.
export function distribution(trades, bins = 16) {
  const list = positions(trades).filter(Boolean);
  const risked = list.filter((t) => t.risk > 0);
  const unit = list.length > 0 && risked.length >= 0.8 * list.length ? "R" : "money";
  const values = unit === "R" ? risked.map(rOf) : list.map((t) => num(t.profit));
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  const out = { unit, bins: [], values, median: null, p05: null, p95: null, worst: null, best: null, tailShare: null };
  if (n === 0) return out;
  const worst = sorted[0];
  const best = sorted[n - 1];
  const count = Math.max(1, Math.floor(Number(bins)) || 16);
  if (best === worst) out.bins.push({ from: worst, to: best, count: n });
  else {
    const width = (best - worst) / count;
    for (let i = 0; i < count; i++) out.bins.push({ from: worst + i * width, to: i === count - 1 ? best : worst + (i + 1) * width, count: 0 });
    // the top edge belongs to the last bin
    for (const v of sorted) out.bins[Math.min(count - 1, Math.floor((v - worst) / width))].count++;
  }
  const total = sorted.reduce((a, b) => a + b, 0);
  const top = sorted.slice(n - Math.max(1, Math.ceil(n * 0.05))).reduce((a, b) => a + b, 0);
  return {
    ...out,
    median: percentile(sorted, 0.5),
    p05: percentile(sorted, 0.05),
    p95: percentile(sorted, 0.95),
    worst,
    best,
    tailShare: total > 0 ? (top / total) * 100 : null,
  };
}

// ---- The trades of every run ---------------------------------------------------

// The fields of a journal row, as the journal route answers them.
export const TRADE_FIELDS = Object.freeze([
  "symbol", "side", "lots", "open", "close", "openTime", "closeTime", "profit", "reason", "tag", "note",
  "mae", "mfe", "risk", "gross", "commission", "swap", "ticket", "comment", "run", "stopWidened",
]);

// The run name this account's own rows carry.
export const THIS_RUN = "this one";

const field = (v) => (v === undefined ? null : v);

// This account's closed trades as journal rows: the route's fields, with
// `session` "this one", the account's money and its starting balance.
export function ownRows(closed, money, startBalance = null) {
  return (Array.isArray(closed) ? closed : []).map((p) => {
    const row = {};
    for (const f of TRADE_FIELDS) row[f] = field(p?.[f]);
    row.session = THIS_RUN;
    row.currency = money;
    row.startBalance = field(startBalance);
    return row;
  });
}

// The money a journal row is counted in: its `currency`, or, when that is
// empty, "USDT" for an instrument of the crypto group and "USD" for others.
export function rowMoney(row, instruments = []) {
  const own = String(row?.currency ?? "").trim().toUpperCase();
  if (own) return own;
  const inst = (Array.isArray(instruments) ? instruments : []).find((i) => i?.symbol === row?.symbol);
  return inst?.group === "crypto" ? "USDT" : "USD";
}

// What tells one trade from another across sources.
export function copyKey(r) {
  return JSON.stringify([r.symbol ?? "", r.openTime ?? 0, r.closeTime ?? 0, r.open ?? 0, r.lots ?? 0, r.side ?? 0, r.ticket ?? "", r.run ?? ""]);
}

// The journal's trades of every run: the saved runs' rows (`saved`, as the
// route answers them) in the account's `money`, with this account's `own`
// rows, ordered by close time (stable). Copies exist only between sources
// (this account and each saved run: a run saved twice, or opened and kept
// again): a key keeps as many rows as the one source that holds it most
// often, this account's first. Two pieces of one position closed in one
// minute at one size look alike and are both kept. Answers {trades, otherMoney}:
// otherMoney counts the saved rows left out for their money.
export function journalTrades({ saved = [], own = [], money = "USD", instruments = [] } = {}) {
  const wanted = String(money || "USD").toUpperCase();
  let otherMoney = 0;
  const inMoney = [];
  for (const r of Array.isArray(saved) ? saved : []) {
    if (!r || typeof r !== "object") continue;
    if (rowMoney(r, instruments) !== wanted) otherMoney += 1;
    else inMoney.push(r);
  }
  // How often each source holds each key; the most any source holds.
  const most = new Map();
  const bySource = new Map();
  const count = (source, key) => {
    let keys = bySource.get(source);
    if (!keys) bySource.set(source, (keys = new Map()));
    const n = (keys.get(key) ?? 0) + 1;
    keys.set(key, n);
    if (n > (most.get(key) ?? 0)) most.set(key, n);
  };
  const mine = Array.isArray(own) ? own : [];
  for (const r of mine) count("\u0000own", copyKey(r));
  for (const r of inMoney) count(`run:${r.session ?? ""}`, copyKey(r));

  const kept = new Map();
  const keep = (r) => {
    const key = copyKey(r);
    const n = kept.get(key) ?? 0;
    if (n >= most.get(key)) return false;
    kept.set(key, n + 1);
    return true;
  };
  const ownKept = mine.filter(keep);
  const savedKept = inMoney.filter(keep);
  const trades = [...savedKept, ...ownKept]
    .map((r, i) => [r, i])
    .sort((a, b) => (Number(a[0].closeTime) || 0) - (Number(b[0].closeTime) || 0) || a[1] - b[1])
    .map(([r]) => r);
  return { trades, otherMoney };
}

// A trade's money at another exit price: its money per point from its gross
// result and its move, plus its swap, minus its commission. Null when the
// trade did not move or has no gross result.
export function valueOf(trade, exit) {
  const open = Number(trade?.open);
  const close = Number(trade?.close);
  const gross = trade?.gross;
  if (typeof gross !== "number" || !Number.isFinite(gross)) return null;
  const move = close - open;
  if (!Number.isFinite(move) || move === 0 || !Number.isFinite(Number(exit))) return null;
  return (gross * (Number(exit) - open)) / move + (Number(trade.swap) || 0) - (Number(trade.commission) || 0);
}
