// The picker's and the downloads panel's rules: search folding and text,
// the groups, a row's span text, sizes, times and estimates, the panel's
// rows and where it may stand.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import {
  PICK_LIMIT,
  folded,
  searchText,
  matches,
  shelves,
  grouped,
  coverText,
  humanSize,
  humanTime,
  estimate,
  percentOf,
  dlRows,
  barWidth,
  dlKeepInside,
  cancelledSaid,
} from "../../web/history/historyrules.js";

afterEach(() => setLanguage("en"));

const at = (iso) => Date.parse(iso) / 1000;
const plain = (text) => text.replace(/[\u2066\u2069]/g, "");

const ROWS = [
  { symbol: "EURUSD", name: "Euro vs US Dollar", group: "forex" },
  { symbol: "EURGBP", name: "Euro vs Pound", group: "forex" },
  { symbol: "USDJPY", name: "Dollar vs Yen", group: "forex" },
  { symbol: "XAUUSD", name: "Gold", group: "metals" },
  { symbol: "BTCUSDT", name: "Bitcoin", group: "crypto" },
  { symbol: "US500", name: "S&P 500", group: "indices" },
];
const found = (filter) => ROWS.filter((r) => matches(r, filter)).map((r) => r.symbol);

test("folding: case, Persian and Arabic digits, Arabic yeh and kaf, nothing but letters and numbers", () => {
  const cases = [
    ["EUR/USD", "eurusd"],
    ["  Eur Usd  ", "eurusd"],
    ["US۵۰۰", "us500"],
    ["US٥٠٠", "us500"],
    ["S&P 500", "sp500"],
    ["\u064a\u0648\u0631\u0648", "\u06cc\u0648\u0631\u0648"],
    ["\u0643\u0631\u064a\u067e\u062a\u0648", "\u06a9\u0631\u06cc\u067e\u062a\u0648"],
    ["—→ ‌", ""],
    [null, ""],
  ];
  for (const [text, want] of cases) assert.equal(folded(text), want, String(text));
});

test("search: symbol, name, group in both languages, and the Persian words of the codes", () => {
  assert.deepEqual(found(""), ROWS.map((r) => r.symbol), "an empty search matches everything");
  assert.deepEqual(found("eur"), ["EURUSD", "EURGBP"]);
  assert.deepEqual(found("یورو"), ["EURUSD", "EURGBP"], "یورو finds every symbol holding EUR");
  assert.deepEqual(found("يورو"), ["EURUSD", "EURGBP"], "typed with Arabic yeh");
  assert.deepEqual(found("کریپتو"), ["BTCUSDT"], "the crypto group's word");
  assert.deepEqual(found("كريپتو"), ["BTCUSDT"], "with Arabic kaf and yeh");
  assert.deepEqual(found("دلار"), ["EURUSD", "USDJPY", "XAUUSD", "BTCUSDT"]);
  assert.deepEqual(found("طلا"), ["XAUUSD"]);
  assert.deepEqual(found("US۵۰۰"), ["US500"], "Persian digits find ASCII ones");
  assert.deepEqual(found("s&p 5"), ["US500"]);
  assert.deepEqual(found("metals"), ["XAUUSD"]);
  assert.deepEqual(found("فارکس"), ["EURUSD", "EURGBP", "USDJPY"]);
  assert.ok(searchText(ROWS[4]).includes("بیتکوین"));
  assert.deepEqual(found("nothing like it"), []);
  assert.deepEqual(found("فلزات"), [], "the group's Persian name only in Persian");
  setLanguage("fa");
  assert.deepEqual(found("فلزات"), ["XAUUSD"]);
  assert.deepEqual(found("metals"), ["XAUUSD"], "and its English name still");
});

