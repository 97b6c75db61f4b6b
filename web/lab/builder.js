// The rule builder: a trading rule stated as a few conditions over prices
// and indicator blocks, a side and its exits, written out as a version 5
// Pine strategy. Every number of the rule becomes a setting of the script,
// so the lab can change and sweep it once the script is translated. The
// builder writes its text and never reads it back.
//
// No DOM work here; the form that states a rule is drawn by the lab.

// A price's `word` is the key its translation is found under where the
// label alone names something else too ("Close" is also the button).
export const SOURCES = Object.freeze(
  [
    ["close", "Close", "Close (the price)"],
    ["open", "Open", "Open (the price)"],
    ["high", "High"],
    ["low", "Low"],
    ["hl2", "Midpoint of the bar"],
    ["hlc3", "Typical price"],
    ["ohlc4", "Average of the four"],
  ].map(([key, label, word]) => Object.freeze({ key, label, word: word ?? label })),
);

const arg = (key, label, def, min, max) => Object.freeze({ key, label, def, min, max });
const block = (key, label, src, args) => Object.freeze({ key, pine: `ta.${key}`, label, src, args: Object.freeze(args) });

export const BLOCKS = Object.freeze([
  block("ema", "Exponential average", true, [arg("len", "Length", 20, 1, 500)]),
  block("sma", "Simple average", true, [arg("len", "Length", 50, 1, 500)]),
  block("wma", "Weighted average", true, [arg("len", "Length", 20, 1, 500)]),
  block("hma", "Hull average", true, [arg("len", "Length", 20, 1, 500)]),
  block("rma", "Smoothed average", true, [arg("len", "Length", 14, 1, 500)]),
  block("vwma", "Volume average", true, [arg("len", "Length", 20, 1, 500)]),
  block("rsi", "RSI", true, [arg("len", "Length", 14, 2, 200)]),
  block("cci", "CCI", true, [arg("len", "Length", 20, 2, 200)]),
  block("mfi", "Money flow", true, [arg("len", "Length", 14, 2, 200)]),
  block("mom", "Momentum", true, [arg("len", "Length", 10, 1, 200)]),
  block("roc", "Rate of change", true, [arg("len", "Length", 9, 1, 200)]),
  block("stdev", "Standard deviation", true, [arg("len", "Length", 20, 2, 200)]),
  block("linreg", "Linear regression", true, [arg("len", "Length", 20, 2, 200), arg("off", "Offset", 0, 0, 50)]),
  block("highest", "Highest of the last", true, [arg("len", "Bars", 20, 1, 500)]),
  block("lowest", "Lowest of the last", true, [arg("len", "Bars", 20, 1, 500)]),
  block("change", "Change since", true, [arg("len", "Bars ago", 1, 1, 200)]),
  block("atr", "True range", false, [arg("len", "Length", 14, 1, 200)]),
  block("wpr", "Williams %R", false, [arg("len", "Length", 14, 1, 200)]),
]);

export const OPS = Object.freeze(
  [
    ["above", "is above", true],
    ["below", "is below", true],
    ["crossesAbove", "crosses above", true],
    ["crossesBelow", "crosses below", true],
    ["rising", "has been rising for", false],
    ["falling", "has been falling for", false],
  ].map(([key, label, pair]) => Object.freeze({ key, label, pair })),
);

// The labels the form shows and the settings and titles it writes, for the
// translation table.
export const BUILDER_SAID = Object.freeze([
  "Close (the price)",
  "Open (the price)",
  "High",
  "Low",
  "Midpoint of the bar",
  "Typical price",
  "Average of the four",
  "Exponential average",
  "Simple average",
  "Weighted average",
  "Hull average",
  "Smoothed average",
  "Volume average",
  "RSI",
  "CCI",
  "Money flow",
  "Momentum",
  "Rate of change",
  "Standard deviation",
  "Linear regression",
  "Highest of the last",
  "Lowest of the last",
  "Change since",
  "True range",
  "Williams %R",
  "Length",
  "Offset",
  "Bars",
  "Bars ago",
  "is above",
  "is below",
  "crosses above",
  "crosses below",
  "has been rising for",
  "has been falling for",
  "RSI is oversold",
  "Two averages cross",
  "It breaks the 20-bar high",
  "It turns up off the low",
  "Start from nothing",
  "Level",
  "Bars in a row",
  "Stop, points",
  "Target, points",
  "Trailing stop, points",
  "{n} conditions can be stated here",
  // The settings of the blocks, as settingLabel names them.
  "Exponential average length",
  "Simple average length",
  "Weighted average length",
  "Hull average length",
  "Smoothed average length",
  "Volume average length",
  "RSI length",
  "CCI length",
  "Money flow length",
  "Momentum length",
  "Rate of change length",
  "Standard deviation length",
  "Linear regression length",
  "Linear regression offset",
  "Highest of the last bars",
  "Lowest of the last bars",
  "Change since bars ago",
  "True range length",
  "Williams %R length",
  // The titles a rule starts with.
  "My rule",
  "RSI oversold",
  "Average cross",
  "Breakout",
  "Turn off the low",
]);

