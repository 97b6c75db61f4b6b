// Margin, sizes, fees, profit, isolated liquidation and the cross stop-out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account } from "../../web/trade/sim.js";
import { EURUSD, USDJPY, EURGBP, BTC_PERP, BTC_SPOT, T0, MIN, bar, quoteAt, close } from "./sim-fixtures.mjs";

test("sizes snap down to the lot step", () => {
  const fx = new Account(EURUSD);
  const coin = new Account(BTC_PERP);
  const rows = [
    [fx, 0.29, 0.29],
    [fx, 0.005, 0],
    [fx, 1.239, 1.23],
    [fx, -1, 0],
    [fx, NaN, 0],
    [fx, Infinity, 0],
    [coin, 0.005, 0.005],
    [coin, 0.123456789, 0.12345678],
  ];
  for (const [acc, lots, want] of rows) assert.equal(acc.snapLots(lots), want, `${acc.inst.symbol} ${lots}`);
});

test("sizing for a risk", () => {
  const a = new Account(EURUSD, { balance: 10000 });
  quoteAt(a, T0, 110000);
  // one point on one lot is worth 1 USD: 1 % on 20 points is 5 lots
  assert.equal(a.lotsForRisk(1, 20), 5);
  assert.equal(a.riskLotsExact(1, 20), 5);
  // 0.29 lots exactly must not floor to 0.28
  assert.equal(a.lotsForRisk(0.29, 100), 0.29);
  // never below 0.01, though the exact size is 0.003
  assert.equal(a.lotsForRisk(0.003, 100), 0.01);
  assert.ok(close(a.riskLotsExact(0.003, 100), 0.003));
  assert.equal(a.lotsForRisk(0, 20), 0);
  assert.equal(a.lotsForRisk(1, 0), 0);
  a.configure({ commission: 7 });
  assert.equal(a.lotsForRisk(1, 13), 5, "the commission counts in the cost of a lot");
});

test("margin of a size in account money", () => {
  const fx = new Account(EURUSD, { leverage: 100 });
  quoteAt(fx, T0, 110000);
  assert.ok(close(fx.marginFor(1), 1100));

  const jpy = new Account(USDJPY, { leverage: 100 });
  quoteAt(jpy, T0, 150000);
  assert.ok(close(jpy.marginFor(1), 1000), "a dollar-based pair needs its notional in dollars");

  const gbp = new Account(EURGBP, { leverage: 50 });
  gbp.crossRate = 1.25;
  quoteAt(gbp, T0, 85000);
  assert.ok(close(gbp.marginFor(1), (100000 * 0.85 * 1.25) / 50));

  const own = new Account(BTC_PERP, { currency: "BTC", balance: 1, leverage: 10 });
  quoteAt(own, T0, 400000);
  assert.ok(close(own.marginFor(2), 0.2), "in coins when the account prices its own coin");

  assert.equal(new Account(BTC_SPOT).marginFor(1, 400000), 0);
});

test("forex commission: half at the fill, half at the exit, shown whole while open", () => {
  const a = new Account(EURUSD, { commission: 7 });
  quoteAt(a, T0, 110000);
  const p = a.market(1, 1);
  assert.equal(a.balance, 9996.5);
  quoteAt(a, T0 + MIN, 110100);
  assert.ok(close(a.profitOf(p), 100 - 7));
  assert.ok(close(a.equity, 10000 + 100 - 7), "both halves count in the equity");
  a.closePosition(p);
  assert.ok(close(p.profit, 93));
  assert.ok(close(p.commission, 7));
  assert.ok(close(a.balance, 10093));
  assert.equal(p.entryFee, 3.5);
});

