// Statements, the walk and the module: settings, guarded and kept
// assignments, tuples, higher-timeframe rebuilds, what the walk walks and
// what it leaves as columns, keys and fingerprints, and hostile texts in
// every place a text can stand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { convert, freeKey, fingerprint, slugOf, readCode, writeCode, textCode, KEY_MOST } from "../../web/pine/pine.js";
import { BARS, CORPUS, built, near } from "./pine-scripts.mjs";
import { gate } from "./pine-gate.mjs";

const V5 = "//@version=5\n";
const IND = V5 + 'indicator("T")\n';
const bodyOf = (code) => code.slice(code.indexOf("const SUPERTREND"));

test("settings: their keys, labels, bounds and steps", () => {
  const cases = [
    ['len = input.int(14, "Length", minval=2)\nplot(close)', [{ key: "len", label: "Length", value: 14, min: 2, max: 1e9, step: 1 }]],
    ["k = input(2.5)\nplot(close)", [{ key: "k", label: "k", value: 2.5, min: 0, max: 1e9, step: 0.1 }]],
    ["on = input(true)\nplot(close)", [{ key: "on", label: "on", value: 1, min: 0, max: 1, step: 1 }]],
    ["x = input.float(3, maxval=9, step=0.5)\nplot(close)", [{ key: "x", label: "x", value: 3, min: 0, max: 9, step: 0.5 }]],
    ["d = input(-2)\nplot(close)", [{ key: "d", label: "d", value: -2, min: -1e9, max: 1e9, step: 1 }]],
    ["n = input(10, type=input.integer)\nplot(close)", [{ key: "n", label: "n", value: 10, min: 1, max: 1e9, step: 1 }]],
    ["src = input(close)\nplot(src)", []],
    ["src = input.source(hl2)\nplot(src)", []],
    ['t = input.string("abc")\nplot(close)', []],
    ["plot(close, linewidth=input(2))", [{ key: "in1", label: "in1", value: 2, min: 1, max: 1e9, step: 1 }]],
    ["len = input(14) * 2\nplot(len)", [{ key: "in1", label: "in1", value: 14, min: 1, max: 1e9, step: 1 }]],
  ];
  for (const [script, params] of cases) {
    const result = convert(IND + script);
    assert.ok(result.ok, `${script}: ${result.reason}`);
    assert.deepEqual(result.params, params, script);
  }
  // A setting that is a whole value adds no line; one inside a value reads as the setting.
  const whole = convert(IND + "len = input.int(14)\nplot(ta.sma(close, len))");
  assert.doesNotMatch(bodyOf(whole.code), /_len/);
  assert.match(whole.code, /I\.sma\(C, p\.len\)/);
  const part = convert(IND + "len = input(14) * 2\nplot(len)");
  assert.match(part.code, /let _len = R\.mul\(p\.in1, 2\);/);
});

test("assignments under an if, kept names, and what is walked", () => {
  const walked = (script) => /Walked a bar at a time/.test(convert(IND + script).code);
  assert.equal(walked("var float hi = na\nif high > nz(hi)\n    hi := high\nplot(hi)"), true);
  assert.equal(walked("var c = 0\nc := c + 1\nplot(c)"), true);
  assert.equal(walked("x = close\nif close > open\n    x := open\nplot(x)"), false);
  assert.match(convert(IND + "x = close\nif close > open\n    x := open\nplot(x)").code, /_x = R\.iff\(cond_1, O, _x\);/);
  assert.equal(convert(IND + "x = 1\nif close > open\n    x := 2\nplot(x)").ok, true);
  // A kept name declared under an if is walked.
  assert.equal(walked("if close > open\n    var s = close\nplot(close)"), true);
});

test("a name read on earlier bars and written again later reads what it was at the end of the bar before", async () => {
  const { result, drawn } = await built(IND + "x = close\ny = x[1]\nx := open\nplot(y)");
  assert.match(result.code, /R\.prev\(_x\$2, 1, bars\.length\)/);
  assert.deepEqual(drawn.lines[0].values, [null, ...BARS.slice(0, 5).map((b) => b.o)]);
});

