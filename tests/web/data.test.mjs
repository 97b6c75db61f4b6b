// The page's API client against a fake fetch: the failure count and the
// lost-server hook, refused answers and their breadcrumbs, the requests each
// wrapper sends, the bars and ticks requests with their own rules, and the
// bar decoder.
import { test, mock, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { api, at, BASE, Bars, rowOf, toRows, recordWith, whenServerLost, whenKeyRefused, keyRefusedIn, keyOutOfDate, beforeGoingQuiet, NO_ANSWER, serverAnswering, whenReachChanges, noteAnswer, noteNoAnswer, isUnanswered, tooBusy } from "../../web/core/data.js";

const realFetch = globalThis.fetch;
let calls;
let answers;

// Each request takes the next scripted answer: a Response, or a function of
// (url, options) giving one (or throwing, for a request that got no answer).
function script(...next) {
  answers.push(...next);
}
const down = () => {
  throw new TypeError("fetch failed");
};
const ok = (value = {}) => new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } });
const said = (status, body) => new Response(body, { status, headers: { "Content-Type": "application/json" } });

let lost;
let crumbs;

beforeEach(() => {
  calls = [];
  answers = [];
  lost = [];
  crumbs = [];
  globalThis.fetch = async (url, options) => {
    calls.push({ url, options });
    const next = answers.shift();
    assert.ok(next, `no answer scripted for ${url}`);
    return typeof next === "function" ? next(url, options) : next;
  };
  whenServerLost((n) => lost.push(n));
  recordWith((area, message, extra) => crumbs.push([area, message, extra]));
});

afterEach(() => {
  globalThis.fetch = realFetch;
  mock.timers.reset();
});

// Resets the shared failure count with one answered request.
async function answered() {
  script(ok());
  await api.config();
  calls.length = 0;
}

test("the third request in a row that gets no answer tells the lost-server hook, once", async () => {
  await answered();
  for (let i = 1; i <= 4; i++) {
    script(down);
    await assert.rejects(api.instruments(), TypeError);
    assert.deepEqual(lost, i < 3 ? [] : [3], `after failure ${i}`);
  }
  // An answer starts the count again; three new failures tell the hook again.
  script(ok({ instruments: [] }));
  assert.deepEqual(await api.instruments(), { instruments: [] });
  script(down, down, down);
  for (let i = 0; i < 3; i++) await assert.rejects(api.instruments());
  assert.deepEqual(lost, [3, 3]);
});

test("the program counts as gone from the third unanswered request until any answer, heartbeats included", async () => {
  await answered();
  const told = [];
  whenReachChanges((answering) => told.push(answering));
  script(down, down);
  for (let i = 0; i < 2; i++) {
    const e = await api.jobs().catch((x) => x);
    assert.equal(isUnanswered(e), true, "a request with no answer is told from a refusal");
  }
  assert.equal(serverAnswering(), true, "two misses are not yet a program gone");
  noteNoAnswer(); // the heartbeat's miss counts with the rest
  assert.equal(serverAnswering(), false);
  assert.deepEqual(told, [false]);
  noteNoAnswer();
  assert.deepEqual(told, [false], "told once while it stays gone");
  // A refusal is an answer: the program is back. (A refusal of the key is
  // one too, but it stops the background calls for good: the last test.)
  script(said(500, JSON.stringify({ error: "a fault" })));
  const refused = await api.jobs().catch((x) => x);
  assert.equal(isUnanswered(refused), false);
  assert.equal(serverAnswering(), true);
  assert.deepEqual(told, [false, true]);
  noteAnswer();
  assert.deepEqual(told, [false, true], "an answer while answering tells nobody");
  assert.equal(isUnanswered(new TypeError("x is not a function")), false, "a fault of the page is no lost answer");
});

test("requests that fail together tell the hook when the third failure lands", async () => {
  await answered();
  let fail;
  const waiting = new Promise((_, reject) => {
    fail = reject;
  });
  script(
    () => waiting,
    () => waiting,
    () => waiting,
  );
  const all = [api.jobs(), api.folders(), api.sessions()].map((p) => p.catch((e) => e));
  assert.deepEqual(lost, []);
  fail(new TypeError("fetch failed"));
  const errors = await Promise.all(all);
  assert.ok(errors.every((e) => e instanceof TypeError));
  assert.deepEqual(lost, [3]);
});

