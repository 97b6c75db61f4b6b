// The trade analysis window: what the record of every run means, in six
// sections that fold (the result, R multiples and excursions, risk, the
// spread of the trades, luck, and the exits not taken), with a button that
// makes a picture to share.
//
// The sections are worked out as plain figures first (`analysisSections`),
// so node tests read them without a page. The window's buttons are wired
// when this module loads in a page; loaded alone it does nothing.

import { t, tf, language } from "../core/i18n.js";
import { faNum, ltr } from "../core/fmt.js";
import { S } from "../chart/state.js";
import { up } from "../core/hooks.js";
import { nothingYet, retranslate, token } from "../core/dom.js";
import { moneyText, moneyWord, unitOf } from "../trade/switching.js";
import { summarise, distribution, ownRows, SHARPE_LEAST } from "./journal.js";
import { luck } from "./luck.js";
import { exits } from "./exits.js";
import { tradesForScope } from "./journalui.js";

export const FOLD_KEY = "analysis.folded.v1";
const SECTION_IDS = Object.freeze(["result", "excursion", "risk", "spread", "luck", "exits"]);

const ANALYSIS_SAID = Object.freeze({
  result: "Result",
  excursion: "R multiples and excursions",
  risk: "Risk",
  spread: "How the trades spread",
  trades: "Trades",
  wonLost: "Won / lost",
  winRate: "Win rate",
  net: "Net profit",
  expectancy: "Expectancy",
  profitFactor: "Profit factor",
  avgWin: "Average win",
  avgLoss: "Average loss",
  runs: "Longest run won / lost",
  expectancyR: "Expectancy in R",
  maeR: "Against you, in R",
  mfeR: "In favour, in R",
  maeRWins: "Against you on winners, in R",
  mfeRLosses: "In favour on losers, in R",
  maeRof: "Trades with a stop",
  maeOfWins: "Against, on winners",
  mfeOfLosses: "In favour, on losers",
  sharpe: "Sharpe (annualised)",
  sharpeDays: "Days it is worked out from",
  sharpeShort: "The Sharpe ratio needs at least {least} days with a return; these trades give {n}.",
  maxDrawdown: "Max drawdown (closed trades, of the peak)",
  recovery: "Recovery factor",
  unit: "Counted in",
  median: "Median trade",
  p05: "5th percentile",
  p95: "95th percentile",
  worst: "Worst trade",
  best: "Best trade",
  tail: "Share of the best 5% of trades",
  inR: "R multiples",
  inMoney: "money",
  share: "Picture to share",
  noneTitle: "Nothing to analyse yet",
  noneSaid: "Close a few trades and what they mean shows here.",
  fold: "Fold or unfold this section",
  luck: "Luck",
  luckNetLow: "Net in a poor draw (5th percentile)",
  luckNetHigh: "Net in a good draw (95th percentile)",
  luckLoss: "Draws that end at a loss",
  luckDrawdown: "Max drawdown in a usual order (median)",
  luckDrawdownBad: "Max drawdown in a bad order (95th percentile)",
  luckDeeper: "Orders that fall deeper than yours",
  luckRun: "Longest losing run in a usual order (median)",
  luckRunBad: "Longest losing run in a bad order (95th percentile)",
  luckHow: "Each figure comes from {rounds} other orders and {rounds} random draws of these {n} trades, the same every time they are shown.",
  luckDraws: "Drawn again at random from these trades, nine records in ten end between {low} and {high}; {share} of the draws end at a loss.",
  luckOrders: "Taken in another order, the same trades fall {median} from their peak as a rule and {bad} in the worst order in twenty; yours fell {own}.",
  luckKind: "{share} of the other orders fall deeper than yours: a high share means the order was kind to you, a low one that it was hard on you.",
  luckRuns: "The longest run of losers in another order is {median} as a rule and {bad} in the worst order in twenty; yours was {own}.",
  luckShort: "How much of this record is luck needs at least {least} trades; these are {n}.",
  exits: "Exits you did not take",
  exitsMoneyOf: "Judged in money, of all trades",
  exitsTaken: "As taken",
  exitsBest: "Off at the best point",
  exitsLeft: "Left on the table",
  exitsROf: "Judged in R, of all trades",
  exitsTakenR: "As taken, in R",
  exitsBestR: "Off at the best point, in R",
  exitsTarget: "With a target at {at}R",
  exitsOut: "Left out, no best or worst point kept",
  exitsHow: "Only exits that the trades' own best and worst points prove are counted: every best point is a price the trade reached while it was open.",
  exitsMoney: "Had each trade been taken off at its best point, the trades judged in money would have made {best} instead of {taken}: {left} was left on the table.",
  exitsR: "In R, the trades with a stop made {taken}; off at their best points they would have made {best}.",
  exitsTargetSaid: "A take-profit at {at}R would have been reached by {reached} of the {n} trades with a stop, for {total} in all; the others end as they did.",
  exitsShort: "Other exits need at least {least} trade that kept its best and worst points; these trades have {n}.",
  exitsUnvalued: "The trades that kept their best and worst points have neither a stop nor a result per point, so no other exit can be worked out for them.",
});

