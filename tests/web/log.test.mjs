// The page's event log: rows, scrubbing, details, fault marks, and the
// mirror and sends, on fake storage, fetch and timers.
import { test, mock, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { memoryStorage } from "../../web/core/i18n.js";

let loads = 0;
// A fresh copy of the module: its buffer and sequence start empty.
const fresh = () => import(`../../web/core/log.js?copy=${++loads}`);

let store;
let sent;
let answer; // (request number) -> a promise of a Response, or a rejection
beforeEach(() => {
  store = memoryStorage();
  globalThis.localStorage = store;
  sent = [];
  answer = () => Promise.resolve(new Response("{}", { status: 200 }));
  globalThis.fetch = (url, init) => {
    sent.push({ url, body: JSON.parse(init.body) });
    return answer(sent.length);
  };
  delete globalThis.__early;
});
afterEach(() => {
  mock.timers.reset();
  delete globalThis.localStorage;
  delete globalThis.fetch;
});

test("the buffer holds the newest 400 rows, each message cut to 2000 characters", async () => {
  const log = await fresh();
  for (let i = 1; i <= 401; i++) log.step("press", `row ${i}`);
  const rows = log.events();
  assert.equal(rows.length, 400);
  assert.equal(rows[0].msg, "row 2");
  assert.equal(rows[399].n, 401);
  log.warn("net", "x".repeat(5000));
  assert.equal(log.events().at(-1).msg.length, 2000);
  assert.equal(log.events().at(-1).lvl, "warn");
  assert.equal("d" in log.events().at(-1), false, "no details given, no d");
});

test("scrubbing replaces the shapes of secrets and leaves their look-alikes", async () => {
  const { scrub } = await fresh();
  const token = (n) => "ghp_" + "a".repeat(n);
  const cases = [
    ["ABCD-EF12-3456-WXYZ", "<key>"],
    ["licence ABCD-EF12-3456-WXYZ-7890 ok", "licence <key> ok"],
    ["ABCD-EF12-3456", "ABCD-EF12-3456"],
    ["abcd-ef12-3456-wxyz", "abcd-ef12-3456-wxyz"],
    ["xABCD-EF12-3456-WXYZ", "xABCD-EF12-3456-WXYZ"],
    // 16 token characters after the opening at the least; "." counts as one.
    [`t ${token(15)}`, `t ${token(15)}`],
    [`t ${token(16)}`, "t <token>"],
    [`t ${token(13)}.x`, `t ${token(13)}.x`],
    [`t ${token(14)}.x`, "t <token>"],
    ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc", "<token>"],
    ["sk-abcdefghijklmnop1", "<token>"],
    // A letter of any script is part of the word: no boundary after it.
    [`کلید${token(20)}`, `کلید${token(20)}`],
    [`کلید ${token(20)}`, "کلید <token>"],
    ['{"password" : "hunter 2", "user":"ann"}', '{"password" : "<hidden>", "user":"ann"}'],
    ['{"Token":"abc","KEY":"x"}', '{"Token":"<hidden>","KEY":"<hidden>"}'],
    ['{"proof":"abc"}', '{"proof":"abc"}'],
    [null, ""],
  ];
  for (const [text, want] of cases) assert.equal(scrub(text), want, String(text));
});

test("details keep the caller's first 20 entries, values made safe to keep", async () => {
  const log = await fresh();
  const many = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`k${i}`, i]));
  log.step("a", "many", many);
  assert.deepEqual(Object.keys(log.events()[0].d), Object.keys(many).slice(0, 20));

  const cycle = { a: 1 };
  cycle.self = cycle;
  log.step("a", "kinds", {
    text: '{"secret":"s3"}',
    n: 1.5,
    yes: true,
    none: null,
    obj: { a: [1, 2] },
    list: [1, "b"],
    cycle,
    fn() {},
    missing: undefined,
  });
  assert.deepEqual(log.events()[1].d, {
    text: '{"secret":"<hidden>"}',
    n: 1.5,
    yes: true,
    none: null,
    obj: '{"a":[1,2]}',
    list: '[1,"b"]',
    cycle: "[object Object]",
    fn: "",
    missing: "",
  });
});

