// How rules come into the lab and what is said about them: a pasted
// module's checks, the prompt with an idea, a translation's refusal lines
// and note; the rule against the trader's session (the size traded most,
// the middle spread, the holding difference, the options from a session's
// settings, the warm-up's trades dropped); and the expert runner's context,
// its candle target, its step cap and the line of whose fault it was.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import { moduleCheck, fromFile, promptFor, PROMPT, IDEA_PLACE, refusalLines, addedNote, INTAKE_SAID } from "../../web/lab/intakerules.js";
import { mostTraded, middleSpread, heldText, versusOptions, theirsFrom, closedRows, sessionLabel, comparisonView } from "../../web/lab/versusrules.js";
import { makeContext, newTally, orderOf, candleTarget, stepCap, faultLine, expertFigures, MOST_LOGGED } from "../../web/lab/expertrules.js";
import { typicalSpread } from "../../web/trade/sim.js";

afterEach(() => setLanguage("en"));

const GOOD = (key) => `export const STRATEGY = {\n  key: "${key}",\n  build: (bars) => ({ entries: [] }),\n};\n`;

test("a pasted module: its shape, its key and the names the system keeps", () => {
  const cases = [
    ["", INTAKE_SAID.nothing],
    ["  \n ", INTAKE_SAID.nothing],
    ["export const INDICATORS = { key: 'x', build: 1 }", INTAKE_SAID.shape],
    ["export const STRATEGY = { key: 'x' }", INTAKE_SAID.shape],
    ["export   const\n STRATEGY = { build: () => ({}) }", INTAKE_SAID.noKey],
    ["export const STRATEGY = { key: 'has space', build: () => ({}) }", INTAKE_SAID.noKey],
    [GOOD("LPT1"), INTAKE_SAID.device],
    [GOOD("Con"), INTAKE_SAID.device],
    [GOOD("nul"), INTAKE_SAID.device],
    [GOOD("com7"), INTAKE_SAID.device],
  ];
  for (const [text, error] of cases) assert.deepEqual(moduleCheck(text), { error }, JSON.stringify(text));
  assert.deepEqual(moduleCheck(GOOD("con1")), { key: "con1" });
  assert.deepEqual(moduleCheck("export const STRATEGY = { key: `back-tick_2`, build: f }"), { key: "back-tick_2" });
});

test("a module whose parameter's key comes first is found by its file, under the strategy's own key", () => {
  const text = "export const STRATEGY = {\n  params: [{ key: 'len', value: 20 }],\n  key: 'breakout',\n  build: () => ({}),\n};";
  assert.deepEqual(moduleCheck(text), { key: "len" });
  const found = [
    { key: "other", file: "other.js" },
    { key: "breakout", file: "len.js" },
  ];
  assert.equal(fromFile(found, "len.js", "len").key, "breakout");
  assert.equal(fromFile(found, "gone.js", "gone"), null);
  // Of two from the file, the one of its key.
  assert.equal(fromFile([{ key: "a", file: "a.js" }, { key: "b", file: "b.js" }, { key: "b2", file: "b.js" }], "b.js", "b2").key, "b2");
});

test("the prompt: an idea replaces the placeholder whole; an empty or blank idea leaves it", () => {
  assert.ok(PROMPT.startsWith("Write a TradingView Pine Script version 5 strategy"));
  assert.ok(PROMPT.endsWith(`Now write the strategy for this idea:\n\n${IDEA_PLACE}`));
  for (const head of ["MUST:", "MUST NOT", "ALLOWED:", "AVAILABLE:", "STYLE:"]) assert.ok(PROMPT.includes(head), head);
  const idea = "Buy when RSI is below 30\n  and price is above the 200 EMA.\nStop at the last swing low.";
  const built = promptFor(`  ${idea}\n\n`);
  assert.ok(built.endsWith(`Now write the strategy for this idea:\n\n${idea}`));
  assert.ok(!built.includes("<<<") && !built.includes(">>>"));
  for (const blank of ["", "   \n\t ", null, undefined]) assert.equal(promptFor(blank), PROMPT);
  // The prompt stays English in Persian.
  setLanguage("fa");
  assert.equal(promptFor(""), PROMPT);
});

