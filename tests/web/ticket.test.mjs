// The order ticket's figures against hand-worked values: risk sizing and the
// risk line, half sizes, leverage rules, the plan lines, the seed stop and
// the crypto ticket's sizes, exits and liquidation preview.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, PENDING } from "../../web/trade/sim.js";
import { moneyText } from "../../web/trade/switching.js";
import * as T from "../../web/trade/ticket.js";
import { EURUSD, BTC_PERP, BTC_SPOT, T0, quoteAt, close } from "./sim-fixtures.mjs";

const GOLD = Object.freeze({ symbol: "XAUUSD", group: "metals", digits: 2, point: 0.01, contract: 100, quote: "USD", market: "", has_spread: false });

function account(inst, settings, bid, spread = 0) {
  const acc = new Account(inst, settings);
  quoteAt(acc, T0, bid, spread);
  return acc;
}

const moneyOf = (acc) => (v) => moneyText(v, acc);

test("risk sizing: the size for a risk and the refusal under the smallest size", () => {
  const cases = [
    { balance: 10000, risk: 1, stop: 200, commission: 0, lots: 0.5 },
    { balance: 10000, risk: 1, stop: 200, commission: 7, lots: 0.48 },
    { balance: 10000, risk: 2, stop: 145, commission: 0, lots: 1.37 },
  ];
  for (const c of cases) {
    const acc = account(EURUSD, { balance: c.balance, commission: c.commission }, 110000, 10);
    assert.equal(acc.pointValue, 1);
    assert.equal(acc.lotsForRisk(c.risk, c.stop), c.lots, JSON.stringify(c));
    assert.equal(T.underSmallest(acc, c.risk, c.stop, moneyOf(acc)), "");
  }
  const small = account(EURUSD, { balance: 1000 }, 110000, 10);
  assert.equal(
    T.underSmallest(small, 0.1, 500, moneyOf(small)),
    "Risking 0.10% on this stop needs less than the smallest size. The smallest, 0.01 lots, risks 5.00 (0.50%). Raise the risk, or bring the stop closer.",
  );
});

test("the risk line says the first thing that applies", () => {
  const missing = "rate sentence";
  const base = { kind: "market", stop: 200, lots: 0.5, riskPct: 1, riskSizing: false };
  const rows = [
    ["a plain forex risk", EURUSD, {}, base, "<b>0.50</b> lots · risking <b>100.00</b> (<b>1.00%</b>)", false],
    ["no stop", EURUSD, {}, { ...base, stop: 0 }, "Volume <b>0.50</b> lots", false],
    ["no size", EURUSD, {}, { ...base, lots: 0 }, "", false],
    ["a stop inside the spread", EURUSD, {}, { ...base, stop: 10 }, "That stop is inside the spread. Set it further from the price than the spread is wide.", true],
    ["a pending order may keep its stop inside the spread", EURUSD, {}, { ...base, kind: "limit", stop: 10 }, "<b>0.50</b> lots · risking <b>5.00</b> (<b>0.05%</b>)", false],
    [
      "under the smallest size",
      EURUSD,
      { balance: 1000 },
      { ...base, riskSizing: true, riskPct: 0.1, stop: 500, lots: 0.01 },
      "Risking 0.10% on this stop needs less than the smallest size. The smallest, 0.01 lots, risks 5.00 (0.50%). Raise the risk, or bring the stop closer.",
      true,
    ],
    [
      "more than the free margin",
      EURUSD,
      { balance: 1000, leverage: 100 },
      { ...base, lots: 2 },
      "<b>2.00</b> lots needs <b>2,200.00</b> margin and you have <b>1,000.00</b>. Ask for a smaller size.",
      true,
    ],
    [
      "more than the free margin in risk sizing",
      EURUSD,
      { balance: 1000, leverage: 100 },
      { ...base, lots: 2, riskSizing: true },
      "<b>2.00</b> lots needs <b>2,200.00</b> margin and you have <b>1,000.00</b>. The stop is too close for this risk.",
      true,
    ],
    ["another group adds the distance on the price", GOLD, {}, { ...base, stop: 250, lots: 0.1 }, "<b>0.10</b> lots · risking <b>25.00</b> (<b>0.25%</b>) · the stop is <b>2.50</b> away on the price", false],
  ];
  for (const [name, inst, settings, box, html, warn] of rows) {
    const acc = account(inst, settings, inst === GOLD ? 200000 : 110000, 10);
    assert.deepEqual(T.riskLine(acc, inst, box, { money: moneyOf(acc), missing }), { html, warn }, name);
  }
});

