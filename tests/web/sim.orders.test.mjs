// Orders, fills, stops, targets, trails, swap, funding and the minute step.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, PENDING, rolloverDay, nightsHeld } from "../../web/trade/sim.js";
import { EURUSD, BTC_PERP, BTC_SPOT, T0, MIN, bar, quoteAt, close } from "./sim-fixtures.mjs";

function eurusd(opts = {}) {
  const a = new Account(EURUSD, opts);
  quoteAt(a, T0, 110000, opts.sp || 0);
  return a;
}

test("a pending order never fills in the minute it was placed", () => {
  const a = eurusd();
  const o = a.placeOrder(PENDING.BUY_LIMIT, 1, 109980);
  assert.equal(o.placed, T0);
  // the same minute walked (as a backtest fills at the bar's open) crosses the price
  assert.equal(a.step(bar(T0, 110000, 110010, 109950, 110000)), null);
  assert.equal(a.pending.length, 1);
  // the next minute fills it at its own price, as a maker
  a.step(bar(T0 + MIN, 110000, 110020, 109960, 110010));
  assert.equal(a.pending.length, 0);
  const p = a.open[0];
  assert.deepEqual([p.open, p.openTime, p.after, p.side], [109980, T0 + MIN, false, 1]);
});

test("a gap through a stop order fills at the minute's first quote, as a taker", () => {
  const a = new Account(BTC_PERP, { spread: 5 });
  quoteAt(a, T0, 400000);
  a.placeOrder(PENDING.BUY_STOP, 0.1, 400500);
  a.step(bar(T0 + MIN, 401000, 401500, 400800, 401200));
  const p = a.open[0];
  assert.equal(p.open, 401005, "the first quote's ask");
  assert.equal(p.feeRate, a.feeTaker);

  const b = new Account(BTC_PERP, { spread: 5 });
  quoteAt(b, T0, 400000);
  b.placeOrder(PENDING.SELL_LIMIT, 0.1, 400500);
  b.step(bar(T0 + MIN, 400100, 400900, 400000, 400800));
  assert.equal(b.open[0].open, 400500, "reached inside the minute: at its own price");
  assert.equal(b.open[0].feeRate, b.feeMaker);
});

test("orders on the wrong side of the market or with wrong exits are refused", () => {
  const a = eurusd({ spread: 10, sp: 10 }); // bid 110000, ask 110010
  const rows = [
    [[PENDING.BUY_STOP, 1, 110010], "A buy stop or a sell limit has to sit above the market."],
    [[PENDING.SELL_LIMIT, 1, 110000], "A buy stop or a sell limit has to sit above the market."],
    [[PENDING.BUY_LIMIT, 1, 110011], "A sell stop or a buy limit has to sit below the market."],
    [[PENDING.SELL_STOP, 1, 110001], "A sell stop or a buy limit has to sit below the market."],
    [[PENDING.BUY_LIMIT, 1, 109000, 108995], "A stop cannot sit on that side of the price"],
    [[PENDING.BUY_LIMIT, 1, 109000, 0, 108900], "A target cannot sit on that side of the price"],
    [[PENDING.SELL_STOP, 1, 109000, 109005], "A stop cannot sit on that side of the price"],
    [[PENDING.BUY_LIMIT, 0, 109000], "invalid order"],
    [[PENDING.BUY_LIMIT, 1, 0], "invalid order"],
    [["buy now", 1, 109000], "invalid order"],
    [[PENDING.BUY_LIMIT, 0.001, 109000], "That size is smaller than the smallest this market trades."],
  ];
  for (const [args, said] of rows) assert.deepEqual(a.placeOrder(...args), { error: said, why: said, vals: {} }, JSON.stringify(args));
  assert.equal(a.pending.length, 0);

  assert.ok(a.placeOrder(PENDING.BUY_LIMIT, 1, 110010) instanceof Object, "a buy limit at the ask is allowed");
  assert.ok(a.placeOrder(PENDING.BUY_LIMIT, 1, 109000, 108980, 109500).ticket > 0);

  a.locked = "locked";
  assert.equal(a.placeOrder(PENDING.BUY_LIMIT, 1, 109000).error, "locked");
  a.locked = "";
  a.refuseUnconverted = true;
  a.inst = { ...EURUSD, symbol: "EURGBP", quote: "GBP" };
  assert.equal(a.placeOrder(PENDING.BUY_LIMIT, 1, 109000).why, "no conversion rate");
  assert.ok(a.placeOrder(PENDING.BUY_LIMIT, 1, 109000, 0, 0, 0, { reduceOnly: true }).reduceOnly);
});