test("a refused script lists its lines; the bare refusal has no reason after it", () => {
  const lines = refusalLines({
    ok: false,
    reason: "not a script this can translate",
    problems: [
      { line: 3, why: "while loops are not translated", text: "while x > 1" },
      { line: 0, why: "no strategy.entry" },
      { line: 9, why: "long", text: "x".repeat(200) },
    ],
  });
  assert.equal(lines[0], "This script cannot be translated");
  assert.equal(lines[1], "line 3: while loops are not translated — while x > 1");
  assert.equal(lines[2], "no strategy.entry");
  assert.equal(lines[3], `line 9: long — ${"x".repeat(80)}`);
  assert.equal(refusalLines({ ok: false, reason: "it reads another symbol", problems: [] })[0], "This script cannot be translated: it reads another symbol");
});

test("the note once added: counts, dropped calls, the size and other settings, with the title escaped", () => {
  const note = addedNote({
    title: "<i>Cross</i>",
    params: [{}, {}],
    entries: 1,
    exits: 1,
    closes: 1,
    dropped: ["bgcolor", "plotshape"],
    settings: { capital: 5000, qty: 2, qtyType: "strategy.fixed", pyramiding: 0, commission: 0.1, slippage: 0 },
  });
  assert.ok(note.startsWith("<b>&lt;i&gt;Cross&lt;/i&gt;</b> — 2 setting(s), 1 entry rule(s), 2 exit rule(s)."), note);
  assert.ok(note.includes("Ignored (they only change how it looks): bgcolor, plotshape."));
  assert.ok(note.includes("so it is <b>not</b> used"));
  assert.ok(note.includes("It also sets initial_capital, commission_value."));
  const plain = addedNote({ title: "X", params: [], entries: 1, exits: 0, settings: { capital: null, qty: null, qtyType: "", pyramiding: 0, commission: 0, slippage: 0 } });
  assert.equal(plain, "<b>X</b> — 0 setting(s), 1 entry rule(s), 0 exit rule(s).");
});

// ---- Against your trading --------------------------------------------------------

test("the size traded most often, a tie going to the larger", () => {
  const lots = (...sizes) => sizes.map((l) => ({ lots: l }));
  assert.equal(mostTraded(lots(0.1, 0.1, 0.2, 0.2)), 0.2);
  assert.equal(mostTraded(lots(0.5)), 0.5);
  assert.equal(mostTraded(lots(0.3, 0.1, 0.1, 0, -1)), 0.1);
  assert.equal(mostTraded([]), 0.1);
  assert.equal(mostTraded(lots(0, null)), 0.1);
});

test("the middle spread of the bars in the stretch, above 0 only", () => {
  const rows = [10, 20, 30, 40, 50].map((t, i) => ({ t, sp: [0, 7, 3, 9, 5][i] }));
  assert.equal(middleSpread(rows, 10, 50), 7); // 3 5 7 9: index 2
  assert.equal(middleSpread(rows, 20, 30), 7); // 3 7: index 1
  assert.equal(middleSpread(rows, 10, 10), null);
  assert.equal(middleSpread([], 0, 100), null);
});

test("the holding difference in words", () => {
  const cases = [
    [59, "about the same"],
    [-59, "about the same"],
    [0, "about the same"],
    [5400, "1.5h longer"],
    [-5400, "1.5h sooner"],
    [60, "0.0h longer"],
  ];
  for (const [s, said] of cases) assert.equal(heldText(s), said, String(s));
  setLanguage("fa");
  assert.ok(heldText(5400).includes("۱.۵"));
});

test("the options from a session's settings", () => {
  const fx = { symbol: "EURUSD", point: 0.00001, digits: 5, quote: "USD", market: "", has_spread: false };
  const typical = typicalSpread(fx);
  const mine = [{ lots: 0.3 }, { lots: 0.3 }, { lots: 1 }];
  const same = versusOptions({ balance: 5000, leverage: 30, spread: typical, commission: 7, swapLong: -1, currency: "EUR" }, fx, mine, { maxOpen: "", reverse: true });
  assert.equal(same.spread, 0);
  assert.equal(same.balance, 5000);
  assert.equal(same.leverage, 30);
  assert.equal(same.commission, 7);
  assert.equal(same.swapLong, -1);
  assert.equal(same.swapShort, 0);
  assert.equal(same.lots, 0.3);
  assert.equal(same.sizing, "fixed");
  assert.equal(same.maxOpen, 1);
  assert.equal(same.reverse, true);
  assert.equal(same.currency, "EUR");
  assert.equal(versusOptions({ spread: typical + 12 }, fx, mine, {}).spread, 12);
  // Absent settings: the defaults, and the typical spread, which adds nothing.
  const bare = versusOptions(undefined, fx, [], { maxOpen: "3" });
  assert.deepEqual([bare.balance, bare.leverage, bare.spread, bare.lots, bare.maxOpen], [10000, 100, 0, 0.1, 3]);
  // Bars with their own spread run with no extra one.
  assert.equal(versusOptions({ spread: 40 }, { ...fx, has_spread: true }, mine, {}).spread, 0);
});

