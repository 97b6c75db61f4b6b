// The trading view's figures that need no page: the data window's rows, the
// strip's place inside its container, the cut of a setup tag, the hold and
// the half of a trade, and the trades open at the moment on the chart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dataRows, dataFigure, rMultiple, excursionText, keepInside, readPlace, isDrag, tagText, halfOf, holdParts, siblingOf, stripKeys, walkedAway, stepped, riskShown, rewardOf, openAtMoment, waitingAtMoment } from "../../web/trade/tradeview.js";

const price = (v) => (v * 0.00001).toFixed(5);
const bars = [
  { t: 60, o: 100000, h: 100020, l: 99990, c: 100010, v: 0 },
  { t: 120, o: 100010, h: 100030, l: 100000, c: 100025, v: 0 },
];

test("the data window: the bar's prices, then each series of each drawn indicator, labelled 1, 2, 3 when it has several", () => {
  const bands = {
    kind: "bands",
    def: { label: "Bands", separate: true },
    full: { lines: [{ values: [null, 1234.5678] }, { values: Float64Array.of(NaN, 0.123456) }, { values: [null, 12] }] },
  };
  const one = { kind: "ema", def: { label: "EMA", separate: true }, full: { lines: [{ values: [1, 2] }] } };
  const off = { kind: "sma", off: true, def: { label: "SMA" }, full: { lines: [{ values: [1, 2] }] } };
  const volume = { kind: "obv", def: { label: "OBV", needsVolume: true }, full: { lines: [{ values: [1, 2] }] } };
  const dots = { kind: "psar", def: { label: "SAR", separate: true }, full: { dots: [{ values: [5, NaN] }, { values: Float64Array.of(5, NaN) }] } };
  const rows = dataRows(bars[1], { price, indicators: [bands, one, off, volume, dots], rows: bars });
  assert.deepEqual(rows, [
    ["O", "1.00010"],
    ["H", "1.00030"],
    ["L", "1.00000"],
    ["C", "1.00025"],
    ["Bands 1", "1234.6"],
    ["Bands 2", "0.12346"],
    ["Bands 3", "12.00000"],
    ["EMA", "2.00000"],
  ]);
});

test("the data window: volume when the bar has one, a bar not among the chart's rows gives its own rows only, no bar nothing", () => {
  const withVolume = { ...bars[0], v: 41.6 };
  const ind = { kind: "obv", def: { label: "OBV", needsVolume: true, separate: true }, full: { lines: [{ values: [7, 8] }] } };
  assert.deepEqual(dataRows(withVolume, { price, indicators: [ind], rows: [withVolume, bars[1]] }).slice(4), [
    ["Vol", "42"],
    ["OBV", "7.00000"],
  ]);
  assert.equal(dataRows({ ...bars[0], t: 999 }, { price, indicators: [ind], rows: bars }).length, 4);
  assert.deepEqual(dataRows(null, { price }), []);
  assert.deepEqual([dataFigure(-1500.04), dataFigure(999.999999)], ["-1500.0", "1000.00000"]);
});

test("the strip's place is kept inside its container, 28 px of it above the bottom", () => {
  const room = { width: 1000, height: 600 };
  const cases = [
    [{ x: 5000, y: 5000 }, { x: 700, y: 572 }],
    [{ x: -40, y: -3 }, { x: 0, y: 0 }],
    [{ x: 120.4, y: 80.6 }, { x: 120, y: 81 }],
  ];
  for (const [at, want] of cases) assert.deepEqual(keepInside(at, room, 300), want, JSON.stringify(at));
  // A strip wider than its container sits at the left.
  assert.deepEqual(keepInside({ x: 50, y: 10 }, { width: 200, height: 20 }, 300), { x: 0, y: 0 });
  assert.deepEqual(readPlace("5000,5000"), { x: 5000, y: 5000 });
  for (const bad of [null, "", "5000", "a,b", "1,2,3"]) assert.equal(readPlace(bad), null, String(bad));
  assert.deepEqual([isDrag(2, 1), isDrag(2, -2), isDrag(0, 4)], [false, true, true]);
});

test("a setup tag is trimmed and cut at 24 characters, never inside a surrogate pair", () => {
  assert.equal(tagText("  breakout  "), "breakout");
  assert.equal(tagText("x".repeat(30)), "x".repeat(24));
  const faces = "\u{1F600}".repeat(30);
  const cut = tagText(faces);
  assert.equal(Array.from(cut).length, 24);
  assert.ok(!/[\uD800-\uDBFF]$/.test(cut), "no lone high half at the end");
  assert.equal(JSON.parse(JSON.stringify(cut)), cut);
  assert.equal(tagText(null), "");
});