test("the risk line escapes what it fills in and warns of a missing rate first", () => {
  const acc = account(EURUSD, {}, 110000, 10);
  const line = T.riskLine(acc, EURUSD, { kind: "market", stop: 200, lots: 0.5, riskPct: 1, riskSizing: false }, { money: () => "<i>x</i>", missing: "" });
  assert.equal(line.html, "<b>0.50</b> lots · risking <b>&lt;i&gt;x&lt;/i&gt;</b> (<b>1.00%</b>)");
  const cross = account({ ...EURUSD, symbol: "EURGBP", quote: "GBP" }, {}, 85000, 10);
  assert.ok(cross.approxFx);
  assert.deepEqual(T.riskLine(cross, EURUSD, { kind: "market", stop: 200, lots: 0.5 }, { money: String, missing: "GBP <needs>" }), {
    html: "GBP &lt;needs&gt;",
    warn: true,
  });
  assert.equal(T.plain("<b>2.00</b> lots needs <b>9</b>"), "2.00 lots needs 9");
});

test("the missing-rate sentence by where the program runs and what is known", () => {
  assert.match(T.conversionMissingFor("EURGBP", "GBPUSD", false), /needs the GBPUSD price for this day, which is not here\. Download GBPUSD, then trade\.$/);
  assert.match(T.conversionMissingFor("EURGBP", "", false), /step the replay once, or download the pair that converts it\.$/);
  assert.match(T.conversionMissingFor("EURGBP", "GBPUSD", true), /and this site does not have it\.$/);
  assert.match(T.conversionMissingFor("EURGBP", "", true), /not known yet: step the replay once\.$/);
});

test("half of a trade is floored to the smallest size", () => {
  const rows = [
    [0.01, false, null],
    [0.03, false, 0.01],
    [0.02, false, 0.01],
    [1, false, 0.5],
    [0.15, false, 0.07],
    [0.00000001, true, null],
    [0.5, true, 0.25],
    [0.00000003, true, 0.00000001],
  ];
  for (const [lots, crypto, half] of rows) assert.equal(T.halfOf(lots, crypto), half, `${lots}`);
});

test("leverage: what each market keeps, what an order takes, and the ladder walk", () => {
  for (const [mode, given, kept] of [
    ["forex", 125, 125],
    ["forex", 5000, 100],
    ["forex", 0.5, 100],
    ["forex", 3000, 3000],
    ["crypto", 200, 10],
    ["crypto", 12.6, 13],
    ["crypto", 125, 125],
    ["crypto", NaN, 10],
  ]) {
    assert.equal(T.clampLeverage(mode, given), kept, `${mode} ${given}`);
  }
  for (const [given, taken] of [[undefined, 10], [0, 10], [300, 125], [0.4, 1], [7.5, 8]]) assert.equal(T.orderLeverage(given), taken);
  for (const [lev, dir, next] of [
    [125, 1, { leverage: 100, dir: -1 }],
    [1, -1, { leverage: 2, dir: 1 }],
    [1, 1, { leverage: 2, dir: 1 }],
    [7, 1, { leverage: 10, dir: 1 }],
    [7, -1, { leverage: 5, dir: -1 }],
    [10, 1, { leverage: 20, dir: 1 }],
    [100, -1, { leverage: 75, dir: -1 }],
  ]) {
    assert.deepEqual(T.nextLeverage(lev, dir), next, `${lev} ${dir}`);
  }
});

test("pending orders by the chosen kind or by where the price sits", () => {
  const bid = 110000;
  const ask = 110010;
  const rows = [
    [1, "limit", 110100, true, PENDING.BUY_STOP],
    [1, "limit", 109900, true, PENDING.BUY_LIMIT],
    [1, "limit", 110100, false, PENDING.BUY_LIMIT],
    [1, "stop", 109900, false, PENDING.BUY_STOP],
    [-1, "limit", 109900, true, PENDING.SELL_STOP],
    [-1, "stop", 110100, true, PENDING.SELL_LIMIT],
    [-1, "limit", 109900, false, PENDING.SELL_LIMIT],
  ];
  for (const [side, kind, at, bySide, type] of rows) assert.equal(T.orderTypeFor(side, kind, at, bid, ask, bySide), type, `${side} ${kind} ${at} ${bySide}`);
  assert.equal(T.pendingTypeFor(1, 110020, bid, ask), PENDING.BUY_STOP);
  assert.equal(T.pendingTypeFor(1, 110010, bid, ask), PENDING.BUY_LIMIT);
  assert.equal(T.pendingTypeFor(-1, 110001, bid, ask), PENDING.SELL_LIMIT);
  assert.equal(T.pendingTypeFor(-1, 110000, bid, ask), PENDING.SELL_STOP);
});

