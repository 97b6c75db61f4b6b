// The script reader: cleaning pasted text, joining wrapped lines, tokens,
// expressions into column code (precedence, names, calls), function headers,
// line forms, blocks, and every refusal with its key, values and line. Every
// column code made here is checked to be one plain expression of allowed
// calls and names.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as P from "../../web/pine/pine.js";
import { assertColumnCode } from "./pine-fixtures.mjs";

const { READER_SAID: SAID } = P;

// A reading context with a few names, settings and functions of a script.
function context({ version = 5, line = 3 } = {}) {
  const ctx = P.readingContext(version);
  ctx.line = line;
  for (const name of ["x", "y", "hl2", "cond", "a", "b", "c", "d", "e"]) ctx.names.set(name, {});
  ctx.settings.set("len", { key: "len", value: 14 });
  ctx.fixed.add("_x");
  ctx.functions.set("f", { line: 1, params: ["v"], stateful: true });
  ctx.functions.set("g", { line: 1, params: ["v"], stateful: false });
  ctx.functions.set("pair", { line: 1, params: [], several: true });
  ctx.functions.set("later", { line: 9, params: [] });
  ctx.ownCall = (name, args) => `_${name}(${args.positional.join(", ")})`;
  ctx.security = (args) => `R.higher(bars, ${args.positional[1]}, (bars) => 0)`;
  ctx.input = (name, args, whole) => (whole ? "p.len" : "p.in1");
  ctx.drawn = () => {};
  return ctx;
}

// Column code, checked; or the refusal as {key, values, line}.
function read(text, ctx = context()) {
  try {
    return assertColumnCode(P.readExpression(P.tokenise(text), ctx));
  } catch (e) {
    if (!(e instanceof P.Give)) throw e;
    return { key: e.key, values: e.values, line: e.line };
  }
}

const refusal = (key, values = null, line = 3) => ({ key, values, line });

test("text from a word processor reads as its plain form; comments keep what they hold", () => {
  const pasted = "\ufeffindicator(\u201cMy\u00a0title\u201d)\r\nx\u00a0=\u200b close \u2013 open \u2212 1 // \u201cnote\u201d \u2013 \u200b\rs = \u2018it\u2019\u2019s\u2019\ny = \u201c\u2018q\u2019\u201d\n";
  assert.equal(P.clean(pasted), 'indicator("My title")\nx = close - open - 1 // \u201cnote\u201d \u2013 \u200b\ns = \'it\'\'s\'\ny = "\u2018q\u2019"\n');
  // Inside a string, a backslash keeps the next character; a plain quote closes it.
  assert.equal(P.clean('a = "x\\"\u2013"'), 'a = "x\\"\u2013"');
  assert.equal(P.clean('a = "x\u201d" \u2013 c'), 'a = "x\u201d" - c');
  assert.equal(P.clean('a = \u201cx\u201d \u2013 c'), 'a = "x" - c');
  assert.equal(P.clean('a = \u201cx\u201c \u2013 c'), 'a = "x" - c');
  assert.equal(P.clean("a = \u2018x\u201d \u2013 c"), "a = 'x\u201d \u2013 c");
  // The cleaned text tokenises as the plain one.
  assert.deepEqual(P.tokenise(P.clean("x\u00a0=\u200bclose\u2013open")), P.tokenise("x = close-open"));
});

test("the version is read from the first //@version line", () => {
  assert.equal(P.versionOf("//@version=5\nx = 1"), 5);
  assert.equal(P.versionOf("// a script\n  //  @version = 4\n//@version=6"), 4);
  assert.equal(P.versionOf("x = 1"), 0);
});

test("comments and indentation", () => {
  assert.equal(P.dropComment('plot(close, title="a // b") // drawn'), 'plot(close, title="a // b") ');
  assert.equal(P.dropComment("x = 'it\\'s' // c"), "x = 'it\\'s' ");
  assert.equal(P.indentOf("\t  x"), 6);
  assert.equal(P.indentOf("x"), 0);
});

