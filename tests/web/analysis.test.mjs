// The analysis window's sections as figures, its kept folds, and the share
// card's texts and file name.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { language, setLanguage, FA } from "../../web/core/i18n.js";
import { summarise, distribution } from "../../web/journal/journal.js";
import { analysisSections, foldedOf } from "../../web/journal/analysis.js";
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

const sectionsOf = (trades) => analysisSections(summarise(trades, 10000), distribution(trades), "USD");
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
          "Max drawdown (closed trades)": `${iso("100.00 USD")} \u00B7 0.98%`, "Recovery factor": "1.50",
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
        risk: { "Recovery factor": "\u221E", "Max drawdown (closed trades)": `${iso("0.00 USD")} \u00B7 0.00%` },
        spread: { "Counted in": "money", "Median trade": iso("50.00 USD"), "Worst trade": iso("40.00 USD"), "Best trade": iso("60.00 USD") },
      },
    },
  ];
  for (const c of cases) {
    const got = shown(sectionsOf(c.trades));
    assert.deepEqual(Object.keys(got), ["result", "excursion", "risk", "spread"], c.name);
    for (const [id, rows] of Object.entries(c.want)) {
      for (const [label, value] of Object.entries(rows)) assert.equal(got[id][label], value, `${c.name}: ${label}`);
    }
  }
  assert.deepEqual(sectionsOf([]), [], "an empty record has no sections");
  const spread = sectionsOf(MIXED).find((s) => s.id === "spread");
  assert.equal(spread.bins.reduce((a, b) => a + b.count, 0), 3, "every trade is in a bin");
});

test("a Sharpe needs twenty days; in Persian the figures are in Persian digits", () => {
  const month = Array.from({ length: 30 }, (_, i) => trade(i, i % 3 ? 30 : -20));
  const s = summarise(month, 10000);
  assert.notEqual(s.sharpe, null);
  // Left out, it says why; worked out, nothing is said.
  assert.equal(sectionsOf(MIXED).find((x) => x.id === "risk").note, "The Sharpe ratio needs at least 20 days with a return; these trades give 3.");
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
      { label: "Max drawdown (closed trades)", value: "0.98%" },
    ],
  });
  assert.equal(language(), "en");

  const fa = cardTexts({ from: "journal", lang: "fa", trades: [MIXED[1]], unit: "USDT" });
  assert.equal(fa.title, FA.Journal);
  assert.equal(fa.lang, "fa");
  assert.equal(fa.span, iso("\u06F2\u06F0\u06F2\u06F4-\u06F0\u06F3-\u06F0\u06F5"), "one day is one date");
  assert.deepEqual(fa.rows.map((r) => r.label), ["Trades", "Win rate", "Net profit", "Profit factor", "Max drawdown (closed trades)"].map((k) => FA[k]));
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
