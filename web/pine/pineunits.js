// Price units in translated scripts. Bars carry prices in points (whole price
// steps), while a script writes prices in price units (`close > 1.1`). Every
// expression's unit is measured over its column-code tree, and a written
// number that meets a price is put into points (`R.points(1.1, PX)`, PX the
// module's points per price unit). A number that meets no price (a level of
// an oscillator, a multiplier, a length) stays as written; where the unit of
// a number cannot be decided soundly, the script is refused.
//
// Units: "P" a price, "P^k" a price to the power k, "N" a plain number,
// "F" a free number (written, a setting, a count of bars: it takes the unit
// of what it meets), "Z" zero or no value, "S" text or a list, "A" an
// argument of a function (known only at a call), "?" undecided. A place may
// want "P" (a price) or "T" (ticks).
import { Give } from "./pinebase.js";
import { readCode, writeCode, call, name, num } from "./pinetree.js";

export const UNITS_SAID = Object.freeze({
  addsInFunction: "adds a written number to a price handed to {name}(), or compares the two, which this cannot translate",
  roundsInFunction: "rounds a price handed to {name}(), or takes its log, which this cannot translate",
  pip: "divides a price by a written number as small as a pip or a tick, which this cannot translate",
  mixed: "multiplies, roots or inverts a price and then adds the answer to a price or a written number, or compares the two, which this cannot translate",
});

const PX = name("PX");

// ---- Units ---------------------------------------------------------------------------

const isPrice = (u) => u === "P" || u.startsWith("P^");
const isFree = (u) => u === "F" || u === "Z";
const isPlain = (u) => u === "F" || u === "Z" || u === "N";

// The power of a price unit, 0 for a plain one, null for anything else.
function powerOf(u) {
  if (u === "P") return 1;
  if (u.startsWith("P^")) return Number(u.slice(2));
  return isPlain(u) ? 0 : null;
}

export function unitOfPower(k) {
  const p = Math.round(k * 1e6) / 1e6;
  if (p === 0) return "N";
  return p === 1 ? "P" : `P^${p}`;
}

// Two units of one name: zero or an equal unit gives the other; a plain
// number with a free one stays plain, an argument with a free one stays an
// argument; anything else is undecided. `fold` also lets a price take in a
// free number (the units a name was written with over a whole reading).
export function mergeUnits(a, b, fold = false) {
  if (a === undefined) return b;
  if (a === "Z" || a === b) return b;
  if (b === "Z") return a;
  const pair = (x, y) => (a === x && b === y) || (a === y && b === x);
  if (pair("N", "F")) return "N";
  if (pair("A", "F")) return "A";
  if (fold && pair("P", "F")) return "P";
  return "?";
}

// ---- Tables of calls -------------------------------------------------------------------

const MEETING = new Set(["R.add", "R.sub", "R.max", "R.min", "AVG", "NZ"]);
const COMPARING = new Set(["R.gt", "R.lt", "R.ge", "R.le", "R.eq", "R.ne", "R.crossover", "R.crossunder", "R.cross"]);
const BRANCHING = new Set(["R.iff", "R.cond"]);
const SOURCE_LIKE = new Set([
  "I.sma",
  "I.ema",
  "I.wma",
  "I.smma",
  "I.hull",
  "VWMA",
  "LINREG",
  "MEDIAN",
  "HIGHEST",
  "LOWEST",
  "R.sum",
  "I.cumulative",
  "R.change",
  "R.mom",
  "DEV",
  "STDEV",
  "PIVOTHIGH",
  "PIVOTLOW",
  "R.prev",
  "R.spread",
  "R.shift",
  "R.neg",
  "R.abs",
  "SAME",
  "FIXNAN",
  "R.valuewhen",
]);
const PRICES = new Set(["ATR", "TR", "SAR"]);
const PLAIN = new Set([
  "I.rsi",
  "CCI",
  "MFI",
  "STOCH",
  "WPR",
  "I.roc",
  "I.percentrank",
  "I.correlation",
  "R.barssince",
  "HIGHESTBARS",
  "LOWESTBARS",
  "RISING",
  "FALLING",
  "ISNA",
  "BOOL",
  "R.and",
  "R.or",
  "R.not",
  "R.andThen",
  "R.orElse",
  "R.sign",
]);
const ROUNDING = new Set(["R.round", "R.floor", "R.ceil", "TRUNC"]);
const SHORT_PRICES = new Map([
  ["HIGHEST", 1],
  ["LOWEST", 1],
  ["PIVOTHIGH", 2],
  ["PIVOTLOW", 2],
]);