test("moving and cancelling orders", () => {
  const a = eurusd();
  const o = a.placeOrder(PENDING.BUY_LIMIT, 1, 109000, 108900, 109500);
  assert.deepEqual(a.moveOrder(o, 0), { error: "invalid price", why: "invalid price", vals: {} });
  assert.equal(a.moveOrder(o, 110100).error, "A sell stop or a buy limit has to sit below the market.");
  assert.equal(a.moveOrder(o, 108800).error, "A stop cannot sit on that side of the price");
  assert.equal(a.moveOrder(o, 109200), o);
  assert.deepEqual([o.price, o.sl, o.tp], [109200, 108900, 109500]);
  a.cancelOrder(o);
  assert.equal(a.pending.length, 0);
  assert.equal(a.moveOrder(o, 109100).error, "no such order");
});

test("a pending order refused for margin is gone and the step says so", () => {
  const a = eurusd({ balance: 100 });
  a.placeOrder(PENDING.BUY_LIMIT, 1, 109990);
  assert.equal(a.step(bar(T0 + MIN, 110000, 110000, 109900, 109950)), "A pending order could not fill: not enough free margin.");
  assert.deepEqual([a.pending.length, a.open.length], [0, 0]);
});

test("expired orders are cancelled at the step", () => {
  const a = eurusd();
  a.placeOrder(PENDING.BUY_LIMIT, 1, 100000, 0, 0, T0 + 2 * MIN);
  a.step(bar(T0 + MIN, 110000, 110000, 110000, 110000));
  assert.equal(a.pending.length, 1);
  a.step(bar(T0 + 2 * MIN, 110000, 110000, 110000, 110000));
  assert.equal(a.pending.length, 0);
});

test("market orders: stops and targets from distances, and their refusals", () => {
  const a = eurusd({ spread: 10, sp: 10 });
  const p = a.market(1, 1, 50, 100);
  assert.deepEqual([p.open, p.sl, p.tp, p.risk, p.openSpread, p.after], [110010, 109960, 110110, 50, 10, true]);
  const said = "That stop is inside the spread. Set it further from the price than the spread is wide.";
  assert.deepEqual(a.market(1, 1, 10), { error: said, why: said, vals: {} });
  assert.equal(a.market(-1, 1, 5).error, said);
  assert.equal(a.open.length, 1);
});

test("a stop and a target inside one minute without ticks: the stop wins", () => {
  for (const [name, b] of [
    ["rising minute", bar(T0 + MIN, 110000, 110200, 109800, 110100)],
    ["falling minute", bar(T0 + MIN, 110000, 110200, 109800, 109900)],
  ]) {
    const a = eurusd();
    const p = a.market(1, 1, 100, 100);
    a.step(b);
    assert.deepEqual([p.reason, p.close], ["sl", 109900], name);
  }
  // On real ticks their order decides.
  const a = eurusd();
  const p = a.market(1, 1, 100, 100);
  a.step(bar(T0 + MIN, 110000, 110200, 109800, 109900), [
    { t: T0 + MIN, bid: 110050, ask: 110050 },
    { t: T0 + MIN + 10, bid: 110120, ask: 110120 },
    { t: T0 + MIN + 30, bid: 109800, ask: 109800 },
  ]);
  assert.deepEqual([p.reason, p.close], ["tp", 110100]);
});

