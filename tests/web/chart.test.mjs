// The chart's computing parts, on a chart made without a canvas: the shown
// window, the zoom and its bank, the main price scale, panes, price marks
// and compact values, time marks in the chart clock, Heikin Ashi, and the
// candle look.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import {
  Chart,
  niceSteps,
  formatCompact,
  paneLayout,
  paneRange,
  heikinOf,
  candleStyle,
  readableOn,
  inkOnGround,
  sessionAlpha,
  sessionColour,
  inSession,
  SESSIONS,
  DEFAULT_OPTS,
  monthName,
} from "../../web/chart/chart.js";
import { wholeMargins } from "../../web/chart/pixels.js";
import { setCut } from "../../web/core/replay.js";
import { setZone } from "../../web/core/tz.js";
import { utc } from "./minutes-fixture.mjs";

// `n` candles `period` apart from `from`, rising and falling in turn.
function rows(n, { from = "2024-06-12T00:00", period = 900, base = 100000 } = {}) {
  return Array.from({ length: n }, (_, i) => {
    const o = base + (i % 7) * 10;
    const c = i % 2 ? o - 6 : o + 8;
    return { t: utc(from) + i * period, o, h: Math.max(o, c) + 4, l: Math.min(o, c) - 3, c, v: 5 };
  });
}

afterEach(() => {
  setCut("");
  setZone("UTC");
});

test("a chart starts with the Part's fields and frozen options", () => {
  const c = new Chart(null);
  assert.deepEqual([c.count, c.offset, c.digits, c.point, c.period, c.type, c.priceZoom], [160, 0, 5, 0.00001, 900, "candle", 1]);
  assert.deepEqual(c.opts, { grid: true, daySep: false, bidask: false, autoscroll: true, shift: false, news: true, sessionLight: false });
  assert.ok(Object.isFrozen(DEFAULT_OPTS));
  assert.notEqual(c.opts, DEFAULT_OPTS);
  assert.equal(c.fmt(108512), "1.08512");
});

test("the rows of the view: the forming tail marked, offsets clamped, few rows out to the price scale", () => {
  const c = new Chart(null);
  const closed = rows(30);
  c.setData(closed, [{ ...rows(31)[30] }]);
  assert.equal(c.all.length, 31);
  assert.equal(c.all.at(-1).forming, true);
  assert.equal(c.all, c.all, "built once");
  c.setData(closed, [{ ...rows(31)[30], forming: false }, { ...rows(32)[31] }]);
  assert.deepEqual(c.all.slice(-2).map((r) => r.forming), [false, true]);
  c.setData(closed, []);
  assert.equal(c.all.length, 30, "an empty tail counts as none");
  c.waiting = true;
  c.setData(null, null);
  assert.deepEqual([c.all.length, c.waiting], [0, true], "no rows leave the chart waiting");
  c.setData(closed, null);
  assert.equal(c.waiting, false);

  c.offset = 500;
  let L = c.layout(862, 400);
  assert.deepEqual([c.offset, L.first, L.end], [29, 0, 1], "only the oldest row shows");
  assert.equal(c.xOfIndex(0), L.slot / 2, "at the left edge");
  c.offset = 0;
  L = c.layout(862, 400);
  assert.deepEqual([L.first, L.end, L.plotW, L.slot, L.lead], [0, 30, 800, 800 / 30, 0], "fewer rows than the count reach the price scale");
  assert.ok(Math.abs(c.xOfIndex(29) + L.slot / 2 - 800) < 1e-9);
  c.opts.shift = true;
  L = c.layout(862, 400);
  assert.equal(L.slot, 800 / 33, "a tenth of the view kept free on the right");
  c.opts.shift = false;
  c.setData(rows(5), null);
  L = c.layout(862, 400);
  assert.deepEqual([L.slot, L.lead], [800 / 20, 15], "a handful of rows keeps the widest slot and ends at the scale");
  assert.ok(Math.abs(c.xOfIndex(4) + L.slot / 2 - 800) < 1e-9);
  assert.equal(Math.round(c.indexOfX(c.xOfIndex(2))), 2);
  c.setData(closed, null);
  assert.equal(c.clampOffset(-3), 0);
  assert.equal(c.clampOffset(4.6), 5);
});

