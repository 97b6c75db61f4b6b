// The timeframe chip's arithmetic: the stored list of the trader's own
// timeframes, the own-timeframe card, and where menus, the card and dragged
// panels go.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readMine, ownTimeframe, menuSpot, cardSpot, dragSpot, MINE_MOST } from "../../web/shell/toolbar.js";

test("a stored list keeps canonical names not listed, once each, the first twelve", () => {
  const cases = [
    ['["M60", "H1", "m5"]', []],
    ['["M90", "M90", "H2", "M15", "M7"]', ["M90", "H2", "M7"]],
    ["not json", []],
    ['{"M90": 1}', []],
    ["null", []],
    [JSON.stringify(Array.from({ length: 14 }, (_, k) => `M${k + 2}`).filter((m) => m !== "M5")), ["M2", "M3", "M4", "M6", "M7", "M8", "M9", "M10", "M11", "M12", "M13", "M14"]],
  ];
  for (const [text, want] of cases) assert.deepEqual(readMine(text), want, text);
});

test("the own-timeframe card: listed lengths switch without adding, others are added, the thirteenth is refused", () => {
  const full = Array.from({ length: MINE_MOST }, (_, k) => `M${k + 91}`);
  const cases = [
    ["60", "minutes", [], { tf: "H1", mine: [] }],
    ["90", "minutes", [], { tf: "M90", mine: ["M90"] }],
    [" ۹۰ ", "minutes", ["M7"], { tf: "M90", mine: ["M7", "M90"] }],
    ["٢", "hours", [], { tf: "H2", mine: ["H2"] }],
    ["120", "minutes", ["H2"], { tf: "H2", mine: ["H2"] }],
    ["90", "minutes", ["M90", "M7"], { tf: "M90", mine: ["M7", "M90"] }],
    ["24", "hours", [], { error: "Hours go from 1 to 23; a day is D1." }],
    ["1440", "minutes", [], { error: "Minutes go from 1 to 1439; a day is D1." }],
    ["0", "minutes", [], { error: "Minutes go from 1 to 1439; a day is D1." }],
    ["12345", "minutes", [], { error: "Minutes go from 1 to 1439; a day is D1." }],
    ["1.5", "hours", [], { error: "Hours go from 1 to 23; a day is D1." }],
    ["7", "minutes", full, { error: "There is room for {n} of your own. Take one off the list first.", values: { n: 12 } }],
    ["15", "minutes", full, { tf: "M15", mine: full }],
  ];
  for (const [text, unit, mine, want] of cases) assert.deepEqual(ownTimeframe(text, unit, mine), want, `${text} ${unit}`);
});

test("menus, the card and dragged panels stay inside the window", () => {
  const room = { width: 1000, height: 700 };
  assert.deepEqual(menuSpot(995, 695, 200, 300, room), { left: 792, top: 392 }, "the bottom-right corner, 8 px inside");
  assert.deepEqual(menuSpot(-20, 2, 200, 300, room), { left: 6, top: 6 }, "6 px from the top and left");
  assert.deepEqual(menuSpot(100, 100, 200, 300, room), { left: 100, top: 100 });

  const menu = { left: 100, right: 300, top: 50, bottom: 450 };
  assert.equal(cardSpot(menu, 280, 200, room, false).side, "right");
  assert.equal(cardSpot({ left: 600, right: 800, top: 50, bottom: 450 }, 280, 200, room, false).side, "left");
  assert.equal(cardSpot({ left: 600, right: 800, top: 50, bottom: 450 }, 280, 200, room, true).side, "left");
  assert.equal(cardSpot(menu, 280, 200, room, true).side, "right", "right to left: the left first, else the right");
  const under = cardSpot({ left: 300, right: 700, top: 50, bottom: 600 }, 280, 200, room, false);
  assert.deepEqual(under, { side: "under", left: 300, top: 492 }, "under the menu, moved up from the bottom");

  const area = { width: 800, height: 600 };
  const cases = [
    [{ left: 100, top: 100 }, 50, 20, { left: 150, top: 120 }],
    [{ left: 100, top: 100 }, -500, -500, { left: 0, top: 0 }],
    [{ left: 100, top: 100 }, 5000, 5000, { left: 760, top: 580 }],
  ];
  for (const [start, dx, dy, want] of cases) assert.deepEqual(dragSpot(start, dx, dy, area), want);
});
