// Timeframe names, week starts and the chart clock of the page: the twin of
// the back end's rules, which give every canonical name the same seconds and
// every clock the same offset at every moment. The replay module re-exports
// all of it, and the data module re-exports the timeframe names from there.
//
// The page holds one week start and one chart clock at a time (module
// state): Sunday weeks and UTC at load.

import { DST } from "./dsttable.js";

export { DST };

// The eight stored timeframes and their seconds, in the order they are
// rolled up and shown.
export const TF_SECONDS = Object.freeze({
  M1: 60,
  M5: 300,
  M15: 900,
  M30: 1800,
  H1: 3600,
  H4: 14400,
  D1: 86400,
  W1: 604800,
});
export const TF_LIST = Object.freeze(Object.keys(TF_SECONDS));

const HOUR = 3600;
const DAY = 86400;
const MOST = Object.freeze({ M: 1439, H: 23 });
const UNIT = Object.freeze({ M: 60, H: 3600 });

// Seconds of one candle of a timeframe name, 0 when it is none. The text is
// taken as it is: not trimmed, not upper-cased.
export function tfSeconds(tf) {
  const text = tf == null ? "" : String(tf);
  if (text === "D1") return DAY;
  if (text === "W1") return 604800;
  const m = /^([MH])([1-9]\d{0,3})$/.exec(text);
  if (!m) return 0;
  const count = Number(m[2]);
  return count <= MOST[m[1]] ? count * UNIT[m[1]] : 0;
}

// The one spelling of a typed timeframe (blanks and letter case forgiven),
// or the empty text when it names no allowed length.
export function canonicalTf(tf) {
  const text = (tf == null ? "" : String(tf)).trim().toUpperCase();
  if (text === "D1" || text === "W1") return text;
  const m = /^([MH])([1-9]\d{0,4})$/.exec(text);
  if (!m) return "";
  const secs = Number(m[2]) * UNIT[m[1]];
  if (secs === DAY) return "D1";
  if (secs > DAY) return "";
  return secs % HOUR === 0 ? `H${secs / HOUR}` : `M${secs / 60}`;
}

// ---- Week start ------------------------------------------------------------

export const WEEK_SHIFT = 259200; // weeks begin on Monday
export const WEEK_SHIFT_SUNDAY = 345600; // weeks begin on Sunday

let weekShiftNow = WEEK_SHIFT_SUNDAY;

// Monday weeks for the instruments the program downloads itself, Sunday
// weeks for every other; called whenever an instrument opens.
export function setWeekStart(monday) {
  weekShiftNow = monday ? WEEK_SHIFT : WEEK_SHIFT_SUNDAY;
}

// The current week shift: the week of t is floor((t + shift) / 604800).
export function weekShift() {
  return weekShiftNow;
}

// ---- Chart clock -------------------------------------------------------------

let cutStd = 0; // standard offset, seconds ahead of UTC
let cutRule = ""; // daylight rule name, or empty

// Sets the clock from a rule text ("120:eu", "-300:us", "210:ir", "240");
// a text that does not match sets UTC. The texts come from the page's own
// zone table, so the limits the back end checks are not checked here.
export function setCut(text) {
  const m = /^(-?\d+)(?::(eu|us|usc|ir|au))?$/.exec(text == null ? "" : String(text));
  cutStd = m ? Number(m[1]) * 60 : 0;
  cutRule = m && m[2] ? m[2] : "";
}

// Whether any clock other than UTC is set, so daily candles are cut in it.
export function daysCut() {
  return cutStd !== 0 || cutRule !== "";
}

// Whether candles of `tf` are cut in the clock rather than read in UTC: D1
// and W1 on any clock; a shorter length only on a whole-hour clock and only
// when it does not divide the hour.
export function cutting(tf) {
  if (!daysCut()) return false;
  if (tf === "D1" || tf === "W1") return true;
  const p = tfSeconds(tf);
  if (p <= 0 || p >= DAY) return false;
  return cutStd % HOUR === 0 && HOUR % p !== 0;
}

// The rule text a bar request for `tf` carries, or the empty text when the
// timeframe is read in UTC (the request then goes without one).
export function cutFor(tf) {
  if (!cutting(tf)) return "";
  const minutes = cutStd / 60;
  return cutRule ? `${minutes}:${cutRule}` : `${minutes}`;
}

// Unix seconds of the nth Sunday of a month (1-12) at 00:00 UTC; nth 0 is
// the last Sunday.
export function sunday(year, month, nth) {
  if (nth === 0) {
    const last = new Date(Date.UTC(year, month, 0));
    return (last.getTime() / 1000) - last.getUTCDay() * DAY;
  }
  const first = new Date(Date.UTC(year, month - 1, 1));
  return first.getTime() / 1000 + (((7 - first.getUTCDay()) % 7) + 7 * (nth - 1)) * DAY;
}

const summers = new Map();

// The summer of a UTC year under the eu or us rule, in UTC instants.
function summerOf(year, rule) {
  const key = `${rule}${year}`;
  let s = summers.get(key);
  if (!s) {
    if (rule === "eu") s = [sunday(year, 3, 0) + HOUR, sunday(year, 10, 0) + HOUR];
    // New York's 02:00, whatever the clock's own standard offset.
    else if (year >= 2007) s = [sunday(year, 3, 2) + 7 * HOUR, sunday(year, 11, 1) + 6 * HOUR];
    else s = [sunday(year, 4, 1) + 7 * HOUR, sunday(year, 10, 0) + 6 * HOUR];
    summers.set(key, s);
  }
  return s;
}

// Seconds the page's clock is ahead of UTC at unix time t.
export function cutOffset(t) {
  if (!cutRule) return cutStd;
  if (cutRule === "eu" || cutRule === "us") {
    const [on, off] = summerOf(new Date(t * 1000).getUTCFullYear(), cutRule);
    return on <= t && t < off ? cutStd + HOUR : cutStd;
  }
  const rows = DST[cutRule];
  // The last row at or before t; before the first row the standard offset holds.
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid][0] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo === 0 ? cutStd : rows[lo - 1][1] * 60;
}
