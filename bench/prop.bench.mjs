// Steps a simulated account through a year of minute bars with a prop run
// watched at every quote and checked at every minute, against the same
// account stepped unwatched, measured in the same run.
//
//   node bench/prop.bench.mjs [minutes]
//
// Prints minutes per second of each and the ratios (watched / unwatched).
import { Account, resetTickets } from "../web/trade/sim.js";
import { start, quote, bar } from "../web/challenges/prop.js";
import { makeBars, MINUTES } from "./minutes.mjs";

const EURUSD = { symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: false };
const RULES = {
  phases: [{ target: 10, days: 0, minDays: 0 }], // out of reach: the run stays live all year
  dailyLoss: { percent: 0.9, of: "dayStartBalance" },
  maxLoss: { percent: 0.95, of: "initialBalance", trailing: true },
  weekend: true,
  dayOffsetMin: 120,
  daySummer: "eu",
};

// The same rules with a floating rule in risk mode, which values every open
// position at its stop at each quote.
const RISK = { ...RULES, floating: { percent: 0.99, mode: "risk" } };

function run(bars, rules) {
  resetTickets();
  const acc = new Account(EURUSD, { balance: 1e7, leverage: 100, spread: 10 });
  acc.quoteFrom({ ...bars[0], t: bars[0].t - 60 });
  for (let k = 0; k < 10; k++) acc.market(k % 2 ? -1 : 1, 0.1, k < 5 ? 60000 : 0, 0);
  let state = null;
  if (rules) {
    state = start(rules, { balance: acc.balance, at: bars[0].t });
    acc.watch = (a, bid, ask, t) => quote(state, a, bid, ask, t);
  }
  for (let i = 0; i < bars.length; i++) {
    acc.step(bars[i]);
    if (state) bar(state, acc, bars[i].t);
  }
  if (state && state.breach) throw new Error(`the run was breached: ${state.breach.rule}`);
  if (acc.open.length !== 10) throw new Error(`${acc.open.length} positions left open`);
  return acc.equity;
}

function timed(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

const bars = makeBars(MINUTES);
const warm = makeBars(20000);
run(warm, null);
run(warm, RULES);
run(warm, RISK);

let plain = Infinity;
let watched = Infinity;
let risk = Infinity;
for (let k = 0; k < 3; k++) {
  plain = Math.min(plain, timed(() => run(bars, null)));
  watched = Math.min(watched, timed(() => run(bars, RULES)));
  risk = Math.min(risk, timed(() => run(bars, RISK)));
}
const rate = (s) => Math.round(MINUTES / s).toLocaleString("en-US");
console.log(`minutes stepped: ${MINUTES} (10 open positions, 5 with stops)`);
console.log(`account unwatched: ${rate(plain)} minutes/s (a year in ${plain.toFixed(2)} s)`);
console.log(`prop run watched:  ${rate(watched)} minutes/s (a year in ${watched.toFixed(2)} s)`);
console.log(`with a risk rule:  ${rate(risk)} minutes/s (a year in ${risk.toFixed(2)} s)`);
console.log(`ratio watched / unwatched time: ${(watched / plain).toFixed(3)}; with the risk rule ${(risk / plain).toFixed(3)}`);
