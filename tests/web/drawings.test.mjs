// The drawings set without a chart: placing, finishing, restoring saved
// lists, the remembered styles and Fibonacci levels (also on a storage that
// refuses), hit-testing, the distance of every kind from the pointer, and
// the texts written on the measuring kinds.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { memoryStorage } from "../../web/core/i18n.js";
import {
  Drawings,
  TOOLS,
  anchorsOf,
  cleanStyle,
  cutText,
  fibLevels,
  fibDrawn,
  fibShow,
  setFibLevels,
  setFibShow,
  toolStyle,
  setToolStyle,
  DEFAULT_STYLE,
  FIB_LEVELS,
  FIB_KEY,
} from "../../web/chart/drawings.js";
import { distanceOf, extendLine, clipSegment, formatDuration, measureText, positionText, priceRangeText, dateRangeText, fibText } from "../../web/chart/drawshapes.js";

beforeEach(() => {
  globalThis.localStorage = memoryStorage();
});

const fmt = (v) => (v * 0.00001).toFixed(5);

test("tools: 24 kinds after the cursor, and the anchors a finished drawing holds", () => {
  assert.equal(TOOLS.length, 25);
  assert.equal(TOOLS[0].key, "cursor");
  const cases = [
    ["cursor", 0],
    ["trend", 2],
    ["hline", 1],
    ["channel", 3],
    ["longpos", 3],
    ["shortpos", 3],
    ["note", 1],
    ["nothing", 0],
  ];
  for (const [kind, n] of cases) assert.equal(anchorsOf(kind), n, kind);
});

test("placing: a long position gets its target at twice the risk, at the stop's time; a note is selected at once", () => {
  const set = new Drawings();
  assert.equal(set.click(1, 100), false, "the cursor places nothing");
  set.begin("longpos");
  assert.equal(set.click(1000, 100), true);
  set.hover(1600, 90);
  assert.deepEqual(set.pending.preview, { time: 1600, price: 90 });
  assert.equal(set.click(2000, 80), true);
  assert.equal(set.pending, null);
  assert.equal(set.tool, "cursor");
  const [d] = set.items;
  assert.deepEqual(d.points, [
    { time: 1000, price: 100 },
    { time: 2000, price: 80 },
    { time: 2000, price: 140 },
  ]);
  assert.equal("preview" in d, false);

  const seen = [];
  set.onSelected = (x) => seen.push(x);
  set.begin("note");
  set.click(3000, 120);
  const note = set.items[1];
  assert.equal(note.text, "Write here");
  assert.equal(set.selected, note);
  assert.deepEqual(seen, [note]);
  set.remove(note);
  assert.equal(set.selected, null);
  assert.deepEqual(seen, [note, null]);

  set.begin("trend");
  set.click(1, 1);
  set.cancel();
  assert.equal(set.pending, null);
  assert.equal(set.tool, "cursor");
  assert.equal(set.items.length, 1);
});

