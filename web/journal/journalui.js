// The journal window, its set-up and the screenshot player.
//
// Not built yet but for watching a trade again, the trading-session labels
// and the saved-run notices: each other export answers as a missing part does
// (it throws NotBuilt, or gives the answer of a part that is not there), so
// the module graph loads in its order while the parts are built one by one.

import { notBuilt } from "../core/notyet.js";
import { tf, counted } from "../core/i18n.js";
import { S, chart } from "../chart/state.js";
import { lookBackTo } from "../replay/clock.js";
import { SESSIONS } from "../chart/chart.js";
import { t } from "../core/i18n.js";

// The announcement of saved runs whose files could not be read.
export function unreadRuns(count) {
  const n = Number(count) || 0;
  return tf(n === 1 ? "{n} saved run could not be read" : "{n} saved runs could not be read", { n: counted(n) });
}

// Drops up to `bound` trade-picture thumbnails whose full pictures are on
// disk, to free browser storage: no trade pictures are taken yet, so none.
export function shedShotThumbs(bound = 60) {
  void bound;
  return 0;
}

export function journalSetup() {
  return notBuilt("journalSetup");
}

export function shotStop() {
  return notBuilt("shotStop");
}

// Chart candles shown before a trade's entry when it is watched again.
const CANDLES_BEFORE = 40;

// Moves the replay back to 40 chart candles before the trade's entry, the
// account kept, to watch the trade again.
export function replayTrade(position) {
  if (!position || !S.inst) return Promise.resolve(false);
  const period = chart.period > 0 ? chart.period : 60;
  return lookBackTo(position.openTime - CANDLES_BEFORE * period);
}

// ---- Trading sessions ------------------------------------------------------------

const DAY = 86400;
const inSession = (hour, s) => (s.from < s.to ? hour >= s.from && hour < s.to : hour >= s.from || hour < s.to);
const openAt = (hour) => SESSIONS.filter((s) => inSession(hour, s));
const sameSet = (a, b) => a.length === b.length && a.every((s, i) => s === b[i]);
const hh = (hour) => `${String(hour % 24).padStart(2, "0")}:00`;

// The trading sessions open at a UTC time, joined by " + ", with the hours
// that same set of sessions holds: "London + New York 12:00–16:00 UTC".
// Empty when no session is open.
export function sessionAt(time) {
  if (!Number.isFinite(time)) return "";
  const hour = Math.floor((((time % DAY) + DAY) % DAY) / 3600);
  const open = openAt(hour);
  if (!open.length) return "";
  let from = hour;
  let to = hour + 1;
  for (let k = 1; k < 24 && sameSet(openAt((hour - k + 24) % 24), open); k++) from = hour - k;
  for (let k = 1; k < 24 && sameSet(openAt((hour + k) % 24), open); k++) to = hour + k + 1;
  const names = open.map((s) => t(s.label)).join(" + ");
  if (to - from >= 24) return names;
  return `${names} ${hh((from + 24) % 24)}–${hh(to)} UTC`;
}

// A session label without its hours.
export function sessionName(label) {
  return String(label ?? "").replace(/\s+\d{2}:\d{2}–\d{2}:\d{2} UTC$/, "");
}
