// The prop rule engine: rule sets, the firm's day, the lines at every quote,
// the minute's checks, the odds of passing and saving a run.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  normalise, start, quote, bar, closed, read, daysDone, dayFloor, maxFloor, dayOf, summerHour, nextPhase, days, odds,
  xorshift, serialise, revive, MOST_DEALT_DAYS,
} from "../../web/challenges/prop.js";
import { Account, resetTickets } from "../../web/trade/sim.js";
import { EURUSD, bar as minute, quoteAt } from "./sim-fixtures.mjs";
import { utc } from "./minutes-fixture.mjs";

// An account whose equity is set by hand.
function account(balance = 100000, over = {}) {
  return {
    balance,
    eq: balance,
    isSpot: false,
    open: [],
    bid: 0,
    ask: 0,
    get equity() {
      return this.eq;
    },
    equityAt() {
      return this.eq;
    },
    floatingAt() {
      return this.eq - this.balance;
    },
    _unborn: () => false,
    ...over,
  };
}

// Quotes the state at an equity.
function at(state, acc, eq, t) {
  acc.eq = eq;
  return quote(state, acc, 0, 0, t);
}

const MON = utc("2024-07-01T10:00:00"); // a Monday
const DAY = 86400;

test("an empty rule set", () => {
  assert.deepEqual(normalise({}), {
    id: "custom", firm: "", plan: "", checked: "", balance: 100000, leverage: 100,
    phases: [{ target: 0, days: 0, minDays: 0 }],
    dailyLoss: { percent: 0, of: "dayStartBalance" },
    maxLoss: { percent: 0, of: "initialBalance", trailing: false },
    floating: null, consistency: 0, newsMinutes: 0, weekend: true, dayOffsetMin: 180, daySummer: "",
  });
  for (const v of [null, "rules", [1], 5]) assert.deepEqual(normalise(v), normalise({}));
});

test("rule sets read numbers as the page's forms give them", () => {
  const r = normalise({
    balance: "-5", leverage: "50", minDays: "2", newsMinutes: 2.6, consistency: "x", weekend: 0, dayOffsetMin: null,
    phases: [{ target: "0.08", days: 29.6 }, 7, { target: -1, minDays: true }],
    dailyLoss: { percent: "0.05", of: "equity" }, maxLoss: { percent: 0.1, of: "dayStartEquity", trailing: "yes" },
    floating: { percent: 0.02, mode: "RISK" }, daySummer: "EU",
  });
  assert.equal(r.balance, 100000);
  assert.equal(r.leverage, 50);
  assert.deepEqual(r.phases, [{ target: 0.08, days: 30, minDays: 2 }, { target: 0, days: 0, minDays: 2 }, { target: 0, days: 0, minDays: 1 }]);
  assert.deepEqual(r.dailyLoss, { percent: 0.05, of: "dayStartBalance" });
  assert.deepEqual(r.maxLoss, { percent: 0.1, of: "dayStartEquity", trailing: true });
  assert.deepEqual(r.floating, { percent: 0.02, of: "initialBalance", mode: "loss" });
  assert.equal(r.consistency, 0);
  assert.equal(r.newsMinutes, 3);
  assert.equal(r.weekend, true);
  assert.equal(r.dayOffsetMin, 0);
  assert.equal(r.daySummer, "");
  assert.deepEqual(normalise(r), r);
  assert.equal(normalise({ floating: { percent: 0 } }).floating, null);
});