test("crypto fees are a share of the traded value, in account money", () => {
  const usdt = new Account(BTC_PERP, { leverage: 10 });
  quoteAt(usdt, T0, 400000);
  const p = usdt.market(1, 1);
  assert.ok(close(p.commission, 20)); // 40000 x 0.0005
  assert.equal(p.feeRate, 0.0005);
  assert.equal(p.exitRate, 0.0005);
  assert.ok(close(usdt.balance, 9980));

  const btc = new Account(BTC_PERP, { currency: "BTC", balance: 1, leverage: 10 });
  quoteAt(btc, T0, 400000);
  const q = btc.market(1, 1);
  assert.ok(close(q.commission, 0.0005));
  quoteAt(btc, T0 + MIN, 440000);
  // 4000 USDT at 44000 is 1/11 BTC, less the exit fee of 44000 x 0.0005 / 44000
  assert.ok(close(btc.profitOf(q), 4000 / 44000 - 0.0005 - 0.0005));
  btc.closePosition(q);
  assert.ok(close(q.gross, 4000 / 44000));
  assert.ok(close(btc.balance, 1 + 4000 / 44000 - 0.001));
});

test("profit in account money across currencies", () => {
  const gbp = new Account(EURGBP);
  gbp.crossRate = 1.25;
  quoteAt(gbp, T0, 85000);
  const g = gbp.market(1, 1);
  quoteAt(gbp, T0 + MIN, 85100);
  gbp.closePosition(g);
  assert.ok(close(g.profit, 125));

  const jpy = new Account(USDJPY);
  quoteAt(jpy, T0, 150000);
  const j = jpy.market(1, 1);
  quoteAt(jpy, T0 + MIN, 151000);
  jpy.closePosition(j);
  assert.ok(close(j.profit, 100000 / 151), "converted at the exit price");

  const eth = new Account(EURUSD, { currency: "ETH", balance: 5 });
  eth.coinRate = 2000;
  quoteAt(eth, T0, 110000);
  const e = eth.market(-1, 1);
  quoteAt(eth, T0 + MIN, 109000);
  eth.closePosition(e);
  assert.ok(close(e.profit, 1000 / 2000));
});

test("refusals of a market order come back with their words", () => {
  const a = new Account(EURUSD, { balance: 100, leverage: 100 });
  assert.equal(a.market(1, 0.1), null, "nothing happens without a quote");
  assert.deepEqual(a.refuseReason(1, 0.1), { why: "no size", said: "no size", vals: {} });
  quoteAt(a, T0, 110000);
  assert.deepEqual(a.market(1, 1), { error: "not enough free margin", why: "not enough free margin", vals: {} });
  assert.deepEqual(a.market(1, 0.001), { error: "That size is smaller than the smallest this market trades.", why: "That size is smaller than the smallest this market trades.", vals: {} });
  a.locked = "this session was traded when this market had leverage";
  assert.deepEqual(a.market(1, 0.01), { error: a.locked, why: a.locked, vals: {} });

  const gbp = new Account(EURGBP);
  gbp.refuseUnconverted = true;
  quoteAt(gbp, T0, 85000);
  assert.deepEqual(gbp.market(1, 0.1), { error: "no conversion rate", why: "no conversion rate", vals: {} });
  gbp.crossRate = 1.25;
  assert.ok(gbp.market(1, 0.1).ticket > 0);
  gbp.staleCross = true;
  assert.equal(gbp.market(1, 0.1).why, "no conversion rate");

  const spot = new Account(BTC_SPOT, { balance: 1000 });
  quoteAt(spot, T0, 400000);
  assert.deepEqual(spot.market(-1, 0.5), {
    error: "you hold 0 BTC, not 0.5",
    why: "you do not hold enough",
    vals: { have: 0, coin: "BTC", lots: 0.5 },
  });
  assert.deepEqual(spot.market(1, 0.5), { error: "not enough USDT", why: "not enough money", vals: { asset: "USDT" } });
});

test("spot: coins are bought and sold, and held coins count in equity after their exit fee", () => {
  const a = new Account(BTC_SPOT, { balance: 10000 });
  quoteAt(a, T0, 400000);
  const p = a.market(1, 0.1);
  assert.equal(p.spot, true);
  assert.ok(close(a.held("BTC"), 0.1));
  assert.ok(close(a.balance, 10000 - 4000 - 4));
  assert.equal(a.floating, 0);
  quoteAt(a, T0 + MIN, 500000);
  assert.ok(close(a.equity, 5996 + 0.1 * 50000 * 0.999));

  const sold = a.market(-1, 0.04);
  assert.equal(sold.reason, "partial");
  assert.ok(close(a.held("BTC"), 0.06));
  assert.ok(close(a.balance, 5996 + 2000 - 2));
  assert.equal(a.market(-1, 0.07).vals.have, 0.06);
  a.market(-1, 0.06);
  assert.equal(a.open.length, 0);
  assert.equal(a.heldNow("BTC"), 0);
});

