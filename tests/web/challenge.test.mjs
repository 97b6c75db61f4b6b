// The challenge rules: packed rows, scoring, conditions, bodies and runs,
// names, ranking and the shelf.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  packTrades, unpackTrades, score, cleanRules, checkRules, adopt, runOf, settingsOf, words, foldName, sameName,
  marketLike, rank, shelf, remember, forget, played, markPlayed, SHELF_KEY, PLAYED_KEY, ROWS, RULES,
} from "../../web/challenges/challenge.js";
import { FA } from "../../web/core/i18n.js";
import { utc } from "./minutes-fixture.mjs";

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} is not ${b}`);

// A trade as unpacked rows give them.
const trade = (openTime, closeTime, open, close, side = 1, lots = 1) => ({ openTime, closeTime, open, close, side, isBuy: side > 0, lots });

test("packed rows cut times toward zero, keep late times positive and round lots to 8 decimals", () => {
  const late = 2 ** 31 + 5.9; // past 2038
  const rows = packTrades([
    { openTime: 1700000000.9, closeTime: late, open: 110000, close: 110050, isBuy: true, lots: 0.123456789 },
    { openTime: 10, closeTime: 20, open: 5, close: 4, side: -1, lots: 2 }, // a record with `side` only
    null,
  ]);
  assert.deepEqual(rows, [
    [1700000000, 2 ** 31 + 5, 110000, 110050, 1, 0.12345679, 1],
    [10, 20, 5, 4, -1, 2, 2],
  ]);
  assert.deepEqual(packTrades(undefined), []);

  const back = unpackTrades([...rows, "nonsense"]);
  assert.deepEqual(back[1], { ticket: 2, openTime: 10, closeTime: 20, open: 5, close: 4, side: -1, isBuy: false, lots: 2, position: 2 });
  assert.deepEqual(back[2], { ticket: 3 });
  assert.deepEqual(unpackTrades({ 0: [1] }), []);
});

test("packed rows carry their position's number; rows without a readable one unpack without it", () => {
  // The simulator's rows: ticket 7 closed in two pieces, then two trades
  // opened in the same second at the same price (tickets 8 and 9).
  const row = (ticket, closeTime, close, lots = 1) => ({ ticket, openTime: 600, closeTime, open: 100, close, isBuy: true, lots });
  const rows = packTrades([row(7, 660, 110, 0.5), row(8, 720, 90), row(7, 660, 110, 0.5), row(9, 780, 120)]);
  assert.deepEqual(rows.map((r) => r[6]), [1, 2, 1, 3]);
  for (const [seventh, position] of [
    [undefined, undefined], // a row packed before rows carried the number
    [3, 3],
    [0, undefined],
    [-2, undefined],
    [1.5, undefined],
    ["2", undefined],
    [null, undefined],
    [2 ** 53, undefined],
  ]) {
    const r = [600, 660, 100, 110, 1, 1];
    if (seventh !== undefined) r.push(seventh);
    assert.equal(unpackTrades([r])[0].position, position, `seventh field ${seventh}`);
  }
});

test("a score of no trades is all zeros", () => {
  const s = score([], { balance: 10000 });
  const { priced, ...figures } = s;
  assert.deepEqual(priced, []);
  for (const [k, v] of Object.entries(figures)) assert.equal(v, 0, k);
});

test("only winning trades give an infinite profit factor that a run read back from JSON drops", () => {
  const s = score([trade(0, 60, 100, 110), trade(60, 120, 100, 105)], { balance: 1000 });
  assert.equal(s.profitFactor, Infinity);
  const { priced, ...summary } = s;
  const back = runOf(JSON.parse(JSON.stringify({ who: "a", trades: [], stats: summary })));
  assert.equal("profitFactor" in back.summary, false);
  assert.equal(back.summary.net, 15);
});

test("a trade of exactly zero counts in the trades and the win rate's divisor only", () => {
  const s = score([trade(0, 60, 100, 110), trade(60, 120, 100, 100), trade(120, 180, 100, 95)]);
  assert.equal(s.trades, 3);
  assert.equal(s.wins, 1);
  assert.equal(s.losses, 1);
  near(s.winRate, 100 / 3, "win rate");
  assert.equal(s.profitFactor, 2);
  assert.equal(s.best, 10);
  assert.equal(s.worst, -5);
});

test("the drawdown walks the trades in close order and is measured against the opening balance", () => {
  // Given out of close order: the loss closes last.
  const s = score([trade(100, 300, 2000, 500), trade(0, 200, 1000, 2000)], { balance: 10000 });
  assert.equal(s.maxDrawdownAbs, 1500);
  assert.equal(s.maxDrawdown, 15); // 1500 of 10,000, not of the 11,000 peak
  assert.equal(s.netPct, -5);
  assert.equal(s.avgHoldMinutes, (200 + 200) / 2 / 60);
});

test("commission, fee and swap, the swap counted over the simulator's nights", () => {
  // Wednesday noon to Thursday noon UTC: Wednesday's rollover carries the weekend, three nights.
  const o = utc("2024-01-10T12:00:00");
  const c = utc("2024-01-11T12:00:00");
  const opts = { value: 0.5, commissionPerLot: 3, feeRate: 0.001, swapLong: -2, swapShort: 1 };
  const s = score([trade(o, c, 1000, 1100, 1, 2), trade(o, c, 1100, 1000, -1, 1)], opts);
  const [buy, sell] = s.priced;
  near(buy.gross, 100, "buy gross");
  near(buy.commission, 6 + 0.001 * 2100 * 0.5 * 2, "buy commission");
  near(buy.swap, -2 * 2 * 3, "buy swap");
  near(buy.profit, 100 - 8.1 - 12, "buy profit");
  near(sell.gross, 50, "sell gross");
  near(sell.swap, 3, "sell swap");
  near(sell.profit, 50 - 4.05 + 3, "sell profit");
  assert.equal(s.longs, 1);
  assert.equal(s.shorts, 1);
});

test("scoring takes any list without throwing and leaves the simulator's positions alone", () => {
  const pos = { openTime: 0, closeTime: 60, open: 1, close: 2, side: 1, lots: 1, profit: 99 };
  const s = score([pos, null, "x", [1, 2]], { value: "2" });
  assert.equal(pos.profit, 99);
  assert.equal(s.trades, 4);
  assert.equal(s.priced[0].profit, 1); // value "2" is not a number: the default 1
  assert.equal(score("nope").trades, 0);
});

test("conditions keep positive finite numbers, texts read as numbers", () => {
  const cases = [
    [{ maxLots: "0.5", maxTrades: 0, targetPct: "" }, { maxLots: 0.5 }],
    [{}, null],
    [{ maxLots: -1, maxTrades: "x", maxDrawdownPct: Infinity, targetPct: null }, null],
    [{ maxTrades: 3, maxDrawdownPct: 10, targetPct: "5", other: 9 }, { maxTrades: 3, maxDrawdownPct: 10, targetPct: 5 }],
    [{ maxLots: [2], maxTrades: { n: 1 } }, null],
    [null, null],
    ["maxLots", null],
  ];
  for (const [given, want] of cases) assert.deepEqual(cleanRules(given), want, JSON.stringify(given));
});

test("the live test of the conditions", () => {
  const account = (over = {}) => ({ startBalance: 10000, open: [], closed: [], equity: 10000, maxDrawdown: 0, worstDrawdown: 0, ...over });
  const cases = [
    ["a hair over the size limit", { maxLots: 1 }, { open: [{ ticket: 1, lots: 1.0000000001 }] }, null],
    ["past the size limit", { maxLots: 1 }, { open: [{ ticket: 1, lots: 1.01 }] }, { end: "over", why: "maxLots", at: 1.01, limit: 1 }],
    [
      "two parts of one ticket are one trade",
      { maxTrades: 1 },
      { closed: [{ ticket: 7, lots: 0.5 }], open: [{ ticket: 7, lots: 0.5 }] },
      null,
    ],
    [
      "two tickets against one",
      { maxTrades: 1 },
      { closed: [{ ticket: 7, lots: 0.5 }, { ticket: 8, lots: 1 }] },
      { end: "over", why: "maxTrades", at: 2, limit: 1 },
    ],
    [
      "the quote drawdown counts when it is the larger",
      { maxDrawdownPct: 5 },
      { maxDrawdown: 0.02, worstDrawdown: 0.05 },
      { end: "over", why: "maxDrawdownPct", at: 5, limit: 5 },
    ],
    ["target met", { targetPct: 10 }, { equity: 11000 }, { end: "done", why: "targetPct", at: 10, limit: 10 }],
    [
      "drawdown and target at one step end over",
      { maxDrawdownPct: 5, targetPct: 10 },
      { equity: 11000, worstDrawdown: 0.06 },
      { end: "over", why: "maxDrawdownPct", at: 6, limit: 5 },
    ],
    ["no start balance: no money tests", { maxDrawdownPct: 5, targetPct: 1 }, { startBalance: 0, equity: 5, worstDrawdown: 1 }, null],
  ];
  for (const [what, rules, acc, want] of cases) {
    const hit = checkRules(rules, account(acc));
    if (want && hit) near(hit.at, want.at, what);
    assert.deepEqual(hit && { ...hit, at: want?.at }, want, what);
  }
  assert.equal(checkRules(null, account()), null);
  assert.equal(checkRules({ maxLots: 1 }, null), null);
  assert.equal(checkRules({ maxLots: 1 }, { open: "x", closed: 5 }), null);
});

test("settings are kept by type and clamped into their ranges", () => {
  const got = settingsOf({
    balance: 0, leverage: 5000, spread: -3, stopOut: "5", commission: 2000, swapLong: -5000, swapShort: 7,
    maintenanceRate: 0.9, feeMaker: NaN, feeTaker: 0.2, currency: "USD", marginMode: 5, unknown: 1,
  });
  assert.deepEqual(got, {
    balance: 0.0001, leverage: 3000, spread: 0, commission: 1000, swapLong: -1000, swapShort: 7,
    maintenanceRate: 0.5, feeTaker: 0.1, currency: "USD",
  });
  for (const v of [null, [], "x", 5]) assert.deepEqual(settingsOf(v), {});
});

test("runs keep their typed fields and the summary's figures", () => {
  assert.deepEqual(
    runOf({ who: "Ann\u0000ie", trades: [[1]], at: "5", maker: 1, you: false, summary: { net: 5, wins: "2", extra: 1 }, stats: { net: 9 } }),
    { who: "Annie", trades: [[1]], you: false, summary: { net: 5 } },
  );
  assert.deepEqual(runOf({ stats: { net: 9, maxDrawdown: 2 }, at: 1e9 }), { who: "", at: 1e9, summary: { net: 9, maxDrawdown: 2 } });
  for (const v of [null, [], [{}], "run", 3]) assert.equal(runOf(v), null, JSON.stringify(v));
});

test("adopting a body cleans it and passes other fields through", () => {
  const body = adopt({
    symbol: "EURUSD", from: 100, to: "200", title: "x".repeat(60), author: "Ann", rules: { maxLots: "2" },
    settings: { leverage: 5000 }, runs: [{ who: "A" }, 5, null, [1], { who: "B" }], kind: "sealed", seen: {}, judge: {}, code: "ABC123", note: 1,
  });
  assert.equal(body.title.length, 48);
  assert.equal(body.to, null);
  assert.deepEqual(body.rules, { maxLots: 2 });
  assert.deepEqual(body.settings, { leverage: 3000 });
  assert.deepEqual(body.runs.map((r) => r.who), ["A", "B"]);
  assert.equal(body.kind, "sealed");
  assert.equal(body.code, "ABC123");
  assert.equal(body.note, 1);
  assert.equal("seen" in body || "judge" in body, false);

  // The older form: one run from the body's own result and trades.
  const old = adopt({ author: "Maker", result: { net: 5 }, trades: [[0, 60, 1, 2, 1, 1]] });
  assert.deepEqual(old.runs, [{ who: "Maker", trades: [[0, 60, 1, 2, 1, 1]], summary: { net: 5 } }]);
  assert.deepEqual(adopt({ trades: [] }).runs, [{ who: "", trades: [] }]);
  assert.deepEqual(adopt({ author: "M" }).runs, []);

  for (const v of [null, "body", [1], 7]) {
    const b = adopt(v);
    assert.deepEqual(b, { symbol: "", from: null, to: null, title: "", author: "", rules: null, settings: {}, runs: [] }, JSON.stringify(v));
  }
});

test("market-like symbols", () => {
  const cases = [
    ["EURUSD", true], ["BTCUSDT.P", true], ["1000PEPE", true], ["US30/x#+-!^_", true], ["A".repeat(32), true],
    ["A".repeat(33), false], [".EURUSD", false], ["EUR USD", false], ["", false], ["EURUSD\n", false], ["ÉUR", false], [5, false], [null, false],
  ];
  for (const [s, want] of cases) assert.equal(marketLike(s), want, JSON.stringify(s));
  assert.equal(adopt({ symbol: ".X" }).symbol, "");
});

test("words removes what nobody sees, keeps the joiners and counts code points", () => {
  assert.equal(words("a\u0000b\u200bc\u2066d\u2028e\ue000f\ud800g", 99), "abcdefg");
  const persian = "\u0645\u06cc\u200c\u062e\u0648\u0627\u0645";
  assert.equal(words(persian, 24), persian);
  assert.notEqual(foldName(persian), persian.toLowerCase());
  assert.equal(words("😀😀😀", 2), "😀😀");
  for (const v of [null, 5, ["a"], { a: 1 }]) assert.equal(words(v, 24), "");
});

test("names fold as the shared table says", () => {
  const { cases } = JSON.parse(readFileSync(new URL("../fixtures/names/folds.json", import.meta.url), "utf8"));
  for (const c of cases) assert.equal(foldName(c.in), c.out, JSON.stringify(c.in));
  // Values the shared table leaves out fold from their JSON text.
  const others = [[undefined, ""], [true, "true"], [[], "[]"], [{ a: "B" }, '{"a":"b"}'], [["Tr\u0430der"], '["trader"]']];
  for (const [v, want] of others) assert.equal(foldName(v), want, JSON.stringify(v));
});

test("two names are the same person's only when the fold is not empty", () => {
  assert.equal(sameName("Trader", "  TR\u0410DER\u200b"), true);
  assert.equal(sameName("\u3164", "\u200b"), false);
  assert.equal(sameName("", ""), false);
  assert.equal(sameName("Ann", "Anna"), false);
});

test("ranking: standing, then net, then drawdown, then the given order", () => {
  const run = (id, net, maxDrawdown, extra = {}, stats = {}) => ({ id, ...extra, stats: { net, maxDrawdown, ...stats } });
  const ranked = rank([
    run("own", 100, 5),
    run("same", 100, 5),
    run("smaller dd", 100, 2),
    run("unverified big", 900, 0, {}, { unverified: true }),
    run("broke", 800, 0, { broke: "maxLots" }),
    run("implausible", 700, 0, { implausible: true }),
    run("nan net", NaN, 0),
    run("lower", 50, 1),
    run("nan dd", 100, NaN),
    { id: "no stats" },
    null,
  ]);
  assert.deepEqual(ranked.map((r) => r.id), ["smaller dd", "own", "same", "nan dd", "lower", "nan net", "unverified big", "broke", "implausible"]);
  assert.deepEqual(ranked.map((r) => r.place), [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.deepEqual(rank("x"), []);
});

// A browser store kept in memory; `refuse` makes every write throw.
function memoryStore(start = {}, refuse = false) {
  const m = new Map(Object.entries(start));
  return {
    m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => {
      if (refuse) throw new Error("QuotaExceededError");
      m.set(k, String(v));
    },
  };
}

test("the shelf keeps 60 entries newest first and merges a known key in place", () => {
  const store = memoryStore();
  for (let i = 1; i <= 61; i++) remember({ code: `C${i}`, title: `t${i}` }, store);
  let list = shelf(store);
  assert.equal(list.length, 60);
  assert.equal(list[0].code, "C61");
  assert.equal(list.at(-1).code, "C2"); // the oldest went

  list = remember({ code: "C30", done: true, net: 12 }, store);
  assert.equal(list.length, 60);
  const at = list.findIndex((e) => e.code === "C30");
  assert.equal(at, 31);
  assert.deepEqual(list[at], { code: "C30", title: "t30", done: true, net: 12 });

  // Keys without a code: the id, else symbol:from:to.
  remember({ symbol: "EURUSD", from: 1, to: 2, mine: true }, store);
  remember({ symbol: "EURUSD", from: 1, to: 2, title: "again" }, store);
  remember({ id: "f1", symbol: "EURUSD", from: 1, to: 2 }, store);
  list = shelf(store);
  assert.equal(list.filter((e) => e.symbol === "EURUSD").length, 2);
  assert.equal(list[0].id, "f1");
  assert.deepEqual(list[1], { symbol: "EURUSD", from: 1, to: 2, mine: true, title: "again" });

  list = forget({ code: "C30" }, store);
  assert.equal(list.some((e) => e.code === "C30"), false);
  assert.deepEqual(shelf(store), list);
});

test("the shelf reads unreadable storage as empty and cuts long titles", () => {
  for (const text of ["{", '{"a":1}', "5", "null"]) assert.deepEqual(shelf(memoryStore({ [SHELF_KEY]: text })), [], text);
  const store = memoryStore({ [SHELF_KEY]: JSON.stringify([{ code: "A", title: "y".repeat(70) }, 5, null, "x"]) });
  assert.deepEqual(shelf(store), [{ code: "A", title: "y".repeat(48) }]);
  assert.deepEqual(shelf({ getItem: () => { throw new Error("denied"); } }), []);
});

test("a store that refuses writes is ignored", () => {
  const store = memoryStore({ [SHELF_KEY]: JSON.stringify([{ code: "A" }]) }, true);
  assert.deepEqual(remember({ code: "B", done: true }, store).map((e) => e.code), ["B", "A"]);
  assert.deepEqual(shelf(store).map((e) => e.code), ["A"]);
  assert.doesNotThrow(() => markPlayed("B", store));
  assert.doesNotThrow(() => forget({ code: "A" }, store));
});

test("played codes: 500 kept, most recent first, and what counts as played", () => {
  const store = memoryStore();
  for (let i = 1; i <= 501; i++) markPlayed(`P${i}`, store);
  markPlayed("P300", store);
  markPlayed("", store);
  markPlayed(7, store);
  const list = JSON.parse(store.getItem(PLAYED_KEY));
  assert.equal(list.length, 500);
  assert.equal(list[0], "P300");
  assert.equal(list.filter((c) => c === "P300").length, 1);
  assert.equal(list.includes("P1"), false);

  // Remembering a code that was begun, made or finished marks it played.
  remember({ code: "S1", started: true }, store);
  remember({ code: "V1" }, store);
  remember({ code: "D1", done: true, practice: true }, store);
  const cases = [
    [{ code: "S1" }, true],
    [{ code: "D1" }, true],
    [{ code: "V1" }, false],
    [{ code: "P300" }, true],
    [{ code: "P1" }, false],
    [{ symbol: "X", from: 1, to: 2 }, false],
    [{ symbol: "X", from: 1, to: 2, mine: true }, true],
    [null, false],
  ];
  for (const [entry, want] of cases) assert.equal(played(entry, store), want, JSON.stringify(entry));
  // A shelf entry done with that code counts even when the played list lost it.
  const other = memoryStore({ [SHELF_KEY]: JSON.stringify([{ code: "Q", done: true }]) });
  assert.equal(played({ code: "Q" }, other), true);
});

test("every label of the comparison rows and the conditions has its Persian row", () => {
  for (const label of [...ROWS.map((r) => r.label), ...RULES.flatMap((r) => [r.label, r.short])]) assert.ok(FA[label], label);
});
