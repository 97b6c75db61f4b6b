// The analysis window's sections as figures (luck and the exits not taken
// among them), its kept folds, and the share card's texts and file name.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { language, setLanguage, FA } from "../../web/core/i18n.js";
import { summarise, distribution } from "../../web/journal/journal.js";
import { analysisSections, foldedOf, luckSection, sectionsOf } from "../../web/journal/analysis.js";
import { luck, walkOf } from "../../web/journal/luck.js";
import { exits } from "../../web/journal/exits.js";
import { cardTexts, cardFileName } from "../../web/journal/cardui.js";

afterEach(() => setLanguage("en"));

const DAY = 86400;
const MONDAY = 1709510400; // 2024-03-04 00:00 UTC
const iso = (s) => `\u2066${s}\u2069`;

// A closed buy on the `day`-th day after a Monday, at noon; its R comes from
// its prices, one money unit a step.
const trade = (day, profit, more = {}) => ({
  symbol: "EURUSD", side: 1, lots: 0.1, open: 108000, close: 108000 + profit, ticket: 10 + day,
  openTime: MONDAY + day * DAY + 3600, closeTime: MONDAY + day * DAY + 43200, profit, session: "this one", ...more,
});

const MIXED = [
  trade(0, 200, { risk: 100, mae: 30, mfe: 250 }),
  trade(1, -100, { risk: 100, mae: 100, mfe: 40 }),
  trade(2, 50, { risk: 100, mae: 20, mfe: 80 }),
];

const fourOf = (trades) => analysisSections(summarise(trades, 10000), distribution(trades), "USD");
const shown = (sections) => Object.fromEntries(sections.map((s) => [s.id, Object.fromEntries(s.rows.map((r) => [r.label, r.value]))]));

test("the analysis sections show the record's figures", () => {
  const cases = [
    {
      name: "a mixed record, risked, so in R",
      trades: MIXED,
      want: {
        result: {
          Trades: "3", "Won / lost": "2 / 1", "Win rate": "66.7%", "Net profit": iso("150.00 USD"),
          Expectancy: iso("50.00 USD"), "Profit factor": "2.50", "Average win": iso("125.00 USD"),
          "Average loss": iso("-100.00 USD"), "Longest run won / lost": "1 / 1",
        },
        excursion: {
          "Expectancy in R": iso("0.50R"), "Against you, in R": iso("0.50R"), "In favour, in R": iso("1.23R"),
          "Against you on winners, in R": iso("0.25R"), "In favour on losers, in R": iso("0.40R"),
          "Trades with a stop": "3", "Against, on winners": "25 pts", "In favour, on losers": "40 pts",
        },
        risk: {
          "Sharpe (annualised)": "\u2014", "Days it is worked out from": "3",
          "Max drawdown (closed trades, of the peak)": `${iso("100.00 USD")} \u00B7 0.98%`, "Recovery factor": "1.50",
        },
        spread: {
          "Counted in": "R multiples", "Median trade": iso("0.50R"), "5th percentile": iso("-0.85R"),
          "95th percentile": iso("1.85R"), "Worst trade": iso("-1.00R"), "Best trade": iso("2.00R"),
          "Share of the best 5% of trades": "133.3%",
        },
      },
    },
    {
      name: "only winners: infinite profit factor and recovery, no R without stops",
      trades: [trade(0, 40), trade(1, 60)],
      want: {
        result: { "Profit factor": "\u221E", "Average loss": iso("0.00 USD"), "Win rate": "100.0%" },
        excursion: { "Expectancy in R": "\u2014", "Against you on winners, in R": "\u2014", "Trades with a stop": "0" },
        risk: { "Recovery factor": "\u221E", "Max drawdown (closed trades, of the peak)": `${iso("0.00 USD")} \u00B7 0.00%` },
        spread: { "Counted in": "money", "Median trade": iso("50.00 USD"), "Worst trade": iso("40.00 USD"), "Best trade": iso("60.00 USD") },
      },
    },
    {
      name: "a losing record: nothing made, so no share of it",
      trades: [trade(0, -40), trade(1, 10), trade(2, -30)],
      want: {
        result: { "Net profit": iso("-60.00 USD") },
        spread: { "Share of the best 5% of trades": "\u2014" },
      },
    },
  ];
  for (const c of cases) {
    const got = shown(fourOf(c.trades));
    assert.deepEqual(Object.keys(got), ["result", "excursion", "risk", "spread"], c.name);
    for (const [id, rows] of Object.entries(c.want)) {
      for (const [label, value] of Object.entries(rows)) assert.equal(got[id][label], value, `${c.name}: ${label}`);
    }
  }
  assert.deepEqual(fourOf([]), [], "an empty record has no sections");
  const spread = fourOf(MIXED).find((s) => s.id === "spread");
  assert.equal(spread.bins.reduce((a, b) => a + b.count, 0), 3, "every trade is in a bin");
});

