// The strategy lab's rules: figures in English and Persian, dates and boxes,
// the grid's size and narrowing, paging history over a fake bars function,
// cross rates, the verdicts at their thresholds, and the report.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import * as R from "../../web/lab/labrules.js";

afterEach(() => setLanguage("en"));

const DAY = 86400;
const JAN5 = Date.UTC(2025, 0, 5) / 1000;

// Decoded bars as the bars route answers them: columns and a count.
function barsOf(times, close = () => 100000) {
  const col = (f) => Float64Array.from(times, f);
  return { n: times.length, t: col((t) => t), o: col(close), h: col(close), l: col(close), c: col(close), sp: col(() => 0), v: col(() => 0) };
}

test("figures: whole, decimals, percent, money, coin money and days, in English and Persian", () => {
  const cases = [
    [() => R.whole(-1234.4), "−1,234", "−۱,۲۳۴"],
    [() => R.whole(-0.4), "0", "۰"],
    [() => R.whole(null), "—", "—"],
    [() => R.whole(Infinity), "—", "—"],
    [() => R.twoDecimals(-0.004), "0.00", "۰.۰۰"],
    [() => R.oneDecimal(-2.25), "−2.3", "−۲.۳"],
    [() => R.percent(-12.34), "−12.3%", "−۱۲.۳٪"],
    [() => R.money(1234567.5), "1,234,568", "۱,۲۳۴,۵۶۸"],
    [() => R.money(-1234.5, true), "−1,234.5000", "−۱,۲۳۴.۵۰۰۰"],
    [() => R.money(0.00012, true), "0.000120", "۰.۰۰۰۱۲۰"],
    [() => R.perTrade(12.345), "12.35", "۱۲.۳۵"],
    [() => R.day(JAN5), "2025-01-05", "\u2066۲۰۲۵-۰۱-۰۵\u2069"],
    [() => R.day(0), "—", "—"],
  ];
  for (const [f, en, fa] of cases) {
    setLanguage("en");
    assert.equal(f(), en);
    setLanguage("fa");
    assert.equal(f(), fa);
  }
  assert.equal(R.tone(-0.4, R.whole(-0.4)), "up");
  assert.equal(R.tone(-3, R.whole(-3)), "down");
  setLanguage("fa");
  assert.equal(R.tone(-3, R.whole(-3)), "down", "Persian digits count as shown");
  // A numbered label keeps its number in page figures.
  assert.equal(R.labelText("Length 2"), "طول ۲");
  assert.equal(R.labelText("sma_len 2"), "sma_len 2");
});

test("dates and the account boxes", () => {
  assert.deepEqual(R.readRange("2025/1/5", "2025.01.05"), { from: JAN5, to: JAN5 + DAY - 1 });
  assert.deepEqual(R.readRange("۲۰۲۵-۰۱-۰۵", "2025-01-06"), { from: JAN5, to: JAN5 + 2 * DAY - 1 });
  assert.equal(R.readRange("2025-02-30", "2025-03-01").error, "Write the dates as year-month-day, like 2025-01-05.");
  assert.equal(R.readRange("", "2025-03-01").error, "Write the dates as year-month-day, like 2025-01-05.");
  assert.equal(R.readRange("2025-01-06", "2025-01-05").error, "The end date is before the start date.");

  const refusals = [
    [{ balance: "0" }, "The Balance box has to be more than 0."],
    [{ leverage: "-5" }, "The Leverage box has to be more than 0."],
    [{ lots: "1e999" }, "The Lots box holds a number too large to work with."],
    [{ sizing: "risk", riskPct: "0" }, "The Risk % box has to be more than 0."],
    [{ maxOpen: "abc" }, "The Positions at once box has to be more than 0."],
  ];
  for (const [boxes, said] of refusals) assert.equal(R.readOptions(boxes).error, said, JSON.stringify(boxes));
  // Risk % is read only when sizing by risk; empty boxes take their defaults.
  const { options } = R.readOptions({ riskPct: "0", balance: "", reverse: true }, { coin: true, rates: [{ t: 1, rate: 2 }] });
  assert.deepEqual(options, { balance: 1, leverage: 100, lots: 0.1, sizing: "fixed", riskPct: 1, spread: 0, commission: 0, maxOpen: 1, reverse: true, funding: null, rates: [{ t: 1, rate: 2 }] });
  setLanguage("fa");
  assert.equal(R.readOptions({ balance: "0" }).error, "خونهٔ بالانس باید بیشتر از ۰ باشه.");
});

