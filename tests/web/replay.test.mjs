// The page's candles from minutes, held to the back end's roll-up through the
// shared fixture (tests/fixtures/clock): period starts, whole runs of
// minutes, the autumn change, and the single-minute lookups the replay makes.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  periodStart,
  periodStartOf,
  minute,
  indexBefore,
  firstOfPeriod,
  prevCandleIndex,
  nextIsSameCandle,
  nextCandleIndex,
  candleOf,
  formingAt,
  advanceForming,
  aggregate,
  setCut,
  setWeekStart,
} from "../../web/core/replay.js";
import { minutesOf, utc } from "./minutes-fixture.mjs";
import { indexBefore as indexBeforeOfData, periodStart as periodStartOfData } from "../../web/core/data.js";

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fixtures/clock/${name}`, import.meta.url)));
const instants = fixture("instants.json");
const runs = fixture("runs.json").cases;
const autumn = fixture("autumn.json").cases;

const row = (c) => [c.t, c.o, c.h, c.l, c.c, c.v];

function useClock({ clock, week }) {
  setCut(clock);
  setWeekStart(week === "mon");
}

afterEach(() => {
  setCut("");
  setWeekStart(false);
});

test("candles start where the back end starts them", () => {
  for (const [clock, week, tf, t, start] of instants.starts) {
    useClock({ clock, week });
    assert.equal(periodStart(t, tf), start, `${clock} ${week} ${tf} ${t}`);
  }
});

test("without a clock, periods are UTC's grid, restarted at midnight for lengths the day does not hold", () => {
  const cases = [
    ["2024-06-12T10:07:30", "M15", "2024-06-12T10:00:00"],
    ["2024-06-12T21:30", "H4", "2024-06-12T20:00"],
    ["2024-06-12T23:57", "M7", "2024-06-12T23:55"],
    ["2024-06-13T00:01", "M7", "2024-06-13T00:00"],
    ["2024-01-07T22:00", "W1", "2024-01-07T00:00"],
    ["2024-06-12T10:07", "nonsense", "2024-06-12T10:07"],
  ];
  for (const [t, tf, start] of cases) assert.equal(periodStart(utc(t), tf), utc(start), `${tf} ${t}`);
  setWeekStart(true);
  assert.equal(periodStart(utc("2024-01-07T22:00"), "W1"), utc("2024-01-01T00:00"));
});

test("a length in seconds follows its timeframe when it has a name, else plain UTC flooring", () => {
  useClock({ clock: "120:eu", week: "sun" });
  const t = utc("2024-06-12T21:30");
  for (const [seconds, tf] of [[3600, "H1"], [2700, "M45"], [14400, "H4"], [86400, "D1"], [604800, "W1"], [7200, "H2"]]) {
    assert.equal(periodStartOf(t, seconds), periodStart(t, tf), `${seconds}`);
  }
  assert.equal(periodStartOf(t, 86400), 1718226000, "the day of the clock");
  assert.equal(periodStartOf(t, 172800), Math.floor(t / 172800) * 172800, "two days are never cut");
  assert.equal(periodStartOf(t, 90), Math.floor(t / 90) * 90);
});

test("the data module hands out the same period start and index lookup", () => {
  assert.equal(periodStartOfData, periodStart);
  assert.equal(indexBeforeOfData, indexBefore);
});

// Every way the page finds candles, against the fixture's candles: the whole
// run at once, minute by minute through `advanceForming`, and each minute's
// own lookups.
function checkCandles({ note, tf, minutes, candles }) {
  const m = minutesOf(minutes);
  const what = note ?? tf;
  assert.deepEqual(aggregate(m, tf).map(row), candles, `${what}: aggregate`);

  const walked = [];
  let forming = null;
  for (let i = 0; i < m.n; i++) {
    const next = advanceForming(forming, minute(m, i), tf);
    if (next !== forming) walked.push(next);
    forming = next;
  }
  assert.deepEqual(walked.map(row), candles, `${what}: minute by minute`);

  // Each minute is in the last candle stamped at or before it: a candle's
  // first minute is the first one at or after its stamp.
  const candleOfMinute = minutes.map(([t]) => candles.findLastIndex(([stamp]) => stamp <= t));
  for (let i = 0; i < m.n; i++) {
    const c = candleOfMinute[i];
    const first = candleOfMinute.indexOf(c);
    const last = candleOfMinute.lastIndexOf(c);
    assert.equal(firstOfPeriod(m, i, tf), first, `${what}: first minute of minute ${i}`);
    assert.equal(prevCandleIndex(m, i, tf), first - 1, `${what}: before the candle of minute ${i}`);
    assert.equal(nextIsSameCandle(m, i, tf), i < last, `${what}: minute ${i + 1} in the candle of ${i}`);
    const grown = formingAt(m, i, tf);
    const whole = candles[c];
    assert.equal(grown.t, whole[0], `${what}: forming candle of minute ${i}`);
    if (i === last) assert.deepEqual(row(grown), whole, `${what}: the candle at its last minute`);
    const closedNext = candleOfMinute[i + 1] === undefined ? null : candleOfMinute.lastIndexOf(candleOfMinute[i + 1]);
    assert.equal(nextCandleIndex(m, i, tf), closedNext === m.n - 1 ? null : closedNext, `${what}: next candle after ${i}`);
  }
}

test("minute runs make the back end's candles, in every clock of the fixture", () => {
  for (const c of runs) {
    useClock(c);
    checkCandles(c);
  }
});

test("a run the autumn change sends back joins the candle before it, however the minutes are walked", () => {
  for (const c of autumn) {
    useClock(c);
    checkCandles(c);
  }
});

// Minutes from `from` (an ISO time) one minute apart, each opening at its
// index and closing one step higher.
function minutesFrom(from, count) {
  const t0 = utc(from);
  return minutesOf(Array.from({ length: count }, (_, i) => [t0 + 60 * i, 100 + i, 105 + i, 95 + i, 101 + i, 2, 1]));
}

test("the edges of the candle lookups", () => {
  const m = minutesFrom("2024-06-12T10:00", 30);
  const stamps = aggregate(m, "M15").map((c) => c.t);
  assert.deepEqual(stamps, [utc("2024-06-12T10:00"), utc("2024-06-12T10:15")]);
  assert.deepEqual(aggregate(m, "M15", 3, 5), [], "from after to");
  assert.deepEqual(row(aggregate(m, "M15", 20, 17)[0]), [utc("2024-06-12T10:15"), 117, 125, 112, 121, 4]);

  assert.equal(candleOf(m, 5, 4, 0), null);
  assert.equal(candleOf(m, 0, m.n, 0), null);
  assert.deepEqual(candleOf(m, 2, 4, 7), { t: 7, o: 102, h: 109, l: 97, c: 105, sp: 2, v: 3 }, "the first minute's spread");

  // The wall holds the forming candle to the minutes that have happened.
  assert.equal(formingAt(m, 20, "M15", utc("2024-06-12T10:14")), null, "the wall before the candle's first minute");
  assert.deepEqual(row(formingAt(m, 20, "M15", m.t[20])), [utc("2024-06-12T10:15"), 115, 125, 110, 121, 6]);
  assert.deepEqual(row(formingAt(m, 20, "M15", m.t[17] + 30)), [utc("2024-06-12T10:15"), 115, 122, 110, 118, 3]);
  assert.equal(formingAt(m, 30, "M15"), null);
  assert.equal(formingAt(minutesOf([]), 0, "M15"), null);

  assert.equal(nextCandleIndex(m, 29, "M15"), null, "at the last minute");
  assert.equal(nextCandleIndex(m, 14, "M15"), null, "the next candle goes on past the window");
  assert.equal(nextCandleIndex(m, 5, "M15"), 14, "minute 6 is still in the first candle, closed by minute 15");
  assert.equal(nextCandleIndex(minutesFrom("2024-06-12T10:00", 31), 14, "M15"), 29);
  assert.equal(nextIsSameCandle(m, 14, "M15"), false);
  assert.equal(nextIsSameCandle(m, 13, "M15"), true);
  assert.equal(nextIsSameCandle(m, 29, "M15"), false);

  assert.equal(indexBefore(minutesOf([]), 5, 0), -1);
  assert.equal(indexBefore(m, 29, m.t[0]), -1);
  assert.equal(indexBefore(m, 99, m.t[15]), 14, "from past the end starts at the last minute");
  assert.equal(indexBefore(m, 3, m.t[15]), 3);
});

test("the forming candle grows in place and a new period starts a new one", () => {
  const m = minutesFrom("2024-06-12T10:13", 4);
  const first = advanceForming(null, minute(m, 0), "M15");
  assert.deepEqual(row(first), [utc("2024-06-12T10:00"), 100, 105, 95, 101, 1]);
  const same = advanceForming(first, minute(m, 1), "M15");
  assert.equal(same, first);
  assert.deepEqual(row(same), [utc("2024-06-12T10:00"), 100, 106, 95, 102, 2]);
  const before = { ...same };
  const next = advanceForming(same, minute(m, 2), "M15");
  assert.notEqual(next, same);
  assert.deepEqual(next, { ...minute(m, 2), t: utc("2024-06-12T10:15") });
  assert.deepEqual(same, before, "the old candle is left as it was");
  // A candle of another timeframe (not stamped at its own period start) is not grown.
  assert.notEqual(advanceForming({ ...minute(m, 3), t: m.t[3] }, minute(m, 3), "M15"), null);
  assert.equal(advanceForming({ ...minute(m, 2), t: m.t[2] }, minute(m, 3), "M15").t, utc("2024-06-12T10:15"));
});
