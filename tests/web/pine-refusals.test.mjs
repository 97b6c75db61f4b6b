// Scripts the translator refuses, each by name: the reason, the sentence's
// key and values, and the line it is about (0 for the script as a whole),
// from the pre-scan, the reader, the units, the statements, the walk and the
// module's own limits.
import { test } from "node:test";
import assert from "node:assert/strict";
import { convert, TABLES_SAID, READER_SAID, UNITS_SAID, STATEMENTS_SAID, WALK_SAID, CONVERT_SAID } from "../../web/pine/pine.js";

const V5 = "//@version=5\n";
const IND = V5 + 'indicator("T")\n';
const STRAT = V5 + 'strategy("S")\n';

// A chain of n names, each read by the one before it before it is written.
function chain(n) {
  const names = Array.from({ length: n }, (_, k) => `a${k + 1}`);
  return [IND.trimEnd(), ...names.map((a) => `${a} = 1.0`), ...names.map((a, k) => (k + 1 < n ? `${a} := ${names[k + 1]}` : `${a} := close`)), "plot(a1)"].join("\n");
}

// Functions each calling the one before twice: f(k) costs 2^k - 1 calls.
function doubling(levels) {
  const lines = [IND.trimEnd(), "f1(x) => x"];
  for (let k = 2; k <= levels; k++) lines.push(`f${k}(x) => f${k - 1}(x) + f${k - 1}(x)`);
  lines.push(`plot(f${levels}(close))`);
  return lines.join("\n");
}

