// The simulated account's records, settings, kinds of money and conversions.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  Account,
  Position,
  PendingOrder,
  PENDING,
  typicalSpread,
  resetTickets,
  ticketCounter,
  setTicketCounter,
} from "../../web/trade/sim.js";
import { EURUSD, USDJPY, EURGBP, BTC_PERP, BTC_SPOT, ETHBTC, T0, quoteAt, close } from "./sim-fixtures.mjs";

test("settings: what is offered counts only when valid, else the current value stays", () => {
  const a = new Account(EURUSD, { balance: 5000, leverage: 50, stopOut: 30, commission: 7 });
  const fields = ["startBalance", "leverage", "stopOutLevel", "commissionPerLot", "currency", "feeMaker", "marginMode"];
  const settings = () => fields.map((f) => a[f]);
  const before = settings();
  a.configure();
  a.configure({});
  assert.deepEqual(settings(), before);

  const cases = [
    // [option, offered, field, expected]
    ["leverage", 0, "leverage", 50],
    ["leverage", "200", "leverage", 200],
    ["stopOut", "abc", "stopOutLevel", 30],
    ["stopOut", 101, "stopOutLevel", 30],
    ["stopOut", "  ", "stopOutLevel", 30],
    ["stopOut", 0, "stopOutLevel", 0],
    ["balance", -1, "startBalance", 5000],
    ["balance", Infinity, "startBalance", 5000],
    ["spread", -2, "defaultSpreadPoints", 0],
    ["spread", 3, "defaultSpreadPoints", 3],
    ["commission", true, "commissionPerLot", 7],
    ["swapLong", -2.5, "swapLong", -2.5],
    ["swapShort", "1.25", "swapShort", 1.25],
    ["feeTaker", 0.2, "feeTaker", 0.001],
    ["feeMaker", 0.0001, "feeMaker", 0.0001],
    ["maintenanceRate", 1, "maintenanceRate", 0.004],
    ["maintenanceRate", 0, "maintenanceRate", 0],
    ["currency", "usdt", "currency", "USDT"],
    ["currency", "U", "currency", "USDT"],
    ["currency", "US1", "currency", "USDT"],
    ["currency", 12, "currency", "USDT"],
    ["currency", null, "currency", "USDT"],
    ["currency", "", "currency", ""],
    ["marginMode", "Isolated", "marginMode", "cross"],
    ["marginMode", "isolated", "marginMode", "isolated"],
  ];
  for (const [opt, offered, field, expected] of cases) {
    a.configure({ [opt]: offered });
    assert.equal(a[field], expected, `${opt} = ${JSON.stringify(offered)}`);
  }
});

test("fee defaults follow the market kind", () => {
  const perp = new Account(BTC_PERP);
  assert.equal(perp.feeMaker, 0.0002);
  assert.equal(perp.feeTaker, 0.0005);
  const spot = new Account(BTC_SPOT);
  assert.equal(spot.feeMaker, 0.001);
  assert.equal(spot.feeTaker, 0.001);
});

test("a spot pair is kept in its quote money", () => {
  const coin = new Account(BTC_SPOT, { currency: "BTC" });
  assert.equal(coin.currency, "");
  assert.equal(coin.settleAsset, "USDT");
  assert.equal(coin.balance, 10000);

  const usd = new Account(BTC_SPOT, { currency: "USD" });
  assert.equal(usd.currency, "USD", "a dollar currency stays on a pair quoted in dollars");

  const eth = new Account(ETHBTC, { currency: "USD", balance: 1 });
  assert.equal(eth.currency, "");
  assert.equal(eth.settleAsset, "BTC");
  assert.equal(eth.keptInQuote, true);
  assert.equal(eth.countsInCoin, true);
  assert.equal(eth.moneyName, "BTC");
  assert.equal(eth.held("btc"), 1);
});

