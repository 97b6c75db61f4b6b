// The bar-by-bar walk. The script language runs every line on bar 0, then
// every line on bar 1; whole-series column code agrees with that unless a
// value is worked out from its own earlier value, or a call that remembers
// runs only on the bars a branch is taken. Such lines, and every line that
// depends on them, are written as a loop over the bars in the script's own
// order; everything else is still worked out once as whole series before
// the loop and read in it a bar at a time.
//
// The walk is made from the column code read back as trees, never from the
// script a second time, so the two readings of a line cannot differ.
import { Give, codeNames } from "./pinebase.js";
import { readCode, writeCode, nodesOf } from "./pinetree.js";
import { FUNCS, TUPLES, STATEFUL, LAZY, SHORT, PARAMS } from "./pinetables.js";
import { READER_SAID } from "./pinereader.js";
import { NUMBER_FORMS, PRICES, isScriptName } from "./pinenumbers.js";

// The prices the loop reads from the bar itself.
const BAR_FIELDS = new Set(["C", "O", "H", "L", "V"]);

export const WALK_SAID = Object.freeze({
  line: READER_SAID.line,
  branch: "calls {name}() only on some bars (inside an if, a ?: or an and/or), which this cannot translate",
  handsWalked: "hands {name}() a value worked out bar by bar, which this cannot translate",
  rebuild: 'asks request.security for "{name}", which cannot be worked out again on the other timeframe',
});

// The script's name of an emitted call, for refusals.
const PINE = new Map();
for (const [pine, emit] of FUNCS) if (!PINE.has(emit)) PINE.set(emit, pine);
for (const [pine, row] of TUPLES) PINE.set(row.emit, pine);
PINE.set("R.higher", "request.security");
const pineName = (f) => (f[0] === "_" ? f.slice(1) : (PINE.get(f) ?? f));


// The runtime's one-value forms of the calls that work bar by bar.
const ONE = new Map([
  ["R.add", "add"],
  ["R.sub", "sub"],
  ["R.mul", "mul"],
  ["R.div", "div"],
  ["R.mod", "mod"],
  ["R.neg", "neg"],
  ["R.gt", "gt"],
  ["R.lt", "lt"],
  ["R.ge", "ge"],
  ["R.le", "le"],
  ["R.eq", "eq"],
  ["R.ne", "ne"],
  ["R.and", "and"],
  ["R.or", "or"],
  ["R.not", "not"],
  ["R.iff", "iff"],
  ["R.abs", "abs"],
  ["R.sqrt", "sqrt"],
  ["R.log", "log"],
  ["R.exp", "exp"],
  ["R.floor", "floor"],
  ["R.ceil", "ceil"],
  ["R.sign", "sign"],
  ["R.pow", "pow"],
  ["R.round", "round"],
  ["R.max", "max"],
  ["R.min", "min"],
  ["NZ", "nz"],
  ["ISNA", "isna"],
  ["SAME", "same"],
  ["TRUNC", "trunc"],
  ["AVG", "avg"],
  ["BOOL", "bool"],
  ["R.spread", "same"],
  ["R.points", "points"],
]);

// Calls that remember, with the stepper that advances them a bar at a time.
const STEPPED = new Map([
  ["I.sma", "R.step.sma"],
  ["I.ema", "R.step.ema"],
  ["I.smma", "R.step.rma"],
  ["I.wma", "R.step.wma"],
  ["I.hull", "R.step.hma"],
  ["I.rsi", "R.step.rsi"],
  ["CCI", "R.step.cci"],
  ["I.cumulative", "R.step.cum"],
  ["R.barssince", "R.step.barssince"],
  ["R.valuewhen", "R.step.valuewhen"],
  ["FIXNAN", "R.step.fixnan"],
  ["MACD", "R.step.macd"],
  ["BB", "R.step.bb"],
  ["VWMA", "R.step.vwma"],
]);

