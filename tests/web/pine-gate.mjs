// The gate every translated module passes before the tests import it: the
// module is parsed with acorn and walked with acorn-walk, and it is failed
// unless it is made only of what the translator writes. The pasted script's
// texts may reach it only as data.
//
// - the header and the two imports as written, then only
//   `export const INDICATORS` and `export const STRATEGY`;
// - every copy of the preamble byte for byte (its text is the translator's
//   own and is left out of the checks below);
// - elsewhere only literals, names the module declares, members of R,
//   R.one, R.step, R.num, I, one and p, bars.length, the bars' price fields, indexes of its own arrays, and
//   calls of runtime, library, preamble and generated functions, and the
//   bar loop's plain arithmetic and comparisons on its numbers (and the
//   Math functions it names);
// - object keys written as quoted texts;
// - no `new`, `this`, template, regular expression, `import()`, `eval`,
//   `Function`, `constructor`, `__proto__`, `R.cond`, `R.andThen`, `R.orElse`.
import assert from "node:assert/strict";
import * as acorn from "acorn";
import * as walk from "acorn-walk";
import * as R from "../../web/pine-runtime.js";
import * as I from "../../web/indicators.js";
import { PREAMBLE } from "../../web/pine/pine.js";

const HEADER = "// Converted from a TradingView script by Tolmar.\n//\n";
const IMPORTS = ["import * as I from '/indicators.js';", "import * as R from '/pine-runtime.js';"];
const FORBIDDEN_NAMES = new Set(["eval", "Function", "constructor", "__proto__", "globalThis", "window", "document", "Math", "JSON", "Array", "Object", "self", "fetch"]);
const LAZY = new Set(["cond", "andThen", "orElse"]);
const MATH = new Set(["max", "min", "abs", "floor", "ceil", "sign", "trunc"]);
const ARITHMETIC = new Set(["+", "-", "*", "/", "%", "<", ">", "<=", ">=", "===", "!=="]);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// The stretches of the text that are copies of the preamble.
function preambleCopies(text) {
  const copies = [];
  const first = PREAMBLE.slice(0, PREAMBLE.indexOf("\n") + 1);
  for (let at = text.indexOf(first); at >= 0; at = text.indexOf(first, at + 1)) {
    assert.equal(text.slice(at, at + PREAMBLE.length), PREAMBLE, `the preamble at ${at} is the preamble as it is`);
    copies.push([at, at + PREAMBLE.length]);
  }
  return copies;
}

