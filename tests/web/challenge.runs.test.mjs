// The checks of other people's runs: conditions after the bell, the least
// drawdown of closed trades and plausibility against the seen record.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { brokeRules, drawdownFloor, implausible, unpackTrades } from "../../web/challenges/challenge.js";

const FIXTURE = JSON.parse(readFileSync(new URL("../fixtures/runs/runs.json", import.meta.url), "utf8"));

// The seen record's maps as the simulator keeps them (Map by minute) or as
// saved data holds them (an object keyed by the minute's text).
const asMap = (o) => new Map(Object.entries(o).map(([k, v]) => [Number(k), v]));
const asObject = (o) => ({ ...o });

function optionsFor(c, maps) {
  const d = FIXTURE;
  const o = {
    from: d.from,
    to: d.to,
    balance: d.balance,
    value: d.value,
    low: d.seen.low,
    high: d.seen.high,
    until: d.seen.until,
    bars: maps(d.seen.bars),
    sides: maps(d.seen.sides),
    margin: c.margin === "nan" ? () => NaN : (lots, price) => lots * price * d.marginPerPrice,
    ...(c.with ?? {}),
  };
  for (const k of c.without ?? []) delete o[k];
  return o;
}

test("runs of the fixture against the seen record", () => {
  for (const [form, maps] of [["map", asMap], ["object", asObject]]) {
    for (const c of FIXTURE.cases) {
      assert.equal(implausible(unpackTrades(c.trades), optionsFor(c, maps)), c.implausible, `${c.name} (${form})`);
    }
  }
});

test("plausibility answers for any value in place of the trades or the record", () => {
  const trades = unpackTrades(FIXTURE.cases[0].trades);
  assert.equal(implausible([], {}), false);
  assert.equal(implausible("rows", {}), false);
  assert.equal(implausible([null], {}), true);
  for (const opts of [null, "x", { bars: [], sides: 5, margin: "f", low: "1", high: NaN }, { bars: new Map(), sides: {} }, { bars: { 1: null } }]) {
    assert.doesNotThrow(() => implausible(trades, opts), JSON.stringify(opts));
  }
  // A record whose pair for the minute is broken counts the minute as missing.
  const minute = Math.floor(trades[0].openTime / 60) * 60;
  assert.equal(implausible(trades, { bars: new Map([[minute, "pair"]]) }), true);
  // Huge and tiny numbers give an answer, not an exception.
  assert.equal(implausible(unpackTrades([[1, 2, 1e308, 1e308, 1, 1e308]]), { margin: (l, p) => l * p, balance: 1, value: 1 }), true);
});

test("the margin sweep holds the positions of a long run", () => {
  // 40,000 one-lot trades, each opened as the one before closes: one lot held
  // at a time is carried, two at a time are not.
  const rows = (overlap) => Array.from({ length: 40000 }, (_, i) => [i * 60, i * 60 + (overlap ? 90 : 60), 1000, 1000, 1, 1]);
  const opts = { margin: (lots) => lots * 900, balance: 1000, value: 1 };
  assert.equal(implausible(unpackTrades(rows(false)), opts), false);
  assert.equal(implausible(unpackTrades(rows(true)), opts), true);
});

