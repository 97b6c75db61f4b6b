// Looking back: the account shown at a moment earlier than the newest minute
// it walked, changes made there, and walking those minutes again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, HIST_CAP, resetTickets } from "../../web/trade/sim.js";
import { EURUSD, BTC_PERP, BTC_SPOT, bar, close } from "./sim-fixtures.mjs";

// Wednesday 10 January 2024 (New York on winter time: the rollover is 22:00 UTC).
const H = (h, m = 0) => Date.UTC(2024, 0, 10, h, m) / 1000;
const MIN = 60;

// Steps flat minutes from `from` to `to` (both included) at the price px(t).
function walk(a, from, to, px) {
  for (let t = from; t <= to; t += MIN) {
    const p = px(t);
    a.step(bar(t, p, p, p, p));
  }
}

// Steps the replay back: the account only takes the quote of the moment.
function lookAt(a, t, px) {
  const p = px(t);
  a.quoteFrom(bar(t, p, p, p, p));
}

const OPENS_LATER = "This trade opens later than the moment on the chart. Step forward to it, then change it.";

test("a trade of 21:00 seen at 21:50, before the swap of 22:00, and at 20:00 before it opened", () => {
  // down 5 a minute to 21:10, up 10 to 21:40, down 5 to 22:00, up 5 to 23:00
  const px = (t) => {
    const m = (t - H(21)) / MIN;
    if (m <= 10) return 110000 - 5 * m;
    if (m <= 40) return 109950 + 10 * (m - 10);
    if (m <= 60) return 110250 - 5 * (m - 40);
    return 110150 + 5 * (m - 60);
  };
  const a = new Account(EURUSD, { commission: 7, swapLong: -3 });
  lookAt(a, H(21), px);
  const p = a.market(1, 1, 500, 0, 200);
  assert.equal(a.balance, 9996.5);
  walk(a, H(21, 1), H(23), px);
  // at the end: the trail followed the best quote, the Wednesday rollover charged three nights
  assert.deepEqual([p.sl, p.mae, p.mfe, p.swap], [110250, 50, 450, -9]);

  lookAt(a, H(21, 50), px);
  assert.deepEqual(a.levelsNow(p), { sl: 110050, tp: 0, trail: 200 }, "the stop the trail had set by 21:40");
  assert.equal(a.swapAt(p), 0);
  assert.equal(a.balanceNow, 9996.5);
  assert.ok(close(a.floatingNowAt(), 200 - 3.5));
  assert.ok(close(a.equityNowAt(), 10193));
  assert.ok(close(a.margin, 1102));

  lookAt(a, H(20), px);
  assert.equal(a.opensLater(p), true);
  assert.equal(a.balanceNow, 10000, "its entry fee is back");
  assert.deepEqual([a.floatingNowAt(), a.equityNowAt(), a.margin, a.marginLevel], [0, 10000, 0, Infinity]);
  assert.deepEqual(a.modify(p, { sl: 109000 }), { error: OPENS_LATER, why: OPENS_LATER, vals: {} });
  assert.equal(a.breakEven(p).error, OPENS_LATER);

  // closed by hand at 21:50: the trade ends with the excursions and swap it had then
  lookAt(a, H(21, 50), px);
  a.closePosition(p);
  assert.deepEqual([p.close, p.closeTime, p.mae, p.mfe, p.swap, p.sl], [110200, H(21, 50), 50, 250, 0, 110050]);
  assert.ok(close(p.profit, 193));
  assert.ok(close(a.balance, 10193));
  assert.equal(a.serialise().editedAt, H(21, 50), "a close before the newest minute marks the account edited");
});

