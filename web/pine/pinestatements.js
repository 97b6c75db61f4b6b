// Script statements: what each line the reader recognises writes into the
// body of a translated module's build, and what the conversion keeps track
// of while it reads: settings, declarations and assignments (with kept `var`
// names), ifs and elses, loops, the script's own functions, several-value
// calls, higher-timeframe calls, the drawing and order calls, and the
// conditions under which the script must be walked bar by bar.
//
// The body is worked out over whole series: each line is one expression
// over all bars, in the script's order. Beside it the conversion keeps one
// record a line for the bar-by-bar walk.
import { Give, NOT_A_NAME, isIdentifier, textCode, isTextCode, textOf, numberOf, evaluate, codeNames, callsIn, colourCode } from "./pinebase.js";
import { readCode, writeCode, nodesOf } from "./pinetree.js";
import {
  TABLES_SAID,
  SERIES,
  HEAVY,
  SHORT,
  PARAMS,
  HIGHER,
  isFixed,
  isConstant,
  placeNamed,
  orderArgs,
  timeframeSeconds,
} from "./pinetables.js";
import { READER_SAID, Blocks, Parser, blockBody, dropComment, indentOf, isStateful, joinWrapped, lineForm, readExpression, readingContext } from "./pinereader.js";
import { PREAMBLE } from "./pinepreamble.js";
import { fitPrices, mergeUnits, severalUnits, writtenValues, measure } from "./pineunits.js";

export const STATEMENTS_SAID = Object.freeze({
  sourceNoDefault: "has a source input with no default",
  notNumber: "has an input this cannot express as a number",
  beforeExists: 'assigns to "{name}" with := before it exists',
  againInside: 'declares "{name}" again inside an if or a loop, which in Pine is a new name there and not the one outside; write := to change that one',
  moreArgs: "gives {name}() more arguments than it takes",
  without: 'calls {name}() without its argument "{arg}"',
  calls: "has functions that call one another more than {n} times for one value, which would freeze the window",
  otherSymbol: "reads a different symbol, which is not downloaded here",
  nothing: "has a request.security with nothing to work out",
  lookahead: "asks for lookahead, which would let it read a bar that has not finished",
  timeframe: '"{timeframe}" is not a timeframe this can read',
  rebuild: 'asks request.security for "{name}", which cannot be worked out again on the other timeframe',
  nests: "nests request.security more than {n} levels deep",
  neverClosed: "has a loop that is never closed",
  notStrategy: "places orders but does not declare itself a strategy()",
  direction: "decides long or short from something that is not strategy.long or strategy.short",
  notText: 'gives {name}() an "{arg}" that is not written out as text, which this cannot translate',
  unitless: 'gives {name}() a "{arg}" whose unit this cannot work out from the prices it is made of',
  nothingToMark: "has a {name} with nothing to mark",
});

export const MAX_CALLS = 2000;
export const MAX_HIGHER = 5;

const SERIES_CODES = new Set(SERIES.values());
const BUILT_IN = (key) => Object.prototype.hasOwnProperty.call(Object.prototype, key);
const THIS_SYMBOL = textCode("__this_symbol__");
const FALSE = "0";

// ---- The conversion context -------------------------------------------------------------

// The reading context of one reading of a script, with what the statements
// keep: the body, the open blocks, the units of names, the drawing and the
// orders, and the walk's records.
export function conversionContext(version, seed = new Map()) {
  const cx = readingContext(version);
  Object.assign(cx, {
    seed,
    units: new Map(),
    written: new Map(),
    higherUnits: new Map(),
    choices: new Map(),
    texts: new Map(),
    // Body stretches: one a statement, {lines, defines, mentions, inLoop, record}.
    body: [],
    blocks: new Blocks(),
    conds: 0,
    kind: "indicator",
    title: null,
    overlay: false,
    strategySettings: { capital: null, qty: null, qtyType: "", pyramiding: 0, commission: 0, slippage: 0 },
    params: [],
    lines: [],
    marks: [],
    levels: [],
    entries: [],
    exits: [],
    closes: [],
    dropped: [],
    ignored: [],
    sides: new Map(),
    outputs: [],
    // The walk's records of the top level, and of the loop being read.
    records: [],
    // A kept name used as a length: name -> the call and argument.
    lengthUses: new Map(),
    // Where each kept name was last assigned (a body index).
    lastSet: new Map(),
    // The function whose body is being read.
    fn: null,
  });
  cx.ownCall = (name, args) => ownCall(cx, name, args);
  cx.security = (args) => security(cx, args);
  cx.input = (name, args, whole) => input(cx, name, args, whole);
  cx.drawn = (name, args) => (name === "plot" ? plotLine(cx, args) : levelLine(cx, args));
  cx.usedAsLength = (code, name, arg) => usedAsLength(cx, code, name, arg);
  return cx;
}

const give = (cx, key, values = null) => new Give(key, cx.line, values);

const openIfs = (cx) => cx.blocks.open.filter((b) => b.kind === "if");
const inLoop = (cx) => cx.blocks.open.some((b) => b.kind === "for");
const depth = (cx) => cx.blocks.open.filter((b) => b.kind !== "fn").length;

// The guard of a line: the conditions of every open if, innermost last.
export function guardOf(cx) {
  const conds = openIfs(cx).map((b) => b.cond);
  if (conds.length === 0) return null;
  return conds.reduce((a, b) => `R.and(${a}, ${b})`);
}

const guardConstant = (cx) => openIfs(cx).every((b) => b.constant);

