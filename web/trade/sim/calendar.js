// The swap calendar: the rollover day a moment falls in (a trading day
// starts at 17:00 New York) and the swap nights a span of them carries.

// Swap nights charged by a rollover, by the weekday (Sunday = 0) of the
// trading day it opens: Wednesday's rollover opens Thursday and carries the
// weekend, the two weekend rollovers carry nothing.
export const ROLL_NIGHTS = Object.freeze([0, 0, 1, 1, 3, 1, 1]);

// Swap calendar. A trading day starts at 17:00 New York; US summer time runs
// from the second Sunday of March 07:00 UTC to the first Sunday of November
// 06:00 UTC.

const summer = { from: NaN, to: NaN, start: 0, end: 0 };

function firstSundayUtc(year, month) {
  const wd = new Date(Date.UTC(year, month, 1)).getUTCDay();
  return 1 + ((7 - wd) % 7);
}

function inUsSummer(t) {
  if (!(t >= summer.from && t < summer.to)) {
    const year = new Date(t * 1000).getUTCFullYear();
    summer.from = Date.UTC(year, 0, 1) / 1000;
    summer.to = Date.UTC(year + 1, 0, 1) / 1000;
    summer.start = Date.UTC(year, 2, firstSundayUtc(year, 2) + 7, 7) / 1000;
    summer.end = Date.UTC(year, 10, firstSundayUtc(year, 10), 6) / 1000;
  }
  return t >= summer.start && t < summer.end;
}

export function rolloverDay(t) {
  const h = inUsSummer(t) ? 4 : 5;
  return Math.floor((t - h * 3600 + 7 * 3600) / 86400);
}

export function weekdayOf(day) {
  return (((day + 4) % 7) + 7) % 7; // day 0 (1970-01-01) was a Thursday
}

// Swap nights of the rollovers after trading day `from` up to and including `to`.
export function nightsBetween(from, to) {
  if (!(to > from)) return 0;
  const weeks = Math.floor((to - from) / 7);
  let n = weeks * 7;
  for (let d = from + weeks * 7 + 1; d <= to; d++) n += ROLL_NIGHTS[weekdayOf(d)];
  return n;
}

export function nightsHeld(openTime, closeTime) {
  if (!Number.isFinite(openTime) || !Number.isFinite(closeTime)) return 0;
  return nightsBetween(rolloverDay(openTime), rolloverDay(closeTime));
}