const DASH = "\u2014";

// A figure to a number of decimals: "—" for none, "∞" for infinity, in
// Persian digits in Persian.
export function figure(v, decimals = 2) {
  if (v === null || v === undefined || (typeof v === "number" && Number.isNaN(v))) return DASH;
  const n = Number(v);
  if (Number.isNaN(n)) return DASH;
  if (n === Infinity) return "\u221E";
  if (n === -Infinity) return "-\u221E";
  const text = n.toFixed(decimals);
  return faNum(/[1-9]/.test(text) ? text : text.replace(/^-/, ""));
}

// Money with its unit, kept left to right inside Persian text.
export function moneyFigure(v, unit) {
  if (v === null || v === undefined || !Number.isFinite(Number(v))) return DASH;
  return ltr(faNum(`${moneyText(Number(v), null)}${unit ? ` ${unit}` : ""}`));
}

export function percentFigure(v, decimals = 1) {
  const f = figure(v, decimals);
  return f === DASH || f.endsWith("\u221E") ? f : `${f}${language() === "fa" ? "\u066A" : "%"}`;
}

// Whole points, with the unit the trade panels write ("pts").
const points = (v) => {
  const f = figure(v, 0);
  return f === DASH ? f : `${f} ${t("pts")}`;
};

const rFigure = (v) => {
  const f = figure(v, 2);
  return f === DASH ? f : ltr(`${f}R`);
};

// A count or a run length: whole, or to one decimal between two.
const countFigure = (v) => (v === null || v === undefined ? DASH : figure(v, Number.isInteger(v) ? 0 : 1));

// The luck section from `luck` of the same trades: its title and, below the
// least count, only the sentence that says why it is empty.
export function luckSection(l, money) {
  if (!l) return null;
  const said = (key) => t(ANALYSIS_SAID[key]);
  const sec = { id: "luck", title: said("luck"), rows: [] };
  if (!l.enough) {
    sec.note = tf(ANALYSIS_SAID.luckShort, { least: faNum(l.least), n: faNum(l.trades) });
    return sec;
  }
  const row = (key, value) => ({ label: said(key), value });
  sec.rows = [
    row("luckNetLow", money(l.netP05)),
    row("luckNetHigh", money(l.netP95)),
    row("luckLoss", percentFigure(l.lossShare)),
    row("luckDrawdown", money(l.drawdownMedian)),
    row("luckDrawdownBad", money(l.drawdownP95)),
    row("luckDeeper", percentFigure(l.deeperShare)),
    row("luckRun", countFigure(l.runMedian)),
    row("luckRunBad", countFigure(l.runP95)),
  ];
  sec.said = [
    tf(ANALYSIS_SAID.luckHow, { rounds: faNum(l.rounds), n: faNum(l.trades) }),
    tf(ANALYSIS_SAID.luckDraws, { low: money(l.netP05), high: money(l.netP95), share: percentFigure(l.lossShare) }),
    tf(ANALYSIS_SAID.luckOrders, { median: money(l.drawdownMedian), bad: money(l.drawdownP95), own: money(l.drawdown) }),
    tf(ANALYSIS_SAID.luckKind, { share: percentFigure(l.deeperShare) }),
    tf(ANALYSIS_SAID.luckRuns, { median: countFigure(l.runMedian), bad: countFigure(l.runP95), own: countFigure(l.lossRun) }),
  ];
  return sec;
}

