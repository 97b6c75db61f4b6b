// The script language's vocabulary as the translator knows it: which
// functions it translates and into what, their argument names, which of them
// remember earlier bars, what is refused outright, which order arguments are
// honoured and which names are only labels or looks; and the small rules that
// read these tables.
//
// The emitted names live on in every saved module: `I.*` are functions of the
// indicator library, `R.*` exports of the script runtime, upper-case names
// definitions of the module preamble.
import { t } from "../core/i18n.js";
import { Give, isTextCode, madeOf, numberOf, scriptNamesIn } from "./pinebase.js";
import { timeframeSeconds } from "../pine-runtime.js";

export { timeframeSeconds };

const frozenSet = (items) => Object.freeze(new Set(items));
const frozenMap = (entries) => Object.freeze(new Map(entries));

// ---- The bar's own series ----------------------------------------------------

export const SERIES = frozenMap([
  ["close", "C"],
  ["open", "O"],
  ["high", "H"],
  ["low", "L"],
  ["volume", "V"],
  ["hl2", "HL2"],
  ["hlc3", "HLC3"],
  ["ohlc4", "OHLC4"],
  ["hlcc4", "HLCC4"],
  ["ta.tr", "TR(0)"],
]);

// ---- Functions -----------------------------------------------------------------

// [emitted call, the script's names for it, its argument names in order].
// Each function's newer namespaced name comes with its bare older twin.
const FUNCTION_ROWS = [
  ["I.sma", ["ta.sma", "sma"], ["source", "length"]],
  ["I.ema", ["ta.ema", "ema"], ["source", "length"]],
  ["I.wma", ["ta.wma", "wma"], ["source", "length"]],
  ["I.smma", ["ta.rma", "rma"], ["source", "length"]],
  ["I.hull", ["ta.hma", "hma"], ["source", "length"]],
  ["I.rsi", ["ta.rsi", "rsi"], ["source", "length"]],
  ["CCI", ["ta.cci", "cci"], ["source", "length"]],
  ["ATR", ["ta.atr", "atr"], ["length"]],
  ["TR", ["ta.tr", "tr"], ["handle_na"]],
  ["STDEV", ["ta.stdev", "stdev"], ["source", "length", "biased"]],
  ["VARIANCE", ["ta.variance", "variance"], ["source", "length", "biased"]],
  ["DEV", ["ta.dev", "dev"], ["source", "length"]],
  ["MEDIAN", ["ta.median", "median"], ["source", "length"]],
  ["HIGHEST", ["ta.highest", "highest"], ["source", "length"]],
  ["LOWEST", ["ta.lowest", "lowest"], ["source", "length"]],
  ["HIGHESTBARS", ["ta.highestbars", "highestbars"], ["source", "length"]],
  ["LOWESTBARS", ["ta.lowestbars", "lowestbars"], ["source", "length"]],
  ["RISING", ["ta.rising", "rising"], ["source", "length"]],
  ["FALLING", ["ta.falling", "falling"], ["source", "length"]],
  ["R.change", ["ta.change", "change"], ["source", "length"]],
  // The script's momentum: x minus x n bars ago (not the library's ratio).
  ["R.mom", ["ta.mom", "mom"], ["source", "length"]],
  ["I.roc", ["ta.roc", "roc"], ["source", "length"]],
  ["R.sum", ["math.sum", "ta.sum", "sum"], ["source", "length"]],
  ["R.crossover", ["ta.crossover", "crossover"], ["source1", "source2"]],
  ["R.crossunder", ["ta.crossunder", "crossunder"], ["source1", "source2"]],
  ["R.cross", ["ta.cross", "cross"], ["source1", "source2"]],
  ["R.barssince", ["ta.barssince", "barssince"], ["condition"]],
  ["R.valuewhen", ["ta.valuewhen", "valuewhen"], ["condition", "source", "occurrence"]],
  ["PIVOTHIGH", ["ta.pivothigh", "pivothigh"], ["source", "leftbars", "rightbars"]],
  ["PIVOTLOW", ["ta.pivotlow", "pivotlow"], ["source", "leftbars", "rightbars"]],
  ["VWMA", ["ta.vwma", "vwma"], ["source", "length"]],
  ["MFI", ["ta.mfi", "mfi"], ["series", "length"]],
  ["STOCH", ["ta.stoch", "stoch"], ["source", "high", "low", "length"]],
  ["WPR", ["ta.wpr", "wpr"], ["length"]],
  ["LINREG", ["ta.linreg", "linreg"], ["source", "length", "offset"]],
  ["I.cumulative", ["ta.cum", "cum"], ["source"]],
  ["I.percentrank", ["ta.percentrank", "percentrank"], ["source", "length"]],
  ["I.correlation", ["ta.correlation", "correlation"], ["source1", "source2", "length"]],
  ["SAR", ["ta.sar", "sar"], ["start", "inc", "max"]],
  ["FIXNAN", ["fixnan", "ta.fixnan"], ["source"]],
  ["NZ", ["nz"], ["source", "replacement"]],
  ["ISNA", ["na"], ["x"]],
  // The older function form of ?:.
  ["R.iff", ["iff"], ["condition", "then", "_else"]],
  // na and 0 are false.
  ["BOOL", ["bool"], ["x"]],
  // Everything is a float already.
  ["SAME", ["float"], ["x"]],
  // Drops the fraction.
  ["TRUNC", ["int"], ["x"]],
  ["AVG", ["math.avg", "avg"], ["number0", "number1"]],
  ["R.abs", ["math.abs", "abs"], ["number"]],
  ["R.sqrt", ["math.sqrt", "sqrt"], ["number"]],
  ["R.log", ["math.log", "log"], ["number"]],
  ["R.exp", ["math.exp", "exp"], ["number"]],
  ["R.floor", ["math.floor", "floor"], ["number"]],
  ["R.ceil", ["math.ceil", "ceil"], ["number"]],
  ["R.sign", ["math.sign", "sign"], ["number"]],
  ["R.round", ["math.round", "round"], ["number", "precision"]],
  ["R.pow", ["math.pow", "pow"], ["base", "exponent"]],
  ["R.max", ["math.max", "max"], ["number0", "number1"]],
  ["R.min", ["math.min", "min"], ["number0", "number1"]],
];