test("a refused answer reached the server: it resets the count and rejects with status and body", async () => {
  await answered();
  script(down, down);
  await assert.rejects(api.journal());
  await assert.rejects(api.journal());
  const body = JSON.stringify({ error: "x".repeat(300), mark: "Boom@routes.cpp:go" });
  script(said(500, body));
  const e = await api.log(5).catch((e) => e);
  assert.equal(e.message, `500 ${body}`);
  assert.equal(e.answered, true);
  assert.equal(e.status, 500);
  assert.deepEqual(crumbs, [["api", "500 /api/log?lines=5", body.slice(0, 200)]]);
  assert.equal(calls.at(-1).url, `${BASE}/api/log?lines=5`);
  // The count started again: two more failures do not make three.
  script(down, down);
  await assert.rejects(api.journal());
  await assert.rejects(api.journal());
  assert.deepEqual(lost, []);
});

test("an answer that is not JSON, or a refused body that breaks off, rejects without a breadcrumb", async () => {
  script(new Response("<html>", { status: 200 }));
  await assert.rejects(api.config(), SyntaxError);
  const broken = new ReadableStream({
    start(c) {
      c.enqueue(new TextEncoder().encode("part of it"));
      c.error(new Error("the connection broke"));
    },
  });
  script(new Response(broken, { status: 502 }));
  await assert.rejects(api.config(), /the connection broke/);
  assert.deepEqual(crumbs, []);
  // Neither counted as a failure to reach the server.
  script(down, down);
  await assert.rejects(api.config());
  await assert.rejects(api.config());
  assert.deepEqual(lost, []);
});

test("each wrapper sends its method, address and body", async () => {
  const json = "application/json";
  const cases = [
    [() => api.instruments(), "GET", "/api/instruments"],
    [() => api.funding("BTC/USDT perp"), "GET", "/api/funding?symbol=BTC%2FUSDT%20perp"],
    [() => api.updateFetch(), "POST", "/api/update", { do: "fetch" }],
    [() => api.updateJob(), "GET", "/api/update?job=1"],
    [() => api.updateRun(), "POST", "/api/update", { do: "run" }],
    [() => api.download("EURUSD", "2020-01-01", "2021-01-01"), "POST", "/api/download", { symbol: "EURUSD", from: "2020-01-01", to: "2021-01-01" }],
    [() => api.jobs(), "GET", "/api/download"],
    [() => api.rate("JP Y", 1700000000), "GET", "/api/rate?quote=JP%20Y&at=1700000000"],
    [() => api.challenge({ make: 1 }), "POST", "/api/challenge", { make: 1 }],
    [() => api.challengeCode({ code: "AB" }), "POST", "/api/challenge/code", { code: "AB" }],
    [() => api.saveIndicator("a.js", "x"), "POST", "/api/indicators", { save: "a.js", text: "x" }],
    [() => api.customIndicators(), "GET", "/api/indicators"],
    [() => api.customIndicators({ remove: "a.js" }), "POST", "/api/indicators", { remove: "a.js" }],
    [() => api.saveShot("EURUSD", 5, "entry", "data:"), "POST", "/api/shot", { symbol: "EURUSD", openTime: 5, which: "entry", image: "data:", ticket: null }],
    [() => api.removeShot("/p.png"), "POST", "/api/shotremove", { path: "/p.png" }],
    [() => api.saveCard("journal", "fa", "data:"), "POST", "/api/card", { from: "journal", lang: "fa", image: "data:" }],
    [() => api.cardToClipboard("analysis", "en", "data:"), "POST", "/api/cardclip", { from: "analysis", lang: "en", image: "data:" }],
    [() => api.folders(), "GET", "/api/folders"],
    [() => api.setFolder("shots", "/x"), "POST", "/api/setfolder", { id: "shots", dir: "/x", bring: false }],
    [() => api.pickFolder("export", "Pick", "Use", true), "POST", "/api/pickfolder", { id: "export", title: "Pick", ok: "Use", bring: true }],
    [() => api.openFolder("indicators"), "POST", "/api/openfolder", { id: "indicators" }],
    [() => api.doc("drawings"), "GET", "/api/drawings"],
    [() => api.setDoc("diary", { a: 1 }), "POST", "/api/diary", { value: { a: 1 } }],
    [() => api.prefs(), "GET", "/api/prefs"],
    [() => api.setPrefs({ k: "v" }), "POST", "/api/prefs", { prefs: { k: "v" } }],
    [() => api.shotDir(), "GET", "/api/shotdir"],
    [() => api.setShotDir("/y"), "POST", "/api/shotdir", { dir: "/y" }],
    [() => api.reveal("/z"), "POST", "/api/reveal", { path: "/z" }],
    [() => api.mt5export("EURUSD"), "POST", "/api/mt5export", { symbol: "EURUSD", tf: "M1", from: 0, to: 0 }],
    [() => api.mt5send("EURUSD", "H1", 1, 2), "POST", "/api/mt5send", { symbol: "EURUSD", tf: "H1", from: 1, to: 2, terminal: "" }],
    [() => api.apps(), "GET", "/api/apps"],
    [() => api.openApp("telegram"), "POST", "/api/openapp", { app: "telegram" }],
    [() => api.mt5open(), "POST", "/api/mt5open"],
    [() => api.mt5diag(), "GET", "/api/mt5diag"],
    [() => api.config(), "GET", "/api/config"],
    [() => api.setTheme("light"), "POST", "/api/config", { theme: "light" }],
    [() => api.setLanguage("fa"), "POST", "/api/config", { language: "fa" }],
    [() => api.setProxy(""), "POST", "/api/config", { proxy: "" }],
    [() => api.log(), "GET", "/api/log?lines=400"],
    [() => api.saveReport("text"), "POST", "/api/log/report", { text: "text" }],
    [() => api.sendFaults(), "GET", "/api/faults/setting"],
    [() => api.setSendFaults("yes"), "POST", "/api/faults/setting", { on: true }],
    [() => api.setSendFaults(0), "POST", "/api/faults/setting", { on: false }],
    [() => api.diagnose(), "GET", "/api/diagnose"],
    [() => api.startDiagnose(), "POST", "/api/diagnose"],
    [() => api.mirror(), "GET", "/api/mirror"],
    [() => api.setMirror("https://m"), "POST", "/api/mirror", { url: "https://m" }],
    [() => api.chooseMirror("auto"), "POST", "/api/mirror", { choice: "auto" }],
    [() => api.mirrorGet("XAUUSD"), "POST", "/api/mirror/get", { symbol: "XAUUSD" }],
    [() => api.journal(), "GET", "/api/journal"],
    [() => api.sessions(), "GET", "/api/sessions"],
    [() => api.loadSession("My run/1"), "GET", "/api/sessions/My%20run%2F1"],
    [() => api.saveSession("run", { account: {} }), "POST", "/api/sessions", { name: "run", data: { account: {} } }],
    [() => api.deleteSession("run 2"), "POST", "/api/sessions/run%202"],
  ];
  for (const [call, method, path, body] of cases) {
    script(ok({ fine: true }));
    calls.length = 0;
    assert.deepEqual(await call(), { fine: true }, path);
    const { url, options = {} } = calls[0];
    assert.equal(url, at(path), path);
    assert.equal(options.method ?? "GET", method, path);
    if (body === undefined) {
      assert.equal(options.body, undefined, path);
      assert.equal(options.headers, undefined, `${path}: no body, no type`);
    } else {
      assert.deepEqual(JSON.parse(options.body), body, path);
      assert.deepEqual(options.headers, { "Content-Type": json }, path);
    }
  }
});

