// The page's one client of the local API, and the decoder of the raw bars it
// answers.
//
// Every module that talks to the server goes through `api` (a few fetch
// directly, through `at`). The window key is never added here: the document's
// first script wraps `fetch` and `XMLHttpRequest` before any module runs, so
// every request to this program's /api/ and /custom/ carries it, and once the
// program refuses the key that script answers for it (see `tellKeyRefused`).
//
// Requests that read JSON go through `json`, which counts the requests that
// got no answer at all: the third in a row tells the lost-server hook, and any
// answer, whatever its status, starts the count again. A refused answer (not
// 2xx) becomes an error "<status> <body>" with `answered` and `status`, after
// a breadcrumb is written. Bars and ticks go their own way: no counting, no
// breadcrumb.
//
// The timeframe tables and functions belong to the replay clock; this module
// is the one place page modules import them from.

import { cutFor } from "./replay.js";
import { WEB } from "./webmode.js";

export { TF_SECONDS, TF_LIST, tfSeconds, canonicalTf, periodStart, indexBefore } from "./replay.js";

// The page's folder (the one above core/, where this module lives), without
// its trailing slash: "" when the page is served from the root, as the
// program serves it.
export const BASE = new URL("..", import.meta.url).pathname.replace(/\/$/, "");
// Requests in a row that got no answer before the lost-server hook is told.
export const GONE_AFTER = 3;
export const RATE_WAIT = 10000;
export const BARS_WAIT = 60000;
// The reason a bars request is given up with.
export const NO_ANSWER = "The program did not answer";

const BAR_BYTES = 28;
const TICK_BYTES = 12;

let failures = 0;
// The lost-server hook: one at a time, the last registration wins.
export let onServerLost = null;
let breadcrumb = () => {};

// An address relative to the page's own folder; `path` starts with "/".
export function at(path) {
  return BASE + path;
}

export function whenServerLost(fn) {
  onServerLost = typeof fn === "function" ? fn : null;
}

// ---- Whether the program answers ----------------------------------------------
//
// On the desktop, from the lost-server hook's call until any answer comes
// (the program may be starting again), the program counts as gone:
// background calls (polls, the update check, the sends of settings and the
// log) skip their turns, and the heartbeat alone goes on asking. The first
// answer, whatever its status, tells the reach watchers it is back, and the
// background calls resume. The web version has no heartbeat to find its
// server again: it never counts it gone, and only tells the hook.

let gone = false;
const reachWatchers = [];

// Whether the program counted as answering at the last request, and still
// takes this window's key: once it refuses the key (it was started again)
// nothing sent from here is kept, so the background calls stop for good and
// the page waits for the trader.
export function serverAnswering() {
  return !gone && !keyStale;
}

// Adds a watcher told fn(answering) each time the program is counted gone and
// each time it answers again.
export function whenReachChanges(fn) {
  if (typeof fn === "function") reachWatchers.push(fn);
}

function tellReach(answering) {
  for (const fn of reachWatchers) {
    try {
      fn(answering);
    } catch {
      // One watcher's trouble does not keep the news from the others.
    }
  }
}

// A request of this page that got no answer at all; for requests made
// without `api` (the heartbeat) as for its own.
export function noteNoAnswer() {
  failures += 1;
  if (failures !== GONE_AFTER) return;
  gone = !WEB;
  if (onServerLost) {
    try {
      onServerLost(failures);
    } catch {
      // The hook's own trouble must not hide the failure being passed on.
    }
  }
  if (gone) tellReach(false);
}

// A request of this page that got an answer, whatever its status.
export function noteAnswer() {
  failures = 0;
  if (!gone) return;
  gone = false;
  tellReach(true);
}

// Whether a request's failure is that no answer came at all (the program
// stopped or starting again), as opposed to a refusal or a fault of the page.
export function isUnanswered(e) {
  if (e?.unanswered === true) return true;
  return e instanceof TypeError && /failed to fetch|fetch failed|networkerror|load failed/i.test(String(e.message));
}

// The back end's answer to a request without the window key of its start
// (a tab left open while the program was started again holds the last one).
export const KEY_REFUSED = "this program's window only";
// The key-refused hook, told (path, method) at every such answer; the last
// registration wins.
let onKeyRefused = null;
// Whether the program has refused this window's key; a new start never takes
// an old key back, so it stays set. A reload of a refused window starts with
// it set: the document's first script remembers the refused key in this tab
// and answers for the program from the start (`__qvKeyRefused`).
let keyStale = globalThis.__qvKeyRefused === true;
// The modules' last writes before the page goes quiet, each called once.
const lastWrites = [];

