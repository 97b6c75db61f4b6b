// How a rule comes into the lab, apart from its window: the prompt that
// asks an assistant for a script the translator takes, the checks a pasted
// JavaScript module passes before it is saved, and the words said about a
// translation (its refusal lines, its note once added).
//
// No DOM work here. Sentences that carry markup are filled with escaped
// values only.

import { t, tf, joint } from "../core/i18n.js";
import { escapeHtml, faNum } from "../core/fmt.js";

export const INTAKE_SAID = Object.freeze({
  // The form.
  noCondition: "No condition yet, so it would never enter. Add one.",
  counted: "{n} conditions can be stated here",
  needOne: "Add at least one condition. A rule with none would enter on every bar, which is not an opinion about the market.",
  added: "Added. It is chosen below, and the script is on the Pine tab.",
  copied: "Copied",
  copyPine: "Copy the Pine",
  copyPrompt: "Copy the prompt",
  when: "when",
  bars: "bars",
  remove: "Remove",
  anIndicator: "an indicator",
  thePrice: "the price",
  aNumber: "a number",
  withLength: "with a length of",
  andOffset: "and an offset of",
  onPrice: "on the price",
  // Pasted scripts.
  nothing: "Nothing pasted.",
  cannot: "This script cannot be translated",
  cannotWhy: "This script cannot be translated: {why}",
  indicator:
    "That is an indicator, not a strategy — it draws a line but never says when to buy. Add strategy() and strategy.entry(). The Writing it with AI tab has a prompt that produces the right shape.",
  already: "There is already one called",
  replaceBody: "Replace it with this one, or keep both side by side?",
  replaceIt: "Replace it",
  keepBoth: "Keep both",
  keepOld: "Keep the old one",
  notLoading: "It was saved, but it does not load: {why}",
  note: "<b>{title}</b> — {settings} setting(s), {entries} entry rule(s), {exits} exit rule(s).",
  ignored: "Ignored (they only change how it looks): {what}.",
  ownSize:
    "The script sets its own position size. That is in TradingView's units, not lots, so it is <b>not</b> used — set the size below.",
  alsoSets: "It also sets {what}. They are not used here: set them below.",
  // Pasted modules.
  shape:
    "It has to be a module that exports STRATEGY with a build function. That is the shape a Pine script is translated into, and the box shows it.",
  noKey: "It has to give STRATEGY a key, so the laboratory has something to call it by.",
  device: "That key is a name Windows keeps for itself, like nul or con. Give STRATEGY another key.",
  keptOld: "Nothing was saved. The old one is still there.",
  noStrategy: "the module loaded but exported no STRATEGY",
  addedJs: "Added: {title}. It is chosen below.",
  didNotLoad: "It did not load: {why}",
  caution: "Paste only code you trust: it runs inside this program and can reach whatever the program can, your account included.",
});

const S = INTAKE_SAID;

// ---- The prompt ---------------------------------------------------------------

export const IDEA_PLACE = "<<< describe your idea here, in your own words, in as much detail as you can >>>";

// Read by an assistant, so it stays in English whatever the page's language.
export const PROMPT = [
  "Write a TradingView Pine Script version 5 strategy. It will be run by a strategy tester with a narrow translator: a script that breaks any rule below is refused with the line number, never half-translated.",
  "",
  "MUST:",
  "- Start with //@version=5 and a strategy(...) call, not indicator().",
  '- Enter with strategy.entry("name", strategy.long) or strategy.entry("name", strategy.short).',
  "- Make every number a person might change an input.int or input.float with minval and maxval (these become the optimiser's knobs).",
  "- Put conditions in an if block indented by four spaces.",
  "",
  "MUST NOT (each of these is refused):",
  "- No other symbol and no lower timeframe: request.security only of this chart's symbol, a higher timeframe, lookahead off.",
  "- No while loops, and no break or continue in a for loop.",
  "- No switch.",
  "- No arrays, matrices or maps.",
  "- No label.new, box.new, line.new or table.new.",
  "- No strategy.position_size, strategy.equity, strategy.netprofit or any other reading of the account's state.",
  "- No session.*, timeframe.*, syminfo.* (except syminfo.tickerid as request.security's first argument), bar_index, time, hour or dayofweek.",
  "- No barstate.* except barstate.isconfirmed and barstate.ishistory, which are always true here.",
  "- No str.* functions.",
  "- No limit= or stop= on strategy.entry (entries are at market).",
  "- No qty_percent below 100 on strategy.exit, and trail_points equal to trail_offset.",
  "- No name declared again with = inside an if or for when it exists outside (use :=).",
  "",
  "ALLOWED:",
  "- for loops with a fixed count.",
  "- var and varip.",
  "- Your own functions, on one line or with an indented body.",
  '- request.security(syminfo.tickerid, "D", expression) for a higher timeframe of this symbol.',
  "- qty= on strategy.entry is read but not used.",
  "- A statement may run over several lines when a line ends with an operator or a comma.",
  "",
  "AVAILABLE:",
  "- The series open, high, low, close, volume, hl2, hlc3, ohlc4, hlcc4.",
  "- The functions ta.sma ta.ema ta.wma ta.rma ta.hma ta.vwma ta.rsi ta.cci ta.atr ta.tr ta.stdev ta.dev ta.variance ta.highest ta.lowest ta.highestbars ta.lowestbars ta.change ta.mom ta.roc ta.crossover ta.crossunder ta.cross ta.sum ta.cum ta.barssince ta.valuewhen ta.pivothigh ta.pivotlow ta.mfi ta.stoch ta.wpr ta.sar ta.linreg ta.median ta.percentrank ta.correlation ta.rising ta.falling ta.fixnan.",
  "- The tuple forms of ta.macd (12, 26, 9), ta.bb (20, 2.0), ta.kc (20, 2.0), ta.dmi (14, 14) and ta.supertrend (3.0, 10), written exactly, with _ for an unused value.",
  "- math.abs max min avg sum sqrt pow log exp round floor ceil sign, nz(), na().",
  "- Exits as strategy.exit with loss= and profit= in ticks (points of the instrument), or stop= and limit= as prices written as the chart prints them, or a trailing stop with trail_points= and trail_offset= equal.",
  '- strategy.close("L") and strategy.close_all().',
  "",
  "STYLE:",
  "- At least one plot() so the rule can be seen on the chart.",
  "",
  "Now write the strategy for this idea:",
  "",
  IDEA_PLACE,
].join("\n");

