// The backtest walk: fills at the next bar's open, the rules of sizing and
// reversing, what is counted as refused, blocked and unsized, exit levels,
// the end of the test, currency rates and funding; the borrowed ticket
// counter; the statistics; and a translated script walked through it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { walk, backtest, curveOf, DEFAULTS } from "../../web/lab/backtest.js";
import { Account, ticketCounter, setTicketCounter } from "../../web/trade/sim.js";
import { risk } from "../../web/journal/journal.js";
import { EURUSD, EURGBP, USDJPY, BTC_PERP, BTC_SPOT, T0, MIN, bar, close } from "./sim-fixtures.mjs";
import { built } from "./pine-scripts.mjs";

// n flat minutes at a price, then edited one by one.
function flat(n, price = 110000, edits = {}) {
  const rows = [];
  for (let i = 0; i < n; i++) rows.push(bar(T0 + i * MIN, price, price, price, price));
  for (const [i, r] of Object.entries(edits)) Object.assign(rows[i], r);
  return rows;
}

// A series on at the given bars.
const on = (n, ...at) => Array.from({ length: n }, (_, i) => (at.includes(i) ? 1 : 0));

test("the walk's fills, skips, reversals, sizing and counts", () => {
  const cases = [
    {
      what: "a signal on bar 5 fills at bar 6's open at the ask, and a stop inside bar 6 closes it there",
      rows: flat(10, 110000, { 6: { o: 110100, h: 110100, l: 110000, c: 110050 } }),
      signals: { entries: [{ id: "L", dir: 1, when: on(10, 5) }], exits: [{ from: "L", loss: 50 }] },
      check(run) {
        assert.equal(run.trades.length, 1);
        const [p] = run.trades;
        assert.deepEqual([p.openTime, p.open, p.sl, p.risk], [T0 + 6 * MIN, 110112, 110062, 50]);
        assert.deepEqual([p.closeTime, p.close, p.reason], [T0 + 6 * MIN, 110062, "sl"]);
      },
    },
    {
      what: "a signal on the last bar never fills",
      rows: flat(6),
      signals: { entries: [{ id: "L", dir: 1, when: on(6, 5) }] },
      check: (run) => assert.deepEqual([run.trades.length, run.blocked], [0, 0]),
    },
    {
      what: "maxOpen 1 with reverse off skips a second long without counting it",
      rows: flat(8),
      options: { reverse: false },
      signals: { entries: [{ id: "L", dir: 1, when: on(8, 1, 3) }] },
      check(run) {
        assert.equal(run.trades.length, 1);
        assert.deepEqual([run.trades[0].openTime, run.trades[0].reason, run.blocked], [T0 + 2 * MIN, "end of test", 0]);
      },
    },
    {
      what: "reverse closes the other side first",
      rows: flat(8),
      signals: { entries: [{ id: "L", dir: 1, when: on(8, 1) }, { id: "S", dir: -1, when: on(8, 3) }] },
      check(run) {
        assert.deepEqual(
          run.trades.map((p) => [p.comment, p.side, p.reason, p.closeTime]),
          [
            ["L", 1, "reverse", T0 + 4 * MIN],
            ["S", -1, "end of test", T0 + 7 * MIN],
          ],
        );
      },
    },
    {
      what: "risk sizing on a loss distance",
      rows: flat(5),
      options: { sizing: "risk", riskPct: 1 },
      signals: { entries: [{ id: "L", dir: 1, when: on(5, 1) }], exits: [{ from: "*", loss: 100 }] },
      check: (run) => assert.deepEqual([run.trades[0].lots, run.unsized], [1, 0]),
    },
    {
      what: "a stop price on the profit side gives no priced distance: the fixed size, counted as unsized",
      rows: flat(5),
      options: { sizing: "risk", lots: 0.3 },
      signals: { entries: [{ id: "L", dir: 1, when: on(5, 1) }], exits: [{ from: "*", stop: 110500 }] },
      check(run) {
        assert.deepEqual([run.trades[0].lots, run.trades[0].sl, run.unsized], [0.3, 110500, 1]);
      },
    },
    {
      what: "a stop price on the losing side sizes on its distance from the fill",
      rows: flat(5),
      options: { sizing: "risk", riskPct: 2 },
      signals: { entries: [{ id: "L", dir: 1, when: on(5, 1) }], exits: [{ from: "*", stop: 110012 - 400 }] },
      check: (run) => assert.deepEqual([run.trades[0].lots, run.trades[0].risk, run.unsized], [0.5, 400, 0]),
    },
    {
      what: "script sizing takes the entry's qty",
      rows: flat(5),
      options: { sizing: "script" },
      signals: { entries: [{ id: "L", dir: 1, when: on(5, 1), qty: 0.7 }] },
      check: (run) => assert.equal(run.trades[0].lots, 0.7),
    },
    {
      what: "refusals are counted under their reason, a quoteless entry as blocked",
      rows: flat(8, 110000, { 4: { o: 0 } }),
      options: { lots: 500, reverse: false, maxOpen: 5 },
      signals: { entries: [{ id: "L", dir: 1, when: on(8, 1, 3) }, { id: "Z", dir: 1, when: on(8, 5), qty: 0 }] },
      check(run) {
        assert.equal(run.trades.length, 0);
        assert.deepEqual(run.refused, { "not enough free margin": 2 });
        assert.equal(run.blocked, 1);
      },
    },
    {
      what: "a size of 0 is refused by its sentence",
      rows: flat(5),
      options: { sizing: "script", lots: 0 },
      signals: { entries: [{ id: "Z", dir: 1, when: on(5, 1) }] },
      check: (run) => assert.deepEqual(run.refused, { "That size is smaller than the smallest this market trades.": 1 }),
    },
    {
      what: "exit levels are set without side tests; an exit without `when` shapes entries only",
      rows: flat(8, 110000, { 5: { o: 110000, h: 110010, l: 109990, c: 110000 } }),
      signals: {
        entries: [{ id: "L", dir: 1, when: on(8, 1) }],
        exits: [
          { from: "L", loss: 40 },
          { from: "*", profit: 500 },
          { from: "*", when: on(8, 3), limit: 109000 },
        ],
      },
      check(run) {
        const [p] = run.trades;
        // the loss came from the first matching rule; the unconditional
        // target never reached the open position; the target below the
        // market was set as given and closed the long at the next quote
        assert.deepEqual([p.sl, p.tp, p.reason, p.closeTime], [110012 - 40, 109000, "tp", T0 + 4 * MIN]);
      },
    },
    {
      what: "the end of the test closes longs at the close and shorts at the close and the spread",
      rows: flat(5, 110000, { 4: { o: 110000, h: 110030, l: 110000, c: 110020, sp: 7 } }),
      options: { reverse: false },
      signals: { entries: [{ id: "L", dir: 1, when: on(5, 1) }, { id: "S", dir: -1, when: on(5, 1) }] },
      check(run) {
        assert.deepEqual(
          run.trades.map((p) => [p.comment, p.close, p.reason, p.closeTime]),
          [
            ["L", 110020, "end of test", T0 + 4 * MIN],
            ["S", 110027, "end of test", T0 + 4 * MIN],
          ],
        );
      },
    },
    {
      what: "bars that carry no spread take the market's 12 points and the 8 added in the stretches between signals too: a short's target the lows' bid passes is not the ask's",
      rows: flat(12, 110000, { 6: { l: 109970 }, 9: { l: 109955, c: 109965 } }),
      options: { spread: 8 },
      signals: { entries: [{ id: "S", dir: -1, when: on(12, 1) }], exits: [{ from: "S", profit: 20 }] },
      check(run) {
        // sold at bar 2's bid, 110000: the target at 109980 is reached when
        // the ask (the bid and 20 points) is, at bar 9's low, not at bar 6's
        const [p] = run.trades;
        assert.deepEqual([p.open, p.tp, p.reason, p.close, p.closeTime], [110000, 109980, "tp", 109980, T0 + 9 * MIN]);
      },
    },
    {
      what: "closes by id and by side",
      rows: flat(8),
      options: { reverse: false, maxOpen: 3 },
      signals: {
        entries: [{ id: "A", dir: 1, when: on(8, 1) }, { id: "B", dir: 1, when: on(8, 1) }, { id: "S", dir: -1, when: on(8, 1) }],
        closes: [{ id: "B", when: on(8, 2) }, { id: "*", dir: -1, when: on(8, 3) }],
      },
      check(run) {
        assert.deepEqual(
          run.trades.map((p) => [p.comment, p.reason, p.closeTime]),
          [
            ["B", "signal", T0 + 3 * MIN],
            ["S", "signal", T0 + 4 * MIN],
            ["A", "end of test", T0 + 7 * MIN],
          ],
        );
      },
    },
  ];
  for (const c of cases) {
    const run = walk(c.signals, c.rows, EURUSD, c.options);
    c.check(run);
    assert.deepEqual([run.from, run.to, run.bars], [c.rows[0].t, c.rows.at(-1).t, c.rows.length], c.what);
  }
  const none = walk({}, [], EURUSD);
  assert.deepEqual([none.trades, none.balance, none.from, none.to, none.bars], [[], DEFAULTS.balance, 0, 0, 0]);
});

