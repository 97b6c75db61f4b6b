// The saved form of the simulated account: serialise, restore and the lock.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, PENDING, Position, PendingOrder, setTicketCounter, ticketCounter } from "../../web/trade/sim.js";
import { EURUSD, BTC_SPOT, BTC_PERP, T0, MIN, bar, quoteAt } from "./sim-fixtures.mjs";

// An account with an open trade walked for an hour whose stop was moved
// looking back (so it has level history and a queued hand change), a waiting
// order and closed trades, one of them in pieces.
function busyAccount() {
  const a = new Account(EURUSD, { balance: 20000, commission: 7, swapLong: -2, leverage: 50 });
  quoteAt(a, T0, 110000);
  const p = a.market(1, 1, 300);
  p.tag = "pullback";
  const q = a.market(-1, 2);
  for (let i = 1; i <= 60; i++) {
    const px = 110000 + (i % 7) * 10;
    a.step(bar(T0 + i * MIN, px, px + 5, px - 5, px));
    if (i === 40) a.modify(p, { tp: 111000 });
  }
  a.partialClose(q, 1);
  a.closePosition(q);
  a.placeOrder(PENDING.BUY_LIMIT, 0.5, 109000, 108800, 0, T0 + 86400);
  quoteAt(a, T0 + 20 * MIN, 110000);
  a.modify(p, { sl: 109800 });
  a.quoteFrom(bar(T0 + 60 * MIN, 110000, 110000, 110000, 110000));
  return a;
}

test("serialise then restore gives back the account, its history and queue included", () => {
  const a = busyAccount();
  const saved = JSON.parse(JSON.stringify(a.serialise()));
  assert.deepEqual([saved.version, saved.engine, saved.symbol, saved.money, saved.time], [1, 2, "EURUSD", "", T0 + 60 * MIN]);
  assert.deepEqual(saved.settings, {
    balance: 20000, leverage: 50, spread: 0, stopOut: 20, commission: 7, swapLong: -2, swapShort: 0,
    currency: "", marginMode: "cross", maintenanceRate: 0.004, feeMaker: 0.001, feeTaker: 0.001,
  });
  assert.deepEqual([saved.open.length, saved.pending.length, saved.closed.length], [1, 1, 2]);
  assert.ok(saved.open[0].hist.length > 1 && saved.open[0].replay.length === 1, "level history and the queued change");
  assert.ok(!("histFrom" in saved.open[0]), "fields without a value are left out");

  const b = new Account(EURUSD);
  assert.equal(b.restore(saved), b);
  b.quoteFrom(bar(T0 + 60 * MIN, 110000, 110000, 110000, 110000));
  assert.deepEqual(JSON.parse(JSON.stringify(b.serialise())), saved);
  assert.ok(b.open[0] instanceof Position && b.pending[0] instanceof PendingOrder && b.closed[0] instanceof Position);
  assert.notEqual(b.run, a.run, "a restored account draws a new run mark");
  assert.equal(b.open[0].run, a.run, "its trades keep theirs");

  // both walk on alike: the queued target comes back at 40 minutes past
  for (const acc of [a, b]) for (let i = 21; i <= 41; i++) acc.step(bar(T0 + i * MIN, 110000, 110000, 110000, 110000));
  assert.deepEqual([b.open[0].tp, b.open[0].sl, b.balance], [a.open[0].tp, a.open[0].sl, a.balance]);
  assert.equal(b.open[0].tp, 111000);
});

test("restore refuses another market's save and leaves the account as it was", () => {
  const a = busyAccount();
  const saved = a.serialise();
  const b = new Account({ ...EURUSD, symbol: "GBPUSD" });
  quoteAt(b, T0, 130000);
  b.market(1, 1);
  const said = "This account was kept on another market, so it is not put back on this one.";
  assert.deepEqual(b.restore(saved), { error: said, why: said, vals: {} });
  assert.deepEqual([b.open.length, b.closed.length, b.open[0].symbol], [1, 0, "GBPUSD"]);
  assert.equal(b.restore("not a save").error, "This account could not be put back.");
  assert.equal(b.open.length, 1);
});

test("a save made before spot markets lost their leverage locks a spot account only", () => {
  const sentence = "this session was traded when this market had leverage";
  const cases = [
    [BTC_SPOT, {}, sentence],
    [BTC_SPOT, { engine: 2 }, ""],
    [BTC_PERP, {}, ""],
    [EURUSD, { engine: 1 }, ""],
  ];
  for (const [inst, save, want] of cases) {
    const a = new Account(inst);
    a.restore({ symbol: inst.symbol, balance: 1000, ...save });
    assert.equal(a.locked, want, `${inst.market || inst.group} ${JSON.stringify(save)}`);
    assert.equal(a.balance, 1000);
  }
  const locked = new Account(BTC_SPOT);
  locked.restore({ symbol: "BTCUSDT" });
  quoteAt(locked, T0, 400000);
  assert.equal(locked.market(1, 0.01).error, sentence);
});

test("restore keeps tickets unique across the page", () => {
  const rows = [
    // [counter before, saved nextTicket, highest saved ticket, counter after]
    [40, 12, 3, 40],
    [40, 12, 55, 56],
    [5, 30, 3, 30],
    [5, "x", 0, 5],
  ];
  for (const [before, next, top, after] of rows) {
    setTicketCounter(before);
    const save = { symbol: "EURUSD", nextTicket: next, closed: top ? [{ ticket: top, symbol: "EURUSD", side: 1, lots: 1, open: 1, close: 2, openTime: T0, closeTime: T0 + MIN }] : [] };
    new Account(EURUSD).restore(save);
    assert.equal(ticketCounter(), after, JSON.stringify([before, next, top]));
  }
});

test("restore takes only the records' own fields, each as the kind it is", () => {
  const text = `{"symbol": "EURUSD", "open": [{"ticket": 3, "symbol": "EURUSD", "side": 1, "lots": 1, "open": 110000,
    "openTime": ${T0}, "tag": {"x": 1}, "note": "fine", "rearm": true, "evil": "yes", "__proto__": {"polluted": true},
    "sl": "109000", "hist": [[1, 2], [${T0}, 109000, 110000, 0, 0], "row"]}],
    "pending": [{"ticket": 4, "type": "buy now", "lots": 1, "price": 1}, {"ticket": 5, "type": "sell limit", "lots": 1, "price": 120000, "__proto__": {"side": 9}}],
    "assets": {"USD": 900, "__proto__": {"polluted": true}, "EUR": "lots"}}`;
  const a = new Account(EURUSD);
  a.restore(JSON.parse(text));
  const p = a.open[0];
  assert.equal(Object.getPrototypeOf(p), Position.prototype);
  assert.deepEqual([p.ticket, p.tag, p.note, p.sl, p.isBuy], [3, "", "fine", 0, true]);
  assert.ok(!("evil" in p) && !("rearm" in p) && !("polluted" in p) && !("polluted" in {}));
  assert.deepEqual(p.hist, [[T0, 109000, 110000, 0, 0]], "only rows of the history's shapes");
  assert.deepEqual(a.pending.map((o) => [o.ticket, o.side]), [[5, -1]], "an order of no known kind is dropped");
  assert.deepEqual(a.assets, { USD: 10000 }, "the balance is the saved one, else the start balance");
  assert.equal(p.fundedTo, 0, "a trade without funding time gets the saved moment");
});