test("groups: in first-seen order, downloaded rows first, at most the limit, the count of all matches", () => {
  const list = [
    { symbol: "A1", group: "forex", bars: 0 },
    { symbol: "B1", group: "crypto", bars: 0 },
    { symbol: "A2", group: "forex", bars: 10 },
    { symbol: "A3", group: "forex", bars: 0 },
    { symbol: "A4", group: "forex", bars: 5 },
    { symbol: "B2", group: "crypto", bars: 0 },
  ];
  const got = shelves(list);
  assert.deepEqual(
    got.map((s) => [s.group, s.count, s.rows.map((r) => r.symbol)]),
    [
      ["forex", 4, ["A2", "A4", "A1", "A3"]],
      ["crypto", 2, ["B1", "B2"]],
    ],
  );
  assert.deepEqual(shelves(list, "b2").map((s) => s.group), ["crypto"]);
  assert.deepEqual(shelves(list, "zz"), []);
  assert.deepEqual(shelves(null), []);

  const many = Array.from({ length: 61 }, (_, i) => ({ symbol: `X${i}`, group: "forex", bars: i === 60 ? 1 : 0 }));
  const [shelf] = shelves(many);
  assert.equal(PICK_LIMIT, 60);
  assert.equal(shelf.count, 61);
  assert.equal(shelf.rows.length, 60);
  assert.equal(shelf.rows[0].symbol, "X60", "the downloaded one leads");
  assert.equal(shelf.rows[59].symbol, "X58");
});

test("numbers grouped with commas, and a row's span text in either language", () => {
  assert.deepEqual([0, 61, 1000, 1234567, 999.6].map(grouped), ["0", "61", "1,000", "1,234,567", "1,000"]);
  const held = { bars: 2_345_678, first: at("2019-02-01T00:00:00Z"), last: at("2024-11-30T00:00:00Z") };
  assert.equal(coverText(held, "asking"), "\u20662019-02 → 2024-11\u2069  2,346k bars");
  const offered = { bars: 0, offered: true, offered_first: at("2003-05-01T00:00:00Z"), offered_last: at("2024-12-01T00:00:00Z"), offered_bytes: 1_234_000_000 };
  assert.equal(plain(coverText(offered, "asking")), "2003-05 → 2024-12  1.2 GB");
  const none = { bars: 0, offered: false };
  assert.deepEqual(
    ["asking", "failed", "here"].map((l) => coverText(none, l)),
    ["Checking…", "not known yet", "not available yet"],
  );
  assert.equal(coverText(none, "asking", true), "not available yet", "web mode never waits");
  setLanguage("fa");
  assert.equal(plain(coverText(held, "asking")), "۲۰۱۹-۰۲ → ۲۰۲۴-۱۱  ۲,۳۴۶ هزار کندل");
  assert.equal(grouped(1234), "۱,۲۳۴");
  assert.equal(coverText(none, "asking"), "در حال بررسی…");
});

test("sizes, times and the estimate of a download", () => {
  assert.deepEqual([0, 0.4, 12.5, 999.4, 999.5, 1000, 1549].map(humanSize), [
    "0 MB",
    "0 MB",
    "13 MB",
    "999 MB",
    "1000 MB",
    "1.0 GB",
    "1.5 GB",
  ]);
  assert.deepEqual([0, 44.6, 89.9, 90, 5399, 5400, 9000].map(humanTime), [
    "0 seconds",
    "45 seconds",
    "90 seconds",
    "2 minutes",
    "90 minutes",
    "1.5 hours",
    "2.5 hours",
  ]);
  setLanguage("fa");
  assert.equal(humanSize(1549), "۱.۵ گیگابایت");
  assert.equal(humanTime(120), "۲ دقیقه");
  setLanguage("en");
  const direct = { direct: true, seconds_floor: 30, seconds_per_year: 12, years_available: 4, offered_bytes: 9e9 };
  assert.equal(estimate(direct), 48);
  assert.equal(estimate({ ...direct, years_available: 1 }), 30, "never under the floor");
  assert.equal(estimate({ direct: false, offered_bytes: 3_000_000, seconds_floor: 99 }), 2, "1.5 MB a second");
  assert.equal(estimate({ direct: false }), 0);
});