test("wrapped lines are joined and every line keeps its number", () => {
  const cases = [
    [
      ["cond = close > open", "     and high > low // second", "plot(close)"],
      ["cond = close > open and high > low", "", "plot(close)"],
    ],
    [
      ["plot(ta.sma(close,", "", "   14),", "   color=color.red)", "x = 1"],
      ["plot(ta.sma(close, 14), color=color.red)", "", "", "", "x = 1"],
    ],
    [
      ["x = a +  // more", "  b", "y = a", "  ? b", "  : c"],
      ["x = a + b", "", "y = a ? b : c", "", ""],
    ],
    // A minus with a number after it starts a line of its own; a minus and a space continues.
    [
      ["x = a", "-1", "y = a", "- b"],
      ["x = a", "-1", "y = a - b", ""],
    ],
    // An opener never takes in an operator line; a function header's body stays below it.
    [
      ["if a", "  and b", "f(x) =>", "  x + 1"],
      ["if a", "  and b", "f(x) =>", "  x + 1"],
    ],
    // A word that ends in a logic word is not one.
    [
      ["x = band", "y = 1"],
      ["x = band", "y = 1"],
    ],
    // Brackets inside strings do not count.
    [
      ['t = "(("', "y = 1"],
      ['t = "(("', "y = 1"],
    ],
  ];
  for (const [lines, joined] of cases) assert.deepEqual(P.joinWrapped(lines), joined, lines.join(" | "));
  // At most 40 lines are taken into one.
  const long = ["x = 0", ...Array.from({ length: 45 }, () => "  + 1")];
  const out = P.joinWrapped(long);
  assert.equal(out.length, long.length);
  assert.equal(out[0].split("+").length - 1, 40);
  // The next line then takes in the rest.
  assert.equal(out[41], "  + 1 + 1 + 1 + 1 + 1");
});

test("tokens", () => {
  const kinds = (text) => P.tokenise(text).map((t) => (t.t === "num" ? [t.t, t.v, t.raw] : [t.t, t.v]));
  assert.deepEqual(kinds("ta.sma(x, 1e-4) := #FFaa00 'a\\'b' // c\nx"), [
    ["name", "ta.sma"],
    ["op", "("],
    ["name", "x"],
    ["op", ","],
    ["num", 0.0001, "1e-4"],
    ["op", ")"],
    ["op", ":="],
    ["str", "#FFaa00"],
    ["str", "a'b"],
    ["nl", undefined],
    ["name", "x"],
    ["end", undefined],
  ]);
  assert.deepEqual(kinds("#12 #123456789"), [
    ["op", "#"],
    ["num", 12, "12"],
    ["str", "#12345678"],
    ["num", 9, "9"],
    ["end", undefined],
  ]);
  assert.ok(Number.isNaN(P.tokenise("1.2.3")[0].v));
  assert.deepEqual(kinds('"never closed'), [
    ["str", "never closed"],
    ["end", undefined],
  ]);
  assert.deepEqual(
    kinds("a=>b==c!=d<=e>=f+=1-=2*=3/=4").filter(([k]) => k === "op").map(([, v]) => v),
    ["=>", "==", "!=", "<=", ">=", "+=", "-=", "*=", "/="],
  );
});

test("operators, their precedence and their column code", () => {
  const cases = [
    ["1 + 2 * 3", "R.add(1, R.mul(2, 3))"],
    ["(1 + 2) * 3", "R.mul(R.add(1, 2), 3)"],
    ["10 - 4 - 3", "R.sub(R.sub(10, 4), 3)"],
    ["8 / 2 % 3", "R.mod(R.div(8, 2), 3)"],
    ["a < b == c >= d", "R.eq(R.lt(_a, _b), R.ge(_c, _d))"],
    ["a != b", "R.ne(_a, _b)"],
    ["a or b and c", "R.or(_a, R.and(_b, _c))"],
    ["not a and b", "R.and(R.not(_a), _b)"],
    ["-x[1]", "R.neg(R.prev(_x, 1, bars.length))"],
    ["+a", "_a"],
    ["- -a", "R.neg(R.neg(_a))"],
    ["a ? b : c ? d : e", "R.iff(_a, _b, R.iff(_c, _d, _e))"],
    ["x[1][2]", "R.prev(R.prev(_x, 1, bars.length), 2, bars.length)"],
    ["close[len]", "R.prev(C, p.len, bars.length)"],
    ["[1, 2, 3]", "[1, 2, 3]"],
    ["[]", "[]"],
    ["1e-4", "0.0001"],
    ["0.5", "0.5"],
    [".5", "0.5"],
    ["007", "7"],
  ];
  for (const [text, code] of cases) assert.equal(read(text), code, text);
});