test("zooming: the bank at a stop, the return to the count before it, the row under the pointer kept", () => {
  const c = new Chart(null);
  c.setData(rows(3000), null);
  const hooks = [];
  c.onZoom = (n) => hooks.push(["zoom", n]);
  c.onPan = (o) => hooks.push(["pan", o]);
  c.count = 1800;
  c.layout(862, 400);
  c.zoomAt(1.15);
  assert.equal(c.count, 2000);
  assert.deepEqual(hooks, [["zoom", 2000], ["pan", 0]]);
  for (let k = 0; k < 3; k++) c.zoomAt(1.15);
  assert.equal(hooks.length, 2, "banked at the stop");
  for (let k = 0; k < 3; k++) {
    c.zoomAt(1 / 1.15);
    assert.equal(c.count, 2000, `step ${k + 1} back pays the bank`);
  }
  c.zoomAt(1 / 1.15);
  assert.equal(c.count, 1800, "back to the count held before the stop");
  c.zoomAt(1 / 1.15);
  assert.equal(c.count, Math.round(1800 / 1.15));

  // A live view stays live wherever the pointer is.
  c.count = 160;
  c.offset = 0;
  c.layout(862, 400);
  c.zoomAt(1.25, 400);
  assert.deepEqual([c.count, c.offset], [200, 0]);

  // Scrolled back, the row under the pointer keeps its place.
  c.offset = 1000;
  let L = c.layout(862, 400);
  const x = 300;
  const under = c.indexOfX(x);
  c.zoomAt(1.15, x);
  L = c.layout(862, 400);
  assert.ok(Math.abs(c.indexOfX(x) - under) < 1, `${c.indexOfX(x)} vs ${under}`);
  // Without an anchor a scrolled view keeps its offset.
  const kept = c.offset;
  c.zoomAt(1 / 1.25);
  assert.equal(c.offset, kept);
  assert.ok(L.slot > 0);

  // The smallest stop, reached and left the same way.
  const s = new Chart(null);
  s.setData(rows(100), null);
  s.count = 22;
  s.zoomAt(1 / 1.15);
  assert.equal(s.count, 20);
  s.zoomAt(1 / 1.15);
  s.zoomAt(1.15);
  assert.equal(s.count, 20, "one banked step paid back");
  s.zoomAt(1.15);
  assert.equal(s.count, 22);
});

test("the main scale stretches to trade levels within three bar ranges, and a flat view has a range", () => {
  const c = new Chart(null);
  const flat = [{ t: 0, o: 1000, h: 1000, l: 1000, c: 1000, v: 0 }];
  c.point = 0.01;
  c.setData(flat, null);
  let L = c.layout(862, 400);
  // half = max(1000 × 0.001, 0.01 × 100, 1) = 1, then 8 % each side.
  assert.deepEqual([L.main.lo, L.main.hi].map((v) => Math.round(v * 1000) / 1000), [998.84, 1001.16]);

  const r = [{ t: 0, o: 100, h: 110, l: 90, c: 105, v: 1 }];
  c.setData(r, null);
  c.positions = [{ open: 95, sl: 40, tp: 500 }];
  c.orders = [{ price: 112, sl: 0, tp: 0 }];
  L = c.layout(862, 400);
  // room 20: 40 stays (≥ 30 is the floor? no: floor is 90 − 60 = 30), 500 is held at 110 + 60.
  const span = 170 - 40;
  assert.deepEqual([L.main.lo, L.main.hi], [40 - span * 0.08, 170 + span * 0.08]);
  c.levelsOf = () => ({ sl: 85, tp: 0 });
  L = c.layout(862, 400);
  assert.deepEqual([L.main.lo, L.main.hi], [85 - 27 * 0.08, 112 + 27 * 0.08], "the levels as they stand now");
  c.priceZoom = 2;
  L = c.layout(862, 400);
  assert.ok(Math.abs(L.main.hi - L.main.lo - (27 * 1.16) / 2) < 1e-9, "the zoom halves the range about its middle");
  assert.equal((L.main.hi + L.main.lo) / 2, (85 + 112) / 2);
  // While a trade line is dragged the scale holds still.
  c.drag = { kind: "line" };
  c.positions = [{ open: 1, sl: 0, tp: 0 }];
  const held = c.layout(862, 400).main;
  assert.deepEqual([held.lo, held.hi], [L.main.lo, L.main.hi]);

  const e = new Chart(null);
  e.priceLine = 5000;
  assert.deepEqual(e.mainRange([], 0, 0), { lo: 5000 - 5.8, hi: 5000 + 5.8 }, "no rows: about the bid");
});