test("the firm's day and the summer windows", () => {
  const cases = [
    ["2024-07-01T20:59:00", 120, "eu", 0],
    ["2024-07-01T21:00:00", 120, "eu", 1],
    ["2024-01-10T21:59:00", 120, "eu", 0],
    ["2024-01-10T22:00:00", 120, "eu", 1],
    ["2024-01-10T20:59:00", 180, "", 0],
    ["2024-01-10T21:00:00", 180, "", 1],
  ];
  for (const [when, offset, rule, after] of cases) {
    const t = utc(when);
    const base = Math.floor(utc(when.slice(0, 10) + "T00:00:00") / DAY);
    assert.equal(dayOf(t, offset, rule) - base, after, `${when} ${offset} ${rule}`);
  }
  const hours = [
    ["2006-04-02T06:59:59", "us", 0],
    ["2006-04-02T07:00:00", "us", 3600],
    ["2006-10-29T05:59:59", "us", 3600],
    ["2006-10-29T06:00:00", "us", 0],
    ["2007-03-11T07:00:00", "us", 3600],
    ["2007-11-04T05:59:59", "us", 3600],
    ["2024-03-31T00:59:59", "eu", 0],
    ["2024-03-31T01:00:00", "eu", 3600],
    ["2024-10-27T00:59:59", "eu", 3600],
    ["2024-10-27T01:00:00", "eu", 0],
    ["2024-07-01T12:00:00", "", 0],
    ["2024-07-01T12:00:00", "EU", 0],
  ];
  for (const [when, rule, want] of hours) assert.equal(summerHour(utc(when), rule), want, `${when} ${rule}`);
});

test("the lines at each quote: a floor touched exactly, overall before daily, floating", () => {
  const cases = [
    ["on the overall floor", { maxLoss: { percent: 0.1 } }, 90000, { rule: "maxloss", line: 90000 }],
    ["a cent above it", { maxLoss: { percent: 0.1 } }, 90000.01, null],
    ["under both lines", { maxLoss: { percent: 0.05 }, dailyLoss: { percent: 0.05 } }, 94000, { rule: "maxloss", line: 95000 }],
    ["on the daily floor", { dailyLoss: { percent: 0.05 } }, 95000, { rule: "daily", line: 95000 }],
    ["under water past the floating cap", { floating: { percent: 0.02 } }, 97900, { rule: "floating", line: 2000 }],
    ["within the floating cap", { floating: { percent: 0.02 } }, 98000, null],
  ];
  for (const [what, rules, eq, want] of cases) {
    const s = start(rules);
    const acc = account();
    const hit = at(s, acc, eq, MON);
    assert.deepEqual(hit && { rule: hit.rule, line: hit.line }, want, what);
    if (want) {
      assert.deepEqual(hit, { rule: want.rule, at: MON, equity: eq, line: want.line }, what);
      assert.equal(at(s, acc, 50000, MON + 60), null, `${what}: nothing after a breach`);
    }
  }
});

test("a trailing overall line rises with the peak and never falls", () => {
  const s = start({ maxLoss: { percent: 0.05, trailing: true } });
  const acc = account();
  const floors = [];
  for (const [i, eq] of [100000, 104000, 102000, 103000].entries()) {
    assert.equal(at(s, acc, eq, MON + i * 60), null);
    floors.push(maxFloor(s));
  }
  assert.deepEqual(floors, [95000, 99000, 99000, 99000]);
  assert.equal(read(s, acc).maxAllow, 5000);
  assert.equal(at(s, acc, 99000, MON + 300).rule, "maxloss");
});

test("a daily loss of the opening balance hangs under the day's starting balance", () => {
  const s = start({ dailyLoss: { percent: 0.05, of: "initialBalance" } });
  const acc = account();
  at(s, acc, 100000, MON);
  acc.balance = 103000;
  at(s, acc, 103000, MON + DAY); // the next firm's day starts at 103,000
  assert.equal(s.dayStartBalance, 103000);
  assert.equal(dayFloor(s), 98000);
  assert.equal(at(s, acc, 98000.5, MON + DAY + 60), null);
  assert.equal(at(s, acc, 98000, MON + DAY + 120).rule, "daily");
});