// The units of each value of a several-value call, by its source's unit.
export function severalUnits(node, measured) {
  switch (node.f) {
    case "MACD":
    case "BB":
    case "KC":
      return [measured, measured, measured];
    case "DMI":
      return ["N", "N", "N"];
    case "SUPERTREND":
      return ["P", "N"];
    default:
      return null;
  }
}

// ---- Written values --------------------------------------------------------------------

const MOST_COMBINATIONS = 64;

// The numbers a value may come to as written: a literal its number, a
// setting its default, a name its known number or choices, a ?: both
// branches, arithmetic every combination. Null when unknown.
export function writtenValues(node, cx) {
  const values = (n) => {
    if (n.k === "num") return [n.v];
    if (n.k === "name") {
      if (n.v.startsWith("p.")) {
        const s = cx.settings.get(n.v.slice(2));
        return s ? [s.value] : null;
      }
      if (n.v[0] === "_") {
        const pine = n.v.slice(1);
        if (cx.numbers.has(pine)) return [cx.numbers.get(pine)];
        if (cx.choices?.has(pine)) return cx.choices.get(pine);
      }
      return null;
    }
    if (n.k !== "call") return null;
    if (BRANCHING.has(n.f) && n.args.length === 3) {
      const a = values(n.args[1]);
      const b = values(n.args[2]);
      return a && b ? [...a, ...b] : null;
    }
    if (n.f === "R.neg" && n.args.length === 1) {
      const a = values(n.args[0]);
      return a && a.map((v) => -v);
    }
    const OPS = { "R.add": (a, b) => a + b, "R.sub": (a, b) => a - b, "R.mul": (a, b) => a * b, "R.div": (a, b) => a / b, "R.pow": (a, b) => a ** b };
    if (!Object.hasOwn(OPS, n.f) || n.args.length !== 2) return null;
    const a = values(n.args[0]);
    const b = values(n.args[1]);
    if (!a || !b || a.length * b.length > MOST_COMBINATIONS) return null;
    return a.flatMap((x) => b.map((y) => OPS[n.f](x, y)));
  };
  const found = values(node);
  return found && found.every(Number.isFinite) ? found : null;
}

// ---- Measuring ---------------------------------------------------------------------

// A measuring: the conversion's context (the units of names, the seed of the
// last reading, the units of higher-timeframe calls, the script's functions),
// and in a function check the parameters' units and what was learnt of them.
function measuring(cx, { check = null, ticks = false } = {}) {
  return { cx, check, ticks, changed: false };
}

const result = (node, unit, extra = {}) => ({ node, unit, ...extra });

function nameUnit(v, m) {
  if (["C", "O", "H", "L", "HL2", "HLC3", "OHLC4", "HLCC4"].includes(v)) return result(name(v), "P");
  if (v === "V") return result(name(v), "N");
  if (v.startsWith("p.") || v === "bars.length") return result(name(v), "F");
  if (/^cond_[0-9]+$/.test(v)) return result(name(v), "N");
  if (m.check) {
    const param = m.check.params.get(v);
    if (param) return result(name(v), param.unit, param.unit === "F" ? { param: param.index } : {});
    if (m.check.locals.has(v)) return result(name(v), m.check.locals.get(v));
  }
  const { cx } = m;
  let unit = (m.check ? m.check.around : cx.units).get(v);
  if (unit === "Z" || unit === undefined) unit = cx.seed.get(v) ?? unit;
  return result(name(v), unit ?? "?");
}

// A refusal found in a function check names the function.
function refuseIn(m, key) {
  return new Give(key, m.cx.line, { name: m.check.fn });
}