test("addresses are taken from the page's folder, the one above the data module", () => {
  assert.equal(BASE, new URL("../../web", import.meta.url).pathname);
  assert.equal(at("/api/log"), `${BASE}/api/log`);
});

test("a rate that takes more than 10 s fails with the time-out and counts as no answer", async () => {
  await answered();
  mock.timers.enable({ apis: ["setTimeout"] });
  const hanging = (url, options) =>
    new Promise((_, reject) => options.signal.addEventListener("abort", () => reject(options.signal.reason)));
  script(hanging);
  const asked = api.rate("JPY", 1);
  mock.timers.tick(9999);
  await Promise.resolve();
  assert.equal(calls.length, 1);
  mock.timers.tick(1);
  await assert.rejects(asked, { name: "TimeoutError" });
  script(down, down);
  await assert.rejects(api.config());
  await assert.rejects(api.config());
  assert.deepEqual(lost, [3]);
});

// The bytes of bars: [t, o, h, l, c, sp, v] each.
function barBytes(rows, extra = 0) {
  const view = new DataView(new ArrayBuffer(rows.length * 28 + extra));
  rows.forEach((row, i) => {
    row.forEach((word, k) => view.setUint32(i * 28 + k * 4, word >>> 0, true));
  });
  return view.buffer;
}

