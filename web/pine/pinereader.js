// The reading half of the script translator: it cleans the pasted text,
// joins wrapped lines, cuts a line into tokens, reads expressions into column
// code, reads function headers, and recognises the forms of line the
// translator accepts. What it cannot read it refuses by name, on its line,
// with a sentence that says what the problem is.
//
// The reading context belongs to the conversion, which fills it as it goes:
// the names the script declared, its settings and functions, which values are
// fixed, and the hooks for the calls whose meaning is the conversion's own
// (the script's functions, higher timeframes, settings, drawing calls).
import { Give, NOT_A_NAME, isIdentifier, scriptName, textCode, numberCode, colourCode, callsIn, isTextCode, textOf, numberOf, evaluate, madeOf } from "./pinebase.js";
import {
  SERIES,
  FUNCS,
  TUPLES,
  PARAMS,
  STATEFUL,
  STRATEGY_LABEL,
  BARE_V4,
  BARE_COLOURS,
  COSMETIC,
  DECLARED,
  TABLES_SAID,
  colourOf,
  isStrategyState,
  isConstantName,
  isConstant,
  isShort,
  placeNamed,
  checkArgs,
  blankOut,
  namesReadIn,
} from "./pinetables.js";

export const READER_SAID = Object.freeze({
  near: 'could not read the expression near "{near}"',
  switchValue: "uses switch as a value, which is not supported yet",
  outsideSecurity: "reads {name} outside request.security, which this cannot translate",
  unknown: 'does not say what "{name}" is',
  severalAsValue: "calls {name}(), which returns several series \u2014 write it as {shape} = {name}(\u2026)",
  cannotUse: "uses {name}(), which this cannot translate",
  deep: "has an expression nested too deeply, which this cannot translate",
  headerNear: 'has a function "{name}" whose arguments this cannot read near "{near}"',
  headerTwice: 'has a function "{name}" that names the argument "{arg}" twice',
  headerDefault: 'has a function "{name}" whose argument "{arg}" does not default to a fixed value',
  twice: 'declares "{name}" a second time, which this cannot translate',
  loopStart: "has a loop whose start is not a number: {name} changes from bar to bar",
  loopEnd: "has a loop whose end is not a number: {name} changes from bar to bar",
  loopStep: "has a loop whose step is not a number: {name} changes from bar to bar",
  noStart: "has a loop with no start",
  noEnd: "has a loop with no end",
  noStep: "has a loop with no step",
  zeroStep: "has a loop whose step is 0, so it would never end",
  away: "has a loop whose step goes away from its end, so it would never end",
  orphanElse: "has an else with no if above it",
  takenTwice: 'takes "{name}" twice from one call',
  line: "has a line this cannot translate",
  severalFrom: "takes several values from {name}(), which this cannot translate",
  loopControl: "uses {name} inside a loop, which is not supported yet",
  switchLine: "uses switch, which is not supported yet",
  lineInside: 'has a line inside "{name}" this cannot translate',
  empty: 'has a function "{name}" with nothing in it',
});

// How deeply one expression may nest before it is refused: far below what
// the page's call stack allows, and far above what a script needs.
export const MAX_NESTING = 200;

// How many following lines one line may take in.
const MAX_JOINS = 40;

// ---- Cleaning ------------------------------------------------------------------------

const UNICODE_SPACES = /[\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]/g;
const INVISIBLE = /[\u00ad\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\ufeff]/;
const CURLY_DOUBLE = "\u201c\u201d\u201e\u201f";
const CURLY_SINGLE = "\u2018\u2019\u201a\u201b";

// The text as a word processor's paste would have been typed: line breaks as
// LF, Unicode spaces as spaces, and outside strings and comments curly quotes
// as plain ones, invisible characters gone and dashes used as minus signs as
// `-`. Comments are left as they are.
export function clean(text) {
  const s = String(text).replace(/\r\n?/g, "\n").replace(UNICODE_SPACES, " ");
  let out = "";
  let quote = null; // the plain quote of the open string
  let curly = null; // the curly quotes that also close it
  let comment = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === "\n") {
      quote = null;
      comment = false;
      out += c;
    } else if (comment) {
      out += c;
    } else if (quote) {
      if (c === "\\" && i + 1 < s.length && s[i + 1] !== "\n") {
        out += c + s[++i];
      } else if (c === quote || (curly && curly.includes(c))) {
        out += quote;
        quote = null;
      } else {
        out += c;
      }
    } else if (c === "/" && s[i + 1] === "/") {
      comment = true;
      out += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      curly = null;
      out += c;
    } else if (CURLY_DOUBLE.includes(c)) {
      quote = '"';
      curly = CURLY_DOUBLE;
      out += quote;
    } else if (CURLY_SINGLE.includes(c)) {
      quote = "'";
      curly = CURLY_SINGLE;
      out += quote;
    } else if (INVISIBLE.test(c)) {
      // dropped
    } else if (c === "\u2013" || c === "\u2212") {
      out += "-";
    } else {
      out += c;
    }
  }
  return out;
}

