// Seeded random walks of a simulated account for the tests that hold the
// step's short ways to the full sums: several markets, hedged positions,
// pending orders of every kind, stops, targets and trails, partial closes,
// swaps across days, funding, stop-outs and walking back over minutes
// already walked. `walkTrace` answers every figure read along the way.

import { BTC_PERP, BTC_SPOT, EURGBP, EURUSD, USDJPY, T0, MIN } from "./sim-fixtures.mjs";

const GOLD = Object.freeze({ symbol: "XAUUSD", group: "metals", digits: 2, point: 0.01, contract: 100, quote: "USD", market: "", has_spread: true });

export const MARKETS = [
  { inst: EURUSD, price: 110000, move: 6, lots: [0.01, 0.5] },
  { inst: USDJPY, price: 150000, move: 8, lots: [0.01, 0.5] },
  { inst: EURGBP, price: 86000, move: 5, lots: [0.01, 0.5], rate: 1.27 },
  { inst: GOLD, price: 200000, move: 40, lots: [0.01, 0.3] },
  { inst: BTC_PERP, price: 400000, move: 300, lots: [0.001, 0.05], perp: true },
  { inst: BTC_PERP, price: 400000, move: 300, lots: [0.001, 0.05], perp: true, isolated: true },
  { inst: BTC_SPOT, price: 400000, move: 300, lots: [0.001, 0.05], spot: true },
];

function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s = (s * 1103515245 + 12345) >>> 0;
    return s / 4294967296;
  };
}

function figures(a) {
  const f = a.fall;
  return [a.balance, a.equity, a.floating, a.marginLevel, a.freeMargin, a.margin, a.equityNowAt(), a.balanceNow, a.peakEquity, a.maxDrawdown, a.worstDrawdown, ...(f ? [f.peak, f.worst, f.worstPct] : [])];
}