// The section of exits not taken from `exits` of the same trades: the money
// figures where some trade is judged in money, the R figures where some
// has a stop, and below the least count only the sentence that says why.
export function exitsSection(x, money) {
  if (!x) return null;
  const said = (key) => t(ANALYSIS_SAID[key]);
  const sec = { id: "exits", title: said("exits"), rows: [] };
  if (!x.enough) {
    sec.note = tf(ANALYSIS_SAID.exitsShort, { least: faNum(x.least), n: faNum(x.judged) });
    return sec;
  }
  if (!x.money && !x.r) {
    sec.note = said("exitsUnvalued");
    return sec;
  }
  const row = (key, value) => ({ label: said(key), value });
  // a share of all trades as figures only, which read left to right in a cell
  const of = (a) => `${faNum(a)} / ${faNum(x.trades)}`;
  sec.said = [said("exitsHow")];
  if (x.money) {
    const m = x.money;
    sec.rows.push(row("exitsMoneyOf", of(m.of)), row("exitsTaken", money(m.taken)), row("exitsBest", money(m.best)), row("exitsLeft", money(m.left)));
    sec.said.push(tf(ANALYSIS_SAID.exitsMoney, { best: money(m.best), taken: money(m.taken), left: money(m.left) }));
  }
  if (x.r) {
    const r = x.r;
    sec.rows.push(row("exitsROf", of(r.of)), row("exitsTakenR", rFigure(r.taken)), row("exitsBestR", rFigure(r.best)));
    for (const g of r.targets) sec.rows.push({ label: tf(ANALYSIS_SAID.exitsTarget, { at: faNum(g.at) }), value: rFigure(g.total) });
    sec.said.push(tf(ANALYSIS_SAID.exitsR, { taken: rFigure(r.taken), best: rFigure(r.best) }));
    for (const g of r.targets) {
      sec.said.push(tf(ANALYSIS_SAID.exitsTargetSaid, { at: faNum(g.at), reached: faNum(g.reached), n: faNum(r.of), total: rFigure(g.total) }));
    }
  }
  if (x.trades > x.judged) sec.rows.push(row("exitsOut", faNum(x.trades - x.judged)));
  return sec;
}

