// The challenge windows' figures: the stretch and body a maker sends, the
// money of a run, what takers face, codes, the blind moment, the start
// toast, the sessions not back, the verdict, the comparison, the board,
// the merge of a post, the judging of others' runs and the card's size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import { Account } from "../../web/trade/sim.js";
import { sameName, rank } from "../../web/challenges/challenge.js";
import {
  SAID, hoursOf, stretchTrades, makeBody, moneyOf, ownRun, hasMarkup, faceLines, cleanCode, blindMoment, startToast, joinParts,
  notBackSaid, asideRefusal, verdictOf, cellText, cardFigures, marksOf, boardShows, canPost, cardHeight, mergePost, judgeRun, takeMinutes, untilAfter,
} from "../../web/challenges/challengeview.js";
import { EURUSD, USDJPY, BTC_SPOT } from "./sim-fixtures.mjs";

const H = 3600;
const pos = (ticket, openTime, closeTime, open, close, isBuy = true, lots = 1) => ({ ticket, openTime, closeTime, open, close, isBuy, lots });

test("the stretch is told in whole hours, at least one, and takes only its own trades", () => {
  for (const [secs, hours] of [[20 * 60, 1], [90 * 60, 2], [5 * H, 5], [0, 1]]) assert.equal(hoursOf(1000, 1000 + secs), hours, `${secs}s`);
  const from = 10_000;
  const now = 20_000;
  const closed = [pos(1, from - 1, from + 10, 1, 2), pos(2, from, now, 1, 2), pos(3, from + 5, now + 1, 1, 2), pos(4, from + 1, from + 2, 1, 2)];
  assert.deepEqual(stretchTrades(closed, from, now).map((p) => p.ticket), [2, 4], "both edges count, one second outside does not");
});

test("the body carries runs only when the stretch holds trades, and the name, not a label, as its run's who", () => {
  const acc = new Account(EURUSD, { balance: 10000, commission: 7 });
  const base = { acc, inst: EURUSD, from: 1000, now: 5000, author: "  Mina  ", title: "x".repeat(60), rules: { maxLots: "2", targetPct: 0, junk: 5 } };
  const bare = makeBody(base);
  assert.equal(bare.runs, undefined);
  assert.equal(bare.author, "Mina");
  assert.equal(bare.title.length, 48);
  assert.deepEqual(bare.rules, { maxLots: 2 });
  assert.equal(bare.settings.balance, 10000);
  assert.equal(bare.settings.commission, 7);
  assert.equal(bare.settings.currency, "");
  acc.closed.push(pos(1, 1500, 2500, 108000, 108100));
  const full = makeBody({ ...base, who: "Mina" });
  assert.equal(full.runs.length, 1);
  assert.equal(full.runs[0].who, "Mina");
  assert.deepEqual(full.runs[0].trades, [[1500, 2500, 108000, 108100, 1, 1, 1]]);
  assert.equal(full.runs[0].stats.priced, undefined, "the priced trades do not travel");
});

test("the money of a run on forex, on a yen cross and on spot coin", () => {
  const fx = new Account(EURUSD, { balance: 10000, commission: 7 });
  const m = moneyOf(fx, EURUSD);
  assert.equal(m.value, 1);
  assert.deepEqual(m.costs, { commissionPerLot: 7, feeRate: 0 });
  const run = ownRun("Mina", [pos(1, 0, 60, 108000, 108100)], fx, EURUSD);
  assert.equal(run.stats.net, 100 - 7);

  const jpy = new Account(USDJPY, { balance: 10000 });
  jpy.crossRate = 1 / 150;
  assert.ok(Math.abs(moneyOf(jpy, USDJPY).value - 100 / 150) < 1e-9);

  const coin = new Account(BTC_SPOT, { balance: 10000, feeTaker: 0.001 });
  const c = moneyOf(coin, BTC_SPOT);
  assert.equal(c.costs.commissionPerLot, 0);
  assert.equal(c.costs.feeRate, 0.001);
  assert.equal(c.costs.swapLong, undefined, "a spot account pays no swap");
  assert.ok(Math.abs(c.margin(2, 100000) - 2 * 1 * 100000 * 0.1 * coin.quoteToAccount) < 1e-9);
});