test("bars are asked with their own query and decoded from the raw records", async () => {
  script(new Response(barBytes([[60, 1, 3, 0, 2, 5, 9], [120, -2, 4, -3, 1, 0, 1]])));
  const got = await api.bars("EURUSD", "M15", { to: 12.5, from: 3.99, limit: 500 });
  const url = new URL(calls[0].url, "http://here");
  assert.equal(url.pathname, `${BASE}/api/bars`);
  assert.deepEqual([...url.searchParams], [["symbol", "EURUSD"], ["tf", "M15"], ["to", "12"], ["from", "3"], ["limit", "500"]]);
  assert.ok(calls[0].options.signal instanceof AbortSignal);
  assert.equal(got.n, 2);
  assert.deepEqual(rowOf(got, 1), { t: 120, o: -2, h: 4, l: -3, c: 1, sp: 0, v: 1 });

  calls.length = 0;
  script(new Response(new ArrayBuffer(0)));
  assert.equal((await api.bars("X Y", "H1")).n, 0);
  assert.equal(new URL(calls[0].url, "http://here").search, "?symbol=X+Y&tf=H1");
});

test("bars neither count failures nor clear the count", async () => {
  await answered();
  script(down);
  await assert.rejects(api.config());
  script(down, new Response(barBytes([])), down);
  await assert.rejects(api.bars("EURUSD", "M1"));
  await api.bars("EURUSD", "M1");
  await assert.rejects(api.config());
  assert.deepEqual(lost, [], "two failures through json so far");
  script(down);
  await assert.rejects(api.config());
  assert.deepEqual(lost, [3]);
});

test("bars give up when the head does not come in time, but wait for a slow body", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  const hanging = (url, options) =>
    new Promise((_, reject) => options.signal.addEventListener("abort", () => reject(options.signal.reason)));
  script(hanging);
  const late = api.bars("EURUSD", "M1", { wait: 5000 });
  mock.timers.tick(5000);
  await assert.rejects(late, { message: NO_ANSWER });

  let deliver;
  const body = new ReadableStream({
    start(c) {
      deliver = () => {
        c.enqueue(new Uint8Array(barBytes([[60, 1, 1, 1, 1, 0, 1]])));
        c.close();
      };
    },
  });
  script(new Response(body));
  const slow = api.bars("EURUSD", "M1", { wait: 5000 });
  await new Promise((r) => setImmediate(r));
  mock.timers.tick(60000);
  deliver();
  assert.equal((await slow).n, 1);
  assert.deepEqual(crumbs, []);
});

test("refused bars outside web mode carry the body alone", async () => {
  for (const status of [401, 403, 429, 500]) {
    script(said(status, '{"error": "this program\'s window only"}'));
    const e = await api.bars("EURUSD", "M1").catch((e) => e);
    assert.equal(e.message, '{"error": "this program\'s window only"}', String(status));
    assert.equal(e.refused, undefined);
    assert.equal(e.status, undefined);
    assert.equal(e.answered, undefined);
  }
});

test("ticks: rows from the raw answer, the server's JSON as it came, and a failure value", async () => {
  const view = new DataView(new ArrayBuffer(24));
  view.setUint32(0, 4294967295, true);
  view.setInt32(4, -5, true);
  view.setInt32(8, 7, true);
  view.setUint32(12, 3600, true);
  view.setInt32(16, 100, true);
  view.setInt32(20, 101, true);
  script(new Response(view.buffer, { headers: { "X-Tick-Count": "2", "X-Tick-Hour": "3600" } }));
  const signal = new AbortController().signal;
  assert.deepEqual(await api.ticks("EUR USD", 3700, signal), {
    ticks: 2,
    how: "fetched",
    hour: 3600,
    rows: [
      { t: 4294967295, bid: -5, ask: 7 },
      { t: 3600, bid: 100, ask: 101 },
    ],
  });
  assert.equal(calls[0].url, at("/api/ticks?symbol=EUR%20USD&at=3700"));
  assert.equal(calls[0].options.signal, signal);

  const none = { symbol: "EURUSD", hour: 0, ticks: 0, how: "not available", bytes: 0 };
  script(ok(none));
  assert.deepEqual(await api.ticks("EURUSD", 1), none);
  script(new Response(new ArrayBuffer(0)));
  assert.deepEqual(await api.ticks("EURUSD", 1), { ticks: 0, how: "fetched", hour: 0, rows: [] });
  script(said(404, '{"error": "not found"}'));
  assert.deepEqual(await api.ticks("EURUSD", 1), { ticks: 0, how: "the request failed" });
  script(down);
  await assert.rejects(api.ticks("EURUSD", 1), TypeError);
  assert.deepEqual(crumbs, []);
});

