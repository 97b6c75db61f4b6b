// Drawings kept per market: the canonical comparison, the stamping, the
// three-way merge over its cases, and a keeper's keep, follow, send and pull
// against a shared store and a fake server document.
import { test } from "node:test";
import assert from "node:assert/strict";
import { same, stampChanged, mergeLines, makeKeeper } from "../../web/chart/marketdrawings.js";

const line = (id, y, at = 0) => ({ id, kind: "hline", points: [{ t: 100, p: y }], color: "#fff", at });

test("same: key order and stamps never make two drawings differ; list order does", () => {
  assert.equal(same({ a: 1, b: [1, { c: 2, at: 5 }], at: 1 }, { b: [1, { c: 2, at: 9 }], a: 1 }), true);
  assert.equal(same([line(1, 5), line(2, 6)], [line(2, 6), line(1, 5)]), false);
  assert.equal(same({ a: undefined }, { a: null }), true);
  assert.equal(same({ a: 1 }, { a: 2 }), false);
});

test("stampChanged stamps what differs from the base, by id", () => {
  const base = [line(1, 5, 10), line(2, 6, 10)];
  const out = stampChanged([line(1, 5, 10), line(2, 7, 10), line(3, 8, 10), { kind: "note" }], base, 99);
  assert.deepEqual(
    out.map((d) => d.at),
    [10, 99, 99, undefined],
  );
  assert.deepEqual(stampChanged([line("a", 1, 3)], undefined, 7)[0].at, 7);
});

test("mergeLines over its cases", () => {
  const A = line(1, 10, 1);
  const B = line(2, 20, 1);
  const cases = [
    ["a move here and a delete there both land", [A, B], [line(1, 11, 5), B], [A], [line(1, 11, 5)]],
    ["a delete here and a move there: the moved line stays", [A, B], [A], [A, line(2, 21, 5)], [A, line(2, 21, 5)]],
    ["a delete here of a line they kept as it was goes", [A, B], [A], [A, B], [A]],
    ["unchanged here keeps their change", [A, B], [A, B], [line(1, 12, 4), B], [line(1, 12, 4), B]],
    ["unchanged here keeps their delete", [A, B], [A, B], [B], [B]],
    ["both changed: the later stamp wins (theirs)", [A], [line(1, 11, 5)], [line(1, 12, 6)], [line(1, 12, 6)]],
    ["both changed: the later stamp wins (mine)", [A], [line(1, 11, 7)], [line(1, 12, 6)], [line(1, 11, 7)]],
    ["both changed within one stamp: mine", [A], [line(1, 11, 6)], [line(1, 12, 6)], [line(1, 11, 6)]],
    ["changed here, deleted there: it comes back", [A, B], [line(1, 11, 5), B], [B], [B, line(1, 11, 5)]],
    ["new on both sides: theirs' order, mine appended", [], [line(3, 30, 2)], [line(4, 40, 2)], [line(4, 40, 2), line(3, 30, 2)]],
    ["a list without ids: mine whole", [A], [{ kind: "x" }], [B], [{ kind: "x" }]],
    ["nothing on either side", [], [], [], []],
  ];
  for (const [what, base, mine, theirs, want] of cases) assert.deepEqual(mergeLines(base, mine, theirs), want, what);
});

// A shared browser store, a server document and two windows on EURUSD.
function world() {
  let text = null;
  const server = { doc: {}, fail: false, posts: [] };
  let clock = 1000;
  const timers = [];
  const storage = { read: () => text, write: (t) => (text = t) };
  const window = (name, opts = {}) => {
    const chart = { items: [] };
    const keeper = makeKeeper({
      storage,
      now: () => ++clock,
      setTimer: (fn, ms) => timers.push({ fn, ms, name }) - 1,
      clearTimer: (id) => (timers[id] = null),
      fetchDoc: async () => {
        if (server.fail) throw new Error("offline");
        return { value: structuredClone(server.doc) };
      },
      sendDoc: async (batch) => {
        if (server.fail === "busy") throw Object.assign(new Error(`503 {"error": "busy"}`), { answered: true, status: 503 });
        if (server.fail) throw new Error("offline");
        server.posts.push(structuredClone(batch));
        for (const [s, e] of Object.entries(batch)) server.doc[s] = { items: e.items, at: e.at };
      },
      openSymbol: () => "EURUSD",
      chartItems: () => structuredClone(chart.items),
      showItems: (list) => (chart.items = structuredClone(list)),
      canShow: () => true,
      own: opts.own ?? (() => true),
      showsRun: opts.showsRun,
    });
    return { keeper, chart };
  };
  return { window, server, timers, store: () => JSON.parse(text), runTimers: async () => {
    const due = timers.splice(0).filter(Boolean);
    for (const t of due) await t.fn();
  } };
}

test("two windows: a move in one and a delete in the other both show in each", async () => {
  const w = world();
  const a = w.window("a");
  const b = w.window("b");
  a.chart.items = [line(1, 10), line(2, 20)];
  a.keeper.keepOpenMarket();
  b.chart.items = b.keeper.keptDrawingsFor("EURUSD").slice();
  assert.equal(a.keeper.hasKeptDrawings("EURUSD"), true);

  a.chart.items = [line(1, 15), a.chart.items[1]];
  b.chart.items = [b.chart.items[0]];
  a.keeper.keepOpenMarket();
  b.keeper.keepOpenMarket();
  a.keeper.followStore();
  const ys = (items) => items.map((d) => [d.id, d.points[0].p]);
  assert.deepEqual(ys(a.chart.items), [[1, 15]]);
  assert.deepEqual(ys(b.chart.items), [[1, 15]]);
  assert.deepEqual(ys(w.store().EURUSD.items), [[1, 15]]);
});