// The walk of seed `seed`, with `fast` saying whether the step may take its
// short ways. Two seeds in three watch the fall (one of those from a moment
// in the walk on); `watch`, when given, is set as the account's watch
// instead of the walk's own.
export function walkTrace(Account, PENDING, resetTickets, seed, fast, watch = null) {
  const r = rng(seed);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const market = MARKETS[seed % MARKETS.length];
  const lowMoney = r() < 0.4;
  resetTickets();
  const opts = {
    balance: lowMoney ? 200 + Math.floor(r() * 800) : 10000,
    leverage: pick([20, 100, 500]),
    commission: pick([0, 7]),
    swapLong: pick([0, -3, 2]),
    swapShort: pick([0, 1, -2]),
    stopOut: pick([20, 50, 80]),
  };
  if (market.isolated) opts.marginMode = "isolated";
  const a = new Account(market.inst, opts);
  a._fast = fast;
  a.lowWatch = r() < 0.3;
  const trace = [];
  if (r() < 0.3) a.watch = (acc, bid, ask, t, equity) => trace.push(["watch", bid, ask, t, equity]);
  if (watch) a.watch = watch;
  if (seed % 3 === 1) a.fall = { from: -Infinity, peak: a.balance, worst: 0, worstPct: 0 };
  else if (seed % 3 === 2) a.fall = { from: T0 + 300 * MIN, peak: -Infinity, worst: 0, worstPct: 0 };
  if (r() < 0.3) a.closeWatch = (acc, p) => trace.push(["closed", p.ticket, p.reason, p.profit]);
  if (market.rate) a.crossRate = market.rate;
  if (market.perp) {
    const stamps = [];
    for (let k = 0; k < 40; k++) stamps.push([T0 + k * 8 * 3600, (r() - 0.4) * 0.001]);
    a.setFunding(stamps);
  }

  // The minutes, over several days so that swaps roll: a walk with gaps, and
  // now and then a minute of ticks.
  const bars = [];
  let price = market.price;
  let t = T0;
  for (let k = 0; k < 700; k++) {
    t += r() < 0.02 ? 20 * 3600 : MIN;
    const o = price;
    const jump = r() < 0.03 ? (r() - 0.5) * market.move * 60 : 0;
    const c = Math.max(1000, Math.round(o + (r() - 0.5) * market.move * 2 + jump));
    const h = Math.max(o, c) + Math.round(r() * market.move);
    const l = Math.min(o, c) - Math.round(r() * market.move);
    const sp = r() < 0.1 ? 0 : 1 + Math.round(r() * market.move);
    let ticks = null;
    if (r() < 0.05) {
      ticks = [];
      for (let q = 0; q < 5; q++) {
        const bid = Math.round(l + (h - l) * r());
        ticks.push({ bid, ask: bid + 1 + Math.round(r() * market.move) });
      }
      ticks.push({ bid: c, ask: c + sp + 1 });
    }
    bars.push({ bar: { t, o, h, l, c, sp, v: 0 }, ticks });
    price = c;
  }

  const lots = () => {
    const [lo, hi] = market.lots;
    return Math.round((lo + r() * (hi - lo)) / lo) * lo;
  };
  const points = () => Math.round(market.move * (2 + r() * 30));
  const act = () => {
    const x = r();
    const side = r() < 0.5 ? 1 : -1;
    if (x < 0.12) a.market(side, lots(), r() < 0.6 ? points() : 0, r() < 0.6 ? points() : 0, r() < 0.3 ? points() : 0);
    else if (x < 0.22) {
      const type = pick(Object.values(PENDING));
      const above = type === PENDING.BUY_STOP || type === PENDING.SELL_LIMIT;
      const ref = type === PENDING.BUY_LIMIT || type === PENDING.BUY_STOP ? a.ask : a.bid;
      const at = ref + (above ? 1 : -1) * (1 + Math.round(r() * market.move * 10));
      const expiry = r() < 0.3 ? a.time + Math.round(r() * 60) * MIN : 0;
      a.placeOrder(type, lots(), at, 0, 0, expiry, { reduceOnly: r() < 0.15, trail: r() < 0.2 ? points() : 0 });
    } else if (x < 0.27 && a.open.length) a.closePosition(pick(a.open));
    else if (x < 0.32 && a.open.length) a.partialClose(pick(a.open), lots() / 2);
    else if (x < 0.36 && a.open.length) {
      const p = pick(a.open);
      a.modify(p, { sl: r() < 0.5 ? p.open - p.side * points() : 0, tp: r() < 0.5 ? p.open + p.side * points() : 0, trail: r() < 0.3 ? points() : 0 });
    } else if (x < 0.38 && a.open.length) a.breakEven(pick(a.open));
    else if (x < 0.41 && a.pending.length) a.cancelOrder(pick(a.pending));
    else if (x < 0.44 && a.pending.length) {
      const o = pick(a.pending);
      a.moveOrder(o, o.price + Math.round((r() - 0.5) * market.move * 4));
    } else if (x < 0.46) a.reduce(side, lots());
    else if (x < 0.47 && market.rate) a.crossRate = market.rate * (0.95 + r() * 0.1);
  };

  const stepAt = (k) => {
    const { bar, ticks } = bars[k];
    const event = a.step(bar, ticks);
    trace.push(["step", k, event, ...figures(a), a.open.length, a.pending.length, a.closed.length]);
  };

  a.quoteFrom({ ...bars[0].bar, t: bars[0].bar.t - MIN });
  let k = 0;
  while (k < bars.length) {
    if (r() < 0.5) act();
    if (r() < 0.2) act();
    stepAt(k);
    k++;
    // now and then the walk goes back over minutes already walked, trading
    // there too, and walks them again
    if (k > 30 && r() < 0.02) {
      const back = k - 1 - Math.floor(r() * 25);
      a.quoteFrom(bars[back].bar);
      trace.push(["back", back, ...figures(a)]);
      for (let j = back + 1; j < k; j++) {
        if (r() < 0.3) act();
        stepAt(j);
      }
    }
  }
  // (the mark of a run is drawn at random)
  const plain = JSON.parse(JSON.stringify(a.serialise(), (key, v) => (key === "run" ? "" : v)));
  trace.push(["end", plain, a.stats()]);
  return trace;
}