test("an error row keeps its mark and stack whatever the caller gave", async () => {
  const log = await fresh();
  const many = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`k${i}`, i]));
  const e = new TypeError("bad");
  e.stack = "TypeError: bad\n    at draw (http://127.0.0.1:8781/chart/chart.js:812:14)";
  const row = log.error("window", "bad", e, many);
  assert.equal(Object.keys(row.d).length, 20);
  assert.equal(row.d.k17, 17);
  assert.equal("k18" in row.d, false);
  assert.equal(row.d.mark, "TypeError@chart:812");
  assert.equal(row.d.stack, e.stack);

  const bare = log.error("window", "no stack");
  assert.deepEqual(bare.d, { mark: "Error@window", stack: "" });
  assert.deepEqual(log.faults().map((r) => r.msg), ["no stack", "bad"]);
});

test("a fault's mark names the first page module its stack passes through", async () => {
  const { markOf } = await fresh();
  const err = (stack, name = "TypeError") => Object.assign(new Error("x"), { name, stack });
  const cases = [
    [err("TypeError: x\n    at f (http://127.0.0.1:8781/widgets/ask.js:3:1)\n    at draw (http://127.0.0.1:8781/chart/chart.js:812:14)"), "w", "TypeError@chart:812"],
    [err("draw@http://127.0.0.1:8781/chart/chart.js:812:14\nboot@http://127.0.0.1:8781/app.js:9:2"), "w", "TypeError@chart:812"],
    [err("menu@http://127.0.0.1:8781/shell/chartmenu.js:40:1\nx@http://h/app.js:7:3"), "w", "TypeError@app:7"],
    [err("    at f (http://127.0.0.1:8781/shell/chartmenu.js:40:1)"), "promise", "TypeError@promise"],
    [err("    at custom (http://127.0.0.1:8781/custom/mine.js?k=a1:5:1)\n    at run (http://h/lab/lab.js?v=2:77:5)", "RangeError"), "w", "RangeError@lab:77"],
    [err("    at chart.js"), "w", "TypeError@unknown"],
    [{ message: "no stack" }, "window", "Error@window"],
    ["a plain text", "crash", "Error@crash"],
    [undefined, "", "Error@unknown"],
    [err("    at f (http://h/other.js:1:1)"), undefined, "TypeError@unknown"],
  ];
  for (const [e, fallback, want] of cases) assert.equal(markOf(e, fallback), want, `${e?.stack ?? e} / ${fallback}`);
});

test("a forced flush while a send is out makes no second request", async () => {
  const log = await fresh();
  let release;
  answer = () => new Promise((resolve) => (release = () => resolve(new Response("", { status: 200 }))));
  log.step("a", "one");
  const first = log.flush(true);
  await log.flush(true);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].url, "/api/log");
  assert.deepEqual(sent[0].body.events.map((r) => r.msg), ["one"]);
  release();
  await first;
  assert.deepEqual(log.events(), []);
  await log.flush(false);
  assert.equal(sent.length, 1, "nothing to send, nothing sent");
});

test("an answer of any status removes the rows it carried; no answer keeps them", async () => {
  const log = await fresh();
  let release;
  answer = (i) =>
    i === 1
      ? Promise.reject(new TypeError("Failed to fetch"))
      : new Promise((resolve) => (release = () => resolve(new Response("fault", { status: 500 }))));
  log.step("a", "one");
  log.step("a", "two");
  await log.flush(true);
  assert.deepEqual(log.events().map((r) => r.msg), ["one", "two"], "no answer: kept");
  const second = log.flush(true);
  log.step("a", "meanwhile");
  release();
  await second;
  assert.deepEqual(sent[1].body.events.map((r) => r.msg), ["one", "two"]);
  assert.deepEqual(log.events().map((r) => r.msg), ["meanwhile"]);
  assert.deepEqual(JSON.parse(store.getItem("log.v1")).map((r) => r.msg), ["meanwhile"], "mirrored after the answer");
});

