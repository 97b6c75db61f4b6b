// The replay's arithmetic: candles of the chart timeframe grown from the held
// minutes, the price path drawn through a minute while it plays, and the
// mapping between times and the chart's bar slots.
//
// Candles follow the back end's roll-up exactly: the same grid, week start and
// chart clock (timeframes.js), stamped at their start in the offset the clock
// had when they began. A candle is a run of consecutive minutes; a minute
// whose period starts at or before the candle in hand joins it. That is the
// plain rule for minutes of one period, and it also folds the run that the
// autumn clock change sends back to an earlier period into the candle before
// it, as the back end does, so candles always ascend. Every function here that
// finds a minute's candle keeps that rule.
//
// Nothing here touches the page: `node --test` loads it directly.

import {
  TF_SECONDS,
  TF_LIST,
  tfSeconds,
  canonicalTf,
  setWeekStart,
  weekShift,
  setCut,
  cutting,
  cutFor,
  daysCut,
  cutOffset,
  DST,
} from "./timeframes.js";

export {
  TF_SECONDS,
  TF_LIST,
  tfSeconds,
  canonicalTf,
  setWeekStart,
  weekShift,
  setCut,
  cutting,
  cutFor,
  daysCut,
  cutOffset,
  DST,
};

const DAY = 86400;
const WEEK = 604800;

// ---- Periods -----------------------------------------------------------------

// The start of `x`'s period on a grid of `p` seconds that restarts every
// midnight: the day's last candle is short when `p` does not divide the day.
function dayGrid(x, p) {
  if (DAY % p === 0) return Math.floor(x / p) * p;
  const day = Math.floor(x / DAY) * DAY;
  return day + Math.floor((x - day) / p) * p;
}

function gridStart(x, p) {
  if (p === WEEK) {
    const shift = weekShift();
    return Math.floor((x + shift) / WEEK) * WEEK - shift;
  }
  return dayGrid(x, p);
}

// The start (unix seconds, UTC) of the period of `tf` that holds `time`. In a
// clock that cuts the timeframe the period is found on the clock and stamped
// in the offset the clock had when it began. A name that is no timeframe has
// no periods: the time is its own start.
export function periodStart(time, tf) {
  const p = tfSeconds(tf);
  if (p <= 0) return time;
  if (!cutting(tf)) return gridStart(time, p);
  const off = cutOffset(time);
  const start = gridStart(time + off, p);
  return start - cutOffset(start - off);
}

// The same for a length in seconds: a length with a timeframe name (3600 is
// H1, 2700 is M45, 86400 D1) follows that timeframe; any other (two days, 90
// seconds) is plain flooring in UTC.
export function periodStartOf(time, seconds) {
  if (seconds === WEEK) return periodStart(time, "W1");
  if (seconds === DAY) return periodStart(time, "D1");
  if (seconds > 0 && seconds % 60 === 0) {
    const tf = canonicalTf(`M${seconds / 60}`);
    if (tf && tfSeconds(tf) === seconds) return periodStart(time, tf);
  }
  return Math.floor(time / seconds) * seconds;
}

// ---- Minutes and candles -------------------------------------------------------

const countOf = (m) => (m ? (m.n ?? 0) : 0);

// Minute `i` of `m` as a record; a missing spread or volume column reads 0.
export function minute(m, i) {
  return { t: m.t[i], o: m.o[i], h: m.h[i], l: m.l[i], c: m.c[i], sp: m.sp ? m.sp[i] : 0, v: m.v ? m.v[i] : 0 };
}

// The last index at or before `from` whose minute opened before `start`, or
// -1. The scan is linear: callers start it near the period they look for.
export function indexBefore(m, from, start) {
  const n = countOf(m);
  if (n === 0) return -1;
  let i = Math.min(from, n - 1);
  while (i >= 0 && m.t[i] >= start) i--;
  return i;
}

// Whether a minute at `t`, whose own period starts at `period`, belongs to the
// candle stamped `stamp` that the minutes before it make: its own period, or
// an earlier one the clock sent it back to.
function joins(stamp, t, period) {
  return period === stamp || (period < stamp && t >= stamp);
}