test("a ?: whose side remembers, and from version 6 such an and/or, is worked out only when taken", () => {
  const six = () => context({ version: 6 });
  const cases = [
    // [text, context, code, walked]
    ["cond ? ta.sma(close, 3) : na", context(), "R.cond(_cond, I.sma(C, 3), null)", true],
    ["len > 2 ? ta.sma(close, 3) : na", context(), "R.iff(R.gt(p.len, 2), I.sma(C, 3), null)", false],
    ["cond ? f(close) : 0", context(), "R.cond(_cond, _f(C), 0)", true],
    ["cond ? g(close) : 0", context(), "R.iff(_cond, _g(C), 0)", false],
    ["cond ? math.abs(close) : 0", context(), "R.iff(_cond, R.abs(C), 0)", false],
    ["cond and ta.rsi(close, 14) > 50", context(), "R.and(_cond, R.gt(I.rsi(C, 14), 50))", false],
    ["cond and ta.rsi(close, 14) > 50", six(), "R.andThen(_cond, R.gt(I.rsi(C, 14), 50))", true],
    ["cond or ta.rsi(close, 14) > 50", six(), "R.orElse(_cond, R.gt(I.rsi(C, 14), 50))", true],
    ["ta.rsi(close, 14) > 50 or cond", six(), "R.or(R.gt(I.rsi(C, 14), 50), _cond)", false],
    ["len > 1 and ta.rsi(close, 14) > 50", six(), "R.and(R.gt(p.len, 1), R.gt(I.rsi(C, 14), 50))", false],
  ];
  for (const [text, ctx, code, walked] of cases) {
    assert.equal(read(text, ctx), code, text);
    assert.equal(ctx.walk, walked, `${text} walked`);
  }
});

test("names: the script's own first, then settings, the bar's series and the language's words", () => {
  const v4 = context({ version: 4 });
  const cases = [
    ["hl2", context(), "_hl2"],
    ["hlc3", context(), "HLC3"],
    ["len", context(), "p.len"],
    ["close + open + high + low", context(), "R.add(R.add(R.add(C, O), H), L)"],
    ["ohlc4 + hlcc4", context(), "R.add(OHLC4, HLCC4)"],
    ["ta.tr", context(), "TR(0)"],
    ["tr", context(), "TR(0)"],
    ["true + false", context(), "R.add(1, 0)"],
    ["na", context(), "null"],
    ["strategy.long", context(), "1"],
    ["strategy.short", context(), "R.neg(1)"],
    ["math.pi", context(), String(Math.PI)],
    ["math.e", context(), String(Math.E)],
    ["barstate.isconfirmed", context(), "1"],
    ["shape.triangleup", context(), '"shape.triangleup"'],
    ["strategy.percent_of_equity", context(), '"strategy.percent_of_equity"'],
    ["input.integer", context(), '"input.integer"'],
    ["color.red", context(), '"#e04f5f"'],
    ["color.blue", context(), '"#59a5ff"'],
    ["linebr", v4, '"plot.style_linebr"'],
    ["red", v4, '"#e04f5f"'],
    ["dashed", v4, '"hline.style_dashed"'],
  ];
  for (const [text, ctx, code] of cases) assert.equal(read(text, ctx), code, text);
  const vol = context();
  assert.equal(read("volume", vol), "V");
  assert.equal(vol.volume, true);

  const refused = [
    ["bar_index", SAID.unknown, { name: "bar_index" }],
    ["time", SAID.unknown, { name: "time" }],
    ["dayofweek", SAID.unknown, { name: "dayofweek" }],
    ["red", SAID.unknown, { name: "red" }],
    ["strategy.foo", SAID.unknown, { name: "strategy.foo" }],
    ["strategy.position_size", P.TABLES_SAID.account, null],
    ["strategy.opentrades", P.TABLES_SAID.account, null],
    ["syminfo.tickerid", SAID.outsideSecurity, { name: "syminfo.tickerid" }],
    ["switch", SAID.switchValue, null],
    ["1.2.3", SAID.near, { near: "1.2.3" }],
    ["1 +", SAID.near, { near: "end" }],
    ["(1", SAID.near, { near: "end" }],
    ["1 2", SAID.near, { near: "2" }],
    [")", SAID.near, { near: ")" }],
    ["#12", SAID.near, { near: "#" }],
    ["a ? b", SAID.near, { near: "end" }],
    ["x = 1", SAID.near, { near: "=" }],
  ];
  for (const [text, key, values] of refused) assert.deepEqual(read(text), refusal(key, values), text);
});