test("kept names and guarded values give the script language's numbers", async () => {
  const count = await built(IND + "var count = 0\nif close > open\n    count := count + 1\nplot(count)");
  assert.deepEqual(count.drawn.lines[0].values, [1, 2, 2, 3, 3, 4]);
  const hi = await built(IND + "var float hi = na\nif high > nz(hi)\n    hi := high\nplot(hi)");
  assert.deepEqual(hi.drawn.lines[0].values, [110020, 110040, 110040, 110060, 110060, 110060]);
  const c = await built(IND + "var c = 0\nc := c + 1\nplot(c)");
  assert.deepEqual(c.drawn.lines[0].values, [1, 2, 3, 4, 5, 6]);
  const x = await built(IND + "x = close\nif close > open\n    x := open\nplot(x)");
  assert.deepEqual(
    x.drawn.lines[0].values,
    BARS.map((b) => (b.c > b.o ? b.o : b.c)),
  );
  // A plotted value is what its line saw.
  const seen = await built(IND + "x = 1\nplot(x)\nx := 2\nplot(x)");
  assert.deepEqual([seen.drawn.lines[0].values[0], seen.drawn.lines[1].values[0]], [1, 2]);
  assert.match(seen.result.code, /const out_1 = _x;/);
});

test("a plot of a kept name draws what the name held at the plot, whether or not a later line changes it", async () => {
  // a kept name read a bar back, plotted last, before its change, and twice
  const cases = [
    ["plotted last", "var float s = 0.0\ns := nz(s[1]) + 1\nplot(s)", [[1, 2, 3, 4, 5, 6]], true],
    ["plotted before its change", "var float s = 0.0\nplot(s)\ns := nz(s[1]) + 1", [[0, 1, 2, 3, 4, 5]], false],
    ["plotted before and after", "var float s = 0.0\nplot(s)\ns := nz(s[1]) + 1\nplot(s)\nplot(s * 2)", [[0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 5, 6], [2, 4, 6, 8, 10, 12]], true],
  ];
  for (const [what, script, lines, shared] of cases) {
    const { result, drawn } = await built(IND + script);
    assert.match(result.code, /Walked a bar at a time/, what);
    assert.deepEqual(drawn.lines.map((l) => l.values), lines, what);
    // A plot may stand for the kept series only where the two agree; where
    // they do, no second series is kept beside the plot's own.
    const keptAsPlot = /const out_\d+ = (?:past_s|R\.num\.plain\(past_s\));/.test(result.code);
    if (!shared) assert.equal(keptAsPlot, false, `${what}: the plot is not the kept series`);
    else assert.ok(keptAsPlot || !/const past_s\b/.test(result.code), `${what}: the plot is the kept series itself`);
  }
});

test("a kept name set in every branch of an if, one branch reading it, is walked", async () => {
  // Closes above opens on bars 0, 1, 3 and 5; of bars 2 and 4 only bar 4 lows above the open before.
  const cases = [
    ["else", "var int since = 0\nif close > open\n    since := 0\nelse\n    since := since + 1\nplot(since)", [0, 0, 1, 0, 1, 0]],
    [
      "else if",
      "var int since = 0\nif close > open\n    since := 0\nelse if low > open[1]\n    since := since + 1\nelse\n    since := since + 2\nplot(since)",
      [0, 0, 2, 0, 1, 0],
    ],
    ["reads in the first branch", "var n = 5\nif close < open\n    n := n * 2\nelse\n    n := 1\nplot(n)", [1, 1, 2, 1, 2, 1]],
  ];
  for (const [what, script, values] of cases) {
    const { result, drawn } = await built(IND + script);
    assert.match(result.code, /Walked a bar at a time/, what);
    assert.deepEqual(drawn.lines[0].values, values, what);
  }
});