test("restore: only whole entries come back, ids stay unique, notes are cut without splitting a pair", () => {
  const p = (time, price) => ({ time, price });
  const emoji = "😀";
  const longNote = "a".repeat(499) + emoji + "b".repeat(200);
  const list = [
    { id: "x", kind: "trend", points: [p(1, 2), p(3, 4)], style: { colour: "red", width: 8, dash: "wavy" }, extra: 1, at: 5 },
    { id: "x", kind: "hline", points: [p(1, 2)], at: Infinity },
    { id: 7, kind: "longpos", points: [p(1, 2), p(3, 4)] },
    { id: "y", kind: "cursor", points: [] },
    { id: "z", kind: "circle", points: [p(1, 2)] },
    { id: "w", kind: "hline", points: [{ time: NaN, price: 1 }] },
    { id: "n1", kind: "note", points: [p(1, 2)], text: "c".repeat(700) },
    { id: "n2", kind: "note", points: [p(1, 2)] },
    { id: "n3", kind: "note", points: [p(1, 2)], text: longNote },
    { id: "q".repeat(65), kind: "vline", points: [p(9, 9)] },
    null,
    "trend",
  ];
  const set = new Drawings();
  set.restore(list);
  const got = set.serialise();
  assert.deepEqual(
    got.map((d) => d.kind),
    ["trend", "hline", "note", "note", "note", "vline"],
  );
  assert.deepEqual(got[0], { id: "x", kind: "trend", points: [p(1, 2), p(3, 4)], style: { ...DEFAULT_STYLE }, at: 5 });
  assert.notEqual(got[1].id, "x");
  assert.equal("at" in got[1], false);
  assert.equal(got[2].text.length, 500);
  assert.equal(got[3].text, "Write here");
  assert.equal(got[4].text, "a".repeat(499), "the emoji's first half is not kept alone");
  assert.doesNotThrow(() => new TextEncoder().encode(JSON.stringify(got)));
  assert.notEqual(got[5].id, "q".repeat(65));
  assert.equal(cutText("abc", 2), "ab");

  // Serialised copies are the set's own: changing one leaves the set alone.
  got[0].points[0].time = 99;
  assert.equal(set.items[0].points[0].time, 1);
});

test("restore keeps the selection with true or {keep: true} only", () => {
  const list = [{ id: "a", kind: "hline", points: [{ time: 1, price: 1 }] }];
  for (const [keep, kept] of [
    [true, true],
    [{ keep: true }, true],
    [false, false],
    [{ keep: false }, false],
    [undefined, false],
  ]) {
    const set = new Drawings();
    set.restore(list);
    set.select(set.items[0]);
    set.begin("trend");
    set.click(1, 1);
    set.restore(list, keep);
    assert.equal(set.selected?.id ?? null, kept ? "a" : null, JSON.stringify(keep));
    assert.equal(set.pending === null, !kept, JSON.stringify(keep));
  }
});

test("styles: cleaned on every read and write, remembered per kind, and restyling remembers", () => {
  assert.deepEqual(cleanStyle({ colour: "#ABCDEF", width: 6, dash: "dotted" }), { colour: "#ABCDEF", width: 6, dash: "dotted" });
  assert.deepEqual(cleanStyle({ colour: "red", width: 8 }), { ...DEFAULT_STYLE });
  assert.deepEqual(cleanStyle({ width: 0 }), { ...DEFAULT_STYLE });
  assert.deepEqual(cleanStyle(null), { ...DEFAULT_STYLE });
  setToolStyle("trend", { width: 3 });
  assert.deepEqual(toolStyle("trend"), { ...DEFAULT_STYLE, width: 3 });
  const set = new Drawings();
  set.begin("trend");
  set.click(1, 1);
  set.click(2, 2);
  assert.equal(set.items[0].style.width, 3);
  set.select(set.items[0]);
  set.restyle({ colour: "#e04f5f" });
  assert.deepEqual(toolStyle("trend"), { colour: "#e04f5f", width: 3, dash: "solid" });
  setToolStyle("trend", null);
  assert.deepEqual(toolStyle("trend"), { ...DEFAULT_STYLE });
  localStorage.setItem("qv.draw.v1", "{not json");
  assert.deepEqual(toolStyle("trend"), { ...DEFAULT_STYLE });
});