// Calls that remember, worked out over their last values: how many series
// arguments they record and how many values the window holds.
const WINDOWED = new Map([
  ...["HIGHEST", "LOWEST", "HIGHESTBARS", "LOWESTBARS", "LINREG", "DEV", "MEDIAN", "STDEV", "VARIANCE", "R.sum"].map((f) => [f, { count: 1, width: "(n) => n" }]),
  ...["I.percentrank", "RISING", "FALLING", "I.roc", "R.mom"].map((f) => [f, { count: 1, width: "(n) => R.one.add(n, 1)" }]),
  ["R.change", { count: 1, width: "(n) => R.one.add(R.one.nz(n, 1), 1)" }],
  ["I.correlation", { count: 2, width: "(n) => n" }],
  ["STOCH", { count: 3, width: "(n) => n" }],
  ["PIVOTHIGH", { count: 1, width: "(l, r) => R.one.add(R.one.add(R.one.max(1, l), R.one.max(1, r)), 1)" }],
  ["PIVOTLOW", { count: 1, width: "(l, r) => R.one.add(R.one.add(R.one.max(1, l), R.one.max(1, r)), 1)" }],
  ...["R.crossover", "R.crossunder", "R.cross"].map((f) => [f, { count: 2, width: "() => 2" }]),
]);

// ---- Records ---------------------------------------------------------------------------

const notReadable = (line) => new Give(WALK_SAID.line, line);

// A tree with every history read of 0 bars back made the plain name.
function plain(node) {
  if (node.k === "call") {
    const args = node.args.map(plain);
    if (node.f === "R.prev" && args[1]?.k === "num" && args[1].v === 0) return args[0];
    return { ...node, args };
  }
  if (node.k === "list") return { ...node, items: node.items.map(plain) };
  return node;
}

function treeOf(code, line) {
  const tree = readCode(code);
  if (!tree) throw notReadable(line);
  return plain(tree);
}

// What a tree reads now and on earlier bars, which script functions it
// calls, and whether it branches lazily or remembers.
function readsOf(tree, functions) {
  const now = new Set();
  const past = new Set();
  const calls = new Set();
  let lazy = false;
  let remembers = false;
  let higher = [];
  const visit = (node, inPast) => {
    if (node.k === "name") {
      if (isScriptName(node.v)) (inPast ? past : now).add(node.v);
      return;
    }
    if (node.k === "list") return node.items.forEach((n) => visit(n, inPast));
    if (node.k === "raw") {
      remembers = true;
      higher.push(node.text);
      return;
    }
    if (node.k !== "call") return;
    if (LAZY.has(node.f)) lazy = true;
    if (STATEFUL.has(node.f)) remembers = true;
    if (node.f[0] === "_" && functions.has(node.f.slice(1))) {
      calls.add(node.f.slice(1));
      now.add(node.f);
      if (functions.get(node.f.slice(1)).stateful) remembers = true;
    }
    if (node.f === "R.prev" && node.args[0]?.k === "name") {
      visit(node.args[0], true);
      node.args.slice(1).forEach((n) => visit(n, inPast));
      return;
    }
    node.args.forEach((n) => visit(n, inPast));
  };
  visit(tree, false);
  return { now, past, calls, lazy, remembers, higher };
}

// ---- Tarjan's strongly connected parts, without recursion --------------------------------

function rings(count, edges) {
  const index = new Array(count).fill(-1);
  const low = new Array(count).fill(0);
  const onStack = new Array(count).fill(false);
  const stack = [];
  const parts = [];
  let next = 0;
  for (let root = 0; root < count; root++) {
    if (index[root] >= 0) continue;
    const work = [[root, 0]];
    index[root] = low[root] = next++;
    stack.push(root);
    onStack[root] = true;
    while (work.length) {
      const top = work[work.length - 1];
      const [v, k] = top;
      if (k < edges[v].length) {
        top[1]++;
        const w = edges[v][k];
        if (index[w] < 0) {
          index[w] = low[w] = next++;
          stack.push(w);
          onStack[w] = true;
          work.push([w, 0]);
        } else if (onStack[w]) {
          low[v] = Math.min(low[v], index[w]);
        }
        continue;
      }
      work.pop();
      if (work.length) {
        const u = work[work.length - 1][0];
        low[u] = Math.min(low[u], low[v]);
      }
      if (low[v] === index[v]) {
        const part = [];
        let w;
        do {
          w = stack.pop();
          onStack[w] = false;
          part.push(w);
        } while (w !== v);
        parts.push(part);
      }
    }
  }
  return parts;
}

// ---- The walk -----------------------------------------------------------------------------

export function walk(cx) {
  const w = new Walk(cx);
  return w.text();
}

class Walk {
  constructor(cx) {
    this.cx = cx;
    this.functions = cx.functions;
    this.records = cx.records.filter((r) => !(r.type === "out" && isLiteral(r.code)));
    this.pre = [];
    this.preByCode = new Map();
    this.sites = [];
    this.pasts = new Set();
    this.factories = new Map();
    this.begins = new Set();
    this.prepare();
  }