test("calls: the script's own functions, the tables, colours, settings and drawings", () => {
  const drawn = [];
  const ctx = context();
  ctx.drawn = (name, args) => drawn.push([name, args.positional]);
  const cases = [
    ["f(close)", "_f(C)"],
    ["ta.sma(close, length=3)", "I.sma(C, 3)"],
    ["ta.ema(source=close, length=3)", "I.ema(C, 3)"],
    ["sma(close, 3)", "I.sma(C, 3)"],
    ["ta.highest(10)", "HIGHEST(10)"],
    ["ta.highest(length=10)", "HIGHEST(10)"],
    ["ta.highest(close, 10)", "HIGHEST(C, 10)"],
    ["ta.lowestbars(5)", "LOWESTBARS(5)"],
    ["ta.pivothigh(2, 3)", "PIVOTHIGH(2, 3)"],
    ["ta.sma(5, 3)", "I.sma(R.spread(5, bars.length), 3)"],
    ["ta.cci(5, 3)", "CCI(5, 3)"],
    ["ta.crossover(close, 70)", "R.crossover(C, 70)"],
    ["ta.change(close, close > open ? 5 : 10)", "R.change(C, R.iff(R.gt(C, O), 5, 10))"],
    ["ta.stdev(close, 20, biased=false)", "STDEV(C, 20, 0)"],
    ["ta.stdev(close, biased=false, length=5)", "STDEV(C, 5, 0)"],
    ["ta.tr(true)", "TR(1)"],
    ["ta.atr(len)", "ATR(p.len)"],
    ["ta.sma(close, x)", "I.sma(C, _x)"],
    ["math.max(close, open, high)", "R.max(C, O, H)"],
    ["nz(close[1], open)", "NZ(R.prev(C, 1, bars.length), O)"],
    ["na(close)", "ISNA(C)"],
    ["int(close) + float(open) + bool(high)", "R.add(R.add(TRUNC(C), SAME(O)), BOOL(H))"],
    ["iff(cond, 1, 2)", "R.iff(_cond, 1, 2)"],
    ["math.round(close, 2)", "R.round(C, 2)"],
    ["color.new(#7E57C2, 40)", '"#7E57C2"'],
    ["color.new(color.red, 50)", '"#e04f5f"'],
    ['color.new("red", 50)', "null"],
    ["color.new(x, 50)", '"#f0b429"'],
    ["color.rgb(300, 12.5, 0)", '"#ff0d00"'],
    ["color.rgb(x, 1, 2)", '"#f0b429"'],
    ["color.from_gradient(close, 0, 1, color.red, color.blue)", '"#f0b429"'],
    ["plot(close)", "null"],
    ["input.int(14)", "p.in1"],
    ["request.security(syminfo.tickerid, 'D', close)", 'R.higher(bars, "D", (bars) => 0)'],
    ["later()", null],
  ];
  for (const [text, code] of cases) {
    if (code === null) continue;
    assert.equal(read(text, ctx), code, text);
  }
  assert.deepEqual(drawn, [["plot", ["C"]]]);

  const vol = context();
  read("ta.vwma(close, 10) + ta.mfi(hlc3, 14)", vol);
  assert.equal(vol.volume, true);

  const ARG = P.TABLES_SAID.arg;
  const CHANGES = P.TABLES_SAID.changes;
  const refused = [
    ["ta.sma(close, len=3)", ARG, { name: "ta.sma", arg: "len" }],
    ["ta.sma(close, 3, length=4)", ARG, { name: "ta.sma", arg: "length" }],
    ["ta.sma(close, length=3, length=4)", ARG, { name: "ta.sma", arg: "length" }],
    ["ta.sma(close, close > open ? 5 : 10)", CHANGES, { name: "ta.sma", arg: "length" }],
    ["ta.highest(close)", CHANGES, { name: "ta.highest", arg: "length" }],
    ["ta.ema(close, y)", CHANGES, { name: "ta.ema", arg: "length" }],
    ["ta.stoch(close, high, low, close)", CHANGES, { name: "ta.stoch", arg: "length" }],
    ["ta.macd(close, 12, 26, 9)", SAID.severalAsValue, { name: "ta.macd", shape: "[a, b, c]" }],
    ["ta.supertrend(3, 10)", SAID.severalAsValue, { name: "ta.supertrend", shape: "[a, b]" }],
    ["foo(1)", SAID.cannotUse, { name: "foo" }],
    ["later()", SAID.cannotUse, { name: "later" }],
    ["strategy.entry('L', strategy.long)", SAID.cannotUse, { name: "strategy.entry" }],
    ["plotarrow(close)", SAID.cannotUse, { name: "plotarrow" }],
    ["ta.sma(close, 3 = 3)", SAID.near, { near: "=" }],
    ["ta.sma(close, __proto__=3)", SAID.near, { near: "__proto__" }],
    ["ta.sma(close, 3", SAID.near, { near: "end" }],
  ];
  for (const [text, key, values] of refused) assert.deepEqual(read(text), refusal(key, values), text);
  assert.equal(P.READER_SAID.severalAsValue, "calls {name}(), which returns several series \u2014 write it as {shape} = {name}(\u2026)");
});