test("gaps close at the minute's first quote", () => {
  const a = eurusd();
  const long = a.market(1, 1, 100);
  const short = a.market(-1, 1, 0, 150);
  a.step(bar(T0 + MIN, 109800, 109850, 109700, 109750));
  assert.deepEqual([long.reason, long.close], ["sl", 109800], "a long whose minute opens below its stop");
  assert.deepEqual([short.reason, short.close], ["tp", 109800], "a short whose minute opens below its target");

  const b = eurusd();
  const s = b.market(1, 1, 100, 0);
  b.step(bar(T0 + MIN, 110000, 110000, 109850, 109950));
  assert.deepEqual([s.reason, s.close], ["sl", 109900], "reached inside the minute: at the stop");
  const ticks = eurusd();
  const t = ticks.market(1, 1, 100, 0);
  ticks.step(bar(T0 + MIN, 110000, 110000, 109850, 109850), [
    { t: T0 + MIN, bid: 109950, ask: 109950 },
    { t: T0 + MIN + 2, bid: 109870, ask: 109870 },
  ]);
  assert.deepEqual([t.reason, t.close], ["sl", 109870], "on ticks: at the tick that reached it");
});

test("a trailing stop only ever locks in profit", () => {
  const a = eurusd();
  const p = a.market(1, 1, 0, 0, 50);
  a.step(bar(T0 + MIN, 110000, 110030, 109990, 110020));
  assert.equal(p.sl, 0, "a trail that would sit below the entry sets nothing");
  assert.equal(p.best, 110030);
  a.step(bar(T0 + 2 * MIN, 110020, 110120, 110010, 110100));
  assert.equal(p.sl, 110070);
  assert.ok(p.sl > p.open);
  a.step(bar(T0 + 3 * MIN, 110100, 110110, 110080, 110090));
  assert.equal(p.sl, 110070, "a falling price never lowers the stop");
  a.step(bar(T0 + 4 * MIN, 110090, 110095, 110050, 110060));
  assert.deepEqual([p.reason, p.close], ["sl", 110070]);

  const s = eurusd();
  const q = s.market(-1, 1, 0, 0, 40);
  s.step(bar(T0 + MIN, 110000, 110010, 109900, 109950));
  assert.equal(q.sl, 109940);
});

test("a position filled inside the minute meets its exits from its fill on", () => {
  // A buy limit filled at the low quote of a rising minute, with a stop the
  // rest of the path does not reach and a target it does.
  const a = eurusd();
  a.placeOrder(PENDING.BUY_LIMIT, 1, 109950, 109900, 110050);
  a.step(bar(T0 + MIN, 110000, 110100, 109940, 110080));
  const p = a.closed[0];
  assert.deepEqual([p.open, p.reason, p.close], [109950, "tp", 110050]);

  // A buy limit whose stop the quote it filled at already reached: at the
  // first quote (a gap) it closes at that quote; inside the minute at its
  // stop, which lies below the fill's own exit price.
  const gap = eurusd({ spread: 10, sp: 10 });
  gap.placeOrder(PENDING.BUY_LIMIT, 1, 109990, 109975);
  gap.step(bar(T0 + MIN, 109950, 109960, 109900, 109955, 10));
  assert.deepEqual(["open", "reason", "close"].map((k) => gap.closed[0][k]), [109960, "sl", 109950]);

  const inside = eurusd({ spread: 10, sp: 10 });
  inside.placeOrder(PENDING.BUY_LIMIT, 1, 109990, 109975);
  inside.step(bar(T0 + MIN, 110000, 110050, 109940, 110020, 10));
  assert.deepEqual(["open", "reason", "close"].map((k) => inside.closed[0][k]), [109990, "sl", 109975]);
});