// The script's name -> the emitted call.
export const FUNCS = frozenMap(FUNCTION_ROWS.flatMap(([emit, names]) => names.map((name) => [name, emit])));

// Functions that hand back several series, read only as `[a, b, ...] = f(...)`:
// the script's name -> {emit, count (how many values), params}.
export const TUPLES = frozenMap([
  ["ta.macd", Object.freeze({ emit: "MACD", count: 3, params: ["source", "fastlen", "slowlen", "siglen"] })],
  ["ta.bb", Object.freeze({ emit: "BB", count: 3, params: ["series", "length", "mult"] })],
  ["ta.dmi", Object.freeze({ emit: "DMI", count: 3, params: ["diLength", "adxSmoothing"] })],
  ["ta.supertrend", Object.freeze({ emit: "SUPERTREND", count: 2, params: ["factor", "atrPeriod"] })],
  ["ta.kc", Object.freeze({ emit: "KC", count: 3, params: ["series", "length", "mult", "useTrueRange"] })],
]);

// The emitted call -> the script's own argument names in order, by which
// arguments given by name are placed.
export const PARAMS = frozenMap([
  ...FUNCTION_ROWS.map(([emit, , params]) => [emit, Object.freeze(params)]),
  ...[...TUPLES.values()].map((row) => [row.emit, Object.freeze(row.params)]),
]);

// ---- Argument classes ----------------------------------------------------------

// May be called without their source: the highs (the lows for the low kinds).
export const SHORT = frozenSet(["HIGHEST", "LOWEST", "HIGHESTBARS", "LOWESTBARS", "PIVOTHIGH", "PIVOTLOW"]);

// The arguments whose earlier bars a call reads; every other argument (a
// length, a multiplier, an offset) is read on the bar itself and must be fixed.
export const HISTORY_ARGS = frozenSet(["source", "source1", "source2", "series", "condition", "high", "low"]);

// Calls that work bar by bar and read no earlier bar.
export const ELEMENTWISE = frozenSet([
  "R.abs",
  "R.max",
  "R.min",
  "R.sqrt",
  "R.pow",
  "R.log",
  "R.exp",
  "R.round",
  "R.floor",
  "R.ceil",
  "R.sign",
  "NZ",
  "ISNA",
  "SAME",
  "TRUNC",
  "AVG",
  "R.iff",
  "BOOL",
]);

