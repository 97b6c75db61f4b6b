// One record, one count: every window that counts trades counts positions,
// the pieces of a partial close inside their position. The record: a buy
// half closed at +50 and closed at +30, a loser, a winner, a sell at
// exactly 0, so 4 positions out of 5 closed rows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, setTicketCounter } from "../../web/trade/sim.js";
import { summarise, distribution, ownRows } from "../../web/journal/journal.js";
import { cardTexts } from "../../web/journal/cardui.js";
import { countPositions, partsOf, positions, packedGroups } from "../../web/trade/positions.js";
import { ownRun, judgeRun, cellText } from "../../web/challenges/challengeview.js";
import { brokeRules, checkRules, unpackTrades, score } from "../../web/challenges/challenge.js";
import { start as propStart, closed as propClosed, read as propRead } from "../../web/challenges/prop.js";
import { EURUSD, T0, MIN, quoteAt, close } from "./sim-fixtures.mjs";

// One point on one lot of EURUSD is 1 in money; no fees.
function record() {
  const a = new Account(EURUSD);
  setTicketCounter(21);
  quoteAt(a, T0, 110000);
  const half = a.market(1, 2);
  quoteAt(a, T0 + 10 * MIN, 110050);
  a.partialClose(half, 1); // +50
  quoteAt(a, T0 + 20 * MIN, 110030);
  a.closePosition(half); // +30
  const loser = a.market(1, 1);
  quoteAt(a, T0 + 30 * MIN, 109960);
  a.closePosition(loser, 109960, "sl"); // -70
  const winner = a.market(1, 1);
  quoteAt(a, T0 + 40 * MIN, 110000);
  a.closePosition(winner); // +40
  const flat = a.market(-1, 1);
  quoteAt(a, T0 + 50 * MIN, 110000);
  a.closePosition(flat); // 0
  return a;
}

test("every window counts the same positions, with the same win rate and profit factor", () => {
  const a = record();
  assert.equal(a.closed.length, 5, "five closed rows");
  const rows = ownRows(a.closed, "USD", a.startBalance);
  // 4 positions: +80, -70, +40, 0.
  const want = { trades: 4, winRate: 50, profitFactor: 120 / 70 };
  const card = (label) => cardTexts({ trades: rows, balance: a.startBalance }).rows.find((r) => r.label === label).value;
  const packed = ownRun("me", a.closed, a, EURUSD);
  const windows = [
    ["the statistics", () => a.stats()],
    ["the analysis", () => summarise(rows, a.startBalance)],
    ["the journal's count", () => ({ ...want, trades: countPositions(rows) })],
    ["the analysis' spread", () => ({ ...want, trades: distribution(rows).values.length })],
    ["the share card", () => ({ trades: Number(card("Trades")), winRate: parseFloat(card("Win rate")), profitFactor: Number(card("Profit factor")) })],
    ["the challenge's result", () => packed.stats],
    ["the challenge's result read back from its packed rows", () => ({ ...want, trades: new Set(packedGroups(unpackTrades(packed.trades))).size })],
  ];
  for (const [name, figures] of windows) {
    const got = figures();
    assert.equal(got.trades, want.trades, `${name}: trades`);
    assert.ok(close(got.winRate, want.winRate), `${name}: win rate ${got.winRate}`);
    assert.ok(Math.abs(got.profitFactor - want.profitFactor) < 0.006, `${name}: profit factor ${got.profitFactor}`);
  }
  // The net is the same whether pieces or positions are summed.
  assert.ok(close(packed.stats.net, 50));
  assert.ok(close(summarise(rows).net, 50));

  // Counting conditions and the prop window's news hits count positions too.
  const list = unpackTrades(packed.trades);
  assert.equal(brokeRules({ maxTrades: 4 }, list), null);
  assert.equal(brokeRules({ maxTrades: 3 }, list), "maxTrades");
  assert.equal(brokeRules({ maxTrades: 3 }, a.closed, { byTicket: true }), "maxTrades");
  assert.equal(brokeRules({ maxLots: 1.5 }, list), "maxLots", "the half-closed position was 2 lots");
  assert.equal(checkRules({ maxTrades: 4 }, a), null);
  const prop = propStart({ newsMinutes: 600, phases: [{ target: 0.1 }] });
  for (const r of a.closed) propClosed(prop, r, [{ time: T0, title: "Rates" }]);
  assert.equal(propRead(prop).newsHits, 4, "one hit per position near the news");
});