test("the half a trade closes is floored to the lot step; holds are shown in minutes, hours or days", () => {
  assert.deepEqual([halfOf(0.03, false), halfOf(0.01, false), halfOf(1, false), halfOf(0.00000003, true)], [0.01, 0.01, 0.5, 0.00000001]);
  assert.deepEqual([holdParts(45.4), holdParts(90), holdParts(1440 * 2.25), holdParts(NaN)], [["45", "m"], ["1.5", "h"], ["2.3", "d"], ["0", "m"]]);
});

test("the other market of a crypto pair: the linked one, else the same symbol on the other kind of market", () => {
  const spot = { symbol: "BTCUSD", group: "crypto", market: "", sibling: "BTCUSD.P" };
  const perp = { symbol: "BTCUSD.P", group: "crypto", market: "perp" };
  const eth = { symbol: "ETHUSD", group: "crypto", market: "" };
  const ethPerp = { symbol: "ETHUSD.P", group: "crypto", market: "perp" };
  const fx = { symbol: "EURUSD", group: "forex" };
  const list = [spot, perp, eth, ethPerp, fx];
  assert.equal(siblingOf(spot, list), perp);
  assert.equal(siblingOf(perp, list), spot);
  assert.equal(siblingOf(eth, list), ethPerp);
  assert.equal(siblingOf(fx, list), null);
  assert.equal(siblingOf(eth, [eth]), null);
});

test("the advanced strip's keys and note, by lines, order kind and side", () => {
  const at = { bid: 110000, ask: 110010, stopPoints: 150 };
  const cases = [
    [{ lines: false, pending: false, side: 1 }, ["BUY", 110010, false], ["SELL", 110000, false], "No lines on the chart: pick a side, the stop is {n} points off."],
    [{ lines: false, pending: true, side: 1 }, ["BUY", null, false], ["SELL", null, false], "No lines on the chart: pick a side, the stop is {n} points off."],
    [{ lines: true, pending: false, side: 1 }, ["BUY", 110010, false], ["SELL", 110000, true], "The stop is under the price, so only a buy is possible."],
    [{ lines: true, pending: false, side: -1 }, ["BUY", 110010, true], ["SELL", 110000, false], "The stop is over the price, so only a sell is possible."],
    [{ lines: true, pending: true, side: 1, price: 110100 }, ["buy stop", null, false], ["sell limit", null, true], "The stop is under the entry, so this is a {type}."],
    [{ lines: true, pending: true, side: -1, price: 109900 }, ["buy limit", null, true], ["sell stop", null, false], "The stop is over the entry, so this is a {type}."],
  ];
  for (const [given, buy, sell, note] of cases) {
    const k = stripKeys({ ...at, ...given });
    const label = JSON.stringify(given);
    assert.deepEqual([k.buy.word, k.buy.at, k.buy.grey], buy, label);
    assert.deepEqual([k.sell.word, k.sell.at, k.sell.grey], sell, label);
    assert.equal(k.note[0], note, label);
  }
  assert.deepEqual(stripKeys({ ...at, lines: true, pending: true, side: -1, price: 109900 }).note[1], { type: "sell stop" });
  assert.deepEqual(stripKeys({ ...at, lines: false, pending: false, side: 1 }).note[1], { n: 150 });
});

test("the price walks away from market lines once the quote is further off than the stop, or the target is gone", () => {
  const plan = { sl: 109850, tp: 110310, at: 110010, pts: 150 };
  const away = (over) => walkedAway({ market: true, plan, side: 1, bid: 110000, ask: 110010, r: 2, ...over });
  assert.equal(away({}), false);
  assert.equal(away({ ask: 110160 }), false, "150 points off is not further than the stop");
  assert.equal(away({ ask: 110161 }), true);
  assert.equal(away({ ask: 109859 }), true, "either way");
  assert.equal(away({ plan: { ...plan, tp: 0 } }), true, "no target while R is above 0");
  assert.equal(away({ plan: { ...plan, tp: 0 }, r: 0 }), false);
  assert.equal(away({ market: false, ask: 120000 }), false, "pending lines never walk away");
  assert.equal(away({ plan: { ...plan, sl: 0 }, ask: 120000 }), false);
});

test("the advanced strip's boxes: steps, the risk's text and the reward", () => {
  assert.deepEqual([stepped("risk", 1, -1), stepped("risk", 0.1, -1), stepped("risk", 0.25, 1)], ["0.9", "0.1", "0.4"]);
  assert.deepEqual([stepped("r", 2, 1), stepped("r", 0.2, -1), stepped("r", NaN, 1)], ["2.5", "0.0", "0.5"]);
  assert.deepEqual([riskShown(1), riskShown(0.5), riskShown(0.25)], ["1.0", "0.5", "0.25"]);
  assert.deepEqual([rewardOf(150, 300), rewardOf(0, 300), rewardOf(150, 0)], [2, null, null]);
});

