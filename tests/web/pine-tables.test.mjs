// The script language's tables and the rules that read them: every call
// they emit exists, arguments are placed and checked, order arguments are
// read, timeframe texts are read, and the pre-scan finds each refused
// construct on its line but never inside a comment or a string.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as P from "../../web/pine/pine.js";
import * as R from "../../web/pine-runtime.js";
import { isKnownCall } from "./pine-fixtures.mjs";

const { FUNCS, TUPLES, PARAMS, SERIES, STATEFUL, ELEMENTWISE, HEAVY, SCALAR_SOURCE, SERIES_LENGTH, SHORT, LAZY } = P;

test("111 names of functions onto 58 calls, each with its argument names", () => {
  assert.equal(FUNCS.size, 111);
  assert.equal(new Set(FUNCS.values()).size, 58);
  for (const emit of new Set(FUNCS.values())) assert.ok(PARAMS.has(emit), emit);
  for (const { emit } of TUPLES.values()) assert.ok(PARAMS.has(emit), emit);
  // The newer name and its bare twin are one call.
  assert.equal(FUNCS.get("ta.sma"), FUNCS.get("sma"));
  assert.equal(FUNCS.get("math.sum"), "R.sum");
  assert.equal(FUNCS.get("ta.sum"), "R.sum");
  assert.equal(FUNCS.get("na"), "ISNA");
});