// The label of a block's setting in the script: "Simple average length".
export const settingLabel = (b, a) => `${b.label} ${a.label.toLowerCase()}`;

export function byKey(list, key) {
  return (Array.isArray(list) && list.find((e) => e && e.key === key)) || null;
}

// Conditions the form can state: a left operand, an operator, and for the
// operators with two sides a right one that may also be a number.
export function howManyConditions() {
  const operands = SOURCES.length + BLOCKS.length;
  const pairs = OPS.filter((o) => o.pair).length;
  const singles = OPS.length - pairs;
  return pairs * operands * (operands + 1) + singles * operands;
}

const ind = (name, src, args) => ({ kind: "ind", name, src, args });

export function blankCondition() {
  return { left: ind("rsi", "close", { len: 14 }), op: "below", right: { kind: "number", value: 30 }, bars: 3 };
}

const EXIT = () => ({ stop: 300, target: 600, trail: 0, opposite: false });

export function blankSpec() {
  return { title: "My rule", side: "long", when: [blankCondition()], exit: EXIT() };
}

const start = (key, label, title, left, op, right) =>
  Object.freeze({ key, label, spec: title ? { title, side: "long", when: [{ left, op, right, bars: 3 }], exit: EXIT() } : null });

export const STARTS = Object.freeze([
  start("rsi-low", "RSI is oversold", "RSI oversold", ind("rsi", "close", { len: 14 }), "below", { kind: "number", value: 30 }),
  start("ma-cross", "Two averages cross", "Average cross", ind("ema", "close", { len: 20 }), "crossesAbove", ind("ema", "close", { len: 50 })),
  start("break-high", "It breaks the 20-bar high", "Breakout", { kind: "price", name: "close" }, "crossesAbove", ind("highest", "high", { len: 20 })),
  start("bounce-low", "It turns up off the low", "Turn off the low", { kind: "price", name: "close" }, "crossesAbove", ind("lowest", "low", { len: 20 })),
  start("blank", "Start from nothing", "", null, null, null),
]);

export function startFrom(key) {
  const found = byKey(STARTS, key);
  return found && found.spec ? structuredClone(found.spec) : blankSpec();
}

// ---- Writing ----------------------------------------------------------------

// The settings taken while one text is written; a name used again gets
// "_2", "_3" ... and its label " 2", " 3" ...
function collector() {
  const list = [];
  const uses = new Map();
  const take = (key, value, label, min, max, step) => {
    const n = (uses.get(key) || 0) + 1;
    uses.set(key, n);
    const name = n === 1 ? key : `${key}_${n}`;
    list.push({ key: name, value, label: n === 1 ? label : `${label} ${n}`, min, max, ...(step === undefined ? {} : { step }) });
    return name;
  };
  return { list, take };
}

const asNumber = (v, fallback) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
};

function operand(side, take) {
  if (!side || typeof side !== "object") return "close";
  if (side.kind === "number") {
    const v = asNumber(side.value, 0);
    if (!take) return String(v);
    const step = Number.isInteger(v) ? undefined : 10 ** (Math.floor(Math.log10(Math.abs(v))) - 2);
    return take("level", v, "Level", Math.min(0, 2 * v), Math.max(100, 4 * Math.abs(v)), step);
  }
  if (side.kind === "price") return byKey(SOURCES, side.name) ? side.name : "close";
  if (side.kind === "ind") {
    const b = byKey(BLOCKS, side.name);
    if (!b) return "close";
    const parts = [];
    if (b.src) parts.push(byKey(SOURCES, side.src) ? side.src : "close");
    const args = side.args && typeof side.args === "object" ? side.args : {};
    for (const a of b.args) {
      const v = asNumber(args[a.key], a.def);
      parts.push(take ? take(`${b.key}_${a.key}`, v, settingLabel(b, a), a.min, a.max) : String(v));
    }
    return `${b.pine}(${parts.join(", ")})`;
  }
  return "close";
}

