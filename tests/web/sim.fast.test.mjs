// The minute step's short ways (positions walked in one go, the stop-out
// and drawdown lines, the kept triggers, expiries and swap days) against
// the same walks worked out in full at every quote: every figure read
// along the way and the account at the end, to the bit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, PENDING, resetTickets } from "../../web/trade/sim.js";
import { walkTrace, MARKETS } from "./sim-walks.mjs";
import { EURUSD, BTC_PERP, T0, MIN, bar, quoteAt } from "./sim-fixtures.mjs";

test("seeded walks on every market come out the same with the short ways as summed in full", () => {
  const seen = {};
  for (let seed = 1; seed <= 7 * 12; seed++) {
    const full = walkTrace(Account, PENDING, resetTickets, seed, false);
    const fast = walkTrace(Account, PENDING, resetTickets, seed, true);
    assert.deepStrictEqual(fast, full, `seed ${seed} (${MARKETS[seed % MARKETS.length].inst.symbol})`);
    for (const x of full) if (x[0] === "step" && x[2]) seen[x[2]] = true;
    for (const x of full) if (x[0] === "back") seen.back = true;
  }
  // the walks reach what they are meant to hold
  for (const what of ["margin call", "liquidated", "A pending order could not fill: not enough free margin.", "back"]) assert.ok(seen[what], what);
});

// Stop-out moments and prices: hedged and one-sided books sinking into the
// floor at different paces, with pending orders filling on the way.
const SINKING = [
  { name: "one buy", inst: EURUSD, opts: { balance: 400, leverage: 500 }, open: [[1, 1]], price: 110000, step: -12 },
  { name: "hedged, longer side loses", inst: EURUSD, opts: { balance: 700, leverage: 500, commission: 7 }, open: [[1, 2], [-1, 0.5], [1, 0.3]], price: 110000, step: -9 },
  { name: "sells into a rise", inst: EURUSD, opts: { balance: 600, leverage: 100, stopOut: 50 }, open: [[-1, 0.7], [-1, 0.4]], price: 110000, step: 11 },
  { name: "perpetual", inst: BTC_PERP, opts: { balance: 200, leverage: 50 }, open: [[1, 0.05], [-1, 0.01]], price: 400000, step: -150 },
];

test("stop-out fires at the same quote and price with the line as with the full sum", () => {
  for (const c of SINKING) {
    const runs = [false, true].map((fast) => {
      resetTickets();
      const a = new Account(c.inst, c.opts);
      a._fast = fast;
      quoteAt(a, T0, c.price, 3);
      for (const [side, lots] of c.open) a.market(side, lots);
      a.placeOrder(c.step < 0 ? PENDING.BUY_LIMIT : PENDING.SELL_LIMIT, 0.1, c.price + c.step * 20);
      const seen = [];
      let price = c.price;
      for (let k = 1; k <= 200 && seen.length < 3; k++) {
        const o = price;
        price += c.step;
        const e = a.step(bar(T0 + k * MIN, o, Math.max(o, price) + 2, Math.min(o, price) - 2, price, 3));
        seen.push([k, e, a.balance, a.equity, a.marginLevel].filter(() => e !== null));
        if (e === null) seen.pop();
      }
      return { seen, closed: a.closed.map((p) => [p.ticket, p.reason, p.close, p.closeTime, p.profit, p.mae, p.mfe]) };
    });
    assert.ok(runs[0].closed.some((r) => r[1] === "stopout"), `${c.name}: it stops out`);
    assert.deepStrictEqual(runs[1], runs[0], c.name);
  }
});
