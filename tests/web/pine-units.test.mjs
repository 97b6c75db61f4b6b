// Price units in translated scripts: a written number that meets a price is
// put in points, one that meets no price stays as written, at 100000 points
// per price unit and at 1.
import { test } from "node:test";
import assert from "node:assert/strict";
import { convert, fitPrices, conversionContext, UNITS_SAID } from "../../web/pine/pine.js";
import { BARS, built, near } from "./pine-scripts.mjs";

const IND = '//@version=5\nindicator("U", overlay=true)\n';
// Without a price drawn, a line of written numbers stays as written.
const PANE = '//@version=5\nindicator("U")\n';

// The fitted column code and unit of one expression, read in a context
// where `x` holds a price, `n` a plain number and `len` is a setting.
function fit(code, want = null, seed = new Map()) {
  const cx = conversionContext(5, seed);
  cx.units.set("_x", "P");
  cx.units.set("_n", "N");
  cx.settings.set("len", { key: "len", value: 14 });
  return fitPrices(code, want, cx);
}

test("written numbers meeting prices go into points; others stay", () => {
  const cases = [
    // [column code, wanted, fitted code, unit]
    ["R.gt(C, 1.1)", null, "R.gt(C, R.points(1.1, PX))", "N"],
    ["R.gt(I.rsi(C, 14), 70)", null, "R.gt(I.rsi(C, 14), 70)", "N"],
    ["R.mul(C, 1.001)", null, "R.mul(C, 1.001)", "P"],
    ["R.sub(C, R.mul(_n, 0.001))", null, "R.sub(C, R.mul(_n, R.points(0.001, PX)))", "P"],
    ["R.add(_x, p.len)", null, "R.add(_x, R.points(p.len, PX))", "P"],
    ["R.gt(VARIANCE(C, 20), 0.0000001)", null, "R.gt(VARIANCE(C, 20), R.mul(1e-7, R.pow(PX, 2)))", "N"],
    ["R.round(C, 2)", null, "R.mul(R.round(R.div(C, PX), 2), PX)", "P"],
    ["R.log(C)", null, "R.log(R.div(C, PX))", "N"],
    ["R.div(R.sub(C, O), 2)", null, "R.div(R.sub(C, O), 2)", "P"],
    ["R.div(C, O)", null, "R.div(C, O)", "N"],
    ["R.sqrt(VARIANCE(C, 5))", null, "R.sqrt(VARIANCE(C, 5))", "P"],
    ["R.iff(R.gt(C, O), H, 1.2)", null, "R.iff(R.gt(C, O), H, R.points(1.2, PX))", "P"],
    ["R.max(ATR(14), 0.0005)", null, "R.max(ATR(14), R.points(0.0005, PX))", "P"],
    ["I.sma(C, 14)", null, "I.sma(C, 14)", "P"],
    ["HIGHEST(10)", null, "HIGHEST(10)", "P"],
    ["R.crossover(C, 1.1)", null, "R.crossover(C, R.points(1.1, PX))", "N"],
    ["R.mod(C, 0.5)", null, "R.mod(C, R.points(0.5, PX))", "P"],
    ["R.add(C, R.div(O, 2))", null, "R.add(C, R.div(O, 2))", "P"],
    ["R.gt(R.add(C, VARIANCE(C, 5)), 1)", null, "R.gt(R.add(C, VARIANCE(C, 5)), 1)", "N"],
    // Places that want a price, or ticks.
    ["1.1", "P", "R.points(1.1, PX)", "P"],
    ["R.sub(C, 0.002)", "P", "R.sub(C, R.points(0.002, PX))", "P"],
    ["ATR(14)", "T", "R.div(ATR(14), PX)", "N"],
    ["300", "T", "300", "F"],
    ['"text"', null, '"text"', "S"],
    ["null", "P", "null", "Z"],
  ];
  for (const [code, want, fitted, unit] of cases) {
    const got = fit(code, want);
    assert.deepEqual([got.code, got.unit], [fitted, unit], code);
  }
  // Nothing changed: the very same text.
  const same = "R.gt(I.rsi(C, 14), 70)";
  assert.equal(fit(same).code, same);
});