test("the data window writes an indicator drawn over the candles as a price, and one in its own pane in its own figures", () => {
  const sma = { kind: "sma", def: { label: "SMA" }, full: { lines: [{ values: [100004.3, 100012.7] }] } };
  const rsi = { kind: "rsi", def: { label: "RSI", separate: true }, full: { lines: [{ values: [55.5, 61.25] }] } };
  const script = { kind: "custom:Two", def: { label: "Two" }, full: { lines: [{ values: [1, 100020] }], dots: [{ values: [null, 99990] }] } };
  assert.deepEqual(dataRows(bars[1], { price, indicators: [sma, rsi, script], rows: bars }).slice(4), [
    ["SMA", price(100012.7)],
    ["RSI", "61.25000"],
    ["Two 1", "1.00020"],
    ["Two 2", "0.99990"],
  ]);
});

test("a closed trade's R multiple is its price move over its stop, and heat that rounds to nothing has no sign", () => {
  // The move is all it counts: 27 points in favour on a 100-point stop is
  // +0.27 R, whatever costs made of the money.
  const eaten = { risk: 100, open: 1000, close: 1027, side: 1, lots: 0.1, gross: 2.7, profit: -2.02 };
  const won = { risk: 100, open: 1000, close: 950, side: -1, lots: 1, gross: 50, profit: 48 };
  const flat = { risk: 50, open: 1000, close: 1000, side: 1, lots: 2, gross: 0, profit: -1 };
  const cases = [
    [eaten, 0.27],
    [won, 0.5],
    [flat, 0],
    [{ risk: 40, open: 1000, close: 1100, side: 1 }, 2.5],
    [{ risk: 0, open: 1, close: 2, side: 1, profit: 1 }, null],
    [{ open: 1, close: 2, side: 1 }, null],
  ];
  for (const [p, want] of cases) {
    const r = rMultiple(p);
    if (want === null) assert.equal(r, null);
    else assert.ok(Math.abs(r - want) < 1e-9, `${JSON.stringify(p)}: ${r}`);
  }
  const MINUS = "\u2212";
  assert.deepEqual(
    [excursionText(4, 100, MINUS), excursionText(40, 100, MINUS), excursionText(0.4, 0, MINUS), excursionText(12, 0, "+"), excursionText(0, 10, "+")],
    ["0.0R", "\u22120.4R", "0p", "+12p", "0.0R"],
  );
});

test("the trades open at the moment on the chart: open then, closed after it, one position however many pieces", () => {
  // Position 1 opened at 100, a half closed at 200 and the rest at 300;
  // position 2 opened at 150 and closed at 250; position 3 opened at 220,
  // still open.
  const closed = [
    { symbol: "EURUSD", ticket: 1, openTime: 100, closeTime: 200 },
    { symbol: "EURUSD", ticket: 2, openTime: 150, closeTime: 250 },
    { symbol: "EURUSD", ticket: 1, openTime: 100, closeTime: 300 },
  ];
  const open = [{ symbol: "EURUSD", ticket: 3, openTime: 220 }];
  const at = (time) => ({
    time,
    open,
    opensLater: (p) => p.openTime > time,
    closedLater: () => closed.filter((r) => r.closeTime > time),
  });
  for (const [time, want, what] of [
    [50, { all: 0, now: 0, then: 0 }, "before every trade"],
    [120, { all: 1, now: 0, then: 1 }, "inside the first"],
    [150, { all: 2, now: 0, then: 2 }, "the second opened exactly at the moment: open then"],
    [180, { all: 2, now: 0, then: 2 }, "inside the first two"],
    [210, { all: 2, now: 0, then: 2 }, "the first's half closed: still one trade"],
    [230, { all: 3, now: 1, then: 2 }, "the open one too"],
    [400, { all: 1, now: 1, then: 0 }, "the present"],
  ]) {
    assert.deepEqual(openAtMoment(at(time)), want, what);
  }
  assert.deepEqual(openAtMoment(null), { all: 0, now: 0, then: 0 });
});

test("the orders waiting at the moment on the chart: those placed by then, not those placed later", () => {
  const pending = [
    { ticket: 4, placed: 100 },
    { ticket: 5, placed: 200 },
    { ticket: 6, placed: 300 },
  ];
  for (const [time, want, what] of [
    [50, [], "before every order"],
    [200, [4, 5], "one placed exactly then waits then"],
    [250, [4, 5], "the third is placed later"],
    [400, [4, 5, 6], "the present"],
  ]) {
    assert.deepEqual(waitingAtMoment({ time, pending }).map((o) => o.ticket), want, what);
  }
  assert.deepEqual(waitingAtMoment(null), []);
});