// A condition's text on the bar (`bar`) and while it holds (`held`; a cross
// holds while its left side stays on the crossed side).
function stated(c, take) {
  const cond = c && typeof c === "object" ? c : {};
  const op = byKey(OPS, cond.op) || byKey(OPS, "above");
  const left = operand(cond.left, take);
  if (!op.pair) {
    const n = Math.max(1, asNumber(cond.bars, 3));
    const bars = take ? take("bars", n, "Bars in a row", 1, 50) : String(n);
    const text = `ta.${op.key}(${left}, ${bars})`;
    return { bar: text, held: text };
  }
  const right = operand(cond.right, take);
  if (op.key === "below") return { bar: `${left} < ${right}`, held: `${left} < ${right}` };
  if (op.key === "crossesAbove") return { bar: `ta.crossover(${left}, ${right})`, held: `${left} > ${right}` };
  if (op.key === "crossesBelow") return { bar: `ta.crossunder(${left}, ${right})`, held: `${left} < ${right}` };
  return { bar: `${left} > ${right}`, held: `${left} > ${right}` };
}

export function condition(c, take) {
  return stated(c, take).bar;
}

// The title as a Pine string's contents: the first 60 characters, its
// backslashes and quotes escaped and its line breaks made spaces, so nothing
// in it can end the string and become script.
function titleText(title) {
  const text = typeof title === "string" && title.trim() !== "" ? title : "My rule";
  return Array.from(text)
    .slice(0, 60)
    .join("")
    .replace(/\r\n|[\r\n\u2028\u2029]/g, " ")
    .replace(/[\\"]/g, (c) => `\\${c}`);
}

const num = (v) => String(v);

function settingLine(s) {
  if (!Number.isInteger(s.value) && s.step !== undefined && !Number.isInteger(s.step)) {
    return `${s.key} = input.float(${num(s.value)}, "${s.label}", minval=${num(s.min)}, maxval=${num(s.max)}, step=${num(s.step)})`;
  }
  const step = s.step === undefined ? "" : `, step=${num(s.step)}`;
  return `${s.key} = input.int(${num(s.value)}, "${s.label}", minval=${Math.round(s.min)}, maxval=${Math.round(s.max)}${step})`;
}

export function toPine(spec) {
  const rule = spec && typeof spec === "object" ? spec : blankSpec();
  const { list, take } = collector();
  const when = Array.isArray(rule.when) ? rule.when : [];
  const side = rule.side === "short" || rule.side === "both" ? rule.side : "long";
  const exit = rule.exit && typeof rule.exit === "object" ? rule.exit : {};

  const head = [
    "//@version=5",
    `strategy("${titleText(rule.title)}", overlay=true)`,
    "",
    "// Built by the form in the laboratory. Every line here is the",
    "// rule as it was stated there; editing it by hand is fine, and",
    "// the form will not read it back.",
    "",
  ];
  const body = [];
  const conds = when.map((c) => stated(c, take));
  if (conds.length === 0) body.push("// No condition was set, so nothing is ever entered.", "enter = false");
  else body.push(`enter = ${conds.map((c) => `(${c.bar})`).join(" and ")}`);
  body.push("");

  const ids = [];
  if (side === "long" || side === "both") ids.push(["L", "strategy.long"]);
  if (side === "short" || side === "both") ids.push(["S", "strategy.short"]);
  for (const [id, dir] of ids) body.push("if enter", `    strategy.entry("${id}", ${dir})`);

  const points = (v) => Math.round(asNumber(v, 0));
  const stop = points(exit.stop);
  const target = points(exit.target);
  const trail = points(exit.trail);
  if (stop > 0 || target > 0 || trail > 0) {
    body.push("");
    const setting = (key, v, label) => take(key, v, label, 1, Math.max(1000, 5 * v), 10);
    const stopKey = stop > 0 ? setting("stop_points", stop, "Stop, points") : null;
    const targetKey = target > 0 ? setting("target_points", target, "Target, points") : null;
    const trailKey = trail > 0 ? setting("trail_points", trail, "Trailing stop, points") : null;
    for (const [id] of ids) {
      let line = `strategy.exit("X${id}", from_entry="${id}"`;
      if (stopKey) line += `, loss=${stopKey}`;
      if (targetKey) line += `, profit=${targetKey}`;
      if (trailKey) line += `, trail_points=${trailKey}, trail_offset=${trailKey}`;
      body.push(line + ")");
    }
  }

  if (exit.opposite && side !== "both") {
    body.push("", "// Out when the rule stops being true.");
    if (conds.some((c) => c.held !== c.bar)) {
      body.push(`stay = ${conds.map((c) => `(${c.held})`).join(" and ")}`, "if not stay");
    } else body.push("if not enter");
    body.push(`    strategy.close("${ids[0][0]}")`);
  }

  const settings = list.length
    ? ["// The numbers this rule works with. Change them in the", "// laboratory, or sweep them in Optimise.", ...list.map(settingLine), ""]
    : [];
  return [...head, ...settings, ...body].join("\n") + "\n";
}