// Calls that take a plain number as their source unchanged; every other call
// gets a fixed source spread into a series.
export const SCALAR_SOURCE = frozenSet(["CCI", "MFI", "R.crossover", "R.crossunder", "R.cross", "FIXNAN"]);

// Calls whose length may change from bar to bar.
export const SERIES_LENGTH = frozenSet(["R.change", "R.mom"]);

// Calls that remember something from one call to the next, which the script
// language runs only on the bars their branch is taken.
export const STATEFUL = frozenSet([
  ...[...new Set(FUNCS.values())].filter((emit) => !ELEMENTWISE.has(emit) && emit !== "TR"),
  ...[...TUPLES.values()].map((row) => row.emit),
  "R.higher",
]);

// The column-code forms of a branch whose side calls something that remembers.
export const LAZY = frozenSet(["R.cond", "R.andThen", "R.orElse"]);

// Calls whose cost grows with a window, and which arguments (counted from 1;
// one less in the short form without a source) are the windows.
export const HEAVY = frozenMap([
  ...["I.wma", "I.hull", "STDEV", "VARIANCE", "CCI", "DEV", "MEDIAN", "HIGHEST", "LOWEST", "HIGHESTBARS", "LOWESTBARS"].map((c) => [c, [2]]),
  ...["RISING", "FALLING", "I.percentrank", "LINREG", "BB", "MFI"].map((c) => [c, [2]]),
  ["I.correlation", [3]],
  ["STOCH", [4]],
  ["WPR", [1]],
  ["PIVOTHIGH", [2, 3]],
  ["PIVOTLOW", [2, 3]],
]);

// ---- Orders --------------------------------------------------------------------

// The script language's order of each order call's arguments by place.
export const ORDER_ARGS = Object.freeze({
  "strategy.entry": ["id", "direction", "qty", "limit", "stop", "oca_name", "oca_type", "comment", "when", "alert_message", "disable_alert"],
  "strategy.exit": ["id", "from_entry", "qty", "qty_percent", "profit", "limit", "loss", "stop", "trail_price", "trail_points", "trail_offset", "oca_name", "comment"],
  "strategy.close": ["id", "when", "comment", "qty", "qty_percent", "alert_message"],
  "strategy.close_all": ["when", "comment", "alert_message"],
});

// How many of them are read by place (past them the language's versions
// put different things).
export const ORDER_READ = Object.freeze({ "strategy.entry": 3, "strategy.exit": 2, "strategy.close": 2, "strategy.close_all": 1 });

// The argument names accepted, by name or by place.
export const HONOURED = Object.freeze({
  "strategy.entry": frozenSet(["id", "direction", "qty", "when", "comment", "alert_message", "disable_alert"]),
  "strategy.exit": frozenSet([
    "id",
    "from_entry",
    "qty_percent",
    "profit",
    "limit",
    "profit_price",
    "loss",
    "stop",
    "trail_points",
    "trail_offset",
    "when",
    "comment_profit",
    "comment_loss",
    "comment_trailing",
    "alert_profit",
    "alert_loss",
    "alert_trailing",
    "comment",
    "alert_message",
    "disable_alert",
  ]),
  "strategy.close": frozenSet(["id", "when", "qty_percent", "immediately", "comment", "alert_message", "disable_alert"]),
  "strategy.close_all": frozenSet(["when", "immediately", "comment", "alert_message", "disable_alert"]),
});

// Order arguments counted in ticks; stop, limit and profit_price are prices.
export const TICKS = frozenSet(["loss", "profit", "trail_points", "trail_offset"]);

// ---- Sentences -------------------------------------------------------------------

export const TABLES_SAID = Object.freeze({
  arg: 'gives {name}() an argument called "{arg}", which this cannot translate',
  changes: 'gives {name}() a "{arg}" that changes from bar to bar, which this cannot translate',
  trail: "gives {name}() a trail_points and a trail_offset that are not the same, which this cannot translate",
  request: "reads something with request.* that is not a higher timeframe of this symbol",
  collections: "uses arrays, matrices or maps",
  drawings: "draws labels, boxes, lines or tables",
  whileLoop: "contains a while loop",
  barstate: "reads {name}, which this cannot translate",
  context: "depends on the chart context (barstate, timeframe or syminfo)",
  session: "reads the trading session (session.ismarket and the like), which these bars do not carry",
  account: "reads the state of its own account (strategy.position_size and the like), which is not known while the rules are being read",
  strategyCall: "uses a strategy call this cannot translate",
});