test("the quote that fills an exit counts at the exit price in the trade's excursions", () => {
  // EURUSD at 110000 without a spread: one point is one step. Each case
  // opens a trade, walks one minute (or its ticks) and reads what the trade
  // kept: [reason, close, mae, mfe].
  const M = T0 + MIN;
  const cases = [
    // O 110000, L 109980, H 110250: the target 100 up fills at the high quote
    ["a target in a minute 250 up", (a) => a.market(1, 1, 0, 100), bar(M, 110000, 110250, 109980, 110200), null, ["tp", 110100, 20, 100]],
    ["the same minute without a target keeps its whole range", (a) => a.market(1, 1), bar(M, 110000, 110250, 109980, 110200), null, ["", 0, 20, 250]],
    // O 110000, H 110030, L 109700: the stop 100 down fills at the low quote
    ["a stop in a minute 300 down", (a) => a.market(1, 1, 100), bar(M, 110000, 110030, 109700, 109750), null, ["sl", 109900, 100, 30]],
    ["a short's target in a minute 300 down", (a) => a.market(-1, 1, 0, 100), bar(M, 110000, 110030, 109700, 109750), null, ["tp", 109900, 30, 100]],
    ["a gap over the target: at the gap's price", (a) => a.market(1, 1, 0, 100), bar(M, 110180, 110300, 110150, 110250), null, ["tp", 110180, 0, 180]],
    ["a gap under the stop: at the gap's price", (a) => a.market(1, 1, 100), bar(M, 109850, 109860, 109700, 109750), null, ["sl", 109850, 150, 0]],
    // O, H 110200 (the target), L 109800 (the stop): the stop is taken to
    // have come first, so the high was never the trade's
    ["a stop and a target in one minute: the stop, and no best point past it", (a) => a.market(1, 1, 100, 100), bar(M, 110000, 110200, 109800, 109900), null, ["sl", 109900, 100, 0]],
    [
      "on ticks the target fills at the target, the stop at its tick",
      (a) => [a.market(1, 1, 0, 100), a.market(1, 1, 100)],
      bar(M, 110000, 110180, 109870, 109870),
      [{ t: M, bid: 110050, ask: 110050 }, { t: M + 10, bid: 110180, ask: 110180 }, { t: M + 20, bid: 109870, ask: 109870 }],
      [["tp", 110100, 0, 100], ["sl", 109870, 130, 180]],
    ],
  ];
  for (const [name, open, b, ticks, want] of cases) {
    const a = eurusd();
    const made = open(a);
    a.step(b, ticks);
    const got = (Array.isArray(made) ? made : [made]).map((p) => [p.reason, p.close, p.mae, p.mfe]);
    assert.deepEqual(got, Array.isArray(want[0]) ? want : [want], name);
  }

  // A buy limit filled inside the minute at 109990 (ask) whose stop at
  // 109975 the fill's own quote (bid 109940) is already past: it closes at
  // its stop, 15 points against it, not the quote's 50.
  const inside = eurusd({ spread: 10, sp: 10 });
  inside.placeOrder(PENDING.BUY_LIMIT, 1, 109990, 109975);
  inside.step(bar(M, 110000, 110050, 109940, 110020, 10));
  assert.deepEqual(["reason", "close", "mae", "mfe"].map((k) => inside.closed[0][k]), ["sl", 109975, 15, 0]);

  // A buy limit at 109990 filled at the minute's lowest quote (ask 109950,
  // bid 109940) and never stopped: that quote is its worst point, 50 under
  // the fill; the high bid 110050 its best, 60 over.
  for (const fast of [false, true]) {
    const low = eurusd({ spread: 10, sp: 10 });
    low._fast = fast;
    low.placeOrder(PENDING.BUY_LIMIT, 1, 109990);
    low.step(bar(M, 110000, 110050, 109940, 110020, 10));
    assert.deepEqual(["open", "mae", "mfe"].map((k) => low.open[0][k]), [109990, 50, 60], `fast ${fast}`);
  }

  // An isolated trade liquidated in a fall far past its liquidation price
  // keeps its worst point there.
  const iso = new Account(BTC_PERP, { leverage: 10, marginMode: "isolated", balance: 10000 });
  quoteAt(iso, T0, 400000);
  const p = iso.market(1, 1);
  const liq = iso.liqPriceOf(p);
  iso.step(bar(M, 399000, 399500, 300000, 310000));
  assert.deepEqual([p.reason, p.close, p.mae, p.mfe], ["liquidated", liq, p.open - liq, 0]);
  assert.ok(p.open - liq < p.open - 300000);

  // A cross stop-out found between the high and the low quote of a fall: a
  // long and a short closed there keep their points at that exit, not at
  // the low, whether walked quote by quote or in one go.
  for (const fast of [false, true]) {
    const cross = new Account(BTC_PERP, { leverage: 10, balance: 10000, stopOut: 50 });
    cross._fast = fast;
    quoteAt(cross, T0, 400000);
    const long = cross.market(1, 1.4);
    const short = cross.market(-1, 0.2, 0, 0);
    cross.step(bar(M, 399000, 399500, 300000, 310000));
    assert.deepEqual([long.reason, short.reason], ["stopout", "stopout"]);
    assert.ok(long.close > 300000 && long.close < 399500, String(long.close));
    assert.deepEqual([long.mae, long.mfe], [long.open - long.close, 0], `the long, fast ${fast}`);
    assert.deepEqual([short.mae, short.mfe], [0, short.open - short.close], `the short, fast ${fast}`);
  }
});