// The script's language version: the number of the first `//@version=N` line, 0 when none.
export function versionOf(text) {
  const m = /^[ \t]*\/\/[ \t]*@version[ \t]*=[ \t]*([0-9]+)/m.exec(text);
  return m ? Number(m[1]) : 0;
}

// ---- Lines -------------------------------------------------------------------------

// The line up to its `//` comment (a `//` inside a quoted string is text).
export function dropComment(line) {
  let quote = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === "/" && line[i + 1] === "/") {
      return line.slice(0, i);
    }
  }
  return line;
}

// Indentation: a space counts 1, a tab 4.
export function indentOf(line) {
  let n = 0;
  for (const c of line) {
    if (c === " ") n += 1;
    else if (c === "\t") n += 4;
    else break;
  }
  return n;
}

const count = (text, chars) => [...text].filter((c) => chars.includes(c)).length;

// A line that cannot end where it does: brackets left open, or an operator,
// a comma or a word of logic at its end.
function dangles(line) {
  const plain = blankOut(line, true).trim();
  if (plain === "" || plain.endsWith("=>")) return false;
  if (count(plain, "([") > count(plain, ")]")) return true;
  return /(?:[+\-*/%,?:<>!=]|(?:^|[^\w.])(?:and|or|not))$/.test(plain);
}

const OPENER = /^(?:if|else|for|while)(?![\w.])/;

// A next line that carries on the current one: it begins with an operator
// (a minus only when a space follows it) or a word of logic, and not with a
// number; and the current line opens no block.
function continues(line, next) {
  const head = next.trimStart();
  if (/^[0-9]/.test(head) || /^[+-][0-9]/.test(head)) return false;
  if (!/^(?:[?:+*/%<>!=]|- |(?:and|or)(?![\w.]))/.test(head)) return false;
  const own = dropComment(line).trim();
  return !OPENER.test(own) && !own.endsWith("=>");
}

// Wrapped lines joined onto the line they continue; the lines taken in become
// empty, so every line keeps its number.
export function joinWrapped(lines) {
  const out = lines.slice();
  for (let i = 0; i < out.length; i++) {
    if (out[i].trim() === "") continue;
    for (let joins = 0; joins < MAX_JOINS; joins++) {
      let j = i + 1;
      while (j < out.length && out[j].trim() === "") j++;
      if (j >= out.length || !(dangles(out[i]) || continues(out[i], out[j]))) break;
      out[i] = dropComment(out[i]).trimEnd() + " " + dropComment(out[j]).trim();
      for (let k = i + 1; k <= j; k++) out[k] = "";
    }
  }
  return out;
}

// ---- Tokens ----------------------------------------------------------------------

const TWO = new Set(["==", "!=", "<=", ">=", "=>", ":=", "+=", "-=", "*=", "/="]);
const HEX = /[0-9A-Fa-f]/;

// The tokens of a text: {t, v, raw?}, t one of nl, str, num, name, op, end.
export function tokenise(text) {
  const toks = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text[i];
    if (c === " " || c === "\t") {
      i++;
    } else if (c === "\n") {
      toks.push({ t: "nl" });
      i++;
    } else if (c === "/" && text[i + 1] === "/") {
      while (i < n && text[i] !== "\n") i++;
    } else if (c === "#" && /^[0-9A-Fa-f]{3}/.test(text.slice(i + 1, i + 4))) {
      let j = i + 1;
      while (j < n && j - i <= 8 && HEX.test(text[j])) j++;
      toks.push({ t: "str", v: text.slice(i, j) });
      i = j;
    } else if (c === '"' || c === "'") {
      let v = "";
      let j = i + 1;
      while (j < n && text[j] !== c) {
        if (text[j] === "\\" && j + 1 < n) j++;
        v += text[j++];
      }
      toks.push({ t: "str", v });
      i = j + 1;
    } else if (/[0-9]/.test(c) || (c === "." && /[0-9]/.test(text[i + 1] ?? ""))) {
      let j = i;
      while (j < n && /[0-9.]/.test(text[j])) j++;
      const exp = /^[eE][+-]?[0-9]+/.exec(text.slice(j));
      if (exp) j += exp[0].length;
      const raw = text.slice(i, j);
      toks.push({ t: "num", v: Number(raw), raw });
      i = j;
    } else if (/[A-Za-z_]/.test(c)) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_.]/.test(text[j])) j++;
      toks.push({ t: "name", v: text.slice(i, j) });
      i = j;
    } else if (TWO.has(text.slice(i, i + 2))) {
      toks.push({ t: "op", v: text.slice(i, i + 2) });
      i += 2;
    } else {
      toks.push({ t: "op", v: c });
      i++;
    }
  }
  toks.push({ t: "end" });
  return toks;
}