test("rates apply per bar, and funding stamps charge a perpetual", () => {
  // EURGBP's money is converted at the pound's dollar rate in force at the close.
  const rows = flat(10, 90000, { 8: { o: 90100, h: 90100, l: 90100, c: 90100 } });
  const rates = [
    { t: T0, rate: 1.25 },
    { t: T0 + 5 * MIN, rate: 1.3 },
  ];
  const signals = { entries: [{ id: "L", dir: 1, when: on(10, 0) }], closes: [{ when: on(10, 7) }] };
  const [p] = walk(signals, rows, EURGBP, { rates, spread: -12 }).trades;
  assert.ok(close(p.gross, 100 * 0.00001 * 10000 * 1.3), `${p.gross}`);
  const early = walk({ ...signals, closes: [{ when: on(10, 2) }] }, flat(10, 90000, { 3: { o: 90100 } }), EURGBP, { rates, spread: -12 }).trades[0];
  assert.ok(close(early.gross, 100 * 0.00001 * 10000 * 1.25), `${early.gross}`);

  // One stamp at 1 basis point while a long of 0.1 BTC at 40,000 is held.
  const btc = flat(6, 400000);
  const funded = walk({ entries: [{ id: "L", dir: 1, when: on(6, 0) }] }, btc, BTC_PERP, { funding: [[T0 + 3 * MIN, 0.0001]] }).trades[0];
  assert.ok(close(funded.swap, -0.1 * 40000 * 0.0001), `${funded.swap}`);
  const unfunded = walk({ entries: [{ id: "L", dir: 1, when: on(6, 0) }] }, btc, BTC_PERP).trades[0];
  assert.equal(unfunded.swap, 0);
});