test("names read on earlier bars are noted, outside higher-timeframe calls", () => {
  const ctx = context();
  read("x[1] + ta.sma(y, 3) + ta.ema(close, len)", ctx);
  assert.deepEqual([...ctx.past].sort(), ["x", "y"]);
  const other = context();
  other.security = (args) => `R.higher(bars, ${args.positional[1]}, (bars) => 0)`;
  read("request.security(syminfo.tickerid, 'D', a[1]) + ta.change(b)", other);
  assert.deepEqual([...other.past], ["b"]);
  // The higher-timeframe call read later is not a read of its names on this chart.
  const third = context();
  third.security = () => "R.higher(bars, \"D\", (bars) => _c)";
  read("request.security(syminfo.tickerid, 'D', c)[1]", third);
  assert.deepEqual([...third.past], []);
});

test("the chart's symbol stands only first in a higher-timeframe call", () => {
  const seen = [];
  const ctx = context();
  ctx.security = (args) => {
    seen.push(args.positional[0]);
    return "0";
  };
  read("request.security(syminfo.tickerid, '60', close)", ctx);
  read("request.security(syminfo.ticker, '60', close)", ctx);
  read("request.security('GBPUSD', '60', close)", ctx);
  assert.deepEqual(seen, ['"__this_symbol__"', '"__this_symbol__"', '"GBPUSD"']);
  assert.deepEqual(read("request.security(syminfo.tickerid + 'x', '60', close)", ctx), refusal(SAID.outsideSecurity, { name: "syminfo.tickerid" }));
});

test("arguments written as the bare words true or false are switches", () => {
  const seen = [];
  const ctx = context();
  ctx.input = (name, args) => {
    seen.push([...args.bools]);
    return "p.in1";
  };
  read("input(true)", ctx);
  read("input(1)", ctx);
  read("input(defval=false, title='On')", ctx);
  read("input(not true)", ctx);
  assert.deepEqual(seen, [[0], [], ["defval"], []]);
});

test("hostile texts come out as data or a refusal", () => {
  const texts = ['a"b', "a'b", "back\\slash", "*/ x /*", "\u2028\u2029", '"+fetch(1)+"', "'+fetch(1)+'", "</script>", "${x}`"];
  for (const text of texts) {
    const quoted = JSON.stringify(text).replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
    const code = read(`ta.sma(close, 3) + (${JSON.stringify(text)} == "x" ? 1 : 0)`);
    assert.ok(typeof code === "string" && code.includes(quoted), code);
    assert.ok(!/[\u2028\u2029]/.test(code));
    // The written text reads back as itself.
    assert.equal(P.textOf(quoted), text);
    // As a colour it is no colour.
    assert.equal(read(`color.new(${JSON.stringify(text)}, 10)`), "null");
  }
  // The script's own quoting: a backslash takes the next character as it is.
  assert.equal(read("'\\'+fetch(1)+\\''"), "\"'+fetch(1)+'\"");
  // A name that is no name of the script is refused, never written.
  for (const name of ["fetch", "constructor", "__proto__", "globalThis", "this"]) {
    assert.deepEqual(read(name), refusal(SAID.unknown, { name }), name);
  }
  assert.deepEqual(read("x + fetch(1)"), refusal(SAID.cannotUse, { name: "fetch" }));
  // A number is written as its value, never as it was typed.
  assert.deepEqual(read("0x10"), refusal(SAID.near, { near: "x10" }));
  assert.deepEqual(read("1e400"), refusal(SAID.near, { near: "1e400" }));
});

test("an expression nested too deeply is refused at a fixed depth, not when the stack runs out", () => {
  const deep = (n) => "(".repeat(n) + "1" + ")".repeat(n);
  assert.equal(read(deep(P.MAX_NESTING - 1)), "1");
  assert.deepEqual(read(deep(P.MAX_NESTING + 1)), refusal(SAID.deep));
  assert.deepEqual(read(deep(100000)), refusal(SAID.deep));
  assert.deepEqual(read("-".repeat(100000) + "1"), refusal(SAID.deep));
  assert.deepEqual(read("a ? 1 : ".repeat(5000) + "0"), refusal(SAID.deep));
  assert.deepEqual(read("ta.sma(".repeat(5000)), refusal(SAID.deep));
});