function inPoints(r, m) {
  m.changed = true;
  return call("R.points", r.node, PX);
}

// Operands that meet: added, compared, chosen between.
function meet(rs, m) {
  const powers = new Set(rs.map((r) => r.unit).filter(isPrice).map(powerOf));
  if (powers.size >= 2) {
    if (m.check) throw refuseIn(m, UNITS_SAID.mixed);
    return { nodes: rs.map((r) => r.node), unit: "?" };
  }
  if (powers.size === 1) {
    const k = [...powers][0];
    if (k !== 1) {
      if (!rs.every((r) => isPrice(r.unit) || isFree(r.unit))) return { nodes: rs.map((r) => r.node), unit: "?" };
      const nodes = rs.map((r) => {
        if (r.unit !== "F") return r.node;
        if (m.check) throw refuseIn(m, UNITS_SAID.mixed);
        m.changed = true;
        return call("R.mul", r.node, call("R.pow", PX, num(k)));
      });
      return { nodes, unit: unitOfPower(k) };
    }
    const fits = (r) => r.unit === "P" || isFree(r.unit) || (!m.check && r.nf !== undefined);
    if (!rs.every(fits)) return { nodes: rs.map((r) => r.node), unit: "?" };
    const nodes = rs.map((r) => {
      if (r.unit === "F") {
        if (m.check) {
          if (r.param === undefined) throw refuseIn(m, UNITS_SAID.addsInFunction);
          m.check.scaled.add(r.param);
          return r.node;
        }
        return inPoints(r, m);
      }
      if (r.unit === "N" && r.nf !== undefined) {
        // A plain number times a written one: the written factor goes into points.
        const args = r.node.args.slice();
        args[r.nf] = call("R.points", args[r.nf], PX);
        m.changed = true;
        return { ...r.node, args };
      }
      return r.node;
    });
    return { nodes, unit: "P" };
  }
  const units = rs.map((r) => r.unit);
  if (m.check && units.includes("N")) for (const r of rs) if (r.param !== undefined) m.check.plain.add(r.param);
  const nodes = rs.map((r) => r.node);
  if (units.includes("?")) return { nodes, unit: "?" };
  if (units.includes("A")) return { nodes, unit: units.every((u) => u === "A" || isFree(u)) ? "A" : "?" };
  if (units.includes("S")) return { nodes, unit: units.every((u) => u === "S" || u === "Z") ? "S" : "?" };
  if (units.includes("N")) return { nodes, unit: "N" };
  return { nodes, unit: units.includes("F") ? "F" : "Z" };
}

function product(node, m) {
  const [a, b] = node.args.map((x) => measure(x, m));
  const divide = node.f === "R.div";
  const rebuilt = { ...node, args: [a.node, b.node] };
  if (divide && isPrice(a.unit) && b.unit === "F" && !m.ticks) {
    const values = writtenValues(b.node, m.cx) ?? [];
    if (values.some((v) => v !== 0 && Math.abs(v) < 0.1 && !Number.isInteger(v))) throw new Give(UNITS_SAID.pip, m.cx.line);
  }
  const pa = powerOf(a.unit);
  const pb = powerOf(b.unit);
  if ((isPrice(a.unit) || isPrice(b.unit)) && pa !== null && pb !== null && !(divide && a.unit === "Z")) {
    if (m.check) {
      if (isPrice(a.unit) && b.param !== undefined) m.check.plain.add(b.param);
      if (isPrice(b.unit) && a.param !== undefined) m.check.plain.add(a.param);
    }
    return result(rebuilt, unitOfPower(divide ? pa - pb : pa + pb));
  }
  if (m.check && divide && b.param !== undefined) m.check.plain.add(b.param);
  if (a.unit === "A" && isPlain(b.unit)) return result(rebuilt, "A");
  if (!divide && b.unit === "A" && isPlain(a.unit)) return result(rebuilt, "A");
  if (isPlain(a.unit) && isPlain(b.unit)) {
    if (m.check && a.param !== undefined && b.param !== undefined) {
      m.check.plain.add(a.param);
      m.check.plain.add(b.param);
    }
    // A parameter times a plain number is still that parameter, a multiple of it.
    const param = a.param ?? b.param;
    const traced = param !== undefined && !(a.param !== undefined && b.param !== undefined) ? { param } : {};
    if (a.unit === "N" || b.unit === "N") {
      // A plain number times a written one: a meeting with a price puts the written factor in points.
      const nf = divide ? undefined : a.unit === "N" && b.unit === "F" ? 1 : a.unit === "F" && b.unit === "N" ? 0 : undefined;
      return result(rebuilt, "N", nf === undefined ? traced : { ...traced, nf });
    }
    return result(rebuilt, a.unit === "Z" && b.unit === "Z" ? "Z" : "F", traced);
  }
  return result(rebuilt, "?");
}