test("every run numbers its trades from 1 and gives the page's ticket counter back, also when it fails", () => {
  const rows = flat(8);
  const strategy = { build: () => ({ entries: [{ id: "L", dir: 1, when: on(8, 1, 4) }], closes: [{ when: on(8, 2) }] }) };
  setTicketCounter(57);
  const first = backtest(strategy, {}, rows, EURUSD);
  const second = backtest(strategy, {}, rows, EURUSD);
  assert.deepEqual(first.trades.map((p) => p.ticket), [1, 2]);
  assert.deepEqual(second.trades.map((p) => p.ticket), [1, 2]);
  assert.equal(ticketCounter(), 57);

  const broken = { build: () => { throw new Error("the script broke"); } };
  assert.throws(() => backtest(broken, {}, rows, EURUSD), /the script broke/);
  assert.equal(ticketCounter(), 57);
  // a signal that fails halfway through the walk
  const when = new Proxy(on(8, 1), { get: (a, k) => { if (k === "4") throw new Error("no value"); return a[k]; } });
  assert.throws(() => walk({ entries: [{ id: "L", dir: 1, when }] }, rows, EURUSD), /no value/);
  assert.equal(ticketCounter(), 57);
});

test("statistics: the watched fall, recovery, the curve", () => {
  // A long that dips 500 points inside the trade and closes where it opened.
  const dip = flat(8, 110000, { 3: { o: 110000, h: 110000, l: 109500, c: 110000 } });
  const strategy = (signals) => ({ build: () => signals });
  const deep = backtest(strategy({ entries: [{ id: "L", dir: 1, when: on(8, 1) }], closes: [{ when: on(8, 4) }] }), {}, dip, EURUSD, { spread: -12 });
  assert.equal(deep.trades[0].profit, 0);
  assert.equal(risk(deep.trades).maxDrawdown, 0);
  assert.ok(close(deep.stats.maxDrawdown, 500 * 0.1), `${deep.stats.maxDrawdown}`);
  assert.equal(deep.stats.maxDrawdown, deep.worstFall);
  assert.ok(close(deep.stats.maxDrawdownPct, (50 / 10000) * 100));
  assert.equal(deep.stats.recovery, 0);

  // Rising bars without a spread: a winner that never falls.
  const rising = Array.from({ length: 6 }, (_, i) => bar(T0 + i * MIN, 110000 + 10 * i, 110000 + 10 * i + 10, 110000 + 10 * i, 110000 + 10 * i + 10));
  const up = backtest(strategy({ entries: [{ id: "L", dir: 1, when: on(6, 0) }] }), { k: 1 }, rising, EURUSD, { spread: -12 });
  assert.ok(up.stats.net > 0);
  assert.deepEqual([up.stats.maxDrawdown, up.stats.recovery, up.params], [0, Infinity, { k: 1 }]);
  const idle = backtest(strategy({}), {}, rising, EURUSD);
  assert.deepEqual([idle.stats.trades, idle.stats.maxDrawdown, idle.stats.recovery, idle.curve], [0, 0, 0, [{ t: 0, equity: 10000 }]]);
  assert.equal(idle.distribution.bins.length, 0);

  assert.deepEqual(
    curveOf(
      [
        { openTime: 50, closeTime: 100, profit: 30 },
        { openTime: 120, closeTime: 90, profit: -10 },
      ],
      1000,
    ),
    [
      { t: 50, equity: 1000 },
      { t: 100, equity: 1030 },
      { t: 90, equity: 1020 },
    ],
  );
});

