// The trade pictures: a copy of the chart at a trade's entry, exit or
// partial close, its thumbnail kept in browser storage and the full picture
// sent to the screenshots folder, and the index of those records, kept in
// the browser and in the program's `shots` document.
//
// A record is named by its trade and its kind: the trade part is symbol,
// ticket, open time and run mark (at most 120 characters, the document's
// longest entry name), the kind "entry", "exit" or "partial1", "partial2" ...
// It keeps `which`, the time taken (`at`, milliseconds), the moment it shows
// (`time`, unix seconds: the entry's for an entry, the close's for an exit or
// a partial close, whose result it keeps as `profit`) and, once the
// screenshot route answered, `path` and `name`; records made before `time`
// was kept have none. The index
// (`journal.shots.index.v2`) holds the records and the trades whose change
// is not yet in the document; a page closed before sending sends at its next
// start. The document holds one entry per trade, {shots: {kind: record}}, or
// {gone: 1} once the trade's last picture was deleted.
//
// Each picture is its own copy of the chart, drawn with its own trade's
// lines alone, even when several trades enter or close in one step. The
// page's thread only copies the chart's layer and makes the thumbnails; the
// PNGs are encoded and sent afterwards, one moment at a time, in order.
// Nothing here throws at a caller or rejects.
//
// Everything the page gives (storage, the API client, the clock, the
// chart's pixels) goes through `seam`, so `node --test` drives the module
// with fakes. Importing it does nothing.

import { api, tooBusy } from "../core/data.js";
import { Log } from "../core/log.js";
import { S, chart } from "../chart/state.js";
import { handsBusy } from "../replay/clock.js";

export const SHOTS_ON = "journal.shots.on";
export const INDEX_KEY = "journal.shots.index.v2";
export const THUMB_PREFIX = "journal.shot.v2.";
export const TRADE_KEY_MOST = 120;
export const THUMB_WIDTH = 240;
// Moments whose pictures may wait to be encoded and sent.
export const MOST_WAITING = 8;
// How soon a change goes to the document.
export const SEND_AFTER = 1000;
// How long a picture waits for the chart to be drawn while the replay moves.
const DRAW_WAIT = 1500;
// A picture the program was too busy to take is sent again after this long,
// this many times at most.
export const BUSY_AGAIN = 5000;
export const BUSY_TRIES = 3;

// ---- The seam ---------------------------------------------------------------

const DEFAULT_SEAM = Object.freeze({
  storage: () => globalThis.localStorage,
  api,
  now: () => Date.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (id) => clearTimeout(id),
  // Calls `fn` once the chart shows the moment (see `whenDrawn`).
  whenDrawn: (fn) => whenDrawn(fn),
  // A copy of the chart's layer at its backing size, or null.
  grab: () => grabLayer(),
  thumb: (copy) => thumbOf(copy),
  // The thumbnail of a picture read from the disk (a Blob), as `thumb` makes
  // one of the chart; rejects when the bytes are no picture.
  thumbOfPicture: (picture) => thumbOfPicture(picture),
  encode: (copy) => pngOf(copy),
  warn: (area, msg, data) => Log.warn(area, msg, data),
});

export const seam = { ...DEFAULT_SEAM };

export function useSeam(parts) {
  Object.assign(seam, parts);
}

// Back to the page's own parts and a fresh memory (for tests: a page load).
export function resetShots() {
  for (const k of Object.keys(seam)) delete seam[k];
  Object.assign(seam, DEFAULT_SEAM);
  index = null;
  docRead = null;
  if (sendTimer !== null) clearTimeout(sendTimer);
  sendTimer = null;
  inFlight = null;
  queue = Promise.resolve();
  waiting = 0;
  skipped = 0;
  wanted = [];
  armed = false;
}

// ---- Names ------------------------------------------------------------------

const cut = (text, most) => Array.from(text).slice(0, most).join("");