test("looking back, the drawdown is the one the account had at that moment, summed by hand; a saved account knows it only from its own moment", () => {
  // 1 lot bought at 10:00 at 1.10000 without fees: down 10 a minute to
  // 10:10, up 10 to 10:30, down 20 to 10:40, then up 10 to 11:00.
  const px = (t) => {
    const m = (t - H(10)) / MIN;
    if (m <= 10) return 110000 - 10 * m;
    if (m <= 30) return 109900 + 10 * (m - 10);
    if (m <= 40) return 110100 - 20 * (m - 30);
    return 109900 + 10 * (m - 40);
  };
  const a = new Account(EURUSD, {});
  lookAt(a, H(10), px);
  a.market(1, 1, 0, 0, 0);
  walk(a, H(10, 1), H(11), px);
  // By hand: the first fall is 100 from 10000; the peak 10100 at 10:30, then
  // a fall of 200 to 9900 at 10:40.
  const first = 100 / 10000;
  const second = 200 / 10100;
  assert.ok(close(a.maxDrawdown, second));
  for (const [at, want, what] of [
    [H(10, 5), 50 / 10000, "half way down the first fall"],
    [H(10, 20), first, "the first fall, climbed out of"],
    [H(10, 35), 100 / 10100 > first ? 100 / 10100 : first, "half way down the second"],
    [H(10, 50), second, "after the second"],
    [H(11), second, "the present"],
  ]) {
    lookAt(a, at, px);
    assert.ok(close(a.drawdownThen, want), `${what}: ${a.drawdownThen}, by hand ${want}`);
  }
  // Saved and opened again, it still knows; a save made before saves kept
  // the deepenings knows only from its own moment on.
  const saved = a.serialise();
  const b = new Account(EURUSD, {});
  b.restore(JSON.parse(JSON.stringify(saved)));
  b.quoteFrom(bar(H(10, 20), 110000, 110000, 110000, 110000));
  assert.ok(close(b.drawdownThen, first), "opened again");
  const older = new Account(EURUSD, {});
  older.restore({ ...saved, drawdownMarks: undefined });
  older.quoteFrom(bar(H(10, 20), 110000, 110000, 110000, 110000));
  assert.equal(older.drawdownThen, null, "before the moment it was saved at, not known");
  older.quoteFrom(bar(H(11), 110100, 110100, 110100, 110100));
  assert.ok(close(older.drawdownThen, second), "at its own moment, its own");
});

test("the cross margin level looking back gives back the entry fees of the trades that open later", () => {
  // up 5 a minute from 1.10000 at 10:00; 1 lot bought at 10:00, half a lot
  // at 10:20, 2 lots at 11:00, commission 7 a lot (3.50 each way), 1:100.
  const px = (t) => 110000 + (5 * (t - H(10))) / MIN;
  const a = new Account(EURUSD, { commission: 7, leverage: 100 });
  lookAt(a, H(10), px);
  a.market(1, 1);
  walk(a, H(10, 1), H(10, 20), px);
  a.market(1, 0.5);
  walk(a, H(10, 21), H(11), px);
  a.market(1, 2);
  walk(a, H(11, 1), H(11, 30), px);
  assert.equal(a.balance, 10000 - 3.5 - 1.75 - 7);

  // 10:40, bid 1.10200, two trades open: equity 9987.75 + 7 (the 11:00
  // trade's fee back) + (200 - 3.5) + (50 - 1.75) = 10239.5; margin
  // 1.5 x 1102 = 1653.
  lookAt(a, H(10, 40), px);
  assert.ok(close(a.margin, 1653));
  assert.ok(close(a.marginLevel, (10239.5 / 1653) * 100), `level ${a.marginLevel}`);
  // 10:10, bid 1.10050, one trade open: equity 9987.75 + 1.75 + 7 +
  // (50 - 3.5) = 10043; margin 1100.5.
  lookAt(a, H(10, 10), px);
  assert.ok(close(a.margin, 1100.5));
  assert.ok(close(a.marginLevel, (10043 / 1100.5) * 100), `level ${a.marginLevel}`);
});