test("a module reads only the price fields its lines read, through the preamble's definitions too", async () => {
  const cases = [
    ["plot(ta.rsi(close, 14))", "c"],
    ["plot(hl2)", "hl"],
    ["plot(ta.highest(3))", "h"],
    ["plot(ta.sar(0.02, 0.02, 0.2))", "chl"],
    ["plot(ta.vwma(open, 2))", "ov"],
    ["var e = 0.0\ne := nz(e[1]) + hlc3\nplot(e)", "chl"],
    ["plot(1)", ""],
  ];
  for (const [script, fields] of cases) {
    const read = new Set();
    const bars = BARS.map((b) => {
      const watched = { t: b.t };
      for (const k of ["o", "h", "l", "c", "v"]) Object.defineProperty(watched, k, { get: () => (read.add(k), b[k]), enumerable: true });
      return watched;
    });
    const { drawn } = await built(IND + script, { bars });
    assert.ok(drawn.lines.length, script);
    assert.equal([...read].sort().join(""), [...fields].sort().join(""), script);
  }
});

test("the walk: branches, kept starts and the and/or of version 6", async () => {
  // var start = close under a cross: na until the first cross, then that bar's close.
  // close crosses over its average on bars 3 and 5; the kept start is the first cross's close.
  const start = await built(IND + "fast = ta.sma(close, 2)\nseen = 0.0\nif ta.crossover(close, fast)\n    var start = close\n    seen := start\nplot(seen)");
  assert.deepEqual(start.drawn.lines[0].values, [0, 0, 0, 110050, 0, 110050]);
  const cross = await built(IND + "fast = ta.sma(close, 2)\nvar float last = na\nif ta.crossover(close, fast)\n    last := close\nplot(last)");
  assert.deepEqual(cross.drawn.lines[0].values, [null, null, null, 110050, 110050, 110025]);
  const kept = convert(IND + "fast = ta.sma(close, 2)\nif ta.crossover(close, fast)\n    var first = close\nplot(close)");
  assert.match(kept.code, /if \(!began_first\) \{/);

  // The average of an ?: advances only on the bars its branch is taken.
  const v = await built(IND + "v = close > open ? ta.ema(close, 2) : na\nplot(v)");
  near(v.drawn.lines[0].values, [null, 110020, null, (110050 * 2) / 3 + 110020 / 3, null, (110025 * 2) / 3 + ((110050 * 2) / 3 + 110020 / 3) / 3], "ema on rising bars");
  // From version 6 an and worked out only when its left side holds.
  const six = "//@version=6\nindicator(\"T\")\nok = close > open and ta.rsi(close, 2) > 50\nplot(ok ? 1 : 0)";
  const lazy = convert(six);
  assert.match(lazy.code, /\(bars\[i\]\.c > bars\[i\]\.o\) && \(R\.num\.of\(site_[0-9]+\(i\)\(i, bars\[i\]\.c, 2\)\)/);
  const five = convert(IND + "ok = close > open and ta.rsi(close, 2) > 50\nplot(ok ? 1 : 0)");
  assert.doesNotMatch(five.code, /Walked/);
});

test("a function with a default, and several values from one call", async () => {
  const f = await built(IND + "f(a, b = 2) => a * b\nplot(f(close))");
  assert.match(f.result.code, /_f\(C, 2\)/);
  near(
    f.drawn.lines[0].values,
    BARS.map((b) => b.c * 2),
    "f(close)",
  );
  const macd = convert(IND + "[m, s, _] = ta.macd(close, 12, 26, 9)\nplot(m - s)");
  assert.match(macd.code, /let \[_m, _s, _2_\] = MACD\(C, 12, 26, 9\);/);
  const block = await built(IND + "band(src, n) =>\n    mid = ta.sma(src, n)\n    [mid, src]\n[up, down] = band(close, 2)\nplot(up - down)");
  near(block.drawn.lines[0].values, [null, -10, 10, -20, 15, -2.5], "a block function's two values");
  // A written number beside a price inside the function cannot hold for every call.
  assert.equal(convert(IND + "band(src, n) =>\n    mid = ta.sma(src, n)\n    [mid + 1, mid - 1]\n[up, down] = band(close, 2)\nplot(up)").ok, false);
  const loop = convert(IND + "len = input(3)\ns = 0.0\nfor i = 0 to len - 1\n    s := s + close[i]\nplot(s)");
  assert.equal(loop.ok, true);
  assert.match(loop.code, /R\.steps\(0, R\.sub\(p\.len, 1\), null, LOOPS\)/);
});

test("higher timeframes copy the lines they read into the other timeframe", () => {
  const nothing = convert(IND + 'plot(request.security(syminfo.tickerid, "D", ta.sma(close, 20)))');
  const callback = (code) => code.slice(code.indexOf("R.higher("), code.indexOf("return I.sma") + 1);
  assert.doesNotMatch(callback(nothing.code), /let _/);
  const copied = convert(IND + 'd = ta.ema(close, 10)\nplot(request.security(syminfo.tickerid, "240", d))');
  assert.match(copied.code, /R\.higher\(bars, "240", \(bars\) => \{\n[\s\S]*let _d = I\.ema\(C, 10\);\nreturn _d;\n\}\)/);
  const chain = convert(IND + 'a = close * 2\nb = a + 1\nc = high\nplot(request.security(syminfo.tickerid, "60", b))');
  const inside = chain.code.slice(chain.code.indexOf("R.higher("));
  assert.match(inside, /let _a = R\.mul\(C, 2\);\nlet _b = R\.add\(_a, R\.points\(1, PX\)\);\nreturn _b;/);
  assert.doesNotMatch(inside.slice(0, inside.indexOf("return _b")), /let _c/);
});

test("the same script gives the same key and text; a given key names the entries", () => {
  const a = convert(CORPUS.oscillator);
  const b = convert(CORPUS.oscillator);
  assert.equal(a.key, b.key);
  assert.equal(a.code, b.code);
  assert.equal(a.key, `osc_${fingerprint("Osc")}`);
  const renamed = convert(CORPUS.oscillator, { key: "rsi_cross_1a2b3c4d_2" });
  assert.equal(renamed.key, "rsi_cross_1a2b3c4d_2");
  assert.match(renamed.code, /"rsi_cross_1a2b3c4d_2": \{/);
  // A key asked for that is not a plain word of at most KEY_MOST letters
  // gives the title's key; the longest one that is, is kept as it is.
  for (const wanted of ["not a word", "", "k".repeat(KEY_MOST + 1), "k".repeat(5000)]) {
    assert.equal(convert(CORPUS.oscillator, { key: wanted }).key, a.key, `${wanted.length} letters`);
  }
  assert.equal(convert(CORPUS.oscillator, { key: "k".repeat(KEY_MOST) }).key, "k".repeat(KEY_MOST));
  const strategy = convert(CORPUS.strategy, { key: "mine" });
  assert.match(strategy.code, /"key": "mine",/);
});

test("slugs, free keys and fingerprints", () => {
  assert.equal(slugOf("RSI Cross (fast)!"), "rsi_cross_fast");
  assert.equal(slugOf("   "), "");
  assert.equal(slugOf("Ünïcode — only"), "n_code_only");
  assert.equal(slugOf("a".repeat(39) + " b c"), "a".repeat(39));
  assert.equal(convert('//@version=5\nindicator("!!!")\nplot(close)').key, `script_${fingerprint("!!!")}`);
  assert.equal(convert("//@version=5\nplot(close)").title, "Converted script");
  assert.equal(convert('//@version=5\nindicator("2 lines")\nplot(close)').key, `2_lines_${fingerprint("2 lines")}`);
  assert.equal(freeKey("rsi", ["macd.js"]), "rsi");
  assert.equal(freeKey("rsi", new Set(["rsi.js", "rsi_2.js", "rsi_4.js"])), "rsi_3");
  // The published values of 32-bit FNV-1a.
  const published = [
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
  ];
  for (const [text, hash] of published) assert.equal(fingerprint(text), hash, text);
  assert.match(fingerprint("\u062a\u0633\u062a"), /^[0-9a-f]{8}$/);
});

test("drawing: offsets, styles left out, marks and what is dropped", async () => {
  const shifted = await built('//@version=5\nindicator("S", overlay=true)\nplot(close, offset=2, style=plot.style_area, trackprice=true)\nbgcolor(color.red)');
  assert.deepEqual(shifted.drawn.lines[0].values, [null, null, ...BARS.slice(0, 4).map((b) => b.c)]);
  assert.deepEqual(shifted.result.dropped, ["plot style", "trackprice", "bgcolor"]);
  const marks = await built(IND + 'plotshape(close > open, location=location.belowbar, color=color.green, text="up")\nplotchar(close < open, location=location.top)');
  const [below, above] = marks.drawn.dots;
  // Below the low by half the first bar's range (30 points).
  assert.deepEqual(below.values, [109975, 109985, null, 109995, null, 109985]);
  assert.equal(below.colour, "#26a67b");
  assert.deepEqual(above.values, [null, null, 110050, null, 110070, null]);
  assert.deepEqual(marks.result.dropped, ["plotshape text", "location.top"]);
  const levels = await built('//@version=5\nstrategy("H")\nstrategy.entry("L", strategy.long)\nhline(70)');
  assert.deepEqual(levels.module.INDICATORS, {});
  assert.deepEqual(levels.signals.lines, []);
});

const HOSTILE = ['a"b', "a'b", "back\\\\slash", "*/ x /*", "\u2028\u2029", '"+fetch(1)+"', "${x}`", "</script>", "__proto__", "constructor"];

// A text written inside a script's double-quoted string.
const inScript = (text) => text.replace(/"/g, '\\"');

test("hostile texts in every text place give modules that pass the gate and read back unchanged", async () => {
  for (const text of HOSTILE) {
    const written = inScript(text);
    const read = written.replace(/\\(.)/g, "$1");
    const script = [
      "//@version=5",
      `strategy("${written}", overlay=true)`,
      `len = input.int(3, "${written}")`,
      `name = "${written}"`,
      `plot(ta.sma(close, len), color="${written}")`,
      `plotshape(close > open, color=color.new("${written}", 50))`,
      `strategy.entry("${written}", strategy.long, comment="${written}")`,
      `strategy.exit("x${written}", "${written}", loss=300, comment="${written}")`,
      `strategy.close(name)`,
    ].join("\n");
    const result = convert(script);
    assert.ok(result.ok, `${JSON.stringify(text)}: ${result.reason}`);
    gate(result.code);
    const { module, signals } = await built(script);
    const indicator = Object.values(module.INDICATORS)[0];
    assert.equal(result.title, read);
    assert.equal(indicator.label, read);
    assert.equal(module.STRATEGY.label, read);
    assert.equal(indicator.params[0].label, read);
    assert.equal(signals.entries[0].id, read);
    assert.deepEqual([signals.exits[0].id, signals.exits[0].from], [`x${read}`, read]);
    assert.equal(signals.closes[0].id, read);
    // No colour: the default stands.
    assert.equal(signals.lines[0].colour, "#f0b429");
    assert.equal(signals.dots[0].colour, "#59a5ff");
  }
});

test("column code reads back as the tree it was written from, texts unchanged", () => {
  for (const text of [...HOSTILE, "", "\u0000\ud800", "line\nbreak"]) {
    const code = `R.iff(R.gt(C, 1), ${textCode(text)}, [${textCode(text)}, null, undefined, 0.5, R.neg(2)])`;
    const tree = readCode(code);
    assert.equal(writeCode(tree), code, JSON.stringify(text));
    assert.equal(tree.args[1].v, text);
  }
  for (const broken of ["R.add(1,", "R.add(1 2)", "[1, 2", '"open', "1 + 2", "R.add(1)(2)"]) assert.equal(readCode(broken), null, broken);
});

test("a function's own earlier values are those of its earlier calls, each call site its own", async () => {
  const acc = await built(IND + "acc(v) =>\n    s = 0.0\n    s := nz(s[1]) + v\n    s\nplot(acc(1))\nplot(acc(2))");
  assert.deepEqual(
    acc.drawn.lines.map((l) => l.values),
    [
      [1, 2, 3, 4, 5, 6],
      [2, 4, 6, 8, 10, 12],
    ],
  );
  const step = await built(IND + "f(v) => v - v[1]\nc = 0\nc := nz(c[1]) + 1\nplot(f(c))");
  assert.deepEqual(step.drawn.lines[0].values, [null, 1, 1, 1, 1, 1]);
  // Called on some bars only, its average counts those bars.
  const some = await built(IND + "g(v) => ta.sma(v, 2)\nm = close > open ? g(close) : na\nplot(m)");
  near(some.drawn.lines[0].values, [null, 110020, null, 110040, null, 110037.5], "average of the rising bars");
});

test("a plot's or a shape's title, second in place or by name, is the drawn piece's name; a shape keeps its colour", async () => {
  const two = await built(IND + 'a = ta.sma(close, 2)\nb = ta.sma(close, 3)\nplot(a, "Fast")\nplot(b, title="Slow")\nplot(close)');
  assert.deepEqual(two.drawn.lines.map((l) => l.name), ["Fast", "Slow", undefined]);
  const shapes = await built(IND + 'plotshape(close > open, "Up", shape.circle, location.belowbar, color.green)\nplotshape(close < open, title="Down", color=color.red)');
  assert.deepEqual(shapes.drawn.dots.map((d) => d.name), ["Up", "Down"]);
  assert.deepEqual(shapes.drawn.dots.map((d) => d.colour), ["#26a67b", "#e04f5f"]);
});

test("a script over its passes is refused for them whatever the time its loops take, one within them for its time", async () => {
  const more = "has loops that would run more than 100 times over these bars, which would freeze the window";
  const slow = "has loops that run too long over these bars, which would freeze the window";
  const many = Array.from({ length: 200000 }, (_, i) => ({ t: 1700000000 + i * 60, o: 1, h: 2, l: 0.5, c: 1.5, v: 1 }));
  const twoLoops = "n = input.int(60)\ns = 0.0\nfor i = 1 to n\n    s := s + 1\nt = ta.sma(close, 200)\nfor j = 1 to 60\n    s := s + t\nplot(s)";
  const walkedMore = "has loops that would run more than 10000000 times over these bars, which would freeze the window";
  const walked = "var float e = na\ne := nz(e[1]) + 1\ns = 0.0\nfor i = 1 to 60\n    s := s + e\nplot(s)";
  const cases = [
    // [what, script, words on a fast machine, words when every pass takes 100 ms]
    ["over the budget in its second loop", twoLoops, more, more],
    ["within the budget", "s = 0.0\nfor i = 1 to 60\n    s := s + 1\nplot(s)", null, slow],
    ["a loop on every bar of the walk, over its budget", walked, walkedMore, walkedMore],
  ];
  const real = globalThis.performance;
  for (const [what, script, fast, loaded] of cases) {
    const { result, module } = await built(IND + script);
    const indicator = Object.values(module.INDICATORS)[0];
    const params = Object.fromEntries(result.params.map((s) => [s.key, s.value]));
    const words = () => {
      try {
        indicator.build(many, params, { point: 0.00001 });
        return null;
      } catch (e) {
        return e.message;
      }
    };
    assert.equal(words(), fast, `${what}, fast`);
    let now = 0;
    globalThis.performance = { now: () => (now += 100) };
    try {
      assert.equal(words(), loaded, `${what}, loaded`);
    } finally {
      globalThis.performance = real;
    }
  }
});
