// The strategy lab's rules, apart from its window: the figures it prints,
// the grid's size and narrowing, reading its boxes and dates, paging history
// in over a given bars function, the cross rates a market needs, the
// verdicts of each test with their sentences, and the saved report.
//
// No DOM work here. Sentences that carry markup are filled with escaped
// values only; everything else is plain text for the caller to set as text.

import { language, t, tf, DICTS } from "../core/i18n.js";
import { escapeHtml, stampDate, stampTime, dayStart } from "../core/fmt.js";
import { TF_LIST } from "../core/timeframes.js";
import { toRows } from "../core/data.js";
import { Account, typicalSpread } from "../trade/sim.js";
import { hasVolume, isColumns } from "./columns.js";

export const LAB_SAID = Object.freeze({
  noInst: "No instrument is open. Pick one on the chart first.",
  dates: "Write the dates as year-month-day, like 2025-01-05.",
  backwards: "The end date is before the start date.",
  notDate: "«{text}» is not a date. Write the dates as year-month-day, like 2025-01-05.",
  earlier: "The figures below are still those of the earlier run, not of this one.",
  few: "Only {n} bars in that range. Download more history, or widen the dates.",
  fewWeb: "Only {n} bars in that range. Widen the dates.",
  cross: "{symbol} is priced in {quote}, and turning that into dollars needs {pair} over the same dates. That history is not here.",
  more: "The {what} box has to be more than 0.",
  huge: "The {what} box holds a number too large to work with.",
  stopped: "Stopped. Nothing after this point was worked out.",
  noStrategy: "No strategy chosen.",
  loading: "Loading bars…",
  running: "Running over {n} bars…",
  never: "The rule never triggered over that range. Either the condition is never true, or every entry was blocked — widen the dates or check the settings.",
  runFirst: "Run the backtest first.",
  shuffling: "Shuffling history: {i} of {n}…",
  tick: "Tick at least one setting to sweep.",
  tested: "Tested {i} of {n} combinations…",
  tickWalk: "Tick at least one setting to sweep, in the Optimise tab. Walk forward has nothing to choose otherwise.",
  window: "Window {i} of {n}…",
  btFirst: "Run a backtest first.",
  capped: "{cells} combinations — only the first {cap} will run. Narrow a range or use a bigger step.",
  noneYet: "— none yet —",
  noSettings: "This strategy has no settings to change.",
  noSweep: "Nothing to sweep — this strategy has no settings.",
  aRule: "A rule",
  saved: "Saved.",
  // The line and figures of a backtest.
  over: "{trades} trades over {bars} bars, {from} to {to}",
  overOne: "1 trade over {bars} bars, {from} to {to}",
  margin: "{n} entries were blocked for margin",
  refused: "{n} entries were refused: {why}",
  unsized: "{n} entries had no stop, so they traded the fixed size",
  took: "— {secs}s.",
  costsFee: "Costs applied: the spread ({spread}) and the exchange's fee of {fee} of every fill; a crypto market charges its fee, not the Commission per lot box.",
  costsCommission: "Costs applied: the spread ({spread}) and a commission of {commission} a lot.",
  barsSpread: "each bar's own",
  pointsSpread: "{n} pts",
  noVolume: "It reads the volume, and these bars carry none: what it works out from volume is not real.",
  net: "Net",
  trades: "Trades",
  winRate: "Win rate",
  profitFactor: "Profit factor",
  expectancy: "Expectancy per trade",
  expectancyR: "Expectancy in R",
  sharpe: "Sharpe (annualised)",
  drawdown: "Worst drawdown",
  recovery: "Recovery factor",
  losing: "Longest losing run",
  winning: "Longest winning run",
  average: "Average win / loss",
  oneTrade: "{n} trade",
  manyTrades: "{n} trades",
  median: "Median trade {median} {unit}, worst {worst}, best {best}.",
  money: "money",
  noProfit: "There was no profit to divide up.",
  tail: "<b>{pct} of everything made came from the best 5% of trades</b> — take those away and there is nothing here.",
  best5: "The best 5% of trades produced {pct} of the total.",
  curveAlone: "A curve on its own is not evidence. Run the control below before believing any of the above.",
  // Noise control.
  noise: "The same rule on {runs} shuffled versions of this history: the real result sits at <b>percentile {pc}</b> of them.",
  sdAbove: "{sd} standard deviations above the middle of them.",
  sdBelow: "{sd} standard deviations below the middle of them.",
  noiseWon: "{n} of {runs} noise runs were profitable too.",
  strong: "That is a real difference from noise <i>on this data</i>. It says nothing yet about data the settings were not chosen from — walk forward next.",
  weak: "<b>This is what noise looks like.</b> The rule did not do anything on the real bars that it does not also do on shuffled ones. Whatever the curve above looks like, there is no edge measured here.",
  // The grid.
  sweepFrom: "from",
  sweepTo: "to",
  sweepStep: "step",
  nothingReached: "Nothing reached {n} trades. Lower the minimum, widen the dates, or loosen the rule.",
  readFirst: "<b>Read this before the table.</b> A grid always has a best cell — on real data, on noise, on anything. {tested} combinations were tried, so the top one is the best of {tested} guesses, not a discovery. It means nothing until it survives the Walk forward tab.",
  droppedOne: "1 combination was not run — the grid was larger than the cap.",
  dropped: "{n} combinations were not run — the grid was larger than the cap.",
  spike: "Of the top {inTop} cells, {profitable} were profitable — the peak is a spike, not a plateau, which is the signature of a fluke.",
  broad: "Of the top {inTop} cells, {profitable} were profitable — a broad peak, which at least is consistent.",
  settings: "Settings",
  win: "Win",
  pf: "PF",
  sharpeShort: "Sharpe",
  drawdownShort: "Drawdown",
  loseRun: "Lose run",
  // Walk forward.
  noWindow: "No window had enough bars.",
  noneChosen: "Nothing was chosen: no training window had enough trades to choose settings by, so every window ran them as they are set. Lower «Ignore below», or widen the dates.",
  held: "It kept most of what it promised, in most windows. That is as close to evidence as a backtest gets.",
  failed: "This did not survive. The settings that won on each training window did not repeat on the bars that followed them — which is what fitting noise looks like from the outside.",
  outOnly: "<b>Out of sample only:</b> {trades} trades, net {net}, expectancy {exp}, Sharpe {sharpe}, worst drawdown {dd}.",
  madeNothing: "The training windows made nothing, so there is nothing to have kept.",
  lostMore: "It did not keep any of what the training windows promised — it lost {times} times as much as they made.",
  kept: "Kept {pct} of what the training windows promised.",
  goodWindow: "{good} of {all} windows was profitable.",
  goodWindows: "{good} of {all} windows were profitable.",
  carriedOne: "1 trade was already open when its test window began: it is counted from that window's first bar, at its opening price, with its stop kept at the same distance from there.",
  carriedMany: "{n} trades were already open when their test window began: each is counted from that window's first bar, at its opening price, with its stop kept at the same distance from there.",
  trainedOn: "Trained on",
  chose: "Chose",
  asSet: "(as set: nothing traded enough to choose)",
  madeThere: "Made there",
  testedOn: "Then tested on",
  madeHere: "Made here",
  // The breakdown.
  builtFrom: "Built from the {source} trades.",
  backtest: "backtest",
  outOfSample: "out-of-sample",
  bestWorst: "Best: <b>{best}</b> ({bestExp} per trade over {bestN}). Worst: <b>{worst}</b> ({worstExp} over {worstN}). Before treating that as a filter, remember it was found by looking — split the sample and check the same split holds in the half you did not look at.",
  standsOut: "No bucket stands out far enough from the rest to be worth acting on.",
  direction: "Direction",
  trend: "Which side of the 200 average",
  volatility: "How busy the market was",
  session: "Session",
  day: "Day of the week",
  hour: "Hour it was opened (UTC)",
  perTrade: "Per trade",
  // The report.
  aBacktest: "A backtest",
  whatRan: "What was run",
  strategy: "Strategy",
  instrument: "Instrument",
  timeframe: "Timeframe",
  from: "From",
  to: "To",
  balance: "Balance",
  leverage: "Leverage",
  whatCame: "What came out",
  expectancyPlain: "Expectancy",
  largest: "Largest drawdown",
  theTrades: "The trades",
  openedAt: "Opened at",
  closedAt: "Closed at",
  side: "Side",
  lots: "Lots",
  entryPrice: "Entry price",
  exitPrice: "Exit price",
  profit: "Profit",
  buy: "Buy",
  sell: "Sell",
  madeBy: "Made by Tolmar",
  // Box names in the refusals.
  riskBox: "Risk %",
  positions: "Positions at once",
});

