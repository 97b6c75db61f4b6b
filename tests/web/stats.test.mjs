// The account's statistics and the journal's, over one closed list worked by
// hand: ticket 7 closed in two partial pieces and a final close, a trade
// closed at exactly 0 between two winners, and a loser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, setTicketCounter } from "../../web/trade/sim.js";
import { summarise, risk, distribution, positions } from "../../web/journal/journal.js";
import { EURUSD, T0, MIN, quoteAt, close } from "./sim-fixtures.mjs";

const cents = (v) => (v === undefined ? v : Math.round(v * 100) / 100);

// One point on one lot of EURUSD is 1 in money; no fees.
function tradedAccount() {
  const a = new Account(EURUSD);
  setTicketCounter(7);
  quoteAt(a, T0, 110000);
  const A = a.market(1, 3, 100); // risk 100
  Object.assign(A, { mae: 20, mfe: 120, tag: "breakout" });
  quoteAt(a, T0 + 10 * MIN, 110050);
  a.partialClose(A, 1); // +50
  quoteAt(a, T0 + 20 * MIN, 110100);
  a.partialClose(A, 1); // +100
  quoteAt(a, T0 + 30 * MIN, 110030);
  a.closePosition(A); // +30
  const B = a.market(-1, 1); // no risk
  Object.assign(B, { mae: 10, mfe: 10 });
  quoteAt(a, T0 + 40 * MIN, 110030);
  a.closePosition(B); // 0
  const C = a.market(1, 1, 25);
  Object.assign(C, { mae: 5, mfe: 50, tag: "breakout" });
  quoteAt(a, T0 + 60 * MIN, 110070);
  a.closePosition(C); // +40
  const D = a.market(1, 2, 30);
  Object.assign(D, { mae: 60, mfe: 15, tag: "fade" });
  quoteAt(a, T0 + 100 * MIN, 110040);
  a.closePosition(D, 110040, "sl"); // -30 points on 2 lots
  return a;
}

test("the account's statistics count a ticket closed in pieces as one trade", () => {
  const a = tradedAccount();
  assert.equal(a.closed.length, 6);
  const merged = a.closedPositions();
  assert.deepEqual(
    merged.map((p) => [p.ticket, p.lots, cents(p.profit), p.reason]),
    [
      [7, 3, 180, "manual"],
      [8, 1, 0, "manual"],
      [9, 1, 40, "manual"],
      [10, 2, -60, "sl"],
    ],
  );
  assert.ok(close(merged[0].close, 110060), "lot-weighted close");
  assert.equal(a.closed[0].profit, 50, "the pieces themselves are untouched");

  const s = a.stats();
  const want = {
    trades: 4, wins: 2, losses: 1, winRate: 50, net: 160, netPct: 1.6, grossProfit: 220, grossLoss: 60,
    profitFactor: 220 / 60, expectancy: 40, avgWin: 110, avgLoss: 60, payoff: 110 / 60, best: 180, worst: -60,
    bestRun: 2, worstRun: 1, longs: 3, longWins: 2, shorts: 1, shortWins: 0, avgHoldMinutes: 25,
    commission: 0, swap: 0, maeAvg: 23.75, mfeAvg: 48.75, maeOfWins: 12.5, mfeOfLosses: 15,
    maeR: 0.8, mfeR: 3.7 / 3, capture: (50 + 0 + 80 + 0) / 4, maxDrawdown: 0, maxDrawdownAbs: 0,
  };
  for (const [k, v] of Object.entries(want)) assert.ok(close(s[k], v), `${k}: ${s[k]} is not ${v}`);
  assert.deepEqual(s.byReason, { manual: 3, sl: 1 });
  assert.deepEqual(s.byTag.map((r) => ({ ...r, net: cents(r.net), expectancy: cents(r.expectancy) })), [
    { tag: "breakout", trades: 2, winRate: 100, net: 220, expectancy: 110, profitFactor: Infinity },
    { tag: "—", trades: 1, winRate: 0, net: 0, expectancy: 0, profitFactor: 0 },
    { tag: "fade", trades: 1, winRate: 0, net: -60, expectancy: -60, profitFactor: 0 },
  ]);
});