test("an empty list is kept as an entry; older pages' bare lists read with stamp 0", () => {
  const w = world();
  const a = w.window("a");
  a.keeper.keepDrawingsFor("XAUUSD", []);
  assert.equal(a.keeper.hasKeptDrawings("XAUUSD"), true);
  assert.deepEqual(a.keeper.keptDrawingsFor("XAUUSD"), []);
  assert.equal(a.keeper.hasKeptDrawings("GBPUSD"), false);
});

test("sends wait 1000 ms, carry base, and a failed batch goes with the next send", async () => {
  const w = world();
  const a = w.window("a");
  w.server.doc = { EURUSD: { items: [line(9, 90, 5)], at: 5 } };
  await a.keeper.pullDrawings();
  assert.deepEqual(w.store().EURUSD.items, [line(9, 90, 5)]);
  a.chart.items = a.keeper.keptDrawingsFor("EURUSD").slice();

  a.chart.items = [...a.chart.items, line(1, 10)];
  a.keeper.keepOpenMarket();
  assert.equal(w.timers.filter(Boolean).at(-1).ms, 1000);
  w.server.fail = true;
  await w.runTimers();
  assert.equal(w.server.posts.length, 0);

  w.server.fail = false;
  a.chart.items = [...a.chart.items, line(2, 20)];
  a.keeper.keepOpenMarket();
  await w.runTimers();
  assert.equal(w.server.posts.length, 1);
  const sent = w.server.posts[0].EURUSD;
  assert.deepEqual(sent.base, [9]);
  assert.deepEqual(
    sent.items.map((d) => d.id),
    [9, 1, 2],
  );
});

test("a batch the program was too busy to take goes again on its own after 5 s; one that got no answer waits", async () => {
  for (const [fail, again] of [
    ["busy", [5000]],
    [true, []],
  ]) {
    const w = world();
    const a = w.window("a");
    await a.keeper.pullDrawings();
    a.chart.items = [line(1, 10)];
    a.keeper.keepOpenMarket();
    w.server.fail = fail;
    await w.runTimers();
    assert.equal(w.server.posts.length, 0);
    assert.deepEqual(w.timers.filter(Boolean).map((t) => t.ms), again, String(fail));
    assert.deepEqual(a.keeper.keptDrawingsFor("EURUSD").map((d) => d.id), [1]);
    w.server.fail = false;
    await w.runTimers();
    assert.equal(w.server.posts.length, again.length, String(fail));
  }
});

test("pulling with the server unreachable keeps the local drawings and tries again in 60 s", async () => {
  const w = world();
  const a = w.window("a");
  a.keeper.keepDrawingsFor("EURUSD", [line(1, 10)]);
  w.timers.length = 0;
  w.server.fail = true;
  await a.keeper.pullDrawings();
  assert.deepEqual(w.timers.filter(Boolean).map((t) => t.ms), [60000]);
  assert.deepEqual(a.keeper.keptDrawingsFor("EURUSD").map((d) => d.id), [1]);
  w.server.fail = false;
  await w.runTimers();
  assert.deepEqual(w.server.doc.EURUSD.items.map((d) => d.id), [1]);
});

test("a drawing deleted while a run's drawings show goes from the market's own too; a run's other changes stay in the run", async () => {
  const w = world();
  const fib = { id: 7, kind: "fib", points: [{ t: 100, p: 1 }, { t: 200, p: 2 }], at: 0 };
  const a = w.window("a");
  a.chart.items = [fib, line(1, 10)];
  a.keeper.keepOpenMarket();
  await w.runTimers();
  // A run saved from these drawings opens on the same market: the chart shows its copies.
  let fromRun = true;
  const b = w.window("b", { own: () => !fromRun, showsRun: () => fromRun });
  await b.keeper.pullDrawings();
  b.keeper.runDrawingsShown("EURUSD", [fib, line(1, 10)]);
  b.chart.items = [fib, line(1, 12), line(3, 30)];
  b.keeper.keepOpenMarket();
  const kept = () => w.store().EURUSD.items.map((d) => [d.id, d.points[0].p]);
  assert.deepEqual(kept(), [[7, 1], [1, 10]], "a moved line and a new one stay in the run");

  b.chart.items = [line(1, 12), line(3, 30)];
  b.keeper.keepOpenMarket();
  assert.deepEqual(kept(), [[1, 10]], "the deleted Fibonacci is gone from the market's own");
  await w.runTimers();
  assert.deepEqual(w.server.doc.EURUSD.items.map((d) => d.id), [1], "and from the drawings document");
  // Read again, it does not come back.
  assert.deepEqual(a.keeper.keptDrawingsFor("EURUSD").map((d) => d.id), [1]);

  // A line the run never showed, deleted from the chart, is not the run's to delete.
  b.chart.items = [line(1, 12)];
  b.keeper.keepOpenMarket();
  assert.deepEqual(kept(), [[1, 10]]);
  // Once the chart shows the market's own again, nothing of the run is followed.
  fromRun = false;
  b.chart.items = b.keeper.keptDrawingsFor("EURUSD").slice();
  b.keeper.keepOpenMarket();
  assert.deepEqual(kept(), [[1, 10]]);
});
