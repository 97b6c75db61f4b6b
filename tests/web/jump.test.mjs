// The go-to dialog's arithmetic: typed times, wall times of the chart clock
// and their UTC moments, the sessions open at an hour, the random jump.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readTime, wallMoment, fromWall, zoneAhead, openSessions, randomMoment } from "../../web/replay/jump.js";
import { setZone } from "../../web/core/tz.js";
import { utc } from "./minutes-fixture.mjs";

afterEach(() => setZone("UTC"));

test("typed times: Persian and Arabic-Indic digits and four separators; out-of-range refused", () => {
  const cases = [
    ["14:30", { h: 14, mi: 30 }], ["۱۴:۳۰", { h: 14, mi: 30 }], ["١٤:٣٠", { h: 14, mi: 30 }], ["14.30", { h: 14, mi: 30 }],
    ["14/30", { h: 14, mi: 30 }], ["14٫30", { h: 14, mi: 30 }], [" 9 : 05 ", { h: 9, mi: 5 }], ["24:00", null], ["9:5", null],
    ["12:60", null], ["", null], ["noon", null],
  ];
  for (const [text, want] of cases) assert.deepEqual(readTime(text), want, text);
  assert.equal(wallMoment("2024-07-01", ""), utc("2024-07-01T00:00"), "an empty time is midnight");
  assert.equal(wallMoment("2024-07-01", "10:00"), utc("2024-07-01T10:00"));
  assert.equal(wallMoment("2024-02-30", "10:00"), null);
  assert.equal(wallMoment("2024-07-01", "25:00"), null);
});

test("a wall time of the chart clock and its moment in UTC", () => {
  assert.equal(fromWall(wallMoment("2024-07-01", "10:00")), utc("2024-07-01T10:00"), "on UTC");
  setZone("Europe/Athens");
  assert.equal(zoneAhead(utc("2024-07-01T07:00")), 3 * 3600);
  assert.equal(fromWall(wallMoment("2024-07-01", "10:00")), utc("2024-07-01T07:00"), "Athens in summer");
  assert.equal(fromWall(wallMoment("2024-01-15", "10:00")), utc("2024-01-15T08:00"), "Athens in winter");
  // Just after the spring change the offset of the corrected time is taken.
  assert.equal(fromWall(wallMoment("2024-03-31", "04:30")), utc("2024-03-31T01:30"));
  setZone("Broker/NewYorkClose");
  assert.equal(fromWall(wallMoment("2024-01-16", "00:00")), utc("2024-01-15T22:00"));
});

test("the sessions open at an hour, and a random jump never lands in the last 5 %", () => {
  assert.deepEqual(openSessions(12).map((s) => s.id), ["london", "newyork"]);
  assert.deepEqual(openSessions(23).map((s) => s.id), ["sydney"]);
  assert.deepEqual(openSessions(7.5).map((s) => s.id), ["tokyo", "london"]);
  assert.deepEqual(openSessions(-1).map((s) => s.id), ["sydney"], "an hour before midnight");
  const [first, last] = [utc("2020-01-01T00:00"), utc("2024-01-01T00:00")];
  for (const r of [0, 0.5, 0.999999]) {
    const t = randomMoment(first, last, r);
    assert.ok(t >= first && t < first + 0.95 * (last - first), `${r}`);
  }
  assert.ok(Math.abs(randomMoment(first, last, 1) - (first + 0.95 * (last - first))) < 1e-6);
  for (let k = 0; k < 200; k++) assert.ok(randomMoment(first, last) < first + 0.95 * (last - first));
});