test("holding over the weekend breaches at the first quote after Friday", () => {
  const fri = utc("2024-07-05T12:00:00");
  const mon = utc("2024-07-08T09:00:00");
  const cases = [
    ["held, weekend forbidden", { weekend: false }, [{}], { rule: "weekend", at: mon, equity: 100000, line: 0 }],
    ["flat, weekend forbidden", { weekend: false }, [], null],
    ["held, weekend allowed", {}, [{}], null],
  ];
  for (const [what, rules, open, want] of cases) {
    const s = start(rules);
    const acc = account(100000, { open });
    assert.equal(at(s, acc, 100000, fri), null, what);
    assert.deepEqual(at(s, acc, 100000, mon), want, what);
  }
  // Thursday to Friday crosses nothing.
  const s = start({ weekend: false });
  const acc = account(100000, { open: [{}] });
  at(s, acc, 100000, fri - DAY);
  assert.equal(at(s, acc, 100000, fri), null);
});

test("the pass waits for a flat book and the least days", () => {
  const s = start({ phases: [{ target: 0.1 }] });
  // Exactly the target: 100,000 x 1.1 is a hair above 110,000 in floating point.
  const acc = account(110000, { open: [{}] });
  assert.equal(bar(s, acc, MON), null);
  assert.equal(s.passedAt, 0);
  acc.open = [];
  acc.balance = 109999;
  bar(s, acc, MON + 60);
  assert.equal(s.passedAt, 0);
  acc.balance = 110000;
  bar(s, acc, MON + 120);
  assert.equal(s.passedAt, MON + 120);
  assert.equal(read(s, acc).state, "passed");
});

test("least days: trading days and weekdays passed count, weekend days passed do not", () => {
  const s = start({ phases: [{ target: 0.1, minDays: 5 }] });
  const acc = account(100000);
  // Trades close Monday to Wednesday; the replay passes Thursday to Sunday.
  for (let d = 0; d < 3; d++) {
    bar(s, acc, MON + d * DAY);
    closed(s, { closeTime: MON + d * DAY, profit: 3000 });
  }
  bar(s, acc, MON + 3 * DAY);
  bar(s, acc, MON + 4 * DAY);
  assert.equal(daysDone(s), 4); // Thursday is behind; Friday is the current day
  bar(s, acc, MON + 5 * DAY);
  bar(s, acc, MON + 6 * DAY);
  assert.equal(daysDone(s), 5); // Saturday does not count
  acc.balance = 110000;
  bar(s, acc, MON + 7 * DAY); // Monday: Thursday and Friday are behind
  assert.equal(daysDone(s), 5);
  assert.equal(s.passedAt, MON + 7 * DAY);

  const short = start({ phases: [{ target: 0.1, minDays: 5 }] });
  for (let d = 0; d < 3; d++) closed(short, { closeTime: MON + d * DAY, profit: 1 });
  bar(short, account(110000), MON + 2 * DAY);
  assert.equal(short.passedAt, 0);
});

test("a consistency rule fails the run when the target is met", () => {
  const s = start({ phases: [{ target: 0.1 }], consistency: 0.4 });
  const acc = account(100000);
  for (const [d, profit] of [[0, 5000], [1, 2500], [2, 2500]]) closed(s, { closeTime: MON + d * DAY, profit });
  acc.balance = acc.eq = 110000;
  assert.deepEqual(bar(s, acc, MON + 2 * DAY), { rule: "consistency", at: MON + 2 * DAY, equity: 110000, line: 0.4 });

  const even = start({ phases: [{ target: 0.1 }], consistency: 0.4 });
  for (const [d, profit] of [[0, 4000], [1, 3000], [2, 3000]]) closed(even, { closeTime: MON + d * DAY, profit });
  bar(even, acc, MON + 2 * DAY);
  assert.equal(even.passedAt, MON + 2 * DAY);
});

test("a 30-day limit breaches at the first minute 30 days after the start", () => {
  const s = start({ phases: [{ target: 0.1, days: 30 }] });
  const acc = account();
  bar(s, acc, MON);
  assert.equal(bar(s, acc, MON + 30 * DAY - 60), null);
  assert.equal(read(s, acc).daysLeft, 1);
  assert.deepEqual(bar(s, acc, MON + 30 * DAY), { rule: "time", at: MON + 30 * DAY, equity: 100000, line: 0 });
  assert.equal(read(s, acc).state, "failed");
});