// The trade part of a record's name.
export function tradeKey(p) {
  return cut([p?.symbol ?? "", p?.ticket ?? "", p?.openTime ?? 0, p?.run ?? ""].join("|"), TRADE_KEY_MOST);
}

export const recordKey = (trade, kind) => `${trade}|${kind}`;

// A picture address fit to be shown: a base64 JPEG or PNG data URL.
export function safeImage(url) {
  return typeof url === "string" && /^data:image\/(?:jpeg|png);base64,[A-Za-z0-9+/=]+$/.test(url) ? url : "";
}

// ---- The index ----------------------------------------------------------------

let index = null;

function store() {
  try {
    return seam.storage() ?? null;
  } catch {
    return null;
  }
}

function loaded() {
  if (index) return index;
  index = { records: {}, unsent: {} };
  try {
    const kept = JSON.parse(store()?.getItem(INDEX_KEY) ?? "null");
    if (kept && typeof kept === "object") {
      if (kept.records && typeof kept.records === "object") {
        for (const [k, r] of Object.entries(kept.records)) if (r && typeof r === "object" && typeof r.trade === "string") index.records[k] = r;
      }
      if (kept.unsent && typeof kept.unsent === "object") {
        for (const [k, n] of Object.entries(kept.unsent)) if (Number(n) > 0) index.unsent[k] = Number(n);
      }
    }
  } catch {
    // An index that does not read starts again empty; the document brings the records back.
  }
  return index;
}

// Stores a value; a full store sheds thumbnails and tries once more.
function put(key, value) {
  const s = store();
  if (!s) return false;
  try {
    s.setItem(key, value);
    return true;
  } catch {
    if (!shedShotThumbs(60)) return false;
    try {
      s.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  }
}

function saveIndex() {
  const kept = loaded();
  if (!put(INDEX_KEY, JSON.stringify(kept))) seam.warn("journal", "the picture index could not be kept in this browser");
}

// Every record, in the order taken.
export function shotRecords() {
  return Object.entries(loaded().records)
    .map(([key, r]) => ({ key, ...r }))
    .sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0));
}

export function recordsOf(trade) {
  return shotRecords().filter((r) => r.trade === trade);
}

export function thumbOfRecord(key) {
  try {
    return safeImage(store()?.getItem(THUMB_PREFIX + key));
  } catch {
    return "";
  }
}

// Removes up to `bound` thumbnails of records whose full picture is on the
// disk, the oldest first; the records stay. Answers how many went.
export function shedShotThumbs(bound = 60) {
  const s = store();
  if (!s) return 0;
  let gone = 0;
  for (const r of shotRecords()) {
    if (gone >= bound) break;
    if (!r.path) continue;
    try {
      if (s.getItem(THUMB_PREFIX + r.key) === null) continue;
      s.removeItem(THUMB_PREFIX + r.key);
      gone += 1;
    } catch {
      // one that cannot go is passed over
    }
  }
  return gone;
}

// ---- Thumbnails drawn from the pictures on disk ----------------------------------
//
// A browser that did not take a picture (another profile, or one whose
// thumbnail was shed) holds no thumbnail of it, while the picture itself is
// on the disk. A look at the journal draws the thumbnails it lacks from
// those pictures and keeps them here like its own, so the next look finds
// them. The work is bounded: only what is asked for (the journal asks for
// the rows in view and drops those scrolled away before their turn), two
// pictures at a time, a failure not tried again in the same look, and
// nothing kept once the look has ended.

// Pictures fetched at once for their thumbnails.
export const THUMB_FETCHES = 2;

// A drawn thumbnail is kept where there is room; a full store sheds
// nothing for it, as every thumbnail shedding frees is one of a picture on
// the disk too, and it shows for this look all the same.
function keepThumb(key, url) {
  try {
    store()?.setItem(THUMB_PREFIX + key, url);
  } catch {
    // not kept: the next look draws it again
  }
}

