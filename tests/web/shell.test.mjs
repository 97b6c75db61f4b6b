// The shell's pure parts: the stored layout and its rival rule, the window's
// clamps of the dock and watch heights, the grips' travel, the old seed, the
// coverage texts and bars, and the watch list's rows and cards.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  layoutFrom,
  watchFrom,
  isOldSeed,
  dockHeight,
  watchHeight,
  draggedHeight,
  coverageText,
  coverageBar,
  catalogueSpan,
  categoryOf,
  watchRows,
  watchMarkup,
} from "../../web/shell/shell.js";

const at = (iso) => Date.parse(iso) / 1000;

test("the stored layout overrides the defaults field by field, and the watch list gives way to the trade pane", () => {
  const cases = [
    [null, { tools: 1, watch: 0, trade: 1, dock: 1, dockH: 210, watchH: 240 }],
    ["not json", { tools: 1, watch: 0, trade: 1, dock: 1, dockH: 210, watchH: 240 }],
    ['{"watch":1,"trade":1}', { tools: 1, watch: 0, trade: 1, dock: 1, dockH: 210, watchH: 240 }],
    ['{"watch":"yes","trade":0,"dockH":300}', { tools: 1, watch: 1, trade: 0, dock: 1, dockH: 300, watchH: 240 }],
    ['{"tools":0,"dock":false,"watchH":150}', { tools: 0, watch: 0, trade: 1, dock: 0, dockH: 210, watchH: 150 }],
    ["[1,2]", { tools: 1, watch: 0, trade: 1, dock: 1, dockH: 210, watchH: 240 }],
  ];
  for (const [stored, want] of cases) assert.deepEqual(layoutFrom(stored), want, String(stored));
});

test("heights are clamped to the window and grips never go below 90", () => {
  assert.equal(dockHeight(600, 700), 460);
  assert.equal(dockHeight(210, 700), 210);
  assert.equal(dockHeight(600, 300), 90);
  assert.equal(watchHeight(240, 700), 129);
  assert.equal(watchHeight(240, 600), 104);
  assert.equal(watchHeight(240, 1000), 240);
  // The dock grip: upwards adds height.
  assert.equal(draggedHeight(210, 500, 450), 260);
  assert.equal(draggedHeight(210, 500, 1000), 90);
  // The watch grip sits below its list: dragged down, the list grows.
  assert.equal(draggedHeight(240, 300, 350, "down"), 290);
  assert.equal(draggedHeight(240, 300, 0, "down"), 90);
});

test("the old automatic seed is exactly the six symbols; anything else is the user's", () => {
  const six = ["EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "US30", "BTCUSD"];
  assert.equal(isOldSeed(six), true);
  assert.equal(isOldSeed([...six].reverse()), true);
  assert.equal(isOldSeed([...six, "ETHUSD"]), false);
  assert.equal(isOldSeed(six.slice(1)), false);
  assert.deepEqual(watchFrom('{"a":1}'), []);
  assert.deepEqual(watchFrom("oops"), []);
  assert.deepEqual(watchFrom('["EURUSD"]'), ["EURUSD"]);
});

test("coverage texts and bars", () => {
  const cases = [
    [{ bars: 10, first: at("2019-02-01"), last: at("2019-11-01") }, "2019"],
    [{ bars: 10, first: at("2015-01-05"), last: at("2024-06-01") }, "2015\u20132024"],
    [{ bars: 10 }, "\u2014"],
    [{ bars: 0, offered: true, offered_first: at("2003-05-01"), offered_last: at("2024-12-01") }, "\u21e9 2003\u20132024"],
    [{ bars: 0, offered: true }, "\u21e9"],
    [{ bars: 0, first: at("2019-01-01"), last: at("2020-01-01") }, "\u2014"],
    [{}, "\u2014"],
  ];
  for (const [row, want] of cases) assert.equal(coverageText(row), want, JSON.stringify(row));

  const list = [
    { symbol: "A", bars: 1, first: 1000, last: 2000 },
    { symbol: "B", bars: 0, offered_first: 1500, offered_last: 3000 },
    { symbol: "C", bars: 0 },
  ];
  const span = catalogueSpan(list);
  assert.deepEqual(span, [1000, 3000]);
  assert.equal(coverageBar(list[0], span), '<span class="wspan"><i style="left:0.0%;width:50.0%"></i></span>');
  assert.equal(coverageBar(list[1], span), '<span class="wspan"><i style="left:25.0%;width:75.0%"></i></span>');
  assert.equal(coverageBar(list[2], span), '<span class="wspan"></span>');
  assert.equal(coverageBar({ bars: 1, first: 1999, last: 2000 }, span), '<span class="wspan"><i style="left:50.0%;width:2.0%"></i></span>');
  assert.equal(catalogueSpan([{ first: 5, last: 5 }]), null);
  assert.equal(coverageBar(list[0], null), "");
});

test("group categories by the first test that matches", () => {
  const cases = [
    ["Forex majors", "forex"],
    ["ارزها", "forex"],
    ["Metals", "metal"],
    ["Indices", "index"],
    ["Crypto", "crypto"],
    ["Energy", "energy"],
    ["", "other"],
    ["Stocks", "other"],
  ];
  for (const [group, want] of cases) assert.equal(categoryOf(group), want, group);
});

test("watch rows: pins in pin order, a search of at most 40 over symbol and name, and the cards", () => {
  const list = Array.from({ length: 60 }, (_, i) => ({ symbol: `USD${i}`, name: `Dollar ${i}`, group: "Forex", bars: i % 2 }));
  list.push({ symbol: "XAUUSD", name: "Gold", group: "Metals", bars: 5 });
  assert.equal(watchRows(list, [], "usd").length, 40);
  assert.deepEqual(
    watchRows(list, [], " GOLD ").map((r) => r.symbol),
    ["XAUUSD"],
  );
  assert.deepEqual(
    watchRows(list, ["XAUUSD", "GONE", "USD3"], "").map((r) => r.symbol),
    ["XAUUSD", "USD3"],
  );

  assert.match(watchMarkup(list, [], "zzz", ""), /Nothing matches/);
  const empty = watchMarkup(list, [], "", "");
  assert.match(empty, /Your instruments live here/);
  assert.match(empty, /id="wnothingAdd"/);

  const html = watchMarkup(list, ["XAUUSD", "USD2"], "", "USD2");
  assert.ok(html.indexOf('data-cat="metal"') < html.indexOf('data-cat="forex"'), "groups in order of first appearance");
  assert.match(html, /<div class="wrow on empty" data-sym="USD2" data-cat="forex">/);
  assert.match(html, /<div class="wrow" data-sym="XAUUSD" data-cat="metal">/);
  const hostile = watchMarkup([{ symbol: "<b>", name: '"x"', group: "<i>", bars: 1 }], [], "<", "");
  assert.ok(!hostile.includes("<b>") && !hostile.includes("<i>"), "texts from the rows are escaped");
});