// A seeded history, strategy and settings for the walk: entries both ways
// now and then, closes, exit rules with stops, targets and trails (some
// set on bars of their own), on several markets with rates, funding, swaps
// and a fall watched from a moment on.
function seededWalk(seed) {
  let s = seed >>> 0 || 1;
  const r = () => (s = (s * 1103515245 + 12345) >>> 0) / 4294967296;
  const markets = [
    { inst: EURUSD, price: 110000, move: 6 },
    { inst: EURGBP, price: 86000, move: 5, rates: true },
    { inst: USDJPY, price: 150000, move: 8 },
    { inst: { ...EURUSD, has_spread: true }, price: 110000, move: 6 },
    { inst: BTC_PERP, price: 400000, move: 300, funding: true },
    { inst: BTC_PERP, price: 400000, move: 300, options: { marginMode: "isolated" } },
    { inst: BTC_SPOT, price: 400000, move: 300 },
  ];
  const m = markets[seed % markets.length];
  const n = 1500;
  const rows = [];
  let price = m.price;
  for (let i = 0; i < n; i++) {
    const o = price;
    const c = Math.max(1000, Math.round(o + (r() - 0.5) * m.move * 2 + (r() < 0.02 ? (r() - 0.5) * m.move * 40 : 0)));
    rows.push({ t: T0 + i * MIN + (i > 700 ? 30 * 3600 : 0), o, h: Math.max(o, c) + Math.round(r() * m.move), l: Math.min(o, c) - Math.round(r() * m.move), c, sp: r() < 0.2 ? 0 : 1 + Math.round(r() * m.move), v: 1 });
    price = c;
  }
  const series = (rate) => Array.from({ length: n }, () => (r() < rate ? 1 : 0));
  const dist = () => Math.round(m.move * (5 + r() * 40));
  const exits = [{ from: "*", loss: r() < 0.7 ? dist() : null, profit: r() < 0.7 ? dist() : null, trail: r() < 0.3 ? dist() : null }];
  if (r() < 0.5) exits.push({ from: "L", when: series(0.01), loss: dist(), profit: r() < 0.5 ? Math.round(m.move * (1 + r() * 8)) : null });
  // targets and trails set on open trades later, often inside what the trade already saw
  if (r() < 0.7) exits.push({ from: "S", when: series(0.01), profit: Math.round(m.move * (1 + r() * 8)), trail: r() < 0.5 ? dist() : null });
  const signals = {
    entries: [
      { id: "L", dir: 1, when: series(0.015) },
      { id: "S", dir: -1, when: series(0.015) },
    ],
    closes: r() < 0.5 ? [{ id: "*", dir: 1, when: series(0.005) }] : [],
    exits,
  };
  const options = {
    ...(m.options || {}),
    balance: r() < 0.3 ? 500 : 10000,
    lots: m.inst.group === "crypto" ? 0.01 : 0.1,
    maxOpen: 1 + Math.floor(r() * 3),
    reverse: r() < 0.6,
    sizing: r() < 0.3 ? "risk" : "fixed",
    commission: r() < 0.5 ? 7 : 0,
    swapLong: r() < 0.5 ? -3 : 0,
    swapShort: r() < 0.5 ? 1 : 0,
    spread: Math.round(r() * 4),
  };
  if (m.rates) options.rates = [{ t: T0, rate: 1.27 }, { t: T0 + 500 * MIN, rate: 1.31 }];
  if (m.funding) options.funding = Array.from({ length: 12 }, (_, k) => [T0 + k * 4 * 3600, (r() - 0.4) * 0.001]);
  if (r() < 0.3) options.fallFrom = T0 + 400 * MIN;
  return { rows, inst: m.inst, signals, options };
}

