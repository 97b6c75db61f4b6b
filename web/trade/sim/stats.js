// Statistics of the simulated account: the closed rows merged per ticket,
// the figures by tag, and the summary of the closed trades. Its methods are
// installed on `Account` (see sim.js).

import { positions } from "../positions.js";

// Wins, losses and the profit factor of a list of trades.
function tally(list) {
  let wins = 0;
  let losses = 0;
  let grossProfit = 0;
  let grossLoss = 0;
  let sum = 0;
  for (const p of list) {
    sum += p.profit;
    if (p.profit > 0) {
      wins++;
      grossProfit += p.profit;
    } else if (p.profit < 0) {
      losses++;
      grossLoss -= p.profit;
    }
  }
  const profitFactor = grossLoss > 0 ? grossProfit / grossLoss : wins ? Infinity : 0;
  return { wins, losses, grossProfit, grossLoss, sum, profitFactor };
}


export class StatsPart {
  // The closed rows merged per position (see ../positions.js): the pieces
  // of a partial close carry their parent's ticket and count as one trade
  // with it. A merged entry is a copy (the rows in `closed` stay as they
  // are) and moves to the end, so the list is in the order of each
  // ticket's last close.
  closedPositions() {
    return positions(this.closed, { order: "last" });
  }

  byTag() {
    const groups = new Map();
    for (const p of this.closedPositions()) {
      const tag = p.tag ? p.tag : "—";
      if (!groups.has(tag)) groups.set(tag, []);
      groups.get(tag).push(p);
    }
    const rows = [];
    for (const [tag, list] of groups) {
      const s = tally(list);
      rows.push({ tag, trades: list.length, winRate: (s.wins / list.length) * 100, net: s.sum, expectancy: s.sum / list.length, profitFactor: s.profitFactor });
    }
    return rows.sort((x, y) => y.net - x.net);
  }

  stats() {
    const list = this.closedPositions();
    const n = list.length;
    const s = tally(list);
    const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0);
    const meanOrNull = (xs) => (xs.length ? mean(xs) : null);
    const wins = list.filter((p) => p.profit > 0);
    const losses = list.filter((p) => p.profit < 0);
    const risked = list.filter((p) => p.risk > 0);
    const reached = list.filter((p) => p.mfe > 0);
    const byReason = {};
    let bestRun = 0;
    let worstRun = 0;
    let run = 0; // winners running (> 0) or losers running (< 0)
    for (const p of list) {
      byReason[p.reason] = (byReason[p.reason] || 0) + 1;
      if (p.profit > 0) run = run > 0 ? run + 1 : 1;
      else if (p.profit < 0) run = run < 0 ? run - 1 : -1;
      if (run > bestRun) bestRun = run;
      if (-run > worstRun) worstRun = -run;
    }
    const longs = list.filter((p) => p.side > 0);
    const shorts = list.filter((p) => p.side < 0);
    const net = this._k().spot ? s.sum : this.balance - this.startBalance;
    const avgWin = s.wins ? s.grossProfit / s.wins : 0;
    const avgLoss = s.losses ? s.grossLoss / s.losses : 0;
    return {
      maeAvg: mean(list.map((p) => p.mae)),
      mfeAvg: mean(list.map((p) => p.mfe)),
      maeOfWins: mean(wins.map((p) => p.mae)),
      mfeOfLosses: mean(losses.map((p) => p.mfe)),
      maeR: meanOrNull(risked.map((p) => p.mae / p.risk)),
      mfeR: meanOrNull(risked.map((p) => p.mfe / p.risk)),
      capture: meanOrNull(reached.map((p) => Math.max(0, ((p.close - p.open) * p.side) / p.mfe) * 100)),
      byTag: this.byTag(),
      trades: n,
      wins: s.wins,
      losses: s.losses,
      winRate: n ? (s.wins / n) * 100 : 0,
      net,
      netPct: (net / this.startBalance) * 100,
      grossProfit: s.grossProfit,
      grossLoss: s.grossLoss,
      profitFactor: s.profitFactor,
      expectancy: n ? s.sum / n : 0,
      avgWin,
      avgLoss,
      payoff: s.wins && s.losses ? avgWin / avgLoss : 0,
      best: n ? Math.max(...list.map((p) => p.profit)) : 0,
      worst: n ? Math.min(...list.map((p) => p.profit)) : 0,
      bestRun,
      worstRun,
      longs: longs.length,
      longWins: longs.filter((p) => p.profit > 0).length,
      shorts: shorts.length,
      shortWins: shorts.filter((p) => p.profit > 0).length,
      avgHoldMinutes: mean(list.map((p) => (p.closeTime - p.openTime) / 60)),
      commission: list.reduce((a, p) => a + p.commission, 0),
      swap: list.reduce((a, p) => a + p.swap, 0),
      maxDrawdown: this.maxDrawdown * 100,
      maxDrawdownAbs: this.maxDrawdownAbs,
      byReason,
    };
  }
}