const CASES = [
  // [what, script, key, values, line]
  ["a collection", IND + "a = array.new_float()\nplot(close)", CONVERT_SAID.notScript, null, null],
  ["a number written two ways", IND + "x = 1.2.3\nplot(x)", READER_SAID.near, { near: "1.2.3" }, 3],
  ["a built-in variable", IND + "x = bar_index\nplot(x)", READER_SAID.unknown, { name: "bar_index" }, 3],
  ["an unknown call", IND + "x = foo(1)\nplot(x)", READER_SAID.cannotUse, { name: "foo" }, 3],
  ["a named argument not of the call", IND + "plot(ta.sma(close, len=3))", TABLES_SAID.arg, { name: "ta.sma", arg: "len" }, 3],
  ["a length that changes", IND + "plot(ta.sma(close, close > open ? 5 : 10))", TABLES_SAID.changes, { name: "ta.sma", arg: "length" }, 3],
  ["an else on its own", IND + "x = 1\n  else\nplot(x)", READER_SAID.orphanElse, null, 4],
  ["a loop's end that changes", IND + "n = close\nfor i = 0 to n\n    x = 1\nplot(close)", READER_SAID.loopEnd, { name: "n" }, 4],
  ["a price divided by a pip", IND + "plot((close - open) / 0.0001)", UNITS_SAID.pip, null, 3],
  ["a written number against a price in a function", IND + "g(x) => x > 1.1\nplot(g(close) ? 1 : 0)", UNITS_SAID.addsInFunction, { name: "g" }, 4],
  ["a price rounded in a function", IND + "f(x) => math.round(x, 2)\nplot(f(close))", UNITS_SAID.roundsInFunction, { name: "f" }, 4],
  ["powers mixed in a function", IND + "f(x) => ta.variance(x, 5) > x\nplot(f(close) ? 1 : 0)", UNITS_SAID.mixed, { name: "f" }, 4],
  ["a source input without a default", IND + "src = input.source()\nplot(src)", STATEMENTS_SAID.sourceNoDefault, null, 3],
  ["an input that is no number", IND + 'tf = input.timeframe("D")\nplot(close)', STATEMENTS_SAID.notNumber, null, 3],
  ["a setting called constructor", IND + "constructor = input(3)\nplot(close)", "\"{name}\" is not a name this can translate", { name: "constructor" }, 3],
  [":= before a name exists", IND + "x := 1\nplot(close)", STATEMENTS_SAID.beforeExists, { name: "x" }, 3],
  ["a name declared again inside an if", IND + "x = 1\nif close > open\n    x = 2\nplot(x)", STATEMENTS_SAID.againInside, { name: "x" }, 5],
  ["a function's name declared again", IND + "f(a) => a\nf = 1\nplot(close)", READER_SAID.twice, { name: "f" }, 4],
  ["too many arguments", IND + "f(a, b = 2) => a * b\nplot(f(1, 2, 3))", STATEMENTS_SAID.moreArgs, { name: "f" }, 4],
  ["an argument left out", IND + "f(a, b = 2) => a * b\nplot(f())", STATEMENTS_SAID.without, { name: "f", arg: "a" }, 4],
  ["a function's length that changes", IND + "f(s, n) => ta.sma(s, n)\nplot(f(close, close > open ? 2 : 3))", TABLES_SAID.changes, { name: "f", arg: "n" }, 4],
  ["a kept length assigned again", IND + "var n = 3\nx = ta.sma(close, n)\nn := 4\nplot(x)", TABLES_SAID.changes, { name: "ta.sma", arg: "length" }, 5],
  ["functions calling each other too often", doubling(11), STATEMENTS_SAID.calls, { n: 2000 }, 13],
  ["another symbol", IND + 'plot(request.security("GBPUSD", "D", close))', STATEMENTS_SAID.otherSymbol, null, 3],
  ["a higher timeframe of nothing", IND + 'plot(request.security(syminfo.tickerid, "D"))', STATEMENTS_SAID.nothing, null, 3],
  ["lookahead", IND + 'plot(request.security(syminfo.tickerid, "D", close, lookahead=barmerge.lookahead_on))', STATEMENTS_SAID.lookahead, null, 3],
  ["gaps", IND + 'plot(request.security(syminfo.tickerid, "D", close, barmerge.gaps_on))', TABLES_SAID.arg, { name: "request.security", arg: "gaps" }, 3],
  ["a currency", IND + 'plot(request.security(syminfo.tickerid, "D", close, false, false, false, "USD"))', TABLES_SAID.arg, { name: "request.security", arg: "currency" }, 3],
  ["a month", IND + 'plot(request.security(syminfo.tickerid, "12M", close))', STATEMENTS_SAID.timeframe, { timeframe: "12M" }, 3],
  ["a name of a loop on another timeframe", IND + 's = 0.0\nfor i = 0 to 2\n    s := s + 1\nplot(request.security(syminfo.tickerid, "D", s))', STATEMENTS_SAID.rebuild, { name: "s" }, 6],
  [
    "higher timeframes six deep",
    IND + "plot(" + 'request.security(syminfo.tickerid, "D", '.repeat(6) + "close" + ")".repeat(7),
    STATEMENTS_SAID.nests,
    { n: 5 },
    3,
  ],
  ["a loop that is never closed", IND + "s = 0\nfor i = 0 to 2\n    s := s + 1", STATEMENTS_SAID.neverClosed, null, 4],
  ["orders in an indicator", IND + 'strategy.entry("L", strategy.long)\nplot(close)', STATEMENTS_SAID.notStrategy, null, 3],
  ["a direction worked out", STRAT + 'strategy.entry("L", close > open ? strategy.long : strategy.short)', STATEMENTS_SAID.direction, null, 3],
  ["an id worked out", STRAT + 'id = close > open ? "a" : "b"\nstrategy.entry(id, strategy.long)', STATEMENTS_SAID.notText, { name: "strategy.entry", arg: "id" }, 4],
  ["a stop of no price", STRAT + 'strategy.entry("L", strategy.long)\nstrategy.exit("x", "L", stop=ta.rsi(close, 14))', STATEMENTS_SAID.unitless, { name: "strategy.exit", arg: "stop" }, 4],
  ["limit by place", STRAT + 'strategy.entry("L", strategy.long, 1, 1.1000)', TABLES_SAID.arg, { name: "strategy.entry", arg: "limit" }, 3],
  ["a partial exit", STRAT + 'strategy.entry("L", strategy.long)\nstrategy.exit("x", "L", qty_percent=50)', TABLES_SAID.arg, { name: "strategy.exit", arg: "qty_percent" }, 4],
  ["a trail of two sizes", STRAT + 'strategy.entry("L", strategy.long)\nstrategy.exit("x", trail_points=50, trail_offset=20)', TABLES_SAID.trail, { name: "strategy.exit" }, 4],
  ["a resolution", V5 + 'study("x", "x", false, "60")\nplot(close)', TABLES_SAID.arg, { name: "study", arg: "resolution" }, 2],
  ["a timeframe", V5 + 'indicator("x", timeframe="D")\nplot(close)', TABLES_SAID.arg, { name: "indicator", arg: "timeframe" }, 2],
  ["orders filled on close", V5 + 'strategy("x", process_orders_on_close=true)\nstrategy.entry("L", strategy.long)', TABLES_SAID.arg, { name: "strategy", arg: "process_orders_on_close" }, 2],
  ["a plot of nothing", IND + "plot()", STATEMENTS_SAID.nothingToMark, { name: "plot" }, 3],
  ["a mark of nothing", IND + "plotshape()\nplot(close)", STATEMENTS_SAID.nothingToMark, { name: "plotshape" }, 3],
  ["arrows", IND + "plotarrow(close - open)", READER_SAID.cannotUse, { name: "plotarrow" }, 3],
  ["a higher timeframe on some bars", IND + 'v = close > open ? request.security(syminfo.tickerid, "D", close) : na\nplot(v)', WALK_SAID.branch, { name: "request.security" }, 3],
  ["money flow on some bars", IND + "v = close > open ? ta.mfi(hlc3, 14) : na\nplot(v)", WALK_SAID.branch, { name: "ta.mfi" }, 3],
  ["a walked value handed to a call without a walked form", IND + "x = 0.0\nx := nz(x[1]) + close\n[a, b, c] = ta.kc(x, 20, 2)\nplot(a)", WALK_SAID.handsWalked, { name: "ta.kc" }, 5],
  ["a walked name on another timeframe", IND + 'x = 0\nx := nz(x[1]) + 1\nplot(request.security(syminfo.tickerid, "D", x))', WALK_SAID.rebuild, { name: "x" }, 5],
  ["a kept name in a walked loop", IND + "x = 0\nx := nz(x[1]) + 1\nfor i = 0 to 2\n    var k = 1\nplot(x)", READER_SAID.line, null, 6],
];