test("a news hit is counted and the run goes on", () => {
  const s = start({ newsMinutes: 2, phases: [{ target: 0.1 }] });
  const event = { time: MON + 3600, title: "Rates" };
  assert.equal(closed(s, { openTime: MON, closeTime: MON + 3600 + 121, profit: 5 }, [event]), null);
  assert.deepEqual(closed(s, { openTime: MON, closeTime: MON + 3600 + 120, profit: 5 }, [event]), { at: MON + 3720, event: "Rates", when: MON + 3600 });
  assert.deepEqual(closed(s, { openTime: MON + 3600 - 100, closeTime: MON + 9000 }, [{ time: MON + 3600 }]).at, MON + 3500);
  assert.equal(s.breach, null);
  assert.equal(read(s, account()).newsHits, 2);
  assert.equal(s.dayProfit.get(dayOf(MON, 180)), 10);
  assert.equal(closed(start({}), { closeTime: MON }, [event]), null); // no window
});

test("the generator's published sequence", () => {
  const g = xorshift(1);
  assert.deepEqual([g.next(), g.next(), g.next()], [270369, 67634689, 2647435461]);
  assert.deepEqual([xorshift(0).next(), xorshift(2 ** 32 + 1).next()], [270369, 270369]);
});

// Trades of `n` days, one a day at noon, each with its profit.
const dayTrades = (profits, session) => profits.map((profit, i) => ({ openTime: MON + i * DAY, closeTime: MON + i * DAY + 3600, profit, session }));

test("traded days: by day and run, the dip of each day", () => {
  const t = (openTime, closeTime, profit, session) => ({ openTime, closeTime, profit, session });
  const list = [
    t(MON, MON + 100, -300),
    t(MON + 50, MON + 200, 500),
    t(MON, MON + 60, 100, "b"),
    t(null, MON + DAY, 50),
    { profit: 1 }, // no moment: skipped
  ];
  const worst = new Map([[list[0], -400], [list[1], -200], [list[2], 0], [list[3], -80]]);
  const got = days(list, {}, (tr) => worst.get(tr) ?? null);
  assert.deepEqual(got, [
    // The first trade at its worst (-400) beside the second still open at its worst (-200).
    { key: dayOf(MON, 180), run: "live", net: 200, dip: -600, trades: 2, priced: true },
    { key: dayOf(MON, 180), run: "sb", net: 100, dip: 0, trades: 1, priced: true },
    { key: dayOf(MON + DAY, 180), run: "live", net: 50, dip: -80, trades: 1, priced: true },
  ]);
  assert.equal(days(list, {})[0].dip, -300);
  assert.equal(days(list, {})[0].priced, false);
});

test("the odds of passing", () => {
  const rules = { phases: [{ target: 0.1 }], dailyLoss: { percent: 0.05 }, maxLoss: { percent: 0.1 } };
  assert.equal(odds(dayTrades([1000, 2000]), rules), null);

  const trades = dayTrades([3000, 4000, -1000, 2500]);
  const once = odds(trades, rules, { seed: 7 });
  assert.deepEqual(odds(trades, rules, { seed: 7 }), once);
  assert.equal(once.runs, 200);
  assert.equal(once.from, 4);
  assert.equal(once.why.pass + once.why.daily + once.why.maxloss + once.why.time + once.why.consistency, 200);
  assert.equal(once.why.pass, 200); // no day can reach a line and the days only rise overall
  assert.ok(once.median >= 3);

  const losing = odds(dayTrades([-6000, -6000, -6000]), rules, { runs: 10 });
  assert.deepEqual(losing.why, { pass: 0, daily: 10, maxloss: 0, time: 0, consistency: 0 });

  // A phase of a billion days deals no more than ten years in one run.
  const flat = odds(dayTrades([0, 0, 0]), { phases: [{ target: 0.1, days: 1e9 }] }, { runs: 1 });
  assert.deepEqual(flat.why.time, 1);
  assert.equal(MOST_DEALT_DAYS, 3650);
});