const nearOf = (tok) => (tok.t === "num" ? tok.raw : tok.t === "nl" || tok.t === "end" ? tok.t : tok.v);
const isOp = (tok, v) => tok?.t === "op" && tok.v === v;
const isWord = (tok, v) => tok?.t === "name" && tok.v === v;

// ---- The reading context ----------------------------------------------------------

// A fresh reading context. The conversion keeps it up to date line by line;
// the hooks are its answers for the calls whose meaning it owns.
export function readingContext(version = 0) {
  return {
    line: 0,
    version,
    // The script's names: name -> what the conversion keeps about it.
    names: new Map(),
    // Settings by key.
    settings: new Map(),
    // The script's functions: name -> {line, params, defaults, several, stateful}.
    functions: new Map(),
    // Column-code names (`_len`, `cond_1`) known to be fixed, and known to be constant.
    fixed: new Set(),
    constants: new Set(),
    // Names holding a written number: name -> the number.
    numbers: new Map(),
    // Names whose earlier bars are read.
    past: new Set(),
    walk: false,
    volume: false,
    // How deep the reading is inside higher-timeframe calls.
    higher: 0,
    readInPast(code) {
      if (this.higher > 0) return;
      for (const name of namesReadIn(code)) if (this.names.has(name)) this.past.add(name);
    },
    // The name an assignment being read gives its value to.
    assigning: null,
    // Hooks: ownCall(name, args, parser), security(args, parser),
    // input(name, args, whole), drawn(name, args), usedAsLength(code, name, arg).
    ownCall: null,
    security: null,
    input: null,
    drawn: null,
    usedAsLength: null,
  };
}

// Whether column code calls something that remembers.
export function isStateful(code, ctx) {
  return callsIn(code).some((f) => STATEFUL.has(f) || (f[0] === "_" && ctx.functions.get(f.slice(1))?.stateful === true));
}

// ---- Expressions ---------------------------------------------------------------------

const WORDS = new Map([
  ["true", "1"],
  ["false", "0"],
  ["strategy.long", "1"],
  ["strategy.short", numberCode(-1)],
  ["na", "null"],
  ["math.pi", numberCode(Math.PI)],
  ["math.e", numberCode(Math.E)],
]);

const THIS_SYMBOL = new Set(["syminfo.tickerid", "syminfo.ticker"]);

// [operators, column-code call] of each two-operand level, lowest binding first.
const LEVELS = [
  null,
  new Map([["or", "R.or"]]),
  new Map([["and", "R.and"]]),
  new Map([
    ["==", "R.eq"],
    ["!=", "R.ne"],
  ]),
  new Map([
    ["<", "R.lt"],
    [">", "R.gt"],
    ["<=", "R.le"],
    [">=", "R.ge"],
  ]),
  new Map([
    ["+", "R.add"],
    ["-", "R.sub"],
  ]),
  new Map([
    ["*", "R.mul"],
    ["/", "R.div"],
    ["%", "R.mod"],
  ]),
];

