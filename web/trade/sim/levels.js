// Levels of the positions of the simulated account: the level rule every
// change of stop, target or trail goes through, the level history kept as a
// position is walked, the levels in force at the shown moment, and bringing a
// position back to a moment before it is changed or closed. Its methods are
// installed on `Account` (see sim.js).

import { given } from "./basics.js";
import { HIST_CAP, HIST_KEEP } from "./records.js";
import { rolloverDay } from "./calendar.js";

export class LevelsPart {
  // The levels a position had at a moment, from its level history, when it
  // was walked past that moment; else null. `at` is the moment the history
  // can answer for (never before the entry or the oldest kept row), `i` the
  // index of the newest row not after it.
  _stateAt(p, moment) {
    const h = p.hist;
    if (!h || h.length === 0 || !given(p.walkedTo)) return null;
    let at = Math.max(moment, p.openTime, h[0][0]);
    if (given(p.histFrom)) at = Math.max(at, p.histFrom);
    if (!(p.walkedTo > at)) return null;
    let lo = 0;
    let hi = h.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (h[mid][0] <= at) lo = mid + 1;
      else hi = mid;
    }
    const i = lo - 1;
    const r = h[i];
    let full = null;
    for (let j = i; j >= 0 && !full; j--) if (h[j].length === 11) full = h[j];
    const state =
      r.length === 11
        ? { sl: r[1], tp: r[2], trail: r[3], best: r[4], mae: r[5], mfe: r[6], risk: r[7], stopWidened: r[8], widenedBy: r[9] }
        : {
            sl: r[1],
            best: r[2],
            mae: r[3],
            mfe: r[4],
            tp: full ? full[2] : p.tp,
            trail: full ? full[3] : p.trail,
            risk: full ? full[7] : p.risk,
            stopWidened: full ? full[8] : p.stopWidened || 0,
            widenedBy: full ? full[9] : p.widenedBy || 0,
          };
    return { at, i, state };
  }

  // The stop, target and trail in force at the shown moment.
  levelsNow(p) {
    const s = this._stateAt(p, this.time);
    let { sl, tp, trail } = s ? s.state : p;
    const q = p.replay;
    if (q) {
      for (const [at, ch] of q) {
        if (at > this.time) break;
        if (given(ch.be)) {
          if (!(sl > 0 && p.side * (sl - ch.be) >= 0)) sl = ch.be;
        }
        if (given(ch.sl)) sl = ch.sl > 0 ? ch.sl : 0;
        if (given(ch.tp)) tp = ch.tp > 0 ? ch.tp : 0;
        if (given(ch.trail)) trail = ch.trail > 0 ? ch.trail : 0;
      }
    }
    return { sl, tp, trail };
  }

  // Brings a position back to a moment before it is changed or closed. A
  // position walked past the moment takes back the levels it had then; its
  // walk after the moment is forgotten (the step walks it again), the hand
  // changes made in that walk go back on its queue at their times, and swap
  // and funding after the moment are to be charged again. Then the queued
  // hand changes dated up to the moment are applied.
  _rewind(p, moment) {
    this._openVer++;
    const s = this._stateAt(p, moment);
    if (s) {
      Object.assign(p, s.state);
      const cut = p.hist.splice(s.i + 1);
      const hand = [];
      for (const r of cut) if (r.length === 11 && r[10] !== 0) hand.push([r[0], r[10]]);
      if (hand.length) p.replay = hand.concat(p.replay || []);
      if (p.charges && p.charges.length && p.charges[p.charges.length - 1][0] > s.at) {
        p.charges = p.charges.filter((c) => c[0] <= s.at);
        p.swap = p.charges.reduce((sum, c) => sum + c[1], 0);
      }
      if (given(p.fundedTo) && p.fundedTo > s.at) p.fundedTo = s.at;
      const day = rolloverDay(s.at);
      if (given(p.rollDay) && p.rollDay > day) {
        p.rollDay = day;
        p.swapDay = day;
      }
      p.walkedTo = s.at;
    }
    this._replayTo(p, moment, true);
  }

  // Applies the queued hand changes dated before the time (or at it).
  _replayTo(p, time, inclusive) {
    const q = p.replay;
    if (!q) return;
    while (q.length && (inclusive ? q[0][0] <= time : q[0][0] < time)) {
      const [at, ch] = q.shift();
      this._setLevels(p, ch, at);
    }
  }

  // The level rule: every change of stop, target or trail, by hand or from
  // the queue, goes through here and is written into the level history.
  _setLevels(p, change, time) {
    let sl = change.sl;
    if (given(change.be)) {
      const be = change.be;
      // a break-even that finds the stop already there changes nothing
      if (!(p.sl > 0 && p.side * (p.sl - be) >= 0)) sl = be;
    }
    if (given(sl)) {
      const s = sl > 0 ? sl : 0;
      if (s > 0 && !p.risk) p.risk = Math.abs(p.open - s);
      if (s > 0 && p.sl > 0) {
        const lossNew = p.side * (p.open - s);
        const lossOld = p.side * (p.open - p.sl);
        if (lossNew > 0 && lossNew > lossOld) {
          p.stopWidened = (p.stopWidened || 0) + 1;
          p.widenedBy = (p.widenedBy || 0) + lossNew - Math.max(0, lossOld);
        }
      }
      p.sl = s;
    }
    if (given(change.tp)) p.tp = change.tp > 0 ? change.tp : 0;
    if (given(change.trail)) {
      const tr = change.trail > 0 ? change.trail : 0;
      if (tr > 0 && tr !== p.trail) p.best = p.open;
      p.trail = tr;
    }
    this._mark(p, time, { ...change });
  }

  // -- level history -------------------------------------------------------------

  // A full row: at the fill and at every change of levels; `change` is 0, or
  // the hand change that made it.
  _mark(p, time, change = 0) {
    if (!this.history) return;
    if (!p.hist) p.hist = [];
    p.hist.push([time, p.sl, p.tp, p.trail, p.best, p.mae, p.mfe, p.risk, p.stopWidened || 0, p.widenedBy || 0, change]);
  }

  // A short row after a walked minute, only when the stop, best price or
  // excursions moved.
  _note(p, time) {
    if (!this.history) return;
    const h = p.hist;
    if (!h || h.length === 0) {
      this._mark(p, time, 0);
      return;
    }
    const last = h[h.length - 1];
    const full = last.length === 11;
    if (last[1] === p.sl && last[full ? 4 : 2] === p.best && last[full ? 5 : 3] === p.mae && last[full ? 6 : 4] === p.mfe) return;
    h.push([time, p.sl, p.best, p.mae, p.mfe]);
    if (h.length > HIST_CAP) this._trimHistory(p);
  }

  _trimHistory(p) {
    const h = p.hist;
    const isHand = (r) => r.length === 11 && r[10] !== 0;
    let walking = 0;
    for (const r of h) if (!isHand(r)) walking++;
    if (walking <= HIST_CAP) return;
    let drop = walking - HIST_KEEP;
    const kept = [];
    let lastFull = null;
    let firstKept = true;
    for (const r of h) {
      if (isHand(r)) {
        kept.push(r);
        lastFull = r;
        continue;
      }
      if (drop > 0) {
        drop--;
        if (r.length === 11) lastFull = r;
        continue;
      }
      if (firstKept) {
        firstKept = false;
        let row;
        if (r.length === 11) row = r.slice(0, 10).concat([0]);
        else {
          const f = lastFull || [0, p.sl, p.tp, p.trail, p.best, 0, 0, p.risk, p.stopWidened || 0, p.widenedBy || 0, 0];
          row = [r[0], r[1], f[2], f[3], r[2], r[3], r[4], f[7], f[8], f[9], 0];
        }
        kept.push(row);
        p.histFrom = r[0];
        continue;
      }
      kept.push(r);
    }
    p.hist = kept;
  }
}
