// Saved runs and the autosave against a fake API, storage and clock: the
// default name and the describing line, sizes, the same-run rule, trades at
// stake, the save's refusals and replace question, opening a run (its clamps,
// timeframes, indicators, the hand queue), and the autosave's windows, full
// store and unopened mark.
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { S, chart, ctxChart, drawings } from "../../web/chart/state.js";
import * as clock from "../../web/replay/clock.js";
import * as sessions from "../../web/sessions/sessions.js";
import { serverPhrase } from "../../web/account/account.js";
import { unreadRuns } from "../../web/journal/journalui.js";
import { setLanguage } from "../../web/core/i18n.js";
import { Account, SIDE, PENDING } from "../../web/trade/sim.js";
import { fakeServer, fakeSeam, openMarket, climbingMinutes, settle, EURUSD } from "./replay-fixture.mjs";
import { utc } from "./minutes-fixture.mjs";

const T0 = utc("2024-03-05T00:00");
const OTHER_WINDOW =
  "Another window of Tolmar is keeping its session on this computer, so this window's is not kept. Save it as a run to keep it.";
const STORE_FULL = "This session could not be kept on this computer: the browser's storage is full. Save it as a run to keep it.";
const LTR = (s) => "\u2066" + s + "\u2069";

// A storage as the browser keeps one; `refuse(key)` makes writes fail.
function fakeStorage() {
  const map = new Map();
  return {
    map,
    refuse: null,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      if (this.refuse && this.refuse(k)) throw new DOMException("full", "QuotaExceededError");
      map.set(k, String(v));
    },
    removeItem: (k) => map.delete(k),
  };
}

// The back end's sentence for a body it had no room to take in.
const BUSY = "Tolmar is busy taking in other data, so nothing was saved. Try again in a moment.";

// The back end's saved-run routes over an in-memory folder.
function fakeRuns() {
  const runs = { kept: new Map(), calls: [], failList: false, failJournal: false, refuseSave: null, busySaves: 0, journalRows: [], journalOrders: [] };
  runs.api = {
    sessions: async () => {
      runs.calls.push(["sessions"]);
      if (runs.failList) throw new Error("500 {}");
      return { sessions: [...runs.kept.keys()].map((name) => ({ name, symbol: "EURUSD", trades: 0, bytes: 10 })), unreadable: 0 };
    },
    saveSession: async (name, data) => {
      runs.calls.push(["save", name]);
      if (runs.busySaves > 0) {
        runs.busySaves -= 1;
        throw Object.assign(new Error(`503 ${JSON.stringify({ error: BUSY })}`), { answered: true, status: 503 });
      }
      if (runs.refuseSave) throw new Error(`400 ${JSON.stringify({ error: runs.refuseSave })}`);
      const mapped = name.replace(/[^\p{L}\p{N} _-]/gu, "").trim();
      runs.kept.set(mapped, JSON.parse(JSON.stringify(data)));
      return { ok: true, name: mapped };
    },
    loadSession: async (name) => {
      runs.calls.push(["load", name]);
      if (!runs.kept.has(name)) throw new Error('404 {"error": "not found"}');
      return runs.kept.get(name);
    },
    deleteSession: async (name) => {
      runs.calls.push(["delete", name]);
      return { ok: runs.kept.delete(name) };
    },
    journal: async () => {
      runs.calls.push(["journal"]);
      if (runs.failJournal) throw new Error("500 {}");
      // an older back end answers no orders
      if (runs.journalOrders === null) return { trades: runs.journalRows, sessions: 1, unreadable: 0 };
      return { trades: runs.journalRows, orders: runs.journalOrders, sessions: 1, unreadable: 0 };
    },
    funding: async () => ({ stamps: [] }),
  };
  return runs;
}

let server;
let runs;
let local;
let tab;
let said;
let asked;
let answer;
let typedName;
let ms;
let worn;
// Whether the program has refused this window's key, as the seam tells the module.
let keyRefused;

function seamFor(win) {
  return {
    api: runs.api,
    local: () => local,
    session: () => win,
    nowMs: () => ms,
    perfMs: () => ms,
    every: () => 1,
    on: () => {},
    toast: (text, time, kind) => said.push(kind ? [text, kind] : text),
    confirm: async (options) => {
      asked.push(options);
      return answer;
    },
    // true and false stand for the question's first way and its way out;
    // any other answer is given as it is ("other").
    choose: async (options) => {
      asked.push(options);
      return answer === true ? "ok" : answer === false ? null : answer;
    },
    askText: async (options) => {
      asked.push(options);
      return typedName;
    },
    serverPhrase,
    storeIsMine: () => true,
    keyRefused: () => keyRefused,
    closeModals: () => {},
    keepOpenMarket: () => {},
    keepOpenMarketNow: () => {},
    keptDrawingsFor: () => [],
    keptDrawingsForNow: () => [],
    hideEmpty: () => {},
    wearTimeframe: (tf) => worn.push(tf),
    lastTimeframe: () => "M5",
    setMarketMode: () => {},
    render: () => {},
    knowsIndicator: (kind) => kind === "sma",
    wearIndicator: (entry) => worn.push(entry),
    savedIndicator: (ind) => ({ kind: ind.kind, params: ind.params, colour: "#fff", width: 1, styles: null }),
    diagAction: () => {},
    diagRecord: (...row) => said.push(row),
  };
}

beforeEach(async () => {
  server = fakeServer(climbingMinutes(T0, 2 * 1440));
  fakeSeam(server);
  runs = fakeRuns();
  local = fakeStorage();
  tab = fakeStorage();
  said = [];
  asked = [];
  answer = true;
  typedName = null;
  ms = 1_000_000;
  worn = [];
  keyRefused = false;
  sessions.resetSeam();
  sessions.useSeam(seamFor(tab));
  await openMarket(server, { inst: EURUSD, at: T0 + 12 * 3600 });
  S.instruments = [S.inst];
  S.blind = false;
  S.review = null;
  S.indicatorsWaiting = [];
  S.drawingsFromRun = false;
  S.drawingsPending = false;
  chart.indicators = [];
  drawings.clear();
});