const hex2 = (v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0");

export class Parser {
  constructor(tokens, ctx) {
    this.toks = tokens;
    this.at = 0;
    this.ctx = ctx;
    this.depth = 0;
    // The token where an assignment's value begins, for a setting that is the whole value.
    this.valueStart = -1;
  }

  get tok() {
    return this.toks[this.at];
  }

  peek(k = 1) {
    return this.toks[Math.min(this.at + k, this.toks.length - 1)];
  }

  take() {
    const tok = this.tok;
    if (tok.t !== "end") this.at++;
    return tok;
  }

  refuse(key, values = null) {
    return new Give(key, this.ctx.line, values);
  }

  unreadable(tok = this.tok) {
    return this.refuse(READER_SAID.near, { near: nearOf(tok) });
  }

  expect(v) {
    if (!isOp(this.tok, v)) throw this.unreadable();
    this.take();
  }

  // Refuses what is left of the tokens.
  end() {
    if (this.tok.t !== "end") throw this.unreadable();
  }

  nest(read) {
    if (++this.depth > MAX_NESTING) throw this.refuse(READER_SAID.deep);
    try {
      return read();
    } finally {
      this.depth--;
    }
  }

  // An expression from the given level up, as column code.
  expr(level = 0) {
    return this.nest(() => this.level(level));
  }

  level(level) {
    if (level === 0) return this.ternary();
    if (level >= LEVELS.length) return this.unary();
    const ops = LEVELS[level];
    let left = this.level(level + 1);
    for (;;) {
      const tok = this.tok;
      const call = (tok.t === "op" || (tok.t === "name" && level <= 2)) && ops.get(tok.v);
      if (!call) return left;
      this.take();
      const right = this.level(level + 1);
      left = this.combine(call, left, right);
    }
  }

  // From version 6 on, an and/or whose right side remembers is worked out
  // only when it is taken, as the script language does.
  combine(call, left, right) {
    const { ctx } = this;
    if ((call === "R.and" || call === "R.or") && ctx.version >= 6 && isStateful(right, ctx) && !isConstant(left, ctx)) {
      ctx.walk = true;
      return `${call === "R.and" ? "R.andThen" : "R.orElse"}(${left}, ${right})`;
    }
    return `${call}(${left}, ${right})`;
  }

  ternary() {
    const cond = this.level(1);
    if (!isOp(this.tok, "?")) return cond;
    this.take();
    const a = this.expr(0);
    this.expect(":");
    const b = this.expr(0);
    const { ctx } = this;
    if ((isStateful(a, ctx) || isStateful(b, ctx)) && !isConstant(cond, ctx)) {
      ctx.walk = true;
      return `R.cond(${cond}, ${a}, ${b})`;
    }
    return `R.iff(${cond}, ${a}, ${b})`;
  }

  unary() {
    const tok = this.tok;
    if (isOp(tok, "-") || isOp(tok, "+") || isWord(tok, "not")) {
      this.take();
      const x = this.nest(() => this.unary());
      return tok.v === "+" ? x : tok.v === "-" ? `R.neg(${x})` : `R.not(${x})`;
    }
    return this.postfix();
  }

  postfix() {
    let x = this.primary();
    while (isOp(this.tok, "[")) {
      this.take();
      const n = this.expr(0);
      this.expect("]");
      this.ctx.readInPast(x);
      x = `R.prev(${x}, ${n}, bars.length)`;
    }
    return x;
  }

  primary() {
    const tok = this.tok;
    if (tok.t === "num") {
      if (!Number.isFinite(tok.v)) throw this.unreadable();
      this.take();
      return numberCode(tok.v);
    }
    if (tok.t === "str") {
      this.take();
      return textCode(tok.v);
    }
    if (isOp(tok, "(")) {
      this.take();
      const e = this.expr(0);
      this.expect(")");
      return e;
    }
    if (isOp(tok, "[")) {
      this.take();
      const items = [];
      while (!isOp(this.tok, "]")) {
        items.push(this.expr(0));
        if (!isOp(this.tok, ",")) break;
        this.take();
      }
      this.expect("]");
      return `[${items.join(", ")}]`;
    }
    if (tok.t === "name") return this.name();
    throw this.unreadable();
  }

  name() {
    const { ctx } = this;
    const name = this.tok.v;
    if (name === "switch") throw this.refuse(READER_SAID.switchValue);
    if (isOp(this.peek(), "(")) {
      this.take();
      return this.call(name);
    }
    this.take();
    if (WORDS.has(name)) return WORDS.get(name);
    if (ctx.names.has(name)) return scriptName(name, ctx.line);
    if (ctx.settings.has(name) && isIdentifier(name)) return `p.${name}`;
    if (name === "barstate.isconfirmed" || name === "barstate.ishistory") return "1";
    if (SERIES.has(name)) {
      if (name === "volume") ctx.volume = true;
      return SERIES.get(name);
    }
    if (THIS_SYMBOL.has(name)) throw this.refuse(READER_SAID.outsideSecurity, { name });
    if (name.startsWith("strategy.") && !STRATEGY_LABEL.has(name)) {
      throw this.refuse(isStrategyState(name) ? TABLES_SAID.account : READER_SAID.unknown, isStrategyState(name) ? null : { name });
    }
    if (isConstantName(name)) return textCode(name);
    if (name === "tr") return SERIES.get("ta.tr");
    if (name.startsWith("color.")) return textCode(colourOf(name));
    if (ctx.version < 5 && BARE_V4.has(name)) return textCode(BARE_V4.get(name));
    if (ctx.version < 5 && BARE_COLOURS.has(name)) return textCode(colourOf("color." + name));
    throw this.refuse(READER_SAID.unknown, { name });
  }

  // The arguments of a call, from its opening bracket: positional ones, named
  // ones, and which of them were written as the bare words true or false.
  // In a higher-timeframe call the chart's own symbol may stand first.
  args(callee = "", { security = false } = {}) {
    this.expect("(");
    const positional = [];
    const named = new Map();
    const bools = new Set();
    while (!isOp(this.tok, ")")) {
      let key = null;
      if (this.tok.t === "name" && isOp(this.peek(), "=")) {
        key = this.tok.v;
        if (!isIdentifier(key)) throw this.unreadable();
        this.take();
        this.take();
      }
      const first = this.at;
      const tok = this.tok;
      let code;
      if (security && key === null && positional.length === 0 && tok.t === "name" && THIS_SYMBOL.has(tok.v) && (isOp(this.peek(), ",") || isOp(this.peek(), ")"))) {
        this.take();
        code = textCode("__this_symbol__");
      } else {
        code = this.expr(0);
      }
      const bare = this.at === first + 1 && (isWord(tok, "true") || isWord(tok, "false"));
      if (key === null) {
        if (bare) bools.add(positional.length);
        positional.push(code);
      } else {
        if (named.has(key)) throw this.refuse(TABLES_SAID.arg, { name: callee, arg: key });
        if (bare) bools.add(key);
        named.set(key, code);
      }
      if (!isOp(this.tok, ",")) break;
      this.take();
    }
    this.expect(")");
    return { positional, named, bools };
  }

  // A call, the name read and the opening bracket next.
  call(name) {
    const { ctx } = this;
    const start = this.at - 1;
    if (TUPLES.has(name)) {
      const shape = TUPLES.get(name).count === 3 ? "[a, b, c]" : "[a, b]";
      throw this.refuse(READER_SAID.severalAsValue, { name, shape });
    }
    const own = name.includes(".") ? null : ctx.functions.get(name);
    if (own && own.line < ctx.line) return ctx.ownCall(name, this.args(name), this);
    if (FUNCS.has(name)) return this.library(name, FUNCS.get(name), this.args(name));
    if (name === "request.security") {
      ctx.higher++;
      let args;
      try {
        args = this.args(name, { security: true });
      } finally {
        ctx.higher--;
      }
      return ctx.security(args, this);
    }
    if (name === "plot" || name === "hline") {
      ctx.drawn?.(name, this.args(name));
      return "null";
    }
    if (name.startsWith("color.")) return this.colour(name, this.args(name));
    if (name === "input" || name.startsWith("input.")) {
      const args = this.args(name);
      const whole = start === this.valueStart && this.tok.t === "end";
      return ctx.input(name, args, whole);
    }
    throw this.refuse(READER_SAID.cannotUse, { name });
  }

  // A call of the tables (a function or one of several values): its
  // arguments placed and checked, then the emitted call.
  library(name, emit, args) {
    const short = isShort(emit, args.positional, args.named);
    const placed = placeNamed(name, PARAMS.get(emit), args.positional, args.named, short, this.ctx.line);
    const checked = checkArgs(name, emit, placed, this.ctx, short);
    return `${emit}(${checked.map((c) => c ?? "undefined").join(", ")})`;
  }

  // A call of several values on a `[a, b] = f(...)` line, the name next.
  several() {
    const tok = this.take();
    if (tok.t !== "name" || !isOp(this.tok, "(")) throw this.unreadable(tok);
    const name = tok.v;
    if (TUPLES.has(name)) return this.library(name, TUPLES.get(name).emit, this.args(name));
    const own = name.includes(".") ? null : this.ctx.functions.get(name);
    if (own?.several && own.line < this.ctx.line) return this.ctx.ownCall(name, this.args(name), this);
    throw this.refuse(READER_SAID.severalFrom, { name });
  }

  colour(name, args) {
    const [c, r, g] = args.positional;
    if (name === "color.new" && c !== undefined && isTextCode(c)) return colourCode(textOf(c));
    if (name === "color.rgb") {
      const rgb = [c, r, g].map((code) => (code === undefined ? null : numberOf(code)));
      if (rgb.every((v) => v !== null)) return textCode("#" + rgb.map(hex2).join(""));
    }
    return textCode(colourOf(name));
  }
}

// Reads one whole expression of the tokens.
export function readExpression(tokens, ctx) {
  const parser = new Parser(tokens, ctx);
  const code = parser.expr(0);
  parser.end();
  return code;
}

// ---- Function headers ------------------------------------------------------------------

const ARITHMETIC = new Set(["R.add", "R.sub", "R.mul", "R.div", "R.mod", "R.neg"]);

// Splits tokens at their top-level commas.
function splitAtCommas(toks) {
  const pieces = [[]];
  const commas = [];
  let depth = 0;
  toks.forEach((tok, k) => {
    if (tok.t === "op" && "([".includes(tok.v)) depth++;
    if (tok.t === "op" && ")]".includes(tok.v)) depth--;
    if (depth === 0 && isOp(tok, ",")) {
      pieces.push([]);
      commas.push(k);
    } else {
      pieces[pieces.length - 1].push(tok);
    }
  });
  return { pieces, commas };
}

// `name(params) =>`: null when the line is no function header, else its name,
// parameters, defaults (column code or null) and the body after `=>` (tokens,
// or null when nothing follows: the body is then the lines below).
export function functionHeader(line, ctx = readingContext()) {
  const toks = tokenise(line);
  if (toks[0].t !== "name" || !isOp(toks[1], "(")) return null;
  let depth = 0;
  let close = -1;
  for (let k = 1; k < toks.length && close < 0; k++) {
    const tok = toks[k];
    if (tok.t === "op" && "([".includes(tok.v)) depth++;
    else if (tok.t === "op" && ")]".includes(tok.v) && --depth === 0) close = k;
  }
  if (close < 0 || !isOp(toks[close + 1], "=>")) return null;
  const name = toks[0].v;
  if (!isIdentifier(name)) throw new Give(NOT_A_NAME, ctx.line, { name });
  const near = (tok) => new Give(READER_SAID.headerNear, ctx.line, { name, near: nearOf(tok) });

  const inner = toks.slice(2, close);
  const params = [];
  const defaults = [];
  if (inner.length > 0) {
    const { pieces, commas } = splitAtCommas(inner);
    pieces.forEach((piece, k) => {
      if (piece.length === 0) throw near(k < commas.length ? inner[commas[k]] : toks[close]);
      let at = 0;
      while (piece[at + 1]?.t === "name" && DECLARED.has(piece[at].v) && piece[at].t === "name") at++;
      const arg = piece[at];
      if (arg.t !== "name" || !isIdentifier(arg.v)) throw near(arg);
      if (params.includes(arg.v)) throw new Give(READER_SAID.headerTwice, ctx.line, { name, arg: arg.v });
      params.push(arg.v);
      const rest = piece.slice(at + 1);
      if (rest.length === 0) {
        defaults.push(null);
        return;
      }
      if (!isOp(rest[0], "=") || rest.length === 1) throw near(rest[0]);
      defaults.push(fixedDefault(name, arg.v, rest.slice(1), ctx));
    });
  }
  const body = toks[close + 2].t === "end" ? null : toks.slice(close + 2);
  return { name, params, defaults, body };
}

// A parameter's default: numbers, text, settings, na and arithmetic only.
function fixedDefault(name, arg, toks, ctx) {
  const refuse = () => new Give(READER_SAID.headerDefault, ctx.line, { name, arg });
  if (toks.some((tok, k) => tok.t === "name" && isOp(toks[k + 1], "("))) throw refuse();
  let code;
  try {
    code = readExpression([...toks, { t: "end" }], ctx);
  } catch (e) {
    if (e instanceof Give) throw refuse();
    throw e;
  }
  if (!madeOf(code, ARITHMETIC, (n) => n === "null" || n.startsWith("p."))) throw refuse();
  return code;
}

// ---- Line forms --------------------------------------------------------------------------

const ORDERS = new Set(["strategy.entry", "strategy.close", "strategy.close_all", "strategy.exit"]);
const DECLARATIONS = new Set(["indicator", "study", "strategy"]);
const COMPOUND = new Map([
  ["+=", "+"],
  ["-=", "-"],
  ["*=", "*"],
  ["/=", "/"],
]);

const LOOP_SAID = {
  start: [READER_SAID.noStart, READER_SAID.loopStart],
  end: [READER_SAID.noEnd, READER_SAID.loopEnd],
  step: [READER_SAID.noStep, READER_SAID.loopStep],
};

// One piece of a loop header: numbers, `+ - * / ( )`, settings and names
// holding a written number. Answers its code and, when it is written out in
// full, its number.
function loopPiece(toks, which, ctx) {
  const [none, changes] = LOOP_SAID[which];
  if (toks.length === 0) throw new Give(none, ctx.line);
  let written = true;
  for (const tok of toks) {
    if (tok.t === "num") continue;
    if (tok.t === "op" && "+-*/()".includes(tok.v) && tok.v.length === 1) continue;
    if (tok.t === "name" && ctx.settings.has(tok.v) && !ctx.names.has(tok.v)) {
      written = false;
      continue;
    }
    if (tok.t === "name" && ctx.names.has(tok.v) && ctx.numbers.has(tok.v)) continue;
    if (tok.t === "name") throw new Give(changes, ctx.line, { name: tok.v });
    throw new Give(READER_SAID.near, ctx.line, { near: nearOf(tok) });
  }
  const code = readExpression([...toks, { t: "end" }], ctx);
  const value = written ? evaluate(code, (n) => (n[0] === "_" && ctx.numbers.has(n.slice(1)) ? ctx.numbers.get(n.slice(1)) : null)) : null;
  return { code, value };
}

// `for i = a to b [by s]`.
function loopForm(toks, ctx) {
  const counter = toks[1];
  const to = toks.findIndex((tok, k) => k > 2 && isWord(tok, "to"));
  const by = toks.findIndex((tok, k) => k > to && to > 0 && isWord(tok, "by"));
  const stop = toks.length - 1;
  const start = loopPiece(toks.slice(3, to > 0 ? to : stop), "start", ctx);
  if (to < 0) throw new Give(READER_SAID.noEnd, ctx.line);
  const end = loopPiece(toks.slice(to + 1, by > 0 ? by : stop), "end", ctx);
  const step = by > 0 ? loopPiece(toks.slice(by + 1, stop), "step", ctx) : null;
  if (step && step.value === 0) throw new Give(READER_SAID.zeroStep, ctx.line);
  if (step && step.value !== null && start.value !== null && end.value !== null && start.value !== end.value && Math.sign(end.value - start.value) !== Math.sign(step.value)) {
    throw new Give(READER_SAID.away, ctx.line);
  }
  return { form: "for", counter: counter.v, name: scriptName(counter.v, ctx.line), start: start.code, end: end.code, step: step ? step.code : null };
}

// `[a, b, ...] = f(...)`.
function severalForm(toks, ctx) {
  const names = [];
  let k = 1;
  for (;;) {
    const tok = toks[k];
    if (tok.t !== "name") throw new Give(READER_SAID.near, ctx.line, { near: nearOf(tok) });
    if (!isIdentifier(tok.v)) throw new Give(NOT_A_NAME, ctx.line, { name: tok.v });
    if (tok.v !== "_" && names.includes(tok.v)) throw new Give(READER_SAID.takenTwice, ctx.line, { name: tok.v });
    names.push(tok.v);
    k++;
    if (isOp(toks[k], ",")) {
      k++;
      continue;
    }
    if (isOp(toks[k], "]")) break;
    throw new Give(READER_SAID.near, ctx.line, { near: nearOf(toks[k]) });
  }
  if (!isOp(toks[k + 1], "=")) throw new Give(READER_SAID.line, ctx.line);
  const parser = new Parser(toks.slice(k + 2), ctx);
  const call = parser.several();
  parser.end();
  return { form: "several", names, call };
}

// A call on a line of its own, read whole.
function callForm(form, toks, ctx) {
  const parser = new Parser(toks, ctx);
  const name = parser.take().v;
  const args = parser.args(name);
  parser.end();
  return { form, name, args };
}

// The form of one line (its comment dropped, trimmed, not blank), with what
// it is made of read into column code. The first form that fits is taken.
export function lineForm(text, ctx) {
  const refuse = (key, values = null) => new Give(key, ctx.line, values);
  let toks = tokenise(text);
  const head = toks[0];
  const next = toks[1];

  const header = functionHeader(text, ctx);
  if (header) {
    if (ctx.names.has(header.name) || ctx.functions.has(header.name)) throw refuse(READER_SAID.twice, { name: header.name });
    return { form: "function", ...header };
  }
  if (isWord(head, "for") && next.t === "name" && isOp(toks[2], "=")) return loopForm(toks, ctx);
  if (isWord(head, "else")) {
    if (next.t === "end") return { form: "else", cond: null };
    if (isWord(next, "if")) return { form: "else", cond: readExpression(toks.slice(2), ctx) };
    throw refuse(READER_SAID.line);
  }
  if (isWord(head, "if")) return { form: "if", cond: readExpression(toks.slice(1), ctx) };

  let kept = false;
  if (isWord(head, "var") || isWord(head, "varip")) {
    kept = true;
    toks = toks.slice(1);
  }
  while (toks[0].t === "name" && DECLARED.has(toks[0].v) && toks[1].t === "name") toks = toks.slice(1);

  const first = toks[0];
  const op = toks[1];
  if (first.t === "name" && op.t === "op" && COMPOUND.has(op.v)) {
    // `x += e` reads as `x := x + (e)`.
    toks = [first, { t: "op", v: ":=" }, first, { t: "op", v: COMPOUND.get(op.v) }, { t: "op", v: "(" }, ...toks.slice(2, -1), { t: "op", v: ")" }, { t: "end" }];
  }
  if (first.t === "name" && DECLARATIONS.has(first.v) && isOp(op, "(")) return callForm("declare", toks, ctx);
  if (isOp(first, "[")) return { ...severalForm(toks, ctx), kept };
  if (first.t === "name" && (isOp(toks[1], "=") || isOp(toks[1], ":="))) {
    const name = first.v;
    if (!isIdentifier(name)) throw refuse(NOT_A_NAME, { name });
    const parser = new Parser(toks, ctx);
    parser.at = 2;
    parser.valueStart = 2;
    // The name a setting that is the whole value takes as its key.
    ctx.assigning = name;
    let value;
    try {
      value = parser.expr(0);
      parser.end();
    } finally {
      ctx.assigning = null;
    }
    return { form: "assign", name, op: toks[1].v, value, kept };
  }
  if (first.t === "name" && isOp(op, "(")) {
    if (ORDERS.has(first.v)) return callForm("order", toks, ctx);
    if (first.v === "plotshape" || first.v === "plotchar") return callForm("marks", toks, ctx);
    if (first.v === "plotarrow") throw refuse(READER_SAID.cannotUse, { name: first.v });
    if (first.v === "plot") return callForm("line", toks, ctx);
    if (first.v === "hline") return callForm("level", toks, ctx);
    if (COSMETIC.has(first.v)) return { form: "cosmetic", name: first.v };
  }
  if (first.t === "name" && op.t === "end" && (ctx.names.has(first.v) || ctx.settings.has(first.v))) return { form: "bare", name: first.v };
  if (isWord(first, "break") || isWord(first, "continue")) throw refuse(READER_SAID.loopControl, { name: first.v });
  if (isWord(first, "switch")) throw refuse(READER_SAID.switchLine);
  throw refuse(READER_SAID.line);
}

// ---- Blocks ------------------------------------------------------------------------------

// The open blocks (ifs, loops, block functions) and their indentation. A line
// closes every open block whose header is indented as deep as it or deeper;
// the last if it closes is remembered for an else on that line.
export class Blocks {
  constructor() {
    this.open = [];
    this.lastIf = null;
  }

  get innermost() {
    return this.open[this.open.length - 1] ?? null;
  }

  push(block) {
    this.open.push(block);
    return block;
  }

  // The blocks a line at this indentation ends, innermost first.
  close(indent) {
    const closed = [];
    this.lastIf = null;
    while (this.open.length && this.innermost.indent >= indent) {
      const block = this.open.pop();
      closed.push(block);
      if (block.kind === "if") this.lastIf = block;
    }
    return closed;
  }

  // The if an else at this indentation continues: one closed by this very
  // line at the same indentation that has had no plain else yet.
  elseOf(indent, line) {
    const block = this.lastIf;
    if (!block || block.indent !== indent || block.plainElse) throw new Give(READER_SAID.orphanElse, line);
    return block;
  }
}

// The body of a block function, read once its block has closed: every line
// but the last is `[a, b] = e` (exactly two names, `_` skipping one) or
// `name = e` / `name := e`; the last is the answer, an expression or an
// assignment whose name is the answer. Answers each line's shape with the
// tokens of its value, for the conversion to read with the function's names.
// `lines` are [{text (comment dropped, trimmed), line}].
export function blockBody(name, params, lines, headerLine = 0) {
  if (lines.length === 0) throw new Give(READER_SAID.empty, headerLine, { name });
  const declared = new Set(params);
  return lines.map(({ text, line }, k) => {
    const last = k === lines.length - 1;
    const toks = tokenise(text);
    const inside = () => new Give(READER_SAID.lineInside, line, { name });
    const twice = (n) => new Give(READER_SAID.twice, line, { name: n });
    if (isOp(toks[0], "[") && !last) {
      const a = toks[1];
      const b = toks[3];
      if (a?.t !== "name" || !isOp(toks[2], ",") || b?.t !== "name" || !isOp(toks[4], "]") || !isOp(toks[5], "=")) throw inside();
      const names = [a.v, b.v];
      for (const n of names) if (!isIdentifier(n)) throw new Give(NOT_A_NAME, line, { name: n });
      if (a.v === b.v && a.v !== "_") throw new Give(READER_SAID.takenTwice, line, { name: a.v });
      for (const n of names) {
        if (n === "_") continue;
        if (declared.has(n)) throw twice(n);
        declared.add(n);
      }
      return { kind: "several", names, value: toks.slice(6), line };
    }
    let at = 0;
    while (toks[at].t === "name" && DECLARED.has(toks[at].v) && toks[at + 1].t === "name") at++;
    if (toks[at].t === "name" && (isOp(toks[at + 1], "=") || isOp(toks[at + 1], ":="))) {
      const n = toks[at].v;
      if (!isIdentifier(n)) throw new Give(NOT_A_NAME, line, { name: n });
      const op = toks[at + 1].v;
      if (op === "=") {
        if (declared.has(n)) throw twice(n);
        declared.add(n);
      }
      return { kind: last ? "answer" : "assign", name: n, op, value: toks.slice(at + 2), line };
    }
    if (!last) throw inside();
    return { kind: "answer", name: null, op: null, value: toks, line };
  });
}