test("a position closed in parts is one entry, its rows marked as its parts in closing order", () => {
  const a = record();
  const merged = a.closedPositions();
  assert.deepEqual(merged.map((p) => [p.ticket, p.lots, Math.round(p.profit * 100) / 100, p.reason]), [
    [21, 2, 80, "manual"],
    [22, 1, -70, "sl"],
    [23, 1, 40, "manual"],
    [24, 1, 0, "manual"],
  ]);
  assert.ok(close(merged[0].close, 110040), "the close weighted by lots");
  assert.equal(Object.getPrototypeOf(merged[0]), Object.getPrototypeOf(a.closed[0]), "still a position");
  assert.equal(a.closed[0].profit, 50, "the rows themselves are untouched");
  assert.deepEqual(partsOf(a.closed), [{ of: 2, at: 1 }, { of: 2, at: 2 }, { of: 1, at: 1 }, { of: 1, at: 1 }, { of: 1, at: 1 }]);

  // The same ticket in two saved runs is two positions; rows without a
  // ticket stand alone; "last" orders by each position's last close.
  const rows = [
    { session: "a", ticket: 1, openTime: 5, profit: 1, lots: 1, closeTime: 10 },
    { session: "b", ticket: 1, openTime: 5, profit: 2, lots: 1, closeTime: 11 },
    { profit: 3 },
    { session: "a", ticket: 1, openTime: 5, profit: 4, lots: 1, closeTime: 12 },
    null,
  ];
  assert.deepEqual(positions(rows).map((r) => r?.profit ?? null), [5, 2, 3, null]);
  assert.deepEqual(positions(rows, { order: "last" }).map((r) => r?.profit ?? null), [2, 3, 5, null]);

  // Rows without tickets: one open that ends at two exits is one position;
  // two alike rows that share one exit are two.
  const t = (openTime, closeTime, close) => ({ openTime, closeTime, open: 100, close, side: 1, lots: 1 });
  assert.deepEqual(packedGroups([t(0, 60, 110), t(0, 120, 120), t(5, 60, 90), t(5, 60, 90), "x"]), [0, 0, 1, 2, 3]);
});

// The two collisions a guess from the opening cannot tell apart: a position
// half closed and closed in the same second at one price (+60 and +60), and
// two trades opened in the same second at the same price and closed apart
// (+90 and -50); then a losing sell (-30). By hand, 4 positions: +120, +90,
// -50, -30; 2 won, 50 %, best +120, worst -50, net +130, profit factor
// 210 / 80.
function collisions() {
  const a = new Account(EURUSD);
  setTicketCounter(41);
  quoteAt(a, T0, 110000);
  const split = a.market(1, 2);
  quoteAt(a, T0 + 10 * MIN, 110060);
  a.partialClose(split, 1);
  a.closePosition(split);
  quoteAt(a, T0 + 20 * MIN, 110000);
  const one = a.market(1, 1);
  const two = a.market(1, 1);
  quoteAt(a, T0 + 30 * MIN, 110090);
  a.closePosition(one);
  quoteAt(a, T0 + 40 * MIN, 109950);
  a.closePosition(two);
  quoteAt(a, T0 + 50 * MIN, 110000);
  const sell = a.market(-1, 1);
  quoteAt(a, T0 + 60 * MIN, 110030);
  a.closePosition(sell);
  return a;
}

test("a challenge counts its packed rows as the positions every other window counts", () => {
  const a = collisions();
  assert.equal(a.closed.length, 5, "five closed rows");
  const hand = { trades: 4, wins: 2, winRate: 50, best: 120, worst: -50, net: 130, profitFactor: 210 / 80 };
  const packed = ownRun("me", a.closed, a, EURUSD);
  const board = judgeRun({ who: "Them", trades: packed.trades }, { body: { from: T0, to: T0 + 3600 }, acc: a, inst: EURUSD });
  const rows = ownRows(a.closed, "USD", a.startBalance);
  const windows = [
    ["the dock", a.stats()],
    // the analysis draws its best and worst trade from the record's spread
    ["the analysis", { ...summarise(rows, a.startBalance), best: distribution(rows).best, worst: distribution(rows).worst }],
    ["the challenge's result", packed.stats],
    ["the board", board.stats],
  ];
  for (const [name, got] of windows) {
    for (const key of Object.keys(hand)) assert.ok(close(got[key], hand[key]), `${name}: ${key} ${got[key]}, by hand ${hand[key]}`);
  }
  assert.equal(cellText("percent", packed.stats.winRate), "50.0%", "the result's win rate");
  // One closed-trade drawdown, by hand: 10000, 10120, 10210, 10160, 10130 in
  // close order, so 80 down from the peak of 10210. The analysis and the
  // card give it of the peak, the challenge of the starting balance, as its
  // label says.
  const journal = summarise(rows, a.startBalance);
  for (const [name, money, pct, of] of [
    ["the analysis", journal.maxDrawdown, journal.maxDrawdownPct, 10210],
    ["the challenge's result", packed.stats.maxDrawdownAbs, packed.stats.maxDrawdown, 10000],
    ["the board", board.stats.maxDrawdownAbs, board.stats.maxDrawdown, 10000],
  ]) {
    assert.ok(close(money, 80), `${name}: drawdown ${money}, by hand 80`);
    assert.ok(close(pct, (80 / of) * 100), `${name}: ${pct}%, by hand ${(80 / of) * 100}%`);
  }
  const card = cardTexts({ trades: rows, balance: a.startBalance }).rows.find((r) => r.label === "Max drawdown (closed trades, of the peak)").value;
  assert.equal(card, `${((80 / 10210) * 100).toFixed(2)}%`, "the share card, of the peak as the analysis");
  const list = unpackTrades(packed.trades);
  assert.equal(brokeRules({ maxTrades: 4 }, list), null);
  assert.equal(brokeRules({ maxTrades: 3 }, list), "maxTrades");
  assert.equal(brokeRules({ maxLots: 1.5 }, list), "maxLots", "the split position was 2 lots");
});