// The prompt with the trader's idea in place of the placeholder; the
// prompt as it stands when the idea is empty or only white space.
export function promptFor(idea) {
  const said = String(idea ?? "").trim();
  if (!said) return PROMPT;
  const from = PROMPT.indexOf("<<<");
  const to = from < 0 ? -1 : PROMPT.indexOf(">>>", from);
  if (to < 0) return PROMPT;
  return PROMPT.slice(0, from) + said + PROMPT.slice(to + 3);
}

// ---- A pasted module -----------------------------------------------------------

// Names the system keeps for devices, refused as file names on every disk
// a module may be carried to.
const DEVICE = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;

// The checks before a pasted module is saved: {key} to go on, or {error}.
export function moduleCheck(text) {
  const code = String(text ?? "");
  if (!code.trim()) return { error: S.nothing };
  if (!/export\s+const\s+STRATEGY\b/.test(code) || !/\bbuild\s*:/.test(code)) return { error: S.shape };
  const m = /\bkey\s*:\s*(["'`])([A-Za-z0-9_-]+)\1/.exec(code);
  if (!m) return { error: S.noKey };
  if (DEVICE.test(m[2])) return { error: S.device };
  return { key: m[2] };
}

// Of the strategies found after saving `file`, the one that came from it:
// the one of that key first, else the first the file gave; null when it
// gave none.
export function fromFile(strategies, file, key) {
  const list = Array.isArray(strategies) ? strategies : [];
  return list.find((s) => s.file === file && s.key === key) || list.find((s) => s.file === file) || null;
}

// ---- A translated script ---------------------------------------------------------

const ROW_TEXT = 80;

// A problem's or a refusal's own words: its key filled, else its reason.
const wordsOf = (key, values, why) => (key ? tf(key, values ?? {}) : t(String(why ?? "")));

// The refusal: its head line, then one plain line per problem.
export function refusalLines(result) {
  const r = result && typeof result === "object" ? result : {};
  const reason = String(r.reason ?? "");
  const bare = !reason || reason === "not a script this can translate" || r.key === "not a script this can translate";
  const lines = [bare ? t(S.cannot) : tf(S.cannotWhy, { why: wordsOf(r.key, r.values, reason) })];
  for (const p of Array.isArray(r.problems) ? r.problems : []) {
    let line = p.line ? `${tf("line {n}", { n: faNum(p.line) })}: ` : "";
    line += wordsOf(p.key, p.values, p.why);
    if (p.text) line += `${joint()}${[...String(p.text)].slice(0, ROW_TEXT).join("")}`;
    lines.push(line);
  }
  return lines;
}

// The strategy() settings the lab takes from its own boxes, by the names
// the script wrote them under; the size is said apart.
function settingsSet(settings) {
  const o = settings && typeof settings === "object" ? settings : {};
  const given = (v) => v !== null && v !== undefined && v !== "" && v !== 0;
  const others = [];
  if (given(o.capital)) others.push("initial_capital");
  if (given(o.pyramiding)) others.push("pyramiding");
  if (given(o.commission)) others.push("commission_value");
  if (given(o.slippage)) others.push("slippage");
  return { size: given(o.qty) || given(o.qtyType), others };
}

// The note once a translated strategy is added, as markup.
export function addedNote(result) {
  const r = result && typeof result === "object" ? result : {};
  const fill = (key, vals) =>
    String(t(key)).replace(/\{(\w+)\}/g, (w, k) => (Object.hasOwn(vals, k) ? escapeHtml(String(vals[k])) : w));
  const parts = [
    fill(S.note, {
      title: r.title ?? r.key ?? "",
      settings: faNum(Array.isArray(r.params) ? r.params.length : 0),
      entries: faNum(Number(r.entries) || 0),
      exits: faNum((Number(r.exits) || 0) + (Number(r.closes) || 0)),
    }),
  ];
  const dropped = Array.isArray(r.dropped) ? r.dropped : [];
  if (dropped.length) parts.push(fill(S.ignored, { what: dropped.join(", ") }));
  const set = settingsSet(r.settings);
  if (set.size) parts.push(t(S.ownSize));
  if (set.others.length) parts.push(fill(S.alsoSets, { what: set.others.join(", ") }));
  return parts.join(" ");
}