  // Reads every record back and works out what moves.
  prepare() {
    const { records } = this;
    const read = (r) => {
      if (r.type === "for") {
        for (const inner of r.body) {
          if (inner.type === "var") throw notReadable(inner.line);
          read(inner);
        }
        r.start$ = treeOf(r.start, r.line);
        r.end$ = treeOf(r.end, r.line);
        r.step$ = r.step ? treeOf(r.step, r.line) : null;
        const own = new Set([r.counter, ...r.body.flatMap((b) => (b.type === "let" ? [b.name] : b.type === "tuple" ? b.names : []))]);
        r.own = own;
        r.info = { now: new Set(), past: new Set(), calls: new Set(), lazy: false, remembers: false, higher: [] };
        for (const inner of r.body) {
          for (const n of inner.info.now) if (!own.has(n)) r.info.now.add(n);
          for (const n of inner.info.past) if (!own.has(n)) r.info.past.add(n);
          for (const f of inner.info.calls) r.info.calls.add(f);
          if (inner.lazy) r.lazy = true;
          r.info.higher.push(...inner.info.higher);
        }
        for (const t of [r.start$, r.end$, r.step$].filter(Boolean)) for (const n of readsOf(t, this.functions).now) r.info.now.add(n);
        r.writes = new Set(r.body.flatMap((b) => (b.type === "set" && !own.has(b.name) ? [b.name] : [])));
        return;
      }
      if (r.type === "fn") {
        const fn = this.functions.get(r.name.slice(1));
        r.fn = fn;
        r.tree = treeOf(r.answer, r.line);
        const locals = new Set([...r.params, ...r.body.flatMap((b) => (b.type === "tuple" ? b.names : [b.name]))]);
        r.locals = locals;
        for (const b of r.body) b.tree = treeOf(b.code, b.line);
        const trees = [r.tree, ...r.body.map((b) => b.tree)];
        const now = new Set();
        const calls = new Set();
        let lazy = false;
        for (const t of trees) {
          const info = readsOf(t, this.functions);
          for (const n of [...info.now, ...info.past]) if (!locals.has(n) && !(n[0] === "_" && this.functions.has(n.slice(1)))) now.add(n);
          for (const f of info.calls) calls.add(f);
          if (info.lazy) lazy = true;
        }
        r.info = { now, past: new Set(), calls, lazy: false, remembers: false, higher: [] };
        r.topNames = now;
        r.branching = lazy;
        r.writes = new Set([r.name]);
        return;
      }
      // An output's code as the drawing finally has it.
      if (r.type === "out") r.code = r.out.code;
      r.tree = treeOf(r.code, r.line);
      r.guard$ = r.guard ? treeOf(r.guard, r.line) : null;
      const info = readsOf(r.tree, this.functions);
      if (r.guard$) for (const n of readsOf(r.guard$, this.functions).now) info.now.add(n);
      // A guarded assignment keeps the value before it on the bars its guard
      // is not taken, so it reads its own name as the line before left it.
      if (r.type === "set" && r.guard$) info.now.add(r.name);
      r.info = info;
      r.lazy = (r.runGuard && info.remembers) || info.lazy;
      r.writes = new Set(r.type === "tuple" ? r.names : r.type === "out" ? [] : [r.name]);
    };
    records.forEach(read);

    // Whole functions: read no top-level name, no own past, no lazy branch,
    // and call only whole functions.
    const fns = records.filter((r) => r.type === "fn");
    for (const r of fns) r.whole = r.topNames.size === 0 && !r.readsOwnPast && !r.branching;
    for (let changed = true; changed; ) {
      changed = false;
      for (const r of fns) {
        if (r.whole && [...r.info.calls].some((f) => !this.fnRecord(f)?.whole)) {
          r.whole = false;
          changed = true;
        }
      }
    }

    // Dependencies: for a name read now the latest writer before; for a name
    // read on earlier bars the last writer of the script.
    const lastWriter = new Map();
    records.forEach((r, k) => {
      for (const n of r.writes) lastWriter.set(n, k);
    });
    const writers = new Map();
    records.forEach((r, k) => {
      for (const n of r.writes) writers.set(n, (writers.get(n) ?? 0) + 1);
    });
    this.writers = writers;
    this.lastWriter = lastWriter;
    const latest = new Map();
    const edges = records.map(() => []);
    records.forEach((r, k) => {
      for (const n of r.info.now) if (latest.has(n)) edges[k].push(latest.get(n));
      for (const n of r.info.past) if (lastWriter.has(n)) edges[k].push(lastWriter.get(n));
      r.deps = edges[k];
      r.before = new Map(latest);
      for (const n of r.writes) latest.set(n, k);
    });
    const moving = new Set();
    for (const part of rings(records.length, edges)) {
      if (part.length > 1 || edges[part[0]].includes(part[0])) for (const k of part) moving.add(k);
    }
    records.forEach((r, k) => {
      if (r.type === "for" || r.lazy) moving.add(k);
      if (r.type === "var" && (writers.get(r.name) > 1 || r.guard)) moving.add(k);
      if (r.type !== "fn" && [...r.info.calls].some((f) => !this.fnRecord(f)?.whole)) moving.add(k);
    });
    for (let changed = true; changed; ) {
      changed = false;
      records.forEach((r, k) => {
        if (!moving.has(k) && r.type !== "fn" && r.deps.some((d) => moving.has(d) && records[d].type !== "fn")) {
          moving.add(k);
          changed = true;
        }
      });
    }
    this.moving = moving;
    this.walked = new Set(records.flatMap((r, k) => (moving.has(k) && r.type !== "fn" ? [...r.writes] : [])));
    this.held = new Set(this.walked);
    for (const r of fns) if (!r.whole) for (const n of r.topNames) this.held.add(n);
    this.pullColumns();
    this.findNumbers();

    // Higher-timeframe calls hold no lazy branch and no walked name.
    for (const r of records) {
      for (const text of r.info.higher) {
        const branch = /\bR\.(?:cond|andThen|orElse)\(/.exec(text);
        if (branch) {
          const after = text.slice(branch.index);
          const found = [...after.matchAll(/\b((?:I|R)\.[A-Za-z]+|[A-Z][A-Z0-9]+)\(/g)].map((m) => m[1]).find((f) => STATEFUL.has(f) && f !== "R.higher");
          throw new Give(WALK_SAID.branch, r.line, { name: found ? pineName(found) : "request.security" });
        }
        for (const { name, called } of codeNames(text)) {
          const script = called ? name[0] === "_" && this.functions.has(name.slice(1)) && !this.fnRecord(name.slice(1))?.whole : this.walked.has(name) || (this.writers.get(name) ?? 0) > 1;
          if (script && isScriptName(name)) throw new Give(WALK_SAID.rebuild, r.line, { name: name.replace(/^_/, "") });
        }
      }
    }
  }

  fnRecord(name) {
    return this.records.find((r) => r.type === "fn" && r.name === "_" + name) ?? null;
  }

  // The column of a name a record at position k reads now.
  columnOf(name, k) {
    const at = this.records[k].before.get(name);
    if (at === undefined) return null;
    return `${name}$${at}`;
  }

  lastColumnOf(name) {
    const at = this.lastWriter.get(name);
    return at === undefined ? null : `${name}$${at}`;
  }

  // Column code for whole series: the script's names as their columns.
  columnCode(tree, k) {
    const rename = (node) => {
      if (node.k === "name" && isScriptName(node.v)) {
        const col = this.columnOf(node.v, k);
        if (col === null) throw notReadable(this.records[k].line);
        return { k: "name", v: col };
      }
      if (node.k === "call" && node.f === "R.prev" && node.args[0]?.k === "name" && isScriptName(node.args[0].v)) {
        const col = this.lastColumnOf(node.args[0].v);
        return { ...node, args: [{ k: "name", v: col }, ...node.args.slice(1).map(rename)] };
      }
      if (node.k === "call") return { ...node, args: node.args.map(rename) };
      if (node.k === "list") return { ...node, items: node.items.map(rename) };
      return node;
    };
    return writeCode(rename(tree));
  }

  hoist(code) {
    if (this.preByCode.has(code)) return this.preByCode.get(code);
    const name = `pre_${this.pre.length + 1}`;
    this.pre.push(`const ${name} = ${code};`);
    this.preByCode.set(code, name);
    return name;
  }

  site(maker, scope) {
    const list = scope.sites ?? this.sites;
    const name = `site_${this.siteCount = (this.siteCount ?? 0) + 1}`;
    list.push(`const ${name} = R.site(${maker}, bars);`);
    return name;
  }

  // Whether a sub-tree can be worked out once as a whole series.
  hoistable(node, scope) {
    for (const n of nodesOf(node)) {
      if (n.k === "name" && (scope.locals.has(n.v) || scope.inFactory?.locals.has(n.v) || this.held.has(n.v))) return false;
      if (n.k === "call") {
        if (LAZY.has(n.f)) return false;
        if (n.f[0] === "_" && this.functions.has(n.f.slice(1)) && !this.fnRecord(n.f.slice(1))?.whole) return false;
        if (scope.branch && (STATEFUL.has(n.f) || (n.f[0] === "_" && this.functions.get(n.f.slice(1))?.stateful))) return false;
        if (n.f === "R.prev" && n.args[0]?.k === "name" && (scope.locals.has(n.args[0].v) || this.held.has(n.args[0].v))) return false;
      }
      if (n.k === "raw" && scope.branch) return false;
    }
    return true;
  }

  // Scalar code of a tree at bar i.
  sc(node, scope) {
    if (node.k === "num" || node.k === "str" || node.k === "lit") return writeCode(node);
    if (this.fastWorth(node, scope)) return `R.num.nullOf(${this.fast(node, scope)})`;
    if (node.k === "list") return `[${node.items.map((n) => this.sc(n, scope)).join(", ")}]`;
    if (node.k === "name") {
      const v = node.v;
      if (PRICES.has(v)) return BAR_FIELDS.has(v) ? `bars[i].${v.toLowerCase()}` : `${v}[i]`;
      if (!isScriptName(v)) return v;
      if (scope.locals.has(v)) return scope.locals.get(v);
      if (this.held.has(v)) return v;
      const col = this.columnOf(v, scope.k);
      if (col === null) throw notReadable(scope.line);
      return `R.at(${col}, i)`;
    }
    if (node.k === "raw") {
      if (scope.branch) throw new Give(WALK_SAID.branch, scope.line, { name: "request.security" });
      return `R.at(${this.hoist(node.text)}, i)`;
    }
    if (!scope.noHoist && this.hoistable(node, scope) && !isLiteral(writeCode(node))) return `R.at(${this.hoist(this.columnCode(node, scope.k))}, i)`;
    const { f, args } = node;
    const branch = { ...scope, branch: true };
    if (f === "R.cond") return `(one.bool(${this.sc(args[0], scope)}) ? ${this.sc(args[1], branch)} : ${this.sc(args[2], branch)})`;
    if (f === "R.andThen") return `(one.bool(${this.sc(args[0], scope)}) ? one.bool(${this.sc(args[1], branch)}) : 0)`;
    if (f === "R.orElse") return `(one.bool(${this.sc(args[0], scope)}) ? 1 : one.bool(${this.sc(args[1], branch)}))`;
    if (f === "R.prev") return this.history(node, scope);
    if (ONE.has(f)) return `one.${ONE.get(f)}(${args.map((a) => this.sc(a, scope)).join(", ")})`;
    if (f[0] === "_" && this.functions.has(f.slice(1))) {
      const maker = this.factory(f.slice(1));
      const s = this.site(maker, scope);
      return `${s}(i)(i, ${args.map((a) => this.sc(a, scope)).join(", ")})`;
    }
    return this.remembering(node, scope);
  }

  // A call that remembers, as a call site with its own state.
  remembering(node, scope) {
    let { f, args } = node;
    const line = scope.line;
    if (SHORT.has(f) && args.length < PARAMS.get(f).length) {
      const source = f === "LOWEST" || f === "LOWESTBARS" || f === "PIVOTLOW" ? "L" : "H";
      args = [{ k: "name", v: source }, ...args];
    }
    if (f === "ATR" && scope.branch) {
      const tr = this.hoist("TR(1)");
      const s = this.site("R.step.rma", scope);
      return `${s}(i)(i, R.at(${tr}, i), ${this.sc(args[0], scope)})`;
    }
    const values = args.map((a) => this.sc(a, scope));
    if (STEPPED.has(f)) {
      const s = this.site(STEPPED.get(f), scope);
      return `${s}(i)(i, ${values.join(", ")})`;
    }
    if (WINDOWED.has(f)) {
      const { count, width } = WINDOWED.get(f);
      const params = Array.from({ length: Math.max(args.length, count) }, (_, k) => `a${k}`);
      const fn = `(i, ${params.join(", ")}) => ${f}(${params.join(", ")})`;
      const s = this.site(`R.tail(${fn}, ${count}, ${width})`, scope);
      return `${s}(i)(i, ${values.join(", ")})`;
    }
    if (f === "MFI") {
      if (scope.branch) throw new Give(WALK_SAID.branch, line, { name: pineName(f) });
      // The bars are recorded beside the values, so the window has its own bars.
      const s = this.site("R.tail((i, s, b, n) => I.mfi(b, n, s), 2, (n) => R.one.add(n, 1))", scope);
      return `${s}(i)(i, ${values[0]}, bars[i], ${values[1]})`;
    }
    if (STATEFUL.has(f)) throw new Give(scope.branch ? WALK_SAID.branch : WALK_SAID.handsWalked, line, { name: pineName(f) });
    throw new Give(WALK_SAID.handsWalked, line, { name: pineName(f) });
  }

  // x[k]: the value k bars back.
  history(node, scope) {
    const [x, k] = node.args;
    const kFixed = this.hoistable(k, scope);
    const kCode = this.sc(k, scope);
    if (x.k === "name" && isScriptName(x.v)) {
      // A function's own names: their values at its earlier calls.
      if (scope.inFactory?.locals.has(x.v)) {
        scope.inFactory.pasts.add(x.v);
        return `R.back(past${x.v}, call, ${kCode}, ${this.sc(x, scope)})`;
      }
      if (scope.locals.has(x.v)) {
        const s = this.site("R.memory", scope);
        return `${s}(i)(i, ${this.sc(x, scope)}, ${kCode})`;
      }
      const last = this.lastWriter.get(x.v);
      if (this.held.has(x.v) || (last !== undefined && this.moving.has(last))) {
        this.pasts.add(x.v);
        return `R.back(past${x.v}, i, ${kCode}, ${this.sc(x, scope)})`;
      }
      const col = this.lastColumnOf(x.v);
      if (col === null) throw notReadable(scope.line);
      if (kFixed) return `R.at(${this.hoist(`R.prev(${col}, ${this.columnCode(k, scope.k)}, bars.length)`)}, i)`;
      return `R.back(${col}, i, ${kCode}, ${this.sc(x, scope)})`;
    }
    if (this.hoistable(x, scope)) return `R.back(${this.hoist(this.columnCode(x, scope.k))}, i, ${kCode})`;
    const s = this.site("R.memory", scope);
    return `${s}(i)(i, ${this.sc(x, scope)}, ${kCode})`;
  }

  // A maker of a script function's own call sites, answering a function of
  // the bar and the arguments whose body works a value at a time. Its
  // locals' earlier values are those of its earlier calls.
  factory(name) {
    if (this.factories.has(name)) return this.factories.get(name).maker;
    const record = this.fnRecord(name);
    const maker = `make_${name}`;
    const entry = { maker, text: null };
    this.factories.set(name, entry);
    const locals = new Map(record.params.map((p) => [p, p]));
    const scope = { k: this.records.indexOf(record), line: record.line, locals, sites: [], branch: false, inFactory: { locals: new Set(record.locals), pasts: new Set() } };
    const body = [];
    for (const b of record.body) {
      const value = this.sc(b.tree, { ...scope, line: b.line });
      if (b.type === "tuple") {
        for (const n of b.names) locals.set(n, n);
        body.push(`let [${b.names.join(", ")}] = ${value};`);
      } else if (b.type === "let") {
        locals.set(b.name, b.name);
        body.push(`let ${b.name} = ${value};`);
      } else {
        body.push(`${b.name} = ${value};`);
      }
    }
    const answer = this.sc(record.tree, scope);
    // Each call is counted; the names whose earlier values are read are kept as they end each call.
    const pasts = [...scope.inFactory.pasts];
    const kept = pasts.length ? ["  let call = R.neg(1);", ...pasts.map((n) => `  const past${n} = R.spread(null, bars.length);`)] : [];
    const counted = pasts.length ? ["call = R.one.add(call, 1);"] : [];
    const ending = pasts.length ? ["const value = " + answer + ";", ...pasts.map((n) => `past${n}[call] = ${n};`), "return value;"] : [`return ${answer};`];
    entry.text = [`const ${maker} = (bars) => {`, ...kept, ...scope.sites.map((s) => "  " + s), `  return (i, ${record.params.join(", ")}) => {`, ...[...counted, ...body, ...ending].map((l) => "    " + l), "  };", "};"];
    return maker;
  }


  // The statements of the loop over the bars, one a moving record.
  statements(list, scope, out) {
    for (const r of list) {
      const k = this.records.indexOf(r);
      const here = { ...scope, k: k >= 0 ? k : scope.k, line: r.line };
      if (k >= 0 && !this.moving.has(k)) {
        for (const n of r.writes) if (this.held.has(n)) out.push(`${n} = R.at(${n}$${k}, i);`);
        continue;
      }
      if (r.type === "fn") continue;
      if (r.type === "for") {
        const locals = new Map(scope.locals);
        locals.set(r.counter, r.counter);
        const inner = { ...here, locals };
        const step = r.step$ ? this.sc(r.step$, here) : "null";
        out.push(`for (const ${r.counter} of R.steps(${this.sc(r.start$, here)}, ${this.sc(r.end$, here)}, ${step}, walked)) {`);
        const body = [];
        for (const b of r.body) {
          b.tree ??= treeOf(b.code, b.line);
          b.guard$ ??= b.guard ? treeOf(b.guard, b.line) : null;
          this.statement(b, { ...inner, line: b.line, noHoist: false }, body, true);
        }
        out.push(...body.map((l) => "  " + l), "}");
        continue;
      }
      this.statement(r, here, out, false);
    }
  }

  statement(r, scope, out, inLoop) {
    if (this.numberStatement(r, scope, out, inLoop)) return;
    const lazy = r.lazy;
    const guard = r.guard$ ? this.sc(r.guard$, scope) : null;
    const value = (branch) => this.sc(r.tree, { ...scope, branch: branch || scope.branch });
    const name = r.name;
    const own = inLoop && (r.type === "let" || r.type === "tuple" || r.type === "cond");
    if (own) {
      if (r.type === "tuple") for (const n of r.names) scope.locals.set(n, n);
      else scope.locals.set(name, name);
    }
    const target = name && scope.locals.has(name) ? scope.locals.get(name) : name;
    const declare = own ? "let " : "";
    switch (r.type) {
      case "let":
        out.push(`${declare}${target} = ${lazy && guard ? `one.bool(${guard}) ? ${value(true)} : null` : value(false)};`);
        return;
      case "cond":
        out.push(`${declare}${name} = ${lazy && guard ? `one.bool(${guard}) ? ${value(true)} : 0` : value(false)};`);
        return;
      case "var":
        if (!r.guard$) {
          out.push(`if (i === 0) ${name} = ${value(false)};`);
        } else {
          this.begins.add(name);
          out.push(`if (!began${name}) {`, `  ${name} = null;`, `  if (one.bool(${guard})) {`, `    began${name} = true;`, `    ${name} = ${value(true)};`, "  }", "}");
        }
        return;
      case "set":
        if (lazy && guard) out.push(`if (one.bool(${guard})) ${target} = ${value(true)};`);
        else if (guard) out.push(`${target} = one.iff(${guard}, ${value(false)}, ${target});`);
        else out.push(`${target} = ${value(false)};`);
        return;
      case "tuple": {
        const names = r.names.map((n) => (scope.locals.has(n) ? scope.locals.get(n) : n));
        const nulls = `[${r.names.map(() => "null").join(", ")}]`;
        out.push(`${declare}[${names.join(", ")}] = ${lazy && guard ? `one.bool(${guard}) ? ${value(true)} : ${nulls}` : value(false)};`);
        return;
      }
      case "out":
        out.push(`out_${r.out.n}[i] = ${lazy && guard ? `one.bool(${guard}) ? ${value(true)} : null` : value(false)};`);
        return;
      default:
        throw notReadable(r.line);
    }
  }

  text() {
    const { records, moving } = this;
    const lines = [];
    // Whole functions stay column functions.
    for (const r of records) if (r.type === "fn" && r.whole) lines.push(...r.text.split("\n"));
    // Columns of what does not move, dependencies first.
    const done = new Set();
    const columns = [];
    const column = (k) => {
      if (done.has(k)) return;
      done.add(k);
      const r = records[k];
      for (const d of r.deps) if (!moving.has(d) && records[d].type !== "fn") column(d);
      const code = this.columnCode(r.tree, k);
      if (r.type === "out") {
        columns.push(`const out_${r.out.n} = ${code};`);
      } else if (r.type === "tuple") {
        columns.push(`const [${r.names.map((n) => `${n}$${k}`).join(", ")}] = ${code};`);
      } else if (r.type === "var") {
        columns.push(`const ${r.name}$${k} = R.first(${code});`);
      } else if (r.type === "set" && r.guard$) {
        const before = this.columnOf(r.name, k);
        columns.push(`const ${r.name}$${k} = R.iff(${this.columnCode(r.guard$, k)}, ${code}, ${before ?? "null"});`);
      } else {
        columns.push(`const ${r.name}$${k} = ${code};`);
      }
    };
    records.forEach((r, k) => {
      if (!moving.has(k) && r.type !== "fn") column(k);
    });
    const loop = [];
    this.setThisBar = new Set();
    this.statements(records, { k: 0, line: 0, locals: new Map(), branch: false }, loop);
    const outs = [];
    const walkedOuts = (list, inside) =>
      list.forEach((r) => {
        if (r.type === "out" && (inside || moving.has(records.indexOf(r)))) outs.push(r);
        if (r.type === "for") walkedOuts(r.body, true);
      });
    walkedOuts(records, false);
    for (const r of this.cx.outputs) if (!isLiteral(r.code)) r.captured = true;
    lines.push(...columns, ...this.pre);
    if (moving.size === 0) return lines;
    const held = [...this.held];
    lines.push("// Walked a bar at a time: these lines read their own earlier bars.", "const one = R.one;");
    if (records.some((r, k) => r.type === "for" && moving.has(k))) lines.push("const walked = R.walkBudget();");
    for (const [code, n] of this.constants ?? []) lines.push(`const ${n} = ${code};`);
    // The loop and the names it keeps are a function of their own, which the
    // engine optimises apart from the build and keeps so for the next build.
    const inner = [];
    if (this.temps) inner.push(`let ${Array.from({ length: this.temps }, (_, k) => `t_${k + 1} = 0`).join(", ")};`);
    if (held.length) inner.push(`let ${held.map((n) => `${n} = ${this.numHeld.has(n) ? "NaN" : "null"}`).join(", ")};`);
    for (const n of this.begins) inner.push(`let began${n} = false;`);
    for (const n of this.pasts) lines.push(`const past${n} = ${this.numHeld.has(n) ? "R.num.series(bars.length)" : "R.spread(null, bars.length)"};`);
    // A plot of a kept name among the bar's last statements draws the values
    // the name's own earlier bars keep: it is that series, not a copy.
    const shared = new Map();
    for (let k = loop.length - 1; k >= 0; k--) {
      const m = /^out_(\d+)\[i\] = (.*);$/.exec(loop[k]);
      if (!m) break;
      if (this.pasts.has(m[2]) && !shared.has(m[1])) {
        shared.set(m[1], m[2]);
        loop.splice(k, 1);
      }
    }
    // Outputs of numbers are typed while the loop runs and plain series after it.
    const typed = (r) => this.numOuts?.has(String(r.out.n));
    const after = [];
    for (const r of outs) {
      const n = String(r.out.n);
      const from = shared.has(n) ? `past${shared.get(n)}` : null;
      if (typed(r)) {
        if (!from) lines.push(`const out_${n}$ = R.num.series(bars.length);`);
        after.push(`const out_${n} = R.num.plain(${from ?? `out_${n}$`});`);
      } else {
        lines.push(`const out_${n} = ${from ?? "R.spread(null, bars.length)"};`);
      }
    }
    for (let k = 0; k < loop.length; k++) {
      const m = /^out_(\d+)\[i\] = /.exec(loop[k]);
      if (m && this.numOuts?.has(m[1])) loop[k] = loop[k].replace(`out_${m[1]}[i]`, `out_${m[1]}$[i]`);
    }
    for (const f of this.factories.values()) inner.push(...f.text);
    inner.push(...this.sites);
    inner.push("for (let i = 0; i < bars.length; i++) {", ...loop.map((l) => "  " + l));
    for (const n of this.pasts) inner.push(`  past${n}[i] = ${n};`);
    inner.push("}");
    lines.push("const walkBars = () => {", ...inner.map((l) => "  " + l), "};", ...this.plan(), "walkBars();", ...after);
    return lines;
  }
}

Object.assign(Walk.prototype, NUMBER_FORMS);

function isLiteral(code) {
  const tree = readCode(code);
  return tree !== null && (tree.k === "num" || tree.k === "str" || tree.k === "lit");
}