test("modify: side tests, the level rule and widening counts", () => {
  const a = eurusd();
  const p = a.market(1, 1, 100, 100);
  assert.equal(a.modify(p, { sl: 110000 }).error, "A stop cannot sit on that side of the price");
  assert.equal(a.modify(p, { tp: 109990 }).error, "A target cannot sit on that side of the price");
  assert.equal(a.modify(p, { sl: 109900, tp: 110100 }), p, "nothing changed");
  assert.equal(p.hist.length, 1);
  a.modify(p, { sl: 109850 });
  assert.deepEqual([p.sl, p.stopWidened, p.widenedBy, p.risk], [109850, 1, 50, 100]);
  a.modify(p, { sl: 109950 });
  assert.equal(p.stopWidened, 1, "a tighter stop is no widening");
  a.modify(p, { tp: 0, trail: 30 });
  assert.deepEqual([p.tp, p.trail, p.best], [0, 30, 110000]);
  assert.deepEqual(p.hist.at(-1).slice(0, 4), [T0, 109950, 0, 30]);
  assert.deepEqual(p.hist.at(-1)[10], { tp: 0, trail: 30 });

  const q = a.market(1, 1);
  a.modify(q, { sl: 109800 });
  assert.equal(q.risk, 200, "the first stop sets the risk");
  a.closePosition(q);
  assert.deepEqual(a.modify(q, { sl: 109900 }), { error: "This trade has already closed.", why: "This trade has already closed.", vals: {} });
});

test("break-even moves the stop to the entry once the trade is in profit", () => {
  const a = eurusd();
  const p = a.market(1, 1, 100);
  assert.equal(a.breakEven(p).error, "The trade has to be in profit before its stop can go to the entry.");
  quoteAt(a, T0 + MIN, 110050);
  assert.equal(a.breakEven(p, 10), p);
  assert.equal(p.sl, 110010);
  assert.deepEqual(p.hist.at(-1)[10], { be: 110010 });
  assert.equal(a.breakEven(p).error, "The stop is already at the entry or past it, on the winning side.");
});

test("closing whole, in part, by reducing and all at once", () => {
  const a = eurusd({ commission: 7 });
  const seen = [];
  a.closeWatch = (acc, pos) => seen.push(pos.reason);
  const p = a.market(1, 0.02);
  a.step(bar(T0 + MIN, 110000, 110000, 110000, 110000));
  p.swap = -4;
  const piece = a.partialClose(p, 0.01);
  assert.deepEqual([piece.ticket, piece.comment, piece.reason, piece.lots], [p.ticket, "partial", "partial", 0.01]);
  assert.ok(close(p.lots, 0.01));
  assert.ok(close(p.commission, 0.07 / 2));
  assert.ok(close(p.swap, -2));
  assert.ok(close(piece.swap, -2));
  assert.equal(a.partialClose(p, 0.004), null, "less than a lot step closes nothing");
  assert.equal(a.partialClose(p, 5).reason, "manual", "more than held closes it whole");
  assert.deepEqual(a.partialClose(p, 0.01), { error: "This trade has already closed.", why: "This trade has already closed.", vals: {} });

  assert.equal(a.reduce(-1, 1).error, "Reduce only: there is no position the other way to make smaller.");
  const x = a.market(1, 0.3);
  const y = a.market(1, 0.3);
  assert.equal(a.reduce(-1, 0.001).error, "That size is smaller than the smallest this market trades.");
  a.reduce(-1, 0.4);
  assert.deepEqual([x.reason, y.lots], ["manual", 0.2]);

  a.market(-1, 0.1);
  a.closeAll((pos) => pos.side < 0);
  assert.deepEqual(a.open, [y]);
  a.closeAll();
  assert.equal(a.open.length, 0);
  assert.deepEqual(seen, ["partial", "manual", "manual", "partial", "manual", "manual"]);
  assert.equal(a.closePosition(y), null);
});