test("a +50 close at 11:30 seen at 11:00 is counted as open at the quote of 11:00", () => {
  const px = (t) => 110000 + (t - H(10)) / MIN; // up a step a minute
  const a = new Account(EURUSD, { commission: 7 });
  lookAt(a, H(10), px);
  const p = a.market(1, 1);
  walk(a, H(10, 1), H(11, 30), px);
  a.closePosition(p, 110057); // gross 57 less 7 of commission
  assert.ok(close(p.profit, 50));
  walk(a, H(11, 31), H(12), px);
  assert.ok(close(a.balance, 10050));

  lookAt(a, H(11), px); // bid 110060
  const rows = [
    ["balanceNow", a.balanceNow, 9996.5],
    ["floating", a.floatingNowAt(), 60 - 3.5],
    ["equity", a.equityNowAt(), 10053],
    ["margin", a.margin, 1100.6],
    ["freeMargin", a.freeMargin, 10053 - 1100.6],
    ["marginLevel", a.marginLevel, (10053 / 1100.6) * 100],
  ];
  for (const [name, got, want] of rows) assert.ok(close(got, want), `${name}: ${got} is not ${want}`);

  // Walked again, the row is open until the minute of its close by hand,
  // that minute included: the close was made after it had been walked.
  const seen = new Map();
  a.watch = (acc, bid, ask, t) => seen.set(t, acc.margin);
  walk(a, H(11, 1), H(11, 31), px);
  assert.ok(seen.get(H(11, 30)) > 1100 && seen.get(H(11, 31)) === 0, [...seen.values()].slice(-3).join(" "));
  assert.ok(close(a.balance, 10050), "the timeline's end is untouched");

  // A trade made and closed looking back closes before the row of 11:30.
  a.watch = null;
  lookAt(a, H(11, 10), px);
  const q = a.market(1, 1);
  walk(a, H(11, 11), H(11, 20), px);
  a.closePosition(q); // gross 10 less 7
  assert.ok(close(a.balance, 10053));
  for (const [at, want] of [
    [H(11, 5), 10000 - 3.5],
    [H(11, 15), 10000 - 3.5 - 3.5],
    [H(11, 25), 10000 - 3.5 - 3.5 + 10 - 3.5],
    [H(11, 35), 10053],
  ]) {
    lookAt(a, at, px);
    assert.ok(close(a.balanceNow, want), `at ${(at - H(11)) / MIN} past 11: ${a.balanceNow}`);
  }
});

test("a stop moved at 11:00 of a trade walked to 12:00 is walked again, the 11:40 hand change with it", () => {
  // flat, a dip to 109750 at 11:50
  const px = (t) => (t === H(11, 50) ? 109750 : 110000);
  const a = new Account(EURUSD);
  lookAt(a, H(10), px);
  const p = a.market(1, 1, 500); // stop 109500
  walk(a, H(10, 1), H(11, 40), px);
  a.modify(p, { tp: 111000 });
  walk(a, H(11, 41), H(12), px);
  assert.deepEqual([p.reason, p.mae, p.walkedTo], ["", 250, H(12)], "the first walk's stop held at the dip");

  lookAt(a, H(11), px);
  assert.deepEqual(a.levelsNow(p), { sl: 109500, tp: 0, trail: 0 });
  a.modify(p, { sl: 109800 });
  assert.deepEqual([p.sl, p.tp, p.mae, p.walkedTo], [109800, 0, 0, H(11)], "back to 11:00, then the new stop");
  assert.deepEqual(p.replay, [[H(11, 40), { tp: 111000 }]]);
  assert.ok(p.hist.every((r) => r[0] <= H(11)));

  walk(a, H(11, 1), H(11, 40), px);
  assert.deepEqual(a.levelsNow(p).tp, 111000, "in force at its own moment");
  walk(a, H(11, 41), H(11, 41), px);
  assert.deepEqual([p.tp, p.replay.length], [111000, 0]);
  const last = p.hist.at(-1);
  assert.deepEqual([last[0], last[10]], [H(11, 40), { tp: 111000 }], "written into the history at its own time");
  walk(a, H(11, 42), H(12), px);
  // the new stop is met by the dip (which opens below it: a gap, so at the open)
  assert.deepEqual([p.reason, p.close, p.closeTime, p.tp], ["sl", 109750, H(11, 50), 111000]);
});

test("coins bought at 12:00 seen at 11:00: not held, their cost back, and only the least cash to spend", () => {
  const px = () => 400000; // 40000.0
  const a = new Account(BTC_SPOT);
  lookAt(a, H(10), px);
  walk(a, H(10, 1), H(12), px);
  a.market(1, 0.2); // 8000 and a fee of 8
  walk(a, H(12, 1), H(12, 20), px);
  a.market(-1, 0.1); // 4000 less a fee of 4
  walk(a, H(12, 21), H(12, 30), px);
  assert.ok(close(a.balance, 10000 - 8008 + 3996));

  lookAt(a, H(11), px);
  assert.equal(a.heldNow("BTC"), 0);
  assert.ok(close(a.balanceNow, 10000));
  assert.ok(close(a.equityNowAt(), 10000));
  assert.ok(close(a.cashNow, 1992), `the purchase of 12:00 still needs its money: ${a.cashNow}`);
  assert.equal(a.refuseReason(1, 0.05).why, "not enough money", "2002 is more than 1992");
  assert.equal(a.refuseReason(-1, 0.01).why, "you do not hold enough");

  const q = a.market(1, 0.04); // 1600 and a fee of 1.6
  assert.equal(q.openTime, H(11));
  assert.ok(close(a.cashNow, 1992 - 1601.6));
  assert.ok(close(a.heldNow("BTC"), 0.04));
  assert.ok(close(a.equityNowAt(), 10000 - 1.6 - 0.04 * 40000 * 0.001), "what the coins of then would sell for");
});