// The thumbnail of the picture at `path`, as {url} or {why}; never rejects.
async function thumbFromDisk(path) {
  let picture;
  try {
    picture = await seam.api.shotFile(path);
  } catch (e) {
    return { why: e?.answered === true && e.status === 404 ? "gone" : "refused" };
  }
  try {
    const url = safeImage(await seam.thumbOfPicture(picture));
    return url ? { url } : { why: "unreadable" };
  } catch {
    return { why: "unreadable" };
  }
}

// One look's drawing of thumbnails. `alive` says whether the window that
// looks is still there; once it is not, the look ends by itself.
export function thumbLook({ alive = () => true } = {}) {
  const known = new Map(); // key -> {url} or {why}, for this look
  const asks = new Map(); // key -> {callers: Set, started}
  const queue = [];
  let running = 0;
  let over = false;

  const end = () => {
    over = true;
    queue.length = 0;
    asks.clear();
  };

  const pump = () => {
    while (!over && running < THUMB_FETCHES && queue.length) {
      if (!alive()) return end();
      const key = queue.shift();
      const ask = asks.get(key);
      if (!ask) continue;
      ask.started = true;
      running += 1;
      draw(key).finally(() => {
        running -= 1;
        pump();
      });
    }
  };

  async function draw(key) {
    const path = loaded().records[key]?.path;
    const answer = path ? await thumbFromDisk(path) : { why: "unsaved" };
    // Nothing is kept or said for a window that is gone.
    if (over || !alive()) return end();
    known.set(key, answer);
    // A record deleted meanwhile, or moved to another file, keeps nothing.
    if (answer.url && loaded().records[key]?.path === path) keepThumb(key, answer.url);
    const ask = asks.get(key);
    asks.delete(key);
    for (const done of ask?.callers ?? []) done(answer);
  }

  return {
    // Calls `done` once with {url} or {why}: at once when that is known,
    // else when the picture was read, unless the ask is dropped or the look
    // ends first. Why there is none: "unsaved" (no picture on the disk),
    // "gone" (its file is not there), "unreadable" (the file holds no
    // picture) or "refused" (the program did not hand it over: busy,
    // stopped or out of reach).
    want(key, done) {
      if (over) return;
      const kept = known.get(key) ?? thumbOfRecord(key);
      if (kept) return done(typeof kept === "string" ? { url: kept } : kept);
      const r = loaded().records[key];
      if (!r?.path) return done({ why: "unsaved" });
      const ask = asks.get(key);
      if (ask) return void ask.callers.add(done);
      asks.set(key, { callers: new Set([done]), started: false });
      queue.push(key);
      pump();
    },
    // Takes back an ask; a picture not yet asked of the program is not.
    drop(key, done) {
      const ask = asks.get(key);
      if (!ask) return;
      ask.callers.delete(done);
      if (ask.callers.size || ask.started) return;
      asks.delete(key);
      const at = queue.indexOf(key);
      if (at >= 0) queue.splice(at, 1);
    },
    end,
  };
}

// ---- Taking pictures -----------------------------------------------------------

let wanted = [];
let armed = false;
let queue = Promise.resolve();
let waiting = 0;
let skipped = 0;

// Whether a picture is taken now: pictures on (a missing key reads as off)
// and no challenge, blind practice or review holding the replay.
export function picturesOn() {
  try {
    return store()?.getItem(SHOTS_ON) === "1" && !S.challenge;
  } catch {
    return false;
  }
}

// The kind a trade's picture is filed under.
export function kindOf(position, which) {
  return which === "exit" && position?.reason === "partial" ? "partial" : which === "exit" ? "exit" : "entry";
}