export function keyOutOfDate() {
  return keyStale;
}

export function whenKeyRefused(fn) {
  onKeyRefused = typeof fn === "function" ? fn : null;
}

// Adds fn, called once at the program's first refusal of this window's key,
// before the page goes quiet: the one moment a module may still write to the
// browser's storage what another window needs (the autosave hands itself
// over). fn must be quick and ask nothing of the program.
export function beforeGoingQuiet(fn) {
  if (typeof fn === "function") lastWrites.push(fn);
}

// Whether an answer's status and body are the refusal of the window key.
export function isKeyRefusal(status, body) {
  if (WEB || status !== 401) return false;
  try {
    return JSON.parse(body)?.error === KEY_REFUSED;
  } catch {
    return false;
  }
}

// At the first refusal the page goes quiet for good: after the modules' last
// writes, the document's first script (`__qvGoQuiet`) answers every later
// request to the program's own addresses here with the same refusal, so each
// caller goes its usual refusal way and nothing leaves the page, and drops
// every write to the browser's storage, so nothing this window does any more
// overwrites what the window of the program's new start keeps there.
function tellKeyRefused(url, method) {
  if (!keyStale) {
    for (const fn of lastWrites.splice(0)) {
      try {
        fn();
      } catch {
        // One module's last write failing keeps the page from going quiet no less.
      }
    }
    keyStale = true;
    globalThis.__qvKeyRefused = true;
    try {
      globalThis.__qvGoQuiet?.();
    } catch {
      // Without the document's script (a test) the modules' own checks hold.
    }
  }
  if (!onKeyRefused) return;
  try {
    onKeyRefused(String(url).split("?")[0], String(method || "GET").toUpperCase());
  } catch {
    // The hook's own trouble must not hide the refusal being passed on.
  }
}

// For requests made without `api` (the heartbeat, the log): tells the
// key-refused hook when `res` is the refusal of the window key; answers
// whether it was.
export async function keyRefusedIn(res, url, method = "GET") {
  if (WEB || res?.status !== 401) return false;
  let body = "";
  try {
    body = await res.clone().text();
  } catch {
    return false;
  }
  if (!isKeyRefusal(res.status, body)) return false;
  tellKeyRefused(url, method);
  return true;
}

// The writer of refused answers, called as fn(area, message, the server's words).
export function recordWith(fn) {
  breadcrumb = typeof fn === "function" ? fn : () => {};
}

// Whether a refused request was turned away only because the program was
// taking in other large bodies at that moment (503): nothing of it was kept,
// and the same request may be sent again in a moment.
export function tooBusy(e) {
  return e?.answered === true && e.status === 503;
}

function refusedAnswer(status, body) {
  const e = new Error(`${status} ${body}`);
  e.answered = true;
  e.status = status;
  return e;
}

async function json(url, options) {
  let res;
  try {
    res = await fetch(at(url), options);
  } catch (e) {
    noteNoAnswer();
    if (e && typeof e === "object" && e.name !== "AbortError" && e.name !== "TimeoutError") e.unanswered = true;
    throw e;
  }
  noteAnswer();
  if (!res.ok) {
    const body = await res.text();
    const stale = isKeyRefusal(res.status, body);
    if (stale) tellKeyRefused(url, options?.method);
    try {
      breadcrumb("api", `${res.status} ${url}`, body.slice(0, 200));
    } catch {
      // Writing the breadcrumb never fails the request twice.
    }
    const e = refusedAnswer(res.status, body);
    if (stale) e.keyRefused = true;
    throw e;
  }
  return res.json();
}

const get = (url, options) => json(url, options);

// A POST; with a body, the body object as JSON.
function post(url, body) {
  if (body === undefined) return json(url, { method: "POST" });
  return json(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

const enc = encodeURIComponent;

// A signal that aborts after `ms` with the browser's own time-out error, and
// the way to stop its timer.
function timeLimit(ms, reason) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(reason ?? new DOMException("The request took too long.", "TimeoutError")), ms);
  return { signal: ctl.signal, stop: () => clearTimeout(timer) };
}