test("markup in names and titles, what takers face, and codes as typed", () => {
  for (const [text, bad] of [["<b>", true], ["a > b", true], ["Thursday's gold", false], ["", false]]) assert.equal(hasMarkup(text), bad, text);
  assert.deepEqual(faceLines(null), [[SAID.facePlain, null]]);
  assert.deepEqual(faceLines({ targetPct: 5, maxLots: 1.5, maxTrades: 3, maxDrawdownPct: 4 }), [
    [SAID.faceLots, 1.5], [SAID.faceTrades, 3], [SAID.faceDown, 4], [SAID.faceUp, 5],
  ]);
  for (const [typed, code] of [["7k2m-9p", "7K2M9P"], ["  qv 0001 ", "QV0001"], ["ab<", "AB"], ["", ""]]) assert.equal(cleanCode(typed), code, typed);
  assert.ok(cleanCode("abc").length < 4, "three characters are too short");
});

test("the blind moment falls between 10 % and 85 % of the history", () => {
  assert.equal(blindMoment(0, 1000, 0), 100);
  assert.equal(blindMoment(0, 1000, 0.5), 475);
  assert.ok(blindMoment(0, 1000, 0.9999999) < 850);
});

test("the start toast names the title, else the author, else the challenge, and lists the conditions", () => {
  const fa = { comma: "، " };
  assert.equal(startToast({ title: "Gold", rules: null }), "\u2068Gold\u2069: trade until it stops. The dates stay hidden until then.");
  assert.equal(startToast({ author: "Mina", rules: { maxTrades: 3, targetPct: 5 } }),
    "Challenge from \u2068Mina\u2069: trade until it stops. The dates stay hidden until then.  Its rules: at most 3 trades, ends at 5% up.");
  assert.equal(startToast({ rules: { maxLots: 1, maxDrawdownPct: 4 } }, fa),
    "Challenge: trade until it stops. The dates stay hidden until then.  Its rules: at most 1 lots، ends at 4% down.");
});

test("the start question names what is taken on: the challenge and its rules, or that it has none", () => {
  for (const [body, name, rules] of [
    [{ title: "Gold", rules: { maxLots: 2, maxTrades: 5 } }, "\u2068Gold\u2069", "Its rules: at most 2 lots, at most 5 trades."],
    [{ author: "Mina", rules: { targetPct: 5 } }, "Challenge from \u2068Mina\u2069", "Its rules: ends at 5% up."],
    [{ rules: null }, "Challenge", "It has no rules: a plain stretch of chart."],
  ]) {
    assert.deepEqual(joinParts(body), { name, rules });
  }
});

test("each way the own session is not back has its sentence", () => {
  const cases = [
    [{ playing: true, kept: {} }, null],
    [{ beginning: true }, SAID.playing],
    [{ returning: {} }, SAID.onTheWay],
    [{ propGiving: true }, SAID.onTheWay],
    [{ kept: { stranded: true } }, SAID.stranded],
    [{ kept: {} }, SAID.notBack],
    [{}, null],
  ];
  for (const [state, said] of cases) assert.equal(notBackSaid(state), said, JSON.stringify(state));
  assert.equal(asideRefusal({ kept: {}, resultOpen: true }), null, "from the result window the kept session is reused");
  assert.equal(asideRefusal({ kept: {}, resultOpen: false }), SAID.notBack);
  assert.equal(asideRefusal({ kept: { stranded: true }, resultOpen: true }), SAID.stranded);
});

const run = (who, net, dd, extra = {}) => ({ who, stats: { net, maxDrawdown: dd, trades: 1 }, ...extra });

test("every verdict, the tie and a winner without a name", () => {
  const me = run("Me", 50, 2, { me: true });
  const cases = [
    [{ hit: { end: "over", why: "maxLots", at: 2.345, limit: 1 }, others: [] }, SAID.overLots, { at: 2.35, limit: 1 }],
    [{ hit: { end: "over", why: "maxTrades", at: 4, limit: 3 }, others: [] }, SAID.overTrades, { limit: 3 }],
    [{ hit: { end: "over", why: "maxDrawdownPct", at: 4.2, limit: 4 }, others: [] }, SAID.overDown, { at: 4.2, limit: 4 }],
    [{ hit: { end: "over", why: "odd" }, others: [] }, SAID.overOther, {}],
    [{ hit: { end: "done", at: 5.04 }, others: [run("A", 99, 1)], board: rank([run("A", 99, 1), me]) }, SAID.target, { n: "5.0" }],
    [{ others: [], closedAtBell: 2 }, SAID.finishedClosed, { n: 2 }],
    [{ others: [] }, SAID.finished, {}],
    [{ others: [run("A", 50, 2)], board: rank([me, run("A", 50, 2)]) }, SAID.tie, {}],
    [{ others: [run("A", 10, 2)], board: rank([me, run("A", 10, 2)]) }, SAID.youWon, {}],
    [{ others: [run("A", 90, 2)], board: rank([me, run("A", 90, 2)]) }, SAID.theyWon, { who: "A" }],
    [{ others: [run("", 90, 2)], board: rank([me, run("", 90, 2)]) }, SAID.theyWon, { who: null }],
    [{ others: [run("A", 50, 2, { implausible: true })], board: rank([me, run("A", 50, 2, { implausible: true })]) }, SAID.youWon, {}],
  ];
  for (const [given, text, vals] of cases) {
    const v = verdictOf({ board: [], ...given });
    assert.equal(v.text, text, text);
    assert.deepEqual(v.vals, vals, text);
  }
  assert.equal(rank([me, run("A", 50, 2)])[0].me, true, "on a full tie the player stands first");
});

