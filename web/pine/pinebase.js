// What every stage of the script translator shares: the refusal it throws,
// the rule for names, the writing of literals into column code, and a small
// scanner that reads column code back as tokens.
//
// Column code is the translator's own intermediate form: one expression text
// in which every operator and function of the script has become a call
// (`R.add(a, b)`, `I.sma(C, 14)`), a script's name is written with a leading
// underscore and a setting as `p.<key>`. Text from the pasted script enters it
// only as data: strings through JSON, numbers as their finite value's text,
// names only once they pass the identifier rule.
import { tf } from "../core/i18n.js";

// ---- Refusals ----------------------------------------------------------------

// A refusal: the sentence (key, with its {placeholders}), the values put into
// it and the 1-based line of the script it is about (0 = the script as a
// whole). `why` is the sentence filled in, in the user's language.
export class Give extends Error {
  constructor(key, line = 0, values = null) {
    const why = tf(key, values);
    super(why);
    this.name = "Give";
    this.why = why;
    this.key = key;
    this.values = values;
    this.line = line;
  }
}

// ---- Names -----------------------------------------------------------------------

const BASE_SAID = Object.freeze({ notAName: '"{name}" is not a name this can translate' });

export const NOT_A_NAME = BASE_SAID.notAName;

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export const isIdentifier = (name) => typeof name === "string" && IDENTIFIER.test(name) && name !== "__proto__";

// The name as column code writes it, once it passes the identifier rule.
export function scriptName(name, line) {
  if (!isIdentifier(name)) throw new Give(NOT_A_NAME, line, { name });
  return "_" + name;
}

// ---- Literals --------------------------------------------------------------------

// A text as a quoted literal of column code. JSON leaves the two line
// separators as they are, which older engines read as line breaks.
export const textCode = (text) => JSON.stringify(String(text)).replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");

// A finite number as column code (a negative one as its negation, so that
// it stays one operand wherever it stands).
export function numberCode(v) {
  if (!Number.isFinite(v)) throw new Error(`not a finite number: ${v}`);
  return v < 0 ? `R.neg(${String(-v)})` : String(v);
}

const HEX_COLOUR = /^#[0-9A-Fa-f]{3,8}$/;

// A colour text as column code: kept only when it is a hexadecimal colour,
// else no colour (the drawing then takes its default).
export const colourCode = (text) => (typeof text === "string" && HEX_COLOUR.test(text) ? textCode(text) : "null");

// ---- Reading column code back ------------------------------------------------

// Tokens of column code: {k: "str" | "num" | "name" | "op", v, at}. Names keep
// their dots (`R.add`, `p.len`, `bars.length`); comments are skipped.
export function codeTokens(code) {
  const out = [];
  const n = code.length;
  let i = 0;
  while (i < n) {
    const c = code[i];
    if (c === " " || c === "\t" || c === "\n" || c === "\r") {
      i++;
    } else if (c === "/" && code[i + 1] === "/") {
      while (i < n && code[i] !== "\n") i++;
    } else if (c === "/" && code[i + 1] === "*") {
      const close = code.indexOf("*/", i + 2);
      i = close < 0 ? n : close + 2;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && code[j] !== c) j += code[j] === "\\" ? 2 : 1;
      out.push({ k: "str", v: code.slice(i, j + 1), at: i });
      i = j + 1;
    } else if (/[0-9]/.test(c) || (c === "." && /[0-9]/.test(code[i + 1] ?? ""))) {
      const m = /^(?:[0-9]*\.?[0-9]+|[0-9]+\.)(?:[eE][+-]?[0-9]+)?/.exec(code.slice(i));
      out.push({ k: "num", v: m[0], at: i });
      i += m[0].length;
    } else if (/[A-Za-z_$]/.test(c)) {
      const m = /^[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*/.exec(code.slice(i));
      out.push({ k: "name", v: m[0], at: i });
      i += m[0].length;
    } else {
      out.push({ k: "op", v: c, at: i });
      i++;
    }
  }
  return out;
}