test("kinds of market and money", () => {
  const rows = [
    // [instrument, currency, isSpot, isPerp, baseCoin, quotedInDollars, inCoin, pricesOwnCoin, keptInQuote, settleAsset, moneyName]
    [EURUSD, "", false, false, "", true, false, false, false, "USD", ""],
    [BTC_PERP, "", false, true, "BTC", true, false, false, false, "USDT", ""],
    [BTC_PERP, "BTC", false, true, "BTC", true, true, true, false, "BTC", "BTC"],
    [BTC_PERP, "ETH", false, true, "BTC", true, true, false, false, "ETH", "ETH"],
    [BTC_SPOT, "", true, false, "BTC", true, false, false, false, "USDT", ""],
    [ETHBTC, "", true, false, "ETH", false, false, false, true, "BTC", "BTC"],
    [{ ...BTC_PERP, symbol: "ETHUSD.P", quote: "" }, "", false, true, "ETH", true, false, false, false, "USD", ""],
    [{ ...BTC_SPOT, symbol: "SOLBNB", quote: "BNB" }, "", true, false, "SOL", false, false, false, true, "BNB", "BNB"],
  ];
  for (const [inst, currency, ...want] of rows) {
    const a = new Account(inst, { currency });
    const got = [a.isSpot, a.isPerp, a.baseCoin, a.quotedInDollars, a.inCoin, a.pricesOwnCoin, a.keptInQuote, a.settleAsset, a.moneyName];
    assert.deepEqual(got, want, `${inst.symbol} in ${currency || "default money"}`);
  }
  assert.equal(new Account(EURUSD).lotStep, 0.01);
  assert.equal(new Account(BTC_PERP).lotStep, 1e-8);
});

test("conversions into account money", () => {
  // A BTC account on the BTC perpetual prices in its own coin.
  const own = new Account(BTC_PERP, { currency: "BTC", balance: 1 });
  quoteAt(own, T0, 400000); // 40000.0
  assert.ok(close(own.quoteToAccount, 1 / 40000));
  assert.ok(close(own._toAccountAt(500000), 1 / 50000));
  assert.equal(own.approxFx, false);

  // USDJPY in dollars converts at the pair's own bid.
  const jpy = new Account(USDJPY);
  quoteAt(jpy, T0, 150000); // 150.000
  assert.ok(close(jpy.quoteToUsd, 1 / 150));
  assert.ok(close(jpy.quoteToAccount, 1 / 150));
  assert.ok(close(jpy._toAccountAt(151000), 1 / 151));
  assert.equal(jpy.approxFx, false);

  // EURGBP without a GBP rate counts one for one and says so.
  const gbp = new Account(EURGBP);
  quoteAt(gbp, T0, 85000);
  assert.equal(gbp.approxFx, true);
  assert.equal(gbp.quoteToAccount, 1);
  gbp.crossRate = 1.25;
  assert.equal(gbp.approxFx, false);
  assert.ok(close(gbp.pointValue, 1.25));
  gbp.staleCross = true;
  assert.equal(gbp.rateStale, true);

  // An ETH account on EURUSD needs the coin's dollar rate.
  const eth = new Account(EURUSD, { currency: "ETH", balance: 2 });
  quoteAt(eth, T0, 110000);
  assert.equal(eth.approxFx, true);
  assert.equal(eth.usdToAccount, 1);
  eth.coinRate = 2000;
  assert.equal(eth.approxFx, false);
  assert.ok(close(eth.quoteToAccount, 1 / 2000));
  eth.staleCoin = true;
  assert.equal(eth.rateStale, true);

  // A pair kept in its quote money never needs a rate.
  const kept = new Account(ETHBTC);
  assert.equal(kept.quoteToAccount, 1);
  assert.equal(kept.approxFx, false);
});

test("typical spreads by group", () => {
  const rows = [
    [{ group: "forex", digits: 5 }, 12],
    [{ group: "forex", digits: 3 }, 15],
    [{ group: "metals" }, 250],
    [{ group: "indices" }, 2500],
    [{ group: "energy" }, 40],
    [{ group: "crypto" }, 1],
    [{ group: "bonds" }, 10],
  ];
  for (const [inst, want] of rows) assert.equal(typicalSpread(inst), want, inst.group);
});