test("Fibonacci store: defaults, bare numbers, dropped rows, show settings, and storage that refuses", () => {
  assert.deepEqual(fibDrawn("fib"), [...FIB_LEVELS]);
  localStorage.setItem(FIB_KEY, JSON.stringify({ fib: [] }));
  assert.deepEqual(fibDrawn("fib"), [...FIB_LEVELS], "an empty list counts as not saved");
  localStorage.setItem(FIB_KEY, JSON.stringify({ fib: [0.65, { at: 0.3, on: false }, { at: "x" }, { at: 2 }] }));
  assert.deepEqual(fibLevels("fib"), [
    { at: 0.65, on: true },
    { at: 0.3, on: false },
    { at: 2, on: true },
  ]);
  assert.deepEqual(fibDrawn("fib"), [0.65, 2]);
  setFibLevels("fibtime", [{ at: "4", on: undefined }]);
  assert.deepEqual(fibLevels("fibtime"), [{ at: 4, on: true }]);
  setFibLevels("fibtime", null);
  assert.equal(fibLevels("fibtime").length, 7);
  setFibShow("fib", { percent: false });
  setFibShow("fib", { price: false });
  assert.deepEqual(fibShow("fib"), { percent: false, price: false, extend: true });
  assert.deepEqual(fibShow("fibext"), { percent: true, price: true, extend: true });

  const refusing = {
    getItem() {
      throw new Error("refused");
    },
    setItem() {
      throw new Error("refused");
    },
  };
  globalThis.localStorage = refusing;
  assert.deepEqual(fibDrawn("fibfan"), [0.382, 0.5, 0.618, 1]);
  assert.doesNotThrow(() => setFibLevels("fib", [{ at: 1 }]));
  assert.doesNotThrow(() => setFibShow("fib", { extend: false }));
  assert.doesNotThrow(() => setToolStyle("fib", { width: 2 }));
  assert.deepEqual(fibShow("fib"), { percent: true, price: true, extend: true });
  const set = new Drawings();
  set.begin("fib");
  set.click(1, 1);
  set.click(2, 2);
  assert.equal(set.items.length, 1, "the drawing works without storage");
});

// Pixel anchors given straight: time is x, price is y.
const asPixel = (p) => ({ x: p.time, y: p.price });
const make = (kind, ...pts) => ({ id: kind, kind, points: pts.map(([time, price]) => ({ time, price })), style: { ...DEFAULT_STYLE } });

test("hit: nothing while locked or hidden; the selected drawing first, else the one on top", () => {
  const set = new Drawings();
  set.restore([make("trend", [0, 0], [100, 100]), make("rect", [0, 0], [100, 100])]);
  const [line, box] = set.items;
  assert.equal(set.hit(50, 50, asPixel), box, "the later one is on top");
  set.select(line);
  assert.equal(set.hit(50, 50, asPixel), line, "the selected one wins");
  assert.equal(set.hit(103, -4, asPixel), box, "only the rectangle reaches there");
  assert.equal(set.hit(0, -5, asPixel), line, "the selected one's anchor counts in both directions");
  assert.equal(set.hit(300, 300, asPixel), null);
  set.setLocked(true);
  assert.equal(set.selected, null);
  assert.equal(set.hit(50, 50, asPixel), null);
  set.setLocked(false);
  set.setHidden(true);
  assert.equal(set.hit(50, 50, asPixel), null);
});