// The names in column code with whether each is called, skipping what lies
// inside the calls named in `skip` (a higher-timeframe call holds code of
// another timeframe).
export function codeNames(code, skip = null) {
  const toks = typeof code === "string" ? codeTokens(code) : code;
  const found = [];
  for (let i = 0; i < toks.length; i++) {
    const tok = toks[i];
    if (tok.k !== "name") continue;
    const called = toks[i + 1]?.k === "op" && toks[i + 1].v === "(";
    if (called && skip?.has(tok.v)) {
      i = closing(toks, i + 1);
      continue;
    }
    found.push({ name: tok.v, called });
  }
  return found;
}

// The index of the bracket that closes the one at `open`.
function closing(toks, open) {
  let depth = 0;
  for (let i = open; i < toks.length; i++) {
    if (toks[i].k !== "op") continue;
    if ("([{".includes(toks[i].v)) depth++;
    else if (")]}".includes(toks[i].v) && --depth === 0) return i;
  }
  return toks.length;
}

// The functions column code calls.
export const callsIn = (code, skip) => codeNames(code, skip).filter((e) => e.called).map((e) => e.name);

// The script names (without their underscore) column code reads.
export const scriptNamesIn = (code, skip) =>
  codeNames(code, skip)
    .filter((e) => !e.called && e.name[0] === "_" && !e.name.includes("."))
    .map((e) => e.name.slice(1));

// Whether column code is exactly one quoted text.
export const isTextCode = (code) => {
  const toks = codeTokens(code);
  return toks.length === 1 && toks[0].k === "str";
};

// The text of a quoted literal of column code.
export const textOf = (code) => JSON.parse(code);

// Whether column code is one written number (a negative one included), and
// which.
export function numberOf(code) {
  const m = /^(?:R\.neg\(([^()]+)\)|([^()]+))$/.exec(code);
  if (!m) return null;
  const text = m[1] ?? m[2];
  if (!/^(?:[0-9]*\.?[0-9]+|[0-9]+\.)(?:[eE][+-]?[0-9]+)?$/.test(text)) return null;
  const v = Number(text);
  return m[1] !== undefined ? -v : v;
}

// The number plain arithmetic of column code comes to: numbers, `+ - * /`,
// negation, and names whose number `lookup` knows (null when it knows none).
// Null when anything else is in it or the answer is not a finite number.
export function evaluate(code, lookup = () => null) {
  const toks = codeTokens(code);
  let i = 0;
  const ARITHMETIC = { "R.add": (a, b) => a + b, "R.sub": (a, b) => a - b, "R.mul": (a, b) => a * b, "R.div": (a, b) => a / b };
  const value = () => {
    const tok = toks[i++];
    if (!tok) return null;
    if (tok.k === "num") return Number(tok.v);
    if (tok.k !== "name") return null;
    if (toks[i]?.v !== "(") return lookup(tok.v);
    i++;
    const args = [];
    while (toks[i] && toks[i].v !== ")") {
      args.push(value());
      if (toks[i]?.v === ",") i++;
    }
    i++;
    if (args.some((a) => a === null)) return null;
    if (tok.v === "R.neg" && args.length === 1) return -args[0];
    const fn = Object.hasOwn(ARITHMETIC, tok.v) ? ARITHMETIC[tok.v] : null;
    return fn && args.length === 2 ? fn(args[0], args[1]) : null;
  };
  const v = value();
  return i === toks.length && Number.isFinite(v) ? v : null;
}

// Whether column code is made only of literals and the calls in `calls`,
// reading only the names `reads` allows.
export function madeOf(code, calls, reads) {
  for (const { name, called } of codeNames(code)) {
    if (called ? !calls.has(name) : !reads(name)) return false;
  }
  return true;
}
