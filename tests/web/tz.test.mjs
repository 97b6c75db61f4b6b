// The chart clock zones: the kept choice, the clock rules they give, and
// calendar parts and offsets read through the platform's zone database.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { cutFor } from "../../web/core/replay.js";
import { memoryStorage } from "../../web/core/i18n.js";
import { utc } from "./minutes-fixture.mjs";

// A fresh copy of the module, as a page load finds it, over the given storage.
let copies = 0;
async function freshTz(storage) {
  globalThis.localStorage = storage;
  return import(`../../web/core/tz.js?copy=${++copies}`);
}

afterEach(() => {
  delete globalThis.localStorage;
});

const throwing = {
  getItem() {
    throw new Error("refused");
  },
  setItem() {
    throw new Error("refused");
  },
};

test("the kept zone: a known id, else UTC, whatever storage holds or does", async () => {
  for (const [what, storage] of [["unknown", { "chart.tz.v1": "Mars/Base" }], ["empty", {}], ["throwing", null]]) {
    let store = throwing;
    if (storage) {
      store = memoryStorage();
      for (const [k, v] of Object.entries(storage)) store.setItem(k, v);
    }
    const tz = await freshTz(store);
    assert.equal(tz.zone(), "UTC", what);
    tz.setZone("Asia/Tokyo");
    assert.equal(tz.zone(), "Asia/Tokyo", `${what}: set for this load`);
  }
  const store = memoryStorage();
  store.setItem("chart.tz.v1", "Etc/GMT-3");
  const tz = await freshTz(store);
  assert.equal(tz.zone(), "Etc/GMT-3");
  tz.setZone("Europe/Paris");
  assert.deepEqual([tz.zone(), store.getItem("chart.tz.v1")], ["UTC", "UTC"], "an unlisted id is stored as UTC");
  tz.setZone("Broker/NewYorkClose");
  assert.equal(store.getItem("chart.tz.v1"), "Broker/NewYorkClose");
});

test("the tables and the rule each zone gives", async () => {
  const tz = await freshTz(memoryStorage());
  assert.deepEqual(tz.BROKERS.map((z) => z.id), ["Europe/Athens", "Broker/NewYorkClose", "UTC"]);
  assert.equal(tz.OFFSETS.length, 27);
  assert.deepEqual([tz.OFFSETS[0], tz.OFFSETS[12], tz.OFFSETS[15], tz.OFFSETS[26]], [
    { id: "Etc/GMT+12", label: "UTC-12" },
    { id: "UTC", label: "UTC+0" },
    { id: "Etc/GMT-3", label: "UTC+3" },
    { id: "Etc/GMT-14", label: "UTC+14" },
  ]);
  const cuts = [
    ["Etc/GMT-14", "840"], ["Etc/GMT+12", "-720"], ["Etc/GMT-3", "180"], ["Asia/Dubai", "240"],
    ["Europe/Paris", ""], ["UTC", ""], ["Europe/Athens", "120:eu"], ["Broker/NewYorkClose", "120:us"],
    ["America/Chicago", "-360:usc"], ["Asia/Tehran", "210:ir"], ["Australia/Sydney", "600:au"], [undefined, ""],
  ];
  for (const [id, rule] of cuts) assert.equal(tz.cutOf(id), rule, String(id));
  const names = [["Etc/GMT-3", "UTC+3"], ["Asia/Tokyo", "Tokyo"], ["UTC", "World time"], ["Europe/Athens", "Broker clock"], ["Mars/Base", "Time zone"]];
  for (const [id, name] of names) assert.equal(tz.shortName(id), name, id);
  assert.equal(tz.shortName(), "World time", "the current zone");
});

test("crypto is cut in UTC whatever the zone", async () => {
  const tz = await freshTz(memoryStorage());
  tz.setZone("Europe/Athens");
  tz.applyCut({ symbol: "BTCUSDT", group: "crypto" });
  assert.equal(cutFor("D1"), "");
  tz.applyCut({ symbol: "EURUSD", group: "forex" });
  assert.equal(cutFor("D1"), "120:eu");
  tz.applyCut(null);
  assert.equal(cutFor("D1"), "");
});

test("calendar parts and offsets on the 2024 instants", async () => {
  const tz = await freshTz(memoryStorage());
  assert.deepEqual(tz.parts(utc("2024-01-15T22:00"), "Broker/NewYorkClose"), { y: 2024, mo: 0, d: 16, h: 0, mi: 0, wd: 2 });
  assert.deepEqual(tz.parts(utc("2024-07-15T21:00"), "Broker/NewYorkClose"), { y: 2024, mo: 6, d: 16, h: 0, mi: 0, wd: 2 });
  assert.deepEqual(tz.parts(utc("2024-06-12T21:30"), "Asia/Tehran"), { y: 2024, mo: 5, d: 13, h: 1, mi: 0, wd: 4 });
  assert.deepEqual(tz.parts(utc("2024-03-10T23:59"), "UTC"), { y: 2024, mo: 2, d: 10, h: 23, mi: 59, wd: 0 });
  assert.deepEqual(tz.parts(utc("2024-01-01T00:00"), "Not/AZone"), tz.parts(utc("2024-01-01T00:00"), "UTC"), "a zone the platform refuses reads as UTC");

  const offsets = [
    ["Asia/Tehran", "2024-03-01", "+3:30"], ["Asia/Tehran", "2024-08-01", "+3:30"],
    ["America/New_York", "2024-07-01", "-4"], ["America/New_York", "2024-01-15", "-5"], ["UTC", "2024-07-01", "+0"],
    ["Broker/NewYorkClose", "2024-07-01", "+3"], ["Broker/NewYorkClose", "2024-01-15", "+2"], ["Etc/GMT-14", "2024-01-15", "+14"],
    ["Asia/Kolkata", "2024-01-15", "+5:30"], ["Not/AZone", "2024-01-15", ""],
  ];
  for (const [id, day, want] of offsets) assert.equal(tz.offsetNow(id, utc(`${day}T12:00`) * 1000), want, `${id} ${day}`);
  assert.match(tz.offsetNow("UTC"), /^\+0$/);

  assert.equal(tz.clockDate(undefined), "—");
  assert.equal(tz.clockDate("1718226000"), "—", "a time that is no number");
  assert.equal(tz.clockTime(0), "00:00");
  assert.equal(tz.clockDate(utc("2024-06-12T21:30")), "2024-06-12");
  tz.setZone("Europe/Athens");
  assert.deepEqual([tz.clockDate(utc("2024-06-12T21:30")), tz.clockTime(utc("2024-06-12T21:30"))], ["2024-06-13", "00:30"]);
  assert.equal(tz.clockTime(Number.NaN), "—");
});