// ---- The whole-text pre-scan -----------------------------------------------------

const ACCOUNT_FIGURES =
  "position_size|position_avg_price|opentrades|closedtrades|netprofit|openprofit|grossprofit|grossloss|equity|max_drawdown|wintrades|losstrades|initial_capital";

// Constructs known to exist and known not to be supported, searched in the
// whole text with comments and quoted strings blanked out.
export const REFUSE = Object.freeze([
  { find: /\brequest\.(?!security(?![\w.]))/, said: TABLES_SAID.request },
  { find: /\b(?:array|matrix|map)\./, said: TABLES_SAID.collections },
  { find: /\b(?:label|box|table)\.|\bline\.new(?![\w.])/, said: TABLES_SAID.drawings },
  { find: /\bwhile[ \t\n]/, said: TABLES_SAID.whileLoop },
  { find: /\bbarstate\.(?!(?:isconfirmed|ishistory)(?![\w.]))[\w.]*/, said: TABLES_SAID.barstate, named: true },
  { find: /\btimeframe\.|\bsyminfo\.(?!(?:tickerid|ticker)(?![\w.]))/, said: TABLES_SAID.context },
  { find: /\bsession\.is/, said: TABLES_SAID.session },
  { find: new RegExp(`\\bstrategy\\.(?:${ACCOUNT_FIGURES})(?![\\w.])\\s*[<>=+\\-*/]`), said: TABLES_SAID.account },
  { find: /\bstrategy\.(?:order|cancel|cancel_all|risk)(?![\w])/, said: TABLES_SAID.strategyCall },
]);

// The text with every `//` comment and quoted string turned into spaces, so
// that positions and lines stay where they were; with `quotes`, the quote
// marks of strings stay.
export function blankOut(text, quotes = false) {
  let out = "";
  let quote = null;
  let comment = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\n") {
      quote = null;
      comment = false;
      out += c;
    } else if (comment) {
      out += " ";
    } else if (quote) {
      if (c === "\\" && text[i + 1] !== undefined && text[i + 1] !== "\n") {
        out += "  ";
        i++;
      } else if (c === quote) {
        quote = null;
        out += quotes ? c : " ";
      } else {
        out += " ";
      }
    } else if (c === "/" && text[i + 1] === "/") {
      comment = true;
      out += " ";
    } else if (c === '"' || c === "'") {
      quote = c;
      out += quotes ? c : " ";
    } else {
      out += c;
    }
  }
  return out;
}

const lineAt = (text, index) => text.slice(0, index).split("\n").length;

// One problem per row of REFUSE that matches the cleaned text, at the line of
// its first match.
export function prescan(text) {
  const blank = blankOut(text);
  const problems = [];
  for (const row of REFUSE) {
    const m = row.find.exec(blank);
    if (!m) continue;
    const line = lineAt(blank, m.index);
    if (row.named) {
      const problem = new Give(row.said, line, { name: m[0] });
      problems.push({ why: problem.why, key: problem.key, values: problem.values, line });
    } else {
      problems.push({ why: t(row.said), line });
    }
  }
  return problems;
}

// ---- Names that are not values ----------------------------------------------------

export const STRATEGY_LABEL = frozenSet([
  "strategy.long",
  "strategy.short",
  "strategy.percent_of_equity",
  "strategy.fixed",
  "strategy.cash",
  "strategy.commission.percent",
  "strategy.commission.cash_per_contract",
  "strategy.commission.cash_per_order",
  "strategy.oca.none",
  "strategy.oca.cancel",
  "strategy.oca.reduce",
  "strategy.direction.long",
  "strategy.direction.short",
  "strategy.direction.all",
]);

// Figures of the strategy's own account, by how their names begin.
export const STRATEGY_STATE = Object.freeze(
  [
    "account_currency",
    "avg_",
    "closedtrades",
    "equity",
    "eventrades",
    "gross",
    "initial_capital",
    "losstrades",
    "margin_liquidation_price",
    "max_",
    "netprofit",
    "openprofit",
    "opentrades",
    "position_",
    "wintrades",
  ].map((rest) => "strategy." + rest),
);

