// The preference mirror: the page's settings kept in the profile folder too.
//
// The browser keeps local storage per origin and per browser profile, so a
// page served on another port, or shown in the desktop window instead of the
// program's own browser window, starts with an empty store. The page therefore
// sends its store to the back end (POST /api/prefs), which keeps the copy in
// config.json, and at start adopts from that copy every setting its own store
// lacks. The back end holds texts without any opinion on what they mean.
//
// Nothing is sent before the copy was read: until a read succeeds, each tick
// tries the read again and adopts what the store lacks (without a reload), so
// a page whose first read failed never replaces the copy it should have
// adopted.
//
// In the hosted web version the browser store also belongs to one shop
// account ("qv.web.owner.v1"): a page sends only while the store is its
// account's, and a store that changes hands is cleared and the page reloaded.

import { api, serverAnswering } from "./data.js";
import { WEB, webLanguage, keepWebLanguage } from "./webmode.js";

// Keys never sent: the autosaved run and its owner record (the window that
// keeps the autosave of this browser store: in another store, which has its
// own autosave, it would name a window that keeps nothing there), the account
// picture, the page's log rows, the diagnostics list, web-mode bookkeeping,
// and the diary and the drawings, which travel as documents of their own.
export const NOT_MIRRORED = Object.freeze([
  "qv.autosave.v1",
  "qv.autosave.owner",
  "profile.avatar.v1",
  "log.v1",
  "diag.slow.v1",
  "qv.web.owner.v1",
  "qv.web.lang.v1",
  "journal.diary.v1",
  "drawings.by.market.v1",
]);
// Key prefixes never sent: the screenshot thumbnails.
export const NOT_MIRRORED_PREFIX = Object.freeze(["journal.shot.v2."]);
// Not sent, but still adopted from a copy an older version filled with them.
export const LEGACY_DOCUMENTS = Object.freeze(["journal.diary.v1", "drawings.by.market.v1"]);
// The longest value sent, and the room for all values, in UTF-16 units; a
// pair costs its two lengths and 6.
export const ONE_VALUE_CAP = 8 * 1024;
export const ALL_VALUES_CAP = 56 * 1024;
// The back end's limit on the copy, counted as it writes it: one line,
// ", " and ": ", every character outside ASCII as a six-character escape.
export const PREFS_LIMIT = 65536;
export const SEND_EVERY = 5000;

const OWNER_KEY = "qv.web.owner.v1";

let prefsSent = "";
let adoptedCopy = false;
let owned = false;
let handedOver = false;
let mirroring = false;

function local() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The stored owner, "" when none; throws when the store cannot be read.
function ownerNow() {
  const s = globalThis.localStorage;
  return s.getItem(OWNER_KEY) ?? "";
}

// The owner as this page load first saw it; null when that read failed.
let ownerHere = null;
if (WEB) {
  try {
    ownerHere = ownerNow();
  } catch {
    ownerHere = null;
  }
}

function reloadPage() {
  globalThis.__qvReloading = true;
  try {
    globalThis.location?.reload();
  } catch {
    // a page that cannot reload stays as it is
  }
}

export function mirrorable(key) {
  const k = String(key);
  return !NOT_MIRRORED.includes(k) && !NOT_MIRRORED_PREFIX.some((p) => k.startsWith(p));
}

// The length of `text` as a JSON text, quotes included, as the back end
// counts it: JSON's escapes, and six characters for each UTF-16 unit
// outside ASCII (a lone surrogate too: the back end reads it as U+FFFD).
export function backEndLength(text) {
  let n = 2;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x5c || c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d) n += 2;
    else if (c < 0x20 || c >= 0x7f) n += 6;
    else n += 1;
  }
  return n;
}

// The set of settings to send: mirrorable text values within the caps, the
// shortest values first, each pair taken while it fits the room left and the
// back end's measure of the set; one that does not fit is skipped and the
// walk goes on.
export function prefsHere() {
  const s = local();
  if (!s) return {};
  const keys = [];
  try {
    for (let i = 0; i < s.length; i++) keys.push(s.key(i));
  } catch {
    return {};
  }
  const pairs = [];
  for (const key of keys) {
    if (typeof key !== "string" || !mirrorable(key)) continue;
    let value;
    try {
      value = s.getItem(key);
    } catch {
      continue;
    }
    if (typeof value !== "string" || value.length > ONE_VALUE_CAP) continue;
    pairs.push([key, value]);
  }
  pairs.sort((a, b) => a[1].length - b[1].length || a[0].localeCompare(b[0]));
  const set = {};
  let room = ALL_VALUES_CAP;
  let measure = 2; // "{}"
  let taken = 0;
  for (const [key, value] of pairs) {
    const cost = key.length + value.length + 6;
    const counted = backEndLength(key) + 2 + backEndLength(value) + (taken ? 2 : 0);
    if (cost > room || measure + counted > PREFS_LIMIT) continue;
    set[key] = value;
    room -= cost;
    measure += counted;
    taken += 1;
  }
  return set;
}