test("a Sharpe needs twenty days; in Persian the figures are in Persian digits", () => {
  const month = Array.from({ length: 30 }, (_, i) => trade(i, i % 3 ? 30 : -20));
  const s = summarise(month, 10000);
  assert.notEqual(s.sharpe, null);
  // Left out, it says why; worked out, nothing is said.
  assert.equal(fourOf(MIXED).find((x) => x.id === "risk").note, "The Sharpe ratio needs at least 20 days with a return; these trades give 3.");
  assert.equal(analysisSections(s, distribution(month), "USD").find((x) => x.id === "risk").note, undefined);
  setLanguage("fa");
  const got = analysisSections(s, distribution(month), "USD");
  const risk = got.find((x) => x.id === "risk").rows;
  assert.equal(risk[0].label, FA["Sharpe (annualised)"]);
  assert.match(risk[0].value, /^-?[\u06F0-\u06F9]+\.[\u06F0-\u06F9]{2}$/);
  const result = got.find((x) => x.id === "result").rows;
  assert.equal(result[0].value, "\u06F3\u06F0");
  assert.equal(result[2].value, "\u06F6\u06F6.\u06F7\u066A");
});

test("the kept folds read only a JSON list of known sections", () => {
  const cases = [
    ["x", []],
    ["[1]", []],
    [null, []],
    ['{"risk":true}', []],
    ['"risk"', []],
    ['["risk","nope","result"]', ["result", "risk"]],
    ['["spread"]', ["spread"]],
    ['["exits","spread","luck"]', ["spread", "luck", "exits"]],
  ];
  for (const [raw, want] of cases) assert.deepEqual(foldedOf(raw), want, String(raw));
});

test("the card's texts in English and in Persian", () => {
  const en = cardTexts({ from: "analysis", lang: "en", trades: MIXED, unit: "USD" });
  assert.deepEqual(en, {
    brand: "Tolmar",
    title: "Trade Analysis",
    span: iso("2024-03-04 \u2013 2024-03-06"),
    lang: "en",
    rows: [
      { label: "Trades", value: "3" },
      { label: "Win rate", value: "66.7%" },
      { label: "Net profit", value: iso("150.00 USD"), tone: "up" },
      { label: "Profit factor", value: "2.50" },
      { label: "Max drawdown (closed trades, of the peak)", value: "0.98%" },
    ],
  });
  assert.equal(language(), "en");

  const fa = cardTexts({ from: "journal", lang: "fa", trades: [MIXED[1]], unit: "USDT" });
  assert.equal(fa.title, FA.Journal);
  assert.equal(fa.lang, "fa");
  assert.equal(fa.span, iso("\u06F2\u06F0\u06F2\u06F4-\u06F0\u06F3-\u06F0\u06F5"), "one day is one date");
  assert.deepEqual(fa.rows.map((r) => r.label), ["Trades", "Win rate", "Net profit", "Profit factor", "Max drawdown (closed trades, of the peak)"].map((k) => FA[k]));
  assert.equal(fa.rows[2].value, iso("-\u06F1\u06F0\u06F0.\u06F0\u06F0 USDT"), "the money is isolated, its unit Latin");
  assert.equal(fa.rows[2].tone, "down");
  assert.equal(fa.rows[3].value, "\u06F0.\u06F0\u06F0");
  assert.equal(language(), "en", "the page stays English");

  setLanguage("fa");
  assert.equal(cardTexts({ lang: "en", trades: MIXED }).title, "Trade Analysis");
  assert.equal(language(), "fa", "an English card on a Persian page leaves it Persian");

  setLanguage("en");
  const blind = cardTexts({ lang: "en", trades: MIXED, blind: true });
  assert.equal(blind.span, "", "blind shows no dates");
  const empty = cardTexts({ lang: "en", trades: [] });
  assert.deepEqual(empty.rows.map((r) => r.value), ["0", "\u2014", iso("0.00 USD"), "\u2014", "\u2014"]);
  assert.equal(empty.span, "");
  for (const r of [en, fa]) assert.ok(!JSON.stringify(r).includes("this one"), "no run names on the card");
});