test("distances of every kind, with one-pixel anchors measured to the point", () => {
  localStorage.setItem(FIB_KEY, JSON.stringify({ "fib:show": { extend: false }, "fibfan:show": { extend: false } }));
  const dist = (d, x, y) => distanceOf(d, d.points.map(asPixel), x, y, new Map());
  const cases = [
    // kind, anchors, pointer, distance
    [make("hline", [50, 50]), [0, 60], 10],
    [make("hray", [50, 50]), [200, 53], 3],
    [make("hray", [50, 50]), [20, 50], 30],
    [make("vline", [50, 50]), [57, 0], 7],
    [make("markup", [50, 50]), [50, 60], 0],
    [make("markup", [50, 50]), [50, 74], 0],
    [make("markup", [50, 50]), [50, 79], 5],
    [make("markup", [50, 50]), [50, 40], 9],
    [make("markdown", [50, 50]), [50, 40], 0],
    [make("note", [50, 50]), [50, 65], 6],
    [make("trend", [0, 0], [100, 0]), [50, 4], 4],
    [make("trend", [0, 0], [100, 0]), [110, 0], 10],
    [make("trend", [40, 40], [40, 40]), [43, 44], 5],
    [make("ray", [0, 0], [10, 0]), [500, 2], 2],
    [make("ray", [0, 0], [10, 0]), [-10, 0], 10],
    [make("ray", [7, 7], [7, 7]), [10, 11], 5],
    [make("extended", [0, 0], [10, 0]), [-500, 3], 3],
    [make("extended", [7, 7], [7, 7]), [10, 11], 5],
    [make("arrow", [0, 0], [100, 0]), [50, 1], 1],
    [make("channel", [0, 0], [100, 0], [100, 40]), [50, 20], 0],
    [make("channel", [0, 0], [100, 0], [100, 40]), [50, 45], 5],
    [make("pitchfork", [0, 50], [100, 0], [100, 100]), [300, 50], 0],
    [make("pitchfork", [0, 50], [100, 0], [100, 100]), [100, 30], 0],
    [make("fib", [0, 100], [100, 0]), [50, 50], 0],
    [make("fib", [0, 100], [100, 0]), [150, 50], 50],
    [make("fibext", [0, 100], [100, 0]), [300, 0], 0],
    [make("fibfan", [0, 100], [100, 0]), [100, 0], 0],
    [make("fibtime", [0, 0], [10, 0]), [31, 500], 1],
    [make("rect", [0, 0], [100, 100]), [50, 50], 0],
    [make("rect", [0, 0], [100, 100]), [50, 110], 10],
    [make("ellipse", [0, 0], [100, 100]), [50, 50], 0],
    [make("ellipse", [0, 0], [100, 100]), [50, 110], 10],
    [make("ellipse", [5, 5], [5, 5]), [5, 5], 0],
    [make("triangle", [0, 0], [100, 0], [0, 100]), [10, 10], 0],
    [make("triangle", [0, 0], [100, 0], [0, 100]), [-5, 50], 5],
    [make("measure", [0, 0], [100, 0]), [50, 3], 3],
    [make("longpos", [0, 50], [20, 60], [20, 30]), [30, 40], 0],
    [make("longpos", [0, 50], [20, 60], [20, 30]), [50, 40], 10],
    [make("prange", [0, 0], [50, 100]), [50, 50], 0],
    [make("prange", [0, 0], [50, 100]), [55, 0], 0],
    [make("drange", [0, 0], [100, 50]), [50, 53], 3],
  ];
  for (const [d, [x, y], want] of cases) {
    const got = dist(d, x, y);
    assert.ok(Number.isFinite(got), `${d.kind} at ${x},${y} is ${got}`);
    assert.ok(Math.abs(got - want) < 1e-9, `${d.kind} ${JSON.stringify(d.points)} at ${x},${y}: ${got}, not ${want}`);
  }
  // With extend on (the default) a retracement is hit anywhere to the right.
  setFibShow("fib", { extend: true });
  assert.equal(dist(make("fib", [0, 100], [100, 0]), 900, 50), 0);
  assert.equal(dist(make("fib", [0, 100], [100, 0]), -20, 50), 20);
  // A note with a painted box is hit on its box.
  const note = make("note", [50, 50]);
  assert.equal(distanceOf(note, [{ x: 50, y: 50 }], 150, 50, new Map([["note", { x: 56, y: 41, w: 120, h: 18 }]])), 0);
  // Two clicks on one spot still give a drawing that can be selected.
  const set = new Drawings();
  set.restore([make("trend", [40, 40], [40, 40])]);
  assert.equal(set.hit(41, 41, asPixel), set.items[0]);
});

