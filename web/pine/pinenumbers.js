// The bar walk's work on plain numbers. Where the kinds are known the loop
// works on numbers, NaN standing for a gap: kept names whose every writer
// gives a number, the lines that give one, and the series it makes
// (Float64Array, turned into plain series with null for a gap once the loop
// is done). A number handed to code that works on any value goes as null
// for a gap, as before. The plan of the walk's passes reads the same kinds.
// These are methods of the walk (they read its records, kept names and
// columns), kept apart from the walk's plumbing.
import { Give } from "./pinebase.js";
import { writeCode, nodesOf } from "./pinetree.js";
import { STATEFUL, LAZY } from "./pinetables.js";
import { READER_SAID } from "./pinereader.js";

export const PRICES = new Set(["C", "O", "H", "L", "V", "HL2", "HLC3", "OHLC4", "HLCC4"]);
export const isScriptName = (v) => (v[0] === "_" && !v.includes(".")) || /^cond_[0-9]+$/.test(v);
const notReadable = (line) => new Give(READER_SAID.line, line);

// Calls whose answers are numbers on every bar (a gap being null), whatever
// their arguments: a whole series of them is read a bar at a time as numbers.
const NUMERIC = new Set([
  ...["R.add", "R.sub", "R.mul", "R.div", "R.mod", "R.neg", "R.gt", "R.lt", "R.ge", "R.le", "R.eq", "R.ne", "R.and", "R.or", "R.not"],
  ...["R.abs", "R.sqrt", "R.log", "R.exp", "R.floor", "R.ceil", "R.sign", "R.pow", "R.max", "R.min", "NZ", "ISNA", "TRUNC", "AVG", "BOOL"],
  ...["I.sma", "I.ema", "I.smma", "I.wma", "I.hull", "I.rsi", "CCI", "I.cumulative", "R.barssince"],
]);
// The stepped calls among them, whose states answer a number or null.
const STEPPED_NUMBERS = new Set(["I.sma", "I.ema", "I.smma", "I.wma", "I.hull", "I.rsi", "CCI", "I.cumulative", "R.barssince"]);
// Operators written in the loop as plain arithmetic on numbers, NaN standing for a gap.
const INFIX = new Map([
  ["R.add", "+"],
  ["R.sub", "-"],
  ["R.mul", "*"],
]);
const MATH = new Map([
  ["R.abs", "R.num.abs"],
  ["R.floor", "R.num.floor"],
  ["R.ceil", "R.num.ceil"],
  ["R.sign", "R.num.sign"],
  ["TRUNC", "R.num.trunc"],
]);
const FINITE = new Map([
  ["R.sqrt", "R.num.sqrt"],
  ["R.log", "R.num.log"],
  ["R.exp", "R.num.exp"],
  ["R.pow", "R.num.pow"],
]);
const COMPARE = new Map([
  ["R.gt", [">", "R.num.gt"]],
  ["R.lt", ["<", "R.num.lt"]],
  ["R.ge", [">=", "R.num.ge"]],
  ["R.le", ["<=", "R.num.le"]],
  ["R.eq", ["===", "R.num.eq"]],
]);
// What the loop writes as plain arithmetic when every argument is a number.
const ARITHMETIC = new Set([...INFIX.keys(), ...MATH.keys(), ...FINITE.keys(), ...COMPARE.keys(), "R.ne", "R.div", "R.mod", "R.neg", "R.max", "R.min", "NZ"]);
// Code without a call that remembers, which may be left unread.
const pure = (code) => !/site_|R\.num\.of\(/.test(code);
const isCount = (node) => node?.k === "num" && Number.isInteger(node.v) && node.v >= 0;
const PLAIN_PRICES = new Set(["C", "O", "H", "L"]);
const TRUTHS = new Set(["R.and", "R.or", "R.not", "R.andThen", "R.orElse", "BOOL", "ISNA"]);

export const NUMBER_FORMS = {

  isSetting(v) {
    return v.startsWith("p.") && this.cx.settings instanceof Map && this.cx.settings.has(v.slice(2));
  },

  // Columns worked out only as arithmetic on prices, settings and other
  // such lines, read by nothing but the loop: worked out in the loop instead.
  pullColumns() {
    const { records, moving } = this;
    const readers = records.map(() => []);
    records.forEach((r, k) => {
      for (const d of r.deps) readers[d].push(k);
    });
    const higher = records.flatMap((r) => r.info.higher).join("\n");
    const pool = new Set();
    records.forEach((r, k) => {
      if (moving.has(k) || r.type !== "let" || r.guard$ || this.writers.get(r.name) !== 1 || this.held.has(r.name)) return;
      if (higher.includes(r.name) || !readers[k].length || !this.cheap(r.tree) || this.treeKind(r.tree, k) === "inv") return;
      pool.add(k);
    });
    for (let changed = true; changed; ) {
      changed = false;
      for (const k of pool) {
        if (readers[k].some((j) => !pool.has(j) && !(moving.has(j) && records[j].type !== "fn"))) {
          pool.delete(k);
          changed = true;
        }
      }
    }
    this.colKinds = new Map();
    if (!pool.size) return;
    for (const k of pool) moving.add(k);
    this.walked = new Set(records.flatMap((r, k) => (moving.has(k) && r.type !== "fn" ? [...r.writes] : [])));
    const fnNames = [...this.held].filter((n) => !this.walked.has(n));
    this.held = new Set([...this.walked, ...fnNames]);
  },

  cheap(tree) {
    for (const n of nodesOf(tree)) {
      if (n.k === "str" || n.k === "list" || n.k === "raw" || (n.k === "lit" && n.v !== null)) return false;
      if (n.k !== "call") continue;
      if (n.f === "R.prev") {
        if (!isCount(n.args[1]) || n.args[0]?.k !== "name") return false;
        continue;
      }
      if (!ARITHMETIC.has(n.f) && !TRUTHS.has(n.f)) return false;
      if (LAZY.has(n.f)) return false;
    }
    return true;
  },

  // The kept names that hold numbers: every writer a top-level line whose value is one.
  findNumbers() {
    const { records } = this;
    const writersOf = new Map();
    const refused = new Set();
    records.forEach((r, k) => {
      for (const n of r.writes) {
        if (!this.moving.has(k) || !["let", "set", "var", "cond"].includes(r.type)) refused.add(n);
        else writersOf.set(n, [...(writersOf.get(n) ?? []), k]);
      }
    });
    this.numHeld = new Set([...this.walked].filter((n) => !refused.has(n) && writersOf.has(n)));
    for (let changed = true; changed; ) {
      changed = false;
      for (const n of this.numHeld) {
        const ok = writersOf.get(n).every((k) => this.fk(records[k].tree, { k, line: records[k].line, locals: new Map(), branch: false }));
        if (!ok) {
          this.numHeld.delete(n);
          changed = true;
        }
      }
    }
  },

  // A column's kind: "inv" a number the same on every bar, "num" a series of
  // numbers (null a gap), null anything else.
  colKind(k) {
    this.colKinds ??= new Map();
    if (this.colKinds.has(k)) return this.colKinds.get(k);
    this.colKinds.set(k, null);
    const r = this.records[k];
    let kind = null;
    if (!this.moving.has(k) && ["let", "var", "cond"].includes(r.type) && !r.guard$) kind = this.treeKind(r.tree, k);
    if (kind && r.type === "var") kind = "inv";
    this.colKinds.set(k, kind);
    return kind;
  },

  treeKind(node, k) {
    if (node.k === "num" || (node.k === "lit" && node.v === null)) return "inv";
    if (node.k === "name") {
      const v = node.v;
      if (PRICES.has(v)) return "num";
      if (v === "bars.length" || this.isSetting(v)) return "inv";
      if (!isScriptName(v)) return null;
      const at = this.records[k]?.before.get(v);
      return at === undefined ? null : this.colKind(at);
    }
    if (node.k !== "call") return null;
    const { f, args } = node;
    if (f === "R.prev") {
      const [x, n] = args;
      if (x?.k !== "name" || !n || !this.treeKind(n, k)) return null;
      if (PRICES.has(x.v)) return "num";
      const at = this.lastWriter.get(x.v);
      return isScriptName(x.v) && at !== undefined && this.colKind(at) ? "num" : null;
    }
    if (f === "R.iff" || f === "SAME") {
      const kinds = args.slice(f === "R.iff" ? 1 : 0).map((a) => this.treeKind(a, k));
      return kinds.includes(null) ? null : kinds.every((x) => x === "inv") && this.treeKind(args[0], k) === "inv" ? "inv" : "num";
    }
    if (!NUMERIC.has(f)) return null;
    const kinds = args.map((a) => this.treeKind(a, k));
    if (kinds.includes(null)) return null;
    return !STATEFUL.has(f) && kinds.every((x) => x === "inv") ? "inv" : "num";
  },

  // Whether the loop can work a tree out as a number at bar i.
  fk(node, scope) {
    if (node.k === "num" || (node.k === "lit" && node.v === null)) return true;
    if (node.k === "name") {
      const v = node.v;
      if (PRICES.has(v) || v === "bars.length" || this.isSetting(v)) return true;
      if (!isScriptName(v) || scope.locals.has(v) || scope.inFactory?.locals.has(v)) return false;
      if (this.held.has(v)) return this.numHeld.has(v);
      const at = this.records[scope.k]?.before.get(v);
      return at !== undefined && this.colKind(at) !== null;
    }
    if (node.k !== "call") return false;
    const { f, args } = node;
    if (f === "R.prev") return this.historyKind(node, scope);
    if (this.remembers(node) && this.hoistable(node, scope)) return this.treeKind(node, scope.k) !== null;
    if (f === "R.cond") {
      const branch = { ...scope, branch: true };
      return this.fk(args[1], branch) && this.fk(args[2], branch);
    }
    if (f === "R.iff") return args.length === 3 && this.fk(args[1], scope) && this.fk(args[2], scope);
    if (TRUTHS.has(f)) return true;
    if (ARITHMETIC.has(f)) return args.length > 0 && args.every((a) => this.fk(a, scope));
    if (STEPPED_NUMBERS.has(f)) return true;
    return false;
  },

  remembers(node) {
    for (const n of nodesOf(node)) {
      if (n.k === "raw") return true;
      if (n.k === "call" && (STATEFUL.has(n.f) || (n.f[0] === "_" && this.functions.has(n.f.slice(1))))) return true;
    }
    return false;
  },

  // Whether x[k] is read as a number: a kept name of numbers (whatever k),
  // or a price or a column of numbers a fixed count back.
  historyKind(node, scope) {
    const [x, k] = node.args;
    if (x?.k !== "name") return false;
    if (this.numPast(x.v, scope)) return true;
    if (!isCount(k)) return false;
    if (PRICES.has(x.v)) return true;
    if (!isScriptName(x.v) || scope.locals.has(x.v) || scope.inFactory?.locals.has(x.v) || this.held.has(x.v)) return false;
    const at = this.lastWriter.get(x.v);
    return at !== undefined && !this.moving.has(at) && this.colKind(at) !== null;
  },

  numPast(v, scope) {
    return isScriptName(v) && !scope.locals.has(v) && !scope.inFactory?.locals.has(v) && this.numHeld?.has(v);
  },

  constant(code) {
    this.constants ??= new Map();
    if (!this.constants.has(code)) this.constants.set(code, `n_${this.constants.size + 1}`);
    return this.constants.get(code);
  },

  // A price at a bar, read from the bar itself (so that the build need not
  // make the whole series for the loop alone); a volume may be missing.
  price(v, at) {
    if (PLAIN_PRICES.has(v)) return `bars[${at}].${v.toLowerCase()}`;
    return v === "V" ? `R.num.of(bars[${at}].v)` : `R.num.of(${v}[${at}])`;
  },

  // The number code of a tree the loop can work out as one (see fk).
  fast(node, scope) {
    if (node.k === "num") return node.v < 0 ? `(${writeCode(node)})` : writeCode(node);
    if (node.k === "lit") return "NaN";
    if (node.k === "name") {
      const v = node.v;
      if (PRICES.has(v)) return this.price(v, "i");
      if (v === "bars.length") return v;
      if (this.isSetting(v)) return this.constant(`R.num.of(${v})`);
      if (this.held.has(v)) return v;
      const at = this.records[scope.k].before.get(v);
      const col = `${v}$${at}`;
      return this.colKind(at) === "inv" ? this.constant(`R.num.of(${col})`) : `R.num.at(${col}, i)`;
    }
    const { f, args } = node;
    const br = { ...scope, branch: true };
    const A = (a, sc = scope) => this.fast(a, sc);
    if (f === "R.prev") return this.historyN(node, scope);
    if (this.remembers(node) && this.hoistable(node, scope)) return `R.num.at(${this.hoist(this.columnCode(node, scope.k))}, i)`;
    if (f === "R.cond") return `(${this.tc(args[0], scope)} ? ${A(args[1], br)} : ${A(args[2], br)})`;
    if (f === "R.iff") {
      const [c, a, b] = [this.tc(args[0], scope), A(args[1]), A(args[2])];
      return pure(a) && pure(b) ? `(${c} ? ${a} : ${b})` : `R.num.iff(${c}, ${a}, ${b})`;
    }
    if (TRUTHS.has(f)) return `(${this.tc(node, scope)} ? 1 : 0)`;
    if (INFIX.has(f)) return `(${A(args[0])} ${INFIX.get(f)} ${A(args[1])})`;
    if (MATH.has(f)) return `${MATH.get(f).replace("R.num.", "Math.")}(${A(args[0])})`;
    if (FINITE.has(f)) return `${FINITE.get(f)}(${args.map((a) => A(a)).join(", ")})`;
    if (COMPARE.has(f)) return `${COMPARE.get(f)[1]}(${A(args[0])}, ${A(args[1])})`;
    if (f === "R.ne") return `R.num.neValue(${A(args[0])}, ${A(args[1])})`;
    if (f === "R.div" || f === "R.mod") return this.dividing(f === "R.div" ? "/" : "%", A(args[0]), A(args[1]), scope);
    if (f === "R.neg") return `(-${A(args[0])})`;
    if (f === "R.max" || f === "R.min") return `Math.${f.slice(2)}(${args.map((a) => A(a)).join(", ")})`;
    if (f === "NZ") return `R.num.nz(${A(args[0])}, ${args[1] ? A(args[1]) : "0"})`;
    if (STEPPED_NUMBERS.has(f)) return `R.num.of(${this.remembering(node, scope)})`;
    throw notReadable(scope.line);
  },

  // Code read twice: [the first reading, the second]; a name or a number
  // as itself, else through a temporary of the loop (null inside a function).
  twice(code, scope) {
    if (/^(?:[A-Za-z_$][\w$]*|[0-9.]+|\([0-9.]+\)|[A-Z]+[0-9]*\[i\])$/.test(code)) return [code, code];
    if (scope.inFactory) return null;
    const t = `t_${(this.temps = (this.temps ?? 0) + 1)}`;
    return [`(${t} = ${code})`, t];
  },

  // a / b or a % b, NaN for b 0.
  dividing(op, a, b, scope) {
    if (/^[0-9.]+$/.test(b) && Number(b) !== 0) return `(${a} ${op} ${b})`;
    if (/^(?:[A-Za-z_$][\w$]*|[A-Z]+[0-9]*\[i\])$/.test(b)) return `(${b} === 0 ? NaN : ${a} ${op} ${b})`;
    if (scope.inFactory) return `R.num.${op === "/" ? "div" : "mod"}(${a}, ${b})`;
    const tb = `t_${(this.temps = (this.temps ?? 0) + 1)}`;
    if (/^(?:[0-9.]+|\([0-9.]+\)|\(-[0-9.]+\))$/.test(a)) return `(${tb} = ${b}, ${tb} === 0 ? NaN : ${a} ${op} ${tb})`;
    const ta = `t_${(this.temps = this.temps + 1)}`;
    return `(${ta} = ${a}, ${tb} = ${b}, ${tb} === 0 ? NaN : ${ta} ${op} ${tb})`;
  },

  // x[k] as a number.
  historyN(node, scope) {
    const [x, k] = node.args;
    if (this.numPast(x.v, scope)) {
      // One bar back, before any line of this bar sets it, is the name itself.
      if (isCount(k) && k.v === 1 && !scope.inFactory && this.setThisBar && !this.setThisBar.has(x.v)) return `(i >= 1 ? ${x.v} : NaN)`;
      this.pasts.add(x.v);
      if (isCount(k) && k.v > 0) return `(i >= ${k.v} ? past${x.v}[i - ${k.v}] : NaN)`;
      const kCode = this.fk(k, scope) ? this.fast(k, scope) : `R.num.of(${this.sc(k, scope)})`;
      return `R.num.back(past${x.v}, i, ${kCode}, ${x.v})`;
    }
    if (k.v === 0) return this.fast(x, scope);
    if (PRICES.has(x.v)) return `(i >= ${k.v} ? ${this.price(x.v, `i - ${k.v}`)} : NaN)`;
    return `(i >= ${k.v} ? R.num.at(${this.lastColumnOf(x.v)}, i - ${k.v}) : NaN)`;
  },

  // The code of a tree's truth at bar i, a condition.
  tc(node, scope) {
    if (node.k === "call") {
      const { f, args } = node;
      const br = { ...scope, branch: true };
      if (f === "ISNA") {
        if (!this.fk(args[0], scope)) return `one.isna(${this.sc(args[0], scope)})`;
        const code = this.fast(args[0], scope);
        const x = this.twice(code, scope);
        return x ? `(${x[0]} !== ${x[1]})` : `R.num.isna(${code})`;
      }
      if (COMPARE.has(f) && args.every((a) => this.fk(a, scope))) return `(${this.fast(args[0], scope)} ${COMPARE.get(f)[0]} ${this.fast(args[1], scope)})`;
      if (f === "R.ne" && args.every((a) => this.fk(a, scope))) return `R.num.ne(${this.fast(args[0], scope)}, ${this.fast(args[1], scope)})`;
      if (f === "R.not") return `!${this.tc(args[0], scope)}`;
      if (f === "BOOL") return this.tc(args[0], scope);
      if (f === "R.andThen") return `(${this.tc(args[0], scope)} && ${this.tc(args[1], br)})`;
      if (f === "R.orElse") return `(${this.tc(args[0], scope)} || ${this.tc(args[1], br)})`;
      if (f === "R.and") return `R.num.both(${this.tc(args[0], scope)}, ${this.tc(args[1], scope)})`;
      if (f === "R.or") return `R.num.either(${this.tc(args[0], scope)}, ${this.tc(args[1], scope)})`;
    }
    if (node.k !== "str" && this.fk(node, scope)) {
      const code = this.fast(node, scope);
      const x = this.twice(code, scope);
      return x ? `(${x[0]} < 0 || ${x[1]} > 0)` : `R.num.truth(${code})`;
    }
    return `one.bool(${this.sc(node, scope)})`;
  },

  // Whether the generic code of a tree is better written as numbers.
  fastWorth(node, scope) {
    if (node.k === "name") return this.numPast(node.v, scope) && this.held.has(node.v);
    if (node.k !== "call") return false;
    if (node.f === "R.prev") return node.args[0]?.k === "name" && this.numPast(node.args[0].v, scope);
    return (ARITHMETIC.has(node.f) || TRUTHS.has(node.f) || node.f === "R.cond" || node.f === "R.iff") && this.fk(node, scope);
  },

  // The walk's budget judged before the first bar (see R.plan): the loops
  // every bar runs, in their order, up to the first whose bounds are not the
  // same number on every bar.
  plan() {
    const entries = [];
    for (const [k, r] of this.records.entries()) {
      if (r.type !== "for" || !this.moving.has(k)) continue;
      const trees = [r.start$, r.end$, r.step$];
      if (!trees.every((t) => t === null || this.treeKind(t, k) === "inv")) break;
      entries.push(`[-1, ${trees.map((t) => (t === null ? "null" : this.columnCode(t, k))).join(", ")}]`);
    }
    return entries.length ? [`R.plan(walked, bars.length, [${entries.join(", ")}], bars.length);`] : [];
  },

  // A line whose value is a number, written as plain arithmetic; false when it is not one.
  numberStatement(r, scope, out, inLoop) {
    if (inLoop || !r.tree) return false;
    const num = r.type === "out" ? this.fk(r.tree, scope) : this.numHeld.has(r.name);
    if (!num || !["let", "set", "var", "cond", "out"].includes(r.type)) return false;
    const lazy = r.lazy;
    // Set on this bar once this line has run (a var's start only on bar 0).
    const done = () => (r.type !== "var" || r.guard$) && r.name && this.setThisBar?.add(r.name);
    const guard = () => this.tc(r.guard$, scope);
    const value = (branch) => this.fast(r.tree, { ...scope, branch: branch || scope.branch });
    const name = r.name;
    switch (r.type) {
      case "let":
        out.push(`${name} = ${lazy && r.guard$ ? `${guard()} ? ${value(true)} : NaN` : value(false)};`);
        done();
        return true;
      case "cond":
        out.push(`${name} = ${lazy && r.guard$ ? `${guard()} ? ${value(true)} : 0` : value(false)};`);
        done();
        return true;
      case "var":
        if (!r.guard$) {
          out.push(`if (i === 0) ${name} = ${value(false)};`);
        } else {
          this.begins.add(name);
          out.push(`if (!began${name}) {`, `  ${name} = NaN;`, `  if (one.bool(${this.sc(r.guard$, scope)})) {`, `    began${name} = true;`, `    ${name} = ${value(true)};`, "  }", "}");
        }
        done();
        return true;
      case "set":
        if (lazy && r.guard$) out.push(`if (${guard()}) ${name} = ${value(true)};`);
        else if (r.guard$) out.push(`{`, `  const taken = ${guard()};`, `  const now = ${value(false)};`, `  if (taken) ${name} = now;`, `}`);
        else out.push(`${name} = ${value(false)};`);
        done();
        return true;
      case "out":
        this.numOuts ??= new Set();
        this.numOuts.add(String(r.out.n));
        out.push(`out_${r.out.n}[i] = ${lazy && r.guard$ ? `${guard()} ? ${value(true)} : NaN` : value(false)};`);
        done();
        return true;
    }
    return false;
  },

};
