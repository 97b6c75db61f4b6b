// What the chart's trade menu offers, as one table over where the pointer
// is, what lies under it and what the account holds; and the level bar of a
// position's card.
import { test } from "node:test";
import assert from "node:assert/strict";
import { menuEntries, tradeBar } from "../../web/shell/chartmenu.js";

// Prices in whole steps: bid 10000, ask 10010.
function account({ positions = [], orders = [], spot = false, lotStep = 0.01 } = {}) {
  return {
    bid: 10000,
    ask: 10010,
    open: positions,
    pending: orders,
    pointValue: 1,
    lotStep,
    isSpot: spot,
    profitOf: (p) => p.pl,
    levelsNow: (p) => ({ sl: p.sl || 0, tp: p.tp || 0 }),
  };
}

const said = {
  lots: (n) => `${n.toFixed(2)} lots`,
  price: (v) => (v / 10000).toFixed(4),
  money: (v) => (v < 0 ? `-${Math.abs(v).toFixed(2)}` : v.toFixed(2)),
  kind: (k) => k,
  size: (o) => `${o.lots.toFixed(2)} lots`,
  group: (n) => n.toLocaleString("en-US"),
};
const t = (s) => s;
const act = new Proxy({}, { get: () => () => {} });

// The menu in short: headings as "£price pts", captions "[cap]", items by
// label, rows as "label|label", dividers "—".
function shortly(entries) {
  return entries.map((e) => {
    if (e === null) return "—";
    if (e.price) return `£${e.price} ${e.pts}`;
    if (e.cap) return `[${e.cap}]`;
    if (e.said) return `"${e.said}"`;
    if (e.card) return `card ${e.sideLabel} ${e.pl}${e.bar ? " bar" : ""}`;
    if (e.row) return e.row.map((b) => b.label).join("|");
    return e.label;
  });
}

const buy = (over = {}) => ({ side: 1, lots: 0.02, open: 9990, pl: 5, sl: 0, tp: 0, ...over });
const MARKET = ["[At the market now]", "Buy|Sell|Order"];

test("the trade menu over the pointer's price, the trade under it and what is held", () => {
  const held = buy();
  const cases = [
    ["above the ask, nothing held", { at: 10050 }, ["£1.0050 +40 pts", '"Nothing of yours at this price"', "[At this price]", "buy stop|sell limit", ...MARKET]],
    ["between bid and ask", { at: 10005 }, ["£1.0005 +5 pts", '"Nothing of yours at this price"', "[At this price]", "buy limit|sell limit", ...MARKET]],
    ["below the bid", { at: 9950 }, ["£0.9950 \u221250 pts", '"Nothing of yours at this price"', "[At this price]", "buy limit|sell stop", ...MARKET]],
    ["on a pane or the time axis", { at: null }, [...MARKET]],
    [
      "at the bid over a buy of twice the lot step",
      { at: 10000, positions: [held], under: { position: held } },
      ["£1.0000 0 pts", "[Your buy 0.02 lots]", "card BUY 5.00", "Close it", "Close half", "Stop to entry", "Reverse", "Modify", "[At this price]", "buy limit|sell stop", ...MARKET, "—", "Close all"],
    ],
    [
      "below the bid over a buy: its stop first",
      { at: 9950, positions: [held], under: { position: held } },
      ["£0.9950 \u221250 pts", "[Your buy 0.02 lots]", "card BUY 5.00", "Close it", "Close half", "Stop to entry", "Reverse", "Modify", "[At this price]", "Stop loss|buy limit", ...MARKET, "—", "Close all"],
    ],
    [
      "a buy of the lot step, losing",
      { at: null, positions: [buy({ lots: 0.01, pl: -3 })], under: { position: "first" } },
      ["[Your buy 0.01 lots]", "card BUY -3.00", "Close it", "Reverse", "Modify", ...MARKET, "—", "Close all"],
    ],
    [
      "a winning buy whose stop is above its entry, on a spot account",
      { at: null, spot: true, positions: [buy({ sl: 9995, tp: 10100 })], under: { position: "first" } },
      ["[Your buy 0.02 lots]", "card BUY 5.00 bar", "Close it", "Close half", "Modify", ...MARKET, "—", "Close all"],
    ],
    [
      "winners only",
      { at: null, positions: [buy(), buy({ pl: 2 })] },
      [...MARKET, "—", "Close all"],
    ],
    [
      "winners and losers, and waiting orders",
      { at: null, positions: [buy(), buy({ pl: -2 })], orders: [{ type: "buy limit", price: 9900, lots: 0.1 }, { type: "sell stop", price: 9800, lots: 0.1 }] },
      [...MARKET, "—", "Close all", "Close winners", "Close losers", "Cancel 2 waiting orders"],
    ],
    [
      "an order under the pointer, elsewhere than its price",
      { at: 9950, orders: [{ type: "buy limit", price: 9900, lots: 0.1 }], under: { order: "first" } },
      ["£0.9950 \u221250 pts", "[The order here]", "card buy limit 0.10 lots", "Move here", "Cancel this order", "[At this price]", "buy limit|sell stop", ...MARKET, "—", "Cancel 1 waiting orders"],
    ],
  ];
  for (const [name, c, want] of cases) {
    const acc = account({ positions: c.positions, orders: c.orders, spot: c.spot });
    let under = c.under ?? null;
    if (under?.position === "first") under = { position: acc.open[0] };
    if (under?.order === "first") under = { order: acc.pending[0] };
    assert.deepEqual(shortly(menuEntries({ acc, at: c.at, under, lots: 0.5, said, t, act })), want, name);
  }
});

test("the heading's worth and note, and the close items' tones and hints", () => {
  const held = buy({ pl: -12.5 });
  const entries = menuEntries({ acc: account({ positions: [held] }), at: 10050, under: { position: held }, lots: 0.5, said, t, act });
  assert.equal(entries[0].note, "above the market · 20.00 on 0.50 lots");
  assert.equal(entries[0].tone, "up");
  const close = entries.find((e) => e?.label === "Close it");
  assert.deepEqual([close.hint, close.tone], ["-12.50", "down"]);
  assert.equal(entries.find((e) => e?.label === "Reverse").hint, "sell 0.02 lots");
});

test("the level bar: from the entry to the price, between the exits", () => {
  const cases = [
    ["no exits", { side: 1, open: 100 }, {}, 110, 112, null],
    ["a buy halfway to its target from the entry", { side: 1, open: 100 }, { sl: 50, tp: 150 }, 125, 126, { fill: 25, from: 50, mark: 75 }],
    ["a buy with only a target, below its entry", { side: 1, open: 100 }, { tp: 200 }, 90, 91, { fill: 0, from: 0, mark: 0 }],
    ["a sell moving to its target", { side: -1, open: 100 }, { sl: 120, tp: 60 }, 79, 80, { fill: 33.3, from: 33.3, mark: 33.3 }],
    ["no room between the exits", { side: 1, open: 100 }, { sl: 100 }, 100, 101, null],
  ];
  const tenths = (bar) => bar && Object.fromEntries(Object.entries(bar).map(([k, v]) => [k, Math.round(v * 10) / 10]));
  for (const [name, p, levels, bid, ask, want] of cases) assert.deepEqual(tenths(tradeBar(p, levels, bid, ask)), want, name);
});