// A body stretch: the lines one statement wrote, with the names it defines.
function emit(cx, lines, defines = [], record = null) {
  const text = Array.isArray(lines) ? lines : [lines];
  const mentions = new Set();
  for (const line of text) for (const { name } of codeNames(line, HIGHER)) mentions.add(name);
  const stretch = { lines: text, defines: new Set(defines), mentions, inLoop: inLoop(cx), line: cx.line, record };
  cx.body.push(stretch);
  if (record) (cx.loopRecords ?? cx.records).push(record);
  return stretch;
}

// Whether a code name was given a JavaScript declaration in the open scope
// (the top of the build, or the innermost loop's body).
function declaredInScope(cx, code) {
  const scope = cx.blocks.open.filter((b) => b.kind === "for").pop() ?? cx;
  scope.jsNames ??= new Set();
  if (scope.jsNames.has(code)) return true;
  scope.jsNames.add(code);
  return false;
}

const letOrSet = (cx, code) => (declaredInScope(cx, code) ? `${code} =` : `let ${code} =`);

// Windowed calls a statement makes (outside higher-timeframe calls) are
// charged against the pass budget before it runs, in loops and outside them.
function chargeFor(cx, codes) {
  const windows = [];
  for (const code of codes) {
    const tree = code && readCode(code);
    if (!tree) continue;
    for (const node of nodesOf(tree)) {
      if (node.k !== "call" || !HEAVY.has(node.f)) continue;
      const short = SHORT.has(node.f) && node.args.length < PARAMS.get(node.f).length;
      for (const at of HEAVY.get(node.f)) {
        const arg = node.args[at - 1 - (short ? 1 : 0)];
        if (arg && !(arg.k === "lit")) windows.push(writeCode(arg));
      }
    }
  }
  if (windows.length) emit(cx, `R.charge(LOOPS, [${windows.join(", ")}], bars.length);`);
}

// ---- Names -----------------------------------------------------------------------------

function declareName(cx, name, info) {
  cx.names.set(name, { line: cx.line, depth: depth(cx), ...info });
  const block = cx.blocks.innermost;
  if (block && block.kind !== "fn") (block.declared ??= []).push(name);
}

// Names declared under an if or in a loop are forgotten when it closes.
function forget(cx, block) {
  for (const name of block.declared ?? []) {
    cx.names.delete(name);
    cx.fixed.delete("_" + name);
    cx.constants.delete("_" + name);
    cx.numbers.delete(name);
  }
}

function noteUnit(cx, code, unit, merge) {
  const old = cx.units.get(code);
  cx.units.set(code, merge && old !== undefined ? mergeUnits(old, unit) : unit);
  if (!cx.written.has(code)) cx.written.set(code, []);
  cx.written.get(code).push(unit);
}

// A value fitted for its name: a name holding a price takes a written number in points.
function fitFor(cx, code, value) {
  const price = cx.units.get(code) === "P" || cx.seed.get(code) === "P";
  return fitPrices(value, price ? "P" : null, cx);
}

// ---- Settings ----------------------------------------------------------------------------

const TYPED = new Map([
  ["input.integer", "input.int"],
  ["input.int", "input.int"],
  ["input.float", "input.float"],
  ["input.bool", "input.bool"],
  ["input.string", "input.string"],
  ["input.source", "input.source"],
  ["input.color", "input.color"],
]);
const TEXTS = new Set(["input.string", "input.color", "input.text_area"]);

function input(cx, name, args, whole) {
  let kind = name === "input.integer" ? "input.int" : name;
  const def = args.named.get("defval") ?? args.positional[0];
  const switchWritten = args.bools.has(0) || args.bools.has("defval");
  if (name === "input") {
    const type = args.named.get("type");
    if (type && isTextCode(type)) kind = TYPED.get(textOf(type)) ?? textOf(type);
    else if (switchWritten) kind = "input.bool";
    else if (def !== undefined && isTextCode(def)) kind = "input.string";
  }
  if (kind === "input.source" || (name === "input" && def !== undefined && SERIES_CODES.has(def))) {
    if (def === undefined) throw give(cx, STATEMENTS_SAID.sourceNoDefault);
    return def;
  }
  if (TEXTS.has(kind)) {
    if (def === undefined || !isTextCode(def)) throw give(cx, STATEMENTS_SAID.notNumber);
    return def;
  }
  const value = def === undefined ? null : evaluate(def);
  if (value === null) throw give(cx, STATEMENTS_SAID.notNumber);
  let key = whole ? cx.assigning : null;
  if (key === null) {
    for (let n = cx.params.length + 1; ; n++) {
      if (!cx.settings.has(`in${n}`)) {
        key = `in${n}`;
        break;
      }
    }
  }
  if (!isIdentifier(key) || BUILT_IN(key)) throw give(cx, NOT_A_NAME, { name: key });
  const title = args.named.get("title") ?? args.positional[1];
  const label = title !== undefined && isTextCode(title) ? textOf(title) : key;
  const isSwitch = kind === "input.bool";
  const float = kind === "input.float";
  const written = (arg) => {
    const code = args.named.get(arg);
    return code === undefined ? null : evaluate(code);
  };
  let min;
  let max;
  let step;
  if (isSwitch) {
    [min, max, step] = [0, 1, 1];
  } else {
    const whole0 = Number.isInteger(value);
    min = written("minval") ?? (value > 0 ? (whole0 && !float ? 1 : 0) : -1e9);
    max = written("maxval") ?? 1e9;
    const s = written("step");
    step = s !== null && s > 0 ? s : float || !whole0 ? 0.1 : 1;
  }
  const setting = { key, label, value, min, max, step };
  cx.settings.set(key, setting);
  cx.params.push(setting);
  return `p.${key}`;
}