const S = LAB_SAID;

// ---- Figures ----------------------------------------------------------------

const MINUS = "\u2212";
const DASH = "—";
const SHOWS = /[1-9]/;

// Every figure the lab prints passes here: Persian digits in Persian.
export function digits(text) {
  const s = String(text);
  return language() === "fa" ? s.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + d.charCodeAt(0) - 48)) : s;
}

const signedFig = (v, body) => digits((v < 0 && SHOWS.test(body) ? MINUS : "") + body);
const finite = (v) => typeof v === "number" && Number.isFinite(v);
const grouped = (v, decimals) => v.toLocaleString("en-US", { minimumFractionDigits: decimals, maximumFractionDigits: decimals });

export function whole(v) {
  if (!finite(v)) return DASH;
  return signedFig(v, grouped(Math.abs(Math.round(v)), 0));
}

export function decimals(v, n) {
  if (!finite(v)) return DASH;
  return signedFig(v, Math.abs(v).toFixed(n));
}

export const oneDecimal = (v) => decimals(v, 1);
export const twoDecimals = (v) => decimals(v, 2);

export function percent(v) {
  if (!finite(v)) return DASH;
  return decimals(v, 1) + (language() === "fa" ? "\u066a" : "%");
}

export function money(v, coin = false) {
  if (!coin) return whole(v);
  if (!finite(v)) return DASH;
  const a = Math.abs(v);
  return signedFig(v, grouped(a, a < 1 ? 6 : 4));
}