test("the counts of the tests are kept within their ranges", () => {
  const cases = [
    [R.runsOf, "", 30],
    [R.runsOf, "2", 5],
    [R.runsOf, "100000", 200],
    [R.windowsOf, "0", 5],
    [R.windowsOf, "1", 2],
    [R.windowsOf, "50", 20],
    [R.trainOf, "100", 0.9],
    [R.trainOf, "10", 0.3],
    [R.trainOf, "", 0.7],
  ];
  for (const [f, text, want] of cases) assert.equal(f(text), want, `${f.name}(${text})`);
  // Ignore below: the box as it is; walk forward's 10 only for an empty box.
  assert.equal(R.minTradesOf("30", 10), 30);
  assert.equal(R.minTradesOf("", 10), 10);
  assert.equal(R.minTradesOf("0", 30), 30);
});

test("grid size, narrowing to the cap and the ticked sweeps", () => {
  assert.equal(R.gridSize([{ from: 0.1, to: 0.3, step: 0.1 }]), 3);
  assert.equal(R.gridSize([{ from: 5, to: 1, step: 1 }]), 1);
  assert.equal(R.gridSize([{ from: 1, to: 10, step: 0 }, { from: 0, to: 1, step: -0.5 }]), 30);
  assert.equal(R.gridSize([{ from: 0, to: 1e300, step: 1e-10 }, { from: 0, to: 1e300, step: 1e-10 }]), Infinity);
  const sweeps = { a: { from: 1, to: 10, step: 1 }, b: { from: 1, to: 10, step: 1 }, c: { from: 1, to: 100, step: 1 } };
  const cut = R.narrowed(sweeps, 3000);
  assert.deepEqual(cut, { a: { from: 1, to: 3, step: 1 }, b: sweeps.b, c: sweeps.c });
  assert.equal(R.gridSize(cut), 3000);
  assert.equal(sweeps.a.to, 10, "the sweeps given are left alone");
  // Later sweeps alone over the cap: the earlier ones go down to one value, a single one is passed over.
  const wide = R.narrowed({ a: { from: 1, to: 5, step: 1 }, one: { from: 2, to: 2, step: 1 }, b: { from: 0, to: 99, step: 1 }, c: { from: 0, to: 99, step: 1 } }, 3000);
  assert.deepEqual([wide.a.to, wide.one.to, wide.b.to, wide.c.to], [1, 2, 29, 99]);
  assert.equal(R.gridSize(wide), 3000);

  const params = [
    { key: "len", value: 14, step: 1, min: 2, max: 200 },
    { key: "k", value: 0.5, step: 0.1, min: 0, max: 3 },
    { key: "off", value: 1, min: 0, max: 5 },
  ];
  const rows = { len: { ticked: true, from: "10", to: "20", step: "" }, k: { ticked: false }, off: { ticked: true, from: "0", to: "3", step: "0" } };
  assert.deepEqual(R.sweepsChosen(params, (key) => rows[key]), { len: { from: 10, to: 20, step: 1 }, off: { from: 0, to: 3, step: 1 } });
  assert.deepEqual(R.sweepStart(params[0]), { from: 10, to: 18, step: 1 });
  assert.deepEqual(R.sweepStart(params[1]), { from: 0.1, to: 0.9, step: 0.1 });
  assert.deepEqual(R.readParams(params, (key) => ({ len: "21", k: "" })[key] ?? null), { len: 21, k: 0.5, off: 1 });
});