test("the panel's rows: running jobs, then failed ones not dismissed; percentages and bars", () => {
  const jobs = {
    OK: { symbol: "OK", finished: true, ok: true, total: 4, done: 4 },
    BAD: { symbol: "BAD", finished: true, ok: false, total: 4, done: 1, message: "No connection." },
    RUN: { symbol: "RUN", finished: false, ok: false, total: 8, done: 3 },
    NEW: { symbol: "NEW", finished: false, ok: false, total: 0, done: 0 },
    GONE: { symbol: "GONE", finished: true, ok: false, total: 1, done: 0 },
  };
  assert.deepEqual(dlRows(jobs).map((j) => j.symbol), ["RUN", "NEW", "BAD", "GONE"]);
  assert.deepEqual(dlRows(jobs, new Set(["GONE", "RUN"])).map((j) => j.symbol), ["RUN", "NEW", "BAD"], "a running row is never dismissed");
  assert.deepEqual(dlRows({}), []);
  assert.deepEqual(dlRows(null), []);
  assert.deepEqual([jobs.RUN, jobs.NEW, jobs.OK].map(percentOf), [38, null, 100]);
  assert.deepEqual(
    [jobs.RUN, jobs.NEW, jobs.BAD, { finished: false, total: 1000, done: 1 }, { finished: false, total: 2, done: 3 }].map(barWidth),
    [38, 0, 0, 2, 100],
  );
  // Offline: every month tried failed; the bar shows what came, not what was tried.
  const offline = { finished: true, ok: false, total: 120, done: 120, failed: Array(120).fill("2014-01: offline"), message: "No connection." };
  const some = { finished: false, total: 10, done: 6, failed: ["a", "b"] };
  assert.deepEqual([offline, some].map(percentOf), [0, 40]);
  assert.deepEqual([offline, some].map(barWidth), [0, 40]);
  assert.equal(barWidth({ ...jobs.BAD, bars: 5000 }), 25, "a failed row that kept some minutes shows them");
});

test("a job the trader cancelled says so with what is ready; a stop the download chose, and every other end, does not", () => {
  const job = (over) => ({ symbol: "EURUSD", finished: true, ok: true, cancelled: true, message: "", bars: 0, failed: [], ...over });
  assert.equal(plain(cancelledSaid(job())), "EURUSD: the download was cancelled");
  assert.equal(plain(cancelledSaid(job({ bars: 123456 }))), "EURUSD: the download was cancelled; 123,456 minutes are ready");
  assert.equal(cancelledSaid(job({ message: "The disk is full. Free some space and press Download again; everything fetched so far is kept." })), null);
  assert.equal(cancelledSaid(job({ cancelled: false })), null);
  assert.equal(cancelledSaid(job({ finished: false })), null);
  assert.equal(cancelledSaid(null), null);
  setLanguage("fa");
  assert.equal(plain(cancelledSaid(job({ bars: 1200 }))), `EURUSD: دانلود لغو شد؛ ${grouped(1200)} دقیقه آماده‌ست`);
});

test("the panel kept inside the chart's area", () => {
  const area = { left: 100, top: 50, right: 900, bottom: 650 };
  const box = (left, top, w = 250, h = 100) => ({ left, top, right: left + w, bottom: top + h });
  assert.deepEqual(dlKeepInside(box(0, 0), area, true), { left: 112, top: 536 }, "first: lower left, 12 in and 14 up");
  assert.deepEqual(dlKeepInside(box(300, 300), area), { left: 300, top: 300 }, "inside: left alone");
  assert.deepEqual(dlKeepInside(box(300, 600), area), { left: 300, top: 536 }, "below the bottom margin: back up");
  assert.deepEqual(dlKeepInside(box(300, 20), area), { left: 300, top: 62 }, "above the top margin: down");
  assert.deepEqual(dlKeepInside(box(300, 20, 250, 610), area), { left: 300, top: 20 }, "taller than the area: not moved down");
  assert.deepEqual(dlKeepInside(box(700, 300), area), { left: 638, top: 300 }, "past the right margin: left");
  assert.deepEqual(dlKeepInside(box(800, 640), area), { left: 638, top: 536 }, "both at once");
});
