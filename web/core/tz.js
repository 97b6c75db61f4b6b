// The chart clock: the one zone the page reads times in (a broker's server
// clock, a city, or a whole-hour offset), kept in browser storage, turned
// into the replay's clock rule, and used to write times for the chart's
// labels, the clock chip, the go-to dialog and the panels.
//
// Calendar parts come from the platform's date formatting and its time-zone
// database. Crypto instruments are always cut in UTC, whatever the zone.

import { setCut } from "./replay.js";

export const KEY = "chart.tz.v1";
// A clock seven hours ahead of New York all year, so New York's 17:00 close
// is its midnight.
export const US_BROKER = "Broker/NewYorkClose";

export const BROKERS = Object.freeze([
  Object.freeze({ id: "Europe/Athens", label: "Most brokers", short: "Broker clock" }),
  Object.freeze({ id: US_BROKER, label: "Brokers on the US calendar", short: "Broker clock" }),
  Object.freeze({ id: "UTC", label: "World time", short: "World time" }),
]);

export const ZONES = Object.freeze(
  [
    ["UTC", "UTC"],
    ["Asia/Tehran", "Tehran"],
    ["Europe/London", "London"],
    ["America/New_York", "New York"],
    ["America/Chicago", "Chicago"],
    ["Europe/Berlin", "Frankfurt"],
    ["Asia/Dubai", "Dubai"],
    ["Asia/Tokyo", "Tokyo"],
    ["Australia/Sydney", "Sydney"],
  ].map(([id, label]) => Object.freeze({ id, label })),
);

// UTC-12 to UTC+14; the database's offset ids turn the sign around.
export const OFFSETS = Object.freeze(
  Array.from({ length: 27 }, (_, k) => {
    const h = k - 12;
    if (h === 0) return Object.freeze({ id: "UTC", label: "UTC+0" });
    return Object.freeze({ id: `Etc/GMT${h > 0 ? "-" : "+"}${Math.abs(h)}`, label: `UTC${h > 0 ? "+" : "-"}${Math.abs(h)}` });
  }),
);

const CUTS = Object.freeze({
  UTC: "",
  "Europe/Athens": "120:eu",
  [US_BROKER]: "120:us",
  "Europe/London": "0:eu",
  "Europe/Berlin": "60:eu",
  "America/New_York": "-300:us",
  "America/Chicago": "-360:usc",
  "Asia/Dubai": "240",
  "Asia/Tokyo": "540",
  "Asia/Tehran": "210:ir",
  "Australia/Sydney": "600:au",
});

const KNOWN = new Set([...BROKERS, ...ZONES, ...OFFSETS].map((z) => z.id));
const known = (id) => typeof id === "string" && KNOWN.has(id);

let chosen = null;

function stored() {
  try {
    return globalThis.localStorage?.getItem(KEY) ?? null;
  } catch {
    return null;
  }
}

// The chosen zone, read from storage on first use.
export function zone() {
  if (chosen === null) {
    const id = stored();
    chosen = known(id) ? id : "UTC";
  }
  return chosen;
}

// Makes `id` the zone when it is known, else UTC, and keeps it. Callers
// follow with `applyCut` and reload what they show.
export function setZone(id) {
  chosen = known(id) ? id : "UTC";
  try {
    globalThis.localStorage?.setItem(KEY, chosen);
  } catch {
    // The choice lasts for this page load.
  }
}

// The clock rule text of a zone.
export function cutOf(id) {
  if (Object.prototype.hasOwnProperty.call(CUTS, id)) return CUTS[id];
  const m = /^Etc\/GMT([+-])(\d{1,2})$/.exec(String(id ?? ""));
  if (!m) return "";
  return String((m[1] === "-" ? 60 : -60) * Number(m[2]));
}

// Sets the replay's clock for an instrument: UTC without one and for crypto,
// else the chosen zone's rule.
export function applyCut(inst) {
  setCut(!inst || inst.group === "crypto" ? "" : cutOf(zone()));
}