// ---- Declarations and assignments ------------------------------------------------------

function assignment(cx, form) {
  const { name, op, kept } = form;
  const code = "_" + name;
  const guard = guardOf(cx);
  const declared = cx.names.get(name);
  if (op === "=" && form.value === `p.${name}` && cx.settings.has(name) && !declared) return;
  if (cx.functions.has(name)) throw give(cx, READER_SAID.twice, { name });
  if (op === ":=" && !declared) throw give(cx, STATEMENTS_SAID.beforeExists, { name });
  if (declared && op === "=" && declared.depth < depth(cx)) throw give(cx, STATEMENTS_SAID.againInside, { name });
  if (!declared) return declare(cx, name, code, form.value, kept, guard);
  return reassign(cx, name, code, form.value, declared, guard);
}

function declare(cx, name, code, value0, kept, guard) {
  const fitted = fitFor(cx, code, value0);
  const value = fitted.code;
  const stateful = isStateful(value, cx);
  if (stateful && guard && !guardConstant(cx)) cx.walk = true;
  const runGuard = guard && !guardConstant(cx) ? guard : null;
  if (kept) {
    if (guard) cx.walk = true;
    const stretch = emit(cx, [`const first${code} = R.first(${value});`, `let set${code};`, `let ${code} = first${code};`], [code, `first${code}`, `set${code}`], {
      type: "var",
      name: code,
      code: value,
      guard,
      runGuard,
      line: cx.line,
    });
    declaredInScope(cx, code);
    cx.lastSet.set(name, cx.body.indexOf(stretch));
  } else {
    emit(cx, `${letOrSet(cx, code)} ${value};`, [code], { type: "let", name: code, code: value, guard, runGuard, line: cx.line });
  }
  declareName(cx, name, { kept });
  noteUnit(cx, code, fitted.unit, false);
  const underIf = guard !== null;
  if (isFixed(value, cx) && (!underIf || guardConstant(cx))) cx.fixed.add(code);
  if (!underIf && !inLoop(cx)) {
    if (isConstant(value, cx) && !kept) cx.constants.add(code);
    const number = evaluate(value, (n) => (n[0] === "_" && cx.numbers.has(n.slice(1)) ? cx.numbers.get(n.slice(1)) : null));
    if (number !== null) cx.numbers.set(name, number);
    else {
      const tree = readCode(value);
      const choices = tree && tree.k === "call" && tree.f === "R.iff" ? writtenValues(tree, cx) : null;
      if (choices) cx.choices.set(name, choices);
    }
    if (isTextCode(value)) cx.texts.set(name, textOf(value));
  }
}

function reassign(cx, name, code, value0, declared, guard) {
  if (cx.lengthUses.has(name)) throw give(cx, TABLES_SAID.changes, cx.lengthUses.get(name));
  const fitted = fitFor(cx, code, value0);
  const value = fitted.code;
  const stateful = isStateful(value, cx);
  const constantGuard = guardConstant(cx);
  if (stateful && guard && !constantGuard) cx.walk = true;
  const readsSelf = codeNames(value, HIGHER).some((e) => e.name === code);
  const readsOwnPast = hasPrevOf(value, code);
  if (readsOwnPast || cx.past.has(name)) cx.walk = true;
  const runGuard = guard && !constantGuard ? guard : null;
  if (declared.kept) {
    if (readsSelf || mentionedSince(cx, name, code)) cx.walk = true;
    const stretch = emit(
      cx,
      [`set${code} = R.assign(${guard ?? "1"}, ${value}, set${code}, bars.length);`, `${code} = R.carry(set${code}, first${code});`],
      [code, `set${code}`],
      { type: "set", name: code, code: value, guard, runGuard, kept: true, line: cx.line },
    );
    cx.lastSet.set(name, cx.body.indexOf(stretch));
  } else {
    emit(cx, guard ? `${code} = R.iff(${guard}, ${value}, ${code});` : `${code} = ${value};`, [code], {
      type: "set",
      name: code,
      code: value,
      guard,
      runGuard,
      kept: false,
      line: cx.line,
    });
  }
  noteUnit(cx, code, fitted.unit, guard !== null || inLoop(cx) || fitted.unit === "Z");
  if (!(isFixed(value, cx) && !declared.kept && (!guard || constantGuard))) cx.fixed.delete(code);
  cx.constants.delete(code);
  cx.numbers.delete(name);
  cx.choices.delete(name);
  if (!guard && isTextCode(value)) cx.texts.set(name, textOf(value));
  else cx.texts.delete(name);
}

// Whether column code reads earlier bars of a name.
function hasPrevOf(code, name) {
  const tree = readCode(code);
  if (!tree) return false;
  for (const node of nodesOf(tree)) {
    if (node.k === "call" && node.f === "R.prev" && node.args[0]?.k === "name" && node.args[0].v === name) {
      const n = node.args[1];
      if (!(n?.k === "num" && n.v === 0)) return true;
    }
  }
  return false;
}

// Whether a kept name is mentioned by the conditions around, or by any body
// line or output written since its last assignment.
function mentionedSince(cx, name, code) {
  for (const block of openIfs(cx)) if (block.mentions?.has(code)) return true;
  const from = cx.lastSet.get(name) ?? -1;
  for (let k = from + 1; k < cx.body.length; k++) if (cx.body[k].mentions.has(code)) return true;
  return cx.outputs.some((o) => o.at > from && o.mentions.has(code));
}

// ---- Ifs, elses and loops -----------------------------------------------------------------