test("one ticket counter for the whole page", () => {
  resetTickets();
  assert.equal(ticketCounter(), 1);
  const a = new Account(EURUSD);
  const b = new Account(EURUSD);
  quoteAt(a, T0, 110000);
  quoteAt(b, T0, 110000);
  const p1 = a.market(1, 0.1);
  const o1 = b.placeOrder(PENDING.BUY_LIMIT, 0.1, 109000);
  const p2 = b.market(1, 0.1);
  assert.deepEqual([p1.ticket, o1.ticket, p2.ticket], [1, 2, 3]);
  assert.equal(ticketCounter(), 4);

  setTicketCounter("abc");
  assert.equal(ticketCounter(), 1);
  setTicketCounter(-5);
  assert.equal(ticketCounter(), 1);
  setTicketCounter(40);
  assert.equal(new Position("EURUSD", 1, 1, 1, 1).ticket, 40);
  assert.equal(new PendingOrder("EURUSD", PENDING.SELL_STOP, 1, 1).ticket, 41);
});

test("records: what a new position and order carry", () => {
  const p = new Position("EURUSD", -1, 0.5, 110000, T0, 110200, 109500, 10, 30);
  assert.equal(p.isBuy, false);
  assert.equal(p.best, 110000);
  assert.equal(p.risk, 200);
  assert.equal(p.maeR, 0);
  assert.equal(new Position("EURUSD", 1, 1, 110000, T0).maeR, null);
  assert.equal(Object.keys(p)[0], "ticket");
  assert.equal(JSON.stringify(p).includes("walk"), false, "walking state never reaches a saved copy");

  const o = new PendingOrder("EURUSD", PENDING.BUY_STOP, 1, 110100, 0, 0, 0, T0, true, -3);
  assert.deepEqual([o.side, o.isBuy, o.trail, o.placed, o.reduceOnly], [1, true, 0, T0, true]);
  assert.equal(new PendingOrder("EURUSD", PENDING.SELL_LIMIT, 1, 1).side, -1);
});

test("run mark: eight characters, drawn per account, copied by every fill", () => {
  const a = new Account(EURUSD);
  assert.match(a.run, /^[0-9a-z]{8}$/);
  quoteAt(a, T0, 110000);
  assert.equal(a.market(1, 0.1).run, a.run);
});

test("reset starts over on the settings and keeps rates, hooks and the quote", () => {
  const a = new Account(EURGBP, { balance: 2000 });
  const watch = () => {};
  a.watch = watch;
  a.crossRate = 1.25;
  a.setFunding([[1, 0.1]]);
  quoteAt(a, T0, 85000);
  a.market(1, 0.1);
  a.placeOrder(PENDING.BUY_LIMIT, 0.1, 84000);
  a.locked = "locked";
  a.reset();
  assert.deepEqual([a.open.length, a.pending.length, a.closed.length, a.equityCurve.length], [0, 0, 0, 0]);
  assert.equal(a.balance, 2000);
  assert.equal(Object.keys(a.assets).length, 1);
  assert.deepEqual([a.bid, a.time, a.crossRate, a.watch, a.funding.length, a.locked], [85000, T0, 1.25, watch, 1, ""]);
  assert.deepEqual([a.peakEquity, a.seenLow, a.seenHigh, a.reached], [2000, Infinity, -Infinity, 0]);
});

test("funding stamps: only [time, rate] pairs of numbers, sorted", () => {
  const a = new Account(BTC_PERP);
  const kept = a.setFunding([[300, 0.1], [100, "0.2"], [5], "x", [200, "bad"], null, [150, -0.1, "extra"]]);
  assert.equal(kept, 3);
  assert.deepEqual(a.funding, [[100, 0.2], [150, -0.1], [300, 0.1]]);
  assert.equal(a.setFunding(null), 0);
});

test("balance and held assets", () => {
  const a = new Account(ETHBTC, { balance: 2 });
  assert.equal(a.held("btc"), 2);
  assert.equal(a.held("ETH"), 0);
  a.balance = 3;
  assert.equal(a.assets.BTC, 3);
});