test("a throw while the card's texts are made leaves the page's language as it was", () => {
  const poisoned = [{ ...MIXED[0], get profit() { throw new Error("bad row"); } }];
  for (const [page, card] of [["en", "fa"], ["fa", "en"]]) {
    setLanguage(page);
    assert.throws(() => cardTexts({ lang: card, trades: poisoned }), /bad row/);
    assert.equal(language(), page);
  }
});

test("the web version names a card as the program would", () => {
  const at = new Date(Date.UTC(2024, 2, 4, 5, 6, 7));
  const cases = [
    ["analysis", "en", "Tolmar_analysis_en_2024-03-04_05-06-07.png"],
    ["journal", "fa", "Tolmar_journal_fa_2024-03-04_05-06-07.png"],
    ["jx", "fa-IR", "Tolmar_journal_fa_2024-03-04_05-06-07.png"],
    ["", "", "Tolmar_analysis_en_2024-03-04_05-06-07.png"],
  ];
  for (const [from, lang, want] of cases) assert.equal(cardFileName(from, lang, at), want);
});

// ---- Luck and the exits not taken ----------------------------------------------

// Nineteen winners of 10 and one loser of 50, the first winner closed in two
// pieces of one position: twenty trades, whatever the rows.
const NINETEEN_AND_ONE = [
  trade(0, 4, { lots: 0.05 }),
  trade(0, 6, { lots: 0.05, closeTime: MONDAY + 50000 }),
  ...Array.from({ length: 19 }, (_, i) => trade(i + 1, i === 6 ? -50 : 10)),
];

test("luck: other orders and other draws of the record's own trades", () => {
  const l = luck(NINETEEN_AND_ONE);
  assert.equal(l.trades, 20, "a position closed in pieces is one trade");
  // One loser: in every order the fall from the peak is that loser and the
  // losing run is one.
  assert.deepEqual(
    [l.drawdown, l.drawdownMedian, l.drawdownP95, l.deeperShare, l.lossRun, l.runMedian, l.runP95],
    [50, 50, 50, 0, 1, 1, 1],
  );
  // A draw with k losers nets 200 − 60k; k is 0 in about 36 % of the draws
  // (the best), 3 or more in about 7.5 % and 4 or more (a loss) in 1.6 %.
  assert.equal(l.net, 140);
  assert.equal(l.netP95, 200);
  assert.equal(l.netP05, 20);
  assert.ok(l.lossShare > 0.5 && l.lossShare < 3, String(l.lossShare));

  // The same record in another order, and its rows in another order, give
  // the same figures; another seed gives others.
  const mixed = Array.from({ length: 30 }, (_, i) => trade(i, [30, -20, 45, -35, 5][i % 5]));
  const once = luck(mixed);
  assert.deepEqual(luck([...mixed].reverse()), once);
  assert.deepEqual(luck(mixed), once);
  assert.notDeepEqual(luck(mixed, { seed: 7 }), once);
  // The loser of day 1 and the winner of day 2 closed in the same second:
  // in either order of rows they walk in order of entry (30, −20, 45, −35),
  // never as 30, 45, −20, −35, a losing run of two.
  const tied = mixed.map((t, i) => (i === 2 ? { ...t, closeTime: mixed[1].closeTime } : t));
  const tiedOnce = luck(tied);
  assert.deepEqual(luck([...tied].reverse()), tiedOnce);
  assert.equal(summarise([...tied].reverse(), 10000).maxLossStreak, summarise(tied, 10000).maxLossStreak);
  assert.deepEqual([tiedOnce.lossRun, tiedOnce.drawdown], [once.lossRun, once.drawdown]);
  // Entry decides before the ticket: the day-2 winner given the lower
  // ticket still walks after the day-1 loser it was entered after.
  const crossed = tied.map((t, i) => (i === 2 ? { ...t, ticket: 1 } : t));
  assert.equal(summarise(crossed, 10000).maxLossStreak, summarise(mixed, 10000).maxLossStreak, "in order of entry, not of ticket");
  assert.deepEqual([luck(crossed).lossRun, luck(crossed).drawdown], [once.lossRun, once.drawdown]);
  assert.ok(once.netP05 < once.net && once.net < once.netP95);
  // The record's own order is the one the risk and result sections walk.
  const own = summarise(mixed, 10000);
  assert.deepEqual([once.net, once.drawdown, once.lossRun], [own.net, own.maxDrawdown, own.maxLossStreak]);
  assert.ok(once.drawdownMedian <= once.drawdownP95 && once.runMedian <= once.runP95);

  const sec = luckSection(l, (v) => `${v} USD`);
  assert.deepEqual(sec.rows.map((r) => r.value), ["20 USD", "200 USD", l.lossShare.toFixed(1) + "%", "50 USD", "50 USD", "0.0%", "1", "1"]);
  assert.deepEqual(sec.said.slice(0, 3), [
    "Each figure comes from 1000 other orders and 1000 random draws of these 20 trades, the same every time they are shown.",
    `Drawn again at random from these trades, nine records in ten end between 20 USD and 200 USD; ${l.lossShare.toFixed(1)}% of the draws end at a loss.`,
    "Taken in another order, the same trades fall 50 USD from their peak as a rule and 50 USD in the worst order in twenty; yours fell 50 USD.",
  ]);
});