function namedCondition(cx, cond0) {
  const { code: cond } = fitPrices(cond0, null, cx);
  const name = `cond_${++cx.conds}`;
  const guard = guardOf(cx);
  if (isStateful(cond, cx) && guard && !guardConstant(cx)) cx.walk = true;
  emit(cx, `const ${name} = ${cond};`, [name], { type: "cond", name, code: cond, guard, runGuard: guard && !guardConstant(cx) ? guard : null, line: cx.line });
  const constant = isConstant(cond, cx) && guardConstant(cx);
  if (constant) cx.constants.add(name);
  if (isFixed(cond, cx)) cx.fixed.add(name);
  const mentions = new Set(codeNames(cond, HIGHER).map((e) => e.name));
  return { name, constant, mentions };
}

function openIf(cx, form, indent) {
  const cond = namedCondition(cx, form.cond);
  cx.blocks.push({ kind: "if", indent, cond: cond.name, chain: cond.name, constant: cond.constant, mentions: cond.mentions, plainElse: false });
}

function openElse(cx, form, indent) {
  const before = cx.blocks.elseOf(indent, cx.line);
  if (form.cond === null) {
    cx.blocks.push({ kind: "if", indent, cond: `R.not(${before.chain})`, chain: null, constant: before.constant, mentions: before.mentions, plainElse: true });
    return;
  }
  const cond = namedCondition(cx, form.cond);
  cx.blocks.push({
    kind: "if",
    indent,
    cond: `R.and(R.not(${before.chain}), ${cond.name})`,
    chain: `R.or(${before.chain}, ${cond.name})`,
    constant: before.constant && cond.constant,
    mentions: new Set([...before.mentions, ...cond.mentions]),
    plainElse: false,
  });
}

function openLoop(cx, form, indent) {
  const step = form.step ?? "null";
  const record = { type: "for", counter: form.name, start: form.start, end: form.end, step: form.step, body: [], line: cx.line };
  emit(cx, `for (const ${form.name} of R.steps(${form.start}, ${form.end}, ${step}, LOOPS)) {`, [], record);
  const block = cx.blocks.push({ kind: "for", indent, counter: form.counter, record, outer: cx.loopRecords ?? null, line: cx.line });
  cx.loopRecords = record.body;
  declareName(cx, form.counter, { loop: true });
  cx.fixed.add(form.name);
  cx.units.set(form.name, "F");
  return block;
}

function closeLoop(cx, block) {
  cx.loopRecords = block.outer;
  emit(cx, "}");
  cx.names.delete(block.counter);
  forget(cx, block);
}

// ---- The script's own functions ------------------------------------------------------------

// Reads with the function's parameters as names (fixed inside it), then
// puts the names around back as they were.
function withParams(cx, fn, read) {
  const saved = new Map();
  const keep = (name) => {
    if (!saved.has(name)) saved.set(name, { info: cx.names.get(name), fixed: cx.fixed.has("_" + name), unit: cx.units.get("_" + name) });
  };
  for (const p of fn.params) {
    keep(p);
    cx.names.set(p, { param: true, depth: depth(cx) });
    cx.fixed.add("_" + p);
    cx.units.set("_" + p, "A");
  }
  const outer = cx.fn;
  cx.fn = { ...fn, keep, locals: new Set() };
  try {
    return read(cx.fn);
  } finally {
    for (const [name, was] of saved) {
      if (was.info === undefined) cx.names.delete(name);
      else cx.names.set(name, was.info);
      if (was.fixed) cx.fixed.add("_" + name);
      else cx.fixed.delete("_" + name);
      if (was.unit === undefined) cx.units.delete("_" + name);
      else cx.units.set("_" + name, was.unit);
    }
    cx.fn = outer;
  }
}

// A parameter used as a length makes it a length of the function; a kept
// name used so may not be assigned again.
function usedAsLength(cx, code, name, arg) {
  const pine = code[0] === "_" ? code.slice(1) : null;
  if (pine === null) return;
  if (cx.fn && cx.fn.params.includes(pine)) cx.fn.lengths.add(cx.fn.params.indexOf(pine));
  else if (cx.names.get(pine)?.kept) cx.lengthUses.set(pine, { name, arg });
}

// How many calls of the script's functions one value of this code costs.
function callCount(cx, codes) {
  let total = 0;
  for (const code of codes) for (const f of callsIn(code)) if (f[0] === "_" && cx.functions.has(f.slice(1))) total += cx.functions.get(f.slice(1)).calls;
  return total;
}