test("every call the tables emit is a runtime, library or preamble name", () => {
  const emitted = new Set([
    ...FUNCS.values(),
    ...[...TUPLES.values()].map((r) => r.emit),
    ...STATEFUL,
    ...ELEMENTWISE,
    ...HEAVY.keys(),
    ...SCALAR_SOURCE,
    ...SERIES_LENGTH,
    ...SHORT,
    ...LAZY,
  ]);
  for (const code of SERIES.values()) emitted.add(code.replace(/\(.*$/, ""));
  const unknown = [...emitted].filter((name) => !isKnownCall(name));
  assert.deepEqual(unknown, []);
  // The lazy forms exist only in column code, never in a module.
  for (const lazy of LAZY) assert.ok(!Object.hasOwn(R, lazy.slice(2)), lazy);
});

test("argument classes", () => {
  assert.ok(STATEFUL.has("I.sma") && STATEFUL.has("MACD") && STATEFUL.has("R.higher"));
  assert.ok(!STATEFUL.has("TR") && !STATEFUL.has("R.abs") && !STATEFUL.has("NZ"));
  assert.deepEqual(HEAVY.get("STOCH"), [4]);
  assert.deepEqual(HEAVY.get("PIVOTLOW"), [2, 3]);
  assert.equal(HEAVY.has("I.sma"), false);
});

test("placing arguments given by name", () => {
  const sma = PARAMS.get("I.sma");
  const hi = PARAMS.get("HIGHEST");
  const m = (o) => new Map(Object.entries(o));
  const cases = [
    // [pine, names, positional, named, short, placed]
    ["ta.sma", sma, ["C", "3"], m({}), false, ["C", "3"]],
    ["ta.sma", sma, ["C"], m({ length: "3" }), false, ["C", "3"]],
    ["ta.ema", sma, [], m({ source: "C", length: "3" }), false, ["C", "3"]],
    ["ta.ema", sma, [], m({ length: "3", source: "C" }), false, ["C", "3"]],
    ["ta.highest", hi, [], m({ length: "10" }), true, ["10"]],
    ["ta.highest", hi, ["C"], m({ length: "10" }), false, ["C", "10"]],
    ["ta.stdev", PARAMS.get("STDEV"), ["C"], m({ biased: "0" }), false, ["C", undefined, "0"]],
  ];
  for (const [pine, names, positional, named, short, placed] of cases) {
    assert.deepEqual(P.placeNamed(pine, names, positional, named, short), placed, `${pine} ${[...named.keys()]}`);
  }
  const refused = [
    ["ta.sma", sma, ["C"], m({ len: "3" }), "len"],
    ["ta.sma", sma, ["C", "3"], m({ length: "4" }), "length"],
    ["nothing", null, [], m({ a: "1", b: "2" }), "a"],
  ];
  for (const [pine, names, positional, named, arg] of refused) {
    assert.throws(
      () => P.placeNamed(pine, names, positional, named, false, 7),
      (e) => e instanceof P.Give && e.key === 'gives {name}() an argument called "{arg}", which this cannot translate' && e.values.name === pine && e.values.arg === arg && e.line === 7,
    );
  }
});

test("order arguments by place and by name", () => {
  const m = (o) => new Map(Object.entries(o));
  const read = (call, positional, named = {}) => Object.fromEntries(P.orderArgs(call, positional, m(named)));
  assert.deepEqual(read("strategy.entry", ['"L"', "1", "2"]), { id: '"L"', direction: "1", qty: "2" });
  assert.deepEqual(read("strategy.entry", ['"L"'], { long: "0", when: "_buy" }), { id: '"L"', direction: "R.neg(1)", when: "_buy" });
  assert.deepEqual(read("strategy.close", ['"L"', '"Exit now"']), { id: '"L"', comment: '"Exit now"' });
  assert.deepEqual(read("strategy.close", ['"L"', "_sell"]), { id: '"L"', when: "_sell" });
  assert.deepEqual(read("strategy.close_all", ["_sell"]), { when: "_sell" });
  assert.deepEqual(read("strategy.exit", ['"x"', '"L"'], { loss: "300", profit: "600", qty_percent: "100" }), {
    id: '"x"',
    from_entry: '"L"',
    loss: "300",
    profit: "600",
    qty_percent: "100",
  });
  assert.deepEqual(read("strategy.exit", ['"x"'], { trail_points: "50", trail_offset: "50.0" }), { id: '"x"', trail_points: "50", trail_offset: "50.0" });
  assert.deepEqual(read("strategy.close", ['"L"'], { immediately: "0" }), { id: '"L"', immediately: "0" });

  const ARG = 'gives {name}() an argument called "{arg}", which this cannot translate';
  const TRAIL = "gives {name}() a trail_points and a trail_offset that are not the same, which this cannot translate";
  const refused = [
    ["strategy.entry", ['"L"', "1", "1", "1.1"], {}, ARG, "limit"],
    ["strategy.entry", ['"L"'], { stop: "C" }, ARG, "stop"],
    ["strategy.entry", ['"L"', "1"], { direction: "1" }, ARG, "direction"],
    ["strategy.entry", ['"L"'], { direction: "1", long: "1" }, ARG, "long"],
    ["strategy.exit", ['"x"', '"L"'], { qty_percent: "50" }, ARG, "qty_percent"],
    ["strategy.exit", ['"x"', '"L"', "1"], {}, ARG, "qty"],
    ["strategy.close", ['"L"'], { immediately: "1" }, ARG, "immediately"],
    ["strategy.close_all", ["1", '"c"'], {}, ARG, "comment"],
    ["strategy.exit", ['"x"'], { trail_points: "50", trail_offset: "20" }, TRAIL, null],
    ["strategy.exit", ['"x"'], { trail_points: "50" }, TRAIL, null],
  ];
  for (const [call, positional, named, key, arg] of refused) {
    assert.throws(
      () => P.orderArgs(call, positional, m(named), 4),
      (e) => e instanceof P.Give && e.key === key && e.values.name === call && (arg === null || e.values.arg === arg) && e.line === 4,
      `${call} ${positional} ${Object.keys(named)}`,
    );
  }
});

test("the timeframe rule is the runtime's", () => {
  assert.equal(P.timeframeSeconds, R.timeframeSeconds);
  assert.equal(P.timeframeSeconds("D"), 86400);
  assert.equal(P.timeframeSeconds("12M"), 0);
});

test("the pre-scan finds each refused construct at the line of its first use", () => {
  const cases = [
    // [text, sentence, line]
    ["x = 1\ny = request.financial(a)", "reads something with request.* that is not a higher timeframe of this symbol", 2],
    ["y = request.security_lower_tf(a, b, c)", "reads something with request.* that is not a higher timeframe of this symbol", 1],
    ["a = array.new_float()", "uses arrays, matrices or maps", 1],
    ["\n\nm = map.new<string, float>()", "uses arrays, matrices or maps", 3],
    ["if c\n    label.new(bar_index, high)", "draws labels, boxes, lines or tables", 2],
    ["l = line.new(1, 2, 3, 4)", "draws labels, boxes, lines or tables", 1],
    ["while x < 3", "contains a while loop", 1],
    ["x = 1 //\nwhile\ty", "contains a while loop", 2],
    ["x = timeframe.period", "depends on the chart context (barstate, timeframe or syminfo)", 1],
    ["x = syminfo.mintick", "depends on the chart context (barstate, timeframe or syminfo)", 1],
    ["x = session.ismarket", "reads the trading session (session.ismarket and the like), which these bars do not carry", 1],
    ["if strategy.position_size > 0", "reads the state of its own account (strategy.position_size and the like), which is not known while the rules are being read", 1],
    ["x = strategy.equity*2", "reads the state of its own account (strategy.position_size and the like), which is not known while the rules are being read", 1],
    ["strategy.order(\"a\", true)", "uses a strategy call this cannot translate", 1],
    ["strategy.cancel_all()", "uses a strategy call this cannot translate", 1],
  ];
  for (const [text, why, line] of cases) assert.deepEqual(P.prescan(text), [{ why, line }], text);

  // barstate names what it found, with its key.
  assert.deepEqual(P.prescan("x = 1\nif barstate.islast\n  y = 2"), [
    { why: "reads barstate.islast, which this cannot translate", key: "reads {name}, which this cannot translate", values: { name: "barstate.islast" }, line: 2 },
  ]);
  // What is allowed, or only written in a comment or a string.
  const quiet = [
    "x = close // strategy.position_size",
    'plot(close, title="while x array.new")',
    "y = request.security(syminfo.tickerid, 'D', close)",
    "ok = barstate.isconfirmed and barstate.ishistory",
    "s = syminfo.tickerid",
    "p = strategy.position_size",
    "h = hline.style_dashed",
    "w = whilex + awhile",
    "t = input.timeframe('D')",
    "// label.new(1)\n/ /\n'array.new' + \"map.x\"",
  ];
  for (const text of quiet) assert.deepEqual(P.prescan(text), [], text);

  // One problem per construct, several constructs at once.
  assert.deepEqual(
    P.prescan("a = array.new_int()\nb = array.new_int()\nwhile true\nlabel.new()").map((p) => p.line),
    [1, 4, 3],
  );
});

test("colours, labels and type words", () => {
  const colours = [
    ["color.red", "#e04f5f"],
    ["color.teal", "#26a67b"],
    ["color.navy", "#2f81f7"],
    ["color.grey", "#8a93a5"],
    ["color.black", "#0e1219"],
    ["color.olive", "#8a9a26"],
    ["color.new", "#f0b429"],
    ["color.unheard", "#f0b429"],
  ];
  for (const [name, hex] of colours) assert.equal(P.colourOf(name), hex, name);
  assert.ok(P.isConstantName("shape.circle") && P.isConstantName("strategy.percent_of_equity") && P.isConstantName("input.integer"));
  assert.ok(!P.isConstantName("color.red") && !P.isConstantName("close") && !P.isConstantName("ta.sma"));
  assert.ok(P.isStrategyState("strategy.position_avg_price") && P.isStrategyState("strategy.max_drawdown") && !P.isStrategyState("strategy.long"));
  assert.ok(P.STRATEGY_LABEL.has("strategy.commission.percent"));
  assert.equal(P.BARE_V4.get("linebr"), "plot.style_linebr");
  assert.ok(P.BARE_COLOURS.has("red") && P.COSMETIC.has("bgcolor") && P.DECLARED.has("series"));
});

test("fixed and constant column code", () => {
  const ctx = P.readingContext(5);
  ctx.fixed.add("_len");
  ctx.constants.add("cond_1");
  const cases = [
    // [code, fixed, constant]
    ["3", true, true],
    ['"text"', true, true],
    ["null", true, true],
    ["p.len", true, true],
    ["R.add(p.len, R.mul(2, 3))", true, true],
    ["R.iff(R.gt(p.a, 1), 5, 10)", true, true],
    ["R.max(p.a, 2)", true, false],
    ["_len", true, false],
    ["cond_1", false, true],
    ["C", false, false],
    ["R.gt(C, O)", false, false],
    ["R.prev(3, 1, bars.length)", false, false],
    ["I.sma(C, 3)", false, false],
    ["_other", false, false],
  ];
  for (const [code, fixed, constant] of cases) {
    assert.equal(P.isFixed(code, ctx), fixed, `fixed ${code}`);
    assert.equal(P.isConstant(code, ctx), constant, `constant ${code}`);
  }
});