test("the comparison's figures and marks", () => {
  const money = (v) => `$${v.toFixed(2)}`;
  const cells = [["ratio", Infinity, "∞"], ["ratio", NaN, "–"], ["money", -5, "$-5.00"], ["percent", 3.14159, "3.1%"], ["ratio", 1.5, "1.50"], ["minutes", 12.6, "13 min"], ["count", 2.4, "2"], ["count", undefined, "–"],
    // a figure that rounds to nothing shows no minus; one that does keeps it
    ["percent", -0.04, "0.0%"], ["percent", -0.06, "-0.1%"], ["ratio", -0.004, "0.00"], ["ratio", -0.006, "-0.01"]];
  for (const [kind, v, text] of cells) assert.equal(cellText(kind, v, money), text, `${kind} ${v}`);
  assert.equal(cellText("minutes", 12.6, money, "دقیقه"), "13 دقیقه", "the minutes in the reader's word");
  assert.deepEqual([cellText("money", -0.004), cellText("money", -0.006)], ["0.00", "-0.01"], "money written without a writer of its own");
  assert.deepEqual(cardFigures({ place: 12, stats: { net: -2.6 } }, money), { place: "12", net: "$-2.60" }, "the result card's board");
  // In Persian the figures take Persian digits and the Persian percent sign,
  // as the dock and the analysis show them.
  setLanguage("fa");
  try {
    const persian = [["money", -5, "$-۵.۰۰"], ["percent", 50, "۵۰.۰\u066a"], ["ratio", 1.5, "۱.۵۰"], ["minutes", 12.6, "۱۳ دقیقه"], ["count", 4, "۴"]];
    for (const [kind, v, text] of persian) assert.equal(cellText(kind, v, money, "دقیقه"), text, `fa ${kind} ${v}`);
    // the result card's board as the window's board writes it
    assert.deepEqual(cardFigures({ place: 12, stats: { net: -2.6 } }, money), { place: "۱۲", net: "$-۲.۶۰" });
  } finally {
    setLanguage("en");
  }
  assert.deepEqual(marksOf({ better: "up" }, 5, 3), ["win", "lose"]);
  assert.deepEqual(marksOf({ better: "down" }, 5, 3), ["lose", "win"]);
  assert.deepEqual(marksOf({ better: "up" }, 3, 3), ["", ""]);
  assert.deepEqual(marksOf({ better: "up" }, Infinity, 3), ["", ""]);
  assert.deepEqual(marksOf({ better: "none" }, 5, 3), ["", ""]);
});

test("when the board shows and when a run can be posted", () => {
  assert.equal(boardShows([{}], ""), false, "a file with one other run");
  assert.equal(boardShows([{}], "QV0001"), true);
  assert.equal(boardShows([{}, {}], ""), true);
  const result = (over = {}) => ({ body: { code: "QV0001" }, practice: false, own: { trades: [[1, 2, 3, 4, 1, 1]] }, ...over });
  assert.equal(canPost(result()), true);
  assert.equal(canPost(result({ practice: true })), false);
  assert.equal(canPost(result({ body: {} })), false);
  assert.equal(canPost(result({ own: { trades: [] } })), false);
  assert.equal(canPost(result({ own: { trades: [[1]], broke: "maxLots" } })), false);
});