test("plan lines on a market buy: placed, the stop dragged, the target dragged", () => {
  const market = { kind: "market", price: 0, side: 1, bid: 109990, ask: 110000, R: 2 };
  const plan = T.placePlan({ kind: "market", side: 1, reference: market.ask, distance: 200, R: 2 });
  assert.deepEqual(plan, { sl: 109800, tp: 110400, entry: 0, at: 110000, pts: 200 });

  const stopMoved = T.movePlan(plan, "sl", 109900, market);
  assert.deepEqual(stopMoved, { plan: { ...plan, sl: 109900, tp: 110200, pts: 100 }, side: 1, R: 2 });

  // above the ask the plan turns into a sell, measured from the bid
  const flipped = T.movePlan(plan, "sl", 110100, market);
  assert.equal(flipped.side, -1);
  assert.equal(flipped.plan.tp, 109990 - 2 * 110);
  assert.equal(flipped.plan.pts, 110);

  const targetMoved = T.movePlan(plan, "tp", 110600, market);
  assert.equal(targetMoved.R, 3);
  assert.equal(targetMoved.plan.tp, 110600);

  for (const wrong of [109700, 110000]) assert.deepEqual(T.movePlan(plan, "tp", wrong, market), { error: T.PLAN_SAID.wrongTarget });
  assert.deepEqual(T.planDistances(plan, market.ask), { sl: 200, tp: 400 });
  assert.deepEqual(T.planDistances({ ...plan, tp: 0 }, market.ask), { sl: 200, tp: 0 });
});

test("settling a plan: a pending plan follows its price, the side follows the stop", () => {
  const pending = T.placePlan({ kind: "limit", side: 1, reference: 109500, distance: 100, R: 2 });
  assert.deepEqual(pending, { sl: 109400, tp: 109700, entry: 109500, at: 109500, pts: 100 });
  const moved = T.settlePlan(pending, { kind: "limit", price: 109300, side: 1, bid: 110000, ask: 110010, R: 2 });
  assert.deepEqual(moved, { plan: { ...pending, sl: 109200, tp: 109500, entry: 109300 }, side: 1 });

  // a stop typed over the entry makes a sell; the target goes to R below
  const turned = T.settlePlan({ ...pending, sl: 109600 }, { kind: "limit", price: 109500, side: 1, bid: 110000, ask: 110010, R: 2 });
  assert.deepEqual(turned, { plan: { ...pending, sl: 109600, tp: 109300 }, side: -1 });

  // a target left on the wrong side goes
  const market = { kind: "market", price: 0, side: 1, bid: 109990, ask: 110000, R: 0 };
  assert.equal(T.settlePlan({ sl: 109800, tp: 109950, entry: 0, at: 110000, pts: 200 }, market).plan.tp, 0);
  // a stop between bid and ask keeps the side
  assert.equal(T.planSideOf({ kind: "market", stop: 109995, side: -1, bid: 109990, ask: 110000 }), -1);
  assert.equal(T.planEntryOf({ kind: "limit", price: 0, side: 1, bid: 1, ask: 2 }), 0);
  assert.equal(T.targetForR(110000, 109800, 1, 0), 0);
});

test("the seed stop reads candles, else past minutes only", () => {
  const candles = Array.from({ length: 20 }, (_, i) => ({ h: 100 + (i < 6 ? 1000 : 30), l: 100 }));
  assert.equal(T.seedStopDistance(candles, null, 0), 30);
  assert.equal(T.seedStopDistance([{ h: 105, l: 100 }], null, 0), 10);

  // minutes: 40 of range 5 up to the clock, and wild ones after it
  const n = 80;
  const m1 = { n, h: new Int32Array(n), l: new Int32Array(n) };
  for (let i = 0; i < n; i++) {
    m1.l[i] = 1000;
    m1.h[i] = 1000 + (i <= 40 ? 5 : 5000);
  }
  assert.equal(T.seedStopDistance([], m1, 40), 20);
  assert.equal(T.seedStopDistance([], m1, 0), 20);
  m1.h.fill(1001);
  assert.equal(T.seedStopDistance([], m1, 40), 10);
  assert.equal(T.seedStopDistance([], { n: 0, h: [], l: [] }, 0), 0);
  assert.equal(T.seedStopDistance(null, null, 0), 0);
});