test("packed rows score as their positions; rows without position numbers are still guessed from the opening", () => {
  // [openTime, closeTime, entry, exit, side, lots, position]; a point on a
  // lot is 1 in money.
  const cases = [
    ["a half close and the rest in one second", [[0, 600, 100, 160, 1, 1, 1], [0, 600, 100, 160, 1, 1, 1]], { trades: 1, wins: 1, best: 120 }],
    ["two trades opened together, closed apart", [[0, 600, 100, 190, 1, 1, 1], [0, 1200, 100, 50, 1, 1, 2]], { trades: 2, wins: 1, best: 90 }],
    ["two trades opened and closed together", [[0, 600, 100, 160, 1, 1, 1], [0, 600, 100, 160, 1, 1, 2]], { trades: 2, wins: 2, best: 60 }],
    ["a position closed at two exits", [[0, 600, 100, 160, 1, 1, 1], [0, 1200, 100, 130, 1, 1, 1]], { trades: 1, wins: 1, best: 90 }],
    [
      "both collisions and a loser: 4 trades, 2 won",
      [[0, 600, 100, 160, 1, 1, 1], [0, 600, 100, 160, 1, 1, 1], [900, 1500, 100, 190, 1, 1, 2], [900, 2100, 100, 50, 1, 1, 3], [2400, 3000, 100, 130, -1, 1, 4]],
      { trades: 4, wins: 2, best: 120 },
    ],
    // Rows made before rows carried the number score as they always did.
    ["old rows: a half close and the rest in one second read as two", [[0, 600, 100, 160, 1, 1], [0, 600, 100, 160, 1, 1]], { trades: 2, wins: 2, best: 60 }],
    ["old rows: two trades opened together, closed apart, read as one", [[0, 600, 100, 190, 1, 1], [0, 1200, 100, 50, 1, 1]], { trades: 1, wins: 1, best: 40 }],
    ["old rows: a position closed at two exits", [[0, 600, 100, 160, 1, 1], [0, 1200, 100, 130, 1, 1]], { trades: 1, wins: 1, best: 90 }],
    [
      "old rows: both collisions and a loser read as 4 trades, 3 won",
      [[0, 600, 100, 160, 1, 1], [0, 600, 100, 160, 1, 1], [900, 1500, 100, 190, 1, 1], [900, 2100, 100, 50, 1, 1], [2400, 3000, 100, 130, -1, 1]],
      { trades: 4, wins: 3, best: 60 },
    ],
    ["a numbered row beside an old one", [[0, 600, 100, 160, 1, 1, 1], [0, 1200, 100, 130, 1, 1]], { trades: 2, wins: 2, best: 60 }],
    ["a number that is not whole counts as none", [[0, 600, 100, 190, 1, 1, 1.5], [0, 1200, 100, 50, 1, 1, 1.5]], { trades: 1, wins: 1, best: 40 }],
  ];
  const acc = new Account(EURUSD);
  const ctx = { body: { from: 0, to: 3600 }, acc, inst: { ...EURUSD, point: 1, contract: 1 } };
  for (const [what, trades, want] of cases) {
    const own = score(unpackTrades(trades));
    const board = judgeRun({ who: "Them", trades }, ctx).stats;
    for (const [name, got] of [["the result", own], ["the board", board]]) {
      assert.deepEqual({ trades: got.trades, wins: got.wins, best: got.best }, want, `${what}, ${name}`);
      assert.equal(got.winRate, (want.wins / want.trades) * 100, `${what}, ${name}: win rate`);
    }
  }
});