test("the mirror writes the newest 200 rows, and only when something changed", async () => {
  const log = await fresh();
  let writes = 0;
  globalThis.localStorage = {
    getItem: (k) => store.getItem(k),
    setItem: (k, v) => (writes++, store.setItem(k, v)),
  };
  for (let i = 1; i <= 250; i++) log.step("a", `r${i}`);
  log.keep();
  log.keep();
  assert.equal(writes, 1);
  const kept = JSON.parse(store.getItem("log.v1"));
  assert.equal(kept.length, 200);
  assert.equal(kept[0].msg, "r51");
  log.step("a", "more");
  log.keep();
  assert.equal(writes, 2);
});

test("a storage that refuses leaves the log working from memory", async () => {
  globalThis.localStorage = {
    getItem() {
      throw new Error("refused");
    },
    setItem() {
      throw new Error("full");
    },
  };
  mock.timers.enable({ apis: ["setInterval"] });
  const log = await fresh();
  log.attach();
  log.step("a", "still here");
  log.keep();
  assert.deepEqual(log.events().map((r) => r.msg), ["the page started", "still here"]);
});

test("attach brings back the rows of the run before, then the early rows, then its own", async () => {
  const stored = Array.from({ length: 250 }, (_, i) => ({ n: i + 1000, t: i, lvl: "info", area: "press", msg: `old ${i}` }));
  store.setItem("log.v1", JSON.stringify(stored));
  const early = [
    { t: 5, lvl: "error", area: "early", msg: "early one", d: { mark: "Error@promise:0" } },
    { t: 6, lvl: "error", area: "early", msg: "early two" },
  ];
  const earlyRows = early.slice();
  globalThis.__early = early;
  mock.timers.enable({ apis: ["setInterval"] });
  const log = await fresh();
  log.attach();
  log.attach();
  const rows = log.events();
  assert.equal(rows.length, 1 + 200 + 2 + 1);
  assert.deepEqual(rows[0], { n: 0, t: rows[0].t, lvl: "info", area: "log", msg: "--- 250 event(s) from the run before this one ---" });
  assert.deepEqual(rows[1], stored[50]);
  assert.deepEqual(rows[200], stored[249]);
  assert.deepEqual(rows[201], { ...earlyRows[0], n: 1250 });
  assert.equal(rows[202].n, 1251);
  assert.equal(rows[203].n, 1252);
  assert.equal(rows[203].msg, "the page started");
  assert.deepEqual(Object.keys(rows[203].d), ["ua", "size", "dpr"]);
  assert.equal(early.length, 0, "the early list is emptied");
  assert.equal(globalThis.__early, early);

  // The tick mirrors and sends them.
  mock.timers.tick(8000);
  await new Promise((r) => setImmediate(r));
  assert.equal(sent.length, 1);
  assert.equal(sent[0].body.events.length, 204);
  assert.deepEqual(JSON.parse(store.getItem("log.v1")), [], "sent and emptied: the mirror holds nothing");
});

test("unreadable stored rows are ignored", async () => {
  mock.timers.enable({ apis: ["setInterval"] });
  for (const text of ["not json", "{}", "[]"]) {
    store.setItem("log.v1", text);
    const log = await fresh();
    log.attach();
    assert.deepEqual(log.events().map((r) => [r.n, r.area]), [[1, "start"]], text);
  }
});

// Last in the file: a key once refused stays refused for the page's life.
test("a window key the program no longer takes keeps the rows in memory, and nothing more is sent or mirrored", async () => {
  const log = await fresh();
  // Another refusal is an answer: the rows it took go.
  answer = () => Promise.resolve(new Response("{}", { status: 401 }));
  log.step("a", "zero");
  await log.flush(true);
  assert.deepEqual(log.events().map((r) => r.msg), [], "another refusal is an answer");
  sent.length = 0;
  answer = () => Promise.resolve(new Response(JSON.stringify({ error: "this program's window only" }), { status: 401 }));
  log.step("a", "one");
  await log.flush(true);
  assert.equal(sent.length, 1);
  assert.deepEqual(log.events().map((r) => r.msg), ["one"], "refused by the key: kept");
  log.step("a", "two");
  await log.flush(true);
  assert.equal(sent.length, 1, "a later start never takes the key back: nothing more is sent");
  assert.deepEqual(log.events().map((r) => r.msg), ["one", "two"]);
  const mirrored = store.getItem("log.v1");
  log.keep();
  assert.equal(store.getItem("log.v1"), mirrored, "nor mirrored: the stored rows are the new start's window's");
});