test("a reduce-only order makes the other side smaller when it triggers", () => {
  const a = eurusd();
  const p = a.market(1, 1);
  a.placeOrder(PENDING.SELL_LIMIT, 0.4, 110050, 0, 0, 0, { reduceOnly: true });
  a.step(bar(T0 + MIN, 110000, 110060, 109990, 110040));
  assert.ok(close(p.lots, 0.6));
  assert.equal(a.closed[0].close, 110050);
  assert.equal(a.open.length, 1);
});

test("a spot sell order needs the coins and a buy order needs the cash", () => {
  const a = new Account(BTC_SPOT, { balance: 1000 });
  quoteAt(a, T0, 400000);
  a.placeOrder(PENDING.SELL_LIMIT, 0.01, 401000);
  a.placeOrder(PENDING.BUY_LIMIT, 1, 399000);
  assert.equal(a.step(bar(T0 + MIN, 400000, 402000, 398000, 401500)), "A pending order could not fill: not enough free margin.");
  assert.deepEqual([a.pending.length, a.open.length], [0, 0], "the sell without coins is dropped silently");
  a.placeOrder(PENDING.BUY_LIMIT, 0.01, 399000);
  a.step(bar(T0 + 2 * MIN, 401500, 401600, 398500, 400000));
  assert.equal(a.open[0].after, false);
  assert.ok(close(a.held("BTC"), 0.01));
});

test("the step walks the watch hook and the challenge watch", () => {
  const a = eurusd({ sp: 5, spread: 5 });
  const calls = [];
  a.watch = (acc, bid, ask, t) => calls.push([bid, ask, t]);
  a.lowWatch = true;
  a.seenBars = new Map();
  a.seenSides = new Map();
  a.step(bar(T0 + MIN, 110010, 110050, 109980, 110040, 5));
  assert.deepEqual(calls, [
    [110000, 110005, T0 + MIN],
    [110010, 110015, T0 + MIN],
    [109980, 109985, T0 + MIN],
    [110050, 110055, T0 + MIN],
    [110040, 110045, T0 + MIN],
  ]);
  assert.deepEqual([a.seenLow, a.seenHigh], [109980, 110055]);
  assert.deepEqual(a.seenBars.get(T0 + MIN), [109980, 110055]);
  assert.deepEqual(a.seenSides.get(T0 + MIN), [109985, 110050]);
});

test("drawdown, peak equity and the equity curve move on minutes walked for the first time", () => {
  const a = eurusd();
  a.market(1, 1);
  a.step(bar(T0 + MIN, 110000, 110200, 110000, 110200));
  assert.ok(close(a.peakEquity, 10200));
  a.step(bar(T0 + 2 * MIN, 110200, 110200, 109900, 109900));
  assert.ok(close(a.maxDrawdownAbs, 300));
  assert.ok(close(a.maxDrawdown, 300 / 10200));
  assert.equal(a.reached, T0 + 2 * MIN);
  assert.equal(a.replayed, false);
  assert.deepEqual(a.equityCurve, [[T0 + MIN, 10000], [T0 + MIN, 10200]]);

  // a minute already walked moves none of them
  a.step(bar(T0 + MIN, 109900, 109900, 109000, 109000));
  assert.equal(a.replayed, true);
  assert.ok(close(a.maxDrawdownAbs, 300));

  a.step(bar(T0 + 16 * MIN, 109900, 109900, 109900, 109900));
  assert.equal(a.equityCurve.length, 3);
});