test("conditions after the bell group board rows into positions", () => {
  const row = (openTime, open, side, lots, closeTime, close, ticket) => ({ ticket, openTime, open, side, lots, closeTime, close });
  const numbered = (position, r) => ({ ...r, position });
  const cases = [
    ["two one-lot rows, one exit, 1-lot limit", { maxLots: 1 }, [row(0, 100, 1, 1, 60, 110), row(0, 100, 1, 1, 60, 110)], {}, null],
    ["the same two rows count two trades", { maxTrades: 1 }, [row(0, 100, 1, 1, 60, 110), row(0, 100, 1, 1, 60, 110)], {}, "maxTrades"],
    ["one position closed at two exits sums its lots", { maxLots: 1 }, [row(0, 100, 1, 1, 60, 110), row(0, 100, 1, 0.5, 120, 115)], {}, "maxLots"],
    ["and counts one trade", { maxLots: 2, maxTrades: 1 }, [row(0, 100, 1, 1, 60, 110), row(0, 100, 1, 0.5, 120, 115)], {}, null],
    ["a different side is another position", { maxLots: 1 }, [row(0, 100, 1, 1, 60, 110), row(0, 100, -1, 0.5, 120, 115)], {}, null],
    ["own positions by ticket", { maxLots: 1 }, [row(0, 100, 1, 0.6, 60, 110, 4), row(5, 101, 1, 0.6, 60, 110, 4)], { byTicket: true }, "maxLots"],
    ["without byTicket those are two", { maxLots: 1 }, [row(0, 100, 1, 0.6, 60, 110, 4), row(5, 101, 1, 0.6, 60, 110, 4)], {}, null],
    ["a hair over the limit", { maxLots: 1 }, [row(0, 100, 1, 1.0000000001, 60, 110)], {}, null],
    ["lots that are not numbers count 0", { maxLots: 1 }, [row(0, 100, 1, "9", 60, 110), row(0, 100, 1, 1, 90, 110)], {}, null],
    ["size is tested before count", { maxLots: 1, maxTrades: 0.5 }, [row(0, 100, 1, 2, 60, 110)], {}, "maxLots"],
    ["no rules", null, [row(0, 100, 1, 9, 60, 110)], {}, null],
    ["no trades", { maxTrades: 0.5 }, [], {}, null],
    ["rows that are not objects", { maxTrades: 1 }, [null, 5, "x"], {}, "maxTrades"],
    // Rows that carry their position's number (packed since rows carry it).
    ["numbered: a half close and the rest at one exit are one position", { maxLots: 1 }, [numbered(1, row(0, 100, 1, 1, 60, 110)), numbered(1, row(0, 100, 1, 1, 60, 110))], {}, "maxLots"],
    ["numbered: two trades opened together, closed apart, are two", { maxTrades: 1 }, [numbered(1, row(0, 100, 1, 1, 60, 110)), numbered(2, row(0, 100, 1, 1, 120, 90))], {}, "maxTrades"],
    ["numbered: one number with two openings is two positions", { maxLots: 1.5 }, [numbered(1, row(0, 100, 1, 1, 60, 110)), numbered(1, row(5, 100, 1, 1, 60, 110))], {}, null],
  ];
  for (const [what, rules, trades, opts, want] of cases) assert.equal(brokeRules(rules, trades, opts), want, what);
  assert.equal(brokeRules({ maxLots: 1 }, "rows"), null);
});

test("the least drawdown looks only at moments with nothing open", () => {
  const t = (openTime, closeTime, open, close, lots = 1, side = 1) => ({ openTime, closeTime, open, close, side, lots });
  const opts = { balance: 10000, value: 1 };
  const cases = [
    ["11,000 down to 9,900", [t(0, 60, 1000, 2000), t(120, 180, 3000, 1900)], opts, 10],
    ["a loss closed while another trade is open is not looked at", [t(0, 100, 3000, 1000), t(50, 200, 1000, 3500)], opts, 0],
    ["trades closing together are added before looking", [t(0, 60, 2000, 1500), t(0, 60, 1000, 1600)], opts, 0],
    ["close order, not given order", [t(120, 180, 3000, 1900), t(0, 60, 1000, 2000)], opts, 10],
    ["a sell", [t(0, 60, 2000, 1000, 1, -1), t(120, 180, 1000, 2100, 1, -1)], opts, 10],
    ["no balance", [t(0, 60, 2000, 1000)], { balance: 0, value: 1 }, 0],
    ["value not a number", [t(0, 60, 2000, 1000)], { balance: 10000, value: "1" }, 0],
    ["no trades", [], opts, 0],
    ["a balance that stops being a number", [t(0, 60, 2000, 1000), t(120, 180, 1000, 900, "x")], opts, 0],
  ];
  for (const [what, trades, o, want] of cases) assert.ok(Math.abs(drawdownFloor(trades, o) - want) < 1e-9, `${what}: ${drawdownFloor(trades, o)}`);
  assert.equal(drawdownFloor(null, opts), 0);
  assert.equal(drawdownFloor([null, 5], opts), 0);
  assert.equal(drawdownFloor([t(0, 60, 2000, 1000)], null), 0);
});