test("panes share at most 60 % of the area above the time axis", () => {
  const three = paneLayout(400, 3);
  assert.ok(Math.abs(three.total - 226.8) < 1e-9);
  assert.ok(Math.abs(three.mainBottom - (378 - 226.8)) < 1e-9);
  assert.equal(three.main.top, 14);
  assert.ok(Math.abs(three.main.bottom - (378 - 226.8 - 10)) < 1e-9);
  assert.ok(Math.abs(three.bands[2].bandBottom - 378) < 1e-9);
  assert.equal(three.bands[1].top, three.bands[1].band + 8);
  assert.equal(paneLayout(800, 2).total, 208);
  assert.deepEqual(paneLayout(400, 0).main, { top: 14, bottom: 368 });

  assert.deepEqual(paneRange({ range: [0, 100], lines: [{ values: [500] }] }), { lo: 0, hi: 100 });
  assert.deepEqual(paneRange({ lines: [{ values: [null, 10, 20] }], bars: { values: [-10] } }), { lo: -13, hi: 23 });
  assert.deepEqual(paneRange({ lines: [{ values: [7, 7] }] }), { lo: -0.1, hi: 1.1 }, "a flat set counts as 0..1");
  assert.deepEqual(paneRange({}), { lo: -0.1, hi: 1.1 });

  const c = new Chart(null);
  c.setData(rows(50), null);
  const L = c.layout(862, 400, [{ lines: [{ values: [1, 2] }] }, { range: [0, 100] }, { dots: [{ values: [3] }] }]);
  assert.equal(L.panes.length, 4);
  assert.equal(L.mainAreaBottom, L.panes[1].top - 14);
  assert.equal(c.paneAt(L.panes[2].top + 3), L.panes[2]);
  assert.equal(c.paneAt(5), L.main);
});

test("price marks and compact values", () => {
  const marks = [
    [[0, 10, 5, 0], [0, 2, 4, 6, 8, 10]],
    [[0.3, 1.3, 4, 0], [0.5, 0.75, 1, 1.25]],
    [[100, 110, 4, 1], [100, 105, 110]],
    [[100, 103, 4, 1], [100, 101, 102, 103]],
    [[108000, 108100, 8, 1], [108000, 108020, 108040, 108060, 108080, 108100]],
    [[1, 3, 10, 1], [1, 2, 3]],
    [[5, 5, 4, 0], []],
  ];
  for (const [[lo, hi, wanted, least], want] of marks) assert.deepEqual(niceSteps(lo, hi, wanted, least), want, `${lo}..${hi} ${wanted} ${least}`);
  const compact = [[1234567, "1.2M"], [-2500000, "-2.5M"], [45678, "46k"], [10000, "10k"], [9999, "9999"], [312.4, "312"], [4.56, "4.6"], [1, "1.0"], [0.1234, "0.123"], [-0.5, "-0.500"], [0, "0.000"]];
  for (const [v, text] of compact) assert.equal(formatCompact(v), text, String(v));
});