afterEach(() => {
  clock.pause();
  clock.resetSeam();
  sessions.resetSeam();
  setLanguage("en");
});

// A position closed on the account, as the simulator keeps one.
function closedTrade(acc, ticket, openTime, closeTime) {
  acc.closed.push({ symbol: acc.inst.symbol, ticket, side: SIDE.BUY, lots: 0.1, open: 1.08, close: 1.09, openTime, closeTime, run: acc.run, profit: 10 });
}

test("the default name is the symbol and the replay date, or the held session's, or Saved run", () => {
  assert.equal(sessions.defaultName(), "EURUSD 2024-03-05");
  S.blind = true;
  assert.equal(sessions.defaultName(), "EURUSD");
  S.blind = false;
  sessions.useSeam({ sessionHeldAside: () => ({ symbol: "GBPUSD", now: utc("2024-01-10T10:00"), account: {} }) });
  assert.equal(sessions.defaultName(), "GBPUSD 2024-01-10");
  sessions.useSeam({ sessionHeldAside: () => null });
  const inst = S.inst;
  S.inst = null;
  assert.equal(sessions.defaultName(), "Saved run");
  S.inst = inst;
});

test("the describing line counts trades, drawings and indicators, or says nothing was done", () => {
  const where = `${LTR("EURUSD")} ${LTR("M15")} where the replay is standing, ${LTR("2024-03-05")}`;
  assert.equal(
    sessions.describeKeep(),
    `It keeps where the replay is standing on ${LTR("EURUSD")} ${LTR("M15")}, ${LTR("2024-03-05")}, and the account you are trading with. Nothing has been done on it yet.`,
  );
  closedTrade(S.acc, 1, T0, T0 + 60);
  assert.equal(sessions.describeKeep(), `It keeps ${where}, with 1 trade.`);
  closedTrade(S.acc, 2, T0, T0 + 120);
  drawings.restore([{ id: 1, kind: "hline", points: [{ time: T0, price: 108000 }], style: {}, text: "", at: 1 }]);
  chart.indicators = [{ kind: "sma" }, { kind: "ema" }];
  assert.equal(sessions.describeKeep(), `It keeps ${where}, with 2 trades, 1 drawing and 2 indicators.`);
  // Two partial closes of one position count once, as the saved-runs list counts them.
  closedTrade(S.acc, 2, T0, T0 + 180);
  assert.equal(sessions.describeKeep(), `It keeps ${where}, with 2 trades, 1 drawing and 2 indicators.`);
  assert.equal(sessions.positionsHeld({ closed: [{ ticket: 5, symbol: "X", openTime: 1 }, { ticket: 5, symbol: "X", openTime: 1 }, { profit: 1 }], open: [{}] }), 3);
  // A position closed in part and still open is one trade.
  assert.equal(sessions.positionsHeld({ closed: [{ ticket: 6, symbol: "X", openTime: 1 }], open: [{ ticket: 6, symbol: "X", openTime: 1 }, { ticket: 7, symbol: "X", openTime: 2 }] }), 2);
  S.blind = true;
  assert.equal(sessions.describeKeep(), "");
  S.blind = false;
  sessions.useSeam({ sessionHeldAside: () => ({ symbol: "EURUSD", account: {} }) });
  assert.equal(sessions.describeKeep(), "", "nothing is described while a session is held aside");
});

test("sizes are in MB from 1,048,576 bytes with one decimal, else whole KB of at least 1", () => {
  for (const [bytes, text] of [
    [1_600_000, "1.5 MB"],
    [1_048_576, "1.0 MB"],
    [1_048_575, "1024 KB"],
    [300, "1 KB"],
    [1, "1 KB"],
    [2048, "2 KB"],
  ]) {
    assert.equal(sessions.sizeText(bytes), text, `${bytes} bytes`);
  }
});

test("two names are the same run when their letters, digits, blanks, _ and - match without case", () => {
  for (const [a, b, same] of [
    ["Run A", "run a", true],
    ["a/b:c", "ABC", true],
    ["Gold / 1h", "gold  1h", true],
    ["  x_y-z ", "X_Y-Z!", true],
    ["COM\u00b2", "com\u00b2", true],
    ["x\u00b2", "x2", false],
    ["\u0645\u0639\u0627\u0645\u0644\u0647 \u06f1", "\u0645\u0639\u0627\u0645\u0644\u0647 \u06f1!", true],
    ["...", "...", false],
    ["", "", false],
    ["a", "b", false],
  ]) {
    assert.equal(sessions.sameRunName(a, b), same, `${a} / ${b}`);
  }
});

test("trades at stake: open trades, and closed trades and orders no saved run holds", async () => {
  assert.equal(await sessions.notKept(), 0);
  S.acc.open.push({ ticket: 9 });
  assert.equal(await sessions.notKept(), 1);
  assert.deepEqual(runs.calls, [], "no journal asked without a closed trade or an order");
  S.acc.pending.push({ ticket: 10 });
  assert.equal(await sessions.notKept(), 2);
  closedTrade(S.acc, 1, T0, T0 + 60);
  closedTrade(S.acc, 2, T0 + 60, T0 + 120);
  runs.journalRows = [{ ...S.acc.closed[0], session: "kept", currency: "USD", startBalance: 10000 }];
  assert.equal(await sessions.notKept(), 3);
  // The order as a run holds it, field for field: held.
  runs.journalOrders = [{ ticket: 10, session: "kept" }];
  assert.equal(await sessions.notKept(), 2);
  runs.journalOrders = [];
  // A kept copy from another account (another run mark) does not count as kept.
  runs.journalRows = [{ ...S.acc.closed[0], run: "other" }];
  assert.equal(await sessions.notKept(), 4);
  runs.failJournal = true;
  assert.equal(await sessions.notKept(), 4, "a failing journal counts every closed trade");
  const acc = S.acc;
  S.acc = null;
  assert.equal(await sessions.notKept(), 0);
  S.acc = acc;
});

