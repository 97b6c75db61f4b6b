// The price path drawn through a playing minute, the live tail at the chart's
// right edge, and the mapping between times and bar slots.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  PATH_STEPS,
  pathNoise,
  drawnPath,
  anchorsOf,
  partialMinute,
  liveTail,
  formingAt,
  indexOfTime,
  timeOfIndex,
  slotOfX,
  xOfSlot,
} from "../../web/core/replay.js";
import { minutesOf, utc } from "./minutes-fixture.mjs";

const states = (seed, count) => {
  const rnd = pathNoise(seed);
  return Array.from({ length: count }, () => rnd() * 4294967296);
};

test("the path's generator gives its worked states, an arithmetic right shift included", () => {
  assert.deepEqual(states(1, 3), [270369, 67601921, 1815334946]);
  assert.deepEqual(states(1718226000, 2), [3689147296, 1953441163]);
  assert.deepEqual(states(0, 3), states(1, 3), "seed 0 is seed 1");
  assert.deepEqual(states(2 ** 32 + 5, 2), states(5, 2), "the seed is taken as 32 bits");
  for (const x of states(987654321, 2000)) assert.ok(x >= 0 && x < 4294967296 && Number.isInteger(x));
});

const rising = { t: 1718226000, o: 100, h: 110, l: 95, c: 108, v: 40 };
const falling = { t: 1718226060, o: 108, h: 109, l: 90, c: 92, v: 20 };

test("a minute's path goes through its anchors, the same way every time", () => {
  assert.deepEqual(anchorsOf(rising), [100, 95, 110, 108]);
  assert.deepEqual(anchorsOf(falling), [108, 109, 90, 92]);
  assert.deepEqual(anchorsOf({ ...rising, c: 100 }), [100, 95, 110, 100], "a flat minute visits its low first");
  const path = drawnPath(rising, anchorsOf(rising));
  assert.equal(path.length, 22);
  assert.equal(path[0], 100);
  assert.ok(Math.abs(path[21] - 108) < 1e-9);
  for (const [k, anchor] of [[7, 95], [14, 110]]) assert.ok(Math.abs(path[k] - anchor) < 1e-9, `leg ${k / PATH_STEPS} ends on its anchor`);
  // The wiggle stays within a quarter of its leg.
  for (let s = 1; s < 7; s++) {
    const u = s / 7;
    assert.ok(Math.abs(path[s] - (100 - 5 * u)) <= 5 * 0.25 * Math.sin(Math.PI * u) + 1e-9);
  }
  assert.deepEqual(drawnPath(rising, anchorsOf(rising)), path);

  const ticks = (bids) => bids.map((bid, k) => ({ t: rising.t + k, bid, ask: bid + 2 }));
  const nine = [100, 101, 99, 104, 110, 107, 95, 103, 108];
  assert.deepEqual(drawnPath(rising, anchorsOf(rising, ticks(nine))), nine, "nine ticks are the path as they are");
  const three = drawnPath(rising, anchorsOf(rising, ticks([100, 104, 108])));
  assert.equal(three.length, 15);
  assert.deepEqual([three[0], three[7], Math.round(three[14] * 1e9) / 1e9], [100, 104, 108]);
});

test("the part of a minute drawn so far never leaves the minute", () => {
  const start = partialMinute(rising, 0);
  assert.deepEqual(start, { t: rising.t, o: 100, h: 100, l: 100, c: 100, v: 40 });
  const end = partialMinute(rising, 1);
  assert.deepEqual([end.h, end.l, end.v], [110, 95, 40]);
  assert.ok(Math.abs(end.c - 108) < 1e-9);
  assert.deepEqual(partialMinute(rising, Number.NaN), start, "a progress that is no number is 0");
  assert.deepEqual(partialMinute(rising, 7), end);

  // Minutes whose wiggle overshoots their range, walked finely.
  for (let t = 1718226000; t < 1718226000 + 60 * 300; t += 60) {
    for (const bar of [{ t, o: 100, h: 101, l: 60, c: 100, v: 1 }, { t, o: 100, h: 140, l: 99, c: 99 }]) {
      for (let p = 0; p <= 1; p += 1 / 64) {
        const part = partialMinute(bar, p);
        assert.ok(part.h <= bar.h && part.l >= bar.l, `${t} ${p}: ${part.l}..${part.h}`);
        assert.ok(part.l <= part.c && part.c <= part.h && part.l <= part.o && part.o <= part.h);
      }
    }
  }
});

