// The diagnostics: slow records, the stall and freeze watches on fake
// clocks, and the plain-text report.
import { test, mock, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { memoryStorage } from "../../web/core/i18n.js";

// A zone half an hour off the hour, so a time misread by whole hours shows.
process.env.TZ = "Asia/Tehran";

let loads = 0;
// A fresh copy of the diagnostics, reading the slow list from storage anew.
const fresh = () => import(`../../web/replay/diagnostics.js?copy=${++loads}`);

const START = Date.UTC(2024, 2, 5, 9, 0, 0);
let stop = () => {};
let hidden = false;

beforeEach(() => {
  globalThis.localStorage = memoryStorage();
  hidden = false;
  mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: START });
});
afterEach(() => {
  stop();
  mock.timers.reset();
  delete globalThis.localStorage;
});

async function started() {
  const diag = await fresh();
  stop = diag.startDiag({ now: () => Date.now(), hidden: () => hidden, Observer: undefined, page: undefined });
  return diag;
}

// Time passing in the timers' own steps, each run on time.
function run(ms) {
  for (let i = 0; i < ms; i += 250) mock.timers.tick(250);
}

// The main thread held for `ms`: the clock moves on, and the timers then run
// late, all at once.
function block(ms) {
  mock.timers.setTime(Date.now() + ms);
  mock.timers.tick(0);
}

test("perfMarkA records an operation of 40 ms or more, failed or not", async () => {
  const diag = await started();
  const taking = (ms, fail) => async () => {
    mock.timers.setTime(Date.now() + ms);
    if (fail) throw new Error("refused");
    return "done";
  };
  assert.equal(await diag.perfMarkA("open trade", taking(39)), "done");
  assert.deepEqual(diag.DIAG.slow, []);
  assert.equal(diag.DIAG.lastAction, "open trade");
  await assert.rejects(diag.perfMarkA("close all", taking(40, true)), /refused/);
  assert.deepEqual(diag.DIAG.slow, [{ kind: "op", label: "close all", ms: 40, at: Date.now() }]);
  assert.equal(diag.DIAG.notice, "", "under 600 ms: no notice");
});

test("a one-second block gives a freeze and the notice, but no stall", async () => {
  const diag = await started();
  run(1500);
  diag.diagAction("render chart");
  block(1000);
  assert.equal(diag.DIAG.slow.length, 1, JSON.stringify(diag.DIAG.slow));
  const [freeze] = diag.DIAG.slow;
  assert.equal(freeze.kind, "freeze");
  assert.equal(freeze.label, "render chart");
  assert.ok(freeze.ms >= 750, `${freeze.ms}`);
  assert.equal(diag.DIAG.notice, `\u23F1 ${freeze.ms}ms \u2014 render chart. Ctrl+Shift+D`);
});

test("a three-second block also gives a stall naming the seconds and the last action", async () => {
  const diag = await started();
  run(1000);
  diag.diagAction("autosave");
  block(3000);
  const kinds = diag.DIAG.slow.map((r) => r.kind).sort();
  assert.deepEqual(kinds, ["freeze", "stall"]);
  const stall = diag.DIAG.slow.find((r) => r.kind === "stall");
  assert.ok(stall.ms >= 3000);
  assert.equal(stall.label, "nothing answered for 3s, last doing: autosave");
});

test("a hidden page gives no freeze; its stalls are still kept", async () => {
  const diag = await started();
  hidden = true;
  run(1000);
  block(3000);
  assert.deepEqual(diag.DIAG.slow.map((r) => r.kind), ["stall"]);
  assert.equal(diag.DIAG.slow[0].label, "nothing answered for 3s, last doing: idle");
});

test("the slow list keeps the newest 100, in storage too, and a reload reads them back", async () => {
  const diag = await fresh();
  for (let i = 1; i <= 101; i++) diag.diagRecord("op", `work ${i}`, i);
  assert.equal(diag.DIAG.slow.length, 100);
  assert.equal(diag.DIAG.slow[0].label, "work 2");
  const stored = JSON.parse(localStorage.getItem("diag.slow.v1"));
  assert.deepEqual(stored, diag.DIAG.slow);
  const again = await fresh();
  assert.deepEqual(again.DIAG.slow, stored);
  assert.equal(again.DIAG.lastAction, "idle");
});