// Takes the picture of a trade at its entry or exit; never throws.
export function tradePicture(position, which) {
  try {
    if (!position || !picturesOn()) return;
    const trade = tradeKey(position);
    let kind = kindOf(position, which);
    const filed = kind;
    if (kind === "partial") {
      const had = Object.values(loaded().records).filter((r) => r.trade === trade && r.which === "partial").length;
      const now = wanted.filter((w) => w.trade === trade && w.which === "partial").length;
      kind = `partial${had + now + 1}`;
    } else if (loaded().records[recordKey(trade, kind)] || wanted.some((w) => w.key === recordKey(trade, kind))) {
      return;
    }
    const entry = filed === "entry";
    wanted.push({
      key: recordKey(trade, kind),
      trade,
      which: filed,
      symbol: String(position.symbol ?? ""),
      openTime: Number(position.openTime) || 0,
      ticket: position.ticket ?? null,
      time: Number(entry ? position.openTime : position.closeTime) || 0,
      ...(entry || !Number.isFinite(position.profit) ? {} : { profit: position.profit }),
      position,
    });
    if (!armed) {
      armed = true;
      seam.whenDrawn(takeMoment);
    }
  } catch (e) {
    seam.warn("journal", "a trade picture was not taken", String(e?.message ?? e));
  }
}

// The moment's pictures: a copy of the chart for each trade asked for
// since the last one, each drawn with that trade's lines alone.
function takeMoment() {
  armed = false;
  const asked = wanted;
  wanted = [];
  if (!asked.length) return;
  try {
    if (waiting >= MOST_WAITING) {
      skipped += asked.length;
      return;
    }
    const copies = picturesOf(asked, () => seam.grab());
    const taken = [];
    const at = seam.now();
    const records = loaded().records;
    asked.forEach((w, i) => {
      const copy = copies[i];
      if (!copy) return;
      let thumb = "";
      try {
        thumb = safeImage(seam.thumb(copy));
      } catch {
        thumb = "";
      }
      records[w.key] = recordOf(w, at);
      if (thumb) put(THUMB_PREFIX + w.key, thumb);
      changed(w.trade);
      taken.push([w, copy]);
    });
    if (!taken.length) return;
    saveIndex();
    waiting += 1;
    const job = () => sendMoment(taken);
    queue = queue.then(job, job).finally(() => {
      waiting -= 1;
      if (waiting === 0 && skipped) {
        seam.warn("journal", `${skipped} trade pictures were skipped: too many were waiting`);
        skipped = 0;
      }
    });
  } catch (e) {
    seam.warn("journal", "a trade picture was not taken", String(e?.message ?? e));
  }
}

// What the index keeps of a picture taken at `at`.
function recordOf(w, at) {
  const r = { trade: w.trade, which: w.which, at, symbol: w.symbol, openTime: w.openTime, ticket: w.ticket };
  if (w.time > 0) r.time = w.time;
  if ("profit" in w) r.profit = w.profit;
  return r;
}

async function sendMoment(taken) {
  for (const [w, copy] of taken) {
    let image;
    try {
      image = await seam.encode(copy);
    } catch (e) {
      seam.warn("journal", "a trade picture could not be made", String(e?.message ?? e));
      continue;
    }
    await sendPicture(w, image);
  }
}

// One picture to the screenshots folder; `tries` made so far.
async function sendPicture(w, image, tries = 0) {
  try {
    const saved = await seam.api.saveShot(w.symbol, w.openTime, w.which, image, w.ticket);
    const r = loaded().records[w.key];
    if (!r || typeof saved?.path !== "string" || !saved.path) return;
    r.path = saved.path;
    r.name = String(saved.name ?? "");
    saveIndex();
    changed(w.trade);
  } catch (e) {
    // Turned away while the program was busy: the picture is kept and sent again.
    if (tooBusy(e) && tries + 1 < BUSY_TRIES) {
      seam.later(() => sendPicture(w, image, tries + 1), BUSY_AGAIN);
      return;
    }
    // The record stays without a path: its thumbnail is all there is.
    seam.warn("journal", "a trade picture was not saved", String(e?.message ?? e));
  }
}

// Resolves once every picture asked for so far is sent (or given up).
export function picturesSettled() {
  return queue.then(() => undefined);
}

// ---- The page's own parts -----------------------------------------------------

let drawWaiters = [];
let drawHooked = false;

