// The preference mirror of the desktop page against a fake store, a fake
// back end and fake timers: the set it sends, when it sends, and what it
// adopts at start.
import { test, mock, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { FakeStorage, fakeBackEnd, settle, freshPrefs } from "./prefs-fakes.mjs";
import { STORAGE_KEYS } from "../../web/core/storekeys.js";

const realFetch = globalThis.fetch;
let store;

beforeEach(() => {
  store = new FakeStorage();
  globalThis.localStorage = store;
});

afterEach(() => {
  globalThis.fetch = realFetch;
  delete globalThis.localStorage;
  mock.timers.reset();
});

// The back end's count of a set: one line, ", " and ": ", ASCII escapes.
function counted(set) {
  const ascii = JSON.stringify(set).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
  const n = Object.keys(set).length;
  return ascii.length + n + Math.max(0, n - 1);
}

test("the set leaves out what is never mirrored and keeps to the caps", async () => {
  const prefs = await freshPrefs();
  for (const [k, v] of Object.entries({
    "qv.autosave.v1": "run",
    "qv.autosave.owner": '{"tab":"a","at":1}',
    "journal.shot.v2.EURUSD-1": "thumb",
    "journal.diary.v1": "{}",
    "drawings.by.market.v1": "{}",
    "qv.web.owner.v1": "7",
    big: "x".repeat(8193),
    max: "y".repeat(8192),
    b: "22",
    a: "22",
    c: "1",
  })) store.setItem(k, v);
  assert.deepEqual(Object.keys(prefs.prefsHere()), ["c", "a", "b", "max"]);
  // The register of storage keys leaves out at least these.
  for (const key of prefs.NOT_MIRRORED) {
    assert.equal(STORAGE_KEYS.find((r) => r.key === key)?.mirrored, false, key);
  }
});

test("a pair that does not fit is skipped and the walk goes on", async () => {
  const prefs = await freshPrefs();
  for (let i = 0; i < 6; i++) store.setItem(`p${i}`, "p".repeat(7000));
  store.setItem("q".repeat(8000), "q".repeat(7500)); // costs more than the room left
  store.setItem("r", "r".repeat(8000)); // a later, cheaper pair still fits
  store.setItem("s", "s".repeat(8100)); // no room for this one
  assert.deepEqual(Object.keys(prefs.prefsHere()), ["p0", "p1", "p2", "p3", "p4", "p5", "r"]);
});

test("the set keeps within the back end's measure, which counts six per letter outside ASCII", async () => {
  const prefs = await freshPrefs();
  store.setItem("en", "x".repeat(5000));
  store.setItem("fa1", "\u0645".repeat(8000));
  store.setItem("fa2", "\u0645".repeat(8001));
  store.setItem("tail", "\u0645".repeat(2000));
  const set = prefs.prefsHere();
  // Well within the page's own room, but the second long Persian text
  // would take the copy past what the back end keeps.
  assert.deepEqual(Object.keys(set), ["tail", "en", "fa1"]);
  assert.ok(counted(set) <= prefs.PREFS_LIMIT, String(counted(set)));
  assert.ok(counted({ ...set, fa2: store.getItem("fa2") }) > prefs.PREFS_LIMIT);
  assert.equal(prefs.backEndLength('a"\\\n\u0001\u007f\u0645\ud83d\ude00'), 2 + 1 + 2 + 2 + 2 + 6 + 6 + 6 + 12);
});

test("it sends only what changed, and not again after a refusal", async () => {
  const prefs = await freshPrefs();
  const server = fakeBackEnd({});
  store.setItem("chart.tf.v1", "H1");
  assert.equal(await prefs.adoptPrefs(), 0);
  await prefs.mirrorPrefs();
  await prefs.mirrorPrefs();
  assert.deepEqual(server.sent, [{ "chart.tf.v1": "H1" }]);

  store.setItem("chart.tf.v1", "M5");
  server.answer = { ok: false, why: "too big to mirror" };
  await prefs.mirrorPrefs();
  await prefs.mirrorPrefs();
  assert.equal(server.sent.length, 2, "a refused copy is not sent again until the store changes");

  store.setItem("chart.type.v1", "bars");
  server.sendFails = 1;
  await prefs.mirrorPrefs();
  assert.equal(server.sent.length, 2);
  await prefs.mirrorPrefs();
  assert.deepEqual(server.sent.at(-1), { "chart.tf.v1": "M5", "chart.type.v1": "bars" });
});

test("adoption never writes over an item, counts what reads back, and sends no old document", async () => {
  const prefs = await freshPrefs();
  store.setItem("chart.tf.v1", "M5");
  const server = fakeBackEnd({
    "chart.tf.v1": "H1",
    "chart.type.v1": "candles",
    "journal.diary.v1": '{"2024-01-01": {}}',
    "qv.autosave.v1": "someone else's run",
    // An older copy's owner record names a window of another store.
    "qv.autosave.owner": '{"tab":"elsewhere","at":1}',
    "chart.opts.v1": "refused",
    "chart.mode.v1": 5,
  });
  store.refuse.add("chart.opts.v1");
  assert.equal(await prefs.adoptPrefs(), 2);
  assert.deepEqual(store.entries(), {
    "chart.tf.v1": "M5",
    "chart.type.v1": "candles",
    "journal.diary.v1": '{"2024-01-01": {}}',
  });
  await prefs.mirrorPrefs();
  assert.deepEqual(server.sent, [{ "chart.tf.v1": "M5", "chart.type.v1": "candles" }]);

  // A store that takes nothing counts nothing.
  const full = await freshPrefs();
  store = new FakeStorage();
  store.drop = true;
  globalThis.localStorage = store;
  assert.equal(await full.adoptPrefs(), 0);
});

test("nothing is sent before the copy was read; each tick tries the read again", async () => {
  mock.timers.enable({ apis: ["setInterval"] });
  const prefs = await freshPrefs();
  const server = fakeBackEnd({ "chart.tf.v1": "D1" });
  server.readFails = 2;
  store.setItem("chart.type.v1", "line");
  assert.equal(await prefs.adoptPrefs(), 0);
  prefs.startMirroring();
  await settle();
  assert.equal(server.reads, 2);
  assert.deepEqual(server.sent, []);
  mock.timers.tick(prefs.SEND_EVERY);
  await settle();
  // Read at last: adopted without a reload, then sent with what the page had.
  assert.equal(server.reads, 3);
  assert.equal(store.getItem("chart.tf.v1"), "D1");
  assert.deepEqual(server.sent, [{ "chart.tf.v1": "D1", "chart.type.v1": "line" }]);
  mock.timers.tick(prefs.SEND_EVERY);
  await settle();
  assert.equal(server.reads, 3);
  assert.equal(server.sent.length, 1);
});

test("outside web mode the store is always the page's own", async () => {
  const prefs = await freshPrefs();
  assert.equal(prefs.storeIsMine(), true);
  assert.equal(prefs.keepToTheAccount({ signed_in: true, account: { id: 7 } }), false);
  assert.equal(store.getItem("qv.web.owner.v1"), null);
});