test("a save refuses an empty or too long name and asks before replacing a kept run", async () => {
  const lines = [];
  const say = (text, tone) => lines.push([text, tone]);
  assert.equal(await sessions.keepThisRun("", say), undefined);
  assert.deepEqual(lines.pop(), ["Give the run a name.", "refuse"]);
  // Counted as UTF-16 units: 40 letters beyond the basic plane make 80.
  assert.equal(await sessions.keepThisRun("\u{1D400}".repeat(41), say), undefined);
  assert.deepEqual(lines.pop(), ["That name is too long. Keep it under 80 letters.", "refuse"]);
  assert.deepEqual(runs.calls, []);
  assert.equal(await sessions.keepThisRun("\u{1D400}".repeat(40), say), "\u{1D400}".repeat(40));

  assert.equal(await sessions.keepThisRun("Gold / 1h", say), "Gold  1h");
  assert.deepEqual(lines.pop(), ["Saved as \u2068Gold  1h\u2069.", "good"]);
  assert.equal(said.pop(), "Saved as \u2068Gold  1h\u2069.");
  assert.equal(runs.kept.get("Gold  1h").symbol, "EURUSD");
  assert.equal(asked.length, 0);

  // Same letters in another case and punctuation: the question, declined.
  runs.calls.length = 0;
  answer = false;
  assert.equal(await sessions.keepThisRun("gold  1H!", say), undefined);
  assert.equal(asked.length, 1);
  assert.equal(asked[0].title, "Replace this run?");
  assert.equal(asked[0].strong, "Gold  1h");
  assert.equal(asked[0].ok, "Replace it");
  assert.equal(asked[0].cancel, "Keep the old one");
  assert.equal(asked[0].danger, true);
  assert.deepEqual(lines.pop(), ["Nothing was saved. Give this run another name.", "refuse"]);
  assert.deepEqual(runs.calls, [["sessions"]]);
  // Agreed, it saves; a list that cannot be read asks nothing.
  answer = true;
  assert.equal(await sessions.keepThisRun("gold  1H!", say), "gold  1H");
  runs.failList = true;
  assert.equal(await sessions.keepThisRun("Gold  1h", say), "Gold  1h");
  assert.equal(asked.length, 2);

  // A refusal of the back end shows its sentence; without a said-line, as a toast.
  runs.refuseSave = "This system keeps that name for itself. Give the run another name.";
  assert.equal(await sessions.keepThisRun("con", say), undefined);
  assert.deepEqual(lines.pop(), [runs.refuseSave, "refuse"]);
  assert.equal(await sessions.keepThisRun("con"), undefined);
  assert.deepEqual(said.pop(), [runs.refuseSave, "refuse"]);
  // Without a said-line an empty name shows nothing.
  const before = said.length;
  await sessions.keepThisRun("");
  assert.equal(said.length, before);
});

test("a save the program was too busy to take says so in the person's words and saves when tried again", async () => {
  const lines = [];
  const say = (text, tone) => lines.push([text, tone]);
  for (const [language, words] of [
    ["en", BUSY],
    ["fa", "تولمار الان سرگرم گرفتن داده‌های دیگه‌ست، برای همین چیزی ذخیره نشد. چند لحظه دیگه دوباره امتحان کن."],
  ]) {
    setLanguage(language);
    runs.kept.clear();
    runs.busySaves = 1;
    assert.equal(await sessions.keepThisRun("Busy run", say), undefined);
    assert.deepEqual(lines.pop(), [words, "refuse"], language);
    assert.equal(runs.kept.size, 0);
    // Nothing of the run was let go: the same save goes through the next time.
    assert.equal(await sessions.keepThisRun("Busy run", say), "Busy run");
    assert.equal(runs.kept.get("Busy run").symbol, "EURUSD");
  }
  setLanguage("en");
});

test("a run opens at its moment clamped to the history, on its timeframe, with its account, drawings and indicators", async () => {
  const first = server.minutes.t[0];
  const last = server.minutes.t[server.minutes.n - 1];
  const acc = new Account(S.inst, { balance: 5000 });
  acc.closed.push({ symbol: "EURUSD", ticket: 4, side: SIDE.BUY, lots: 0.2, open: 108000, close: 108100, openTime: first + 600, closeTime: first + 900, profit: 20 });
  const saved = acc.serialise();
  const record = (over) => ({
    symbol: "EURUSD",
    tf: "M15",
    now: T0 + 3600,
    startedAt: T0,
    account: saved,
    drawings: [{ id: 7, kind: "hline", points: [{ time: T0, price: 108000 }], style: {}, text: "", at: 1 }],
    drawingsFromRun: false,
    indicators: [],
    prop: null,
    ...over,
  });
  const cases = [
    [{ now: first - 86400 }, first, first, "M15"],
    [{ now: T0 + 12 * 3600 + 34 * 60 + 56, startedAt: T0 + 13 * 3600 }, T0 + 12 * 3600 + 34 * 60, T0 + 12 * 3600 + 34 * 60, "M15"],
    [{ now: last + 86400, startedAt: first - 60 }, last, first, "M15"],
    [{ now: 0, startedAt: 0 }, first, first, "M15"],
    [{ now: "soon" }, first, first, "M15"],
    [{ tf: "M60" }, T0 + 3600, T0, "H1"],
    [{ tf: "h4" }, T0 + 3600, T0, "H4"],
    [{ tf: "fortnight" }, T0 + 3600, T0, "M5"],
    [{ tf: undefined }, T0 + 3600, T0, "M5"],
  ];
  for (const [over, now, startedAt, tf] of cases) {
    worn = [];
    assert.equal(await sessions.applySnapshot(record(over), { run: true }), true, JSON.stringify(over));
    assert.equal(S.now, now, `now of ${JSON.stringify(over)}`);
    assert.equal(S.startedAt, startedAt, `startedAt of ${JSON.stringify(over)}`);
    assert.equal(S.tf, tf, `tf of ${JSON.stringify(over)}`);
    assert.deepEqual(worn, [tf]);
    assert.equal(S.acc.startBalance, 5000);
    assert.equal(S.acc.closed.length, 1);
    assert.equal(S.acc.closed[0].ticket, 4);
    assert.deepEqual(drawings.serialise().map((d) => d.id), [7]);
    assert.equal(S.drawingsFromRun, true);
    assert.equal(S.drawingsPending, false);
  }
  assert.equal(await sessions.applySnapshot(record({ symbol: "GONE" })), false);
});