export function gate(text) {
  assert.ok(text.startsWith(HEADER), "the header");
  const copies = preambleCopies(text);
  const inPreamble = (node) => copies.some(([a, b]) => node.start >= a && node.end <= b);
  const ast = acorn.parse(text, { ecmaVersion: 2022, sourceType: "module" });
  const body = ast.body;
  assert.ok(body.length >= 3 && body.length <= 4, "two imports and one or two exports");
  IMPORTS.forEach((line, k) => assert.equal(text.slice(body[k].start, body[k].end), line, "the imports as written"));
  const exported = body.slice(2).map((s) => {
    assert.equal(s.type, "ExportNamedDeclaration");
    assert.equal(s.declaration?.type, "VariableDeclaration");
    assert.equal(s.declaration.kind, "const");
    assert.equal(s.declaration.declarations.length, 1);
    return s.declaration.declarations[0].id.name;
  });
  assert.ok(exported[0] === "INDICATORS" && (exported.length === 1 || exported[1] === "STRATEGY"), `exports ${exported}`);

  // The names the module declares: its variables, parameters and loop variables.
  const declared = new Set(["R", "I", "INDICATORS", "STRATEGY"]);
  const declare = (pattern, preamble) => {
    if (pattern.type === "Identifier") declared.add(pattern.name);
    else if (pattern.type === "ArrayPattern") pattern.elements.forEach((e) => e && declare(e, preamble));
    else if (preamble && pattern.type === "RestElement") declare(pattern.argument, preamble);
    else assert.fail(`a declaration of ${pattern.type}`);
  };
  walk.full(ast, (node) => {
    if (node.type === "VariableDeclarator") declare(node.id, inPreamble(node));
    if (node.type === "ArrowFunctionExpression") node.params.forEach((p) => declare(p, inPreamble(node)));
  });

  const fail = (node, why) => assert.fail(`${why} at ${node.start}: ${text.slice(node.start, Math.min(node.end, node.start + 80))}`);
  const memberName = (node) =>
    node.type === "MemberExpression" && !node.computed && node.property.type === "Identifier"
      ? node.object.type === "Identifier"
        ? `${node.object.name}.${node.property.name}`
        : node.object.type === "MemberExpression"
          ? `${memberName(node.object)}.${node.property.name}`
          : null
      : null;
  const allowedMember = (name) => {
    if (name === null) return false;
    const [head, ...rest] = name.split(".");
    if (rest.length === 1 && head === "R") return own(R, rest[0]) && !LAZY.has(rest[0]);
    if (rest.length === 2 && head === "R" && rest[0] === "one") return own(R.one, rest[1]);
    if (rest.length === 2 && head === "R" && rest[0] === "step") return own(R.step, rest[1]);
    if (rest.length === 2 && head === "R" && rest[0] === "num") return own(R.num, rest[1]);
    if (rest.length === 1 && head === "one") return own(R.one, rest[0]);
    if (rest.length === 1 && head === "I") return own(I, rest[0]) && typeof I[rest[0]] === "function";
    if (rest.length === 1 && head === "p") return /^[A-Za-z_][A-Za-z0-9_]*$/.test(rest[0]) && !own(Object.prototype, rest[0]);
    if (rest.length === 1 && head === "Math") return MATH.has(rest[0]);
    return name === "bars.length";
  };

  walk.fullAncestor(ast, (node, state, ancestors) => {
    if (inPreamble(node)) return;
    const parent = ancestors[ancestors.length - 2];
    switch (node.type) {
      case "Program":
      case "ImportDeclaration":
      case "ImportNamespaceSpecifier":
      case "ExportNamedDeclaration":
      case "VariableDeclaration":
      case "VariableDeclarator":
      case "ArrowFunctionExpression":
      case "BlockStatement":
      case "ReturnStatement":
      case "ExpressionStatement":
      case "ArrayExpression":
      case "ArrayPattern":
      case "ObjectExpression":
      case "ForOfStatement":
      case "IfStatement":
      case "ConditionalExpression":
        return;
      case "Property":
        if (node.computed || node.shorthand || node.method || node.kind !== "init" || node.key.type !== "Literal" || typeof node.key.value !== "string") fail(node, "an object key not written as a quoted text");
        return;
      case "Literal":
        if (node.regex || node.bigint !== undefined) fail(node, "a regular expression or a big number");
        if (typeof node.value === "string" && (node.value === "__proto__" || node.value === "constructor") && parent?.type === "Property" && parent.key === node) fail(node, "a key that reaches a built-in");
        return;
      case "Identifier": {
        const isProperty = parent?.type === "MemberExpression" && parent.property === node && !parent.computed;
        if (isProperty) return;
        if (node.name === "Math" && parent?.type === "MemberExpression" && parent.object === node && allowedMember(memberName(parent))) return;
        if (FORBIDDEN_NAMES.has(node.name)) fail(node, `the name ${node.name}`);
        if (parent?.type === "ImportNamespaceSpecifier") return;
        if (!declared.has(node.name) && !["p", "bars", "env", "undefined", "i", "NaN"].includes(node.name)) fail(node, `the undeclared name ${node.name}`);
        return;
      }
      case "MemberExpression": {
        if (node.computed) {
          // An index of the module's own arrays (or of the bars).
          if (node.object.type !== "Identifier" || !(declared.has(node.object.name) || node.object.name === "bars")) fail(node, "an index of something that is not the module's own array");
          const index = node.property;
          const back = index.type === "BinaryExpression" && index.operator === "-" && index.left.type === "Identifier" && index.left.name === "i" && index.right.type === "Literal" && typeof index.right.value === "number";
          if (!(index.type === "Identifier" || (index.type === "Literal" && typeof index.value === "number") || back)) fail(node, "an index that is not a name, a number or i less a number");
          return;
        }
        // A price field of one of the bars.
        if (node.object.type === "MemberExpression" && node.object.computed && node.object.object.type === "Identifier" && node.object.object.name === "bars" && ["o", "h", "l", "c", "v"].includes(node.property.name)) return;
        const whole = memberName(node);
        // Part of a longer member (R.one of R.one.add): checked as the whole.
        if (parent?.type === "MemberExpression" && parent.object === node && !parent.computed) {
          if (!["R.one", "R.step", "R.num"].includes(whole)) fail(node, `the member ${whole}`);
          return;
        }
        if (!allowedMember(whole)) fail(node, `the member ${whole}`);
        return;
      }
      case "CallExpression": {
        const c = node.callee;
        const ok =
          (c.type === "Identifier" && declared.has(c.name)) ||
          (c.type === "MemberExpression" && allowedMember(memberName(c))) ||
          (c.type === "CallExpression" && c.callee.type === "Identifier" && /^site_[0-9]+$/.test(c.callee.name));
        if (!ok) fail(node, "a call of something the module does not have");
        if (node.arguments.some((a) => a.type === "SpreadElement")) fail(node, "a spread");
        return;
      }
      case "AssignmentExpression": {
        if (node.operator !== "=") fail(node, `the assignment ${node.operator}`);
        const target = node.left;
        const ok =
          (target.type === "Identifier" && declared.has(target.name)) ||
          (target.type === "MemberExpression" && target.computed && target.object.type === "Identifier" && declared.has(target.object.name)) ||
          target.type === "ArrayPattern";
        if (!ok) fail(node, "an assignment to something the module does not own");
        return;
      }
      case "UnaryExpression":
        if (!(node.operator === "!" || node.operator === "-")) fail(node, `the operator ${node.operator}`);
        return;
      case "BinaryExpression":
        // Arithmetic and comparisons on numbers (`i === 0`, the bar loop's `i < bars.length`).
        if (!ARITHMETIC.has(node.operator)) fail(node, `the operator ${node.operator}`);
        return;
      case "SequenceExpression":
        return;
      case "LogicalExpression":
        if (node.operator !== "&&" && node.operator !== "||") fail(node, `the operator ${node.operator}`);
        return;
      case "UpdateExpression":
        if (parent?.type !== "ForStatement") fail(node, "a count outside the bar loop");
        return;
      case "ForStatement":
        if (text.slice(node.start, node.body.start) !== "for (let i = 0; i < bars.length; i++) ") fail(node, "a loop other than the bar loop");
        return;
      default:
        fail(node, `a ${node.type}`);
    }
  });
  return text;
}