test("history is paged in: a listed timeframe stops at a short page, one of the user's own at an empty one", async () => {
  const asked = [];
  // Pages of 3 bars an hour apart from the cursor, until the 10th hour.
  const fetchPage = async (symbol, tf, { from, to, limit }) => {
    asked.push([tf, from, to, limit]);
    const times = [];
    for (let t = Math.ceil(from / 3600) * 3600; times.length < 3 && t <= Math.min(to, 9 * 3600); t += 3600) times.push(t);
    return barsOf(times);
  };
  const listed = await R.pageBars(fetchPage, "EURUSD", "H1", 0, 20 * 3600);
  assert.equal(listed.length, 3);
  assert.deepEqual(asked, [["H1", 0, 72000, 200000]]);
  asked.length = 0;
  const own = await R.pageBars(fetchPage, "EURUSD", "H2", 0, 20 * 3600);
  assert.deepEqual(own.map((r) => r.t / 3600), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.deepEqual(asked.map((a) => a[1]), [0, 3 * 3600 - 3599, 6 * 3600 - 3599, 9 * 3600 - 3599, 9 * 3600 + 1]);

  // 199 rows are too few, 200 enough.
  const inst = { symbol: "EURUSD", quote: "USD", point: 0.00001, market: "forex" };
  const hours = (n) => async (s, tf, { from }) => barsOf(Array.from({ length: n }, (_, i) => i * 3600).filter((t) => t >= from));
  const few = await R.loadHistory(hours(199), { inst, tf: "H1", from: 0, to: 1e9 });
  assert.equal(few.error, "Only 199 bars in that range. Download more history, or widen the dates.");
  const fewWeb = await R.loadHistory(hours(1), { inst, tf: "H1", from: 0, to: 1e9, web: true });
  assert.equal(fewWeb.error, "Only 1 bars in that range. Widen the dates.");
  const enough = await R.loadHistory(hours(200), { inst, tf: "H1", from: 0, to: 1e9 });
  assert.equal(enough.rows.length, 200);
  assert.equal(enough.rates, null, "a market quoted in dollars needs no rates");
});

test("cross rates from the dollar pair's daily closes", async () => {
  const from = JAN5;
  const to = JAN5 + 30 * DAY;
  const inst = { symbol: "EURJPY", quote: "jpy", point: 0.001, market: "forex" };
  const days = (a, b) => Array.from({ length: (b - a) / DAY + 1 }, (_, i) => a + i * DAY);
  const asked = [];
  const fetchFor = (times, close) => async (symbol, tf, o) => {
    asked.push([symbol, tf, o.from, o.to]);
    return barsOf(times, close);
  };
  // USD first: one over the price, known from the next day.
  const usdjpy = { symbol: "USDJPY", point: 0.001, bars: 10 };
  const got = await R.crossRates(inst, from, to, { instruments: [{ symbol: "JPYUSD", bars: 0 }, usdjpy], fetchPage: fetchFor(days(from - 14 * DAY, to), () => 150000) });
  assert.deepEqual(asked, [["USDJPY", "D1", from - 14 * DAY, to]]);
  assert.equal(got.rates[0].t, from - 13 * DAY);
  assert.equal(got.rates[0].rate, 1 / 150);

  const says = (pair) => `EURJPY is priced in JPY, and turning that into dollars needs ${pair} over the same dates. That history is not here.`;
  const cases = [
    ["no dollar pair at all names Q then USD", [], null, says("JPYUSD")],
    ["a pair listed without bars is named", [{ symbol: "USDJPY", point: 0.001, bars: 0 }], null, says("USDJPY")],
    ["a failed request counts as no bars", [usdjpy], async () => Promise.reject(new Error("down")), says("USDJPY")],
    ["rates starting 8 days late", [usdjpy], fetchFor(days(from + 7 * DAY, to), () => 150000), says("USDJPY")],
    ["rates ending 8 days early", [usdjpy], fetchFor(days(from - 14 * DAY, to - 9 * DAY), () => 150000), says("USDJPY")],
  ];
  for (const [what, instruments, fetchPage, said] of cases) {
    const r = await R.crossRates(inst, from, to, { instruments, fetchPage: fetchPage || fetchFor([], () => 0) });
    assert.equal(r.error, said, what);
  }
  // Within 7 days at either end is enough, and a quote-first pair gives the price.
  const edge = await R.crossRates(inst, from, to, { instruments: [{ symbol: "JPYUSD", point: 0.000001, bars: 5 }], fetchPage: fetchFor(days(from + 6 * DAY, to - 8 * DAY), () => 6700) });
  assert.ok(edge.rates, JSON.stringify(edge));
  assert.ok(Math.abs(edge.rates[0].rate - 0.0067) < 1e-12);
});

const run = (over = {}) => ({
  stats: { trades: 12, net: 100, winRate: 50, profitFactor: 1.5, expectancy: 8.3, expectancyR: null, sharpe: 1.234, maxDrawdown: 40, maxDrawdownPct: 0.4, recovery: Infinity, maxLossStreak: 1, maxWinStreak: 3, avgWin: 30, avgLoss: 12 },
  bars: 1234,
  from: JAN5,
  to: JAN5 + 9 * DAY,
  refused: {},
  blocked: 0,
  unsized: 0,
  distribution: { unit: "money", median: 4.5, worst: -12, best: 40, tailShare: 60, bins: [] },
  ...over,
});

test("the backtest's line, figures and shape", () => {
  assert.equal(R.runLine(run(), 1.26), "12 trades over 1,234 bars, 2025-01-05 to 2025-01-14 — 1.3s.");
  assert.equal(R.runLine(run({ stats: { ...run().stats, trades: 1 } }), 1.26), "1 trade over 1,234 bars, 2025-01-05 to 2025-01-14 — 1.3s.");
  const refused = run({ refused: { "not enough free margin": 2, "not enough money": 1, "That size is smaller than the smallest this market trades.": 4 }, unsized: 3 });
  assert.equal(
    R.runLine(refused, 0.04, { needsVolume: true, rows: [{ v: 0 }] }),
    "12 trades over 1,234 bars, 2025-01-05 to 2025-01-14. 3 entries were blocked for margin. 4 entries were refused: That size is smaller than the smallest this market trades. 3 entries had no stop, so they traded the fixed size — 0.0s. It reads the volume, and these bars carry none: what it works out from volume is not real.",
  );
  assert.match(R.runLine(run({ refused: undefined, blocked: 5 }), 0), /\. 5 entries were blocked for margin —/);
  assert.doesNotMatch(R.runLine(run(), 0, { needsVolume: true, rows: [{ v: 3 }] }), /volume/);

  const figs = Object.fromEntries(R.figuresOf(run({ stats: { ...run().stats, net: -0.4 } })).map((f) => [f.label, [f.value, f.tone]]));
  assert.deepEqual(figs["Net"], ["0", "up"]);
  assert.deepEqual(figs["Worst drawdown"], ["−40 (0.4%)", "down"]);
  assert.deepEqual(figs["Recovery factor"], ["∞", undefined]);
  assert.deepEqual(figs["Expectancy in R"], ["—", undefined]);
  assert.equal(figs["Longest losing run"][0], "1 trade");
  assert.equal(figs["Longest winning run"][0], "3 trades");
  assert.equal(figs["Average win / loss"][0], "30 / 12");

  const shape = (tailShare, net) => R.shapeNote(run({ distribution: { ...run().distribution, tailShare }, stats: { ...run().stats, net } }));
  assert.equal(shape(60, 100), "Median trade 4.50 money, worst −12.00, best 40.00. The best 5% of trades produced 60.0% of the total.");
  assert.match(shape(60.1, 100), / <b>60\.1% of everything made came from the best 5% of trades<\/b> — take/);
  assert.match(shape(99, 0), / There was no profit to divide up\.$/);
});

test("noise verdict thresholds", () => {
  const noise = (percentile, z) => ({ runs: Array(30).fill({}), percentile, z, profitableOnNoise: 4 });
  const cases = [
    [95, 2, true],
    [94.9, 3, false],
    [99, 1.99, false],
    [100, null, false],
  ];
  for (const [pc, z, strong] of cases) {
    const v = R.noiseVerdict(noise(pc, z));
    assert.equal(v.strong, strong, `${pc} ${z}`);
    assert.equal(v.cls, strong ? "jobnote" : "joberr");
  }
  const v = R.noiseVerdict(noise(95, 2));
  assert.equal(v.html, "The same rule on 30 shuffled versions of this history: the real result sits at <b>percentile 95</b> of them. 2.00 standard deviations above the middle of them. 4 of 30 noise runs were profitable too.<br>That is a real difference from noise <i>on this data</i>. It says nothing yet about data the settings were not chosen from — walk forward next.");
  assert.match(R.noiseVerdict(noise(10, -1.5)).html, /1\.50 standard deviations below the middle of them\./);
  assert.doesNotMatch(R.noiseVerdict(noise(10, null)).html, /standard deviations/);
});

test("the grid: nothing qualifying, the warnings, the plateau and at most 40 qualifying rows", () => {
  assert.deepEqual(R.gridView({ best: null, minTrades: 25 }).boxes, [{ cls: "joberr", html: "Nothing reached 25 trades. Lower the minimum, widen the dates, or loosen the rule." }]);
  const results = Array.from({ length: 60 }, (_, i) => ({ params: { len: i, k: 0.5 }, net: 100 - i, trades: 40, winRate: 55, profitFactor: 1.2, sharpe: 0.8, maxDrawdown: 30, maxLossStreak: 4, score: i % 4 === 3 ? -Infinity : 60 - i }));
  const view = R.gridView({ best: results[0], tested: 1234, results, truncated: true, dropped: 5000, plateau: { inTop: 5, profitable: 3, share: 60 } });
  assert.deepEqual(
    view.boxes.map((b) => b.cls),
    ["joberr", "joberr", "jobnote"],
  );
  assert.match(view.boxes[0].html, /1,234 combinations were tried, so the top one is the best of 1,234 guesses/);
  assert.equal(view.boxes[1].html, "5,000 combinations were not run — the grid was larger than the cap.");
  assert.equal(view.boxes[2].html, "Of the top 5 cells, 3 were profitable — a broad peak, which at least is consistent.");
  assert.equal(view.rows.length, 30, "the first 40 rows less those under the minimum");
  assert.deepEqual(view.rows[0].map((c) => c.text), ["len=0  k=0.5", "100", "40", "55.0%", "1.20", "0.80", "30", "4"]);
  const spike = R.gridView({ best: results[0], tested: 2, results, truncated: true, dropped: 1, plateau: { inTop: 5, profitable: 2, share: 59.9 } });
  assert.equal(spike.boxes[1].html, "1 combination was not run — the grid was larger than the cap.");
  assert.match(spike.boxes[2].html, /the peak is a spike, not a plateau/);
});

test("walk forward verdicts", () => {
  const leg = (net, inSample = { net: 50 }) => ({ window: 1, trainFrom: JAN5, trainTo: JAN5 + DAY, testFrom: JAN5 + 2 * DAY, testTo: JAN5 + 3 * DAY, chosen: { len: 9 }, inSample, outOfSample: { net, trades: 3 } });
  const wf = (efficiency, nets, net = 10) => ({ windows: nets.length, legs: nets.map((n) => leg(n)), consistent: nets.filter((n) => n > 0).length, efficiency, stats: { trades: 9, net, expectancy: 1.1, sharpe: 0.5, maxDrawdown: 20 } });
  const cases = [
    ["efficiency 50 and 3 of 5 profitable", wf(50, [1, 1, 1, -1, -1]), "pass"],
    ["2 of 4 profitable is not above half", wf(80, [1, 1, -1, -1]), "fail"],
    ["a loss out of sample", wf(80, [1, 1, 1], -5), "fail"],
    ["efficiency absent counts as 0", wf(null, [1, 1, 1]), "fail"],
  ];
  for (const [what, result, kind] of cases) assert.equal(R.walkVerdict(result).kind, kind, what);
  const pass = R.walkVerdict(wf(50, [1, 1, 1, -1, -1]));
  assert.equal(pass.cls, "jobnote");
  assert.equal(pass.html, "<b>Out of sample only:</b> 9 trades, net 10, expectancy 1.10, Sharpe 0.50, worst drawdown 20.<br>Kept 50.0% of what the training windows promised. 3 of 5 windows were profitable.<br>It kept most of what it promised, in most windows. That is as close to evidence as a backtest gets.");
  assert.match(R.walkVerdict(wf(-250, [1, -1])).html, /it lost 2\.5 times as much as they made\. 1 of 2 windows was profitable\./);
  assert.match(R.walkVerdict(wf(null, [1])).html, /The training windows made nothing/);

  const none = R.walkVerdict({ ...wf(null, [1, 2]), legs: [leg(1, null), leg(2, null)] });
  assert.equal(none.kind, "none");
  assert.match(none.html, /<br>2 of 2 windows were profitable\.<br>Nothing was chosen:/);
  assert.equal(none.rows[0][2].text, "len=9 (as set: nothing traded enough to choose)");
  assert.equal(none.rows[0][3].text, "—");
  assert.deepEqual(pass.rows[0].map((c) => c.text), ["1", "2025-01-05 → 2025-01-06", "len=9", "50", "2025-01-07 → 2025-01-08", "1", "3"]);
  assert.equal(R.walkVerdict({ windows: 0 }).html, "No window had enough bars.");
});

test("the breakdown names the best and worst only when they differ in sign", () => {
  const bucket = (name, expectancy) => ({ name, trades: 10, winRate: 50, net: expectancy * 10, expectancy, profitFactor: 1, maxLossStreak: 2 });
  const d = { axes: { direction: [bucket("long", 5)], hour: [bucket("07:00", -2)], trend: [] }, best: [bucket("London", 5)], worst: [bucket("<i>x</i>", -3)] };
  const view = R.dnaView(d, "out-of-sample");
  assert.match(view.html, /^Built from the out-of-sample trades\. Best: <b>London<\/b> \(5\.00 per trade over 10\)\. Worst: <b>&lt;i&gt;x&lt;\/i&gt;<\/b> \(−3\.00 over 10\)\./);
  assert.deepEqual(view.tables.map((x) => x.heading), ["Direction", "Hour it was opened (UTC)"]);
  assert.match(R.dnaView({ ...d, worst: [bucket("Mon", 1)] }, "backtest").html, /^Built from the backtest trades\. No bucket stands out/);
  setLanguage("fa");
  assert.equal(R.dnaView(d, "backtest").tables[1].rows[0][0].text, "۰۷:۰۰");
});

test("the report: its file name, its escaped texts and its direction", () => {
  const now = JAN5 + 3600 * 13 + 60 * 7;
  assert.equal(R.reportName("My rule: fast/EU", now), "My-rule-fast-EU-2025-01-05.html");
  assert.equal(R.reportName("  ::  ", now), "backtest-2025-01-05.html");
  assert.equal(R.reportName("قاعده من", now), "قاعده-من-2025-01-05.html");
  assert.equal(R.reportTitle("  ", { label: "Cross" }), "Cross");
  assert.equal(R.reportTitle("", null), "A backtest");

  const last = {
    ...run(),
    inst: { symbol: "EUR<USD>", point: 0.00001, digits: 5 },
    tf: "H1",
    balanceAt: 10000,
    leverage: 100,
    params: { len: 14 },
    trades: [{ openTime: JAN5, closeTime: JAN5 + DAY, side: -1, lots: 0.1, open: 108000, close: 107950, profit: -3.456 }],
  };
  const html = R.reportHtml(last, { name: "A & <b>B</b>", chosen: { label: "Rule <script>" }, now });
  assert.match(html, /^<!doctype html>\n<html lang="en" dir="ltr">/);
  assert.match(html, /<title>A &amp; &lt;b&gt;B&lt;\/b&gt;<\/title>/);
  assert.match(html, /<h1>A &amp; &lt;b&gt;B&lt;\/b&gt;<\/h1>/);
  assert.match(html, /Made by Tolmar · <span class="num">2025-01-05 13:07<\/span>/);
  assert.match(html, /<td>Rule &lt;script&gt;<\/td>/);
  assert.match(html, /<td>EUR&lt;USD&gt;<\/td>/);
  assert.match(html, /<th>len<\/th><td class="num">14<\/td>/);
  assert.match(html, /<td>Sell<\/td><td class="num">0\.10<\/td><td class="num">1\.08000<\/td><td class="num">1\.07950<\/td><td class="num down">−3\.46<\/td>/);
  assert.doesNotMatch(html, /<script>|<b>B/);
  setLanguage("fa");
  const fa = R.reportHtml(last, { name: "x", now });
  assert.match(fa, /<html lang="fa" dir="rtl">/);
  assert.match(fa, /ساخته‌شده با تولمار · <span class="num">۲۰۲۵-۰۱-۰۵ ۱۳:۰۷<\/span>/);
});

test("a date box refuses what is no date, in the trader's words; blanks and dates pass", () => {
  for (const [text, said] of [
    ["SMA 10/30", "«\u2068SMA 10/30\u2069» is not a date. Write the dates as year-month-day, like 2025-01-05."],
    ["10/30", "«\u206810/30\u2069» is not a date. Write the dates as year-month-day, like 2025-01-05."],
    ["2025-02-30", "«\u20682025-02-30\u2069» is not a date. Write the dates as year-month-day, like 2025-01-05."],
    ["2025-01-05", null],
    [" 2025/1/5 ", null],
    ["۲۰۲۵-۰۱-۰۵", null],
    ["", null],
  ]) {
    assert.equal(R.dateRefusal(text), said, text);
  }
  setLanguage("fa");
  assert.match(R.dateRefusal("SMA 10/30"), /^«\u2068SMA 10\/30\u2069» تاریخ نیست/);
});

test("the walk forward's verdict says how many trades were carried into a test window", () => {
  const leg = { window: 1, trainFrom: JAN5, trainTo: JAN5, testFrom: JAN5, testTo: JAN5, chosen: {}, inSample: { net: 10 }, outOfSample: { net: 5, trades: 2 } };
  const wf = (trades) => ({ windows: 1, legs: [leg], stats: { trades: trades.length, net: 5 }, efficiency: 60, consistent: 1, trades });
  for (const [trades, said] of [
    [[{ carried: false }], null],
    [[{ carried: true }, {}], "1 trade was already open when its test window began"],
    [[{ carried: true }, { carried: true }, {}], "2 trades were already open when their test window began"],
  ]) {
    const { html } = R.walkVerdict(wf(trades));
    if (said) assert.ok(html.includes(said), html);
    else assert.ok(!html.includes("already open"), html);
  }
});

test("the costs a run was charged: a crypto market's fee (not the commission box), any other market's commission, the spread", async () => {
  const { EURUSD, BTC_PERP, BTC_SPOT } = await import("./sim-fixtures.mjs");
  for (const [inst, options, said] of [
    [EURUSD, { commission: 7, spread: 0 }, "Costs applied: the spread (12 pts) and a commission of 7.00 a lot."],
    [BTC_SPOT, { commission: 0 }, "Costs applied: the spread (1 pts) and the exchange's fee of 0.1% of every fill; a crypto market charges its fee, not the Commission per lot box."],
    [BTC_PERP, { commission: 5 }, "Costs applied: the spread (1 pts) and the exchange's fee of 0.05% of every fill; a crypto market charges its fee, not the Commission per lot box."],
    [{ ...BTC_SPOT, has_spread: true }, {}, "Costs applied: the spread (each bar's own) and the exchange's fee of 0.1% of every fill; a crypto market charges its fee, not the Commission per lot box."],
  ]) {
    assert.equal(R.costsText(inst, options), said);
  }
  assert.equal(R.costsText(null), "");
});