test("swap: rollovers at 17:00 New York, Wednesday triple, weekends free", () => {
  // Winter: 17:00 New York is 22:00 UTC; summer: 21:00 UTC.
  const wed = Date.UTC(2024, 0, 10, 21, 59) / 1000;
  assert.equal(rolloverDay(wed) + 1, rolloverDay(wed + 2 * MIN));
  const summerWed = Date.UTC(2024, 6, 10, 20, 59) / 1000;
  assert.equal(rolloverDay(summerWed) + 1, rolloverDay(summerWed + 2 * MIN));

  const a = new Account(EURUSD, { swapLong: -2, swapShort: 1 });
  quoteAt(a, Date.UTC(2024, 0, 10, 15, 0) / 1000, 110000);
  const long = a.market(1, 0.5);
  const short = a.market(-1, 2);
  a.step(bar(Date.UTC(2024, 0, 10, 21, 59) / 1000, 110000, 110000, 110000, 110000));
  assert.equal(long.swap, 0);
  a.step(bar(Date.UTC(2024, 0, 10, 22, 0) / 1000, 110000, 110000, 110000, 110000));
  assert.equal(long.swap, -2 * 0.5 * 3, "the Wednesday rollover charges three nights");
  assert.equal(short.swap, 1 * 2 * 3);
  assert.deepEqual(long.charges, [[Date.UTC(2024, 0, 10, 22, 0) / 1000, -3]]);

  // Friday 16:00 New York to Monday 10:00 New York: the Friday rollover only.
  const fri = Date.UTC(2024, 0, 12, 21, 0) / 1000;
  const mon = Date.UTC(2024, 0, 15, 15, 0) / 1000;
  assert.equal(nightsHeld(fri, mon), 1);
  const b = new Account(EURUSD, { swapLong: -1 });
  quoteAt(b, fri, 110000);
  const p = b.market(1, 1);
  for (const t of [Date.UTC(2024, 0, 13, 12) / 1000, Date.UTC(2024, 0, 14, 23) / 1000, mon]) b.step(bar(t, 110000, 110000, 110000, 110000));
  assert.equal(p.swap, -1);
  b.closePosition(p);
  assert.equal(p.profit, -1);
  assert.equal(b.balance, 9999);

  assert.equal(nightsHeld(fri, fri + 14 * 86400), 14);
  assert.equal(nightsHeld(fri, fri + 14 * 86400 + 3600), 15);
  assert.equal(nightsHeld(NaN, mon), 0);
  assert.equal(nightsHeld(mon, fri), 0);
});

test("funding: each stamp a perpetual position lived through, once", () => {
  const a = new Account(BTC_PERP, { leverage: 10, balance: 100000 });
  const s1 = T0 + 30 * MIN;
  const s2 = T0 + 90 * MIN;
  a.setFunding([[T0 - 3600, 0.5], [T0, 0.5], [s1, 0.0001], [s2, -0.0002]]);
  quoteAt(a, T0, 400000);
  const long = a.market(1, 1);
  const short = a.market(-1, 2);
  a.step(bar(T0 + 29 * MIN, 400000, 400000, 400000, 400000));
  assert.equal(long.swap, 0, "stamps at or before the fill are not charged");
  a.step(bar(T0 + 31 * MIN, 400000, 400000, 400000, 400000));
  assert.ok(close(long.swap, -4));
  assert.ok(close(short.swap, 8));
  a.step(bar(T0 + 32 * MIN, 400000, 400000, 400000, 400000));
  assert.ok(close(long.swap, -4), "charged once");
  a.step(bar(T0 + 100 * MIN, 400000, 400000, 400000, 400000));
  assert.ok(close(long.swap, -4 + 8));
  assert.deepEqual(long.charges.map((c) => c[0]), [s1, s2]);
  assert.ok(close(a.swapAt(long, s1), -4), "the swap as it stood at a moment");

  // off a perpetual, stamps do nothing
  const spot = new Account(BTC_SPOT);
  spot.setFunding([[s1, 0.01]]);
  quoteAt(spot, T0, 400000);
  const p = spot.market(1, 0.01);
  spot.step(bar(T0 + 31 * MIN, 400000, 400000, 400000, 400000));
  assert.equal(p.swap, 0);
});

test("funding: a stamp on the step's own minute is charged then, on the price before that minute", () => {
  // Funding falls at 00:00, 08:00 and 16:00: the very minutes a replay steps on.
  const a = new Account(BTC_PERP, { leverage: 10, balance: 100000 });
  const stamp = T0 + 60 * MIN;
  a.setFunding([[stamp, 0.0001]]);
  quoteAt(a, T0, 400000);
  const long = a.market(1, 1);
  a.step(bar(T0 + 59 * MIN, 440000, 440000, 440000, 440000));
  assert.equal(long.swap, 0);
  a.step(bar(stamp, 480000, 480000, 480000, 480000));
  // 1 BTC at 44,000 (the bid before the stamp's minute), not the entry's
  // 40,000 nor the minute's own 48,000.
  assert.ok(close(long.swap, -4.4), `swap ${long.swap}`);
  assert.deepEqual(long.charges.map((c) => c[0]), [stamp]);
});