function registerFunction(cx, fn) {
  fn.calls = 1 + callCount(cx, [...fn.lines.map((l) => l.code), fn.answer]);
  if (fn.calls > MAX_CALLS) throw give(cx, STATEMENTS_SAID.calls, { n: MAX_CALLS });
  const codes = [...fn.lines.map((l) => l.code), fn.answer];
  fn.stateful = fn.readsOwnPast || codes.some((c) => isStateful(c, cx) || /\bR\.prev\(/.test(c));
  fn.readsPast = codes.some((c) => /\bR\.prev\(/.test(c) || isStateful(c, cx));
  fn.several = fn.answer.startsWith("[");
  fn.around = new Map(cx.units);
  cx.functions.set(fn.name, fn);
}

function oneLineFunction(cx, header) {
  const fn = { name: header.name, line: cx.line, params: header.params, defaults: header.defaults, lengths: new Set(), lines: [], readsOwnPast: false };
  const answer = withParams(cx, fn, () => fitPrices(readExpression(header.body, cx), null, cx).code);
  fn.answer = answer;
  const params = header.params.map((p) => "_" + p).join(", ");
  const text = `const _${header.name} = (${params}) => ${answer};`;
  registerFunction(cx, fn);
  emit(cx, text, ["_" + header.name], { type: "fn", name: "_" + header.name, params: header.params.map((p) => "_" + p), body: [], answer, text, readsOwnPast: false, line: fn.line });
}

// A block function, read once its block has closed.
function blockFunction(cx, block) {
  const { header } = block;
  const line = cx.line;
  const fn = { name: header.name, line: block.line, params: header.params, defaults: header.defaults, lengths: new Set(), lines: [], readsOwnPast: false };
  const shapes = blockBody(header.name, header.params, block.body, block.line);
  const texts = [];
  const records = [];
  withParams(cx, fn, (scope) => {
    for (const shape of shapes) {
      cx.line = shape.line;
      const parser = new Parser(shape.value, cx);
      let value;
      if (shape.kind === "several") {
        value = parser.several();
        parser.end();
      } else {
        value = parser.expr(0);
        parser.end();
      }
      value = fitPrices(value, null, cx).code;
      if (shape.kind === "several") {
        const names = shape.names.map((n, k) => (n === "_" ? `_${k}_` : "_" + n));
        shape.names.forEach((n) => {
          if (n === "_") return;
          scope.keep(n);
          cx.names.set(n, { local: true, depth: depth(cx) });
          scope.locals.add(n);
        });
        texts.push(`let [${names.join(", ")}] = ${value};`);
        fn.lines.push({ names: shape.names, code: value });
        records.push({ type: "tuple", names, code: value, line: shape.line });
        continue;
      }
      if (shape.kind === "answer" && shape.name === null) {
        fn.answer = value;
        continue;
      }
      const code = "_" + shape.name;
      if (shape.op === ":=" && !scope.locals.has(shape.name) && !header.params.includes(shape.name)) throw new Give(STATEMENTS_SAID.beforeExists, shape.line, { name: shape.name });
      if (shape.op === ":=" && hasPrevOf(value, code)) {
        fn.readsOwnPast = true;
        cx.walk = true;
      }
      if (shape.op === "=") {
        scope.keep(shape.name);
        cx.names.set(shape.name, { local: true, depth: depth(cx) });
        scope.locals.add(shape.name);
        if (isFixed(value, cx)) cx.fixed.add(code);
        else cx.fixed.delete(code);
        texts.push(`let ${code} = ${value};`);
        records.push({ type: "let", name: code, code: value, line: shape.line });
      } else {
        if (!isFixed(value, cx)) cx.fixed.delete(code);
        texts.push(`${code} = ${value};`);
        records.push({ type: "set", name: code, code: value, line: shape.line });
      }
      fn.lines.push({ name: shape.name, code: value });
      if (shape.kind === "answer") fn.answer = code;
    }
  });
  cx.line = line;
  const params = header.params.map((p) => "_" + p).join(", ");
  const lines = [`const _${header.name} = (${params}) => {`, ...texts.map((t) => "  " + t), `  return ${fn.answer};`, "};"];
  registerFunction(cx, fn);
  emit(cx, lines, ["_" + header.name], {
    type: "fn",
    name: "_" + header.name,
    params: header.params.map((p) => "_" + p),
    body: records,
    answer: fn.answer,
    text: lines.join("\n"),
    readsOwnPast: fn.readsOwnPast,
    line: fn.line,
  });
}

function ownCall(cx, name, args) {
  const fn = cx.functions.get(name);
  if (args.positional.length > fn.params.length) throw give(cx, STATEMENTS_SAID.moreArgs, { name });
  const placed = placeNamed(name, fn.params, args.positional, args.named, false, cx.line);
  const full = fn.params.map((arg, k) => {
    const code = placed[k] ?? fn.defaults[k];
    if (code === undefined || code === null) throw give(cx, STATEMENTS_SAID.without, { name, arg });
    return code;
  });
  for (const k of fn.lengths) {
    if (!isFixed(full[k], cx)) throw give(cx, TABLES_SAID.changes, { name, arg: fn.params[k] });
    usedAsLength(cx, full[k], name, fn.params[k]);
  }
  if (fn.readsPast) for (const code of full) cx.readInPast(code);
  return `_${name}(${full.join(", ")})`;
}

// ---- Higher timeframes ------------------------------------------------------------------

// How deeply higher-timeframe calls nest in a text.
function higherDepth(text) {
  let most = 0;
  const open = [];
  let depth0 = 0;
  const toks = text.match(/"(?:[^"\\]|\\.)*"|R\.higher\(|[()]/g) ?? [];
  for (const tok of toks) {
    if (tok === "R.higher(") {
      depth0++;
      open.push(depth0);
      most = Math.max(most, open.length);
    } else if (tok === "(") depth0++;
    else if (tok === ")") {
      if (open[open.length - 1] === depth0) open.pop();
      depth0--;
    }
  }
  return most;
}

const LOOKAHEAD_OFF = new Set([FALSE, textCode("barmerge.lookahead_off")]);
const GAPS_OFF = new Set([FALSE, textCode("barmerge.gaps_off")]);
const SECURITY_NAMED = new Set(["gaps", "lookahead", "ignore_invalid_symbol"]);

function security(cx, args) {
  const arg = (a) => give(cx, TABLES_SAID.arg, { name: "request.security", arg: a });
  for (const key of args.named.keys()) if (!SECURITY_NAMED.has(key)) throw arg(key);
  if (args.positional.length > 6) throw arg("currency");
  const [symbol, timeframe, expression] = args.positional;
  if (symbol !== THIS_SYMBOL) throw give(cx, STATEMENTS_SAID.otherSymbol);
  if (expression === undefined) throw give(cx, STATEMENTS_SAID.nothing);
  const lookahead = args.named.get("lookahead") ?? args.positional[4];
  if (lookahead !== undefined && !LOOKAHEAD_OFF.has(lookahead)) throw give(cx, STATEMENTS_SAID.lookahead);
  const gaps = args.named.get("gaps") ?? args.positional[3];
  if (gaps !== undefined && !GAPS_OFF.has(gaps)) throw arg("gaps");
  if (timeframe === undefined || (isTextCode(timeframe) && timeframeSeconds(textOf(timeframe)) === 0)) {
    throw give(cx, STATEMENTS_SAID.timeframe, { timeframe: timeframe === undefined ? "" : isTextCode(timeframe) ? textOf(timeframe) : timeframe });
  }
  // The stretches that define what the expression reads, and what those read.
  const wanted = new Set(codeNames(expression, HIGHER).filter((e) => !e.called || e.name[0] === "_").map((e) => e.name));
  const chosen = new Set();
  // The script's names, and the conditions and kept-name columns the statements made.
  const script = (n) => n[0] === "_" || /^(?:cond|first|set)_/.test(n);
  for (let changed = true; changed; ) {
    changed = false;
    for (const name of [...wanted]) {
      if (!script(name)) continue;
      const defining = cx.body.map((s, k) => [s, k]).filter(([s]) => s.defines.has(name));
      if (defining.length === 0 || defining.some(([s]) => s.inLoop)) throw give(cx, STATEMENTS_SAID.rebuild, { name: name.replace(/^_/, "") });
      for (const [s, k] of defining) {
        if (chosen.has(k)) continue;
        chosen.add(k);
        changed = true;
        for (const n of s.mentions) wanted.add(n);
      }
    }
  }
  const copied = [...chosen].sort((a, b) => a - b).flatMap((k) => cx.body[k].lines);
  const nesting = 1 + Math.max(higherDepth(expression), ...copied.map(higherDepth), 0);
  if (nesting > MAX_HIGHER) throw give(cx, STATEMENTS_SAID.nests, { n: MAX_HIGHER });
  const text = ["R.higher(bars, " + timeframe + ", (bars) => {", PREAMBLE + copied.join("\n"), `return ${expression};`, "})"].join("\n");
  const tree = readCode(expression);
  cx.higherUnits.set(text, tree ? measure(tree, { cx, check: null, ticks: false, changed: false }).unit : "?");
  return text;
}

// ---- Drawing -----------------------------------------------------------------------------

const PLOT_ARGS = ["series", "title", "color", "linewidth", "style", "trackprice", "histbase", "offset", "join", "editable", "show_last", "display"];
const HLINE_ARGS = ["price", "title", "color", "linestyle", "linewidth", "editable", "display"];
const MARK_ARGS = ["series", "title", "style", "location", "color", "offset", "text", "textcolor", "editable", "size", "show_last", "display"];
const SHOWN = new Set([textCode("display.all"), textCode("display.pane")]);
const LINE_STYLES = new Set([textCode("plot.style_line"), textCode("plot.style_linebr")]);

// The arguments of a drawing call by name.
function drawingArgs(cx, name, names, args) {
  const placed = placeNamed(name, names, args.positional, args.named, false, cx.line);
  const byName = new Map();
  placed.forEach((code, k) => {
    if (code !== undefined) byName.set(names[k] ?? String(k + 1), code);
  });
  return byName;
}

const given = (code) => code !== undefined && code !== FALSE && code !== '""' && code !== "null";

// A colour place: each text in it is kept only when it is a hexadecimal
// colour, else it takes the default.
export function colourPlace(code, fallback) {
  if (code === undefined || code === "null") return textCode(fallback);
  const tree = readCode(code);
  if (!tree) return textCode(fallback);
  const fix = (node) => {
    if (node.k === "str") return readCode(colourCode(node.v)).k === "str" ? node : { k: "str", v: fallback };
    if (node.k === "lit") return { k: "str", v: fallback };
    if (node.k === "call") return { ...node, args: node.args.map((a, k) => (node.f === "R.iff" && k === 0 ? a : fix(a))) };
    return node;
  };
  return writeCode(fix(tree));
}

// An output: a drawn or ordered value, kept so that it can be captured at its
// line when a name it reads is assigned again later.
function output(cx, code, role) {
  const n = cx.outputs.length + 1;
  const mentions = new Set(codeNames(code, HIGHER).map((e) => e.name));
  const guard = guardOf(cx);
  const out = { n, code, role, at: cx.body.length - 1, inLoop: inLoop(cx), mentions, line: cx.line, guard };
  cx.outputs.push(out);
  if (isStateful(code, cx) && guard && !guardConstant(cx)) cx.walk = true;
  (cx.loopRecords ?? cx.records).push({ type: "out", out, code, guard, runGuard: guard && !guardConstant(cx) ? guard : null, line: cx.line });
  return out;
}

// A drawing's title when it is written as text (second in place, or
// `title=`): the name the drawn piece goes by; else none.
function titleOf(a) {
  const title = a.get("title");
  return title !== undefined && isTextCode(title) ? textOf(title) : null;
}

function plotLine(cx, args) {
  const a = drawingArgs(cx, "plot", PLOT_ARGS, args);
  const series = a.get("series");
  if (series === undefined) throw give(cx, STATEMENTS_SAID.nothingToMark, { name: "plot" });
  if (a.has("display") && !SHOWN.has(a.get("display"))) return;
  if (a.has("style") && !LINE_STYLES.has(a.get("style"))) cx.dropped.push("plot style");
  for (const extra of ["trackprice", "histbase", "show_last"]) if (given(a.get(extra))) cx.dropped.push(extra);
  chargeFor(cx, [series]);
  const fitted = fitPrices(series, null, cx);
  const offset = a.get("offset");
  const width = a.has("linewidth") ? numberOf(a.get("linewidth")) : null;
  const colour = fitPrices(colourPlace(a.get("color"), "#f0b429"), null, cx).code;
  cx.lines.push({ values: output(cx, fitted.code, "line"), unit: fitted.unit, offset, colour: output(cx, colour, "colour"), width: width ?? 1.4, name: titleOf(a) });
}

function levelLine(cx, args) {
  const a = drawingArgs(cx, "hline", HLINE_ARGS, args);
  const price = a.get("price");
  if (price === undefined) throw give(cx, STATEMENTS_SAID.nothingToMark, { name: "hline" });
  if (a.has("display") && !SHOWN.has(a.get("display"))) return;
  const fitted = fitPrices(price, null, cx);
  cx.levels.push({ value: fitted.code, unit: fitted.unit, colour: colourPlace(a.get("color"), "#3a4356") });
}

const WHERE = new Map([
  [textCode("location.belowbar"), "below"],
  [textCode("location.absolute"), "absolute"],
]);
const DROPPED_WHERE = new Map([
  [textCode("location.top"), "location.top"],
  [textCode("location.bottom"), "location.bottom"],
]);

function marks(cx, name, args) {
  const a = drawingArgs(cx, name, MARK_ARGS, args);
  const series = a.get("series");
  if (series === undefined) throw give(cx, STATEMENTS_SAID.nothingToMark, { name });
  if (a.has("display") && !SHOWN.has(a.get("display"))) return;
  const location = a.get("location");
  if (DROPPED_WHERE.has(location)) cx.dropped.push(DROPPED_WHERE.get(location));
  for (const extra of ["size", "text", "show_last"]) if (given(a.get(extra))) cx.dropped.push(`${name} ${extra}`);
  if (name === "plotshape" && a.has("style") && a.get("style") !== textCode("shape.circle")) cx.dropped.push("plotshape style");
  chargeFor(cx, [series]);
  const cond = fitPrices(series, null, cx).code;
  const colour = colourPlace(a.get("color"), "#59a5ff");
  cx.marks.push({ cond: output(cx, cond, "mark"), where: WHERE.get(location) ?? "above", colour: output(cx, colour, "colour"), offset: a.get("offset"), name: titleOf(a) });
}

// ---- Orders -------------------------------------------------------------------------------

const PRICE_PLACES = ["stop", "limit", "profit_price"];
const TICK_PLACES = ["loss", "profit", "trail_points", "trail_offset"];

// An id or entry name: written as text, or a name assigned plain text.
function idText(cx, call, arg, code) {
  if (isTextCode(code)) return textOf(code);
  if (code[0] === "_" && cx.texts.has(code.slice(1))) return cx.texts.get(code.slice(1));
  throw give(cx, STATEMENTS_SAID.notText, { name: call, arg });
}

function order(cx, form) {
  const call = form.name;
  if (cx.kind !== "strategy") throw give(cx, STATEMENTS_SAID.notStrategy);
  const args = orderArgs(call, form.args.positional, form.args.named, cx.line);
  const fitted = new Map();
  for (const [arg, code] of args) {
    const want = PRICE_PLACES.includes(arg) ? "P" : TICK_PLACES.includes(arg) ? "T" : null;
    if (!want) continue;
    const f = fitPrices(code, want, cx);
    if (f.unit === "?" || f.unit === "A" || f.unit === "S" || (want === "P" && f.unit !== "P" && f.unit !== "Z")) {
      throw give(cx, STATEMENTS_SAID.unitless, { name: call, arg });
    }
    fitted.set(arg, f.code);
  }
  const guard = guardOf(cx);
  const when0 = args.get("when");
  const when = guard && when0 !== undefined ? `R.and(${guard}, ${when0})` : (guard ?? when0 ?? "1");
  const codes = [when, ...fitted.values(), args.get("qty")].filter((c) => c !== undefined);
  chargeFor(cx, codes);
  const rule = { when: output(cx, when, "when") };
  for (const [arg, code] of fitted) {
    const field = arg === "profit_price" ? "limit" : arg === "trail_points" ? "trail" : arg;
    if (arg === "trail_offset" || (arg === "profit_price" && fitted.has("limit"))) continue;
    rule[field] = output(cx, code, field);
  }
  if (call === "strategy.entry") {
    const id = args.has("id") ? idText(cx, call, "id", args.get("id")) : `entry${cx.entries.length + 1}`;
    const direction = args.get("direction");
    const dir = direction === "1" ? 1 : direction === "R.neg(1)" ? -1 : null;
    if (dir === null) throw give(cx, STATEMENTS_SAID.direction);
    cx.sides.set(id, dir);
    if (args.has("qty")) {
      rule.qty = output(cx, args.get("qty"), "qty");
      if (!cx.ignored.includes("qty")) cx.ignored.push("qty");
    }
    cx.entries.push({ id, dir, ...rule });
  } else if (call === "strategy.close_all") {
    cx.closes.push({ id: "*", dir: 0, ...rule });
  } else if (call === "strategy.close") {
    const id = args.has("id") ? idText(cx, call, "id", args.get("id")) : "*";
    cx.closes.push({ id, dir: cx.sides.get(id) ?? 0, ...rule });
  } else {
    const id = args.has("id") ? idText(cx, call, "id", args.get("id")) : `exit${cx.exits.length + 1}`;
    const from = args.has("from_entry") ? idText(cx, call, "from_entry", args.get("from_entry")) : "*";
    cx.exits.push({ id, from, dir: cx.sides.get(from) ?? 0, ...rule });
  }
}

// ---- The declaration line -----------------------------------------------------------------

const STRATEGY_ONLY = ["process_orders_on_close", "calc_on_order_fills", "use_bar_magnifier"];
const IGNORED = ["initial_capital", "pyramiding", "commission_type", "commission_value", "slippage", "margin_long", "margin_short", "currency", "close_entries_rule"];

function declaration(cx, form) {
  const { name, args } = form;
  const arg = (a) => give(cx, TABLES_SAID.arg, { name, arg: a });
  const title = args.named.get("title") ?? args.positional[0];
  if (title !== undefined && isTextCode(title)) cx.title = textOf(title);
  const overlay = args.named.get("overlay") ?? args.positional[2];
  cx.overlay = overlay === "1";
  for (const a of ["timeframe", "resolution", ...(name === "strategy" ? STRATEGY_ONLY : [])]) if (given(args.named.get(a))) throw arg(a);
  const fourth = args.positional[3];
  if (fourth !== undefined && isTextCode(fourth) && !textOf(fourth).startsWith("format.")) throw arg("resolution");
  if (name !== "strategy") return;
  cx.kind = "strategy";
  const number = (a) => {
    const code = args.named.get(a);
    return code === undefined ? null : evaluate(code);
  };
  const type = args.named.get("default_qty_type");
  cx.strategySettings = {
    capital: number("initial_capital"),
    qty: number("default_qty_value"),
    qtyType: type !== undefined && isTextCode(type) ? textOf(type) : "",
    pyramiding: number("pyramiding") ?? 0,
    commission: number("commission_value") ?? 0,
    slippage: number("slippage") ?? 0,
  };
  for (const a of IGNORED) if (args.named.has(a)) cx.ignored.push(a);
}

// ---- Several values ------------------------------------------------------------------------

function several(cx, form) {
  for (const n of form.names) if (n !== "_" && (cx.names.has(n) || cx.functions.has(n))) throw give(cx, READER_SAID.twice, { name: n });
  const codes = form.names.map((n, k) => (n === "_" ? `_${k}_` : "_" + n));
  chargeFor(cx, [form.call]);
  const fitted = fitPrices(form.call, null, cx);
  const tree = readCode(fitted.code);
  let units = fitted.units ?? null;
  if (!units && tree?.k === "call") {
    const source = tree.args[0] ? measure(tree.args[0], { cx, check: null, ticks: false, changed: false }).unit : "?";
    units = severalUnits(tree, source);
  }
  const guard = guardOf(cx);
  if (isStateful(fitted.code, cx) && guard && !guardConstant(cx)) cx.walk = true;
  emit(cx, `let [${codes.join(", ")}] = ${fitted.code};`, codes, { type: "tuple", names: codes, code: fitted.code, guard, runGuard: guard && !guardConstant(cx) ? guard : null, line: cx.line });
  form.names.forEach((n, k) => {
    if (n === "_") return;
    declareName(cx, n, {});
    noteUnit(cx, "_" + n, units?.[k] ?? "?", false);
  });
}

// ---- Reading the lines ---------------------------------------------------------------------

// Closes the blocks a line at this indentation ends.
function closeBlocks(cx, indent) {
  for (const block of cx.blocks.close(indent)) {
    if (block.kind === "fn") blockFunction(cx, block);
    else if (block.kind === "for") closeLoop(cx, block);
    else forget(cx, block);
  }
}

// One statement.
function statement(cx, text, indent) {
  const open = cx.blocks.innermost;
  if (open?.kind === "fn" && indent > open.indent) {
    open.body.push({ text, line: cx.line });
    return;
  }
  closeBlocks(cx, indent);
  const form = lineForm(text, cx);
  switch (form.form) {
    case "function":
      if (form.body) oneLineFunction(cx, form);
      else cx.blocks.push({ kind: "fn", indent, header: form, body: [], line: cx.line });
      return;
    case "for":
      openLoop(cx, form, indent);
      return;
    case "else":
      openElse(cx, form, indent);
      return;
    case "if":
      openIf(cx, form, indent);
      return;
    case "assign":
      chargeFor(cx, [form.value]);
      assignment(cx, form);
      return;
    case "declare":
      declaration(cx, form);
      return;
    case "several":
      several(cx, form);
      return;
    case "order":
      order(cx, form);
      return;
    case "marks":
      marks(cx, form.name, form.args);
      return;
    case "line":
      plotLine(cx, form.args);
      return;
    case "level":
      levelLine(cx, form.args);
      return;
    case "cosmetic":
      cx.dropped.push(form.name);
      return;
    default:
      return;
  }
}

// Reads every line of a cleaned script into the context.
export function readLines(cx, text) {
  const lines = joinWrapped(text.split("\n"));
  lines.forEach((raw, k) => {
    const line = dropComment(raw).trim();
    if (line === "") return;
    cx.line = k + 1;
    statement(cx, line, indentOf(raw));
  });
  cx.line = lines.length;
  for (const block of cx.blocks.close(-1)) {
    if (block.kind === "fn") blockFunction(cx, block);
    else if (block.kind === "for") {
      cx.line = block.line;
      throw give(cx, STATEMENTS_SAID.neverClosed);
    } else forget(cx, block);
  }
  return cx;
}