async function bars(symbol, tf, { to, from, limit, wait = BARS_WAIT } = {}) {
  const q = new URLSearchParams();
  q.set("symbol", symbol);
  q.set("tf", tf);
  if (to != null) q.set("to", String(Math.floor(to)));
  if (from != null) q.set("from", String(Math.floor(from)));
  if (limit != null) q.set("limit", String(limit));
  const cut = cutFor(tf);
  if (cut) q.set("cut", cut);
  // The wait covers the answer's head only; the body may take as long as it takes.
  const limitTo = timeLimit(wait, new Error(NO_ANSWER));
  let res;
  try {
    res = await fetch(at(`/api/bars?${q}`), { signal: limitTo.signal });
  } finally {
    limitTo.stop();
  }
  if (!res.ok) {
    const body = await res.text();
    if (WEB && (res.status === 401 || res.status === 403 || res.status === 429)) {
      let said = body;
      try {
        const parsed = JSON.parse(body);
        if (parsed && typeof parsed === "object" && parsed.error != null) said = String(parsed.error);
      } catch {
        // Not JSON: the whole body is the sentence.
      }
      const e = new Error(said);
      e.answered = true;
      e.refused = true;
      e.status = res.status;
      throw e;
    }
    throw new Error(body);
  }
  return new Bars(await res.arrayBuffer());
}

async function ticks(symbol, when, signal) {
  const res = await fetch(at(`/api/ticks?symbol=${enc(symbol)}&at=${when}`), signal ? { signal } : undefined);
  if (!res.ok) return { ticks: 0, how: "the request failed" };
  if ((res.headers.get("Content-Type") || "").includes("json")) return res.json();
  const view = new DataView(await res.arrayBuffer());
  const n = Number(res.headers.get("X-Tick-Count")) || 0;
  const rows = [];
  for (let i = 0; i < n && (i + 1) * TICK_BYTES <= view.byteLength; i++) {
    const at = i * TICK_BYTES;
    rows.push({ t: view.getUint32(at, true), bid: view.getInt32(at + 4, true), ask: view.getInt32(at + 8, true) });
  }
  return { ticks: n, how: "fetched", hour: Number(res.headers.get("X-Tick-Hour")) || 0, rows };
}

// One saved screenshot's bytes, as a Blob; a refusal rejects.
async function shotFile(path) {
  const res = await fetch(at(`/api/shotfile?path=${enc(path)}`));
  if (!res.ok) throw refusedAnswer(res.status, await res.text());
  return res.blob();
}

async function rate(quote, when) {
  const limitTo = timeLimit(RATE_WAIT);
  try {
    return await get(`/api/rate?quote=${enc(quote)}&at=${when}`, { signal: limitTo.signal });
  } finally {
    limitTo.stop();
  }
}