export const isStrategyState = (name) => STRATEGY_STATE.some((start) => name.startsWith(start));

// Dotted names with these first parts read as their own name, a label.
export const CONSTANTS = frozenSet([
  "strategy",
  "currency",
  "format",
  "display",
  "location",
  "shape",
  "size",
  "extend",
  "xloc",
  "yloc",
  "scale",
  "order",
  "adjustment",
  "barmerge",
  "text",
  "font",
  "position",
  "hline",
  "plot",
  "line",
  "label",
  "input",
]);

export const isConstantName = (name) => name.includes(".") && CONSTANTS.has(name.slice(0, name.indexOf(".")));

// The bare style names of the older language version, as their namespaced twins.
export const BARE_V4 = frozenMap([
  ["line", "plot.style_line"],
  ["linebr", "plot.style_linebr"],
  ["stepline", "plot.style_stepline"],
  ["histogram", "plot.style_histogram"],
  ["cross", "plot.style_cross"],
  ["area", "plot.style_area"],
  ["areabr", "plot.style_areabr"],
  ["columns", "plot.style_columns"],
  ["circles", "plot.style_circles"],
  ["solid", "hline.style_solid"],
  ["dotted", "hline.style_dotted"],
  ["dashed", "hline.style_dashed"],
]);

// The bare colour names of the older language version, each `color.<name>`.
export const BARE_COLOURS = frozenSet([
  "aqua",
  "black",
  "blue",
  "fuchsia",
  "gray",
  "green",
  "lime",
  "maroon",
  "navy",
  "olive",
  "orange",
  "purple",
  "red",
  "silver",
  "teal",
  "white",
  "yellow",
]);

const COLOURS = frozenMap([
  ["color.red", "#e04f5f"],
  ["color.maroon", "#e04f5f"],
  ["color.green", "#26a67b"],
  ["color.lime", "#26a67b"],
  ["color.teal", "#26a67b"],
  ["color.blue", "#59a5ff"],
  ["color.aqua", "#59a5ff"],
  ["color.navy", "#2f81f7"],
  ["color.orange", "#f0b429"],
  ["color.yellow", "#f0b429"],
  ["color.purple", "#c88bfa"],
  ["color.fuchsia", "#c88bfa"],
  ["color.white", "#dfe5ee"],
  ["color.gray", "#8a93a5"],
  ["color.grey", "#8a93a5"],
  ["color.silver", "#8a93a5"],
  ["color.black", "#0e1219"],
  ["color.olive", "#8a9a26"],
]);

// The page's colour for a colour name of the script.
export const colourOf = (name) => COLOURS.get(name) ?? "#f0b429";

// Calls that change only how a script looks: dropped, and named in the result.
export const COSMETIC = frozenSet(["plotcandle", "plotbar", "bgcolor", "barcolor", "fill", "alertcondition", "alert"]);

// Type words that may stand before a declaration or a parameter and change nothing.
export const DECLARED = frozenSet(["const", "simple", "series", "int", "float", "bool", "string", "color"]);

// ---- Fixed and constant values --------------------------------------------------

const OPERATORS = ["R.iff", "R.or", "R.and", "R.eq", "R.ne", "R.lt", "R.gt", "R.le", "R.ge", "R.add", "R.sub", "R.mul", "R.div", "R.mod", "R.neg", "R.not"];
const CONSTANT_CALLS = frozenSet(OPERATORS);
const FIXED_CALLS = frozenSet([...OPERATORS, ...ELEMENTWISE]);
const LITERAL_NAMES = frozenSet(["null", "undefined"]);
const isSetting = (name) => name.startsWith("p.");

// Fixed: cannot change from bar to bar. Made of numbers, text, na, settings,
// operators, the bar-by-bar calls and names known to hold fixed values (the
// context's `fixed`, as column code writes them: `_len`, `cond_1`).
export const isFixed = (code, ctx) =>
  madeOf(code, FIXED_CALLS, (name) => LITERAL_NAMES.has(name) || isSetting(name) || name === "bars.length" || ctx.fixed.has(name));

// Constant: made of numbers, text, na, settings, operators and constant names.
export const isConstant = (code, ctx) =>
  madeOf(code, CONSTANT_CALLS, (name) => LITERAL_NAMES.has(name) || isSetting(name) || ctx.constants.has(name));

