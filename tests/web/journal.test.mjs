// The journal's trades of every run (its copies, its money, its order and a
// failing route), and a trade's money at another exit.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { S } from "../../web/chart/state.js";
import { valueOf, journalTrades } from "../../web/journal/journal.js";
import { tradesForScope } from "../../web/journal/journalui.js";
import { useSeam, resetShots } from "../../web/journal/shots.js";

const INSTRUMENTS = [
  { symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001 },
  { symbol: "BTCUSDT", group: "crypto", digits: 2, point: 0.01 },
];

// A closed trade; `at` is its close time.
const trade = (ticket, at, more = {}) => ({
  symbol: "EURUSD", side: 1, lots: 0.1, open: 108000, close: 108050, openTime: at - 600, closeTime: at,
  profit: 5, reason: "manual", ticket, run: "r1", ...more,
});
const saved = (session, t, currency = "USD") => ({ ...t, session, currency, startBalance: 10000 });

afterEach(() => {
  resetShots();
  S.acc = null;
  S.instruments = [];
  S.journalOtherMoney = undefined;
});

// A fake account holding `closed`, in `money`.
function account(closed, money = "USD") {
  return { closed, currency: money, startBalance: 5000 };
}

const ids = (rows) => rows.map((r) => `${r.session}:${r.ticket}`);

test("the trades of every run: copies, money, order and a failing route", async (t) => {
  const A = trade(1, 1000);
  const B = trade(2, 2000);
  const piece = trade(3, 3000, { lots: 0.05, reason: "partial" });
  const cases = [
    {
      name: "a copy in two runs is kept once",
      saved: [saved("a", A), saved("b", A)],
      own: [],
      want: ["a:1"],
    },
    {
      name: "this account's copy wins over a saved one",
      saved: [saved("a", B)],
      own: [B],
      want: ["this one:2"],
    },
    {
      name: "two equal pieces of one source are both kept, and once across sources",
      saved: [saved("a", piece), saved("a", piece), saved("b", piece)],
      own: [],
      want: ["a:3", "a:3"],
    },
    {
      name: "this account holding one piece and a run both: the run fills what is missing",
      saved: [saved("a", piece), saved("a", piece)],
      own: [piece],
      want: ["a:3", "this one:3"],
      sessionsOfKept: ["a", "this one"],
    },
    {
      name: "a EUR run is left out and counted",
      saved: [saved("eur", trade(4, 1500), "EUR"), saved("a", A)],
      own: [],
      want: ["a:1"],
      other: 1,
    },
    {
      name: "a crypto row without money counts as USDT",
      saved: [saved("c", trade(5, 1200, { symbol: "BTCUSDT" }), ""), saved("d", trade(6, 1300), "")],
      own: [],
      money: "USDT",
      want: ["c:5"],
      other: 1,
    },
    {
      name: "ordered by close time, stable, this account's rows among the runs'",
      saved: [saved("b", trade(7, 3000)), saved("a", trade(8, 1000)), saved("a", trade(9, 3000))],
      own: [trade(10, 2000), trade(11, 3000)],
      want: ["a:8", "this one:10", "b:7", "a:9", "this one:11"],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      S.instruments = INSTRUMENTS;
      S.acc = account(c.own, c.money ?? "USD");
      useSeam({ api: { journal: async () => ({ trades: c.saved, sessions: 2, unreadable: 0 }) } });
      const rows = await tradesForScope("all");
      assert.deepEqual(ids(rows), c.want);
      assert.equal(S.journalOtherMoney, c.other ?? 0);
      for (const r of rows.filter((x) => x.session === "this one")) {
        assert.equal(r.currency, c.money ?? "USD");
        assert.equal(r.startBalance, 5000);
        assert.ok("stopWidened" in r && "comment" in r, "this account's rows carry every field of the route");
      }
    });
  }

  await t.test("without an account the money is USD", () => {
    const out = journalTrades({ saved: [saved("a", A, "USD"), saved("b", B, "EUR")] });
    assert.deepEqual(ids(out.trades), ["a:1"]);
    assert.equal(out.otherMoney, 1);
  });

  await t.test("another scope is a RangeError; a failing route rejects", async () => {
    assert.throws(() => tradesForScope("week"), RangeError);
    useSeam({ api: { journal: async () => Promise.reject(new Error("500 no")) } });
    await assert.rejects(tradesForScope("all"), /500 no/);
  });
});

test("a trade's money at another exit", () => {
  const buy = { open: 100, close: 110, gross: 50, swap: -2, commission: 3 };
  const sell = { open: 110, close: 100, gross: 50, swap: 0, commission: 0 };
  const cases = [
    ["a buy at twice its move", buy, 120, 100 - 2 - 3],
    ["a buy at its own exit gives back its profit", buy, 110, 45],
    ["a buy at its open keeps only swap and commission", buy, 100, -5],
    ["a sell further down", sell, 90, 100],
    ["a sell back up loses", sell, 120, -50],
    ["no move", { open: 100, close: 100, gross: 0 }, 120, null],
    ["no gross", { open: 100, close: 110, gross: null }, 120, null],
    ["a gross that is not finite", { open: 100, close: 110, gross: NaN }, 120, null],
  ];
  for (const [name, t, exit, want] of cases) {
    const got = valueOf(t, exit);
    if (want === null) assert.equal(got, null, name);
    else assert.ok(Math.abs(got - want) < 1e-9, `${name}: ${got} ≠ ${want}`);
  }
});