test("a result of exactly 0 neither counts nor breaks a run, in the luck walk and the journal's streaks", () => {
  // [results in order of close, deepest fall, longest losing run, longest winning run]
  const cases = [
    [[-10, 0, -10], 20, 2, 0],
    [[10, 0, 10], 0, 0, 2],
    [[-10, 5, -10], 15, 1, 1],
    [[0, 0], 0, 0, 0],
  ];
  for (const [results, drawdown, lossRun, winRun] of cases) {
    assert.deepEqual(walkOf(results), { drawdown, lossRun }, `luck: ${results}`);
    const s = summarise(results.map((r, i) => trade(i, r)), 10000);
    assert.deepEqual([s.wins + s.losses, s.maxLossStreak, s.maxWinStreak], [results.filter((r) => r !== 0).length, lossRun, winRun], `journal: ${results}`);
  }
});

// Four positions in five rows: a buy closed in two pieces (1 a point, 2 of
// commission), a losing sell (2 a point), one that kept no excursion, and
// one without a gross result.
const EXCURSIONS = [
  trade(0, 9, { lots: 0.05, open: 1000, close: 1020, gross: 10, commission: 1, risk: 20, mae: 10, mfe: 40 }),
  trade(0, 19, { lots: 0.05, open: 1000, close: 1040, gross: 20, commission: 1, risk: 20, mae: 8, mfe: 50, closeTime: MONDAY + 50000 }),
  trade(1, -40, { side: -1, open: 2000, close: 2020, gross: -40, risk: 20, mae: 25, mfe: 15 }),
  trade(2, 50, { gross: 50, mae: 0, mfe: 0 }),
  trade(3, 10, { open: 1000, close: 1010, risk: 10, mae: 5, mfe: 30 }),
];