test("function headers", () => {
  const ctx = context();
  const header = (line) => {
    try {
      return P.functionHeader(line, ctx);
    } catch (e) {
      if (!(e instanceof P.Give)) throw e;
      return { key: e.key, values: e.values, line: e.line };
    }
  };
  assert.equal(header("plot(close)"), null);
  assert.equal(header("x = f(a) + 1"), null);
  assert.equal(header("f(a"), null);
  const one = header("f(close, n) => ta.sma(close, n)");
  assert.deepEqual([one.name, one.params, one.defaults], ["f", ["close", "n"], [null, null]]);
  assert.deepEqual(
    one.body.map((t) => t.v ?? t.t),
    ["ta.sma", "(", "close", ",", "n", ")", "end"],
  );
  const block = header("g(series float src, simple int len = 14, k = -len * 2.5, t = 'a', z = na) =>");
  assert.deepEqual([block.params, block.defaults, block.body], [["src", "len", "k", "t", "z"], [null, "14", "R.mul(R.neg(p.len), 2.5)", '"a"', "null"], null]);
  assert.deepEqual(header("h() =>").params, []);

  const near = SAID.headerNear;
  const refused = [
    ["__proto__(a) => a", P.NOT_A_NAME, { name: "__proto__" }],
    ["ta.foo(a) => a", P.NOT_A_NAME, { name: "ta.foo" }],
    ["f(a,, b) => a", near, { name: "f", near: "," }],
    ["f(a,) => a", near, { name: "f", near: ")" }],
    ["f(1) => a", near, { name: "f", near: "1" }],
    ["f(a b) => a", near, { name: "f", near: "b" }],
    ["f(a =) => a", near, { name: "f", near: "=" }],
    ["f(a, a) => a", SAID.headerTwice, { name: "f", arg: "a" }],
    ["f(a = close) => a", SAID.headerDefault, { name: "f", arg: "a" }],
    ["f(a = ta.sma(close, 3)) => a", SAID.headerDefault, { name: "f", arg: "a" }],
    ["f(a = math.max(1, 2)) => a", SAID.headerDefault, { name: "f", arg: "a" }],
    ["f(a = 1 > 0) => a", SAID.headerDefault, { name: "f", arg: "a" }],
    ["f(a = bar_index) => a", SAID.headerDefault, { name: "f", arg: "a" }],
  ];
  for (const [line, key, values] of refused) assert.deepEqual(header(line), refusal(key, values), line);
});

// The column code a line form holds.
function codesOf(found) {
  const codes = [found.cond, found.value, found.start, found.end, found.step, found.call, found.name && found.form === "for" ? found.name : null];
  if (found.args) codes.push(...found.args.positional, ...found.args.named.values());
  if (found.defaults) codes.push(...found.defaults);
  return codes.filter((c) => typeof c === "string");
}

// The form of one line (its column code checked), or its refusal.
function form(text, ctx = context()) {
  try {
    const found = P.lineForm(text, ctx);
    for (const code of codesOf(found)) assertColumnCode(code);
    return found;
  } catch (e) {
    if (!(e instanceof P.Give)) throw e;
    return { key: e.key, values: e.values, line: e.line };
  }
}

test("each form of line", () => {
  const ctx = context();
  ctx.numbers.set("x", 10);
  const pick = (o, keys) => Object.fromEntries(keys.map((k) => [k, o[k]]));
  assert.deepEqual(pick(form("sq(v) => v * v", ctx), ["form", "name", "params"]), { form: "function", name: "sq", params: ["v"] });
  assert.deepEqual(form("for i = 0 to len - 1", ctx), { form: "for", counter: "i", name: "_i", start: "0", end: "R.sub(p.len, 1)", step: null });
  assert.deepEqual(form("for j = x to 0 by -2", ctx), { form: "for", counter: "j", name: "_j", start: "_x", end: "0", step: "R.neg(2)" });
  assert.deepEqual(form("else", ctx), { form: "else", cond: null });
  assert.deepEqual(form("else if close > open", ctx), { form: "else", cond: "R.gt(C, O)" });
  assert.deepEqual(form("if (close > open) and a", ctx), { form: "if", cond: "R.and(R.gt(C, O), _a)" });
  assert.deepEqual(form("x += close - 1", ctx), { form: "assign", name: "x", op: ":=", value: "R.add(_x, R.sub(C, 1))", kept: false });
  assert.deepEqual(form("x /= 2", ctx), { form: "assign", name: "x", op: ":=", value: "R.div(_x, 2)", kept: false });
  assert.deepEqual(form("var int n = 0", ctx), { form: "assign", name: "n", op: "=", value: "0", kept: true });
  assert.deepEqual(form("varip float q = na", ctx), { form: "assign", name: "q", op: "=", value: "null", kept: true });
  assert.deepEqual(form("const string group = 'g'", ctx), { form: "assign", name: "group", op: "=", value: '"g"', kept: false });
  assert.deepEqual(form("series float s = close", ctx), { form: "assign", name: "s", op: "=", value: "C", kept: false });
  assert.deepEqual(form("float(close) + 1", ctx), refusal(SAID.line));
  assert.deepEqual(form("n = input.int(14, 'Length')", ctx).value, "p.len");
  assert.deepEqual(form("n = input.int(14) * 2", ctx).value, "R.mul(p.in1, 2)");
  assert.deepEqual(form("y := close", ctx), { form: "assign", name: "y", op: ":=", value: "C", kept: false });
  const declare = form("indicator('RSI', overlay=true)", ctx);
  assert.deepEqual([declare.form, declare.name, declare.args.positional, [...declare.args.named]], ["declare", "indicator", ['"RSI"'], [["overlay", "1"]]]);
  assert.equal(form("study('x')", ctx).form, "declare");
  assert.equal(form("strategy('x', initial_capital=1000)", ctx).form, "declare");
  assert.deepEqual(form("[m, s, _] = ta.macd(close, 12, 26, 9)", ctx), { form: "several", names: ["m", "s", "_"], call: "MACD(C, 12, 26, 9)", kept: false });
  assert.deepEqual(form("[l, d] = ta.supertrend(3, 10)", ctx), { form: "several", names: ["l", "d"], call: "SUPERTREND(3, 10)", kept: false });
  assert.deepEqual(form("[u, v] = pair()", ctx), { form: "several", names: ["u", "v"], call: "_pair()", kept: false });
  const order = form("strategy.entry('L', strategy.long, when=cond)", ctx);
  assert.deepEqual([order.form, order.name, order.args.positional, [...order.args.named]], ["order", "strategy.entry", ['"L"', "1"], [["when", "_cond"]]]);
  assert.equal(form("strategy.close_all()", ctx).form, "order");
  assert.equal(form("strategy.exit('x', 'L', loss=300)", ctx).form, "order");
  assert.equal(form("plotshape(cond, style=shape.circle)", ctx).form, "marks");
  assert.equal(form("plotchar(cond)", ctx).form, "marks");
  assert.equal(form("plot(close, color=color.red)", ctx).form, "line");
  assert.equal(form("hline(70)", ctx).form, "level");
  assert.deepEqual(form("bgcolor(close > open ? color.green : color.from_gradient(1))", ctx), { form: "cosmetic", name: "bgcolor" });
  assert.deepEqual(form("fill(p1, p2)", ctx), { form: "cosmetic", name: "fill" });
  assert.deepEqual(form("x", ctx), { form: "bare", name: "x" });
  assert.deepEqual(form("len", ctx), { form: "bare", name: "len" });
});