test("isolated liquidation in a dollar account and in a coin account on the same perpetual", () => {
  // 1 BTC long at 40000.0 with leverage 10 in USDT: margin 4000, cushion
  // 40000 x 0.004 = 160, so 3840 may be lost: liquidation at 36160.0.
  const usdt = new Account(BTC_PERP, { leverage: 10, marginMode: "isolated", balance: 10000 });
  quoteAt(usdt, T0, 400000);
  const p = usdt.market(1, 1);
  assert.equal(p.isolated, true);
  assert.ok(close(p.margin, 4000));
  assert.ok(close(usdt.roomFor(p), 3840));
  assert.equal(usdt.liqPriceOf(p), 361600);

  // The same trade in a BTC account: margin 0.1 BTC, and the cushion (160
  // USDT at the entry) is 0.004 BTC, so the room is 0.096 BTC and the price
  // where the trade has lost it is 40000 / 1.096.
  const btc = new Account(BTC_PERP, { leverage: 10, marginMode: "isolated", currency: "BTC", balance: 1 });
  quoteAt(btc, T0, 400000);
  const q = btc.market(1, 1);
  assert.ok(close(q.margin, 0.1));
  assert.ok(close(btc.roomFor(q), 0.096));
  assert.equal(btc.liqPriceOf(q), Math.round(400000 / 1.096));

  // A minute falling to 36000.0 liquidates both at their prices, and each
  // loses exactly its margin beside the entry fee paid at the fill.
  for (const [acc, pos, start, fee, margin] of [
    [usdt, p, 10000, 20, 4000],
    [btc, q, 1, 0.0005, 0.1],
  ]) {
    const liq = acc.liqPriceOf(pos);
    const ev = acc.step(bar(T0 + MIN, 399000, 399500, 360000, 362000));
    assert.equal(ev, "liquidated");
    assert.equal(pos.reason, "liquidated");
    assert.equal(pos.close, liq);
    assert.ok(close(acc.balance, start - fee - margin), `${acc.settleAsset} balance`);
    assert.ok(close(pos.profit, -margin - fee));
  }
});

test("a stop nearer than the liquidation price closes the isolated trade first", () => {
  const a = new Account(BTC_PERP, { leverage: 10, marginMode: "isolated" });
  quoteAt(a, T0, 400000);
  const p = a.market(1, 1, 20000); // stop at 38000.0, liquidation at 36160.0
  a.step(bar(T0 + MIN, 399000, 399500, 360000, 362000));
  assert.equal(p.reason, "sl");
  assert.equal(p.close, 380000);
});

test("the cross level fences off isolated margin and ignores its profit", () => {
  const a = new Account(BTC_PERP, { leverage: 10, balance: 10000, marginMode: "isolated" });
  quoteAt(a, T0, 400000);
  const iso = a.market(1, 1);
  a.configure({ marginMode: "cross" });
  const cross = a.market(-1, 0.5);
  assert.equal(cross.isolated, false);
  const level = (bid) => ((a.balance - iso.margin + a.openValueOf(cross, bid, bid)) / a.marginFor(0.5, bid)) * 100;
  quoteAt(a, T0 + MIN, 420000);
  assert.ok(close(a.marginLevel, level(420000)));
  assert.ok(close(a.margin, iso.margin + a.marginFor(0.5)));
});

test("cross stop-out: a four-price minute closes at the bisected bid, not at the low", () => {
  // 1 lot of EURUSD bought at 1.10000 with 1000 USD at 1:500, stop-out at
  // 50 %: the level (b - 109000) / (b / 500) x 100 reaches 50 at
  // b = 109000 x 50000 / 49950 = 109109.1, between the high and the low of a
  // falling minute.
  const a = new Account(EURUSD, { balance: 1000, leverage: 500, stopOut: 50 });
  quoteAt(a, T0, 110000);
  const p = a.market(1, 1);
  const ev = a.step(bar(T0 + MIN, 110000, 110010, 108000, 108500));
  assert.equal(ev, "margin call");
  assert.equal(p.reason, "stopout");
  assert.equal(p.close, 109109);
  assert.ok(close(a.balance, 1000 - 891));
  assert.equal(a.open.length, 0);
});

