// Steps a simulated account holding ten open positions and ten pending
// orders through a year of minute bars, and compares its pace with a bare
// loop over the same typed arrays and with a plain loop doing the minute's
// work by hand (the path of quotes, the orders' triggers, each position's
// stop, target, trail and excursions, the floating result and the margin
// level at every quote), measured in the same run.
//
//   node bench/sim.bench.mjs [minutes]
//
// Prints minutes per second of each (min / median / max of the runs) and
// the ratios of the medians (account / loop).
import { Account, PENDING, resetTickets } from "../web/trade/sim.js";

const MINUTES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 365 * 24 * 60;
const EURUSD = { symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: true };

// A deterministic random walk around 1.10000, in price steps.
function makeBars(n) {
  const t = new Uint32Array(n);
  const o = new Int32Array(n);
  const h = new Int32Array(n);
  const l = new Int32Array(n);
  const c = new Int32Array(n);
  const sp = new Uint32Array(n);
  let seed = 12345;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  let price = 110000;
  const start = Date.UTC(2023, 0, 2) / 1000;
  for (let i = 0; i < n; i++) {
    const open = price;
    const close = Math.max(90000, Math.min(130000, open + Math.round((rnd() - 0.5) * 12)));
    t[i] = start + i * 60;
    o[i] = open;
    c[i] = close;
    h[i] = Math.max(open, close) + Math.round(rnd() * 4);
    l[i] = Math.min(open, close) - Math.round(rnd() * 4);
    sp[i] = 8 + Math.round(rnd() * 6);
    price = close;
  }
  return { t, o, h, l, c, sp, n };
}

// The minute i of the columns as one bar record, the same record each time.
function barReader(b) {
  const bar = { t: 0, o: 0, h: 0, l: 0, c: 0, sp: 0, v: 0 };
  return (i) => {
    bar.t = b.t[i];
    bar.o = b.o[i];
    bar.h = b.h[i];
    bar.l = b.l[i];
    bar.c = b.c[i];
    bar.sp = b.sp[i];
    return bar;
  };
}

function bareLoop(b) {
  // Reads the same columns the step reads and keeps a running figure, so
  // the loop cannot be thrown away.
  let acc = 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < b.n; i++) {
    const o = b.o[i];
    const hh = b.h[i];
    const ll = b.l[i];
    const c = b.c[i];
    if (ll < lo) lo = ll;
    if (hh > hi) hi = hh;
    acc += (c - o) * b.sp[i] + b.t[i];
  }
  return acc + lo + hi;
}

// The minute's work written out plainly over plain records: what a step
// has to do at the least, done the direct way at every quote.
function plainLoop(b) {
  const point = EURUSD.point;
  const contract = EURUSD.contract;
  const leverage = 100;
  const positions = [];
  const p0 = b.o[0];
  for (let k = 0; k < 10; k++) {
    const side = k % 2 ? -1 : 1;
    const fill = side > 0 ? p0 + b.sp[0] : p0;
    positions.push({ side, lots: 0.1, open: fill, sl: fill - side * 60000, tp: fill + side * 60000, trail: k < 4 ? 30000 : 0, best: fill, mae: 0, mfe: 0, swap: 0, commission: 0.35 });
  }
  const orders = [];
  for (let k = 0; k < 10; k++) {
    const buy = k % 2 === 0;
    orders.push({ buy, price: buy ? 50000 - k : 170000 + k });
  }
  const pb = [0, 0, 0, 0];
  let balance = 1e7;
  let low = Infinity;
  let fills = 0;
  for (let i = 0; i < b.n; i++) {
    const o = b.o[i];
    const c = b.c[i];
    const sp = b.sp[i];
    pb[0] = o;
    pb[1] = c >= o ? b.l[i] : b.h[i];
    pb[2] = c >= o ? b.h[i] : b.l[i];
    pb[3] = c;
    for (let q = 0; q < 4; q++) {
      const bid = pb[q];
      const ask = bid + sp;
      for (const od of orders) if (od.buy ? ask <= od.price : bid >= od.price) fills++;
      let eq = balance;
      let margin = 0;
      for (const p of positions) {
        const ex = p.side > 0 ? bid : ask;
        if (p.trail > 0) {
          if (p.side > 0 ? ex > p.best : ex < p.best) p.best = ex;
          const want = p.best - p.side * p.trail;
          if (p.side > 0 ? want > p.sl && want > p.open : want < p.sl && want < p.open) p.sl = want;
        }
        const move = (ex - p.open) * p.side;
        if (-move > p.mae) p.mae = -move;
        if (move > p.mfe) p.mfe = move;
        if (p.side > 0 ? ex <= p.sl || ex >= p.tp : ex >= p.sl || ex <= p.tp) fills++;
        eq += move * point * p.lots * contract + p.swap - p.commission;
        margin += ((p.lots * contract * (bid * point)) / leverage);
      }
      const level = (eq / margin) * 100;
      if (level < low) low = level;
      if (level < 20) fills++;
    }
  }
  return low + fills;
}

