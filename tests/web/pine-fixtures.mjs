// What the translator's tests share: a check that column code is one plain
// expression of the calls and names the translator may write, and a loader
// that imports a module of exactly the text the translator emits, with its
// absolute imports of the library and the runtime pointed at web/.
import assert from "node:assert/strict";
import { register } from "node:module";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import * as acorn from "acorn";
import * as R from "../../web/pine-runtime.js";
import * as I from "../../web/indicators.js";
import { PREAMBLE, PREAMBLE_NAMES, LAZY } from "../../web/pine/pine.js";

register("./pine-hooks.mjs", import.meta.url);

const PREAMBLE_SET = new Set(PREAMBLE_NAMES);
const SCRIPT_NAME = /^_[A-Za-z0-9_]*$/;

// Whether the emitted call is one the runtime, the library or the preamble has.
export function isKnownCall(name) {
  if (name.startsWith("R.")) return Object.hasOwn(R, name.slice(2)) || LAZY.has(name);
  if (name.startsWith("I.")) return typeof I[name.slice(2)] === "function" && Object.hasOwn(I, name.slice(2));
  return PREAMBLE_SET.has(name);
}

function fail(code, node, why) {
  assert.fail(`${why} at ${node.start} in ${code}`);
}

function walk(code, node) {
  switch (node.type) {
    case "Literal":
      if (!(node.value === null || typeof node.value === "number" || typeof node.value === "string") || node.regex) fail(code, node, "a literal that is no number, text or null");
      return;
    case "Identifier":
      if (!(SCRIPT_NAME.test(node.name) || PREAMBLE_SET.has(node.name) || node.name === "undefined")) fail(code, node, `the name ${node.name}`);
      return;
    case "MemberExpression": {
      const ok =
        !node.computed &&
        node.object.type === "Identifier" &&
        node.property.type === "Identifier" &&
        ((node.object.name === "p" && SCRIPT_NAME.test("_" + node.property.name)) || (node.object.name === "bars" && node.property.name === "length"));
      if (!ok) fail(code, node, "a member other than a setting or bars.length");
      return;
    }
    case "CallExpression": {
      const c = node.callee;
      let name = null;
      if (c.type === "Identifier") name = c.name;
      else if (c.type === "MemberExpression" && !c.computed && c.object.type === "Identifier" && c.property.type === "Identifier") name = `${c.object.name}.${c.property.name}`;
      if (name === null || !(SCRIPT_NAME.test(name) || isKnownCall(name))) fail(code, node, `a call of ${name ?? c.type}`);
      if (name === "R.higher") {
        // The bars, a timeframe, and a callback over the other timeframe's bars
        // (a block of its own, held to the rules of a whole module elsewhere).
        const [bars, timeframe, fn, ...more] = node.arguments;
        if (bars?.type !== "Identifier" || bars.name !== "bars" || fn?.type !== "ArrowFunctionExpression" || more.length) fail(code, node, "a higher-timeframe call of another shape");
        if (fn.params.length !== 1 || fn.params[0].type !== "Identifier" || fn.params[0].name !== "bars") fail(code, fn, "a callback of another shape");
        walk(code, timeframe);
        return;
      }
      for (const a of node.arguments) {
        if (a.type === "SpreadElement") fail(code, a, "a spread");
        walk(code, a);
      }
      return;
    }
    case "ArrayExpression":
      for (const e of node.elements) {
        if (e === null || e.type === "SpreadElement") fail(code, node, "a hole or spread in a list");
        walk(code, e);
      }
      return;
    default:
      fail(code, node, `a ${node.type}`);
  }
}

// Column code is one expression calling only runtime, library, preamble and
// script names, and reading only script names, settings and bars.length.
export function assertColumnCode(code) {
  const node = acorn.parseExpressionAt(code, 0, { ecmaVersion: 2022, sourceType: "module" });
  assert.equal(node.end, code.length, `one expression: ${code}`);
  walk(code, node);
  return code;
}

const folder = mkdtempSync(join(tmpdir(), "tolmar-pine-"));
let made = 0;

// Imports a module of exactly this text.
export async function importText(text) {
  const file = join(folder, `module${++made}.mjs`);
  writeFileSync(file, text);
  return import(pathToFileURL(file).href);
}

// Column code evaluated over bars the way a translated module's build does:
// the preamble first, then the expressions, each given a name.
export async function buildColumns(columns, bars, p = {}, env = { point: 1 }) {
  const lines = Object.entries(columns).map(([name, code]) => `  ${name}: ${assertColumnCode(code)},`);
  const text = [
    "import * as I from '/indicators.js';",
    "import * as R from '/pine-runtime.js';",
    "export const build = (bars, p, env) => {",
    "const PX = R.perPoint(env);",
    PREAMBLE,
    "return {",
    ...lines,
    "};",
    "};",
    "",
  ].join("\n");
  const module = await importText(text);
  return module.build(bars, p, env);
}

// Bars from rows [o, h, l, c, v?], one minute apart.
export const barsOf = (rows, from = 1704067200, step = 60) =>
  rows.map(([o, h, l, c, v = 1], i) => ({ t: from + i * step, o, h, l, c, v }));