// The last index at or before `i` whose minute opened before `t`, by halving.
function lastBefore(m, i, t) {
  let lo = 0;
  let hi = i;
  let best = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (m.t[mid] < t) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

// The stamp of the candle holding minute `i`. It is the minute's own period
// start, except right after an autumn clock change: then the last minute
// before the change may have begun a later period, whose candle the minute
// joins. Periods only fall back across such a change, so that one minute is
// the only one to look at.
function candleStart(m, i, tf) {
  const t = m.t[i];
  const own = periodStart(t, tf);
  if (!cutting(tf)) return own;
  const after = cutOffset(t);
  if (cutOffset(own) <= after) return own;
  // The change: the first second after `own` that reads the later offset.
  let lo = own;
  let hi = t;
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2);
    if (cutOffset(mid) === after) hi = mid;
    else lo = mid;
  }
  const k = lastBefore(m, i, hi);
  return k < 0 ? own : Math.max(own, periodStart(m.t[k], tf));
}

// The index of the first minute of the candle holding minute `i`.
export function firstOfPeriod(m, i, tf) {
  return indexBefore(m, i, candleStart(m, i, tf)) + 1;
}

// The last minute before the candle holding minute `i`, or -1.
export function prevCandleIndex(m, i, tf) {
  return indexBefore(m, i, candleStart(m, i, tf));
}

// Whether minute i + 1 exists and falls in the candle of minute `i`.
export function nextIsSameCandle(m, i, tf) {
  if (i < 0 || i + 1 >= countOf(m)) return false;
  const t = m.t[i + 1];
  return joins(candleStart(m, i, tf), t, periodStart(t, tf));
}

// The last minute of the candle holding minute i + 1 when a minute follows
// that candle (so it is known to be closed), else null.
export function nextCandleIndex(m, i, tf) {
  const n = countOf(m);
  if (i + 1 >= n) return null;
  let j = i + 1;
  const stamp = candleStart(m, j, tf);
  while (j + 1 < n && joins(stamp, m.t[j + 1], periodStart(m.t[j + 1], tf))) j++;
  return j + 1 < n ? j : null;
}

// The candle of minutes from..to stamped `t`, or null for a run outside the
// minutes. It keeps its first minute's spread; the back end's candle carries
// the mean, and nothing on the page reads a candle's spread.
export function candleOf(m, from, to, t) {
  if (!(from >= 0 && from <= to && to < countOf(m))) return null;
  const candle = minute(m, from);
  candle.t = t;
  for (let i = from + 1; i <= to; i++) {
    if (m.h[i] > candle.h) candle.h = m.h[i];
    if (m.l[i] < candle.l) candle.l = m.l[i];
    candle.c = m.c[i];
    candle.v += m.v ? m.v[i] : 0;
  }
  return candle;
}

// The candle holding minute `i`, built from its minutes up to the wall time
// (none: all of them up to `i`), or null when none of its minutes has
// happened yet. The replay passes its present as the wall, so the forming
// candle never holds a minute from the future.
export function formingAt(m, i, tf, wall) {
  if (countOf(m) === 0 || !(i >= 0 && i < countOf(m))) return null;
  const start = candleStart(m, i, tf);
  const until = Number.isFinite(wall) ? wall : Infinity;
  let to = i;
  while (to >= 0 && m.t[to] > until) to--;
  if (to < 0 || m.t[to] < start) return null;
  return candleOf(m, firstOfPeriod(m, i, tf), to, start);
}

// The forming candle after one more minute `bar`: the same object grown in
// place while the minute belongs to it, else a new candle, a copy of the
// minute stamped at its period's start (the old one is left as it was).
export function advanceForming(forming, bar, tf) {
  const period = periodStart(bar.t, tf);
  if (forming && forming.t === periodStart(forming.t, tf) && joins(forming.t, bar.t, period)) {
    if (bar.h > forming.h) forming.h = bar.h;
    if (bar.l < forming.l) forming.l = bar.l;
    forming.c = bar.c;
    forming.v = (forming.v ?? 0) + (bar.v ?? 0);
    return forming;
  }
  return { ...bar, t: period };
}

// The candles of minutes from..to, oldest first: the runs of consecutive
// minutes of one candle, the twin of the back end's roll-up.
export function aggregate(m, tf, to = countOf(m) - 1, from = 0) {
  const n = countOf(m);
  const out = [];
  let i = Math.max(0, from);
  while (i <= to && i < n) {
    const start = periodStart(m.t[i], tf);
    let j = i;
    while (j + 1 <= to && j + 1 < n && joins(start, m.t[j + 1], periodStart(m.t[j + 1], tf))) j++;
    out.push(candleOf(m, i, j, start));
    i = j + 1;
  }
  return out;
}