test("the bar decoder reads whole records of little-endian words", () => {
  const empty = Bars.empty();
  assert.equal(empty.n, 0);
  assert.equal(empty.indexAt(100), -1);
  assert.deepEqual(toRows(empty), []);

  const bars = new Bars(barBytes([[100, 1, 1, 1, 1, 0, 0], [200, 2, 2, 2, 2, 0, 0], [300, 3, 3, 3, 3, 0, 0]]));
  for (const [time, index] of [[99, -1], [100, 0], [150, 0], [200, 1], [299, 1], [300, 2], [1e10, 2]]) {
    assert.equal(bars.indexAt(time), index, String(time));
  }
  assert.deepEqual(toRows(bars, 150, 300).map((r) => r.t), [200, 300]);
  assert.deepEqual(toRows(bars, 300, 100), []);
  assert.deepEqual(toRows(bars).map((r) => r.t), [100, 200, 300]);

  const wide = new Bars(barBytes([[0xffffffff, 0xffffffff, 0x7fffffff, 0x80000000, 0, 0xffffffff, 0xffffffff]]));
  assert.deepEqual(rowOf(wide, 0), { t: 4294967295, o: -1, h: 2147483647, l: -2147483648, c: 0, sp: -1, v: 4294967295 });

  assert.throws(() => new Bars(new ArrayBuffer(30)), RangeError);
  assert.equal(new Bars(new ArrayBuffer(32)).n, 1, "words after the last whole bar are ignored");
  assert.equal(new Bars(barBytes([[1, 2, 3, 4, 5, 6, 7]], 24)).n, 1);

  // Plain records with the seven columns read the same; the count may be `length`.
  const joined = { t: [5, 6], o: [1, 2], h: [1, 2], l: [1, 2], c: [1, 2], sp: [0, 0], v: [1, 1], length: 2 };
  assert.deepEqual(toRows(joined, 6).map((r) => r.t), [6]);
  assert.deepEqual(toRows({ t: [1] }), []);
});

test("only the program's answer that it is busy taking in other bodies (503) is worth sending again", async () => {
  const cases = [
    [503, true],
    [500, false],
    [502, false],
    [504, false],
    [507, false],
    [429, false],
    [400, false],
  ];
  for (const [status, again] of cases) {
    script(said(status, JSON.stringify({ error: "x" })));
    const e = await api.setPrefs({ a: 1 }).then(
      () => null,
      (x) => x,
    );
    assert.equal(tooBusy(e), again, `status ${status}`);
  }
  assert.equal(tooBusy(Object.assign(new TypeError("fetch failed"), { status: 503 })), false, "no answer is not busy");
});

// Last in the file: a key once refused stays refused for the page's life.
test("the refusal of the window key tells its hook, with the address and method; other refusals do not", async () => {
  const told = [];
  whenKeyRefused((path, method) => told.push([path, method]));
  // The modules' last writes come while the page still keeps things, then
  // the document's script goes quiet; both once, at the first refusal.
  const quieting = [];
  beforeGoingQuiet(() => quieting.push(["last write", keyOutOfDate()]));
  globalThis.__qvGoQuiet = () => quieting.push(["quiet", keyOutOfDate()]);
  try {
    const stale = () => said(401, JSON.stringify({ error: "this program's window only" }));
    const cases = [
      ["a save with a key of an earlier start", stale(), () => api.setPrefs({ a: 1 }), [["/api/prefs", "POST"]], true],
      ["a read with it", stale(), () => api.prefs(), [["/api/prefs", "GET"]], true],
      ["another 401 (an account's words)", said(401, JSON.stringify({ error: "wrong password" })), () => api.prefs(), [], false],
      ["a 403 from the door", said(403, JSON.stringify({ error: "not for you" })), () => api.prefs(), [], false],
    ];
    assert.equal(serverAnswering(), true, "before any refusal of the key");
    for (const [name, answer, call, want, flagged] of cases) {
      told.length = 0;
      script(answer);
      const e = await call().then(
        () => null,
        (x) => x,
      );
      assert.ok(e?.answered, name);
      assert.deepEqual(told, want, name);
      assert.equal(Boolean(e.keyRefused), flagged, name);
    }
    // Once refused, the background calls wait for good, answers or not.
    assert.equal(keyOutOfDate(), true);
    assert.equal(serverAnswering(), false, "the background calls stop");
    script(ok());
    await api.config();
    assert.equal(serverAnswering(), false, "a later answer does not take the key back");
    told.length = 0;
    assert.equal(await keyRefusedIn(stale(), "/api/alive"), true);
    assert.equal(await keyRefusedIn(ok(), "/api/alive"), false);
    assert.deepEqual(told, [["/api/alive", "GET"]]);
    assert.deepEqual(quieting, [["last write", false], ["quiet", true]]);
    assert.equal(globalThis.__qvKeyRefused, true, "the document's heartbeat reads it");
  } finally {
    whenKeyRefused(null);
    delete globalThis.__qvGoQuiet;
    delete globalThis.__qvKeyRefused;
  }
});