test("indicators the catalogue knows go on the chart; a module's not yet loaded waits and is saved again unchanged", async () => {
  const waiting = { kind: "custom:Mine", params: { n: 3 }, colour: "#123456", width: 2, styles: { a: 1 } };
  const sma = { kind: "sma", params: { period: 20 }, colour: "#fff", width: 1, styles: null };
  const opened = await sessions.applySnapshot({ symbol: "EURUSD", tf: "M15", now: T0 + 3600, indicators: [sma, waiting, { kind: "" }, { kind: 3 }, null] });
  assert.equal(opened, true);
  assert.deepEqual(worn.slice(1), [sma]);
  assert.deepEqual(S.indicatorsWaiting, [waiting]);
  assert.deepEqual(sessions.snapshot().indicators, [waiting]);
  // A record whose indicators are not a list opens with none waiting.
  await sessions.applySnapshot({ symbol: "EURUSD", now: T0, indicators: "sma" });
  assert.deepEqual(S.indicatorsWaiting, []);
});

test("an opening queued behind a market change is dropped, and an account that refuses aborts it", async () => {
  server.held = true;
  const moving = clock.seek(T0 + 7200);
  const queued = sessions.applySnapshot({ symbol: "EURUSD", now: T0 });
  clock.newMarket();
  server.held = false;
  await server.release();
  await moving;
  assert.equal(await queued, "dropped");

  const other = new Account({ ...S.inst, symbol: "GBPUSD" }).serialise();
  await assert.rejects(sessions.applySnapshot({ symbol: "EURUSD", now: T0, account: other, drawings: [{ id: 3, kind: "hline", points: [{ time: T0, price: 1 }], style: {}, text: "", at: 1 }] }));
  assert.equal(S.drawingsPending, false, "the drawings are put back before the failure passes on");
  assert.deepEqual(drawings.serialise().map((d) => d.id), [3]);
});

test("nothing is autosaved while an opening waits for its minutes", async () => {
  sessions.autosave();
  const before = local.getItem("qv.autosave.v1");
  assert.equal(JSON.parse(before).symbol, "EURUSD");
  server.held = true;
  const opening = sessions.applySnapshot({ symbol: "EURUSD", now: T0 + 600 });
  await settle();
  ms += 3000;
  sessions.autosave();
  assert.equal(local.getItem("qv.autosave.v1"), before, "a snapshot of a half-opened run is never kept");
  server.held = false;
  await server.release();
  assert.equal(await opening, true);
  ms += 3000;
  sessions.autosave();
  assert.equal(JSON.parse(local.getItem("qv.autosave.v1")).now, T0 + 600);
});

test("two windows: the second says once that the first keeps the session, and takes over 10 s after it stops", async () => {
  // A second copy of the module is the second window, with its own session store.
  const other = await import("../../web/sessions/sessions.js?second-window");
  const otherTab = fakeStorage();
  other.resetSeam();
  other.useSeam(seamFor(otherTab));
  const othersSaid = [];
  other.useSeam({ toast: (text) => othersSaid.push(text) });

  sessions.autosave();
  const firstMark = tab.getItem("qv.tab");
  assert.match(firstMark, /^[0-9a-z]{1,8}[0-9a-z]+$/);
  assert.equal(JSON.parse(local.getItem("qv.autosave.owner")).tab, firstMark);
  const kept = local.getItem("qv.autosave.v1");

  ms += 1000;
  other.autosave();
  ms += 3000;
  other.autosave();
  assert.deepEqual(othersSaid, [OTHER_WINDOW]);
  assert.equal(local.getItem("qv.autosave.v1"), kept);

  ms += 2000;
  sessions.autosave(); // the owner refreshes its record
  ms += 9999;
  other.autosave();
  assert.equal(JSON.parse(local.getItem("qv.autosave.owner")).tab, firstMark, "9.999 s after the owner's last autosave");
  ms += 1;
  other.autosave();
  assert.equal(JSON.parse(local.getItem("qv.autosave.owner")).tab, otherTab.getItem("qv.tab"));
  assert.deepEqual(othersSaid, [OTHER_WINDOW]);
  // The first window is now the one refused, and says so once.
  ms += 1000;
  sessions.autosave();
  assert.deepEqual(said, [OTHER_WINDOW]);
  other.resetSeam();
});

test("a window whose key the program refused writes nothing, whatever the trader does in it", () => {
  sessions.autosave();
  const kept = [...local.map];
  const mark = [...tab.map];
  keyRefused = true;
  const doings = [
    ["a step", () => (S.now += 60)],
    ["an order", () => S.acc.pending.push({ ticket: 1, type: 2, lots: 0.1, price: 1 })],
    ["the page left long after", () => (ms += 600000)],
  ];
  for (const [what, doing] of doings) {
    ms += 3000;
    doing();
    sessions.autosave();
    assert.equal(sessions.autosaveIsMine(), false, what);
    assert.deepEqual([...local.map], kept, what);
  }
  assert.deepEqual([...tab.map], mark, "its mark as it was");
  assert.deepEqual(said, [], "nor does it say another window keeps the session");
  // Refused before it ever kept anything: not even a mark is made.
  local.map.clear();
  tab.map.clear();
  sessions.autosave();
  sessions.autosaveIsMine();
  assert.deepEqual([local.map.size, tab.map.size], [0, 0]);
});

