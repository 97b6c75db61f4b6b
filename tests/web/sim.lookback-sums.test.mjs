// Looking back, the figures shown sum the closed trades that lie later than
// the moment. The account sums them from number columns, the cross level in
// the same pass as the other figures; here they are summed again row by row,
// in the order of the closed list, as the sums were first written, and must
// come out the same to the bit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account, resetTickets } from "../../web/trade/sim.js";
import { EURUSD, BTC_SPOT, bar } from "./sim-fixtures.mjs";

// Wednesday 10 January 2024 (New York on winter time: the rollover is 22:00 UTC).
const H = (h, m = 0) => Date.UTC(2024, 0, 10, h, m) / 1000;
const MIN = 60;

// The corrections from the newest minute to the shown one, row by row
// (read outside a step).
function deltaByRows(a, bid, ask) {
  const d = { balance: 0, floating: 0, equity: 0, margin: 0 };
  const contract = a.inst.contract;
  for (const p of a.open) {
    if (!a.opensLater(p)) continue;
    d.balance += p.commission;
    d.equity += p.commission;
    if (p.spot) d.balance += p.lots * contract * a.toPrice(p.open);
  }
  const later = a.closedLater();
  if (later.length === 0) return d;
  const at = a.time;
  const crypto = a._k().crypto;
  const convBuy = a._toAccountAt(bid);
  const convSell = a._toAccountAt(ask);
  const perLot = a.marginFor(1, bid);
  for (const r of later) {
    const fee = a._entryFeeOf(r);
    const unborn = r.openTime > at;
    if (r.spot) {
      const units = r.lots * contract;
      const proceeds = units * a.toPrice(r.close) - (r.commission - fee);
      d.balance -= proceeds;
      d.equity -= proceeds;
      if (unborn) {
        const back = units * a.toPrice(r.open) + fee;
        d.balance += back;
        d.equity += back;
      } else d.equity += units * a.toPrice(bid) * (1 - a.exitRateOf(r));
      continue;
    }
    const paid = r.profit + fee;
    d.balance -= paid;
    d.equity -= paid;
    if (unborn) {
      d.balance += fee;
      d.equity += fee;
      continue;
    }
    const worth = a._valueWith(r, bid, ask, convBuy, convSell, crypto, a.swapAt(r, at), fee);
    d.floating += worth;
    d.equity += worth;
    d.margin += r.isolated ? r.margin : r.lots * perLot;
  }
  return d;
}

// The cross margin level, row by row.
function levelByRows(a, bid, ask) {
  const k = a._k();
  let eq = (a.assets[k.settleAsset] || 0) + (k.spot ? a.holdingsAt(bid, k) : 0);
  let m = 0;
  const perLot = a.marginFor(1, bid, k);
  const convBuy = a._toAccountAt(bid, k);
  const convSell = a._toAccountAt(ask, k);
  const { contract, point } = a.inst;
  for (const p of a.open) {
    if (p.openTime > a.time) {
      if (!p.spot) eq += p.commission;
      continue;
    }
    const buy = p.side > 0;
    const exit = buy ? bid : ask;
    const conv = buy ? convBuy : convSell;
    const units = p.lots * contract;
    const gross = (exit - p.open) * p.side * point * units * conv;
    const swap = a.swapAt(p);
    const value = k.crypto ? gross + swap - units * (exit * point) * a.exitRateOf(p) * conv : gross + swap - p.commission;
    if (p.isolated) eq -= p.margin;
    else {
      m += p.lots * perLot;
      eq += value;
    }
  }
  const at = a.time;
  for (const r of a.closedLater()) {
    if (r.spot) continue;
    const fee = a._entryFeeOf(r);
    eq -= r.profit + fee;
    if (r.openTime > at) eq += fee;
    else if (r.isolated) eq -= r.margin;
    else {
      m += r.lots * perLot;
      eq += a._valueWith(r, bid, ask, convBuy, convSell, k.crypto, a.swapAt(r, at), fee);
    }
  }
  return m > 0 ? (eq / m) * 100 : Infinity;
}

// A price that wanders in whole steps, the same each run.
function wander(start) {
  const memo = new Map();
  return (t) => {
    if (!memo.has(t)) {
      const m = (t - H(10)) / MIN;
      memo.set(t, start + Math.round(60 * Math.sin(m / 17) + 25 * Math.sin(m / 5) + 3 * (m % 7)));
    }
    return memo.get(t);
  };
}

// A day of trades on an account: some held over the 22:00 rollover, some
// opened and closed by hand in the same minute, halves closed, stops hit;
// then answers the account and its price.
function traded(inst, opts, start, lots) {
  resetTickets();
  const px = wander(start);
  const a = new Account(inst, opts);
  const quote = (t) => a.quoteFrom(bar(t, px(t), px(t), px(t), px(t), 4));
  quote(H(10));
  const held = [];
  for (let t = H(10, 1); t <= H(23, 30); t += MIN) {
    const p = px(t);
    a.step(bar(t, p, p + 6, p - 6, p, 4));
    const m = (t - H(10)) / MIN;
    if (m % 37 === 0) held.push(a.market(m % 2 ? -1 : 1, lots, inst.market === "" && inst.group === "crypto" ? 0 : 400, 0));
    if (m % 11 === 0) a.closePosition(a.market(m % 3 ? 1 : -1, lots / 2));
    if (m % 53 === 0 && held.length > 1) {
      const p = held.shift();
      if (a.open.includes(p)) a.closePosition(p);
    }
    if (m % 29 === 0 && held.length && a.open.includes(held[0]) && !inst.group.startsWith("crypto")) a.partialClose(held[0], held[0].lots / 2);
  }
  return { a, px, quote };
}

const ACCOUNTS = [
  ["EURUSD with commission and swaps", () => traded(EURUSD, { commission: 7, swapLong: -3, swapShort: 1.5, leverage: 100 }, 110000, 0.4)],
  ["a spot coin pair", () => traded(BTC_SPOT, { balance: 100000 }, 400000, 0.05)],
];

for (const [name, make] of ACCOUNTS) {
  test(`looking back at every tenth minute (${name}): the figures shown are the sums row by row, to the bit`, () => {
    const { a, quote } = make();
    assert.ok(a.closed.length > 40, `${a.closed.length} closed trades`);
    let columns = 0;
    for (const levelFirst of [false, true]) {
      for (let t = H(10); t <= H(23, 30); t += 10 * MIN) {
        quote(t);
        if (a._laterFrom(a.time, false) >= 0) columns++;
        const { bid, ask } = a;
        const d = deltaByRows(a, bid, ask);
        const level = levelByRows(a, bid, ask);
        // the level asked before or after the other figures of the moment
        const seen = {};
        if (levelFirst) seen.level = a.marginLevel;
        seen.balance = a.balanceNow;
        seen.equity = a.equityNowAt();
        seen.floating = a.floatingNowAt();
        seen.margin = a.margin;
        seen.free = a.freeMargin;
        if (!levelFirst) seen.level = a.marginLevel;
        const want = {
          level,
          balance: a.balance + d.balance,
          equity: a.equityAt(bid, ask) + d.equity,
          floating: a.floatingAt(bid, ask) + d.floating,
          margin: a.marginAt(bid) + d.margin,
          free: a.equity + d.equity - (a.marginAt(bid) + d.margin),
        };
        for (const key of Object.keys(want)) assert.ok(Object.is(seen[key], want[key]), `${key} at ${new Date(t * 1000).toISOString()}: ${seen[key]} is not ${want[key]}`);
      }
    }
    assert.ok(columns > 20, `the sums read the columns at ${columns} moments`);
  });
}
