// The preference mirror in the hosted web version: the browser store tied
// to the signed-in account, step by step, and whether the store is still
// this page load's.
import { test, before, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { FakeStorage, fakeBackEnd, freshPrefs } from "./prefs-fakes.mjs";

const realFetch = globalThis.fetch;
const hadWindow = "window" in globalThis;
let store, session, reloads, listeners;

before(() => {
  // The page mode is read once, when the mode module loads.
  globalThis.window = { TOLMAR_WEB: true };
});

after(() => {
  if (!hadWindow) delete globalThis.window;
});

beforeEach(() => {
  store = new FakeStorage();
  session = new FakeStorage({ "qv.k": "key" });
  reloads = 0;
  listeners = [];
  globalThis.localStorage = store;
  globalThis.sessionStorage = session;
  globalThis.location = { reload: () => (reloads += 1) };
  globalThis.addEventListener = (name, fn) => listeners.push([name, fn]);
  delete globalThis.__qvReloading;
});

afterEach(() => {
  globalThis.fetch = realFetch;
  for (const name of ["localStorage", "sessionStorage", "location", "addEventListener", "__qvReloading"]) delete globalThis[name];
});

const signedIn = (id) => ({ signed_in: true, account: { id, username: "u" } });
const signedOut = { signed_in: false, home: "https://shop.example" };

test("the first account to sign in claims the store and reloads once", async () => {
  const prefs = await freshPrefs();
  assert.equal(prefs.keepToTheAccount(signedOut), false, "nobody, and no owner");
  assert.equal(prefs.keepToTheAccount({ problem: "a pairing answer" }), false, "no account state");
  assert.equal(reloads, 0);
  store.setItem("chart.tf.v1", "H1");
  assert.equal(prefs.keepToTheAccount(signedIn(7)), true);
  assert.equal(store.getItem("qv.web.owner.v1"), "7");
  assert.equal(store.getItem("chart.tf.v1"), "H1", "a first claim keeps what the store has");
  assert.equal(reloads, 1);
  assert.equal(globalThis.__qvReloading, true);
  assert.equal(prefs.storeIsMine(), false, "handed over to the reload");
});

test("a claim that does not read back is no claim", async () => {
  const prefs = await freshPrefs();
  store.drop = true;
  assert.equal(prefs.keepToTheAccount(signedIn(7)), false);
  assert.equal(reloads, 0);
  store.drop = false;
  store.broken = true;
  assert.equal(prefs.keepToTheAccount(signedIn(7)), false, "an owner that cannot be read");
});

test("the owner's own page sends once the copy was read, and only then", async () => {
  store.setItem("qv.web.owner.v1", "7");
  store.setItem("chart.tf.v1", "H1");
  const prefs = await freshPrefs();
  const server = fakeBackEnd({ "chart.type.v1": "bars" });
  assert.equal(prefs.keepToTheAccount(signedIn(7)), false);
  await prefs.sendPrefsNow();
  await prefs.mirrorPrefs();
  assert.deepEqual(server.sent, [], "not the store's until the copy was read");
  assert.equal(await prefs.adoptPrefs(), 1);
  assert.equal(prefs.keepToTheAccount(signedIn(7)), false);
  await prefs.sendPrefsNow();
  assert.deepEqual(server.sent, [{ "chart.tf.v1": "H1", "chart.type.v1": "bars" }]);
  assert.equal(prefs.storeIsMine(), true);
  assert.equal(reloads, 0);
});

test("another account, or signing out, hands the store over empty but for the language", async () => {
  for (const [state, owner] of [
    [signedIn(9), "9"],
    [signedOut, null],
  ]) {
    store = new FakeStorage({ "qv.web.owner.v1": "7", "qv.web.lang.v1": "fa", "chart.tf.v1": "H1" });
    session = new FakeStorage({ "qv.tab": "1" });
    globalThis.localStorage = store;
    globalThis.sessionStorage = session;
    reloads = 0;
    const prefs = await freshPrefs();
    const server = fakeBackEnd({});
    await prefs.adoptPrefs();
    assert.equal(prefs.keepToTheAccount(signedIn(7)), false);
    assert.equal(prefs.keepToTheAccount(state), true);
    assert.deepEqual(store.entries(), owner ? { "qv.web.lang.v1": "fa", "qv.web.owner.v1": owner } : { "qv.web.lang.v1": "fa" });
    assert.deepEqual(session.entries(), {});
    assert.equal(reloads, 1);
    assert.equal(prefs.storeIsMine(), false);
    await prefs.sendPrefsNow();
    assert.deepEqual(server.sent, [], "a page that handed its store over sends nothing");
  }
});

test("a store taken over in another tab is no longer this page's", async () => {
  store.setItem("qv.web.owner.v1", "7");
  const prefs = await freshPrefs();
  assert.equal(prefs.storeIsMine(), true);
  const [, onStorage] = listeners.find(([name]) => name === "storage");
  onStorage({ key: "chart.tf.v1" });
  assert.equal(reloads, 0, "another key changing is no hand-over");
  store.setItem("qv.web.owner.v1", "9");
  assert.equal(prefs.storeIsMine(), false);
  onStorage({ key: "qv.web.owner.v1" });
  assert.equal(reloads, 1);
  assert.equal(globalThis.__qvReloading, true);

  // An owner that could not be read when the page loaded: the first answer
  // becomes this page's; a failing read answers true.
  store.broken = true;
  const late = await freshPrefs();
  store.broken = false;
  assert.equal(late.storeIsMine(), true);
  store.setItem("qv.web.owner.v1", "10");
  assert.equal(late.storeIsMine(), false);
  store.broken = true;
  assert.equal(late.storeIsMine(), true);
});
