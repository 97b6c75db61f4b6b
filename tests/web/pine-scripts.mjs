// Scripts written for the translator's tests, the run of bars they are
// built on, and the way the tests convert, gate, import and build them.
import assert from "node:assert/strict";
import { convert } from "../../web/pine/pine.js";
import { importText } from "./pine-fixtures.mjs";
import { gate } from "./pine-gate.mjs";

// Six hour bars from Monday 2024-01-01 00:00 UTC, in points.
const HOUR = 3600;
const START = Date.UTC(2024, 0, 1) / 1000;
const ROWS = [
  [110000, 110020, 109990, 110010],
  [110010, 110040, 110000, 110030],
  [110030, 110035, 110005, 110010],
  [110010, 110060, 110010, 110050],
  [110050, 110055, 110015, 110020],
  [110020, 110030, 110000, 110025],
];
export const BARS = ROWS.map(([o, h, l, c], i) => ({ t: START + i * HOUR, o, h, l, c, v: 10 }));
export const ENV = { point: 0.00001 };

export async function built(source, { bars = BARS, params, opts, env = ENV } = {}) {
  const result = convert(source, opts);
  assert.ok(result.ok, JSON.stringify(result));
  const module = await importText(gate(result.code));
  const values = params ?? Object.fromEntries(result.params.map((s) => [s.key, s.value]));
  const indicator = Object.values(module.INDICATORS)[0];
  return {
    result,
    module,
    drawn: indicator ? indicator.build(bars, values, env) : null,
    signals: module.STRATEGY ? module.STRATEGY.build(bars, values, env) : null,
  };
}

export const near = (actual, expected, what) => {
  assert.equal(actual.length, expected.length, `${what}: ${actual}`);
  expected.forEach((e, i) => {
    if (e === null) assert.equal(actual[i], null, `${what} at ${i}: ${actual[i]}`);
    else assert.ok(Math.abs(actual[i] - e) < 1e-6, `${what} at ${i}: ${actual[i]}, expected ${e}`);
  });
};

export const CORPUS = {
  walkedEma: `//@version=5
indicator("EMA walked")
len = input.int(5)
k = 2 / (len + 1)
var float e = na
e := na(e[1]) ? ta.sma(close, len) : close * k + e[1] * (1 - k)
plot(e)
`,
  walkedRsi: `//@version=5
indicator("RSI walked")
len = input.int(5)
up = math.max(close - close[1], 0)
dn = math.max(close[1] - close, 0)
var float su = na
var float sd = na
su := na(su[1]) ? ta.sma(up, len) : (su[1] * (len - 1) + up) / len
sd := na(sd[1]) ? ta.sma(dn, len) : (sd[1] * (len - 1) + dn) / len
r = sd == 0 ? 100 : 100 - 100 / (1 + su / sd)
plot(r)
`,
  line: `//@version=5
indicator("Mid line", overlay=true)
len = input.int(3, "Length")
mid = ta.sma(close, len)
plot(mid, color=color.blue)
hline(1.1002, color=color.gray)
plot(close > 1.1002 ? high : na, color=color.green)
`,
  oscillator: `//@version=5
indicator("Osc")
r = ta.rsi(close, 2)
plot(r)
hline(70)
hline(30)
`,
  machine: `//@version=5
indicator("Machine")
n = 0
n := nz(n[1]) + 1
var state = 0
if close > open and state == 0
    state := 1
else if close < open and state == 1
    state := 0
plot(n)
plot(state)
`,
  branches: `//@version=5
indicator("Branches")
y = 0.0
if close > open
    avg = ta.sma(close, 2)
    y := avg
e = close > open ? ta.sma(close, 2) : na
plot(y)
plot(e)
`,
  loop: `//@version=5
indicator("Loop", overlay=true)
s = 0.0
for i = 0 to 2
    s := s + close[i]
plot(s / 3)
`,
  twice: `//@version=5
indicator("Twice")
f(x) => ta.sma(x, 2)
a = f(close)
b = f(open)
plot(a - b)
`,
  higher: `//@version=5
indicator("Higher", overlay=true)
d = ta.sma(close, 2)
two = request.security(syminfo.tickerid, "120", d)
four = request.security(syminfo.tickerid, "240", close)
plot(two)
plot(four)
`,
  old: `//@version=4
study("Old style", overlay=true)
length = input(2)
plot(sma(close, length), color=red, style=linebr)
hline(1.1003, linestyle=dashed)
`,
  strategy: `//@version=5
strategy("Cross", overlay=true, initial_capital=1000)
fast = ta.sma(close, 2)
buy = close > fast
if buy
    strategy.entry("L", strategy.long)
strategy.exit("X", "L", loss=300, profit=600)
strategy.close("L", when=close < open)
strategy.entry("S", strategy.short, when=close < fast)
`,
};

