// What a market switch works out: the money and price texts, what carries
// from the old account, and the refusals while a challenge runs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account } from "../../web/trade/sim.js";
import { moneyText, unitOf, priceText, storedOf, spreadFor, carriedSettings, challengeRefusal, REFUSALS } from "../../web/trade/switching.js";
import { EURUSD, USDJPY, BTC_PERP, BTC_SPOT, ETHBTC } from "./sim-fixtures.mjs";

test("money texts", () => {
  const usd = new Account(EURUSD);
  const coin = new Account(BTC_PERP, { currency: "BTC" });
  const cases = [
    [-0.004, usd, "0.00"],
    [-1234.5, usd, "-1,234.50"],
    [1234567.891, usd, "1,234,567.89"],
    [0, usd, "0.00"],
    [0.5, coin, "0.500000"],
    [2, coin, "2.0000"],
    [-0.0000001, coin, "0.000000"],
    [NaN, usd, "0.00"],
  ];
  for (const [v, acc, want] of cases) assert.equal(moneyText(v, acc), want, `${v}`);
  assert.equal(unitOf(null), "");
  assert.equal(unitOf(usd), "USD");
  assert.equal(unitOf(coin), "BTC");
  assert.equal(unitOf(new Account(BTC_PERP)), "USDT");
  assert.equal(unitOf(new Account(ETHBTC)), "BTC");
});

test("prices to text and back to steps", () => {
  const cases = [
    [108123, EURUSD, "1.08123"],
    [150250, USDJPY, "150.250"],
    [-5, EURUSD, "-0.00005"],
    [655001, BTC_PERP, "65500.1"],
  ];
  for (const [stored, inst, want] of cases) {
    assert.equal(priceText(stored, inst), want);
    assert.equal(storedOf(Number(want), inst), stored);
  }
  assert.equal(storedOf(1.081234, EURUSD), 108123);
  assert.equal(spreadFor({ ...EURUSD, has_spread: true }), 0);
  assert.equal(spreadFor(EURUSD), 12);
});

test("what carries to the next market", () => {
  const forex = new Account(EURUSD, { balance: 5000, leverage: 30, commission: 7, stopOut: 40 });
  const toForex = carriedSettings(forex, USDJPY);
  assert.equal(toForex.carried, true);
  assert.deepEqual(
    [toForex.settings.balance, toForex.settings.leverage, toForex.settings.commission, toForex.settings.stopOut],
    [5000, 30, 7, 40],
  );

  const toSpot = carriedSettings(forex, BTC_SPOT);
  assert.equal(toSpot.carried, false);
  assert.deepEqual([toSpot.settings.balance, toSpot.settings.leverage, toSpot.settings.commission], [10000, 10, 0]);
  assert.equal("stopOut" in toSpot.settings, false);

  const first = carriedSettings(null, EURUSD);
  assert.deepEqual([first.settings.balance, first.settings.leverage], [10000, 100]);

  // A BTC-counted account does not bring BTC to a spot market.
  const btc = new Account(BTC_PERP, { currency: "BTC", balance: 2 });
  const btcToSpot = carriedSettings(btc, BTC_SPOT);
  assert.equal(btcToSpot.settings.currency, "");
  assert.equal(new Account(BTC_SPOT, btcToSpot.settings).currency, "");
  // ...but keeps it, with its balance, on another perpetual.
  const btcToPerp = carriedSettings(btc, { ...BTC_PERP, symbol: "ETHUSDT" });
  assert.deepEqual([btcToPerp.settings.currency, btcToPerp.settings.balance], ["BTC", 2]);

  // Crypto fees carry only to the same kind of market.
  const perp = new Account(BTC_PERP, { feeMaker: 0.0001, feeTaker: 0.0003 });
  const toPerp = carriedSettings(perp, { ...BTC_PERP, symbol: "ETHUSDT" });
  assert.deepEqual([toPerp.settings.feeMaker, toPerp.settings.feeTaker], [0.0001, 0.0003]);
  const perpToSpot = carriedSettings(perp, BTC_SPOT);
  assert.equal("feeMaker" in perpToSpot.settings, false);
  const spot = new Account(BTC_SPOT, { feeMaker: 0.002, feeTaker: 0.002 });
  assert.equal(carriedSettings(spot, { ...BTC_SPOT, symbol: "ETHUSDT" }).settings.feeMaker, 0.002);
});

test("refusals while a challenge runs", () => {
  const inst = { ...USDJPY, bars: 100, first: 1000, last: 5000 };
  const acc = (open = 0, pending = 0) => Object.assign(new Account(EURUSD), { open: Array(open).fill({}), pending: Array(pending).fill({}) });
  const base = { shared: false, propPresent: true, current: EURUSD, acc: acc(), inst, now: 2000 };
  const cases = [
    ["a shared challenge", { shared: true }, REFUSALS.shared],
    ["no prop run", { propPresent: false, acc: acc(2) }, null],
    ["no account", { acc: null }, null],
    ["same market with pending orders: silently", { current: inst, acc: acc(0, 1) }, ""],
    ["same market, nothing held", { current: inst }, null],
    ["open trades", { acc: acc(1) }, REFUSALS.trades],
    ["pending orders alone do not stop it", { acc: acc(0, 2) }, null],
    ["no bars", { inst: { ...inst, bars: 0 } }, REFUSALS.history],
    ["outside the history", { now: 6000 }, REFUSALS.history],
    ["a coin market", { inst: { ...ETHBTC, bars: 5, first: 0, last: 9999 } }, REFUSALS.dollars],
    ["a dollar market", {}, null],
  ];
  for (const [what, over, want] of cases) assert.equal(challengeRefusal({ ...base, ...over }), want, what);
});