// Adopts from `copy` every mirrorable or legacy text the store lacks; an
// item counts when it reads back as set (a full store does not count).
function adopt(copy) {
  const s = local();
  if (!s || !copy || typeof copy !== "object" || Array.isArray(copy)) return 0;
  let count = 0;
  for (const [key, value] of Object.entries(copy)) {
    if (typeof value !== "string" || !(mirrorable(key) || LEGACY_DOCUMENTS.includes(key))) continue;
    let there = null;
    try {
      there = s.getItem(key);
    } catch {
      there = null;
    }
    if (there !== null) continue;
    try {
      s.setItem(key, value);
      if (s.getItem(key) === value) count += 1;
    } catch {
      // a refused write is dropped
    }
  }
  return count;
}

// Reads the copy and adopts what the store lacks; the number adopted, 0
// when the copy could not be read.
export async function adoptPrefs() {
  let answer;
  try {
    answer = await api.prefs();
  } catch {
    return 0;
  }
  adoptedCopy = true;
  return adopt(answer?.prefs);
}

// One tick: the set is sent when it changed since the last send the back end
// answered; an answer of any kind counts (a copy refused as too big is not
// sent again until the store changes), a failed request is tried again.
export async function mirrorPrefs() {
  if (WEB && !owned) return;
  if (!adoptedCopy) {
    await adoptPrefs();
    if (!adoptedCopy) return;
  }
  const set = prefsHere();
  const text = JSON.stringify(set);
  if (text === prefsSent) return;
  try {
    await api.setPrefs(set);
    prefsSent = text;
  } catch {
    // the next tick tries again
  }
}

// The timer's turn is skipped while the program is gone: what waits is sent
// at the first turn after it answers again.
function timedTick() {
  if (serverAnswering()) tick();
}

function tick() {
  mirrorPrefs().catch(() => {});
}

// Sends now, then every SEND_EVERY ms, and when the page is hidden or goes.
export function startMirroring() {
  if (mirroring) return;
  mirroring = true;
  tick();
  setInterval(timedTick, SEND_EVERY);
  globalThis.addEventListener?.("pagehide", tick);
  globalThis.addEventListener?.("beforeunload", tick);
  globalThis.document?.addEventListener?.("visibilitychange", () => {
    if (globalThis.document.visibilityState === "hidden") tick();
  });
}

// Web mode, while the store is this account's: sends at once when the store
// changed; failures are swallowed.
export async function sendPrefsNow() {
  if (!WEB || !owned) return;
  try {
    await mirrorPrefs();
  } catch {
    // as a tick
  }
}

function writeOwner(id) {
  try {
    globalThis.localStorage.setItem(OWNER_KEY, id);
    return globalThis.localStorage.getItem(OWNER_KEY) === id;
  } catch {
    return false;
  }
}

function clearStores() {
  for (const name of ["localStorage", "sessionStorage"]) {
    try {
      globalThis[name].clear();
    } catch {
      // a store that cannot be cleared keeps what it has
    }
  }
}

// Web mode: ties the browser store to the signed-in account of `state` (an
// account status, with `signed_in`). True when it started a reload.
export function keepToTheAccount(state) {
  if (!WEB || !state || typeof state !== "object" || !("signed_in" in state)) return false;
  const account = state.account;
  const hasId = state.signed_in && account && typeof account === "object" && account.id != null;
  const id = hasId ? String(account.id) : "";
  let was;
  try {
    was = ownerNow();
  } catch {
    return false;
  }
  if (id && id === was) {
    owned = adoptedCopy;
    return false;
  }
  if (id && !was) {
    owned = false;
    if (!writeOwner(id)) return false;
    handedOver = true;
    reloadPage();
    return true;
  }
  if (!id && !was) {
    owned = false;
    return false;
  }
  // Another account, or signed out while an owner is stored: the store is
  // handed over empty, but for the web-mode language.
  owned = false;
  handedOver = true;
  const language = webLanguage();
  clearStores();
  if (language) keepWebLanguage(language);
  if (id) writeOwner(id);
  prefsSent = "";
  reloadPage();
  return true;
}

// Whether this page load may still write to the browser store as its own.
export function storeIsMine() {
  if (!WEB) return true;
  if (handedOver) return false;
  let now;
  try {
    now = ownerNow();
  } catch {
    return true;
  }
  if (ownerHere === null) ownerHere = now;
  return now === ownerHere;
}

// Another tab that hands the store over reloads this one too.
if (WEB) {
  globalThis.addEventListener?.("storage", (e) => {
    if (e.key !== OWNER_KEY && e.key !== null) return;
    if (storeIsMine()) return;
    owned = false;
    reloadPage();
  });
}
