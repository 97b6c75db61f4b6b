// Column code read back as a tree, and written out again. The later stages
// of the translator (the price units, the bar-by-bar walk) work on the
// trees, so that the code they rewrite is exactly the code the reader wrote.
//
// Nodes: {k: "num", v} a written number, {k: "str", v} a text, {k: "lit", v}
// null or undefined, {k: "name", v} a name (`_x`, `p.len`, `C`,
// `bars.length`), {k: "list", items}, {k: "call", f, args}, and {k: "raw",
// text} a whole higher-timeframe call, kept as the text it is.
import { codeTokens, textCode, numberCode } from "./pinebase.js";

const LITERALS = new Map([
  ["null", null],
  ["undefined", undefined],
]);

// The tree of one column-code expression; null when the text is not one.
export function readCode(code) {
  const toks = codeTokens(code);
  let i = 0;
  const isOp = (v) => toks[i]?.k === "op" && toks[i].v === v;
  const node = () => {
    const tok = toks[i];
    if (!tok) return null;
    if (tok.k === "num") {
      i++;
      const v = Number(tok.v);
      return Number.isFinite(v) ? { k: "num", v } : null;
    }
    if (tok.k === "str") {
      i++;
      try {
        return { k: "str", v: JSON.parse(tok.v) };
      } catch {
        return null;
      }
    }
    if (tok.k === "op" && tok.v === "[") {
      i++;
      const items = list("]");
      return items && { k: "list", items };
    }
    if (tok.k !== "name") return null;
    i++;
    if (LITERALS.has(tok.v) && !isOp("(")) return { k: "lit", v: LITERALS.get(tok.v) };
    if (!isOp("(")) return { k: "name", v: tok.v };
    if (tok.v === "R.higher") return raw(tok);
    i++;
    const args = list(")");
    return args && { k: "call", f: tok.v, args };
  };
  // Items up to the closing bracket, separated by commas.
  const list = (close) => {
    const items = [];
    if (isOp(close)) {
      i++;
      return items;
    }
    for (;;) {
      const item = node();
      if (!item) return null;
      items.push(item);
      if (isOp(",")) {
        i++;
        continue;
      }
      if (!isOp(close)) return null;
      i++;
      return items;
    }
  };
  // A higher-timeframe call: its text to the closing bracket.
  const raw = (start) => {
    let depth = 0;
    for (; i < toks.length; i++) {
      const tok = toks[i];
      if (tok.k !== "op") continue;
      if ("([{".includes(tok.v)) depth++;
      else if (")]}".includes(tok.v) && --depth === 0) {
        const end = tok.at + 1;
        i++;
        return { k: "raw", text: code.slice(start.at, end) };
      }
    }
    return null;
  };
  const tree = node();
  return tree && i === toks.length ? tree : null;
}

// The column code of a tree.
export function writeCode(node) {
  switch (node.k) {
    case "num":
      return numberCode(node.v);
    case "str":
      return textCode(node.v);
    case "lit":
      return node.v === null ? "null" : "undefined";
    case "name":
      return node.v;
    case "list":
      return `[${node.items.map(writeCode).join(", ")}]`;
    case "call":
      return `${node.f}(${node.args.map(writeCode).join(", ")})`;
    case "raw":
      return node.text;
    default:
      throw new Error(`not a node: ${node.k}`);
  }
}

export const call = (f, ...args) => ({ k: "call", f, args });
export const name = (v) => ({ k: "name", v });
export const num = (v) => ({ k: "num", v });

// Every node of a tree, parents before children (raw calls are not entered).
export function* nodesOf(node) {
  yield node;
  if (node.k === "call") for (const a of node.args) yield* nodesOf(a);
  else if (node.k === "list") for (const a of node.items) yield* nodesOf(a);
}
