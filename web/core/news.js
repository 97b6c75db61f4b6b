// The news calendar: the high-impact releases the chart marks and the prop
// rules look for near a trade. The program keeps a copy of the history
// servers' calendar and serves it at "/news.json"; the page loads it once and
// adds the US Non-Farm Payrolls it works out for itself, so a page with no
// calendar at all still has the one release that moves every market.

import { at } from "./data.js";

// The loaded events: null until `load` first runs, then an array, empty until
// the file has arrived and for good after a failed load. Kept in a record of
// its own so the page's tests can put events in.
export const NEWS = { events: null };

// Loads the calendar once per page life; never throws. Every failure (no
// answer, a status such as 404, a body that is not a calendar) leaves no
// events, and the computed releases stand alone.
export async function load() {
  if (NEWS.events !== null) return;
  NEWS.events = [];
  try {
    const res = await fetch(at("/news.json"));
    if (!res.ok) return;
    const body = await res.json();
    if (Array.isArray(body?.events)) NEWS.events = body.events;
  } catch {
    // No calendar this time: the marks are all it costs.
  }
}

// ---- The computed Non-Farm Payrolls -----------------------------------------

// Months count from 0 (January), weekdays from 0 (Sunday).
const weekdayOf = (year, month, day) => new Date(Date.UTC(year, month, day)).getUTCDay();

// The day of the month of the n-th `weekday` of the month.
function nthWeekday(year, month, weekday, n) {
  return 1 + ((weekday - weekdayOf(year, month, 1) + 7) % 7) + 7 * (n - 1);
}

// Hours behind UTC of US Eastern time on that day: daylight time from the
// second Sunday of March to the first Sunday of November.
function usEasternOffset(year, month, day) {
  const on = Date.UTC(year, month, day);
  const starts = Date.UTC(year, 2, nthWeekday(year, 2, 0, 2));
  const ends = Date.UTC(year, 10, nthWeekday(year, 10, 0, 1));
  return on >= starts && on < ends ? 4 : 5;
}

// The day of the month of the month's release: the third Friday after the
// week that holds the 12th of the month before, moved a week on when that
// falls in the New Year days, and to the Thursday before the Fourth of July.
function nfpDay(year, month) {
  const refYear = month === 0 ? year - 1 : year;
  const refMonth = month === 0 ? 11 : month - 1;
  const saturday = 12 + (6 - weekdayOf(refYear, refMonth, 12));
  let day = new Date(Date.UTC(refYear, refMonth, saturday + 20)).getUTCDate();
  if (month === 0 && day <= 3) day += 7;
  if (month === 6 && day === 4) day = 3;
  return day;
}

// The month's release at 08:30 US Eastern time.
function nfpFor(year, month) {
  const day = nfpDay(year, month);
  const hour = 8 + usEasternOffset(year, month, day);
  return { time: Date.UTC(year, month, day, hour, 30) / 1000, title: "NFP", impact: "high", full: "US Non-Farm Payrolls" };
}

// ---- The events of a span ---------------------------------------------------

const PAYROLLS = /NFP|Non-?Farm/i;
const monthKey = (time) => {
  const d = new Date(time * 1000);
  return d.getUTCFullYear() * 12 + d.getUTCMonth();
};

// The events from `from` to `to` (unix seconds, both inclusive), in time
// order: the computed payrolls of every month the file does not list one
// for, then the file's events. One event per minute and title, the first
// kept, so a computed release wins over the file's copy of it.
export function between(from, to) {
  const events = Array.isArray(NEWS.events) ? NEWS.events : [];
  const listed = new Set();
  for (const e of events) {
    if (!e || typeof e !== "object") continue;
    if (PAYROLLS.test(`${e.title ?? ""} ${e.full ?? ""}`)) listed.add(monthKey(e.time));
  }

  const found = [];
  const first = new Date(from * 1000).getUTCFullYear();
  const last = new Date(to * 1000).getUTCFullYear();
  for (let year = first; year <= last; year++) {
    for (let month = 0; month < 12; month++) {
      if (listed.has(year * 12 + month)) continue;
      const release = nfpFor(year, month);
      if (release.time >= from && release.time <= to) found.push(release);
    }
  }
  for (const e of events) {
    if (e && typeof e === "object" && e.time >= from && e.time <= to) found.push(e);
  }

  const seen = new Set();
  const once = found.filter((e) => {
    const key = `${Math.round(e.time / 60)}\u0000${e.title}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return once.sort((a, b) => a.time - b.time);
}
