// The page's event log: what the person pressed, what went wrong and what the
// page noticed, in rows of the same shape the program's own log takes.
//
// The rows live in memory (the newest 400), the newest 200 are mirrored into
// local storage so that they outlive a crash or a closed window, and they are
// sent in batches to POST /api/log, which appends them to the shared log with
// source "page". Every text is scrubbed of secret-looking words before it is
// kept anywhere; the program scrubs again, more thoroughly, on arrival.
//
// Nothing here ever throws: a log that fails must not take its caller along.
// Importing the module does nothing; `attach` starts it.

import { keyOutOfDate, keyRefusedIn, serverAnswering } from "./data.js";

export const MAX = 400;
export const KEY = "log.v1";
export const KEPT = 200;
export const FLUSH_EVERY = 8000;
export const CUT = 2000;
// A row's details hold at most this many entries; an error row keeps the
// caller's first ERROR_DETAILS of them, so its mark and stack always fit.
export const MOST_DETAILS = 20;
const ERROR_DETAILS = MOST_DETAILS - 2;

// The page modules a fault's place is looked for in, by file name.
const MODULES = ["app", "chart", "lab", "sim", "prop", "ticket", "journal", "shell", "selectlist", "datefield", "builder"];

let rows = [];
let sequence = 0;
let sending = null;
let dirty = false;
let attached = false;

// ---- Scrubbing ---------------------------------------------------------------

// Word boundaries over letters and digits of any script, as the program's
// own scrubbing has them.
const W = "[\\p{L}\\p{N}_]";
const SECRETS = [
  // Keys written in four to eight groups of four capitals or digits.
  [new RegExp(`(?<!${W})[A-Z0-9]{4}(?:-[A-Z0-9]{4}){3,7}(?!${W})`, "gu"), "<key>"],
  // Web tokens by their openings: a signed JSON token's header, the code
  // host's personal and OAuth access tokens, secret API keys.
  [new RegExp(`(?<!${W})(?:eyJ|ghp_|gho_|sk-)[A-Za-z0-9_.\\-]{16,}`, "gu"), "<token>"],
  // A JSON member whose name says it holds a secret.
  [/("(?:pass|password|secret|token|key)"\s*:\s*)"[^"]*"/giu, '$1"<hidden>"'],
];

// `text` with secret-looking words replaced, cut to its first 2000 characters.
export function scrub(text) {
  try {
    let s = text == null ? "" : String(text);
    for (const [pattern, instead] of SECRETS) s = s.replace(pattern, instead);
    return s.slice(0, CUT);
  } catch {
    return "";
  }
}

function plainText(v) {
  try {
    return String(v);
  } catch {
    return "";
  }
}

// One detail value as a row keeps it.
function detailValue(v) {
  if (typeof v === "string") return scrub(v);
  if (v === null || typeof v === "number" || typeof v === "boolean") return v;
  let text;
  try {
    text = JSON.stringify(v);
  } catch {
    text = plainText(v);
  }
  return scrub(text ?? "");
}

function detailsOf(data, most) {
  const d = {};
  let n = 0;
  if (data && typeof data === "object") {
    for (const [k, v] of Object.entries(data)) {
      if (n >= most) break;
      d[k] = detailValue(v);
      n += 1;
    }
  }
  return n > 0 ? d : null;
}

// ---- Rows ----------------------------------------------------------------------

function add(lvl, area, msg, d) {
  sequence += 1;
  const row = { n: sequence, t: Date.now(), lvl, area: String(area ?? ""), msg: scrub(msg) };
  if (d) row.d = d;
  rows.push(row);
  if (rows.length > MAX) rows.splice(0, rows.length - MAX);
  dirty = true;
  return row;
}

export function step(area, msg, data) {
  try {
    add("info", area, msg, detailsOf(data, MOST_DETAILS));
  } catch {
    // The log never fails its caller.
  }
}

export function warn(area, msg, data) {
  try {
    add("warn", area, msg, detailsOf(data, MOST_DETAILS));
  } catch {
    // The log never fails its caller.
  }
}

export function error(area, msg, err, data) {
  try {
    const d = detailsOf(data, ERROR_DETAILS) ?? {};
    d.mark = markOf(err, area);
    d.stack = scrub(stackOf(err));
    return add("error", area, msg, d);
  } catch {
    return null;
  }
}

function stackOf(err) {
  try {
    const stack = err?.stack;
    return typeof stack === "string" ? stack : "";
  } catch {
    return "";
  }
}

// A stack line naming one of the page modules, in either form a browser
// writes: "at draw (http://host/chart/chart.js:812:14)" or
// "draw@http://host/chart/chart.js:812:14". The module is matched by its whole
// file name, so chartmenu.js is not chart.
const NAMED = new RegExp(`(?:^|[/\\s(@])(${MODULES.join("|")})\\.js(?![\\w.-])`);
const LINE = /^(?:\?[^\s:)]*)?:(\d+)/;