test("quiet days between traded ones join the pool", () => {
  // Monday and the next Monday traded: five quiet weekdays and two weekend days between.
  const trades = [...dayTrades([5000]), { closeTime: MON + 7 * DAY, profit: 5000 }, { closeTime: MON + 8 * DAY, profit: 5000 }];
  const r = odds(trades, { phases: [{ target: 0.15 }] }, { runs: 400 });
  assert.equal(r.from, 3);
  assert.ok(r.median > 3, `median ${r.median}`); // quiet days are dealt too
});

test("saving and reviving a run state", () => {
  const s = start({ phases: [{ target: 0.1 }, { target: 0.05 }], dailyLoss: { percent: 0.05 } }, { at: MON, balance: 50000 });
  const acc = account(50000);
  at(s, acc, 50000, MON);
  closed(s, { closeTime: MON + 60, profit: 12 });
  bar(s, acc, MON + DAY);
  s.before = { terms: { leverage: 30 } };
  s.passedSaid = true;
  const text = JSON.stringify(serialise(s));
  const plain = JSON.parse(text);
  for (const [k, v] of Object.entries(s)) if (typeof v === "number") assert.equal(plain[k], v, k); // no Infinity or NaN turned null
  const back = revive(JSON.parse(text));
  assert.deepEqual([...back.daysSeen], [...s.daysSeen]);
  assert.deepEqual([...back.tradingDays], [...s.tradingDays]);
  assert.deepEqual([...back.dayProfit], [...s.dayProfit]);
  assert.deepEqual(back.before, { terms: { leverage: 30 } });
  assert.equal(back.passedSaid, true);
  assert.deepEqual(read(back, acc), read(s, acc));

  const { initial, ...without } = JSON.parse(text);
  assert.equal(revive(without), null);
  assert.equal(revive({ ...without, initial: "5" }), null);
  for (const v of [null, "x", [], { initial: 5 }]) assert.equal(revive(v), null);
  const bare = revive({ rules: {}, initial: 1000 });
  assert.deepEqual(bare.newsHits, []);
  assert.equal(bar(bare, account(1000), MON), null);

  const next = nextPhase(back, MON + 2 * DAY);
  assert.equal(next.phase, 1);
  assert.equal(next.rules, back.rules);
  assert.deepEqual(next.before, back.before);
  assert.equal("passedSaid" in next, false);
  assert.equal(nextPhase(next, MON), next);
});

test("the real account breaches at the quote inside the minute that crossed the daily line", () => {
  resetTickets();
  const acc = new Account(EURUSD, { balance: 100000, leverage: 100 });
  const t0 = MON;
  quoteAt(acc, t0 - 60, 110000);
  acc.market(1, 10); // one price step is 10 dollars
  const s = start({ dailyLoss: { percent: 0.05 } }, { balance: 100000, at: t0 });
  const hits = [];
  acc.watch = (a, bid, ask, t) => {
    const hit = quote(s, a, bid, ask, t);
    if (hit) hits.push(hit);
  };
  acc.step(minute(t0, 110000, 110010, 109700, 109900)); // low 97,000: above the line
  assert.deepEqual(hits, []);
  // Down to 109,400 (equity 94,000) and back to a close at 109,800 (98,000).
  acc.step(minute(t0 + 60, 109900, 109950, 109400, 109800));
  assert.equal(acc.equity, 98000);
  assert.deepEqual(hits, [{ rule: "daily", at: t0 + 60, equity: 94000, line: 95000 }]);
  assert.equal(read(s, acc).equity, 94000);
  assert.equal(s.lowEquity, 94000);
});