function curving(node, m) {
  const args = node.args.map((x) => measure(x, m));
  const [a] = args;
  const rebuilt = { ...node, args: args.map((r) => r.node) };
  const k = a ? powerOf(a.unit) : null;
  if (a && a.unit === "P") {
    if (ROUNDING.has(node.f) || node.f === "R.log" || node.f === "R.exp" || node.f === "R.mod") {
      if (m.check) throw refuseIn(m, UNITS_SAID.roundsInFunction);
      m.changed = true;
      if (ROUNDING.has(node.f)) return result(call("R.mul", { ...rebuilt, args: [call("R.div", a.node, PX), ...rebuilt.args.slice(1)] }, PX), "P");
      if (node.f !== "R.mod") return result({ ...rebuilt, args: [call("R.div", a.node, PX), ...rebuilt.args.slice(1)] }, "N");
      const b = args[1];
      if (!b) return result(rebuilt, "?");
      if (b.unit === "F") return result({ ...rebuilt, args: [a.node, inPoints(b, m)] }, "P");
      return result(rebuilt, b.unit === "P" ? "P" : "?");
    }
  }
  if (a && isPrice(a.unit)) {
    if (node.f === "R.sqrt") return result(rebuilt, unitOfPower(k / 2));
    if (node.f === "VARIANCE") return result(rebuilt, unitOfPower(k * 2));
    if (node.f === "R.pow") {
      const e = args[1] && writtenValues(args[1].node, m.cx);
      return result(rebuilt, e && e.length === 1 ? unitOfPower(k * e[0]) : "?");
    }
    return result(rebuilt, "?");
  }
  return result(rebuilt, a ? a.unit : "?");
}

function callUnit(node, m) {
  const { f } = node;
  if (MEETING.has(f) || COMPARING.has(f)) {
    const rs = node.args.map((x) => measure(x, m));
    const met = meet(rs, m);
    return result({ ...node, args: met.nodes }, COMPARING.has(f) ? "N" : met.unit);
  }
  if (BRANCHING.has(f)) {
    const [c, ...sides] = node.args.map((x) => measure(x, m));
    const met = meet(sides, m);
    return result({ ...node, args: [c.node, ...met.nodes] }, met.unit);
  }
  if (f === "R.mul" || f === "R.div") return product(node, m);
  if (f === "R.points") return result({ ...node, args: node.args.map((x) => measure(x, m).node) }, "P");
  if (ROUNDING.has(f) || ["R.sqrt", "R.log", "R.exp", "R.pow", "VARIANCE", "R.mod"].includes(f)) return curving(node, m);
  if (f[0] === "_" && m.cx.functions.has(f.slice(1))) return ownCallUnit(node, m);
  const args = node.args.map((x) => measure(x, m));
  const rebuilt = { ...node, args: args.map((r) => r.node) };
  if (SHORT_PRICES.get(f) === node.args.length) return result(rebuilt, "P");
  if (SOURCE_LIKE.has(f)) {
    const source = args[f === "R.valuewhen" ? 1 : 0];
    return result(rebuilt, source ? source.unit : "?", source?.param !== undefined ? { param: source.param } : {});
  }
  if (PRICES.has(f)) return result(rebuilt, "P");
  if (PLAIN.has(f)) return result(rebuilt, "N");
  return result(rebuilt, "?");
}