test("the hand-over at the refusal removes only an owner record naming this window, keeping the run as it stands", () => {
  sessions.autosave();
  const mine = tab.getItem("qv.tab");
  const OLD = JSON.stringify({ symbol: "EURUSD", now: T0 });
  const cases = [
    ["this window's record", JSON.stringify({ tab: mine, at: ms - 2000 }), true],
    ["this window's, long silent", JSON.stringify({ tab: mine, at: ms - 600000 }), true],
    ["another window's", JSON.stringify({ tab: "other1", at: ms - 1000 }), false],
    ["another window's, long silent", JSON.stringify({ tab: "other1", at: ms - 600000 }), false],
    ["no record", null, false],
    ["a record that does not parse", "{not json", false],
  ];
  for (const [what, owner, handed] of cases) {
    local.map.clear();
    local.map.set("qv.autosave.v1", OLD);
    if (owner !== null) local.map.set("qv.autosave.owner", owner);
    const before = [...local.map];
    S.now += 60;
    assert.equal(sessions.handOverAutosave(), handed, what);
    if (handed) {
      assert.deepEqual([...local.map.keys()], ["qv.autosave.v1"], what);
      assert.equal(JSON.parse(local.getItem("qv.autosave.v1")).now, S.now, `${what}: the run as it stands`);
    } else {
      assert.deepEqual([...local.map], before, what);
    }
  }
  // A window that never kept the autosave has no mark, and hands nothing over.
  tab.map.clear();
  local.map.set("qv.autosave.owner", JSON.stringify({ tab: mine, at: ms }));
  assert.equal(sessions.handOverAutosave(), false);
  assert.deepEqual(said, []);
});

test("a full store is said once until an autosave succeeds, after freeing thumbnails is tried", () => {
  let shed = 0;
  sessions.useSeam({ shedShotThumbs: (bound) => (assert.equal(bound, 60), shed++, 0) });
  local.refuse = (k) => k === "qv.autosave.v1";
  sessions.autosave();
  sessions.autosave();
  assert.deepEqual(said, [[STORE_FULL, "refuse"]]);
  assert.equal(shed, 2);
  local.refuse = null;
  sessions.autosave();
  local.refuse = (k) => k === "qv.autosave.v1";
  sessions.autosave();
  assert.equal(said.length, 2, "a success re-arms the message");
  // Thumbnails freed: the second try keeps it, and nothing is said.
  let room = false;
  local.refuse = (k) => k === "qv.autosave.v1" && !room;
  sessions.useSeam({ shedShotThumbs: () => ((room = true), 3) });
  sessions.autosave();
  assert.equal(said.length, 2);
  assert.equal(JSON.parse(local.getItem("qv.autosave.v1")).symbol, "EURUSD");
});

test("an autosave that cannot be opened is kept until the new account holds a trade or an order", async () => {
  for (const text of [JSON.stringify({ symbol: "GONE", now: T0 }), "{not json", JSON.stringify({ tf: "M15" })]) {
    sessions.resetSeam();
    sessions.useSeam(seamFor(tab));
    local.map.set("qv.autosave.v1", text);
    assert.equal(await sessions.restoreAutosave(), false, text);
    assert.equal(sessions.autosaveUnopened(), true, text);
    S.acc.closed.length = 0;
    S.acc.open.length = 0;
    S.acc.pending.length = 0;
    sessions.autosave();
    assert.equal(local.getItem("qv.autosave.v1"), text, "an empty account does not write over it");
    S.acc.pending.push({ ticket: 1, type: 2, lots: 0.1, price: 1 });
    sessions.autosave();
    assert.notEqual(local.getItem("qv.autosave.v1"), text);
    assert.equal(sessions.autosaveUnopened(), false);
  }
  // Nothing kept at all: nothing to guard.
  sessions.resetSeam();
  sessions.useSeam(seamFor(tab));
  local.map.clear();
  assert.equal(await sessions.restoreAutosave(), false);
  assert.equal(sessions.autosaveUnopened(), false);
});

test("the autosave holds the session held aside, not the challenge's", () => {
  const own = new Account(S.inst, { balance: 777 }).serialise();
  sessions.useSeam({ sessionHeldAside: () => ({ symbol: "GBPUSD", now: T0 + 60, startedAt: T0, account: own }) });
  sessions.useSeam({ keptDrawingsForNow: (symbol) => (symbol === "GBPUSD" ? [{ id: 5 }] : []) });
  sessions.autosave();
  const kept = JSON.parse(local.getItem("qv.autosave.v1"));
  assert.equal(kept.symbol, "GBPUSD");
  assert.equal(kept.now, T0 + 60);
  assert.equal(kept.account.settings.balance, 777);
  assert.deepEqual(kept.drawings, [{ id: 5 }]);
  assert.equal(kept.drawingsFromRun, false);
  assert.equal(kept.tf, "M15");
});

test("what starting over loses is counted as trades: a position closed in parts, or in part and still open, is one", async () => {
  const acc = S.acc;
  const cases = [
    { what: "nothing held", rows: [], open: [], pending: 0, lost: { trades: 0, orders: 0 } },
    { what: "two pieces of one closed position", rows: [[1, T0, T0 + 60], [1, T0, T0 + 120]], open: [], pending: 0, lost: { trades: 1, orders: 0 } },
    { what: "a half closed, the rest open", rows: [[2, T0, T0 + 60]], open: [[2, T0]], pending: 1, lost: { trades: 1, orders: 1 } },
    { what: "two positions opened together", rows: [[3, T0, T0 + 60], [4, T0, T0 + 60]], open: [[5, T0 + 60]], pending: 2, lost: { trades: 3, orders: 2 } },
  ];
  for (const c of cases) {
    acc.closed.length = 0;
    acc.open.length = 0;
    acc.pending.length = 0;
    for (const [ticket, openTime, closeTime] of c.rows) closedTrade(acc, ticket, openTime, closeTime);
    for (const [ticket, openTime] of c.open) acc.open.push({ symbol: acc.inst.symbol, ticket, openTime, side: SIDE.BUY, lots: 0.1, open: 1.08 });
    for (let k = 0; k < c.pending; k++) acc.pending.push({ ticket: 100 + k });
    assert.deepEqual(await sessions.atStake(), c.lost, c.what);
  }
  // A piece a saved run holds is not lost; the position's other piece is.
  acc.open.length = 0;
  acc.pending.length = 0;
  acc.closed.length = 0;
  closedTrade(acc, 1, T0, T0 + 60);
  closedTrade(acc, 1, T0, T0 + 120);
  runs.journalRows = [{ ...acc.closed[0] }];
  assert.deepEqual(await sessions.atStake(), { trades: 1, orders: 0 });
});