// ---- Placing and checking arguments ---------------------------------------------

// Whether a call is read in its short form, without a source.
export const isShort = (emit, positional, named) =>
  SHORT.has(emit) && !named.has("source") && positional.length + named.size < PARAMS.get(emit).length;

const FRONT = Symbol("source slot");

// The arguments in their places: the positional ones, then each named one on
// its name's place. Holes before the last given argument stay undefined (the
// called function's own default).
export function placeNamed(pine, names, positional, named, short = false, line = 0) {
  if (named.size === 0) return positional.slice();
  const refuse = (arg) => new Give(TABLES_SAID.arg, line, { name: pine, arg });
  if (!names) throw refuse(named.keys().next().value);
  const placed = short ? [FRONT, ...positional] : positional.slice();
  for (const [arg, code] of named) {
    const at = names.indexOf(arg);
    if (at < 0 || placed[at] !== undefined) throw refuse(arg);
    placed[at] = code;
  }
  if (short) placed.shift();
  return Array.from(placed, (code) => code);
}

// The checks of a call's placed arguments: a history argument has the names
// it reads noted as read in the past and a fixed value spread into a series;
// any other argument must be fixed (unless the call takes a length that may
// change). Answers the arguments as they are written into the call.
export function checkArgs(pine, emit, placed, ctx, short = false) {
  if (emit === "VWMA" || emit === "MFI") ctx.volume = true;
  if (ELEMENTWISE.has(emit)) return placed;
  const names = short ? PARAMS.get(emit).slice(1) : PARAMS.get(emit);
  return placed.map((code, k) => {
    if (code === undefined) return code;
    const arg = names[k] ?? String(k + 1);
    if (HISTORY_ARGS.has(arg)) {
      ctx.readInPast(code);
      return !SCALAR_SOURCE.has(emit) && isFixed(code, ctx) ? `R.spread(${code}, bars.length)` : code;
    }
    if (SERIES_LENGTH.has(emit)) return code;
    if (!isFixed(code, ctx)) throw new Give(TABLES_SAID.changes, ctx.line, { name: pine, arg });
    ctx.usedAsLength?.(code, pine, arg);
    return code;
  });
}

// ---- Order arguments ---------------------------------------------------------------

const FALSE = "0";

// An order call's arguments by name. Positional ones take their names up to
// the number read by place; the older `long=` becomes `direction`, and a
// direction written false means short.
export function orderArgs(call, positional, named, line = 0) {
  const refuse = (arg) => new Give(TABLES_SAID.arg, line, { name: call, arg });
  const names = ORDER_ARGS[call];
  const read = ORDER_READ[call];
  const args = new Map();
  positional.forEach((code, k) => {
    if (k >= read) throw refuse(names[k] ?? String(k + 1));
    let arg = names[k];
    // The second place of a close is its comment when written as a text.
    if ((call === "strategy.close" && k === 1) || (call === "strategy.close_all" && k === 0)) arg = isTextCode(code) ? "comment" : "when";
    args.set(arg, code);
  });
  for (const [name, code] of named) {
    let arg = name;
    if (arg === "long" && call === "strategy.entry") {
      if (args.has("direction") || named.has("direction")) throw refuse("long");
      arg = "direction";
    }
    if (args.has(arg)) throw refuse(name);
    args.set(arg, code);
  }
  for (const arg of args.keys()) if (!HONOURED[call].has(arg)) throw refuse(arg);
  if (args.get("direction") === FALSE) args.set("direction", "R.neg(1)");
  if (args.has("qty_percent") && numberOf(args.get("qty_percent")) !== 100) throw refuse("qty_percent");
  if (args.has("immediately") && args.get("immediately") !== FALSE) throw refuse("immediately");
  if (args.has("trail_points") || args.has("trail_offset")) {
    const a = args.get("trail_points");
    const b = args.get("trail_offset");
    const same = a !== undefined && b !== undefined && (a === b || (numberOf(a) !== null && numberOf(a) === numberOf(b)));
    if (!same) throw new Give(TABLES_SAID.trail, line, { name: call });
  }
  return args;
}

// The script names a piece of column code reads, outside higher-timeframe calls.
export const HIGHER = frozenSet(["R.higher"]);
export const namesReadIn = (code) => scriptNamesIn(code, HIGHER);