// The analysis as sections of figures from `summarise`, `distribution`,
// `luck` and `exits` of the same trades: [{id, title, rows: [{label,
// value}], note?, said?}]; none for an empty record. A section whose
// figures are not given is left out.
export function analysisSections(summary, spread, unit = "USD", { luck: lucky = null, exits: exited = null } = {}) {
  if (!summary || !(Number(summary.trades) > 0)) return [];
  const s = summary;
  const row = (key, value) => ({ label: t(ANALYSIS_SAID[key]), value });
  const money = (v) => moneyFigure(v, unit);
  const sections = [
    {
      id: "result",
      title: t(ANALYSIS_SAID.result),
      rows: [
        row("trades", faNum(s.trades)),
        row("wonLost", `${faNum(s.wins)} / ${faNum(s.losses)}`),
        row("winRate", percentFigure(s.winRate)),
        row("net", money(s.net)),
        row("expectancy", money(s.expectancy)),
        row("profitFactor", figure(s.profitFactor)),
        row("avgWin", money(s.avgWin)),
        row("avgLoss", money(s.avgLoss ? -s.avgLoss : 0)),
        row("runs", `${faNum(s.maxWinStreak)} / ${faNum(s.maxLossStreak)}`),
      ],
    },
    {
      id: "excursion",
      title: t(ANALYSIS_SAID.excursion),
      rows: [
        row("expectancyR", rFigure(s.expectancyR)),
        row("maeR", rFigure(s.maeR)),
        row("mfeR", rFigure(s.mfeR)),
        row("maeRWins", rFigure(s.maeRWins)),
        row("mfeRLosses", rFigure(s.mfeRLosses)),
        row("maeRof", faNum(s.maeRof ?? 0)),
        row("maeOfWins", points(s.maeOfWins)),
        row("mfeOfLosses", points(s.mfeOfLosses)),
      ],
    },
    {
      id: "risk",
      title: t(ANALYSIS_SAID.risk),
      rows: [
        row("sharpe", figure(s.sharpe)),
        row("sharpeDays", faNum(s.sharpeDays ?? 0)),
        row("maxDrawdown", `${money(s.maxDrawdown)} \u00B7 ${percentFigure(s.maxDrawdownPct, 2)}`),
        row("recovery", figure(s.recovery)),
      ],
      // A figure left out says why.
      note:
        s.sharpe === null && (s.sharpeDays ?? 0) < SHARPE_LEAST
          ? tf(ANALYSIS_SAID.sharpeShort, { least: faNum(SHARPE_LEAST), n: faNum(s.sharpeDays ?? 0) })
          : undefined,
    },
  ];
  if (spread) {
    const inR = spread.unit === "R";
    const value = (v) => (inR ? rFigure(v) : money(v));
    sections.push({
      id: "spread",
      title: t(ANALYSIS_SAID.spread),
      unit: spread.unit,
      bins: spread.bins ?? [],
      rows: [
        row("unit", t(inR ? ANALYSIS_SAID.inR : ANALYSIS_SAID.inMoney)),
        row("median", value(spread.median)),
        row("p05", value(spread.p05)),
        row("p95", value(spread.p95)),
        row("worst", value(spread.worst)),
        row("best", value(spread.best)),
        row("tail", percentFigure(spread.tailShare)),
      ],
    });
  }
  for (const sec of [luckSection(lucky, money), exitsSection(exited, money)]) if (sec) sections.push(sec);
  return sections;
}

// Every section of some closed rows, as the window shows them.
export function sectionsOf(trades, balance = 10000, unit = "USD") {
  return analysisSections(summarise(trades, balance), distribution(trades), unit, { luck: luck(trades), exits: exits(trades) });
}