test("a history past its cap is cut to its newest rows, and levels before the cut come from the oldest kept", () => {
  const px = (t) => 110000 + (t - H(0)) / MIN; // a new best every minute moves the trailed stop
  const a = new Account(EURUSD);
  lookAt(a, H(0), px);
  const p = a.market(1, 1, 0, 0, 50);
  a.modify(p, { tp: 200000 });
  walk(a, H(0, 1), H(0) + 4600 * MIN, px);
  const walking = p.hist.filter((r) => !(r.length === 11 && r[10] !== 0));
  assert.ok(walking.length <= HIST_CAP && walking.length >= 3000, `${walking.length} walking rows`);
  assert.ok(p.histFrom > H(0, 10));

  lookAt(a, H(0, 10), px);
  assert.deepEqual(a.levelsNow(p), { sl: px(p.histFrom) - 50, tp: 200000, trail: 50 }, "as of the oldest kept row");
  const m = p.histFrom + 500 * MIN;
  lookAt(a, m, px);
  assert.deepEqual(a.levelsNow(p), { sl: px(m) - 50, tp: 200000, trail: 50 });
});

test("walking minutes again moves no drawdown, peak equity or curve, and closes what opened looking back", () => {
  // up to 11:00, down to 12:00
  const px = (t) => {
    const m = (t - H(10)) / MIN;
    return m <= 60 ? 110000 + 2 * m : 110120 - 3 * (m - 60);
  };
  const a = new Account(EURUSD);
  lookAt(a, H(10), px);
  a.market(1, 1);
  walk(a, H(10, 1), H(12), px);
  const before = { peak: a.peakEquity, dd: a.maxDrawdown, abs: a.maxDrawdownAbs, curve: JSON.stringify(a.equityCurve) };
  assert.ok(before.abs > 0);

  lookAt(a, H(10, 30), px);
  const q = a.market(1, 5, 30); // a larger trade stopped out on the way down
  walk(a, H(10, 31), H(12), px);
  assert.deepEqual([q.reason, q.close], ["sl", q.open - 30]);
  assert.deepEqual(
    { peak: a.peakEquity, dd: a.maxDrawdown, abs: a.maxDrawdownAbs, curve: JSON.stringify(a.equityCurve) },
    before,
  );
});

test("a spot trade watched again: cash, free cash, coins held and equity at every minute against hand sums", () => {
  // BTC flat at 44,000.0, fee 0.1 % each way: a buy of 0.1 costs 4,404.40,
  // its sale brings 4,395.60. C bought at 10:05; A at 10:10; at 10:15 A is
  // sold and B bought in the same minute; B and C sold at 10:20.
  const T = (m) => H(10, m);
  const flat = () => 440000;
  const a = new Account(BTC_SPOT, { balance: 10000 });
  lookAt(a, T(0), flat);
  walk(a, T(1), T(5), flat);
  const c = a.market(1, 0.1);
  walk(a, T(6), T(10), flat);
  const first = a.market(1, 0.1);
  walk(a, T(11), T(15), flat);
  a.closePosition(first);
  const second = a.market(1, 0.1);
  assert.ok(second && !second.error, "the sale pays for the buy of its minute");
  walk(a, T(16), T(20), flat);
  a.closePosition(second);
  a.closePosition(c);
  walk(a, T(21), T(25), flat);
  const end = 10000 - 3 * 4404.4 + 3 * 4395.6;
  assert.ok(close(a.balance, end));

  // ↺: back before the first buy, then played on minute by minute.
  lookAt(a, T(0), flat);
  const least = 10000 - 2 * 4404.4 - 4404.4 + 4395.6; // 10:15, the minute's sale and buy as one
  const want = (m) => {
    if (m < 5) return [10000, 0];
    if (m < 10) return [10000 - 4404.4, 0.1];
    if (m < 15) return [10000 - 2 * 4404.4, 0.2];
    if (m < 20) return [least, 0.2];
    return [end, 0];
  };
  const check = (m) => {
    const [cash, held] = want(m);
    const rows = [
      ["balance", a.balanceNow, cash],
      ["free cash", a.cashNow, m < 20 ? least : end],
      ["coins held", a.heldThen("BTC"), held],
      ["equity", a.equityNowAt(), cash + held * 44000 * 0.999],
    ];
    for (const [name, got, w] of rows) assert.ok(close(got, w, 1e-9), `10:${String(m).padStart(2, "0")} ${name}: ${got} is not ${w}`);
    assert.ok(a.cashNow >= 0, "free cash never reads below nothing");
  };
  check(0);
  assert.equal(a.refuseReason(1, 0.1)?.why, "not enough money", "a buy of 4,404.40 would leave the 10:15 buy unpaid");
  assert.equal(a.refuseReason(1, 0.02), null, "a buy within the least cash is taken");
  for (let m = 1; m <= 25; m++) {
    a.step(bar(T(m), 440000, 440000, 440000, 440000));
    check(m);
  }
  assert.equal(a.heldNow("BTC"), 0, "the coins of rows sold later cannot be sold from the past");
});