// Minutes of 2024-06-12 from 10:57, a minute apart, rising one step each.
const minutes = (count, from = "2024-06-12T10:57") =>
  minutesOf(Array.from({ length: count }, (_, i) => [utc(from) + 60 * i, 100 + i, 104 + i, 98 + i, 101 + i, 1, 10]));

test("the live tail: the forming candle alone, or the old one closed and the next one forming", () => {
  const m = minutes(4);
  const forming = formingAt(m, 1, "H1");
  const alone = [{ t: utc("2024-06-12T10:00"), o: 100, h: 105, l: 98, c: 102, v: 20, forming: true }];
  assert.deepEqual(liveTail(m, 1, "H1", 0, null), alone, "progress 0");
  assert.deepEqual(liveTail(m, 3, "H1", 0.5, formingAt(m, 3, "H1")).length, 1, "the last minute of the window");
  assert.deepEqual(liveTail(m, 3, "H1", 0.5, null)[0].forming, true);
  assert.deepEqual(liveTail(minutesOf([]), 0, "H1", 0.5, null), []);

  // Minute 2 (10:59) still belongs to the 10:00 candle.
  const same = liveTail(m, 1, "H1", 0.5, forming);
  assert.equal(same.length, 1);
  assert.deepEqual([same[0].t, same[0].o, same[0].v, same[0].forming], [utc("2024-06-12T10:00"), 100, 25, true]);
  assert.deepEqual(Object.keys(same[0]), ["t", "o", "h", "l", "c", "v", "forming"]);

  // Minute 3 (11:00) opens a new hour.
  const two = liveTail(m, 2, "H1", 0.25, formingAt(m, 2, "H1"));
  assert.equal(two.length, 2);
  assert.deepEqual(two[0], { t: utc("2024-06-12T10:00"), o: 100, h: 106, l: 98, c: 103, v: 30, forming: false });
  const part = partialMinute({ t: m.t[3], o: 103, h: 107, l: 101, c: 104, v: 10 }, 0.25);
  assert.deepEqual(two[1], { ...part, t: utc("2024-06-12T11:00"), v: 2.5, forming: true });
  assert.deepEqual(liveTail(m, 2, "H1", 0.25, null), two, "without a forming candle it is found");
});

test("times and bar slots, across a weekend gap", () => {
  const rows = (times) => times.map((t) => ({ t: utc(t) }));
  const three = rows(["2024-06-12T10:00", "2024-06-12T10:15", "2024-06-12T10:30"]);
  const cases = [["2024-06-12T10:07:30", 0.5], ["2024-06-12T10:45", 3], ["2024-06-12T09:45", -1], ["2024-06-12T10:30", 2]];
  for (const [t, index] of cases) assert.equal(indexOfTime(three, 900, utc(t)), index, t);
  assert.equal(indexOfTime([], 900, 5), 0);
  assert.equal(timeOfIndex([], 900, 5), 0);
  // Before the first row a slot is the rows' mean spacing, when wider than the period.
  const wide = rows(["2024-06-12T10:00", "2024-06-12T12:00"]);
  assert.equal(indexOfTime(wide, 900, utc("2024-06-12T08:00")), -1);
  assert.equal(indexOfTime(rows(["2024-06-12T10:00"]), 900, utc("2024-06-12T09:45")), -1);

  const weekend = rows(["2024-06-14T21:30", "2024-06-14T21:45", "2024-06-16T22:00", "2024-06-16T22:15"]);
  const saturday = indexOfTime(weekend, 900, utc("2024-06-15T12:00"));
  const share = (utc("2024-06-15T12:00") - utc("2024-06-14T21:45")) / (utc("2024-06-16T22:00") - utc("2024-06-14T21:45"));
  assert.ok(Math.abs(saturday - (1 + share)) < 1e-12);
  for (const all of [three, wide, weekend]) {
    for (let t = all[0].t - 7200; t < all.at(-1).t + 7200; t += 337) {
      assert.ok(Math.abs(timeOfIndex(all, 900, indexOfTime(all, 900, t)) - t) < 1e-6, `${t}`);
    }
  }

  assert.equal(slotOfX(1000, 10, 20), 19, "beyond the last slot");
  assert.equal(slotOfX(-5, 10, 20), 0);
  assert.equal(slotOfX(55, 10, 20), 5);
  assert.equal(slotOfX(55, 0, 20), 0);
  assert.equal(slotOfX(55, 10, 0), 0);
  assert.equal(xOfSlot(5, 10), 55);
});