test("an order counts as held only where a saved run holds it as it stands now, every field the same", async () => {
  const acc = S.acc;
  acc.closed.length = 0;
  acc.open.length = 0;
  acc.pending.length = 0;
  const order = acc.placeOrder(PENDING.SELL_LIMIT, 0.1, acc.bid + 50, acc.bid + 120, acc.bid - 80);
  assert.ok(order.ticket > 0, "placed");
  assert.equal(order.run, acc.run);
  const placed = { ...order };
  const kept = { ...acc.serialise().pending[0], session: "London week 17" };
  const asFields = Object.fromEntries(Object.entries(kept).reverse());
  const cases = [
    { what: "held as it stands", orders: [kept], lost: 0 },
    { what: "held with its fields in another order", orders: [asFields], lost: 0 },
    { what: "the price moved", orders: [kept], change: () => acc.moveOrder(order, order.price + 10), lost: 1 },
    { what: "the stop moved", orders: [kept], change: () => (order.sl += 10), lost: 1 },
    { what: "the target moved", orders: [kept], change: () => (order.tp -= 10), lost: 1 },
    { what: "a trailing stop added", orders: [kept], change: () => (order.trail = 30), lost: 1 },
    { what: "another ticket at the same levels", orders: [{ ...kept, ticket: kept.ticket + 1 }], lost: 1 },
    // as a trade does, an order keeps the run mark of the account it was placed on
    { what: "the same order placed on another account", orders: [{ ...kept, run: "other" }], lost: 1 },
    { what: "a back end that answers no orders", orders: null, lost: 1 },
    { what: "the journal failing", orders: [kept], fail: true, lost: 1 },
  ];
  for (const c of cases) {
    Object.assign(order, placed);
    c.change?.();
    runs.journalOrders = c.orders;
    runs.failJournal = Boolean(c.fail);
    asked = [];
    answer = false;
    assert.deepEqual(await sessions.atStake(), { trades: 0, orders: c.lost }, c.what);
    assert.equal(await sessions.notKept(), c.lost, c.what);
    // The question asks about the order only where no run holds it.
    assert.equal(await sessions.askBeforeWipe(), !c.lost, c.what);
    assert.deepEqual(
      asked.map((q) => q.body),
      c.lost ? ["Going there starts the account over. It loses 1 order that no saved run holds."] : [],
      c.what,
    );
  }
  runs.failJournal = false;
  assert.equal(acc.pending.length, 1, "asking changes nothing");
});

test("asking before the account starts over: go on, stay, or save the run first", async () => {
  const acc = S.acc;
  // Nothing at stake: no question.
  assert.equal(await sessions.askBeforeWipe(), true);
  assert.equal(asked.length, 0);
  // Waiting orders alone are at stake: asked, and staying keeps them.
  acc.pending.push({ ticket: 8 });
  answer = false;
  assert.equal(await sessions.askBeforeWipe(), false);
  assert.equal(asked.pop().body, "Going there starts the account over. It loses 1 order that no saved run holds.");
  assert.equal(acc.pending.length, 1);
  acc.pending.length = 0;
  answer = true;

  closedTrade(acc, 1, T0, T0 + 60);
  closedTrade(acc, 1, T0, T0 + 120);
  closedTrade(acc, 2, T0 + 60, T0 + 180);
  acc.pending.push({ ticket: 7 });
  const cases = [
    { what: "agreed", answer: true, name: null, save: null, go: true, saved: [] },
    { what: "stayed", answer: false, name: null, save: null, go: false, saved: [] },
    { what: "saved first", answer: "other", name: "Before the jump", save: null, go: true, saved: ["Before the jump"] },
    { what: "the name not given", answer: "other", name: null, save: null, go: false, saved: [] },
    { what: "the save refused", answer: "other", name: "Full disk", save: "The disk is full.", go: false, saved: [] },
  ];
  for (const c of cases) {
    asked = [];
    answer = c.answer;
    typedName = c.name;
    runs.refuseSave = c.save;
    runs.kept.clear();
    assert.equal(await sessions.askBeforeWipe(), c.go, c.what);
    assert.deepEqual([...runs.kept.keys()], c.saved, c.what);
    const [question, naming] = asked;
    assert.equal(question.title, "Start the account over?");
    assert.equal(question.body, "Going there starts the account over. It loses 2 trades and 1 order that no saved run holds.");
    assert.deepEqual([question.ok, question.other, question.cancel, question.danger], ["Start over", "Save the run first", "Stay here", true]);
    if (c.answer === "other") assert.equal(naming.value, sessions.defaultName(), c.what);
    else assert.equal(naming, undefined, c.what);
    assert.equal(acc.closed.length, 3, "asking changes nothing");
  }
  // The move's own words.
  answer = false;
  asked = [];
  await sessions.askBeforeWipe({ title: "T", lead: "L.", ok: "O", cancel: "C" });
  assert.deepEqual([asked[0].title, asked[0].body, asked[0].ok, asked[0].cancel], ["T", "L. It loses 2 trades and 1 order that no saved run holds.", "O", "C"]);
});