test("time marks: intraday in the chart clock, daily by UTC date while days are not cut", () => {
  const c = new Chart(null);
  c.period = 900;
  c.count = 200;
  c.setData(rows(200, { from: "2024-06-11T18:00" }), null);
  let L = c.layout(862, 400);
  let marks = c.timeMarks(L);
  const dayAt = (text) => marks.find((m) => m.day && m.text === text)?.x;
  // Rows from 2024-06-11 18:00 UTC, 15 minutes apart: UTC's 12 June begins at row 24.
  assert.equal(dayAt("11 Jun"), Math.round(0.5 * L.slot), "the first row is a day mark");
  assert.equal(dayAt("12 Jun"), Math.round(24.5 * L.slot));
  assert.ok(marks.every((m) => m.day || /^\d\d:00$/.test(m.text)), "M15 marks whole hours");
  for (let k = 1; k < marks.length; k++) assert.ok(marks[k].x - marks[k - 1].x >= 46);
  // In Tokyo the first row is already 12 June, and 13 June begins at 15:00 UTC, row 84.
  setZone("Asia/Tokyo");
  marks = c.timeMarks(L);
  assert.equal(dayAt("12 Jun"), Math.round(0.5 * L.slot));
  assert.equal(dayAt("13 Jun"), Math.round(84.5 * L.slot));

  // Daily candles at 00:00 UTC, read while the zone is New York's but the
  // clock does not cut days (a crypto instrument, say).
  setZone("America/New_York");
  setCut("");
  const d = new Chart(null);
  d.period = 86400;
  d.count = 10;
  d.setData(rows(10, { from: "2024-06-03T00:00", period: 86400 }), null);
  L = d.layout(862, 400);
  assert.deepEqual(d.timeMarks(L).map((m) => m.text).slice(0, 3), ["3 Jun", "4 Jun", "5 Jun"]);
  setCut("-300:us");
  assert.deepEqual(d.timeMarks(L).map((m) => m.text).slice(0, 2), ["2 Jun", "3 Jun"], "cut days are the clock's");
  setCut("");
  d.count = 400;
  d.setData(rows(300, { from: "2024-06-03T00:00", period: 86400 }), null);
  L = d.layout(862, 400);
  assert.deepEqual(d.timeMarks(L).map((m) => m.text).slice(0, 3), ["Jun 2024", "Jul 2024", "Aug 2024"], "narrow slots mark months");
  const w = new Chart(null);
  w.period = 7 * 86400;
  w.count = 160;
  w.setData(rows(60, { from: "2024-06-03T00:00", period: 7 * 86400 }), null);
  L = w.layout(862, 400);
  const weeks = w.timeMarks(L).map((m) => m.text);
  assert.ok(weeks.length >= 6 && weeks.every((m) => /^[A-Z][a-z]{2} 20\d\d$/.test(m)), `weeks mark months: ${weeks}`);
});

test("time marks: where day marks stand too close for both, the later day's is kept, and every hour written is the day's whose mark stands before it", () => {
  // Runs of M15 candles [from, count], joined; 160 of them on an 800 px plot
  // are 5 px a slot, so day marks 8 slots apart are too close for both.
  const joined = (runs) => runs.flatMap(([from, n]) => rows(n, { from }));
  const cases = [
    // Friday to 21:45, the market opening on Sunday at 22:00: Sunday's
    // eight candles are Monday's hours' neighbours.
    ["after a weekend", [["2026-11-13T08:00", 56], ["2026-11-15T22:00", 8], ["2026-11-16T00:00", 96]], ["13 Nov", "16 Nov"]],
    // Four days of four candles each (20 px a day), then a whole day.
    ["a run of thin days", [["2026-11-10T22:00", 4], ["2026-11-11T22:00", 4], ["2026-11-12T22:00", 4], ["2026-11-13T22:00", 4], ["2026-11-16T00:00", 144]], ["11 Nov", "16 Nov", "17 Nov"]],
  ];
  for (const [what, runs, days] of cases) {
    const c = new Chart(null);
    c.period = 900;
    c.count = 160;
    c.setData(joined(runs), null);
    const L = c.layout(862, 400);
    assert.equal(L.slot, 5, what);
    const marks = c.timeMarks(L);
    assert.deepEqual(marks.filter((m) => m.day).map((m) => m.text), days, what);
    const partsOf = c.calendar();
    let day = null;
    for (const m of marks) {
      if (m.day) {
        day = m.text;
        continue;
      }
      const p = partsOf(Math.round(c.indexOfX(m.x)));
      assert.equal(`${p.d} ${monthName(p.mo)}`, day, `${what}: ${m.text} at ${m.x} stands under ${day}`);
    }
    assert.ok(marks.some((m) => !m.day && m.x > marks.findLast((d) => d.day).x), `${what}: the last day's hours are written`);
  }
});