// A session traded mostly in and out within the minute, with some trades held
// a while and a few held long, then looked back on at random minutes and
// walked on from there, trading there too: every figure shown, at every
// minute, at the quote of the moment and at another one. `fast` lets the sums
// over the later rows take the runs of rows known to have opened after the
// moment in one go; without it every row is tested.
function lookBackTrace(inst, seed, fast) {
  let s = seed;
  const r = () => (s = (s * 1103515245 + 12345) >>> 0) / 4294967296;
  resetTickets();
  const crypto = inst.group === "crypto";
  const a = new Account(inst, { balance: 1e6, leverage: 100, commission: 7, swapLong: -3, swapShort: 1 });
  a._fast = fast;
  const T = (m) => H(9, m);
  const prices = [];
  let price = crypto ? 400000 : 110000;
  for (let m = 0; m <= 340; m++) prices.push((price += Math.round((r() - 0.5) * (crypto ? 400 : 8))));
  const at = (m) => {
    const p = prices[m];
    return bar(T(m), p, p + 3, p - 3, p, 2);
  };
  const lots = () => (crypto ? 0.01 : 0.1) * (1 + Math.floor(r() * 5));
  const trade = () => {
    const x = r();
    if (x < 0.5) {
      const p = a.market(r() < 0.5 ? 1 : -1, lots());
      if (p && !p.error && r() < 0.7) a.closePosition(p);
    } else if (x < 0.6 && a.open.length) a.closePosition(a.open[Math.floor(r() * a.open.length)]);
  };
  const trace = [];
  const read = (what) => {
    const up = a.bid + 25;
    trace.push([what, a.time, a.balanceNow, a.equityNowAt(), a.floatingNowAt(), a.margin, a.freeMargin, a.marginLevel, a.equityNowAt(up, up + 2), a.marginLevelAt(up, up + 2), a.cashNow, a.heldThen("BTC"), a.closedLater().length]);
  };
  a.quoteFrom(at(0));
  for (let m = 1; m <= 300; m++) {
    a.step(at(m));
    trade();
  }
  for (let k = 0; k < 8; k++) {
    const back = 5 + Math.floor(r() * 290);
    a.quoteFrom(at(back));
    read("back");
    for (let m = back + 1; m <= Math.min(back + 40, 340); m++) {
      a.step(at(m));
      read("step");
      if (r() < 0.1) trade();
    }
  }
  return trace;
}

test("looking back over many closed rows: every figure at every minute the same to the bit with the later rows summed in runs as tested one by one", () => {
  for (const inst of [EURUSD, BTC_PERP, BTC_SPOT]) {
    for (let seed = 1; seed <= 4; seed++) {
      const full = lookBackTrace(inst, seed, false);
      assert.ok(full.some((row) => row[12] > 60), `${inst.market || inst.symbol} seed ${seed}: the moments read have many closed rows after them`);
      assert.deepStrictEqual(lookBackTrace(inst, seed, true), full, `${inst.symbol} ${inst.market} seed ${seed}`);
    }
  }
});