test("a start-over that loses nothing unsaved says, once it has happened, which saved runs hold the trades", async () => {
  const acc = S.acc;
  let look = null;
  let notices = [];
  sessions.useSeam({
    every: (every, fn) => ((look = fn), 7),
    cancel: (id) => id === 7 && (look = null),
    notice: (text, named) => notices.push([text, named]),
  });
  const row = (r, session) => ({ ...r, session });
  // `runs` the runs holding each closed row (two pieces of one trade and
  // another trade; none with fewer), `order` those holding a waiting order.
  const cases = [
    { what: "one run holds them", runs: [["Before the jump"], ["Before the jump"], ["Before the jump"]], moved: true, said: [["The account started over. Its 2 trades are kept in the saved run \u2068Before the jump\u2069.", ["Before the jump"]]] },
    { what: "two runs hold them", runs: [["A"], ["A"], ["A", "B"]], moved: true, said: [["The account started over. Its 2 trades are kept in the saved runs \u2068A\u2069 and \u2068B\u2069.", ["A", "B"]]] },
    { what: "three runs hold them", runs: [["A"], ["B"], ["C"]], moved: true, said: [["The account started over. Its 2 trades are kept in the saved runs \u2068A\u2069, \u2068B\u2069 and \u2068C\u2069.", ["A", "B", "C"]]] },
    { what: "one run holds the trades and the order", runs: [["London week 17"], ["London week 17"], ["London week 17"]], order: ["London week 17"], moved: true, said: [["The account started over. Its 2 trades and 1 order are kept in the saved run \u2068London week 17\u2069.", ["London week 17"]]] },
    { what: "the order in a run of its own", runs: [["A"], ["A"], ["A"]], order: ["B"], moved: true, said: [["The account started over. Its 2 trades and 1 order are kept in the saved runs \u2068A\u2069 and \u2068B\u2069.", ["A", "B"]]] },
    { what: "a run holds only an order", runs: [], order: ["Orders"], moved: true, said: [["The account started over. Its order is kept in the saved run \u2068Orders\u2069.", ["Orders"]]] },
    { what: "the move never started it over", runs: [["A"], ["A"], ["A"]], moved: false, said: [] },
    { what: "the run the move opens holds them", runs: [["A"], ["A"], ["A"]], order: ["A"], moved: true, opening: "A", said: [] },
  ];
  const pieces = [[1, T0, T0 + 60], [1, T0, T0 + 120], [2, T0 + 60, T0 + 180]];
  for (const c of cases) {
    notices = [];
    acc.closed.length = 0;
    acc.open.length = 0;
    acc.pending.length = 0;
    for (const [ticket, openTime, closeTime] of pieces.slice(0, c.runs.length)) closedTrade(acc, ticket, openTime, closeTime);
    runs.journalRows = acc.closed.flatMap((r, k) => c.runs[k].map((name) => row(r, name)));
    runs.journalOrders = [];
    if (c.order) {
      acc.placeOrder(PENDING.BUY_LIMIT, 0.1, acc.bid - 100);
      runs.journalOrders = c.order.map((name) => row(acc.serialise().pending[0], name));
    }
    assert.equal(await sessions.askBeforeWipe({ opening: c.opening }), true, c.what);
    assert.equal(asked.length, 0, c.what);
    look?.();
    assert.deepEqual(notices, [], `${c.what}: nothing said before the move`);
    if (c.moved) acc.reset();
    else {
      // trading on after a move that did not happen is no start-over
      closedTrade(acc, 9, T0 + 240, T0 + 300);
      look?.();
      ms += 121000;
    }
    look?.();
    assert.deepEqual(notices, c.said, c.what);
    assert.equal(look, null, `${c.what}: the watch ends`);
  }
  // The run saved from the question holds every trade and order: the notice
  // names it as it was saved, not as it was typed.
  notices = [];
  closedTrade(acc, 3, T0, T0 + 60);
  acc.open.push({ symbol: acc.inst.symbol, ticket: 4, openTime: T0, side: SIDE.BUY, lots: 0.1, open: 1.08 });
  acc.placeOrder(PENDING.BUY_LIMIT, 0.1, acc.bid - 100);
  runs.journalRows = [];
  runs.journalOrders = [];
  answer = "other";
  typedName = "EURUSD, before NFP (2)";
  assert.equal(await sessions.askBeforeWipe(), true);
  assert.deepEqual([...runs.kept.keys()], ["EURUSD before NFP 2"]);
  S.acc = new Account(S.inst, {});
  look?.();
  assert.deepEqual(notices, [["The account started over. Its 2 trades and 1 order are kept in the saved run \u2068EURUSD before NFP 2\u2069.", ["EURUSD before NFP 2"]]]);
  S.acc = acc;
  setLanguage("fa");
  for (const [held, names, words] of [
    [{ trades: 1 }, ["x"], "حساب از نو شروع شد. معامله‌اش توی اجرای ذخیره‌شدهٔ \u2068x\u2069 مونده."],
    [{ trades: 3, orders: 1 }, ["x"], "حساب از نو شروع شد. سه معامله و یک سفارشی که داشت توی اجرای ذخیره‌شدهٔ \u2068x\u2069 مونده."],
    [{ orders: 1 }, ["x", "y"], "حساب از نو شروع شد. سفارشش توی اجراهای ذخیره‌شدهٔ \u2068x\u2069 و \u2068y\u2069 مونده."],
  ]) {
    assert.equal(sessions.keptWords(held, names), words);
  }
  setLanguage("en");
});

test("opening a listed run: asks about trades at stake, opens once for two quick clicks, says why it cannot", async () => {
  await sessions.keepThisRun("Kept run");
  // Nothing at stake: opens without asking.
  assert.equal(await sessions.openRun("Kept run"), "opened");
  assert.equal(asked.length, 0);
  assert.equal(said.pop(), "Opened \u2068Kept run\u2069.");

  // One unsaved open trade: the one-trade question; declined, nothing opens.
  S.acc.open.push({ ticket: 99 });
  answer = false;
  assert.equal(await sessions.openRun("Kept run"), "stayed");
  assert.equal(asked.pop().body, "Opening this run puts its account in place of this one. It loses 1 trade that no saved run holds.");
  S.acc.open.length = 0;
  // With the journal failing, every closed trade is at stake.
  closedTrade(S.acc, 1, T0, T0 + 60);
  closedTrade(S.acc, 2, T0, T0 + 120);
  runs.failJournal = true;
  assert.equal(await sessions.openRun("Kept run"), "stayed");
  assert.equal(asked.pop().body, "Opening this run puts its account in place of this one. It loses 2 trades that no saved run holds.");

  // Two quick clicks: the second is ignored while the first runs.
  answer = true;
  const button = { disabled: false };
  const firstClick = sessions.openRun("Kept run", button);
  assert.equal(button.disabled, true);
  assert.equal(await sessions.openRun("Kept run", button), "busy");
  assert.equal(await firstClick, "opened");
  assert.equal(button.disabled, false);
  assert.equal(runs.calls.filter((c) => c[0] === "load").length, 2);

  // Refusals.
  assert.equal(await sessions.openRun("Never saved"), "failed");
  assert.deepEqual(said.pop(), ["not found", "refuse"]);
  runs.kept.set("Elsewhere", { symbol: "GONE" });
  assert.equal(await sessions.openRun("Elsewhere"), "refused");
  assert.deepEqual(said.pop(), ["That run cannot be opened: its instrument has no history here.", "refuse"]);
  S.challenge = { id: 1 };
  assert.equal(await sessions.openRun("Kept run"), "refused");
  assert.deepEqual(said.pop(), ["A shared challenge is being played. Play it to its end first.", "refuse"]);
  S.challenge = null;
  sessions.useSeam({ prop: () => ({ present: true }) });
  assert.equal(await sessions.openRun("Kept run"), "refused");
  assert.deepEqual(said.pop(), ["A challenge is open. Close it first, then open the run.", "refuse"]);
});