// The walk as plain values (the mark of a run is drawn at random).
const plainRun = (run) => JSON.parse(JSON.stringify(run, (k, v) => (k === "run" ? "" : typeof v === "number" && !Number.isFinite(v) ? String(v) : v)));

test("walks come out the same with the account's short ways off", () => {
  const full = [];
  const minutes = { stepped: 0, inFull: 0 };
  let trades = 0;
  const walkMinute = Account.prototype._walkMinute;
  Account.prototype._walkMinute = function (...args) {
    minutes.inFull++;
    return walkMinute.apply(this, args);
  };
  try {
    // every account the walk makes works each minute out in full
    Object.defineProperty(Account.prototype, "_fast", { configurable: true, get: () => false, set() {} });
    for (let seed = 1; seed <= 28; seed++) {
      const { rows, inst, signals, options } = seededWalk(seed);
      full.push(plainRun(walk(signals, rows, inst, options)));
    }
    delete Account.prototype._fast;
    minutes.inFull = 0;
    for (let seed = 1; seed <= 28; seed++) {
      const { rows, inst, signals, options } = seededWalk(seed);
      minutes.stepped += rows.length;
      const run = plainRun(walk(signals, rows, inst, options));
      trades += run.trades.length;
      assert.deepStrictEqual(run, full[seed - 1], `seed ${seed}`);
    }
  } finally {
    delete Account.prototype._fast;
    Account.prototype._walkMinute = walkMinute;
  }
  // the walks trade, and the short ways were taken
  assert.ok(trades > 28 * 10, `${trades} trades`);
  assert.ok(minutes.inFull < minutes.stepped / 2, `${minutes.inFull} of ${minutes.stepped} minutes walked in full`);
});

test("a translated script's entries and exits are the walk's trades", async () => {
  const source = [
    "//@version=5",
    'strategy("Up bars", overlay=true)',
    "if close > open",
    '    strategy.entry("L", strategy.long)',
    'strategy.exit("x", "L", loss=30, profit=60)',
  ].join("\n");
  const prices = [0, 20, -10, 40, 55, 10, 80, 30, 100, 90, 120, 60, 140, 150, 110, 170, 130, 190];
  const bars = prices.map((d, i) => {
    const o = 110000 + (i ? prices[i - 1] : 0);
    const c = 110000 + d;
    return { t: T0 + i * 3600, o, h: Math.max(o, c) + 5, l: Math.min(o, c) - 5, c, sp: 0, v: 1 };
  });
  const { module, signals } = await built(source, { bars });
  const run = backtest(module.STRATEGY, {}, bars, EURUSD, { maxOpen: 50, spread: -12 });
  const [entry] = signals.entries;
  const fired = bars.map((_, i) => i).filter((i) => i < bars.length - 1 && Number(Array.isArray(entry.when) ? entry.when[i] : entry.when));
  assert.ok(fired.length >= 5, `${fired}`);
  assert.deepEqual(run.trades.map((p) => p.openTime).sort((a, b) => a - b), fired.map((i) => bars[i + 1].t));
  for (const p of run.trades) {
    assert.deepEqual([p.sl, p.tp, p.risk], [p.open - 30, p.open + 60, 30]);
    if (p.reason === "sl") assert.ok(p.close <= p.open - 30);
    if (p.reason === "tp") assert.equal(p.close, p.open + 60);
  }
});