test("Heikin Ashi over all rows: the values do not change when the view scrolls", () => {
  const all = rows(400);
  const ha = heikinOf(all);
  assert.equal(ha[0].o, (all[0].o + all[0].c) / 2);
  assert.equal(ha[1].o, (ha[0].o + ha[0].c) / 2);
  assert.equal(ha[5].c, (all[5].o + all[5].h + all[5].l + all[5].c) / 4);
  for (const r of ha) assert.ok(r.h >= Math.max(r.o, r.c) && r.l <= Math.min(r.o, r.c));
  const c = new Chart(null);
  c.type = "heikin";
  c.setData(all, null);
  const seen = c.layout(862, 400).rows.slice(300, 320);
  c.offset = 120;
  const scrolled = c.layout(862, 400);
  assert.equal(scrolled.first, 400 - 120 - 160);
  assert.deepEqual(scrolled.rows.slice(300, 320), seen);
  assert.equal(c.heikin(), c.heikin(), "computed once per row list");
});

test("the candle look, session rules and box writing", () => {
  const colours = { "--up": "#27aa7e", "--down": "#f1866b", "--down-edge": "#ffffff" };
  const style = candleStyle({ hollowUp: true, wickWidth: 7, bodyWidth: 0.1 }, (n) => colours[n] ?? "");
  assert.deepEqual(style.up, { body: "#27aa7e", wick: "#27aa7e", edge: "#27aa7e", hollow: true });
  assert.deepEqual(style.down, { body: "#f1866b", wick: "#f1866b", edge: "#ffffff", hollow: false });
  assert.deepEqual([style.wick, style.width], [3, 0.3]);
  assert.deepEqual([candleStyle({}, () => "").wick, candleStyle({}, () => "").width], [1, 0.72]);

  for (const [c, want] of [["#ffffff", "#14100a"], ["#0c0d0f", "#f6f2ea"], ["red", "#1a1206"], ["#b89728", "#14100a"]]) assert.equal(readableOn(c), want, c);
  assert.equal(inkOnGround("#f0b429", true), "#" + [0xf0, 0xb4, 0x29].map((v) => Math.round((v * 110) / (0.2126 * 0xf0 + 0.7152 * 0xb4 + 0.0722 * 0x29)).toString(16).padStart(2, "0")).join(""));
  assert.equal(inkOnGround("#f0b429", false), "#f0b429");
  assert.equal(inkOnGround("#00734d", true), "#00734d");

  assert.deepEqual([sessionAlpha("x"), sessionAlpha(1), sessionAlpha(0), sessionAlpha(0.1)], [0.06, 0.25, 0.01, 0.1]);
  assert.deepEqual([sessionColour("#abc"), sessionColour("#a1b2c3"), sessionColour("blue")], ["#abc", "#a1b2c3", "rgb(89, 165, 255)"]);
  const sydney = SESSIONS[0];
  assert.deepEqual([23, 3, 7, 12].map((h) => inSession(h, sydney)), [true, true, false, false]);
  assert.deepEqual([7, 15, 16].map((h) => inSession(h, SESSIONS[2])), [true, true, false]);
});

test("the margins that bring a box at fractions of a pixel onto whole pixels, from the margins it had", () => {
  const box = (top, right, bottom, left) => ({ top, right, bottom, left });
  const near = (got, want, what) => got.forEach((v, k) => assert.ok(Math.abs(v - want[k]) < 1e-9, `${what}: ${got} is not ${want}`));
  for (const [what, rect, had, want] of [
    ["whole already", box(87, 700, 669, 0), undefined, [0, 0, 0, 0]],
    ["fractions on every side", box(86.94, 669.36, 669, 12.25), undefined, [0.06, 0.36, 0, 0.75]],
    ["its own margins taken back first", box(87, 669, 669, 13), [0.06, 0.36, 0, 0.75], [0.06, 0.36, 0, 0.75]],
    ["a moved box: the old margins undone", box(87.5, 700, 669.5, 0.5), [0.5, 0, 0, 0.5], [0, 0, 0.5, 0]],
    ["within a hundredth of a pixel counts as whole", box(86.996, 700.004, 669, 0), undefined, [0, 0, 0, 0]],
  ]) {
    near(wholeMargins(rect, had), want, what);
  }
});