// Calls `fn` once the chart shows the moment: at its next draw, or at the
// next frame when the replay is standing (the trading view was drawn before
// the picture was asked for). While the replay moves, the draw that ends
// the step is awaited, for at most 1.5 s.
export function whenDrawn(fn) {
  drawWaiters.push(fn);
  if (!drawHooked) {
    drawHooked = true;
    const before = chart.onDrew;
    chart.onDrew = () => {
      before?.();
      flushDrawn();
    };
  }
  const since = seam.now();
  const frame = globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 16));
  const look = () => {
    if (!drawWaiters.length) return;
    if ((S.playing || handsBusy()) && seam.now() - since < DRAW_WAIT) frame(look);
    else flushDrawn();
  };
  frame(look);
}

function flushDrawn() {
  const now = drawWaiters;
  drawWaiters = [];
  for (const fn of now) fn();
}

// The chart drawn for each of the pictures `asked`, handed to `grab`, whose
// answers come back in order: without the ticket's draft lines, and with the
// lines of the picture's own trade alone (a trade closed, or closed in part,
// shows its entry, result, stop and target, which the chart no longer
// shows). The chart is drawn as before afterwards.
export function picturesOf(asked, grab) {
  const plan = chart.plan;
  const drew = chart.onDrew;
  const draw = () => {
    // a draw made for the picture is no draw the page waits for
    chart.onDrew = null;
    try {
      chart.draw?.();
    } finally {
      chart.onDrew = drew;
    }
  };
  chart.plan = null;
  try {
    return asked.map((w) => {
      chart.pictured = w.position ?? null;
      draw();
      return grab();
    });
  } finally {
    chart.plan = plan;
    chart.pictured = null;
    draw();
  }
}

function grabLayer() {
  const layer = chart.layer;
  if (!layer || !(layer.width > 0) || !(layer.height > 0)) return null;
  const copy =
    typeof OffscreenCanvas === "function" ? new OffscreenCanvas(layer.width, layer.height) : Object.assign(globalThis.document.createElement("canvas"), { width: layer.width, height: layer.height });
  copy.getContext("2d").drawImage(layer, 0, 0);
  return copy;
}

function thumbOf(copy) {
  const w = Math.min(THUMB_WIDTH, copy.width);
  const h = Math.max(1, Math.round((copy.height * w) / copy.width));
  const small = globalThis.document.createElement("canvas");
  small.width = w;
  small.height = h;
  const g = small.getContext("2d");
  g.imageSmoothingQuality = "high";
  g.drawImage(copy, 0, 0, w, h);
  return small.toDataURL("image/jpeg", 0.8);
}

async function thumbOfPicture(picture) {
  const bitmap = await createImageBitmap(picture);
  try {
    return thumbOf(bitmap);
  } finally {
    bitmap.close?.();
  }
}

async function pngOf(copy) {
  const blob =
    typeof copy.convertToBlob === "function"
      ? await copy.convertToBlob({ type: "image/png" })
      : await new Promise((resolve, reject) => copy.toBlob((b) => (b ? resolve(b) : reject(new Error("no picture"))), "image/png"));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("the picture could not be read"));
    reader.readAsDataURL(blob);
  });
}

// ---- The document ---------------------------------------------------------------

let sendTimer = null;
let inFlight = null;
let docRead = null;

// Marks a trade's change for the document; it goes within a second.
function changed(trade) {
  const kept = loaded();
  kept.unsent[trade] = (kept.unsent[trade] ?? 0) + 1;
  saveIndex();
  sendSoon();
}

function sendSoon(after = SEND_AFTER) {
  if (sendTimer !== null) return;
  sendTimer = seam.later(() => {
    sendTimer = null;
    send();
  }, after);
}

// The document entry of a trade as this browser knows it.
function entryOf(trade) {
  const shots = {};
  for (const r of recordsOf(trade)) {
    const kind = r.key.slice(trade.length + 1);
    shots[kind] = {
      which: r.which,
      at: r.at,
      ...(r.path ? { path: r.path, name: r.name ?? "" } : {}),
      symbol: r.symbol,
      openTime: r.openTime,
      ticket: r.ticket,
      ...(r.time > 0 ? { time: r.time } : {}),
      ...(Number.isFinite(r.profit) ? { profit: r.profit } : {}),
    };
  }
  return Object.keys(shots).length ? { ed: 1, shots } : { ed: 1, gone: 1, at: seam.now() };
}