// The zone's name for the clock chip.
export function shortName(id = zone()) {
  const found = BROKERS.find((z) => z.id === id) ?? ZONES.find((z) => z.id === id) ?? OFFSETS.find((z) => z.id === id);
  if (!found) return "Time zone";
  return found.short ?? found.label;
}

// ---- Calendar parts ------------------------------------------------------------

const formatters = new Map();

function formatterOf(id) {
  let f = formatters.get(id);
  if (!f) {
    const options = {
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "2-digit",
      minute: "2-digit",
      weekday: "short",
    };
    try {
      f = new Intl.DateTimeFormat("en-GB", { ...options, timeZone: id });
    } catch {
      f = new Intl.DateTimeFormat("en-GB", { ...options, timeZone: "UTC" });
    }
    formatters.set(id, f);
  }
  return f;
}

const WEEKDAYS = { Sun: 0, Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6 };

function readParts(ts, id) {
  const got = {};
  for (const p of formatterOf(id).formatToParts(ts * 1000)) got[p.type] = p.value;
  const hour = Number(got.hour);
  return {
    y: Number(got.year),
    mo: Number(got.month) - 1,
    d: Number(got.day),
    h: hour === 24 ? 0 : hour,
    mi: Number(got.minute),
    wd: WEEKDAYS[got.weekday],
  };
}

// Seconds the New-York-close clock is ahead of UTC at `ts`: New York's own
// offset plus seven hours.
function brokerShift(ts) {
  const ny = readParts(ts, "America/New_York");
  return Date.UTC(ny.y, ny.mo, ny.d, ny.h, ny.mi) / 1000 - Math.floor(ts / 60) * 60 + 7 * 3600;
}

// The calendar parts of a moment on a zone's clock: {y, mo (0-11), d, h, mi,
// wd (0 Sunday)}.
export function parts(ts, id = zone()) {
  if (id === US_BROKER) return readParts(ts + brokerShift(ts), "UTC");
  return readParts(ts, id);
}

const two = (n) => String(n).padStart(2, "0");

function partsOrNull(ts) {
  if (typeof ts !== "number" || !Number.isFinite(ts)) return null;
  try {
    const p = parts(ts);
    return Number.isFinite(p.y) ? p : null;
  } catch {
    return null;
  }
}

// "YYYY-MM-DD" on the chosen zone's clock, "—" when there is no time.
export function clockDate(ts) {
  const p = partsOrNull(ts);
  return p ? `${p.y}-${two(p.mo + 1)}-${two(p.d)}` : "—";
}

// "HH:MM" on the chosen zone's clock, "—" when there is no time.
export function clockTime(ts) {
  const p = partsOrNull(ts);
  return p ? `${two(p.h)}:${two(p.mi)}` : "—";
}

// The zone's offset from UTC at a moment (milliseconds): "+3:30", "-5",
// "+0"; the empty text when the platform cannot say.
export function offsetNow(id, at = Date.now()) {
  try {
    let minutes;
    if (id === US_BROKER) {
      minutes = Math.round(brokerShift(Math.floor(at / 1000)) / 60);
    } else {
      const f = new Intl.DateTimeFormat("en-US", { timeZone: id, timeZoneName: "longOffset" });
      const name = f.formatToParts(at).find((p) => p.type === "timeZoneName")?.value ?? "";
      const rest = name.replace("GMT", "");
      if (rest === "") return "+0";
      const m = /^([+-])(\d{1,2}):?(\d{2})?$/.exec(rest);
      if (!m) return "";
      minutes = (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3] ?? 0));
    }
    const sign = minutes < 0 ? "-" : "+";
    const abs = Math.abs(minutes);
    const mins = abs % 60;
    return `${sign}${Math.floor(abs / 60)}${mins ? `:${two(mins)}` : ""}`;
  } catch {
    return "";
  }
}