test("the session's closed trades, and the rule's trades without the warm-up's", () => {
  const rows = closedRows({ closed: [{ openTime: 5, closeTime: 9 }, { openTime: 6, closeTime: 0 }, { openTime: 7 }, null] });
  assert.deepEqual(rows, [{ openTime: 5, closeTime: 9 }]);
  assert.deepEqual(closedRows({}), []);
  const rule = [{ openTime: 90, closeTime: 120 }, { openTime: 100, closeTime: 130 }, { openTime: 140, closeTime: 150 }];
  assert.deepEqual(theirsFrom(rule, 100).map((p) => p.openTime), [100, 140]);
  assert.equal(sessionLabel({ name: "EURUSD 2025-01-05", symbol: "EURUSD", trades: 1 }), "EURUSD 2025-01-05 — EURUSD, 1 trade");
  setLanguage("fa");
  assert.ok(sessionLabel({ name: "r", symbol: "X", trades: 3 }).startsWith("r · "));
});

// ---- The expert --------------------------------------------------------------------

function fakeAccount(answer = () => ({ ok: true })) {
  const sent = [];
  return {
    sent,
    open: [{ side: 1 }, { side: -1 }, { side: 1 }],
    market(side, lots, sl, tp, trail) {
      sent.push({ side, lots, sl, tp, trail });
      return answer();
    },
  };
}

const candle = (t, o, h, l, c) => ({ t, o, h, l, c });

test("the expert's context: prices, history beyond its start, orders sent and the log", () => {
  const hist = [candle(60, 10, 20, 5, 15), candle(120, 15, 30, 12, 25)];
  const acc = fakeAccount();
  const tally = newTally();
  let closed = 0;
  const ctx = makeContext({ i: 2, hist, point: 0.5, acc, now: 180, tally, closeAll: () => closed++ });
  assert.deepEqual([ctx.i, ctx.t, ctx.o, ctx.h, ctx.l, ctx.c, ctx.price], [2, 120, 7.5, 15, 6, 12.5, 12.5]);
  assert.equal(ctx.C(1), 7.5);
  assert.equal(ctx.C(1.9), 7.5);
  assert.equal(ctx.H(5), 15); // beyond the history: the closed candle
  // The highest of 3 on two candles: the closed one stands in for the missing.
  assert.equal(ctx.highest(3, 0), 15);
  assert.equal(ctx.highest(3), 15); // skip 1: the one before, then the closed one twice
  assert.equal(ctx.lowest(1), 2.5);
  assert.deepEqual(ctx.pos, { count: 3, long: 2, short: 1 });
  ctx.buy(0);
  ctx.sell(0.5, { slPts: 150.9, tpPts: "x", trailPts: -3 });
  ctx.buy("a", { tpPts: 300 });
  ctx.buy(0.001);
  assert.deepEqual(acc.sent, [
    { side: 1, lots: 0.01, sl: 0, tp: 0, trail: 0 },
    { side: -1, lots: 0.5, sl: 150, tp: 0, trail: 0 },
    { side: 1, lots: 0.01, sl: 0, tp: 300, trail: 0 },
    { side: 1, lots: 0.01, sl: 0, tp: 0, trail: 0 },
  ]);
  assert.equal(tally.made, 4);
  ctx.closeAll();
  assert.equal(closed, 1);
  for (let n = 1; n <= MOST_LOGGED + 5; n++) ctx.log(n);
  assert.equal(tally.log.length, 200);
  assert.equal(tally.log[199], "200");
  // No history: a blank candle at the replay's time.
  const empty = makeContext({ i: 1, hist: [], point: 1, acc, now: 999, tally: newTally(), closeAll() {} });
  assert.deepEqual([empty.t, empty.c, empty.highest(3)], [999, 0, 0]);
  assert.deepEqual(orderOf(-2), { lots: 0.01, sl: 0, tp: 0, trail: 0 });
});