test("a run opened from the list is shown as it was kept: opened after a blind start, it is not blind", async () => {
  await sessions.keepThisRun("Seen run");
  S.blind = true;
  chart.blind = true;
  ctxChart.blind = true;
  assert.equal(await sessions.openRun("Seen run"), "opened");
  assert.deepEqual([S.blind, chart.blind, ctxChart.blind], [false, false, false]);
  assert.equal(sessions.defaultName(), "EURUSD 2024-03-05", "its date is in view again");
});

test("deleting asks first and keeps the run when declined", async () => {
  await sessions.keepThisRun("Old");
  answer = false;
  assert.equal(await sessions.deleteRun("Old"), false);
  assert.equal(asked[0].title, "Delete this run");
  assert.equal(asked[0].strong, "Old");
  assert.ok(runs.kept.has("Old"));
  answer = true;
  assert.equal(await sessions.deleteRun("Old"), true);
  assert.ok(!runs.kept.has("Old"));
});

test("unreadable runs are announced in one or many", () => {
  assert.equal(unreadRuns(1), "1 saved run could not be read");
  assert.equal(unreadRuns(3), "3 saved runs could not be read");
});

test("a session held aside comes back with its moment, start and account", async () => {
  S.acc.closed.length = 0;
  const moment = S.now;
  closedTrade(S.acc, 5, T0, T0 + 60);
  const held = sessions.keepSession();
  assert.deepEqual(Object.keys(held), ["account", "symbol", "now", "startedAt"]);
  assert.equal(held.symbol, "EURUSD");
  assert.equal(held.now, moment);

  // A challenge moved the replay and started the account over.
  await clock.seek(T0 + 3 * 3600);
  assert.equal(S.acc.closed.length, 0);
  assert.equal(await sessions.putSessionBack({ ...held, startedAt: T0 - 86400 * 9 }), true);
  assert.equal(S.now, moment);
  assert.equal(S.startedAt, S.inst.first, "the start is held within the history");
  assert.deepEqual(S.acc.closed.map((p) => p.ticket), [5]);

  // Another instrument that does not open: not back.
  let asked = null;
  sessions.useSeam({ selectSymbol: (symbol, opts) => (asked = [symbol, opts]) });
  assert.equal(await sessions.putSessionBack({ ...held, symbol: "GBPUSD" }), false);
  assert.deepEqual(asked, ["GBPUSD", { quiet: true }]);
  assert.equal(await sessions.putSessionBack(null), false);
  assert.equal(await sessions.putSessionBack({ symbol: "EURUSD" }), false);
  const acc = S.acc;
  S.acc = null;
  assert.equal(sessions.keepSession(), null);
  S.acc = acc;
});

test("a run opens in its market's ticket mode and replaces the chart's indicators rather than adding to them", async () => {
  const modes = [];
  sessions.useSeam({ setMarketMode: (mode) => modes.push(mode), wearIndicator: (entry) => chart.indicators.push({ kind: entry.kind }) });
  const sma = { kind: "sma", params: { period: 20 }, colour: "#fff", width: 1, styles: null };
  const record = { symbol: "BTCUSD", tf: "M15", now: T0 + 3600, indicators: [sma, sma, sma, sma] };
  S.instruments = [S.inst, { ...S.inst, symbol: "BTCUSD", group: "crypto", quote: "USD", digits: 2, point: 0.01, contract: 1 }];
  assert.equal(await sessions.applySnapshot(record, { run: true }), true);
  assert.equal(chart.indicators.length, 4);
  // Opened again, and once more as the autosave would at a reload: still four.
  await sessions.applySnapshot(record, { run: true });
  await sessions.applySnapshot(sessions.snapshot());
  assert.equal(chart.indicators.length, 4);
  assert.deepEqual(modes, ["crypto", "crypto", "crypto"]);
  await sessions.applySnapshot({ symbol: "EURUSD", now: T0 });
  assert.equal(modes.at(-1), "forex");
  // The drawings a run puts on the chart are named to the keeper, so that one deleted there goes from the market's own too.
  const shown = [];
  sessions.useSeam({ runDrawingsShown: (symbol, list) => shown.push([symbol, list.map((d) => d.id)]) });
  const hline = { id: 7, kind: "hline", points: [{ time: T0, price: 108000 }], style: {}, text: "", at: 1 };
  await sessions.applySnapshot({ symbol: "EURUSD", now: T0, drawings: [hline] }, { run: true });
  await sessions.applySnapshot({ symbol: "EURUSD", now: T0, drawings: [hline] });
  assert.deepEqual(shown, [["EURUSD", [7]]], "a record that is not a run names nothing");
});

// Last in the file: a key once refused stays refused for the page's life.
test("the program's first refusal of the key hands the autosave over before the page goes quiet", async () => {
  const { api, keyOutOfDate } = await import("../../web/core/data.js");
  sessions.autosave();
  assert.ok(local.getItem("qv.autosave.owner"));
  const realFetch = globalThis.fetch;
  let ownerWhenQuiet;
  globalThis.fetch = async () => new Response(JSON.stringify({ error: "this program's window only" }), { status: 401 });
  globalThis.__qvGoQuiet = () => (ownerWhenQuiet = local.getItem("qv.autosave.owner"));
  try {
    await assert.rejects(api.config(), (e) => e.keyRefused === true);
  } finally {
    globalThis.fetch = realFetch;
    delete globalThis.__qvGoQuiet;
    delete globalThis.__qvKeyRefused;
  }
  assert.equal(keyOutOfDate(), true);
  assert.equal(ownerWhenQuiet, null, "the record was gone when the page went quiet");
});