export const perTrade = (v, coin = false) => (coin ? money(v, coin) : twoDecimals(v));

export function day(t) {
  if (t === null || t === undefined || t === 0 || !finite(Number(t))) return DASH;
  const text = digits(stampDate(Number(t)));
  // Persian digits between hyphens would read right to left.
  return language() === "fa" ? `\u2066${text}\u2069` : text;
}

export function tone(v, figure) {
  return typeof v === "number" && v < 0 && SHOWS.test(String(figure).replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))) ? "down" : "up";
}

// A parameter's label: one ending in a space and digits ("Length 2") is
// translated without its number when that part has a translation, the
// number put back in page figures.
export function labelText(label) {
  const text = String(label ?? "");
  const m = /^(.*\S) (\d+)$/.exec(text);
  const table = DICTS[language()];
  if (m && table && Object.hasOwn(table, m[1])) return `${table[m[1]]} ${digits(m[2])}`;
  return t(text);
}

// A translated sentence with markup, its places filled with escaped values.
export function filled(key, values = {}) {
  return String(t(key)).replace(/\{([^{}]+)\}/g, (w, name) => (Object.hasOwn(values, name) ? escapeHtml(values[name]) : w));
}

// ---- Boxes and dates ----------------------------------------------------------

// A box's number, `fallback` when it is empty, 0 or not a number.
export function numberOr(text, fallback) {
  const n = Number(String(text ?? "").trim() === "" ? NaN : text);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The counts the tests run with, within their ranges.
export const runsOf = (text) => clamp(Math.round(numberOr(text, 30)), 5, 200);
export const windowsOf = (text) => clamp(Math.round(numberOr(text, 5)), 2, 20);
export const trainOf = (text) => clamp(numberOr(text, 70), 30, 90) / 100;
export const minTradesOf = (text, fallback = 30) => Math.max(0, numberOr(text, fallback));

// The account boxes, as texts: {balance, leverage, lots, riskPct, maxOpen,
// spread, commission, sizing, reverse}. Answers {error} or {options}.
export function readOptions(boxes, { coin = false, funding = null, rates = null } = {}) {
  const b = boxes || {};
  const checked = [
    ["balance", S.balance],
    ["leverage", S.leverage],
    ["lots", S.lots],
    ...(b.sizing === "risk" ? [["riskPct", S.riskBox]] : []),
    ["maxOpen", S.positions],
  ];
  for (const [key, what] of checked) {
    const text = String(b[key] ?? "").trim();
    if (text === "") continue;
    const n = Number(text);
    if (!(n > 0)) return { error: tf(S.more, { what: t(what) }) };
    if (!Number.isFinite(n)) return { error: tf(S.huge, { what: t(what) }) };
  }
  return {
    options: {
      balance: numberOr(b.balance, coin ? 1 : 10000),
      leverage: numberOr(b.leverage, 100),
      lots: numberOr(b.lots, 0.1),
      sizing: b.sizing === "risk" ? "risk" : "fixed",
      riskPct: numberOr(b.riskPct, 1),
      spread: numberOr(b.spread, 0),
      commission: numberOr(b.commission, 0),
      maxOpen: numberOr(b.maxOpen, 1),
      reverse: Boolean(b.reverse),
      funding,
      rates,
    },
  };
}

// The From and To boxes as the first second of the first day and the last
// second of the last: {from, to} or {error}.
// A date box's text read as it is typed: null when it is blank or a date,
// else the sentence that refuses it.
export function dateRefusal(text) {
  const typed = String(text ?? "").trim();
  if (!typed || dayStart(typed) !== null) return null;
  // The typed text is isolated, so a Persian line keeps its order around it.
  return tf(S.notDate, { text: `\u2068${typed}\u2069` });
}

export function readRange(fromText, toText) {
  const from = dayStart(fromText);
  const toDay = dayStart(toText);
  if (from === null || toDay === null) return { error: S.dates };
  const to = toDay + 86399;
  if (!(to > from)) return { error: S.backwards };
  return { from, to };
}

// The parameters in their boxes: `box(key)` answers a box's text, or null
// when the box is missing.
export function readParams(params, box) {
  const out = {};
  for (const p of params || []) {
    const text = box(p.key);
    const n = text === null || text === undefined || String(text).trim() === "" ? NaN : Number(text);
    out[p.key] = Number.isFinite(n) ? n : p.value;
  }
  return out;
}

// The ticked sweeps: `row(key)` answers {ticked, from, to, step} as texts.
export function sweepsChosen(params, row) {
  const out = {};
  for (const p of params || []) {
    const r = row(p.key);
    if (!r || !r.ticked) continue;
    out[p.key] = { from: Number(r.from), to: Number(r.to), step: numberOr(r.step, numberOr(p.step, 1)) };
  }
  return out;
}

// The sweep rows a parameter starts with.
export function sweepStart(p) {
  const step = numberOr(p.step, 1);
  const min = finite(p.min) ? p.min : -Infinity;
  const max = finite(p.max) ? p.max : Infinity;
  const tidy = (v) => Math.round(v * 1e9) / 1e9;
  return { from: tidy(Math.max(min, p.value - 4 * step)), to: tidy(Math.min(max, p.value + 4 * step)), step };
}

// ---- The grid ----------------------------------------------------------------

function countOf(s) {
  const from = Number(s && s.from);
  const to = Number(s && s.to);
  const step = Math.abs(Number(s && s.step)) || 1;
  if (to + 1e-9 < from) return 1;
  const n = Math.floor((to + 1e-9 - from) / step) + 1;
  if (Number.isNaN(n)) return 1;
  return Math.max(1, n);
}

const listOf = (sweeps) => (Array.isArray(sweeps) ? sweeps : Object.values(sweeps || {}));

export function gridSize(sweeps) {
  let size = 1;
  for (const s of listOf(sweeps)) {
    size *= countOf(s);
    if (!Number.isFinite(size)) return Infinity;
  }
  return size;
}

// The sweeps cut down to at most `cap` cells, the earliest ones first: each
// is cut, down to a single value, while the ones after it alone exceed the cap.
export function narrowed(sweeps, cap) {
  const isList = Array.isArray(sweeps);
  const keys = isList ? sweeps.map((_, i) => i) : Object.keys(sweeps || {});
  const out = isList ? sweeps.map((s) => ({ ...s })) : Object.fromEntries(keys.map((k) => [k, { ...sweeps[k] }]));
  const sizes = keys.map((k) => countOf(out[k]));
  for (let i = 0; i < keys.length; i++) {
    const rest = sizes.slice(i + 1).reduce((a, b) => a * b, 1);
    if (sizes[i] * rest <= cap) break;
    if (sizes[i] === 1) continue;
    const take = rest <= cap ? Math.max(1, Math.floor(cap / rest)) : 1;
    const s = out[keys[i]];
    s.to = Number(s.from) + (take - 1) * (Math.abs(Number(s.step)) || 1);
    sizes[i] = take;
    if (rest <= cap) break;
  }
  return out;
}

// ---- History ------------------------------------------------------------------

export const PAGE = 200000;
export const PAGES = 100;
export const LEAST_BARS = 200;

// The rows of [from, to] asked page by page from `fetchPage(symbol, tf,
// {from, to, limit})`, which answers decoded bars. A listed timeframe's short
// page is its last; a timeframe of the user's own pages until one is empty.
export async function pageBars(fetchPage, symbol, tf, from, to) {
  const rows = [];
  const listed = TF_LIST.includes(tf);
  let cursor = from;
  for (let page = 0; page < PAGES; page++) {
    const bars = await fetchPage(symbol, tf, { from: cursor, to, limit: PAGE });
    const got = toRows(bars, cursor, to);
    if (got.length === 0) break;
    const last = rows.length ? rows[rows.length - 1].t : -Infinity;
    const before = rows.length;
    for (const r of got) if (r.t > last) rows.push(r);
    if (rows.length === before) break;
    const n = bars && Number.isFinite(bars.n) ? bars.n : got.length;
    if (n < PAGE && listed) break;
    cursor = rows[rows.length - 1].t + 1;
  }
  return rows;
}

// The refusal for too short a history.
export function tooFew(n, web = false) {
  return tf(web ? S.fewWeb : S.few, { n: whole(n) });
}

// The history of a range for a market: its rows, with the cross rates its
// money needs over them, or {error} for too few bars or a missing dollar pair.
export async function loadHistory(fetchPage, { inst, tf: frame, from, to, instruments = [], web = false }) {
  const rows = await pageBars(fetchPage, inst.symbol, frame, from, to);
  if (rows.length < LEAST_BARS) return { error: tooFew(rows.length, web) };
  const cross = await crossRates(inst, rows[0].t, rows[rows.length - 1].t, { instruments, fetchPage });
  if (cross && cross.error) return { error: cross.error };
  return { rows, rates: cross ? cross.rates : null };
}

// The rates that turn a market's quote money into dollars over [from, to],
// from the daily closes of its dollar pair: null when the market needs none,
// else {rates} or {error}.
export async function crossRates(inst, from, to, { instruments = [], fetchPage }) {
  if (!inst || !new Account(inst).approxFx) return null;
  const q = String(inst.quote || "").toUpperCase();
  const names = [`${q}USD`, `USD${q}`];
  const rows = (instruments || []).filter((r) => r && names.includes(r.symbol));
  const pair = rows.find((r) => r.bars > 0) || null;
  const rates = [];
  if (pair) {
    let bars = null;
    try {
      bars = await fetchPage(pair.symbol, "D1", { from: from - 14 * 86400, to, limit: PAGE });
    } catch {
      bars = null;
    }
    const inverse = pair.symbol.startsWith("USD");
    for (const r of bars ? toRows(bars) : []) {
      const price = r.c * pair.point;
      if (price > 0) rates.push({ t: r.t + 86400, rate: inverse ? 1 / price : price });
    }
  }
  if (rates.length === 0 || rates[0].t > from + 7 * 86400 || rates[rates.length - 1].t < to - 7 * 86400) {
    const name = pair ? pair.symbol : rows.length ? rows[0].symbol : names[0];
    return { error: tf(S.cross, { symbol: inst.symbol, quote: q, pair: name }) };
  }
  return { rates };
}

// ---- The backtest -------------------------------------------------------------

const stripStop = (s) => String(s).replace(/\.$/, "");

// The backtest's line, plain text.
// Which costs a run over the instrument was charged, as the account it ran
// on charges them: a crypto market its taker fee on every fill (the
// commission box does not apply there), any other market the commission a
// lot; both the spread, the bars' own where they carry one.
export function costsText(inst, options = {}) {
  if (!inst) return "";
  const o = options || {};
  const acc = new Account(inst, { ...o });
  const spread = inst.has_spread ? t(S.barsSpread) : tf(S.pointsSpread, { n: whole(Math.max(0, typicalSpread(inst) + (Number(o.spread) || 0))) });
  if (acc.isSpot || acc.isPerp || inst.group === "crypto") return tf(S.costsFee, { spread, fee: digits(String(Number((acc.feeTaker * 100).toFixed(4)))) + (language() === "fa" ? "\u066a" : "%") });
  return tf(S.costsCommission, { spread, commission: twoDecimals(Number(o.commission) || 0) });
}

export function runLine(result, secs, { needsVolume = false, rows = null } = {}) {
  const r = result || {};
  const s = r.stats || {};
  const parts = [tf(s.trades === 1 ? S.overOne : S.over, { trades: whole(s.trades || 0), bars: whole(r.bars || 0), from: day(r.from), to: day(r.to) })];
  const refused = r.refused && Object.keys(r.refused).length ? r.refused : r.blocked ? { "not enough free margin": r.blocked } : {};
  let margin = 0;
  const others = [];
  for (const [why, n] of Object.entries(refused)) {
    if (why === "not enough free margin" || why === "not enough money") margin += n;
    else others.push([why, n]);
  }
  if (margin) parts.push(". " + tf(S.margin, { n: whole(margin) }));
  for (const [why, n] of others) parts.push(". " + tf(S.refused, { n: whole(n), why: stripStop(t(why)) }));
  if (r.unsized) parts.push(". " + tf(S.unsized, { n: whole(r.unsized) }));
  parts.push(" " + tf(S.took, { secs: oneDecimal(Number(secs) || 0) }));
  if (needsVolume && (Array.isArray(rows) || isColumns(rows)) && !hasVolume(rows)) parts.push(" " + t(S.noVolume));
  return parts.join("");
}

const runOf = (n) => tf(n === 1 ? S.oneTrade : S.manyTrades, { n: whole(n) });

// The figures grid: [{label, value, tone}].
export function figuresOf(result, coin = false) {
  const s = (result && result.stats) || {};
  const net = money(s.net, coin);
  const dd = `${money(-(s.maxDrawdown || 0), coin)} (${percent(s.maxDrawdownPct)})`;
  return [
    { label: t(S.net), value: net, tone: tone(s.net, net) },
    { label: t(S.trades), value: whole(s.trades) },
    { label: t(S.winRate), value: percent(s.winRate) },
    { label: t(S.profitFactor), value: twoDecimals(s.profitFactor) },
    { label: t(S.expectancy), value: money(s.expectancy, coin) },
    { label: t(S.expectancyR), value: twoDecimals(s.expectancyR) },
    { label: t(S.sharpe), value: twoDecimals(s.sharpe) },
    { label: t(S.drawdown), value: dd, tone: "down" },
    { label: t(S.recovery), value: s.recovery === Infinity ? "∞" : twoDecimals(s.recovery) },
    { label: t(S.losing), value: runOf(s.maxLossStreak || 0) },
    { label: t(S.winning), value: runOf(s.maxWinStreak || 0) },
    { label: t(S.average), value: `${money(s.avgWin, coin)} / ${money(s.avgLoss, coin)}` },
  ];
}

// The shape of the trades, markup.
export function shapeNote(result, coin = false) {
  const d = (result && result.distribution) || {};
  const net = (result && result.stats && result.stats.net) || 0;
  const f = (v) => (d.unit === "money" ? perTrade(v, coin) : twoDecimals(v));
  let html = filled(S.median, { median: f(d.median), unit: t(d.unit === "money" ? S.money : String(d.unit ?? "")), worst: f(d.worst), best: f(d.best) });
  const share = percent(d.tailShare || 0);
  if (net <= 0) html += " " + escapeHtml(t(S.noProfit));
  else if ((d.tailShare || 0) > 60) html += " " + filled(S.tail, { pct: share });
  else html += " " + filled(S.best5, { pct: share });
  return html;
}

// ---- Verdicts ------------------------------------------------------------------

export function noiseVerdict(nc) {
  const n = nc || {};
  const runs = Array.isArray(n.runs) ? n.runs.length : 0;
  const z = finite(n.z) ? n.z : null;
  const strong = (n.percentile ?? 0) >= 95 && (z ?? 0) >= 2;
  let html = filled(S.noise, { runs: whole(runs), pc: whole(n.percentile ?? 0) });
  if (z !== null) html += " " + filled(z >= 0 ? S.sdAbove : S.sdBelow, { sd: twoDecimals(Math.abs(z)) });
  html += " " + filled(S.noiseWon, { n: whole(n.profitableOnNoise || 0), runs: whole(runs) });
  html += "<br>" + t(strong ? S.strong : S.weak);
  return { strong, cls: strong ? "jobnote" : "joberr", html };
}

const paramsText = (params, join) =>
  Object.entries(params || {})
    .map(([k, v]) => `${k}=${digits(v)}`)
    .join(join);

// The grid's boxes and table: {boxes: [{cls, html}], rows: [[{text, tone}]]}.
export function gridView(opt, coin = false) {
  const o = opt || {};
  if (!o.best) return { boxes: [{ cls: "joberr", html: escapeHtml(tf(S.nothingReached, { n: whole(o.minTrades ?? 30) })) }], rows: [] };
  const boxes = [{ cls: "joberr", html: filled(S.readFirst, { tested: whole(o.tested || 0) }) }];
  if (o.truncated) {
    const d = o.dropped || 0;
    boxes.push({ cls: "joberr", html: escapeHtml(d === 1 ? t(S.droppedOne) : tf(S.dropped, { n: whole(d) })) });
  }
  if (o.plateau) {
    const p = o.plateau;
    boxes.push({ cls: "jobnote", html: filled(p.share < 60 ? S.spike : S.broad, { inTop: whole(p.inTop), profitable: whole(p.profitable) }) });
  }
  const rows = (o.results || [])
    .slice(0, 40)
    .filter((r) => r.score > -Infinity)
    .map((r) => {
      const net = money(r.net, coin);
      return [
        { text: paramsText(r.params, "  ") },
        { text: net, tone: tone(r.net, net) },
        { text: whole(r.trades) },
        { text: percent(r.winRate) },
        { text: twoDecimals(r.profitFactor) },
        { text: twoDecimals(r.sharpe) },
        { text: money(r.maxDrawdown, coin) },
        { text: whole(r.maxLossStreak) },
      ];
    });
  return { boxes, rows };
}

export const GRID_HEAD = [S.settings, S.net, S.trades, S.win, S.pf, S.sharpeShort, S.drawdownShort, S.loseRun];
export const WALK_HEAD = ["#", S.trainedOn, S.chose, S.madeThere, S.testedOn, S.madeHere, S.trades];
export const DNA_HEAD = ["—", S.trades, S.win, S.net, S.perTrade, S.pf, S.loseRun];

// How many out-of-sample trades were already open when their test window
// began, as markup ("" when none was).
export function carriedNote(trades) {
  const carried = (Array.isArray(trades) ? trades : []).filter((p) => p && p.carried).length;
  if (!carried) return "";
  return carried === 1 ? escapeHtml(t(S.carriedOne)) : filled(S.carriedMany, { n: whole(carried) });
}

// The walk forward's verdict, box and table.
export function walkVerdict(wf, coin = false) {
  const w = wf || {};
  if (!w.windows) return { kind: "empty", cls: "joberr", html: escapeHtml(t(S.noWindow)), rows: [] };
  const legs = w.legs || [];
  const s = w.stats || {};
  const noneChosen = !legs.some((l) => l.inSample);
  const eff = finite(w.efficiency) ? w.efficiency : null;
  const good = w.consistent || 0;
  const pass = !noneChosen && (eff ?? 0) >= 50 && (s.net || 0) > 0 && good > w.windows / 2;
  const kind = noneChosen ? "none" : pass ? "pass" : "fail";
  const cls = pass ? "jobnote" : "joberr";
  let html = filled(S.outOnly, {
    trades: whole(s.trades || 0),
    net: money(s.net, coin),
    exp: perTrade(s.expectancy, coin),
    sharpe: twoDecimals(s.sharpe),
    dd: money(s.maxDrawdown, coin),
  });
  html += "<br>";
  if (!noneChosen) {
    if (eff === null) html += escapeHtml(t(S.madeNothing));
    else if (eff < 0) html += filled(S.lostMore, { times: oneDecimal(Math.abs(eff) / 100) });
    else html += filled(S.kept, { pct: percent(eff) });
    html += " ";
  }
  html += filled(good === 1 ? S.goodWindow : S.goodWindows, { good: whole(good), all: whole(w.windows) });
  html += "<br>" + escapeHtml(t(kind === "none" ? S.noneChosen : pass ? S.held : S.failed));
  const carried = carriedNote(w.trades);
  if (carried) html += "<br>" + carried;
  const rows = legs.map((l) => {
    const there = l.inSample ? money(l.inSample.net, coin) : DASH;
    const here = money(l.outOfSample.net, coin);
    return [
      { text: whole(l.window) },
      { text: `${day(l.trainFrom)} → ${day(l.trainTo)}` },
      { text: paramsText(l.chosen, " ") + (l.inSample ? "" : " " + t(S.asSet)) },
      { text: there, tone: l.inSample ? tone(l.inSample.net, there) : undefined },
      { text: `${day(l.testFrom)} → ${day(l.testTo)}` },
      { text: here, tone: tone(l.outOfSample.net, here), bold: true },
      { text: whole(l.outOfSample.trades) },
    ];
  });
  return { kind, cls, html, rows };
}

const AXES = [
  ["direction", S.direction],
  ["trend", S.trend],
  ["volatility", S.volatility],
  ["session", S.session],
  ["day", S.day],
  ["hour", S.hour],
];

const bucketName = (name) => (/^\d\d:\d\d$/.test(name) ? digits(name) : t(name));

// The breakdown's note (markup) and its tables.
export function dnaView(d, source, coin = false) {
  const x = d || {};
  const best = (x.best || [])[0];
  const worst = (x.worst || [])[0];
  let html = filled(S.builtFrom, { source: t(source === "out-of-sample" ? S.outOfSample : S.backtest) }) + " ";
  if (best && worst && best.expectancy > 0 && worst.expectancy < 0) {
    html += filled(S.bestWorst, {
      best: bucketName(best.name),
      bestExp: perTrade(best.expectancy, coin),
      bestN: whole(best.trades),
      worst: bucketName(worst.name),
      worstExp: perTrade(worst.expectancy, coin),
      worstN: whole(worst.trades),
    });
  } else html += escapeHtml(t(S.standsOut));
  const tables = [];
  for (const [axis, heading] of AXES) {
    const buckets = (x.axes && x.axes[axis]) || [];
    if (!buckets.length) continue;
    tables.push({
      heading: t(heading),
      rows: buckets.map((b) => {
        const net = money(b.net, coin);
        const each = perTrade(b.expectancy, coin);
        return [
          { text: bucketName(b.name) },
          { text: whole(b.trades) },
          { text: percent(b.winRate) },
          { text: net, tone: tone(b.net, net) },
          { text: each, tone: tone(b.expectancy, each) },
          { text: twoDecimals(b.profitFactor) },
          { text: whole(b.maxLossStreak) },
        ];
      }),
    });
  }
  return { html, tables };
}

// ---- The report ----------------------------------------------------------------

// The report's name: the typed one, else the rule's, else "A backtest".
export function reportTitle(typed, chosen) {
  const name = String(typed ?? "").trim();
  if (name) return name;
  const rule = chosen && (chosen.label || chosen.name);
  return rule ? String(rule) : t(S.aBacktest);
}

// The file the report downloads as.
export function reportName(name, now = Date.now() / 1000) {
  const base = String(name ?? "")
    .replace(/[^\p{L}\p{N}._-]+/gu, "-")
    .replace(/^-+|-+$/g, "");
  return `${base || "backtest"}-${stampDate(now)}.html`;
}

const STYLE = [
  "body{font:14px system-ui,sans-serif;margin:28px;color:#16181a;background:#fff}",
  "h1{font-size:20px}",
  "h2{font-size:14px}",
  ".by{color:#6a7078}",
  "table{border-collapse:collapse}",
  "td,th{border:1px solid #d8dbde;padding:5px 9px}",
  "th{background:#f3f4f5;font-weight:600}",
  ".up{color:#127a52}",
  ".down{color:#b8422a}",
  ".num{direction:ltr;unicode-bidi:isolate}",
].join("");

// The report of the last backtest as a whole HTML page. `ctx`: {name,
// chosen (the strategy), coin, now (unix seconds)}.
export function reportHtml(last, { name, chosen, coin = false, now = Date.now() / 1000 } = {}) {
  const r = last || {};
  const s = r.stats || {};
  const inst = r.inst || {};
  const e = escapeHtml;
  const sum = (v) => (coin ? money(v, true) : twoDecimals(v));
  const num = (text, cls = "") => `<td class="num${cls ? " " + cls : ""}">${e(text)}</td>`;
  const row = (label, cell) => `<tr><th>${e(label)}</th>${cell}</tr>`;
  const plain = (text) => `<td>${e(text)}</td>`;
  const ran = [
    row(t(S.strategy), plain(chosen ? chosen.label || chosen.name || chosen.key || DASH : DASH)),
    row(t(S.instrument), plain(inst.symbol || DASH)),
    row(t(S.timeframe), plain(r.tf || DASH)),
    row(t(S.from), num(day(r.from))),
    row(t(S.to), num(day(r.to))),
    row(t(S.balance), num(sum(r.balanceAt))),
    row(t(S.leverage), num(finite(r.leverage) ? digits(r.leverage) : DASH)),
    ...Object.entries(r.params || {}).map(([k, v]) => row(k, num(digits(v)))),
  ];
  const net = sum(s.net);
  const came = [
    row(t(S.net), num(net, tone(s.net, net))),
    row(t(S.trades), num(whole(s.trades || 0))),
    row(t(S.winRate), num(finite(s.winRate) ? percent(s.winRate) : DASH)),
    row(t(S.profitFactor), num(twoDecimals(s.profitFactor))),
    row(t(S.expectancyPlain), num(sum(s.expectancy))),
    row(t(S.largest), num(sum(s.maxDrawdown))),
  ];
  const pointOf = finite(inst.point) ? inst.point : 0;
  const digitsOf = Number.isInteger(inst.digits) ? inst.digits : 5;
  const priceOf = (v) => (finite(v) ? digits((v * pointOf).toFixed(digitsOf)) : DASH);
  const head = [S.openedAt, S.closedAt, S.side, S.lots, S.entryPrice, S.exitPrice, S.profit].map((h) => `<th>${e(t(h))}</th>`).join("");
  const trades = (r.trades || []).map((p) => {
    const sell = p.side === "sell" || Number(p.side) < 0;
    const profit = sum(p.profit);
    return (
      "<tr>" +
      num(day(p.openTime)) +
      num(day(p.closeTime)) +
      plain(t(sell ? S.sell : S.buy)) +
      num(twoDecimals(p.lots)) +
      num(priceOf(p.open)) +
      num(priceOf(p.close)) +
      num(profit, tone(p.profit, profit)) +
      "</tr>"
    );
  });
  const fa = language() === "fa";
  const title = e(name);
  const stamp = digits(`${stampDate(now)} ${stampTime(now)}`);
  return [
    `<!doctype html>`,
    `<html lang="${fa ? "fa" : "en"}" dir="${fa ? "rtl" : "ltr"}">`,
    `<head><meta charset="utf-8"><title>${title}</title><style>${STYLE}</style></head>`,
    `<body>`,
    `<h1>${title}</h1>`,
    `<p class="by">${e(t(S.madeBy))} · <span class="num">${e(stamp)}</span></p>`,
    `<h2>${e(t(S.whatRan))}</h2>`,
    `<table>${ran.join("")}</table>`,
    `<h2>${e(t(S.whatCame))}</h2>`,
    `<table>${came.join("")}</table>`,
    `<h2>${e(t(S.theTrades))}</h2>`,
    `<table><tr>${head}</tr>${trades.join("")}</table>`,
    `</body>`,
    `</html>`,
    "",
  ].join("\n");
}