test("every refusal of a line form, with its key, values and line", () => {
  const ctx = context({ line: 12 });
  ctx.numbers.set("x", 10);
  const refused = [
    ["f(v) => v", SAID.twice, { name: "f" }],
    ["x(v) => v", SAID.twice, { name: "x" }],
    ["for i = 0 to bar_count", SAID.loopEnd, { name: "bar_count" }],
    ["for i = close to 10", SAID.loopStart, { name: "close" }],
    ["for i = 0 to 10 by y", SAID.loopStep, { name: "y" }],
    ["for i = 0 to a", SAID.loopEnd, { name: "a" }],
    ["for i = to 10", SAID.noStart, null],
    ["for i = 0", SAID.noEnd, null],
    ["for i = 0 to", SAID.noEnd, null],
    ["for i = 0 to 10 by", SAID.noStep, null],
    ["for i = 0 to 10 by 0", SAID.zeroStep, null],
    ["for i = 0 to 10 by 1 - 1", SAID.zeroStep, null],
    ["for i = 0 to 10 by -1", SAID.away, null],
    ["for i = x to 0 by 1", SAID.away, null],
    ["for i = 0 to 10 by (1", SAID.near, { near: "end" }],
    ["for i = 0 to 10 > 2", SAID.near, { near: ">" }],
    ["for i = 0 to '10'", SAID.near, { near: "10" }],
    ["for __proto__ = 0 to 10", P.NOT_A_NAME, { name: "__proto__" }],
    ["for i in list", SAID.line, null],
    ["else when", SAID.line, null],
    ["[a, a] = ta.macd(close, 1, 2, 3)", SAID.takenTwice, { name: "a" }],
    ["[a, 1] = ta.macd(close, 1, 2, 3)", SAID.near, { near: "1" }],
    ["[a b] = ta.macd(close, 1, 2, 3)", SAID.near, { near: "b" }],
    ["[a, b] := ta.macd(close, 1, 2, 3)", SAID.line, null],
    ["[a, __proto__] = ta.bb(close, 20, 2)", P.NOT_A_NAME, { name: "__proto__" }],
    ["[a, b] = ta.sma(close, 3)", SAID.severalFrom, { name: "ta.sma" }],
    ["[a, b] = g(close)", SAID.severalFrom, { name: "g" }],
    ["[a, b] = ta.bb(close, 20, 2) + 1", SAID.near, { near: "+" }],
    ["__proto__ = 1", P.NOT_A_NAME, { name: "__proto__" }],
    ["strategy.x = 1", P.NOT_A_NAME, { name: "strategy.x" }],
    ["plotarrow(close)", SAID.cannotUse, { name: "plotarrow" }],
    ["plot(close) + 1", SAID.near, { near: "+" }],
    ["break", SAID.loopControl, { name: "break" }],
    ["continue", SAID.loopControl, { name: "continue" }],
    ["switch x", SAID.switchLine, null],
    ["y = switch", SAID.switchValue, null],
    ["ta.sma(close, 3)", SAID.line, null],
    ["unknown_name", SAID.line, null],
    ["1 + 1", SAID.line, null],
  ];
  for (const [text, key, values] of refused) assert.deepEqual(form(text, ctx), refusal(key, values, 12), text);
});