test("the candle target and the step cap", () => {
  const targets = [
    ["20", 50],
    ["9000", 5000],
    ["", 300],
    ["0", 300],
    ["abc", 300],
    ["450", 450],
  ];
  for (const [box, n] of targets) assert.equal(candleTarget(box), n, box);
  assert.equal(stepCap(300, 60), 4100);
  assert.equal(stepCap(300, 3600), 108500);
});

test("the fault line: never asked, every ask refused, still open; none when a trade closed", () => {
  const refusing = fakeAccount(() => ({ error: "Not enough free margin for that size." }));
  const tally = newTally();
  const ctx = makeContext({ i: 1, hist: [candle(0, 1, 1, 1, 1)], point: 1, acc: refusing, now: 0, tally, closeAll() {} });
  assert.equal(faultLine(newTally(), { candles: 300, took: 0, open: 0 }), "Your rule ran over 300 candles and never asked for a trade — it never called ctx.buy or ctx.sell. Nothing was refused, because nothing was asked for.");
  ctx.buy(1);
  ctx.buy(1);
  assert.equal(faultLine(tally, { candles: 300, took: 0, open: 0 }), "Your rule asked to trade 2 time(s) and every one was refused: Not enough free margin for that size. That refusal is ours, not your script.");
  // A quote missing counts as asked and not refused.
  const quiet = newTally();
  const ctx2 = makeContext({ i: 1, hist: [], point: 1, acc: fakeAccount(() => null), now: 0, tally: quiet, closeAll() {} });
  ctx2.buy(1);
  assert.equal(faultLine(quiet, { candles: 10, took: 0, open: 1 }), "Your rule asked to trade 1 time(s); 1 are still open, so nothing has closed yet.");
  assert.equal(faultLine(quiet, { candles: 10, took: 2, open: 0 }), "");
});

test("the expert's figures: the lab's formats, Persian digits in Persian, the drawdown already a percent", () => {
  const stats = { net: -1234.5, winRate: 55.6, profitFactor: 1.456, maxDrawdown: 12.34 };
  const cases = [
    ["en", stats, false, { net: "\u22121,234.50", netCls: "down", win: "56%", pf: "1.46", dd: "12.3%" }],
    ["fa", stats, false, { net: "\u2212۱,۲۳۴.۵۰", netCls: "down", win: "۵۶\u066a", pf: "۱.۴۶", dd: "۱۲.۳\u066a" }],
    // A loss too small to show is no minus; a run without losers has an infinite factor.
    ["en", { net: -0.001, winRate: 100, profitFactor: Infinity, maxDrawdown: 0 }, false, { net: "0.00", netCls: "up", win: "100%", pf: "\u221e", dd: "0.0%" }],
    ["fa", { net: 0.25, winRate: 0, profitFactor: 0, maxDrawdown: 0.5 }, true, { net: "۰.۲۵۰۰۰۰", netCls: "up", win: "۰\u066a", pf: "۰.۰۰", dd: "۰.۵\u066a" }],
  ];
  for (const [lang, s, coin, want] of cases) {
    setLanguage(lang);
    assert.deepEqual(expertFigures(s, coin), want, `${lang} ${JSON.stringify(s)}`);
  }
  setLanguage("fa");
  assert.match(faultLine(newTally(), { candles: 300, took: 0, open: 0 }), /۳۰۰/);
});

test("the comparison's head and blocks carry no ASCII digit in Persian", () => {
  const cmp = {
    totals: { mineTrades: 12, theirsTrades: 30, mine: -120.5, theirs: 340 },
    missed: { trades: 3, wins: 2, wonBy: 50, lostBy: -20, net: 30 },
    discretion: { trades: 2, wins: 1, wonBy: 10, lostBy: -5, net: 5 },
    exits: { trades: 4, mine: 10, theirs: 20, difference: -10, betterCount: 1, heldLonger: 5400 },
  };
  setLanguage("fa");
  const view = comparisonView(cmp, { enough: true }, { symbol: "EURUSD", name: "run", tf: "H1", lots: 0.1, spread: 12.3, commission: 3.5 });
  // The symbol and the timeframe's name stay as written; every figure turns.
  const head = view.head.html.replace("EURUSD", "").replace("H1", "");
  assert.doesNotMatch(head, /[0-9]/, head);
  assert.match(head, /۰\.۱/);
  for (const b of view.blocks) for (const r of b.rows) assert.doesNotMatch(r.value, /[0-9]/, `${b.heading}: ${r.value}`);
  assert.equal(view.blocks.at(-1).rows[0].value, "\u2212۱۲۰");
});