// A call of the script's own function: the check answers its unit for
// these argument units; a free argument the check says meets a price is put
// in points at this call.
function ownCallUnit(node, m) {
  const fn = m.cx.functions.get(node.f.slice(1));
  const args = node.args.map((x) => measure(x, m));
  const checked = callUnits(fn, args.map((r) => r.unit), m.cx);
  const nodes = args.map((r, k) => (checked.scaled.has(k) && r.unit === "F" && !m.check ? inPoints(r, m) : r.node));
  if (m.check) for (const k of checked.scaled) if (args[k]?.param !== undefined) m.check.scaled.add(args[k].param);
  const unit = Array.isArray(checked.unit) ? "S" : checked.unit;
  return result({ ...node, args: nodes }, unit, Array.isArray(checked.unit) ? { units: checked.unit } : {});
}

export function measure(node, m) {
  switch (node.k) {
    case "str":
      return result(node, "S");
    case "lit":
      return result(node, "Z");
    case "num":
      return result(node, node.v === 0 ? "Z" : "F");
    case "list": {
      const items = node.items.map((x) => measure(x, m));
      return result({ k: "list", items: items.map((r) => r.node) }, "S", { units: items.map((r) => r.unit) });
    }
    case "name":
      return nameUnit(node.v, m);
    case "raw":
      return result(node, m.cx.higherUnits.get(node.text) ?? "?");
    case "call":
      return callUnit(node, m);
    default:
      return result(node, "?");
  }
}

// ---- Function checks --------------------------------------------------------------------

// The units of a script function's answer for the units of one call's
// arguments, with which parameters meet a price (scaled) and which are used
// as plain numbers. Remembered per function and argument units.
export function callUnits(fn, argUnits, cx) {
  const key = argUnits.map((u) => u ?? "Z").join(",");
  fn.unitMemo ??= new Map();
  if (fn.unitMemo.has(key)) return fn.unitMemo.get(key);
  const params = new Map();
  fn.params.forEach((p, k) => params.set("_" + p, { index: k, unit: argUnits[k] ?? (fn.defaults?.[k] != null ? "F" : "Z") }));
  const check = { fn: fn.name, params, locals: new Map(), scaled: new Set(), plain: new Set(), around: fn.around ?? cx.units };
  const m = measuring(cx, { check });
  for (const line of fn.lines ?? []) {
    const tree = readCode(line.code);
    if (!tree) continue;
    const r = measure(tree, m);
    const units = r.units && line.names ? r.units : null;
    const targets = line.names ?? [line.name];
    targets.forEach((target, k) => {
      if (!target || target === "_") return;
      const code = "_" + target;
      const unit = units ? (units[k] ?? "?") : r.unit;
      check.locals.set(code, check.locals.has(code) ? mergeUnits(check.locals.get(code), unit) : unit);
    });
  }
  const answerTree = readCode(fn.answer);
  const answer = answerTree ? measure(answerTree, m) : { unit: "?" };
  for (const k of check.scaled) {
    if (check.plain.has(k) || fn.lengths?.has(k)) throw new Give(UNITS_SAID.addsInFunction, cx.line, { name: fn.name });
  }
  const found = { unit: answer.units ?? answer.unit, scaled: check.scaled, plain: check.plain };
  fn.unitMemo.set(key, found);
  return found;
}

// ---- Fitting -----------------------------------------------------------------------------

// Column code measured and fitted to what its place wants: a free number in
// a price place is put in points, a price in a ticks place is divided back to
// price units. Answers {code, unit, units?}; the code is rewritten only when
// something changed.
export function fitPrices(code, want, cx) {
  const tree = readCode(code);
  if (!tree) return { code, unit: "?" };
  const m = measuring(cx, { ticks: want === "T" });
  let { node, unit, units } = measure(tree, m);
  if (want === "P" && unit === "F") {
    node = call("R.points", node, PX);
    m.changed = true;
    unit = "P";
  } else if (want === "T" && unit === "P") {
    node = call("R.div", node, PX);
    m.changed = true;
    unit = "N";
  }
  return { code: m.changed ? writeCode(node) : code, unit, ...(units ? { units } : {}) };
}
