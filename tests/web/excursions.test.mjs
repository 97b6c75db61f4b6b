// One record walked by the account, its best and worst points read by every
// window that shows them, each figure worked out by hand. A quote that fills
// an exit counts at the exit price, so a target's best point is the target
// and a stop's worst point is the stop.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Account } from "../../web/trade/sim.js";
import { excursionText } from "../../web/trade/tradeview.js";
import { summarise, ownRows, valueOf } from "../../web/journal/journal.js";
import { exits } from "../../web/journal/exits.js";
import { worstFunction } from "../../web/challenges/propview.js";
import { EURUSD, T0, MIN, bar, quoteAt, close } from "./sim-fixtures.mjs";

const MINUS = "\u2212";

// One point on one lot of EURUSD is 1 in money; no spread, no fees. Every
// trade has a stop 100 points away (risk 100).
function walked() {
  const a = new Account(EURUSD);
  quoteAt(a, T0, 110000);
  // A: long, target 200 up; the minute runs 30 down, then 450 up: the
  // target fills at the high quote.
  const A = a.market(1, 1, 100, 200);
  a.step(bar(T0 + MIN, 110000, 110450, 109970, 110400));
  // B: long at 110400; the minute goes 40 up, then 400 down: the stop fills
  // at the low quote.
  const B = a.market(1, 1, 100);
  a.step(bar(T0 + 2 * MIN, 110400, 110440, 110000, 110050));
  // C: short at 110050; 50 against, 150 its way, closed by hand 100 up.
  const C = a.market(-1, 1, 100);
  a.step(bar(T0 + 3 * MIN, 110050, 110100, 109900, 109950));
  a.closePosition(C);
  return { a, A, B, C };
}

test("a walked record's best and worst points agree in every window that shows them", () => {
  const { a, A, B, C } = walked();
  const kept = (p) => [p.reason, p.close, p.profit, p.mae, p.mfe];
  assert.deepEqual(kept(A), ["tp", 110200, 200, 30, 200], "the best point at the target, not the minute's 450");
  assert.deepEqual(kept(B), ["sl", 110300, -100, 100, 40], "the worst point at the stop, not the minute's 400");
  assert.deepEqual(kept(C), ["manual", 109950, 100, 50, 150]);

  // The closed rows' heat and reach, in R.
  assert.deepEqual(
    [A, B, C].map((p) => [excursionText(p.mae, p.risk, MINUS), excursionText(p.mfe, p.risk, "+")]),
    [[`${MINUS}0.3R`, "+2.0R"], [`${MINUS}1.0R`, "+0.4R"], [`${MINUS}0.5R`, "+1.5R"]],
  );

  // The dock's statistics: A kept all of its best point, B none, C 100 of 150.
  const s = a.stats();
  const stats = { maeAvg: 60, mfeAvg: 130, maeOfWins: 40, mfeOfLosses: 40, maeR: 0.6, mfeR: 1.3, capture: (100 + 0 + 200 / 3) / 3 };
  for (const [k, v] of Object.entries(stats)) assert.ok(close(s[k], v), `stats ${k}: ${s[k]} is not ${v}`);

  // The journal and the analysis, over the same rows.
  const rows = ownRows(a.closed, "USD", a.startBalance);
  const j = summarise(rows);
  const journal = { maeOfWins: 40, mfeOfLosses: 40, maeR: 0.6, mfeR: 1.3, maeRWins: 0.4, mfeRLosses: 0.4, expectancyR: 2 / 3 };
  for (const [k, v] of Object.entries(journal)) assert.ok(close(j[k], v), `summarise ${k}: ${j[k]} is not ${v}`);

  // The exits not taken: off at the best point A makes what it made (the
  // target was its best), B +40, C +150; in R 2 + 0.4 + 1.5. A went exactly
  // 2R, so it reaches a 2R target.
  const x = exits(rows);
  assert.deepEqual(x.money, { of: 3, taken: 200, best: 390, left: 190 });
  assert.ok(close(x.r.best, 3.9) && close(x.r.left, 1.9) && close(x.r.taken, 2), JSON.stringify(x.r));
  assert.deepEqual(x.r.targets, [{ at: 1, reached: 2, total: 1 }, { at: 2, reached: 1, total: 2 }]);
  assert.equal(valueOf(rows[0], rows[0].open + rows[0].mfe) - rows[0].profit, 0, "nothing of A was left on the table");

  // The prop window's money at the worst point: B's is its stop's loss.
  const worst = worstFunction(rows, valueOf);
  assert.deepEqual(rows.map(worst), [-30, -100, -50]);
});
