// A trader's own trades against a rule's (loaded with the lab): the trades
// both took, the ones the trader missed, the ones the trader added on their
// own, and whose exits did better on the trades both took.
//
// Pure: two lists of trades in, plain records out. A trade is read for its
// `side` (+1 or −1, missing counts as 0), `openTime`, `closeTime` (missing
// counts as the entry time) and `profit`; a profit of exactly 0 is neither
// a win nor a loss.

export const AGAINST_SAID = Object.freeze({
  few: "Too few trades to say who traded better. The counts below are still facts; the totals are not yet evidence of anything.",
});

// Fewest trades of the trader, and fewest pairs, worth reading as evidence.
const ENOUGH_TRADES = 30;
const ENOUGH_PAIRS = 20;

function num(v) {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

const sideOf = (t) => num(t.side);
const openOf = (t) => num(t.openTime);
const closeOf = (t) => (t.closeTime === undefined || t.closeTime === null ? openOf(t) : num(t.closeTime));

// The same trade: the same side, and spans that overlap.
function same(a, b) {
  return sideOf(a) === sideOf(b) && openOf(a) <= closeOf(b) && openOf(b) <= closeOf(a);
}

function tradesOf(list) {
  return (Array.isArray(list) ? list : []).filter((t) => t && typeof t === "object");
}

// pair(mine, theirs): each of the trader's trades, in order of entry, takes
// the nearest-entered unpaired rule trade that is the same trade.
export function pair(mine, theirs) {
  const ours = tradesOf(mine)
    .map((t, i) => ({ t, i }))
    .sort((a, b) => openOf(a.t) - openOf(b.t) || a.i - b.i)
    .map((x) => x.t);
  const pool = tradesOf(theirs);
  const taken = new Array(pool.length).fill(false);
  const both = [];
  const onlyMine = [];
  for (const m of ours) {
    let at = -1;
    let gap = Infinity;
    for (let j = 0; j < pool.length; j++) {
      if (taken[j] || !same(m, pool[j])) continue;
      const d = Math.abs(openOf(pool[j]) - openOf(m));
      if (d < gap) {
        gap = d;
        at = j;
      }
    }
    if (at < 0) onlyMine.push(m);
    else {
      taken[at] = true;
      both.push({ mine: m, theirs: pool[at] });
    }
  }
  return { both, onlyMine, onlyTheirs: pool.filter((_, j) => !taken[j]) };
}

function groupOf(list) {
  let wins = 0;
  let net = 0;
  let wonBy = 0;
  let lostBy = 0;
  for (const t of list) {
    const p = num(t.profit);
    net += p;
    if (p > 0) {
      wins++;
      wonBy += p;
    } else if (p < 0) lostBy += p;
  }
  return { trades: list.length, wins, net, wonBy, lostBy };
}

const total = (list) => list.reduce((a, t) => a + num(t.profit), 0);

// compare(mine, theirs): the comparison record.
export function compare(mine, theirs) {
  const ours = tradesOf(mine);
  const rule = tradesOf(theirs);
  const { both, onlyMine, onlyTheirs } = pair(ours, rule);
  let sumMine = 0;
  let sumTheirs = 0;
  let better = 0;
  let longer = 0;
  for (const { mine: m, theirs: r } of both) {
    sumMine += num(m.profit);
    sumTheirs += num(r.profit);
    if (num(m.profit) > num(r.profit)) better++;
    longer += closeOf(m) - openOf(m) - (closeOf(r) - openOf(r));
  }
  return {
    missed: groupOf(onlyTheirs),
    discretion: groupOf(onlyMine),
    exits: {
      trades: both.length,
      mine: sumMine,
      theirs: sumTheirs,
      difference: sumMine - sumTheirs,
      betterCount: better,
      heldLonger: both.length ? longer / both.length : 0,
    },
    totals: { mine: total(ours), theirs: total(rule), mineTrades: ours.length, theirsTrades: rule.length },
    pairs: both,
  };
}

// readable(comparison): whether there are enough trades to read it as evidence.
export function readable(comparison) {
  const trades = num(comparison && comparison.totals && comparison.totals.mineTrades);
  const paired = num(comparison && comparison.exits && comparison.exits.trades);
  const enough = trades >= ENOUGH_TRADES;
  return { enough, trades, pairedEnough: paired >= ENOUGH_PAIRS, paired, why: enough ? "" : AGAINST_SAID.few };
}