test("the account's statistics with only winners, with nothing but a zero, and with no trades", () => {
  const cases = [
    ["winners only", [[1, 110050]], { profitFactor: Infinity, payoff: 0, winRate: 100, bestRun: 1 }],
    ["a zero only", [[1, 110000]], { profitFactor: 0, payoff: 0, winRate: 0, bestRun: 0, worstRun: 0 }],
    // each trade opens where the one before closed: −50, 0, −50
    ["a zero between two losers", [[1, 109950], [1, 109950], [1, 109900]], { trades: 3, wins: 0, losses: 2, winRate: 0, bestRun: 0, worstRun: 2 }],
    ["nothing", [], { trades: 0, profitFactor: 0, expectancy: 0, maeAvg: 0, avgHoldMinutes: 0, best: 0, maeR: null, capture: null }],
  ];
  for (const [name, trades, want] of cases) {
    const a = new Account(EURUSD);
    quoteAt(a, T0, 110000);
    for (const [lots, exit] of trades) {
      const p = a.market(1, lots);
      quoteAt(a, T0 + MIN, exit);
      a.closePosition(p);
    }
    const s = a.stats();
    for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${name}: ${k}`);
  }
});

// The same trades as journal rows of one run.
function journalRows() {
  return tradedAccount().closed.map((p) => ({ ...p, session: "run" }));
}

test("positions merge the rows of one run's ticket and leave the rest", () => {
  const rows = journalRows();
  const other = { ...rows[0], session: "another run" };
  const merged = positions([...rows, other, { symbol: "EURUSD", profit: 5 }]);
  assert.deepEqual(
    merged.map((t) => [t.session, t.ticket, t.lots, cents(t.profit), t.closeTime, t.reason]),
    [
      ["run", 7, 3, 180, T0 + 30 * MIN, "manual"],
      ["run", 8, 1, 0, T0 + 40 * MIN, "manual"],
      ["run", 9, 1, 40, T0 + 60 * MIN, "manual"],
      ["run", 10, 2, -60, T0 + 100 * MIN, "sl"],
      ["another run", 7, 1, 50, T0 + 10 * MIN, "partial"],
      [undefined, undefined, undefined, 5, undefined, undefined],
    ],
  );
  assert.ok(close(merged[0].close, 110060));
  assert.equal(rows[0].lots, 1, "the rows given are not changed");

  // Which reason a position shows: its last piece's; of pieces closed in the
  // same second, the one listed later.
  const piece = (reason, closeTime) => ({ session: "run", symbol: "EURUSD", ticket: 3, openTime: T0, lots: 1, profit: 1, reason, closeTime });
  const reasons = [
    [[piece("partial", T0 + MIN), piece("tp", T0 + 2 * MIN)], "tp"],
    [[piece("partial", T0 + 2 * MIN), piece("tp", T0 + MIN)], "partial"],
    [[piece("partial", T0 + MIN), piece("sl", T0 + MIN)], "sl"],
  ];
  for (const [pieces, want] of reasons) {
    assert.equal(positions(pieces)[0].reason, want, JSON.stringify(pieces.map((r) => [r.reason, r.closeTime])));
    assert.equal(positions(pieces, { order: "last" })[0].reason, want);
  }
});

test("summarise: the journal's figures of the same list", () => {
  const s = summarise(journalRows());
  const want = {
    trades: 4, wins: 2, losses: 1, winRate: 50, net: 160, expectancy: 40, profitFactor: 220 / 60, avgWin: 110,
    avgLoss: 60, maeOfWins: 12.5, mfeOfLosses: 15, expectancyR: (0.6 + 1.6 - 1) / 3, maeR: 0.8, mfeR: 3.7 / 3,
    maeRWins: 0.2, mfeRLosses: 0.5, maeRof: 3, maxWinStreak: 2, maxLossStreak: 1, currentStreak: -1,
    // the equity walk from 10000: 10180, 10180, 10220, 10160
    maxDrawdown: 60, maxDrawdownPct: (60 / 10220) * 100, recovery: 160 / 60, sharpeDays: 1, spanDays: 1,
  };
  for (const [k, v] of Object.entries(want)) assert.ok(close(s[k], v), `${k}: ${s[k]} is not ${v}`);
  assert.equal(s.sharpe, null, "one day of returns is not enough");

  assert.deepEqual(summarise([]), { trades: 0 });
  const onlyWins = summarise([{ ticket: 1, profit: 10, closeTime: T0 }, { ticket: 2, profit: 5, closeTime: T0 + 60 }]);
  assert.deepEqual([onlyWins.profitFactor, onlyWins.recovery, onlyWins.currentStreak, onlyWins.expectancyR, onlyWins.maeRof], [Infinity, Infinity, 2, null, 0]);
  const onlyLosses = summarise([{ ticket: 1, profit: -10, closeTime: T0 }]);
  assert.deepEqual([onlyLosses.profitFactor, onlyLosses.avgWin, onlyLosses.maeOfWins, onlyLosses.recovery], [0, 0, 0, -1]);
});

// Monday 8 January 2024, noon UTC, and the day after day.
const MON = Date.UTC(2024, 0, 8, 12) / 1000;
const DAY = 86400;

test("risk: the Sharpe ratio over daily returns, weekends skipped and idle weekdays counted", () => {
  // Six weeks of weekdays, each returning +2 % and -1 % in turn on the
  // equity it began with: 30 returns of mean 0.005 and deviation from it
  // 0.015, so the sample deviation is 0.015 × √(30/29).
  const trades = [];
  let equity = 10000;
  let k = 0;
  for (let week = 0; week < 6; week++) {
    for (let d = 0; d < 5; d++) {
      const profit = equity * (k++ % 2 === 0 ? 0.02 : -0.01);
      trades.push({ profit, closeTime: MON + (week * 7 + d) * DAY });
      equity += profit;
    }
  }
  const r = risk(trades.slice().reverse(), 10000); // order of close time, whatever the order given
  assert.equal(r.sharpeDays, 30);
  assert.equal(r.spanDays, 40);
  assert.ok(close(r.sharpe, (0.005 / (0.015 * Math.sqrt(30 / 29))) * Math.sqrt(252)), String(r.sharpe));
  assert.ok(close(r.maxDrawdownPct, 1), "every fall is 1 % of the peak before it");
  assert.ok(close(r.maxDrawdown, -trades[29].profit), "the last fall is from the highest peak");
  // The least sample: 19 daily returns give no figure, 20 give one.
  for (const [n, figure] of [[19, false], [20, true]]) {
    const few = risk(trades.slice(0, n), 10000);
    assert.equal(few.sharpeDays, n);
    assert.equal(Number.isFinite(few.sharpe), figure, `${n} returns: ${few.sharpe}`);
  }

  // Mondays only, four weeks: the idle weekdays between count as 0 returns,
  // the weekends not: 16 returns, too few.
  const mondays = [0, 7, 14, 21].map((d) => ({ profit: 10, closeTime: MON + d * DAY }));
  const m = risk(mondays);
  assert.deepEqual([m.sharpeDays, m.spanDays, m.sharpe, m.maxDrawdown, m.recovery], [16, 22, null, 0, Infinity]);

  assert.deepEqual(risk([]), { sharpe: null, maxDrawdown: 0, maxDrawdownPct: 0, recovery: 0 });
});

test("distribution: in R when at least 80 % of the trades have a risk, else in money", () => {
  const rows = positions(journalRows()); // R of 0.6, 1.6 and -1, and one trade without a risk
  const three = distribution(rows, 4);
  assert.equal(three.unit, "money", "3 of 4 have a risk");
  assert.deepEqual(three.values.map(cents), [180, 0, 40, -60]);
  assert.deepEqual(
    three.bins.map((b) => b.count),
    [1, 2, 0, 1],
    "bins 60 wide from -60, the top edge in the last",
  );
  assert.deepEqual([three.worst, three.best, three.bins[0].from, three.bins[3].to].map(cents), [-60, 180, -60, 180]);
  assert.ok(close(three.median, 20), "between 0 and 40");
  assert.ok(close(three.p05, -60 + 0.15 * 60));
  assert.ok(close(three.p95, 40 + 0.85 * 140));
  assert.ok(close(three.tailShare, (180 / 160) * 100), "the best trade is more than the whole net");

  const four = distribution([...rows, { profit: 20, close: 110020, open: 110000, side: 1, risk: 10 }]);
  assert.equal(four.unit, "R", "4 of 5 have a risk");
  assert.deepEqual(four.values.map((v) => Math.round(v * 10) / 10), [0.6, 1.6, -1, 2]);
  assert.equal(four.bins.length, 16);
  assert.equal(four.bins.reduce((a, b) => a + b.count, 0), 4);
  assert.ok(close(four.median, 1.1));

  const none = distribution([]);
  assert.deepEqual([none.unit, none.bins, none.median, none.tailShare], ["money", [], null, null]);
  for (const [what, rows] of [
    ["a losing record", [{ profit: -5 }, { profit: -1 }]],
    ["a record that made nothing", [{ profit: 5 }, { profit: -5 }]],
  ])
    assert.equal(distribution(rows).tailShare, null, `${what}: no share of a total that is not above 0`);
});