test("blocks close at the first line no deeper than their header; an else needs the if it follows", () => {
  // if a / if b / x / else  (the else at the outer if's indentation)
  const blocks = new P.Blocks();
  blocks.push({ kind: "if", indent: 0 });
  blocks.push({ kind: "if", indent: 4 });
  assert.deepEqual(blocks.close(8), []);
  const closed = blocks.close(0);
  assert.deepEqual(
    closed.map((b) => b.indent),
    [4, 0],
  );
  assert.equal(blocks.elseOf(0, 9).indent, 0);

  // An else at another indentation than any if it closes.
  const other = new P.Blocks();
  other.push({ kind: "if", indent: 0 });
  other.close(2);
  assert.throws(() => other.elseOf(2, 5), (e) => e.key === SAID.orphanElse && e.line === 5);
  other.close(0);
  assert.throws(() => other.elseOf(2, 6), (e) => e.key === SAID.orphanElse);

  // A second else after a plain else.
  const chain = new P.Blocks();
  chain.push({ kind: "if", indent: 0 });
  chain.close(0);
  chain.elseOf(0, 2);
  chain.push({ kind: "if", indent: 0, plainElse: true });
  chain.close(0);
  assert.throws(() => chain.elseOf(0, 4), (e) => e.key === SAID.orphanElse && e.line === 4);

  // A line between the if's block and the else: the else follows no if.
  const late = new P.Blocks();
  late.push({ kind: "if", indent: 0 });
  late.close(0);
  late.close(0);
  assert.throws(() => late.elseOf(0, 7), (e) => e.key === SAID.orphanElse);

  // Loops and functions close the same way, but only an if takes an else.
  const loop = new P.Blocks();
  loop.push({ kind: "for", indent: 0 });
  assert.equal(loop.close(0)[0].kind, "for");
  assert.throws(() => loop.elseOf(0, 3), (e) => e.key === SAID.orphanElse);
});

test("the body of a block function", () => {
  const body = (texts) =>
    P.blockBody(
      "f",
      ["a", "b"],
      texts.map((text, k) => ({ text, line: 10 + k })),
      9,
    );
  const shapes = body(["s = a + b", "[m, _] = ta.macd(a, 1, 2, 3)", "s := s * 2", "float r = s + m", "r"]).map((l) => [l.kind, "names" in l ? l.names : l.name, l.op, l.line]);
  assert.deepEqual(shapes, [
    ["assign", "s", "=", 10],
    ["several", ["m", "_"], undefined, 11],
    ["assign", "s", ":=", 12],
    ["assign", "r", "=", 13],
    ["answer", null, null, 14],
  ]);
  assert.deepEqual(
    body(["s = a", "t = s + 1"]).map((l) => [l.kind, l.name]),
    [
      ["assign", "s"],
      ["answer", "t"],
    ],
  );
  const refused = [
    [[], SAID.empty, { name: "f" }, 9],
    [["if a", "1"], SAID.lineInside, { name: "f" }, 10],
    [["plot(a)", "1"], SAID.lineInside, { name: "f" }, 10],
    [["[x, y, z] = ta.macd(a, 1, 2, 3)", "x"], SAID.lineInside, { name: "f" }, 10],
    [["a = 1", "a"], SAID.twice, { name: "a" }, 10],
    [["s = 1", "s = 2", "s"], SAID.twice, { name: "s" }, 11],
    [["[m, m] = ta.macd(a, 1, 2, 3)", "m"], SAID.takenTwice, { name: "m" }, 10],
    [["[b, q] = ta.macd(a, 1, 2, 3)", "q"], SAID.twice, { name: "b" }, 10],
    [["__proto__ = 1", "1"], P.NOT_A_NAME, { name: "__proto__" }, 10],
  ];
  for (const [texts, key, values, line] of refused) {
    assert.throws(
      () => body(texts),
      (e) => e instanceof P.Give && e.key === key && JSON.stringify(e.values) === JSON.stringify(values) && e.line === line,
      texts.join(" | "),
    );
  }
});
