// Timeframe names, week starts and the chart clock of the page, held to the
// same cases as the back end (tests/fixtures/clock).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  DST,
  TF_SECONDS,
  TF_LIST,
  tfSeconds,
  canonicalTf,
  setWeekStart,
  weekShift,
  setCut,
  cutFor,
  cutting,
  daysCut,
  cutOffset,
  sunday,
} from "../../web/core/timeframes.js";

const instants = JSON.parse(readFileSync(new URL("../fixtures/clock/instants.json", import.meta.url)));

test("the stored timeframes and their seconds, in order", () => {
  assert.deepEqual(TF_LIST, ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"]);
  assert.deepEqual(
    TF_LIST.map((tf) => TF_SECONDS[tf]),
    [60, 300, 900, 1800, 3600, 14400, 86400, 604800],
  );
  assert.ok(Object.isFrozen(TF_SECONDS) && Object.isFrozen(TF_LIST));
});

test("every name has the back end's seconds, and its one spelling is itself", () => {
  for (const [tf, seconds, canonical] of instants.names) {
    assert.equal(tfSeconds(tf), seconds, tf);
    assert.equal(tf !== "" && canonicalTf(tf) === tf, canonical, tf);
  }
  assert.equal(tfSeconds(undefined), 0);
  assert.equal(tfSeconds(null), 0);
});

test("a typed timeframe is brought to its one spelling", () => {
  const cases = [
    ["m60", "H1"], ["M1440", "D1"], ["H24", "D1"], ["M1500", ""], ["M99999", ""], [" h3 ", "H3"],
    ["M90", "M90"], ["M0", ""], ["M05", ""], ["X5", ""], ["d1", "D1"], ["w1", "W1"], ["M120", "H2"],
    ["", ""], [undefined, ""], [null, ""], ["H2 ", "H2"], ["M10080", ""],
  ];
  for (const [typed, want] of cases) assert.equal(canonicalTf(typed), want, String(typed));
});

test("weeks start on Sunday until an instrument asks for Monday", () => {
  assert.equal(weekShift(), 345600);
  // The week of t = 0 begins on the Sunday or the Monday before it.
  assert.equal(Math.floor((0 + weekShift()) / 604800) * 604800 - weekShift(), -345600);
  setWeekStart(true);
  assert.equal(weekShift(), 259200);
  assert.equal(Math.floor((0 + weekShift()) / 604800) * 604800 - weekShift(), -259200);
  const t = 1704664800; // Sunday 2024-01-07 22:00 UTC
  assert.equal(Math.floor((t + weekShift()) / 604800) * 604800 - weekShift(), 1704067200);
  setWeekStart(false);
  assert.equal(Math.floor((t + weekShift()) / 604800) * 604800 - weekShift(), 1704585600);
});

test("a bar request sends the clock exactly where the back end cuts", () => {
  for (const [clock, tf, sent] of instants.cut_for) {
    setCut(clock);
    assert.equal(cutFor(tf), sent, `${clock} ${tf}`);
    assert.equal(cutting(tf), sent !== "", `${clock} ${tf}`);
  }
  setCut("");
});

test("the days are cut whenever a clock other than UTC is set", () => {
  const cases = [["", false], ["0", false], ["nonsense", false], ["60:EU", false], ["0:eu", true], ["240", true]];
  for (const [clock, want] of cases) {
    setCut(clock);
    assert.equal(daysCut(), want, clock);
  }
  setCut("60:xx");
  assert.equal(cutOffset(1718227800), 0, "a text that does not match sets UTC");
  setCut(undefined);
  assert.equal(cutFor("D1"), "");
});

test("the clock's offset agrees with the back end at every instant of the shared cases", () => {
  for (const [clock, t, seconds] of instants.offsets) {
    setCut(clock);
    assert.equal(cutOffset(t), seconds, `${clock} at ${t}`);
  }
  setCut("");
});

test("sundays of a month", () => {
  assert.equal(sunday(2024, 3, 0), 1711843200);
  assert.equal(sunday(2024, 10, 0), 1729987200);
  assert.equal(sunday(2024, 3, 2), 1710028800);
  assert.equal(sunday(2024, 11, 1), 1730592000);
  assert.equal(sunday(2026, 2, 0), 1771718400);
  assert.equal(sunday(2026, 3, 1), 1772323200);
});

test("the page's table holds its zones' rows, ascending, each a change", () => {
  const shapes = { ir: [60, 673216200, 1663788600], au: [96, 636480000, 2138198400], usc: [96, 638956800, 2140671600] };
  assert.deepEqual(Object.keys(DST), ["ir", "au", "usc"]);
  for (const [rule, [n, first, last]] of Object.entries(shapes)) {
    const rows = DST[rule];
    assert.equal(rows.length, n, rule);
    assert.equal(rows[0][0], first, rule);
    assert.equal(rows[n - 1][0], last, rule);
    for (let i = 1; i < n; i++) {
      assert.ok(rows[i - 1][0] < rows[i][0], `${rule} row ${i} ascends`);
      assert.notEqual(rows[i - 1][1], rows[i][1], `${rule} row ${i} changes the offset`);
    }
  }
  assert.ok(Object.isFrozen(DST) && Object.isFrozen(DST.ir));
});
