// The trading levels' pure rules: stacked labels, the rules that skip a
// level, the ghost gap, the plan's rows, and the trading-session labels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { placeLabel, levelShown, ghostGap, ghostPrices, exitFalls, planRows, typeWord } from "../../web/chart/levels.js";
import { sessionAt, sessionName } from "../../web/journal/journalui.js";

test("labels at one price stack to the right and stop at 42 % of the plot", () => {
  const taken = [];
  const plotW = 1000;
  const xs = [];
  for (let i = 0; i < 6; i++) xs.push(placeLabel(taken, 200, 100, plotW));
  assert.deepEqual(xs, [4, 110, 216, null, null, null]);
  // a label 15 px away is in another band and starts at the left again
  assert.equal(placeLabel(taken, 215, 100, plotW), 4);
  // 14 px away it is in the band of both: past the rightmost box, if it fits
  assert.equal(placeLabel(taken, 214, 100, plotW), null);
  assert.equal(placeLabel(taken, 214, 90, plotW), 322);
});

test("a level is skipped above the chart or more than 10 px below the main pane", () => {
  for (const [y, shown] of [[-0.5, false], [0, true], [300, true], [310, true], [310.5, false], [NaN, false]]) {
    assert.equal(levelShown(y, 300), shown, String(y));
  }
});

test("the ghost gap is three typical ranges, else 200 points", () => {
  assert.equal(ghostGap([]), 200);
  assert.equal(ghostGap([{ h: 5, l: 5 }]), 200);
  const rows = [{ h: 1000, l: 0 }, ...Array.from({ length: 100 }, () => ({ h: 20, l: 10 })), { h: 7, l: 7 }];
  assert.equal(ghostGap(rows), 30);
  assert.deepEqual(ghostPrices({ isBuy: true, open: 1000 }, 30.4), { sl: 970, tp: 1030 });
  assert.deepEqual(ghostPrices({ isBuy: false, open: 1000 }, 200), { sl: 1200, tp: 800 });
});

test("an exit shown as 0.00 is drawn rising", () => {
  assert.equal(exitFalls(-0.001, "0.00"), false);
  assert.equal(exitFalls(-0.01, "0.01"), true);
  assert.equal(exitFalls(5, "5.00"), false);
});

test("the plan's rows, with a dragged entry moving the others", () => {
  const plan = {
    plan: true,
    entry: 1000,
    showEntry: true,
    sl: 900,
    tp: 1200,
    liq: 800,
    sayEntry: (p) => `E ${p}`,
    sayStop: (d) => `S ${d}`,
    sayTarget: (d) => `T ${d}`,
    sayLiq: (p) => `L ${p}`,
  };
  const still = planRows(plan, null).map((r) => [r.what, r.value, r.text]);
  assert.deepEqual(still, [["planEntry", 1000, "E 1000"], ["planSL", 900, "S 100"], ["planTP", 1200, "T 200"], ["planLiq", 800, "L 800"]]);
  const moved = planRows(plan, { kind: "line", pos: plan, what: "planEntry", value: 1050 }).map((r) => [r.what, r.value]);
  assert.deepEqual(moved, [["planEntry", 1050], ["planSL", 950], ["planTP", 1250], ["planLiq", 850]]);
  const stop = planRows(plan, { kind: "line", pos: plan, what: "planSL", value: 950 }).map((r) => [r.what, r.value, r.text]);
  assert.deepEqual(stop.slice(0, 2), [["planEntry", 1000, "E 1000"], ["planSL", 950, "S 50"]]);
  assert.deepEqual(planRows({ ...plan, showEntry: false, tp: 0, liq: 0, sayTarget: null }, null).map((r) => r.what), ["planSL"]);
  assert.deepEqual(planRows(null, null), []);
  assert.equal(typeWord("buy limit"), "BUY LIMIT");
});

test("the trading session of a UTC time, with the hours that set of sessions holds", () => {
  const at = (h, m = 0) => Date.UTC(2024, 5, 3, h, m) / 1000;
  const rows = [
    [at(13, 30), "London + New York 12:00–16:00 UTC"],
    [at(12), "London + New York 12:00–16:00 UTC"],
    [at(16), "New York 16:00–21:00 UTC"],
    [at(21, 30), ""],
    [at(23), "Sydney 22:00–00:00 UTC"],
    [at(3), "Sydney + Tokyo 00:00–07:00 UTC"],
    [at(7, 59), "Tokyo + London 07:00–09:00 UTC"],
  ];
  // The hours stand in a left-to-right isolate, for the Persian caption.
  const bare = (s) => s.replace(/[\u2066\u2069]/g, "");
  for (const [time, label] of rows) assert.equal(bare(sessionAt(time)), label, new Date(time * 1000).toISOString());
  assert.match(sessionAt(at(12)), /^London \+ New York \u206612:00–16:00 UTC\u2069$/);
  assert.equal(sessionName("London + New York 12:00–16:00 UTC"), "London + New York");
  assert.equal(sessionName(sessionAt(at(12))), "London + New York");
  assert.equal(sessionName(""), "");
});