function accountLoop(b) {
  resetTickets();
  const acc = new Account(EURUSD, { balance: 1e7, leverage: 100, commission: 7, swapLong: -3, swapShort: 1 });
  acc.quoteFrom({ t: b.t[0] - 60, o: b.o[0], h: b.o[0], l: b.o[0], c: b.o[0], sp: b.sp[0] });
  // Ten open positions and ten waiting orders far from the market, so every
  // one of them stays for the whole year and is looked at every minute.
  for (let k = 0; k < 10; k++) {
    const side = k % 2 ? -1 : 1;
    acc.market(side, 0.1, 60000, 60000, k < 4 ? 30000 : 0);
  }
  for (let k = 0; k < 10; k++) {
    const buy = k % 2 === 0;
    acc.placeOrder(buy ? PENDING.BUY_LIMIT : PENDING.SELL_LIMIT, 0.1, buy ? 50000 - k : 170000 + k);
  }
  const at = barReader(b);
  let events = 0;
  for (let i = 0; i < b.n; i++) if (acc.step(at(i)) !== null) events++;
  if (acc.open.length !== 10 || acc.pending.length !== 10) throw new Error(`the account lost trades: ${acc.open.length} open, ${acc.pending.length} waiting`);
  return acc.equity + events;
}

function timed(fn, b) {
  const t0 = process.hrtime.bigint();
  const r = fn(b);
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  return { s, r };
}

// Seconds of the runs, fastest first.
function sorted(list) {
  return list.slice().sort((a, b) => a - b);
}

const bars = makeBars(MINUTES);
// Warm the loops up before measuring.
bareLoop(makeBars(20000));
plainLoop(makeBars(20000));
accountLoop(makeBars(20000));

const RUNS = 7;
const bareRuns = [];
for (let k = 0; k < 5; k++) bareRuns.push(timed(bareLoop, bars).s);
// The account and the plain loop in turns, so that both see the same load.
const plainRuns = [];
const simRuns = [];
for (let k = 0; k < RUNS; k++) {
  plainRuns.push(timed(plainLoop, bars).s);
  simRuns.push(timed(accountLoop, bars).s);
}
const bare = sorted(bareRuns);
const plain = sorted(plainRuns);
const sim = sorted(simRuns);
const median = (s) => s[Math.floor(s.length / 2)];

// min / median / max of minutes per second (the slowest run gives the min).
const rates = (s) => [MINUTES / s[s.length - 1], MINUTES / median(s), MINUTES / s[0]];
const shown = (s) =>
  rates(s)
    .map((v) => Math.round(v).toLocaleString("en-US"))
    .join(" / ");
const bareRate = MINUTES / median(bare);
const plainRate = MINUTES / median(plain);
const simRate = MINUTES / median(sim);
console.log(`minutes stepped: ${MINUTES} (10 open positions, 10 pending orders), minutes/s min / median / max`);
console.log(`bare loop:       ${shown(bare)}`);
console.log(`plain loop:      ${shown(plain)} (the minute's work by hand)`);
console.log(`account step:    ${shown(sim)} (a year in ${median(sim).toFixed(2)} s, median)`);
console.log(`ratio account / bare loop (medians): ${(simRate / bareRate).toExponential(3)} (the bare loop is ${(bareRate / simRate).toFixed(0)} times faster)`);
console.log(`ratio account / plain loop (medians): ${(simRate / plainRate).toFixed(3)}`);

// Walking minutes again behind `reached`: an account with ten open trades
// and 5,000 closed ones (the newest 1,000 closed by hand inside the window)
// walks a window of 1,000 minutes, then steps back to its start and walks it
// again: the steps alone, and each step followed by a read of the shown
// figures as a redraw does (those sum the trades closed after the moment).
// Only the steps and the reads are timed.
const WINDOW = 1000;

function rewalkAccount(b) {
  resetTickets();
  const acc = new Account(EURUSD, { balance: 1e7, leverage: 100, commission: 7 });
  const at = barReader(b);
  const start = 4000;
  for (let i = 0; i < start; i++) {
    acc.quoteFrom(at(i));
    acc.closePosition(acc.market(i % 2 ? -1 : 1, 0.1));
  }
  acc.quoteFrom(at(start));
  for (let k = 0; k < 10; k++) acc.market(k % 2 ? -1 : 1, 0.1, 60000, 60000);
  return { acc, at, start };
}

function walkWindow(acc, at, start, handCloses, read) {
  let s = 0;
  let sink = 0;
  for (let i = start + 1; i <= start + WINDOW; i++) {
    const t0 = process.hrtime.bigint();
    acc.step(at(i));
    if (read) sink += acc.equityNowAt() + acc.freeMargin + acc.marginLevel;
    s += Number(process.hrtime.bigint() - t0) / 1e9;
    if (handCloses) acc.closePosition(acc.market(1, 0.1));
  }
  if (!Number.isFinite(sink)) throw new Error("a figure of the moment is not a number");
  return s;
}

for (const read of [false, true]) {
  const b = makeBars(4000 + WINDOW + 1);
  let first = Infinity;
  let again = Infinity;
  for (let k = 0; k < 5; k++) {
    const { acc, at, start } = rewalkAccount(b);
    first = Math.min(first, walkWindow(acc, at, start, true, read));
    if (acc.closed.length !== 5000 || acc.open.length !== 10) throw new Error(`${acc.closed.length} closed, ${acc.open.length} open`);
    acc.quoteFrom(at(start));
    again = Math.min(again, walkWindow(acc, at, start, false, read));
  }
  const what = read ? "steps and shown figures" : "steps alone";
  console.log(`walking ${WINDOW} minutes, 10 open, 5000 closed (${what}): ${(first * 1e3).toFixed(2)} ms the first time, ${(again * 1e3).toFixed(2)} ms again`);
  console.log(`ratio walking again / first walk (${what}): ${(again / first).toFixed(3)}`);
}