test("the post's answer merged: marks, unbegun, the maker and the sealed runs", () => {
  const mine = [[1, 2, 3, 4, 1, 1]];
  const posted = { who: "Mina", trades: mine };
  const sealed = [{ who: "Sam", trades: [[5, 6, 7, 8, 1, 1]] }];
  let m = mergePost({ runs: [{ who: "Mina", trades: mine }, { who: "Ali", trades: [] }], kept: true }, { posted, author: "Sam", sealed });
  assert.deepEqual(m.mine.map((r) => r.who), ["Mina"]);
  assert.deepEqual(m.others.map((r) => r.who), ["Ali"]);
  assert.deepEqual(m.extra.map((r) => r.who), ["Sam"], "without the maker's mark the sealed runs stay beside");
  m = mergePost({ runs: [{ who: "Ali", trades: [], you: false }, { who: "Sam", trades: [], maker: true }], kept: false, why: "unbegun" }, { posted, author: "Sam", sealed });
  assert.equal(m.kept, false);
  assert.equal(m.why, "unbegun");
  assert.deepEqual(m.mine, [], "the new run is never shown when it was not kept");
  assert.deepEqual(m.extra, [], "the board holds the maker's run");
  m = mergePost({ runs: [{ who: "Sam", trades: [], maker: false }, "junk", { who: "Mina", trades: [[9]], you: true }] }, { posted, author: "Sam", sealed: [] });
  assert.deepEqual(m.others, [], "a run under the author's name not marked the maker's is dropped");
  assert.deepEqual(m.mine.map((r) => r.who), ["Mina"], "`you` marks decide");
  assert.ok(sameName("Sam", "S\u0430m".replace("\u0430", "a")) && sameName("M\u0430ry", "Mary"), "a Cyrillic а is the same name");
});

test("judging others: late runs stay unchecked while the record is pending, and 'fell' needs simple money", () => {
  const acc = new Account(EURUSD, { balance: 10000 });
  const body = { from: 0, to: 10000, rules: { maxDrawdownPct: 1 } };
  const bars = new Map();
  for (let t = 0; t <= 10000; t += 60) bars.set(t, [107000, 109000]);
  const seen = { low: 107000, high: 109000, until: 3000, bars, pending: true };
  const late = { who: "Late", trades: [[60, 6000, 108000, 108050, 1, 1]] };
  let j = judgeRun(late, { body, seen, acc, inst: EURUSD });
  assert.equal(j.implausible, true);
  assert.equal(j.stats.unverified, true);
  j = judgeRun(late, { body, seen: { ...seen, pending: false, until: 10000 }, acc, inst: EURUSD });
  assert.equal(j.implausible, undefined, "judged normally once the rest of the stretch arrived");
  const deep = { who: "Deep", trades: [[60, 120, 108000, 107000, 1, 2]] };
  assert.equal(judgeRun(deep, { body, seen: { ...seen, pending: false, until: 10000 }, acc, inst: EURUSD }).broke, "maxDrawdownPct");
  const swapped = new Account(EURUSD, { balance: 10000, swapLong: 2 });
  assert.equal(judgeRun(deep, { body, seen: { ...seen, pending: false, until: 10000 }, acc: swapped, inst: EURUSD }).broke, undefined, "not simple money");
  assert.equal(judgeRun({ who: "S", summary: { net: 5 } }, { body, seen, acc, inst: EURUSD }).stats.unverified, true);
  assert.equal(judgeRun({ who: "None" }, { body, seen, acc, inst: EURUSD }).stats, null);
});

test("the seen record grows minute by minute to the end of the stretch", () => {
  const seen = { until: 120, bars: new Map([[120, [1, 2]]]) };
  const rows = [{ t: 60, l: 0, h: 0, sp: 0 }, { t: 180, l: 5, h: 6, sp: 0 }, { t: 240, l: 5, h: 6, sp: 3 }, { t: 900, l: 1, h: 1, sp: 0 }];
  const reach = takeMinutes(seen, rows, { to: 600, spread: 2 });
  assert.equal(reach, 900);
  assert.deepEqual([...seen.bars.entries()], [[120, [1, 2]], [180, [5, 8]], [240, [5, 9]]]);
  assert.equal(untilAfter(120, 300, { to: 600, end: 600 }), 359);
  assert.equal(untilAfter(120, 600, { to: 600, end: 600 }), 600);
  assert.equal(untilAfter(120, 100, { to: 600, end: 500 }), 120);
  assert.equal(untilAfter(120, null, { to: 600, end: 600, asked: true }), 600, "no bars after asking completes it");
});

test("the card is 720 wide and grows with its rows and its code", () => {
  assert.equal(cardHeight(5, "QV0001"), 380);
  assert.equal(cardHeight(0, ""), 204);
  assert.equal(cardHeight(1, ""), 204);
});
