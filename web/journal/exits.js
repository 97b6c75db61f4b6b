// The exits a record did not take, judged from what each trade kept of its
// own life: its best point (`mfe`, how far it went in favour) and its worst
// (`mae`), both in points from the entry, and its first stop's distance
// (`risk`). Nothing is guessed from bars the trade did not keep, so only
// exits these figures prove are worked out:
// - off at the best point: the trade closed at entry + mfe, a price it did
//   reach while it was open;
// - a target at k R (trades with a stop): a trade that went k R in favour
//   reaches the target before the exit it took, and is counted at k R; one
//   that never went so far ends as it did.
// The trades are positions (../trade/positions.js), whose best and worst
// points are their pieces' largest. A trade that kept neither point (both
// missing or 0) is left out. Money at another price goes through the
// journal's valuation (`valueOf`: money per point from the trade's own
// gross result), so a trade without a gross result, or one that closed at
// its entry, is judged in R only.

import { positions } from "../trade/positions.js";
import { rMultiple } from "../trade/tradeview.js";
import { valueOf } from "./journal.js";

// The fewest trades with excursions the exits are worked out from.
export const EXITS_LEAST = 1;
// The targets tried, in R.
export const TARGETS = Object.freeze([1, 2]);

const finite = (v) => typeof v === "number" && Number.isFinite(v);
const num = (v) => (finite(v) ? v : 0);

// Whether a trade kept its best and worst points.
export function keptExcursions(t) {
  return !!t && finite(t.mfe) && finite(t.mae) && (t.mfe > 0 || t.mae > 0);
}

// The exits of closed rows: {trades, judged, least, enough}, then
// `money` {of, taken, best, left} over the trades judged in money, null
// when none is, and `r` {of, taken, best, left, targets: [{at, reached,
// total}]} over those with a stop, null when none has one.
export function exits(rows) {
  const list = positions(rows).filter(Boolean);
  const kept = list.filter(keptExcursions);
  const out = { trades: list.length, judged: kept.length, least: EXITS_LEAST, enough: kept.length >= EXITS_LEAST, money: null, r: null };
  if (!out.enough) return out;

  let of = 0;
  let taken = 0;
  let best = 0;
  for (const t of kept) {
    const side = t.side > 0 ? 1 : -1;
    const atBest = valueOf(t, num(t.open) + side * t.mfe);
    if (atBest === null) continue;
    of += 1;
    taken += num(t.profit);
    best += atBest;
  }
  if (of > 0) out.money = { of, taken, best, left: best - taken };

  const risked = kept.filter((t) => t.risk > 0);
  if (risked.length > 0) {
    const rTaken = risked.reduce((a, t) => a + rMultiple(t), 0);
    const rBest = risked.reduce((a, t) => a + t.mfe / t.risk, 0);
    out.r = {
      of: risked.length,
      taken: rTaken,
      best: rBest,
      left: rBest - rTaken,
      targets: TARGETS.map((at) => {
        let reached = 0;
        let total = 0;
        for (const t of risked) {
          if (t.mfe >= at * t.risk) {
            reached += 1;
            total += at;
          } else total += rMultiple(t);
        }
        return { at, reached, total };
      }),
    };
  }
  return out;
}