// The folded section ids kept under FOLD_KEY: a JSON list of known ids;
// anything else reads as none folded.
export function foldedOf(raw) {
  let list;
  try {
    list = JSON.parse(String(raw ?? ""));
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return SECTION_IDS.filter((id) => list.includes(id));
}

// ---- The window ---------------------------------------------------------------------

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;
const make = (tag, cls, text) => {
  const e = doc().createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
};

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readFolded() {
  try {
    return foldedOf(storage()?.getItem(FOLD_KEY));
  } catch {
    return [];
  }
}

function keepFolded(ids) {
  try {
    storage()?.setItem(FOLD_KEY, JSON.stringify(ids));
  } catch {
    // the fold is forgotten at the next load
  }
}

// The balance the record is walked from: this account's start, else 10000.
export function analysisBalance(acc = S.acc) {
  const b = Number(acc?.startBalance);
  return Number.isFinite(b) && b > 0 ? b : 10000;
}

const moneyOfAccount = (acc = S.acc) => (acc ? unitOf(acc) || "USD" : "USD");

let asked = 0;
let said = "";

// Opens the analysis window over every run's trades.
export async function openAnalysis() {
  const sheet = byId("analysis");
  if (!sheet) return;
  sheet.classList.remove("hidden");
  const mine = ++asked;
  let trades;
  let why = "";
  try {
    trades = await tradesForScope("all");
  } catch (e) {
    const acc = S.acc;
    trades = ownRows(acc?.closed, moneyOfAccount(acc), acc?.startBalance ?? null);
    why = String(up.saidOf(e) ?? e?.message ?? "");
  }
  if (mine !== asked) return;
  S.analysisTrades = Array.isArray(trades) ? trades : [];
  said = why;
  drawAnalysis();
}

function drawAnalysis() {
  const body = byId("analysis")?.querySelector(".sheet > div");
  if (!body) return;
  body.className = "an";
  body.replaceChildren();
  const trades = S.analysisTrades ?? [];
  const unit = (S.acc ? moneyWord(S.acc) : "") || "USD";
  const sections = sectionsOf(trades, analysisBalance(), unit);

  const head = make("div", "an-head");
  head.append(make("span", "an-space"));
  const share = make("button", "chip", t(ANALYSIS_SAID.share));
  share.type = "button";
  share.id = "anShare";
  share.dataset.cardFrom = "analysis";
  share.disabled = sections.length === 0;
  head.append(share);
  body.append(head);
  if (said) body.append(make("p", "an-note refuse", said));

  if (!sections.length) {
    const empty = make("div", "an-empty");
    empty.innerHTML = nothingYet({ mark: "\u2211", title: "Nothing to analyse yet", said: "Close a few trades and what they mean shows here." });
    body.append(empty);
    retranslate(body);
    return;
  }
  const folded = new Set(readFolded());
  const list = make("div", "an-list");
  for (const sec of sections) {
    const box = make("section", "an-sec");
    box.dataset.sec = sec.id;
    box.classList.toggle("folded", folded.has(sec.id));
    const top = make("button", "an-top");
    top.type = "button";
    top.title = t(ANALYSIS_SAID.fold);
    top.setAttribute("aria-expanded", String(!folded.has(sec.id)));
    top.append(make("span", "an-caret", "\u25BE"), make("b", "", sec.title));
    top.addEventListener("click", () => {
      const now = new Set(readFolded());
      if (now.has(sec.id)) now.delete(sec.id);
      else now.add(sec.id);
      keepFolded(SECTION_IDS.filter((id) => now.has(id)));
      box.classList.toggle("folded", now.has(sec.id));
      top.setAttribute("aria-expanded", String(!now.has(sec.id)));
      if (!now.has(sec.id) && sec.bins) drawHistogram(box.querySelector("canvas"), sec);
    });
    const inner = make("div", "an-body");
    if (sec.bins) {
      const canvas = make("canvas", "an-hist");
      canvas.id = "anHist";
      inner.append(canvas);
    }
    if (sec.rows.length) {
      const grid = make("dl", "an-grid");
      for (const r of sec.rows) {
        const cell = make("div", "an-fig");
        cell.append(make("dt", "", r.label), make("dd", "mono", r.value));
        grid.append(cell);
      }
      inner.append(grid);
    }
    for (const line of sec.said ?? []) inner.append(make("p", "an-said", line));
    if (sec.note) inner.append(make("p", "an-note", sec.note));
    box.append(top, inner);
    list.append(box);
  }
  body.append(list);
  retranslate(body);
  const spread = sections.find((s) => s.bins);
  if (spread && !folded.has(spread.id)) drawHistogram(body.querySelector("#anHist"), spread);
}

// The histogram of the bins, at the screen's pixel ratio; bars left of zero
// in the losing colour.
function drawHistogram(canvas, sec) {
  if (!canvas) return;
  const ratio = globalThis.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth || 600));
  const h = Math.max(1, Math.round(canvas.clientHeight || 160));
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const bins = sec.bins;
  const most = Math.max(1, ...bins.map((b) => b.count));
  const gap = 2;
  const each = w / Math.max(1, bins.length);
  const rise = token("--up") || "#27aa7e";
  const fall = token("--down") || "#f1866b";
  const line = token("--line") || "#464b54";
  const base = h - 1;
  for (let i = 0; i < bins.length; i++) {
    const b = bins[i];
    const tall = Math.round((b.count / most) * (h - 8));
    g.fillStyle = (b.from + b.to) / 2 < 0 ? fall : rise;
    if (tall > 0) g.fillRect(i * each + gap / 2, base - tall, Math.max(1, each - gap), tall);
  }
  g.fillStyle = line;
  g.fillRect(0, base, w, 1);
  canvas.dataset.drawn = String(bins.reduce((a, b) => a + b.count, 0));
}

function wire() {
  if (!doc()) return;
  byId("btnAnalysis")?.addEventListener("click", () => openAnalysis());
}

wire();