test("exits not taken: the best point and the targets the kept excursions prove", () => {
  const x = exits(EXCURSIONS);
  assert.deepEqual([x.trades, x.judged, x.enough], [4, 3, true]);
  // The buy: off at 1050 it makes 30 × 50 / 30 − 2 = 48; the sell: off at
  // 1985 it makes −40 × −15 / 20 = 30; the last has no money per point.
  assert.deepEqual(x.money, { of: 2, taken: -12, best: 78, left: 90 });
  // R taken 1.5, −1 and 1; at the best 2.5, 0.75 and 3; a 1R target is
  // reached by the buys, a 2R target too, and the sell ends at −1 either way.
  assert.deepEqual(x.r, {
    of: 3, taken: 1.5, best: 6.25, left: 4.75,
    targets: [{ at: 1, reached: 2, total: 1 }, { at: 2, reached: 2, total: 3 }],
  });

  const sec = sectionsOf(EXCURSIONS).find((s) => s.id === "exits");
  assert.equal(sec.title, "Exits you did not take");
  assert.deepEqual(Object.fromEntries(sec.rows.map((r) => [r.label, r.value])), {
    "Judged in money, of all trades": "2 / 4", "As taken": iso("-12.00 USD"), "Off at the best point": iso("78.00 USD"), "Left on the table": iso("90.00 USD"),
    "Judged in R, of all trades": "3 / 4", "As taken, in R": iso("1.50R"), "Off at the best point, in R": iso("6.25R"),
    "With a target at 1R": iso("1.00R"), "With a target at 2R": iso("3.00R"), "Left out, no best or worst point kept": "1",
  });
  assert.ok(sec.said.includes(`Had each trade been taken off at its best point, the trades judged in money would have made ${iso("78.00 USD")} instead of ${iso("-12.00 USD")}: ${iso("90.00 USD")} was left on the table.`));
  assert.ok(sec.said.includes(`A take-profit at 2R would have been reached by 2 of the 3 trades with a stop, for ${iso("3.00R")} in all; the others end as they did.`));

  // A trade that went exactly k R reaches the k R target: a buy of risk 10
  // that closed 5 up, with its best point at mfe.
  const targets = [
    [9, [0, 0]],
    [10, [1, 0]],
    [19, [1, 0]],
    [20, [1, 1]],
  ];
  for (const [mfe, reached] of targets) {
    const one = exits([trade(0, 5, { open: 1000, close: 1005, risk: 10, mae: 2, mfe })]);
    assert.deepEqual(one.r.targets, [
      { at: 1, reached: reached[0], total: reached[0] ? 1 : 0.5 },
      { at: 2, reached: reached[1], total: reached[1] ? 2 : 0.5 },
    ], `mfe ${mfe}`);
  }

  // Without a stop or a gross result, only what can be judged shows; with
  // neither, the section says so.
  const moneyOnly = exits([trade(0, 20, { gross: 20, mae: 5, mfe: 25 })]);
  assert.equal(moneyOnly.r, null);
  assert.deepEqual(moneyOnly.money, { of: 1, taken: 20, best: 25, left: 5 });
  const bare = sectionsOf([trade(0, 20, { mae: 5, mfe: 25 })]).find((s) => s.id === "exits");
  assert.deepEqual([bare.rows, bare.note], [[], "The trades that kept their best and worst points have neither a stop nor a result per point, so no other exit can be worked out for them."]);
});

test("too few trades: the section keeps its title and says what it needs", () => {
  // Twenty rows, nineteen trades: one is closed in two pieces.
  const rows = NINETEEN_AND_ONE.slice(0, 20);
  const cases = [
    ["en", "Luck", "How much of this record is luck needs at least 20 trades; these are 19.", "Exits you did not take", "Other exits need at least 1 trade that kept its best and worst points; these trades have 0."],
    ["fa", FA.Luck, FA["How much of this record is luck needs at least {least} trades; these are {n}."].replace("{least}", "\u06F2\u06F0").replace("{n}", "\u06F1\u06F9"),
      FA["Exits you did not take"], FA["Other exits need at least {least} trade that kept its best and worst points; these trades have {n}."].replace("{least}", "\u06F1").replace("{n}", "\u06F0")],
  ];
  for (const [lang, luckTitle, luckNote, exitsTitle, exitsNote] of cases) {
    setLanguage(lang);
    const got = sectionsOf(rows);
    const l = got.find((s) => s.id === "luck");
    const x = got.find((s) => s.id === "exits");
    assert.deepEqual([l.title, l.rows, l.note, l.said], [luckTitle, [], luckNote, undefined], lang);
    assert.deepEqual([x.title, x.rows, x.note, x.said], [exitsTitle, [], exitsNote, undefined], lang);
  }
});

test("in Persian the luck and exit figures are in Persian digits, the money isolated", () => {
  setLanguage("fa");
  const got = sectionsOf([...NINETEEN_AND_ONE, ...EXCURSIONS.map((r) => ({ ...r, session: "older" }))]);
  const l = got.find((s) => s.id === "luck");
  assert.equal(l.rows[0].label, FA["Net in a poor draw (5th percentile)"]);
  assert.match(l.rows[0].value, /^\u2066-?[\u06F0-\u06F9,]+\.[\u06F0-\u06F9]{2} USD\u2069$/);
  assert.ok(!/[0-9]/.test(l.said.join("").replace(/USD|R/g, "")), "no Latin digits in the sentences");
  const x = got.find((s) => s.id === "exits");
  assert.equal(x.rows.find((r) => r.label === FA["Judged in R, of all trades"]).value, "\u06F3 / \u06F2\u06F4");
});