// The fault's mark: its name, "@" and where: "TypeError@chart:812".
export function markOf(err, fallback) {
  let name = "Error";
  try {
    if (err && typeof err.name === "string" && err.name) name = err.name;
  } catch {
    // An error whose name cannot be read is an Error.
  }
  let place = fallback ? String(fallback) : "unknown";
  for (const line of stackOf(err).split("\n")) {
    const found = NAMED.exec(line);
    if (!found) continue;
    const at = LINE.exec(line.slice(found.index + found[0].length));
    place = at ? `${found[1]}:${at[1]}` : "unknown";
    break;
  }
  return `${name}@${place}`;
}

export function events() {
  return rows.slice();
}

export function faults() {
  return rows.filter((r) => r && r.lvl === "error").reverse();
}

// ---- Keeping and sending -----------------------------------------------------------

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Mirrors the newest rows into storage, when they changed. A window whose key
// the program refused mirrors nothing more: the rows in storage are the
// window of the program's new start's by then (the rows stay in memory).
export function keep() {
  if (!dirty || keyOutOfDate()) return;
  dirty = false;
  try {
    storage()?.setItem(KEY, JSON.stringify(rows.slice(-KEPT)));
  } catch {
    // Storage full or refused: the rows live in memory alone.
  }
}

// Sends the buffer; at most one send is out at a time. While the program is
// gone nothing is sent: the rows wait in storage for the first send after.
// Once it has refused this window's key nothing is sent ever again.
export async function flush(force) {
  try {
    if (sending || !serverAnswering()) return;
    if (!force && rows.length === 0) return;
    const copy = rows.slice();
    if (copy.length === 0) return;
    const last = Number(copy[copy.length - 1].n) || 0;
    sending = (async () => {
      try {
        const res = await fetch("/api/log", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ events: copy }),
        });
        // A window key the program no longer knows: the rows stay, and the page is told.
        if (await keyRefusedIn(res, "/api/log", "POST")) return;
      } catch {
        // No answer: the rows stay for the next send.
        return;
      }
      const before = rows.length;
      rows = rows.filter((r) => (Number(r?.n) || 0) > last);
      if (rows.length !== before) dirty = true;
      keep();
    })();
    try {
      await sending;
    } finally {
      sending = null;
    }
  } catch {
    // The log never fails its caller.
  }
}

// ---- Starting -------------------------------------------------------------------------

function restore() {
  let stored;
  try {
    stored = JSON.parse(storage()?.getItem(KEY) ?? "null");
  } catch {
    return;
  }
  if (!Array.isArray(stored) || stored.length === 0) return;
  rows.push({
    n: 0,
    t: Date.now(),
    lvl: "info",
    area: "log",
    msg: `--- ${stored.length} event(s) from the run before this one ---`,
  });
  for (const row of stored.slice(-KEPT)) if (row && typeof row === "object") rows.push(row);
  sequence = Math.max(0, ...rows.map((r) => Number(r.n) || 0));
}

function takeOverEarly() {
  const early = globalThis.__early;
  if (!Array.isArray(early)) return;
  for (const row of early.splice(0, early.length)) {
    if (!row || typeof row !== "object") continue;
    sequence += 1;
    rows.push({ ...row, n: sequence });
  }
}

// The pressed control's name: the nearest button, pane switch or tab.
function pressed(e) {
  let el = e.target;
  if (el && el.nodeType !== 1) el = el.parentElement;
  const control = el?.closest?.("button, [data-pane], .tab");
  if (!control) return;
  const text = (control.textContent ?? "").trim().slice(0, 32);
  const said =
    control.id || control.dataset?.pane || control.dataset?.tab || text || control.getAttribute("class") || "";
  step("press", said);
}

export function attach() {
  try {
    if (attached) return;
    attached = true;
    restore();
    takeOverEarly();
    if (rows.length) dirty = true;
    const doc = globalThis.document;
    doc?.addEventListener?.("click", (e) => {
      try {
        pressed(e);
      } catch {
        // A press that cannot be named is not written.
      }
    }, true);
    globalThis.addEventListener?.("pagehide", () => keep());
    doc?.addEventListener?.("visibilitychange", () => {
      if (doc.visibilityState !== "hidden") return;
      keep();
      flush(true);
    });
    setInterval(() => {
      keep();
      flush(false);
    }, FLUSH_EVERY);
    const nav = globalThis.navigator;
    step("start", "the page started", {
      ua: String(nav?.userAgent ?? "").slice(0, 120),
      size: `${globalThis.innerWidth}x${globalThis.innerHeight}`,
      dpr: globalThis.devicePixelRatio,
    });
  } catch {
    // The page runs without its log rather than not at all.
  }
}

export const Log = Object.freeze({ attach, step, warn, error, markOf, events, faults, flush, keep, scrub });