export const api = Object.freeze({
  instruments: () => get("/api/instruments"),
  funding: (symbol) => get(`/api/funding?symbol=${enc(symbol)}`),
  bars,
  updateFetch: () => post("/api/update", { do: "fetch" }),
  updateJob: () => get("/api/update?job=1"),
  updateRun: () => post("/api/update", { do: "run" }),
  download: (symbol, from, to) => post("/api/download", { symbol, from, to }),
  jobs: () => get("/api/download"),
  rate,
  ticks,
  challenge: (body) => post("/api/challenge", body),
  challengeCode: (body) => post("/api/challenge/code", body),
  saveIndicator: (file, text) => post("/api/indicators", { save: file, text }),
  customIndicators: (action) => (action === undefined ? get("/api/indicators") : post("/api/indicators", action)),
  saveShot: (symbol, openTime, which, image, ticket = null) =>
    post("/api/shot", { symbol, openTime, which, image, ticket }),
  removeShot: (path) => post("/api/shotremove", { path }),
  shotFile,
  saveCard: (from, lang, image) => post("/api/card", { from, lang, image }),
  cardToClipboard: (from, lang, image) => post("/api/cardclip", { from, lang, image }),
  folders: () => get("/api/folders"),
  setFolder: (id, dir, bring = false) => post("/api/setfolder", { id, dir, bring }),
  pickFolder: (id, title, ok, bring = false) => post("/api/pickfolder", { id, title, ok, bring }),
  openFolder: (id) => post("/api/openfolder", { id }),
  doc: (kind) => get(`/api/${kind}`),
  setDoc: (kind, value) => post(`/api/${kind}`, { value }),
  prefs: () => get("/api/prefs"),
  setPrefs: (prefs) => post("/api/prefs", { prefs }),
  shotDir: () => get("/api/shotdir"),
  setShotDir: (dir) => post("/api/shotdir", { dir }),
  reveal: (path) => post("/api/reveal", { path }),
  mt5export: (symbol, tf = "M1", from = 0, to = 0) => post("/api/mt5export", { symbol, tf, from, to }),
  mt5send: (symbol, tf = "M1", from = 0, to = 0, terminal = "") =>
    post("/api/mt5send", { symbol, tf, from, to, terminal }),
  apps: () => get("/api/apps"),
  openApp: (app) => post("/api/openapp", { app }),
  mt5open: () => post("/api/mt5open"),
  mt5diag: () => get("/api/mt5diag"),
  config: () => get("/api/config"),
  setTheme: (theme) => post("/api/config", { theme }),
  setLanguage: (language) => post("/api/config", { language }),
  setProxy: (proxy) => post("/api/config", { proxy }),
  log: (lines = 400) => get(`/api/log?lines=${lines}`),
  saveReport: (text) => post("/api/log/report", { text }),
  sendFaults: () => get("/api/faults/setting"),
  setSendFaults: (on) => post("/api/faults/setting", { on: Boolean(on) }),
  diagnose: () => get("/api/diagnose"),
  startDiagnose: () => post("/api/diagnose"),
  mirror: () => get("/api/mirror"),
  setMirror: (url) => post("/api/mirror", { url }),
  chooseMirror: (choice) => post("/api/mirror", { choice }),
  mirrorGet: (symbol) => post("/api/mirror/get", { symbol }),
  journal: () => get("/api/journal"),
  sessions: () => get("/api/sessions"),
  loadSession: (name) => get(`/api/sessions/${enc(name)}`),
  saveSession: (name, data) => post("/api/sessions", { name, data }),
  deleteSession: (name) => post(`/api/sessions/${enc(name)}`),
});

// ---- Bars ---------------------------------------------------------------------

// The bars of one answer in seven columns, index 0 the oldest: `t` (open time,
// unix seconds), `o`, `h`, `l`, `c` (prices in steps), `sp` (spread in steps)
// and `v` (tick volume). Decoded from whole 28-byte records of seven
// little-endian 32-bit words: time, spread and volume unsigned, the prices
// signed. Words after the last whole bar are ignored; a body that is not a
// whole number of words is refused.
export class Bars {
  constructor(buffer) {
    const bytes = buffer?.byteLength ?? 0;
    if (bytes % 4 !== 0) throw new RangeError(`a bar answer of ${bytes} bytes is not a whole number of words`);
    const view = new DataView(buffer ?? new ArrayBuffer(0));
    const n = Math.floor(bytes / BAR_BYTES);
    this.n = n;
    this.t = new Float64Array(n);
    this.o = new Int32Array(n);
    this.h = new Int32Array(n);
    this.l = new Int32Array(n);
    this.c = new Int32Array(n);
    this.sp = new Int32Array(n);
    this.v = new Float64Array(n);
    for (let i = 0, p = 0; i < n; i++, p += BAR_BYTES) {
      this.t[i] = view.getUint32(p, true);
      this.o[i] = view.getInt32(p + 4, true);
      this.h[i] = view.getInt32(p + 8, true);
      this.l[i] = view.getInt32(p + 12, true);
      this.c[i] = view.getInt32(p + 16, true);
      this.sp[i] = view.getUint32(p + 20, true);
      this.v[i] = view.getUint32(p + 24, true);
    }
  }

  static empty() {
    return new Bars(new ArrayBuffer(0));
  }

  // The index of the last bar opened at or before `time`, -1 when none.
  indexAt(time) {
    let lo = 0;
    let hi = this.n - 1;
    let best = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.t[mid] <= time) {
        best = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }
}

// Bar `i` of a `Bars` (or of any record with the seven columns) as a row.
export function rowOf(bars, i) {
  return { t: bars.t[i], o: bars.o[i], h: bars.h[i], l: bars.l[i], c: bars.c[i], sp: bars.sp[i], v: bars.v[i] };
}

// The rows whose time lies in [from, to], oldest first.
export function toRows(bars, from = 0, to = Infinity) {
  const n = bars.n ?? bars.length ?? 0;
  const rows = [];
  for (let i = 0; i < n; i++) {
    const t = bars.t[i];
    if (t < from) continue;
    if (t > to) break;
    rows.push(rowOf(bars, i));
  }
  return rows;
}