test("crypto denomination, coin amounts and shares", () => {
  for (const [inst, coin] of [
    [{ symbol: "BTCUSD", quote: "" }, "BTC"],
    [{ symbol: "BTCUSD.P", quote: "USDT" }, "BTC"],
    [{ symbol: "BTCUSDT", quote: "USDT" }, "BTC"],
    [{ symbol: "ETHBTC", quote: "BTC" }, "ETH"],
    [{ symbol: "solusdt", quote: "" }, "sol"],
  ]) {
    assert.equal(T.coinOf(inst), coin, inst.symbol);
  }
  const d = T.denomFor({ symbol: "BTCUSD.P", group: "crypto", market: "perp", quote: "usdt", point: 0.1, digits: 1, contract: 1 }, { currency: "<x>" });
  assert.deepEqual(d, { kind: "perp", base: "BTC", quote: "USDT", settle: "&lt;X&gt;", sizeUnits: ["BTC", "USDT", "%"], digits: 1, step: 0.1, contract: 1 });
  assert.equal(T.denomFor({ symbol: "EURUSD", group: "forex" }).kind, "forex");
  assert.equal(T.build(T.denomFor({ symbol: "EURUSD", group: "forex" }), "mid"), "");
  assert.equal(T.build(d, "side"), "");

  for (const [v, text] of [[0, "0"], [2, "2"], [1.23456, "1.2346"], [0.000123, "0.000123"], [0.5, "0.5"], [0.123456789, "0.12345679"]]) assert.equal(T.trimCoin(v), text);
  assert.equal(T.shareText(50, 0), "—");
  assert.equal(T.shareText(25, 100), "25.0%");
  // An exit's move carries the sign of its money: a sell's target below the price makes money.
  for (const [money, fraction, text] of [[14.33, -0.003, "+0.3%"], [-6.71, 0.01, "-1.0%"], [5, 0.01, "+1.0%"], [0.02, -0.00001, "0.0%"], [0, 0.02, "2.0%"]]) {
    assert.equal(T.signedShare(money, fraction), text, `${money} ${fraction}`);
  }
  assert.equal(T.countdown(90061), "25:01:01");
  assert.deepEqual(T.nextFunding([[100, 0.1], [200, 0.2]], 100), [200, 0.2]);
  assert.equal(T.nextFunding([[100, 0.1]], 100), null);
});

test("crypto sizes: what can be spent and how much the size box makes", () => {
  const spot = new Account(BTC_SPOT, { balance: 100 });
  quoteAt(spot, T0, 250000, 0);
  assert.ok(close(spot.feeTaker, 0.001));
  const spendable = T.cxSpendable(spot, { side: 1, kind: "market", ref: spot.ask });
  assert.ok(close(spendable, 100 / 1.001));
  // 50 in the quote money at 25000 is 0.002 of a coin
  assert.equal(T.cxLots(spot, { unit: "quote", size: 50, px: 25000, contract: 1 }), 0.002);
  assert.equal(T.cxLots(spot, { unit: "coin", size: 0.5, px: 25000 }), 0.5);
  assert.ok(close(T.cxLots(spot, { unit: "%", size: 100, px: 25000, spendable }), Math.floor((100 / 1.001 / 25000) * 1e8 + 1e-6) / 1e8));
  assert.equal(T.cxLots(spot, { unit: "quote", size: 50, px: 0 }), 0);
  // a sale may spend the coins held
  assert.equal(T.cxSpendable(spot, { side: -1, kind: "market", ref: spot.bid }), 0);

  const perp = new Account(BTC_PERP, { balance: 1000, leverage: 10 });
  quoteAt(perp, T0, 250000, 0);
  const lev = 10;
  assert.ok(close(T.cxSpendable(perp, { side: 1, kind: "limit", ref: perp.ask }), (1000 * lev) / (1 + lev * perp.feeMaker)));
});

test("crypto exits as prices, percents and returns on margin", () => {
  const base = { ref: 200000, side: 1, leverage: 20, point: 0.1 };
  assert.equal(T.cxExitPrice({ ...base, which: "sl", value: "2", unit: "roi" }), 199800);
  assert.equal(T.cxExitPrice({ ...base, which: "tp", value: "2", unit: "pct" }), 204000);
  assert.equal(T.cxExitPrice({ ...base, which: "sl", value: "2", unit: "pct", side: -1 }), 204000);
  assert.equal(T.cxExitPrice({ ...base, which: "sl", value: "19500.5", unit: "price" }), 195005);
  for (const value of ["0", "", "-1", "x"]) assert.equal(T.cxExitPrice({ ...base, which: "sl", value, unit: "pct" }), 0);
});

test("the liquidation preview is the price an isolated position of that size would have", () => {
  const perp = new Account(BTC_PERP, { balance: 1000, leverage: 20, marginMode: "isolated" });
  quoteAt(perp, T0, 250000, 0);
  const preview = T.liqFor(perp, 0.01, 1, perp.ask);
  const real = perp.market(1, 0.01);
  assert.ok(real && !real.error);
  assert.ok(preview > 0 && preview < perp.ask);
  assert.equal(preview, perp.liqPriceOf(real));
  const cross = new Account(BTC_PERP, { balance: 1000, leverage: 20 });
  quoteAt(cross, T0, 250000, 0);
  assert.equal(T.liqFor(cross, 0.01, 1, cross.ask), 0);
});