test("a liquidation and then a stop-out in one minute answer margin call", () => {
  const a = new Account(BTC_PERP, { leverage: 10, marginMode: "isolated", balance: 10000, stopOut: 50 });
  quoteAt(a, T0, 400000);
  const iso = a.market(1, 1);
  a.configure({ marginMode: "cross" });
  const cross = a.market(1, 1.2);
  const ev = a.step(bar(T0 + MIN, 399000, 399500, 300000, 310000));
  assert.equal(iso.reason, "liquidated");
  assert.equal(cross.reason, "stopout");
  assert.equal(ev, "margin call");
});

test("the quote without walking", () => {
  const a = new Account(EURUSD, { spread: 7 });
  a.quoteFrom(bar(T0, 1, 1, 1, 110000));
  assert.deepEqual([a.bid, a.ask, a.time], [110000, 110007, T0]);
  a.quoteFrom(bar(T0 + MIN, 1, 1, 1, 110010, 3));
  assert.equal(a.ask, 110013);
  a.quoteFrom(bar(T0 + MIN, 1, 1, 1, 110010), [{ t: T0 + MIN, bid: 1, ask: 21 }]);
  assert.equal(a.ask, 110030);

  // An instrument whose bars carry spreads keeps the last one seen.
  const real = new Account({ ...EURUSD, has_spread: true });
  assert.equal(real._spreadOf(bar(T0, 1, 1, 1, 1)), 12);
  real._spreadOf(bar(T0, 1, 1, 1, 1, 4));
  assert.equal(real._spreadOf(bar(T0, 1, 1, 1, 1)), 4);
});

test("a trade made at the shown moment of a minute sits out a second walk of that minute", () => {
  const a = eurusd();
  a.step(bar(T0 + MIN, 110000, 110000, 110000, 110000));
  // back on the minute already walked, a trade is made at its shown moment
  quoteAt(a, T0 + MIN, 110000);
  const p = a.market(1, 1, 50);
  let asideDuringStep = null;
  a.watch = (acc) => {
    if (acc._stepT !== null) asideDuringStep = acc._unborn(p);
  };
  a.step(bar(T0 + MIN, 110000, 110000, 109900, 109950));
  assert.equal(a.replayed, true);
  assert.equal(asideDuringStep, true);
  assert.deepEqual([p.reason, p.walkedTo], ["", undefined], "not walked through the minute it was made in");
  a.step(bar(T0 + 2 * MIN, 109950, 109960, 109900, 109920));
  assert.deepEqual([p.reason, p.close], ["sl", 109950]);
});

test("level history: a row at the fill, a short row per walked minute that moved, trimmed past its cap", () => {
  const a = eurusd();
  const p = a.market(1, 1, 0, 0, 0);
  a.modify(p, { tp: 200000 });
  assert.equal(p.hist.length, 2);
  let price = 110000;
  for (let i = 1; i <= 4600; i++) {
    price += 1; // a new best excursion every minute
    a.step(bar(T0 + i * MIN, price, price, price, price));
  }
  const walking = p.hist.filter((r) => !(r.length === 11 && r[10] !== 0));
  assert.ok(walking.length <= 4000 && walking.length >= 3000, `${walking.length} walking rows`);
  assert.deepEqual(p.hist[0][10], { tp: 200000 }, "the hand row is kept");
  assert.equal(p.hist[1].length, 11, "the oldest kept walking row is a full row again");
  assert.equal(p.hist[1][2], 200000, "completed from the older full row");
  assert.equal(p.histFrom, p.hist[1][0]);
  const rows = p.hist.length;
  a.step(bar(T0 + 4601 * MIN, price, price, price, price));
  assert.equal(p.hist.length, rows, "a minute that moved nothing writes no row");

  const b = eurusd();
  b.history = false;
  assert.equal(b.market(1, 1).hist, undefined);
});
