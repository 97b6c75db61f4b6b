// The equity the step hands to the watch hook at a quote: when given, it is
// exactly what equityAt answers at that quote, whatever the account holds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, resetTickets } from "../../web/trade/sim.js";
import { EURUSD, USDJPY, EURGBP, BTC_PERP, BTC_SPOT, T0, MIN, bar, quoteAt } from "./sim-fixtures.mjs";

// A wobbling path of minutes around a price, with big moves now and then.
function minutes(from, count, price, step) {
  const out = [];
  let p = price;
  for (let i = 0; i < count; i++) {
    const o = p;
    const c = o + (i % 7 < 3 ? step : -step) * (i % 11 === 0 ? 9 : 1);
    out.push(bar(from + i * MIN, o, Math.max(o, c) + step, Math.min(o, c) - step, c, 3));
    p = c;
  }
  return out;
}

// Steps the minutes with a watch that checks every equity handed to it.
function walkChecked(a, list) {
  let given = 0;
  let calls = 0;
  a.watch = (acc, bid, ask, t, equity) => {
    calls++;
    if (equity === undefined) return;
    given++;
    assert.ok(Object.is(equity, acc.equityAt(bid, ask)), `at ${t} ${bid}/${ask}: handed ${equity}, equityAt ${acc.equityAt(bid, ask)}`);
  };
  const events = [];
  for (const b of list) events.push(a.step(b));
  a.watch = null;
  return { given, calls, events };
}

const CASES = [
  {
    name: "dollar-quoted pair, several positions, commission and swap",
    inst: EURUSD,
    opts: { balance: 10000, commission: 7, swapLong: -3, swapShort: 1 },
    price: 110000,
    step: 20,
    open: [[1, 0.3], [-1, 0.1], [1, 1.2]],
  },
  { name: "pair priced by its own bid", inst: USDJPY, opts: { balance: 5000 }, price: 150000, step: 30, open: [[1, 0.2], [-1, 0.7]] },
  { name: "pair with a cross rate", inst: EURGBP, opts: { balance: 5000 }, rate: 1.27, price: 86000, step: 15, open: [[-1, 0.4], [1, 0.1]] },
  // without its rate the account skips the stop-out test: nothing summed to hand on
  { name: "cross rate lost", inst: EURGBP, opts: { balance: 5000 }, rate: 1.27, lose: true, price: 86000, step: 15, open: [[1, 0.4]] },
  { name: "perpetual, cross", inst: BTC_PERP, opts: { balance: 3000, leverage: 20 }, price: 400000, step: 400, open: [[1, 0.05], [-1, 0.02]] },
  { name: "perpetual, isolated beside cross", inst: BTC_PERP, opts: { balance: 3000, leverage: 20, marginMode: "isolated" }, cross: true, price: 400000, step: 400, open: [[1, 0.05], [-1, 0.02]] },
  { name: "spot coins", inst: BTC_SPOT, opts: { balance: 30000 }, price: 400000, step: 400, open: [[1, 0.05]] },
  { name: "stop-out on the way", inst: EURUSD, opts: { balance: 300, leverage: 500 }, price: 110000, step: 40, open: [[1, 1], [1, 1.5]] },
];

test("the equity handed to the watch is equityAt at that quote", () => {
  for (const c of CASES) {
    resetTickets();
    const a = new Account(c.inst, c.opts);
    if (c.rate) a.crossRate = c.rate;
    quoteAt(a, T0, c.price, 3);
    for (const [side, lots] of c.open) assert.ok(a.market(side, lots), c.name);
    if (c.cross) {
      a.configure({ marginMode: "cross" });
      assert.ok(a.market(1, 0.01), c.name);
    }
    if (c.lose) {
      a.refuseUnconverted = true;
      a.crossRate = 0;
    }
    const list = minutes(T0 + MIN, 120, c.price, c.step);
    const first = walkChecked(a, list);
    assert.equal(first.calls, 120 * 5, c.name);
    if (c.inst !== BTC_SPOT && !c.lose) assert.ok(first.given > 0, `${c.name}: the stop-out sum is handed on`);
    if (c.name.startsWith("stop-out")) assert.ok(first.events.includes("margin call"), c.name);

    // Looking back: a position closed by hand and one opened later, then the
    // same minutes walked again with rows that close after the moment.
    a.closePosition(a.open[0]);
    a.market(-1, 0.01);
    quoteAt(a, list[40].t, list[40].c, 3);
    walkChecked(a, list.slice(41, 90));
  }
});