test("storage that refuses leaves the list in memory", async () => {
  globalThis.localStorage = {
    getItem() {
      throw new Error("refused");
    },
    setItem() {
      throw new Error("full");
    },
  };
  const diag = await fresh();
  assert.deepEqual(diag.DIAG.slow, []);
  diag.diagRecord("op", "autosave", 700);
  assert.equal(diag.DIAG.slow.length, 1, JSON.stringify(diag.DIAG.slow));
  assert.match(diag.DIAG.notice, /700ms — autosave/);
});

const PAGE = {
  version: "1.4.2",
  memory: 8,
  cores: 12,
  screen: { width: 1920, height: 1080, dpr: 1.25 },
  window: { width: 1536, height: 820 },
  language: "fa",
  ua: "Mozilla/5.0 test",
  chart: { symbol: "EURUSD", tf: "H1" },
  candles: 900,
  indicators: 2,
  trades: { closed: 3, open: 1 },
};
const NOW = Date.UTC(2024, 2, 5, 9, 30, 0);

test("the report of an empty log with nothing slow", async () => {
  const { diagReport } = await fresh();
  const text = diagReport({ rows: [], slow: [], page: { ...PAGE, version: "", memory: undefined, cores: 0, chart: null, candles: 0, indicators: 0, trades: null }, now: NOW });
  assert.equal(
    text,
    [
      "Tolmar diagnostics",
      "version ?",
      "when 2024-03-05T09:30:00.000Z",
      "memory not reported",
      "cores not reported",
      "screen 1920x1080 at 1.25x",
      "window 1536x820",
      "language fa",
      "browser Mozilla/5.0 test",
      "chart none open, 0 candles, 0 indicators",
      "trades no account",
      "",
      "Nothing went wrong in this run.",
      "",
      "Nothing slow was recorded.",
    ].join("\n"),
  );
});

test("the report with faults, what came before them, and slow records", async () => {
  const { diagReport } = await fresh();
  const T = NOW / 1000 - 600; // the shared log counts seconds
  const rows = [];
  for (let i = 1; i <= 15; i++) rows.push({ t: T + i, src: "page", lvl: "info", area: "press", msg: `button ${i}` });
  rows.push({
    t: T + 20,
    src: "app",
    lvl: "error",
    area: "api",
    msg: "the bars file could not be read",
    d: { mark: "OSError@bars:88", method: "GET", path: "/api/bars", stack: "one\n\n  two  \nthree\nfour\nfive" },
  });
  rows.push({ t: (T + 30) * 1000, lvl: "error", area: "window", msg: "x is undefined", d: { mark: "TypeError@chart:812", stack: "" } });
  rows.push({ t: T + 40, src: "page", lvl: "warn", area: "net", msg: "slow answer" });
  const slow = [
    { kind: "op", label: "render", ms: 45, at: NOW - 60000 },
    { kind: "freeze", label: "autosave", ms: 1234, at: NOW - 30000 },
  ];
  const text = diagReport({ rows, slow, page: PAGE, now: NOW });
  const lines = text.split("\n");
  assert.deepEqual(lines.slice(9, 12), ["chart EURUSD H1, 900 candles, 2 indicators", "trades 3 closed, 1 open", ""]);
  assert.deepEqual(lines.slice(1, 5), ["version 1.4.2", "when 2024-03-05T09:30:00.000Z", "memory 8 GB (approx)", "cores 12"]);
  const before = Array.from({ length: 13 }, (_, i) => `  press  button ${i + 3}`);
  assert.deepEqual(lines.slice(12), [
    "2 fault(s), newest last:",
    "  2024-03-05 12:50:20  [app] OSError@bars:88",
    "      the bars file could not be read",
    "      on GET /api/bars",
    "      one",
    "      two",
    "      three",
    "      four",
    "  2024-03-05 12:50:30  [page] TypeError@chart:812",
    "      x is undefined",
    "",
    "What was happening just before:",
    ...before,
    "  net  slow answer",
    "",
    "The 2 most recent, newest first:",
    "    1234 ms  freeze    autosave   (2024-03-05 12:59:30)",
    "      45 ms  op        render   (2024-03-05 12:59:00)",
  ]);
});

test("a time in milliseconds and the same time in seconds read alike", async () => {
  const { timeOfDay, dateAndTime, rowMs } = await fresh();
  const seconds = 1709629815.25;
  assert.equal(rowMs(seconds * 1000), seconds * 1000);
  assert.equal(rowMs(seconds), seconds * 1000);
  assert.equal(timeOfDay(seconds), timeOfDay(seconds * 1000));
  assert.equal(timeOfDay(seconds), "12:40:15");
  assert.equal(dateAndTime(seconds * 1000), "2024-03-05 12:40:15");
});