test("each refused script gives its reason, key, values and line", () => {
  for (const [what, script, key, values, line] of CASES) {
    const result = convert(script);
    assert.equal(result.ok, false, what);
    if (key === CONVERT_SAID.notScript) {
      assert.equal(result.reason, key, what);
      continue;
    }
    assert.equal(result.key, key, `${what}: ${result.reason}`);
    assert.deepEqual(result.values, values, what);
    assert.equal(result.problems.length, 1, what);
    assert.equal(result.problems[0].line, line, `${what}: the line`);
    assert.equal(result.problems[0].key, key, what);
    if (line > 0) assert.equal(result.problems[0].text, script.split("\n")[line - 1].trim(), what);
  }
});

test("the pre-scan lists every construct it refuses, each on its line", () => {
  const result = convert(IND + "a = array.new_float()\nif barstate.islast\n    label.new(bar_index, high)\nplot(close)");
  assert.equal(result.reason, "not a script this can translate");
  assert.deepEqual(
    result.problems.map((p) => [p.why, p.line, p.text]),
    [
      ["uses arrays, matrices or maps", 3, "a = array.new_float()"],
      ["draws labels, boxes, lines or tables", 5, "label.new(bar_index, high)"],
      ["reads barstate.islast, which this cannot translate", 4, "if barstate.islast"],
    ],
  );
  assert.equal(result.problems[2].key, "reads {name}, which this cannot translate");
});

test("a strategy that never enters and an indicator that draws nothing are refused as a whole", () => {
  const strategy = convert(STRAT + "x = close\nplot(x)");
  assert.deepEqual([strategy.ok, strategy.reason, strategy.problems], [false, "never enters a trade", [{ why: "the strategy has no strategy.entry()", key: "the strategy has no strategy.entry()", values: null, line: 0 }]]);
  const hidden = convert(IND + "r = ta.rsi(close, 14)\nplot(r, display=display.none)\nhline(70)");
  assert.deepEqual([hidden.ok, hidden.reason, hidden.problems[0].why, hidden.problems[0].line], [false, "draws nothing this can show", "the script has no plot() and marks nothing", 0]);
});

test("the module's limits: its size, its nesting and the chain of readings, all at line 0", () => {
  const big = convert(IND + Array.from({ length: 70 }, (_, k) => `d${k} = request.security(syminfo.tickerid, "D", close)`).join("\n") + "\nplot(d0)");
  assert.equal(big.key, CONVERT_SAID.tooBig);
  assert.equal(big.values.most, 512);
  assert.ok(big.values.kb > 512);
  assert.equal(big.problems[0].line, 0);

  const deep = convert(IND + "x = " + Array.from({ length: 1100 }, () => "close").join(" + ") + "\nplot(x)");
  assert.deepEqual([deep.key, deep.problems[0].line], [CONVERT_SAID.deep, 0]);

  // Each reading learns one more name of the chain holds a price.
  const seven = convert(chain(7));
  assert.equal(seven.ok, true, seven.reason);
  assert.match(seven.code, /R\.points\(1, PX\)/);
  const eight = convert(chain(8));
  assert.deepEqual([eight.ok, eight.key, eight.problems[0].line], [false, CONVERT_SAID.chain, 0]);
});

test("a refusal in a joined line names the line it starts on", () => {
  const result = convert(IND + "x = ta.sma(close,\n     len=3)\nplot(x)");
  assert.deepEqual([result.key, result.problems[0].line], [TABLES_SAID.arg, 3]);
});
