// The minute step's short ways (positions walked in one go, calm minutes
// left as they are, the stop-out, drawdown and fall lines with the boxes
// proven clear of them, the kept triggers, expiries and swap days) against
// the same walks worked out in full at every quote: every figure read along
// the way and the account at the end, to the bit.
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

test("the fall watch keeps what a watch at every quote finds", () => {
  let falls = 0;
  for (let seed = 1; seed <= 7 * 6; seed++) {
    if (seed % 3 === 0) continue;
    // the walk's own fall watch, and a watch doing the same sum at each
    // quote the account hands it (from the same moment on)
    const mine = walkTrace(Account, PENDING, resetTickets, seed, false, () => {});
    const fallOf = (trace) => trace.filter((x) => x[0] === "step").map((x) => x.slice(14, 17));
    let seen = null;
    const watched = walkTrace(Account, PENDING, resetTickets, seed, false, (a, bid, ask, t, equity) => {
      const F = a.fall;
      if (!seen) seen = { from: F.from, peak: F.from === -Infinity ? a.startBalance : -Infinity, worst: 0, worstPct: 0 };
      if (t < seen.from) return;
      const eq = a.open.length === 0 ? a.balance : equity !== undefined ? equity : a.equityAt(bid, ask);
      if (eq > seen.peak) seen.peak = eq;
      const fall = seen.peak - eq;
      if (fall > seen.worst) seen.worst = fall;
      if (seen.peak > 0 && (fall / seen.peak) * 100 > seen.worstPct) seen.worstPct = (fall / seen.peak) * 100;
      F.peak = seen.peak;
      F.worst = seen.worst;
      F.worstPct = seen.worstPct;
    });
    if (fallOf(mine).some((f) => f[1] > 0)) falls++;
    assert.deepStrictEqual(fallOf(watched), fallOf(mine), `seed ${seed}`);
  }
  assert.ok(falls >= 20, `${falls} walks fall`);
});

// Minutes that the short ways leave as they are, right after a level was
// set inside what the trade already saw, or a peak moved: each case walks
// bars [open, high, low, close] with the hand changes between them, and the
// account must come out as the full sums leave it.
const SETTLED = [
  {
    name: "a target set between the bid and the highest bid a long saw",
    side: 1,
    script: [[110000, 110320, 109990, 110300], [110300, 110300, 110100, 110100], { tp: 110200 }, [110100, 110150, 110090, 110120], [110120, 110230, 110110, 110200]],
  },
  {
    name: "a target set between the ask and the lowest ask a short saw",
    side: -1,
    script: [[110000, 110010, 109680, 109700], [109700, 109900, 109700, 109900], { tp: 109800 }, [109900, 109910, 109850, 109880], [109880, 109890, 109770, 109800]],
  },
  {
    name: "a trail set on a long that has run, its best back at the entry",
    side: 1,
    script: [[110000, 110320, 109990, 110300], [110300, 110300, 110100, 110100], { trail: 60 }, [110100, 110150, 110090, 110120], [110120, 110130, 110060, 110070]],
  },
  {
    name: "a trail set on a short that has run, its best back at the entry",
    side: -1,
    script: [[110000, 110010, 109680, 109700], [109700, 109900, 109700, 109900], { trail: 60 }, [109900, 109910, 109850, 109880], [109880, 109960, 109870, 109950]],
  },
  {
    // (the fall from the new peak first shows at a quote the minutes before
    // the peak had proven clear of the old one)
    name: "a new peak, then a gap down to where the equity stood before it",
    side: 1,
    script: [[110000, 110050, 109900, 109950], [109950, 110400, 109950, 110400], [109950, 109950, 109950, 109950]],
  },
];

test("calm minutes after a level set inside the walked range, or a new peak, are walked as in full", () => {
  for (const c of SETTLED) {
    const runs = [false, true].map((fast) => {
      resetTickets();
      const a = new Account(EURUSD, { balance: 10000, leverage: 100 });
      a._fast = fast;
      a.fall = { from: -Infinity, peak: a.balance, worst: 0, worstPct: 0 };
      quoteAt(a, T0, 110000, 4);
      const p = a.market(c.side, 1);
      const seen = [];
      let k = 0;
      for (const x of c.script) {
        if (!Array.isArray(x)) {
          a.modify(p, x);
          continue;
        }
        // each bar is walked over three minutes: the bar, then twice its close
        const [o, h, l, close] = x;
        for (const b of [bar(T0 + ++k * MIN, o, h, l, close, 4), bar(T0 + ++k * MIN, close, close, close, close, 4), bar(T0 + ++k * MIN, close, close, close, close, 4)]) {
          a.step(b);
          seen.push([p.sl, p.tp, p.best, p.mae, p.mfe, p.closeTime, p.reason, a.equity, a.peakEquity, a.maxDrawdownAbs, a.fall.peak, a.fall.worst]);
        }
      }
      return seen;
    });
    assert.deepStrictEqual(runs[1], runs[0], c.name);
  }
});

test("the fall watch counts, at the quote before a minute, a trade the minute before set aside", () => {
  const runs = [false, true].map((fast) => {
    resetTickets();
    const a = new Account(EURUSD, { balance: 10000 });
    a._fast = fast;
    a.fall = { from: -Infinity, peak: a.balance, worst: 0, worstPct: 0 };
    quoteAt(a, T0, 110000, 4);
    for (let k = 1; k <= 2; k++) a.step(bar(T0 + k * MIN, 110000, 110000, 110000, 110000, 4));
    // bought at the shown moment of a minute not yet walked: that minute
    // sets it aside, the next one counts it from its first quote on
    quoteAt(a, T0 + 3 * MIN, 110000, 4);
    a.market(1, 1);
    a.step(bar(T0 + 3 * MIN, 110000, 110000, 109900, 109900, 4));
    a.step(bar(T0 + 4 * MIN, 110100, 110100, 110100, 110100, 4));
    return [a.fall.peak, a.fall.worst, a.fall.worstPct];
  });
  assert.equal(runs[0][1], 104);
  assert.deepStrictEqual(runs[1], runs[0]);
});

// Stop-out moments and prices: hedged and one-sided books sinking into the
// floor at different paces, with pending orders filling on the way.
const SINKING = [
  { name: "one buy", inst: EURUSD, opts: { balance: 400, leverage: 500 }, open: [[1, 1]], price: 110000, step: -12 },
  { name: "hedged, longer side loses", inst: EURUSD, opts: { balance: 700, leverage: 500, commission: 7 }, open: [[1, 2], [-1, 0.5], [1, 0.3]], price: 110000, step: -9 },
  { name: "sells into a rise", inst: EURUSD, opts: { balance: 600, leverage: 100, stopOut: 50 }, open: [[-1, 0.7], [-1, 0.4]], price: 110000, step: 11 },
  { name: "perpetual", inst: BTC_PERP, opts: { balance: 200, leverage: 50 }, open: [[1, 0.05], [-1, 0.01]], price: 400000, step: -150 },
  // the floor raised in the settings just above the level, which then sinks a little
  { name: "floor raised", inst: EURUSD, opts: { balance: 130, leverage: 500 }, open: [[1, 0.5]], price: 110000, step: -1, raise: [3, 100] },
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
        if (c.raise && k === c.raise[0]) a.configure({ stopOut: c.raise[1] });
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
