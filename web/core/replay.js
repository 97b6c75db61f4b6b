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

import { tfSeconds, canonicalTf, weekShift, cutting, cutOffset } from "./timeframes.js";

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
} from "./timeframes.js";

const DAY = 86400;
const WEEK = 604800;

// Seconds of a timeframe name, kept per name: the replay asks once or twice
// a minute.
const secondsKept = new Map();
function secondsOf(tf) {
  let p = secondsKept.get(tf);
  if (p === undefined) {
    p = tfSeconds(tf);
    if (secondsKept.size < 64) secondsKept.set(tf, p);
  }
  return p;
}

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
  const p = secondsOf(tf);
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
export function candleStart(m, i, tf) {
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

// ---- The drawn price path ------------------------------------------------------

// Steps drawn between two anchors of a minute's path.
export const PATH_STEPS = 7;

// A 32-bit shift-register generator (shifts 13, 17, 5) of numbers in [0, 1).
// Its right shift is arithmetic, as it has always been here: the same seed
// must keep giving the same path.
export function pathNoise(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s = (s ^ (s << 13)) >>> 0;
    s = (s ^ ((s | 0) >> 17)) >>> 0;
    s = (s ^ (s << 5)) >>> 0;
    return s / 4294967296;
  };
}

// The path through a minute's anchors: each leg in PATH_STEPS steps with a
// wiggle of at most a quarter of the leg, largest mid-leg and nothing at its
// ends, seeded by the minute's own time so a minute always moves the same
// way. More than eight anchors (a minute's real ticks) are the path as given.
export function drawnPath(bar, anchors) {
  if (anchors.length > 8) return anchors;
  const rnd = pathNoise(bar.t);
  const path = [anchors[0]];
  for (let k = 0; k + 1 < anchors.length; k++) {
    const a = anchors[k];
    const b = anchors[k + 1];
    const span = Math.abs(b - a);
    for (let s = 1; s <= PATH_STEPS; s++) {
      const u = s / PATH_STEPS;
      const room = span * 0.25 * Math.sin(Math.PI * u);
      path.push(a + (b - a) * u + (2 * rnd() - 1) * room);
    }
  }
  return path;
}

// The anchors of a minute's path: the bids of its ticks, else its open, the
// extreme a rising (or flat) minute is taken to reach first, the other, and
// its close.
export function anchorsOf(bar, ticks) {
  if (ticks && ticks.length) return ticks.map((tick) => tick.bid);
  return bar.c >= bar.o ? [bar.o, bar.l, bar.h, bar.c] : [bar.o, bar.h, bar.l, bar.c];
}

const unit = (x) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);

// The part of a minute drawn at `progress` (0..1) through it, as a bar that
// never leaves the real minute's high and low.
export function partialMinute(bar, progress, ticks) {
  const prices = drawnPath(bar, anchorsOf(bar, ticks));
  const n = prices.length;
  const pos = n === 1 ? 0 : unit(progress) * (n - 1);
  const idx = n === 1 ? 0 : Math.min(n - 2, Math.floor(pos));
  const frac = n === 1 ? 0 : pos - idx;
  const c = n === 1 ? prices[0] : prices[idx] + (prices[idx + 1] - prices[idx]) * frac;
  let h = c;
  let l = c;
  for (let k = 0; k <= idx; k++) {
    if (prices[k] > h) h = prices[k];
    if (prices[k] < l) l = prices[k];
  }
  h = Math.min(bar.h, Math.max(h, bar.o));
  l = Math.max(bar.l, Math.min(l, bar.o));
  return { t: bar.t, o: bar.o, h, l, c: Math.min(h, Math.max(l, c)), v: bar.v ?? 0 };
}

const marked = (c, forming) => ({ t: c.t, o: c.o, h: c.h, l: c.l, c: c.c, v: c.v ?? 0, forming });

// The one or two candles at the chart's right edge while minute i + 1 plays
// at `progress`: the forming candle grown by the part of the next minute
// drawn so far, or, when that minute opens a new candle, the old one closed
// and the new one forming.
export function liveTail(m, i, tf, progress, forming, ticks) {
  const base = forming ?? formingAt(m, i, tf);
  if (countOf(m) === 0 || i + 1 >= countOf(m) || !(progress > 0)) return base ? [marked(base, true)] : [];
  const next = minute(m, i + 1);
  const partial = partialMinute(next, progress, ticks);
  const period = periodStart(next.t, tf);
  const vSoFar = next.v * unit(progress);
  if (base && joins(base.t, next.t, period)) {
    return [
      {
        t: base.t,
        o: base.o,
        h: Math.max(base.h, partial.h),
        l: Math.min(base.l, partial.l),
        c: partial.c,
        v: (base.v ?? 0) + vSoFar,
        forming: true,
      },
    ];
  }
  const grown = marked({ ...partial, t: period, v: vSoFar }, true);
  return base ? [marked(base, false), grown] : [grown];
}

// ---- Bar slots -------------------------------------------------------------------

const countRows = (all) => (all ? all.length : 0);

// The width of a slot before the first row: the rows' mean spacing when that
// is wider than the period, else the period.
function widthBefore(all, period) {
  const n = countRows(all);
  if (n < 2) return period;
  const mean = (all[n - 1].t - all[0].t) / (n - 1);
  return Number.isFinite(mean) && mean > period ? mean : period;
}

// The fractional slot of a time among rows in ascending time: every row takes
// one slot, and a time between two rows (a night, a weekend) lands between
// their slots in proportion.
export function indexOfTime(all, period, time) {
  const n = countRows(all);
  if (n === 0) return 0;
  if (time <= all[0].t) return (time - all[0].t) / widthBefore(all, period);
  if (time >= all[n - 1].t) return n - 1 + (time - all[n - 1].t) / period;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi - 1) {
    const mid = (lo + hi) >> 1;
    if (all[mid].t <= time) lo = mid;
    else hi = mid;
  }
  const gap = all[hi].t - all[lo].t;
  return lo + (time - all[lo].t) / (gap === 0 ? period : gap);
}

// The time of a fractional slot, the inverse of `indexOfTime`.
export function timeOfIndex(all, period, index) {
  const n = countRows(all);
  if (n === 0) return 0;
  const i = Math.floor(index);
  if (i < 0) return all[0].t + index * widthBefore(all, period);
  if (i >= n - 1) return all[n - 1].t + (index - n + 1) * period;
  return all[i].t + (index - i) * (all[i + 1].t - all[i].t);
}

// The slot under x, among `shown` slots of `perBar` pixels.
export function slotOfX(x, perBar, shown) {
  if (!(perBar > 0) || !(shown > 0)) return 0;
  return Math.min(shown - 1, Math.max(0, Math.floor(x / perBar)));
}

// The x of the middle of slot i.
export function xOfSlot(i, perBar) {
  return (i + 0.5) * perBar;
}