// Runs `fn` counting the minutes the account's calm runs take at once.
function calmMinutes(fn) {
  let taken = 0;
  const calmRun = Account.prototype._calmRun;
  Account.prototype._calmRun = function (...args) {
    const at = calmRun.apply(this, args);
    taken += at - args[6];
    return at;
  };
  try {
    fn();
  } finally {
    Account.prototype._calmRun = calmRun;
  }
  return taken;
}

// The runs of minutes between signals go to the account in one call, which
// takes the calm ones at once: what it leaves must be what stepping each
// minute leaves, also the figures the walk does not hand back.
test("the account stepped over runs of minutes ends as stepped minute by minute", () => {
  const keep = (acc) => ({
    time: acc.time,
    reached: acc.reached,
    bid: acc.bid,
    ask: acc.ask,
    balance: acc.balance,
    peak: acc.peakEquity,
    drawdown: [acc.maxDrawdownAbs, acc.maxDrawdown],
    curve: acc.equityCurve,
    fall: { ...acc.fall },
    lastSpread: acc._lastSpread,
    open: acc.open.map((p) => [p.ticket, p.sl, p.tp, p.best, p.mae, p.mfe, p.walkedTo, p.swap]),
    closed: acc.closed.map((p) => [p.ticket, p.close, p.closeTime, p.reason, p.profit]),
  });
  let calm = 0;
  for (let seed = 1; seed <= 28; seed++) {
    const { rows, inst, options } = seededWalk(seed);
    const bars = { t: [], o: [], h: [], l: [], c: [], sp: [], v: [] };
    for (const r of rows) for (const k of Object.keys(bars)) bars[k].push(r[k]);
    const settings = { balance: options.balance, leverage: 100, swapLong: options.swapLong, swapShort: options.swapShort, commission: options.commission };
    const run = (together) => {
      setTicketCounter(1);
      const acc = new Account(inst, settings);
      acc.history = false;
      acc.fall = { from: options.fallFrom || -Infinity, peak: acc.balance, worst: 0, worstPct: 0 };
      const bar = {};
      // an order every so often, at the open of its bar, with a stop and a target
      for (let i = 0; i < rows.length; ) {
        const end = Math.min(rows.length, i + 40 + ((i * 7 + seed) % 90));
        if (together) acc.stepColumns(bars.t, bars.o, bars.h, bars.l, bars.c, bars.sp, bars.v, i, end, bar);
        else for (let j = i; j < end; j++) acc.step({ ...rows[j] });
        i = end;
        if (i < rows.length && acc.open.length < 2) {
          acc.time = rows[i].t;
          acc.bid = rows[i].o;
          acc.ask = rows[i].o + 10;
          const side = (i + seed) % 2 ? 1 : -1;
          acc.market(side, options.lots, 0, 0, 0);
          const p = acc.open[acc.open.length - 1];
          if (p && !p.error) {
            p.sl = p.open - side * 40 * (1 + (seed % 5));
            p.tp = p.open + side * 60 * (1 + (seed % 3));
            acc.levelsChanged();
          }
        }
      }
      return keep(acc);
    };
    const byMinute = run(false);
    const taken = calmMinutes(() => assert.deepStrictEqual(run(true), byMinute, `seed ${seed}`));
    calm += taken;
  }
  // the runs were taken at once often enough to matter
  assert.ok(calm > 28 * 200, `${calm} minutes taken at once`);
});