test("line helpers: extending and clipping to the plot", () => {
  assert.deepEqual(extendLine({ x: 10, y: 10 }, { x: 20, y: 10 }, 100, 50), [
    { x: 10, y: 10 },
    { x: 100, y: 10 },
  ]);
  assert.deepEqual(extendLine({ x: 10, y: 10 }, { x: 20, y: 10 }, 100, 50, true), [
    { x: 0, y: 10 },
    { x: 100, y: 10 },
  ]);
  assert.equal(extendLine({ x: 10, y: 10 }, { x: 10, y: 10 }, 100, 50), null);
  assert.equal(clipSegment({ x: -50, y: -5 }, { x: -10, y: -5 }, 100, 50), null);
  assert.deepEqual(clipSegment({ x: -50, y: 10 }, { x: 50, y: 10 }, 100, 50), [
    { x: 0, y: 10 },
    { x: 50, y: 10 },
  ]);
});

test("texts on the measuring kinds: durations, readouts, the position tag and Fibonacci labels", () => {
  const cases = [
    [formatDuration(59), "0m"],
    [formatDuration(3 * 60), "3m"],
    [formatDuration(2 * 3600 + 5 * 60), "2h 5m"],
    [formatDuration(-(86400 * 3 + 3600 * 4 + 120)), "3d 4h"],
    [measureText(-250, 5400, fmt), "-250 pts   0.00250   1h 30m"],
    [measureText(0, 60, fmt), "+0 pts   0.00000   1m"],
    [priceRangeText(12.4, fmt), "+12 pts  0.00012"],
    [dateRangeText(3.6, 3 * 900), "4 bars  45m"],
    [positionText("longpos", 100, 80, 140), "LONG   R:R 2.00   40.00%"],
    [positionText("shortpos", 100, 100, 80), "SHORT   R:R ∞   20.00%"],
    [positionText("longpos", 0, -5, 10), "LONG   R:R 2.00   0%"],
    [fibText(0.618, 108000, { percent: true, price: true }, fmt), "61.8%  1.08000"],
    [fibText(0.5, 108000, { percent: false, price: true }, fmt), "1.08000"],
    [fibText(0.5, 108000, { percent: false, price: false }, fmt), ""],
  ];
  const plain = (s) => s.replace(/[\u2066\u2069]/g, "");
  for (const [got, want] of cases) assert.equal(plain(got), want);
});

test("the style bar goes under its drawing, above it near the bottom with its pop-ups opening upwards", async () => {
  const { barPlace } = await import("../../web/chart/drawui.js");
  const frame = { barW: 200, barH: 30, canvasLeft: 50, canvasTop: 40, canvasH: 500, parentW: 900 };
  const high = barPlace({ ...frame, box: { x: 300, y: 100, w: 40, h: 20 } });
  assert.deepEqual(high, { left: 50 + 320 - 100, top: 40 + 130, up: false });
  const low = barPlace({ ...frame, box: { x: 300, y: 450, w: 40, h: 10 } });
  assert.equal(low.top, 40 + 450 - 30 - 10, "above the drawing");
  assert.equal(low.up, true);
  const corner = barPlace({ ...frame, box: { x: -100, y: -80, w: 0, h: 0 } });
  assert.deepEqual([corner.left, corner.top], [6, 46], "held inside the canvas and the parent");
  const right = barPlace({ ...frame, box: { x: 880, y: 100, w: 0, h: 0 } });
  assert.equal(right.left, 900 - 200 - 6);
});

test("adding a level: after the last one, a tenth for ratios and a whole step for time zones", async () => {
  const { nextLevel, showSwitches } = await import("../../web/chart/drawui.js");
  const rows = (...ats) => ats.map((at) => ({ at, on: true }));
  const cases = [
    ["fib", [], 0.1],
    ["fib", rows(0, 1.618), 1.718],
    ["fibext", rows(0.2), 0.3],
    ["fibtime", rows(1, 2, 3), 4],
    ["fibtime", [], 1],
  ];
  for (const [kind, levels, want] of cases) assert.equal(nextLevel(kind, levels), want, `${kind} after ${levels.length}`);
  assert.deepEqual(showSwitches("fib"), ["percent", "price", "extend"]);
  assert.deepEqual(showSwitches("fibfan"), ["extend"]);
  assert.deepEqual(showSwitches("fibtime"), []);
});