test("a price divided by a written number as small as a pip is refused; a tick place is not", () => {
  for (const code of ["R.div(R.sub(C, O), 0.0001)", "R.div(C, R.iff(R.gt(C, O), 2, 0.05))"]) {
    assert.throws(() => fit(code), (e) => e.key === UNITS_SAID.pip, code);
  }
  assert.equal(fit("R.div(R.sub(C, O), 0.0001)", "T").unit, "N");
  assert.equal(fit("R.div(C, 0.5)").unit, "P");
});

test("at 100000 points a price unit the numbers are converted; at 1 they stay as written", async () => {
  const script = IND + "plot(close - 1.1)\nplot(math.round(close, 3))\nhline(1.1)\n";
  const fine = await built(script);
  near(fine.drawn.lines[0].values, [10, 30, 10, 50, 20, 25], "close - 1.1");
  near(fine.drawn.lines[1].values, [110000, 110000, 110000, 110100, 110000, 110000], "rounded to a thousandth");
  assert.equal(fine.drawn.levels[0].value, 110000);
  const coarse = await built(script, { env: { point: 1 } });
  near(coarse.drawn.lines[0].values, BARS.map((b) => b.c - 1.1), "close - 1.1 at 1 point");
  near(coarse.drawn.lines[1].values, BARS.map((b) => b.c), "rounded at 1 point");
  assert.equal(coarse.drawn.levels[0].value, 1.1);

  const condition = PANE + "plot(close > 1.1002 ? 1 : 0)\nhline(70)\n";
  assert.deepEqual((await built(condition)).drawn.lines[0].values, [0, 1, 0, 1, 0, 1]);
  assert.deepEqual((await built(condition, { env: { point: 1 } })).drawn.lines[0].values, [1, 1, 1, 1, 1, 1]);
  assert.equal((await built(condition)).drawn.levels[0].value, 70);
  // On a price pane a line of written numbers is a price.
  const onPrice = IND + "plot(close > 1.1002 ? 1 : 0)\n";
  assert.deepEqual((await built(onPrice)).drawn.lines[0].values, [0, 100000, 0, 100000, 0, 100000]);
});

test("a script's function: an argument meeting a price is put in points at the call", async () => {
  const script = PANE + "f(x, lvl) => x > lvl\nplot(f(close, 1.1002) ? 1 : 0)\n";
  const { result, drawn } = await built(script);
  assert.match(result.code, /_f\(C, R\.points\(1\.1002, PX\)\)/);
  assert.deepEqual(drawn.lines[0].values, [0, 1, 0, 1, 0, 1]);
  const refused = convert(IND + "g(x) => x > 1.1\nplot(g(close) ? 1 : 0)\n");
  assert.equal(refused.key, UNITS_SAID.addsInFunction);
  // The same function handed plain numbers keeps them.
  const plain = convert(IND + "f(x, lvl) => x > lvl\nr = ta.rsi(close, 14)\nplot(f(r, 70) ? 1 : 0)\n");
  assert.match(plain.code, /_f\(_r, 70\)/);
});

test("order distances in ticks and prices in points", async () => {
  const script = '//@version=5\nstrategy("O", overlay=true)\nstrategy.entry("L", strategy.long)\nstrategy.exit("x", "L", loss=ta.atr(2), stop=close - 0.0005, profit=50)\n';
  const { result, signals } = await built(script);
  assert.match(result.code, /"loss": R\.div\(ATR\(2\), PX\)/);
  const [exit] = signals.exits;
  near(exit.stop, BARS.map((b) => b.c - 50), "stop");
  assert.equal(exit.profit, 50);
  // ATR(2) in price units: Wilder over the true ranges 30, 40, 30, 50, 40, 30.
  near(exit.loss, [null, 0.00035, 0.000325, 0.0004125, 0.00040625, 0.000353125], "loss in price units");
});

test("a name that later holds a price takes its written number in points from the start", async () => {
  const { result, drawn } = await built(PANE + "x = na\nx := high\nplot(close > x - 0.0002 ? 1 : 0)\n");
  assert.match(result.code, /R\.sub\(_x, R\.points\(0\.0002, PX\)\)/);
  // The closes within 20 points of their highs.
  assert.deepEqual(drawn.lines[0].values, [1, 1, 0, 1, 0, 1]);
  const level = await built(IND + "level = 1.1\nplot(level)\nlevel := close\n");
  assert.match(level.result.code, /let _level = R\.points\(1\.1, PX\);/);
  near(level.drawn.lines[0].values, BARS.map(() => 110000), "level as first written");
});