test("cross stop-out at the first quote, on ticks, and sells at the bid plus the spread", () => {
  const gap = new Account(EURUSD, { balance: 1000, leverage: 500, stopOut: 50 });
  quoteAt(gap, T0, 110000);
  const g = gap.market(1, 1);
  assert.equal(gap.step(bar(T0 + MIN, 108000, 108200, 107900, 108100)), "margin call");
  assert.equal(g.close, 108000, "a minute opening below the level closes at its first quote");

  const ticks = new Account(EURUSD, { balance: 1000, leverage: 500, stopOut: 50 });
  quoteAt(ticks, T0, 110000, 10);
  const s = ticks.market(-1, 1);
  const ev = ticks.step(bar(T0 + MIN, 110000, 111000, 110000, 111000, 10), [
    { t: T0 + MIN, bid: 110300, ask: 110310 },
    { t: T0 + MIN + 5, bid: 110950, ask: 110962 },
    { t: T0 + MIN + 9, bid: 111000, ask: 111012 },
  ]);
  assert.equal(ev, "margin call");
  assert.equal(s.close, 110962, "on ticks: that tick's bid plus its spread");
  assert.equal(ticks.usedTicks, true);
});

test("cross stop-out fires below its level, never at it", () => {
  // 1 lot of EURUSD bought at 1.10000 with 10100 USD at 1:500: at a bid of
  // 1.00000 equity is 100 USD and the margin 200 USD, a level of exactly 50 %.
  const a = new Account(EURUSD, { balance: 10100, leverage: 500, stopOut: 50 });
  quoteAt(a, T0, 110000);
  const p = a.market(1, 1);
  assert.equal(a._crossLevel(100000, 100000), 50);
  assert.equal(a.step(bar(T0 + MIN, 110000, 110000, 100000, 100000)), null, "at the level");
  assert.equal(p.reason, "");
  assert.equal(a.step(bar(T0 + 2 * MIN, 100000, 100000, 99999, 99999)), "margin call", "one point below");
  assert.equal(p.reason, "stopout");
  assert.equal(p.close, 100000, "where the level fell through, just below the quote at it");
});

test("stop-out level 0 fires only once equity is below nothing", () => {
  const a = new Account(EURUSD, { balance: 1000, leverage: 500, stopOut: 0 });
  quoteAt(a, T0, 110000);
  const p = a.market(1, 1);
  assert.equal(a.step(bar(T0 + MIN, 110000, 110000, 109100, 109100)), null);
  assert.equal(p.reason, "");
  assert.equal(a.step(bar(T0 + 2 * MIN, 109100, 109100, 108900, 108950)), "margin call");
  assert.equal(p.reason, "stopout");
});

test("no stop-out while the trader's account counts money one for one", () => {
  const a = new Account(EURGBP, { balance: 1000, leverage: 500, stopOut: 50 });
  a.crossRate = 1;
  quoteAt(a, T0, 110000);
  const p = a.market(1, 1);
  a.refuseUnconverted = true;
  a.crossRate = 0;
  assert.equal(a.step(bar(T0 + MIN, 110000, 110000, 108000, 108000)), null);
  assert.equal(p.reason, "");
});

test("the tiles' floating result: on spot the open trades' results, elsewhere the floating sum", () => {
  const spot = new Account(BTC_SPOT, { balance: 10000 });
  quoteAt(spot, T0, 400000);
  const p = spot.market(1, 0.01);
  quoteAt(spot, T0 + MIN, 395000);
  assert.ok(spot.profitOf(p) < 0);
  assert.equal(spot.floatingAt(), 0, "the coins held count in the equity, not as floating");
  assert.ok(close(spot.shownFloatingAt(), spot.profitOf(p)));
  const fx = new Account(EURUSD, { commission: 7 });
  quoteAt(fx, T0, 110000);
  fx.market(1, 1);
  quoteAt(fx, T0 + MIN, 110100);
  assert.ok(close(fx.shownFloatingAt(), fx.floatingNowAt()));
});