// A swap charged overnight lowers the equity while the price stays inside
// what the position has seen: minutes the band calls calm then set a new
// drawdown or fall, which only the equity's own tests see (the drawdown at
// each close, the fall watch at every quote).
test("a run of calm minutes still deepens the drawdown and the fall a swap left room for, and raises the peak a narrower spread lifts", () => {
  // A swap's two days: a long of 1 lot, closes sliding back up, then the
  // day after inside the low seen.
  const swapDays = (slide) => {
    const rows = [];
    for (let i = 0; i < 30; i++) {
      const c = 110000 - Math.min(i, 10) * 10 + Math.max(0, i - 10) * 10;
      rows.push(bar(T0 + i * MIN, c, c, c, c, 10));
    }
    // a day later, never below the low seen
    for (let i = 0; i < 200; i++) {
      const [c, dip] = slide(i);
      rows.push(bar(T0 + 86400 + i * MIN, c, c, c - dip, c, 10));
    }
    return rows;
  };
  const cases = [
    { what: "closes sliding, no fall watch", watch: false, rows: swapDays((i) => [110100 - Math.min(i, 150), 0]), open: [[1, 1]], swap: true },
    { what: "closes flat, lows sliding, the fall watched", watch: true, rows: swapDays((i) => [i === 0 ? 110050 : 110060, Math.min(i, 130)]), open: [[1, 1]], swap: true },
    {
      // 2 lots long at 110010 and 1 short at 110000: the equity is
      // 10000 + bid - 110020 - spread. The first minute sets the highs and
      // lows every later one stays inside; the second falls 50 from the
      // peak of 10020; the fourth closes 15 higher than the third while
      // the spread narrows from 10 to 3, a new peak of 10022 that the
      // third's spread would hide (10015).
      what: "the close rises past the peak while the spread narrows",
      watch: false,
      rows: [
        [110050, 110100, 109950, 110050, 10],
        [110050, 110050, 110000, 110000, 10],
        [110000, 110030, 110000, 110030, 10],
        [110030, 110045, 110030, 110045, 3],
        [110045, 110045, 110040, 110040, 10],
        [110040, 110040, 110040, 110040, 10],
      ].map(([o, h, l, c, sp], i) => bar(T0 + i * MIN, o, h, l, c, sp)),
      open: [[1, 2], [-1, 1]],
      peak: 10022,
      drawdown: 50,
    },
  ];
  for (const { what, watch, rows, open, swap, peak, drawdown } of cases) {
    const bars = { t: [], o: [], h: [], l: [], c: [], sp: [], v: [] };
    for (const r of rows) for (const k of Object.keys(bars)) bars[k].push(r[k]);
    const run = (together) => {
      setTicketCounter(1);
      const acc = new Account(EURUSD, { balance: 10000, leverage: 100, swapLong: swap ? -30 : 0 });
      acc.history = false;
      acc.fall = watch ? { from: -Infinity, peak: acc.balance, worst: 0, worstPct: 0 } : null;
      acc.time = rows[0].t - (swap ? 0 : MIN);
      acc.bid = 110000;
      acc.ask = 110010;
      for (const [side, lots] of open) acc.market(side, lots, 0, 0, 0);
      if (together) acc.stepColumns(bars.t, bars.o, bars.h, bars.l, bars.c, bars.sp, bars.v, 0, rows.length, {});
      else for (const r of rows) acc.step({ ...r });
      const fall = acc.fall ? { ...acc.fall } : null;
      return { peak: acc.peakEquity, drawdown: [acc.maxDrawdownAbs, acc.maxDrawdown], fall, curve: acc.equityCurve, swap: acc.open[0].swap, mae: acc.open[0].mae };
    };
    const byMinute = run(false);
    // the fixture does what it is for: the swap was charged and the price
    // stayed inside the worst it had seen; the peak and the fall are the
    // hand's
    if (swap) assert.ok(byMinute.swap < 0 && byMinute.mae === 110, `${what}: ${JSON.stringify(byMinute)}`);
    else assert.deepEqual([byMinute.peak, byMinute.drawdown[0]], [peak, drawdown], what);
    const taken = calmMinutes(() => assert.deepStrictEqual(run(true), byMinute, what));
    assert.ok(taken > 0, `${what}: some minutes were taken at once`);
  }
});