// One request at a time: a send asked while one runs goes after it.
function send() {
  const run = async () => {
    const marks = { ...loaded().unsent };
    const trades = Object.keys(marks);
    if (!trades.length) return;
    const value = {};
    for (const trade of trades) value[trade] = entryOf(trade);
    try {
      await seam.api.setDoc("shots", value);
    } catch (e) {
      seam.warn("journal", "the picture index could not be sent", String(e?.message ?? e));
      // What is unsent stays so; turned away while the program was busy, it goes again soon.
      if (tooBusy(e)) sendSoon(BUSY_AGAIN);
      return;
    }
    const now = loaded().unsent;
    for (const trade of trades) if (now[trade] === marks[trade]) delete now[trade];
    saveIndex();
  };
  const before = inFlight ?? Promise.resolve();
  const mine = before.then(run, run).catch(() => {});
  inFlight = mine;
  mine.then(() => {
    if (inFlight === mine) inFlight = null;
  });
  return mine;
}

// Sends what is pending at once; resolves when its request ended, sent or
// not, and never rejects.
export function sendShotsNow() {
  if (sendTimer !== null) {
    seam.cancel(sendTimer);
    sendTimer = null;
  }
  return send();
}

// At a page's start: what an earlier page left unsent goes now.
export function resumeSending() {
  if (Object.keys(loaded().unsent).length) sendSoon();
}

// Reads the document once per page load and takes from it what this
// browser lacks: an entry's records it does not hold (without a
// thumbnail), and the removal a tombstone says. Trades changed here and
// not yet sent keep what is here.
export function readShotsDocument() {
  if (!docRead) {
    docRead = (async () => {
      let value;
      try {
        value = (await seam.api.doc("shots"))?.value;
      } catch (e) {
        seam.warn("journal", "the picture index could not be read", String(e?.message ?? e));
        docRead = null;
        return false;
      }
      if (!value || typeof value !== "object") return true;
      const kept = loaded();
      let any = false;
      for (const [trade, entry] of Object.entries(value)) {
        if (!entry || typeof entry !== "object" || kept.unsent[trade]) continue;
        if (entry.gone) {
          for (const r of recordsOf(trade)) {
            forgetHere(r.key);
            any = true;
          }
          continue;
        }
        const shots = entry.shots && typeof entry.shots === "object" ? entry.shots : {};
        for (const [kind, r] of Object.entries(shots)) {
          const key = recordKey(trade, kind);
          if (!r || typeof r !== "object" || kept.records[key]) continue;
          kept.records[key] = {
            trade,
            which: ["entry", "exit", "partial"].includes(r.which) ? r.which : kind.replace(/\d+$/, ""),
            at: Number(r.at) || 0,
            symbol: String(r.symbol ?? ""),
            openTime: Number(r.openTime) || 0,
            ticket: r.ticket ?? null,
            ...(Number(r.time) > 0 ? { time: Number(r.time) } : {}),
            ...(typeof r.profit === "number" && Number.isFinite(r.profit) ? { profit: r.profit } : {}),
            ...(typeof r.path === "string" && r.path ? { path: r.path, name: String(r.name ?? "") } : {}),
          };
          any = true;
        }
      }
      if (any) saveIndex();
      return true;
    })();
  }
  return docRead;
}

function forgetHere(key) {
  delete loaded().records[key];
  try {
    store()?.removeItem(THUMB_PREFIX + key);
  } catch {
    // the thumbnail stays; nothing names it any more
  }
}

// Forgets a record (its picture was deleted); the document hears of it.
export function forgetRecord(key) {
  const r = loaded().records[key];
  if (!r) return;
  forgetHere(key);
  saveIndex();
  changed(r.trade);
}
