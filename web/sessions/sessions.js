// Saved runs and the autosave: the replay on screen as one plain record (the
// run), kept under a name in the sessions folder, kept every few seconds in
// the browser's storage to reopen the last state at start, and opened again
// as a move by hand. The sessions window ("Keep this moment") names, keeps,
// lists, opens and deletes runs.
//
// Everything this module asks of the page, the back end, the storage and the
// clock goes through `seam`, so `node --test` can drive it with fakes; the
// window's drawing touches the document only when it is called.

import { S, chart, ctxChart, drawings } from "../chart/state.js";
import { api, keyOutOfDate, beforeGoingQuiet } from "../core/data.js";
import { t, tf as filled, counted, language } from "../core/i18n.js";
import { ltr, stampDate, faNum } from "../core/fmt.js";
import { toast } from "../core/dom.js";
import { Account } from "../trade/sim.js";
import { countPositions } from "../trade/positions.js";
import { canonicalTf, setWeekStart } from "../core/timeframes.js";
import { applyCut } from "../core/tz.js";
import { storeIsMine } from "../core/prefs.js";
import {
  byHand,
  newCursor,
  loadM1,
  reloadHistory,
  pause,
  linesForThisMoment,
  refreshCrossRate,
  refreshCoinRate,
  diagAction,
  diagRecord,
  barAt,
  tickPathFor,
  marketGen,
  newMarket,
  seek,
  seam as clockSeam,
} from "../replay/clock.js";
import { unreadRuns, shedShotThumbs } from "../journal/journalui.js";
import { savedIndicator, knowsIndicator, wearIndicator } from "../indicators/indicatorui.js";
import { NotBuilt, notBuilt } from "../core/notyet.js";
import { up } from "../core/hooks.js";
import { drawKeptNotice, dropKeptNotice } from "./keptnotice.js";

// ---- Constants and sentences ------------------------------------------------
//
// The module exports functions only: the browser tests stand in for it by
// its exported functions.

const AUTOSAVE_KEY = "qv.autosave.v1";
const OWNER_KEY = "qv.autosave.owner";
const TAB_KEY = "qv.tab";
const AUTOSAVE_EVERY = 3000;
const OWNER_FOR = 10000;
const SLOW_MS = 40;
const RUN_NAME_MOST = 80;
const SAY_FOR = 12000;
// How often, and for how long, the notice of trades kept in saved runs
// waits for the move that starts the account over to have done so.
const KEPT_LOOK_EVERY = 200;
const KEPT_LOOK_FOR = 120000;
// The most runs the notice names, each with its own button.
const KEPT_RUNS_MOST = 3;

const SAID = Object.freeze({
  otherWindow:
    "Another window of Tolmar is keeping its session on this computer, so this window's is not kept. Save it as a run to keep it.",
  storeFull:
    "This session could not be kept on this computer: the browser's storage is full. Save it as a run to keep it.",
  defaultName: "Saved run",
  trade: "{n} trade",
  trades: "{n} trades",
  drawing: "{n} drawing",
  drawingsN: "{n} drawings",
  indicator: "{n} indicator",
  indicators: "{n} indicators",
  andLast: "{head} and {last}",
  keeps: "It keeps {sym} {frame} where the replay is standing, {when}, with {what}.",
  keepsNothing:
    "It keeps where the replay is standing on {sym} {frame}, {when}, and the account you are trading with. Nothing has been done on it yet.",
  openFirst: "Open an instrument first.",
  listFailed: "Could not read the saved runs.",
  nothingSaved: "Nothing saved yet. Trade a stretch, then save it here and it stays.",
  openIt: "Open it",
  deleteTitle: "Delete",
  giveName: "Give the run a name.",
  tooLong: "That name is too long. Keep it under {n} letters.",
  replaceTitle: "Replace this run?",
  replaceBody: "A run is already kept under this name. Saving replaces it, with every trade in it:",
  replaceOk: "Replace it",
  replaceNo: "Keep the old one",
  notSaved: "Nothing was saved. Give this run another name.",
  savedAs: "Saved as {name}.",
  sharedPlayed: "A shared challenge is being played. Play it to its end first.",
  propOpen: "A challenge is open. Close it first, then open the run.",
  openTitle: "Open this run?",
  openLead: "Opening this run puts its account in place of this one.",
  order: "{n} order",
  orders: "{n} orders",
  wipeTitle: "Start the account over?",
  wipeLead: "Going there starts the account over.",
  wipeLoses: "It loses {what} that no saved run holds.",
  wipeOk: "Start over",
  saveFirst: "Save the run first",
  saveFirstTitle: "Save the run under this name",
  save: "Save",
  stayHere: "Stay here",
  noHistory: "That run cannot be opened: its instrument has no history here.",
  opened: "Opened {name}.",
  deleteRunTitle: "Delete this run",
  deleteRunBody: "This run goes, with every trade and note in it, and does not come back:",
  deleteIt: "Delete it",
  keepRun: "Keep the run",
  sizeMB: "{n} MB",
  sizeKB: "{n} KB",
  keptOne: "The account started over. Its trade is kept in the saved run {name}.",
  keptMany: "The account started over. Its {n} trades are kept in the saved run {name}.",
  keptOneIn: "The account started over. Its trade is kept in the saved runs {names}.",
  keptManyIn: "The account started over. Its {n} trades are kept in the saved runs {names}.",
  keptOrder: "The account started over. Its order is kept in the saved run {name}.",
  keptOrderIn: "The account started over. Its order is kept in the saved runs {names}.",
  keptWhat: "The account started over. Its {what} are kept in the saved run {name}.",
  keptWhatIn: "The account started over. Its {what} are kept in the saved runs {names}.",
  openNamed: "Open {name}",
  gotIt: "Got it",
});

// ---- The seam ---------------------------------------------------------------

// The parts the entry and the shell own, handed down when app.js wires the
// page (core/hooks.js); until then they do nothing.
const fromApp = (name) => async (...args) => up[name](...args);

const DEFAULT_SEAM = Object.freeze({
  api,
  local: () => globalThis.localStorage,
  session: () => globalThis.sessionStorage,
  nowMs: () => Date.now(),
  perfMs: () => globalThis.performance.now(),
  every: (ms, fn) => setInterval(fn, ms),
  cancel: (id) => clearInterval(id),
  on: (target, event, fn) => target?.addEventListener?.(event, fn),
  toast: (text, ms, kind) => toast(text, ms, kind),
  confirm: async (options) => (await import("../widgets/ask.js")).confirm(options),
  choose: async (options) => (await import("../widgets/ask.js")).choose(options),
  askText: async (options) => (await import("../widgets/ask.js")).text(options),
  serverPhrase: async (e) => (await import("../account/account.js")).serverPhrase(e),
  storeIsMine: () => storeIsMine(),
  // Whether the program has refused this window's key (core/data.js).
  keyRefused: () => keyOutOfDate(),
  // The challenge's hands on the chart: none yet.
  sessionHeldAside: () => null,
  sessionNotBack: () => false,
  // The prop-rules watcher, as the replay engine sees it.
  prop: () => clockSeam.prop?.() ?? null,
  propRestore: async () => notBuilt("prop restore"),
  shedShotThumbs: (bound) => shedShotThumbs(bound),
  diagAction,
  diagRecord,
  // The page parts an opening works through.
  marketGen: () => marketGen,
  newMarket,
  seek: (time) => seek(time),
  selectSymbol: fromApp("selectSymbol"),
  byHand,
  pause,
  newCursor,
  loadM1,
  reloadHistory,
  closeModals: fromApp("closeModals"),
  keepOpenMarket: fromApp("keepOpenMarket"),
  keptDrawingsFor: fromApp("keptDrawingsFor"),
  runDrawingsShown: fromApp("runDrawingsShown"),
  keepOpenMarketNow: () => up.keepOpenMarket(),
  keptDrawingsForNow: (symbol) => up.keptDrawingsFor(symbol) ?? [],
  hideEmpty: fromApp("hideEmpty"),
  wearTimeframe: async (tf) => up.wearTimeframe(tf),
  lastTimeframe: async () => up.lastTimeframe(),
  setMarketMode: async (mode) => (await import("../trade/trading.js")).setMarketMode(mode),
  render: async () => (await import("../trade/trading.js")).render(),
  // The indicator window's parts: the saved form of one chart indicator,
  // whether the catalogue knows a kind, and putting a saved one on the chart.
  savedIndicator: (ind) => savedIndicator(ind),
  knowsIndicator: (kind) => knowsIndicator(kind),
  wearIndicator: (saved) => wearIndicator(saved),
  // The notice of trades kept in saved runs, with a button for each run.
  notice: (text, runs) => showNotice(text, runs),
  // The lab's list of saved sessions, refilled (with a name: that one
  // selected) once the lab is loaded; app.js points it at the lab.
  refreshLabSessions: async () => {},
});

const seam = { ...DEFAULT_SEAM };

export function useSeam(parts) {
  Object.assign(seam, parts);
}

export function resetSeam() {
  for (const k of Object.keys(seam)) delete seam[k];
  Object.assign(seam, DEFAULT_SEAM);
  resetState();
}

// A part that is not built yet answers nothing; any other failure passes on.
async function ifBuilt(fn, ...args) {
  try {
    return await fn(...args);
  } catch (e) {
    if (e instanceof NotBuilt) return undefined;
    throw e;
  }
}

// ---- Module state -----------------------------------------------------------

let keptUnopened = false;
let saidFull = false;
let saidOtherWindow = false;
let autosaveTimer = null;
let opening = false;
// While an opening is between its pause and its end the screen pairs the new
// instrument with an empty account, so nothing is autosaved then.
let openingNow = 0;
// The watch for the start-over the notice of kept trades waits on.
let keptLook = null;

function resetState() {
  keptUnopened = false;
  saidFull = false;
  saidOtherWindow = false;
  autosaveTimer = null;
  opening = false;
  openingNow = 0;
  keptLook = null;
}

export function autosaveUnopened() {
  return keptUnopened;
}

// ---- The run record ---------------------------------------------------------

const finite = (v) => typeof v === "number" && Number.isFinite(v);

function chartIndicators() {
  const list = Array.isArray(chart.indicators) ? chart.indicators : [];
  return [...list.map((ind) => seam.savedIndicator(ind)), ...(S.indicatorsWaiting ?? [])];
}

// The run record of what is on screen, or of the session a challenge holds
// aside while it borrows the chart.
export function snapshot() {
  const prop = seam.prop();
  const record = {
    symbol: S.inst?.symbol ?? "",
    tf: S.tf,
    now: S.now,
    startedAt: S.startedAt,
    account: S.acc ? S.acc.serialise() : null,
    drawings: drawings.serialise(),
    drawingsFromRun: Boolean(S.drawingsFromRun),
    indicators: chartIndicators(),
    prop: prop?.save?.() ?? null,
  };
  const held = seam.sessionHeldAside();
  if (held && held.account && held.symbol) {
    const same = held.symbol === record.symbol;
    record.symbol = held.symbol;
    if (finite(held.now)) record.now = held.now;
    if (finite(held.startedAt)) record.startedAt = held.startedAt;
    record.account = held.account;
    if (!same) {
      record.drawings = seam.keptDrawingsForNow(held.symbol) ?? [];
      record.drawingsFromRun = false;
    }
  }
  return record;
}

// The minute `now` stands on in an instrument's history: floored to the
// minute and held within its first and last minute; the first minute for a
// moment that is missing, zero or not a number.
export function openingMoment(record, inst) {
  const first = inst.first;
  const last = Math.max(first, inst.last ?? first);
  const now = record?.now;
  if (!finite(now) || now === 0) return first;
  return Math.min(last, Math.max(first, Math.floor(now / 60) * 60));
}

// The moment the account started trading: the record's, within [first
// minute, now], when it is a number above 0; else now.
export function openingStart(record, inst, now) {
  const at = record?.startedAt;
  if (!finite(at) || at <= 0) return now;
  return Math.min(now, Math.max(inst.first, at));
}

// The timeframe a record opens on: its own in canonical spelling, else the
// last one used.
export function openingTimeframe(record, last) {
  const tf = typeof record?.tf === "string" ? canonicalTf(record.tf) : null;
  return tf || last;
}

// The saved indicators of a record: those the catalogue knows go on the
// chart, those of a module not loaded yet wait in saved form.
export function sortIndicators(list, knows) {
  const wear = [];
  const wait = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (!entry || typeof entry !== "object" || typeof entry.kind !== "string" || !entry.kind) continue;
    (knows(entry.kind) ? wear : wait).push(entry);
  }
  return { wear, wait };
}

// Opens a record as a move by hand: true when opened, false when no
// instrument with stored history has its symbol, "dropped" when another
// market was opened before it could begin or its minutes' reply was dropped.
export function applySnapshot(record, { run = false } = {}) {
  const inst = (S.instruments ?? []).find((row) => row && row.symbol === record?.symbol && row.bars > 0);
  if (!inst) return Promise.resolve(false);
  const gen = seam.marketGen();
  return seam.byHand(async () => {
    if (seam.marketGen() !== gen) return "dropped";
    openingNow += 1;
    try {
      return await openHere(record, inst, run);
    } finally {
      openingNow -= 1;
    }
  });
}

async function openHere(record, inst, run) {
  seam.pause();
  if (S.inst?.symbol !== inst.symbol) seam.newMarket();
  seam.newCursor();
  S.liveTail = null;
  await seam.closeModals();

  // Drawings: the market being left keeps its own.
  if (S.inst && !S.drawingsFromRun && !S.drawingsPending) await seam.keepOpenMarket();
  S.drawingsFromRun = Boolean(run || record.drawingsFromRun);
  drawings.clear();
  S.drawingsPending = true;
  const putDrawingsBack = async () => {
    // The instrument list may have been refreshed meanwhile: the same market
    // is the same symbol, whichever row of it is current.
    if (!S.drawingsPending || S.inst?.symbol !== inst.symbol) return;
    const own = S.drawingsFromRun ? [] : ((await seam.keptDrawingsFor(inst.symbol)) ?? []);
    const list = own.length ? own : Array.isArray(record.drawings) ? record.drawings : [];
    if (list.length) drawings.restore(list);
    if (S.drawingsFromRun) await ifBuilt(seam.runDrawingsShown, inst.symbol, list);
    S.drawingsPending = false;
  };

  S.inst = inst;
  setWeekStart(Boolean(inst.direct));
  applyCut(inst);
  const acc = new Account(inst);
  S.acc = acc;
  S.crossDay = null;
  S.coinDay = null;

  try {
    S.fundingKnown = false;
    if (inst.market === "perp") {
      Promise.resolve(seam.api.funding(inst.symbol)).then(
        (answer) => {
          if (S.acc !== acc) return;
          const stamps = Array.isArray(answer?.stamps) ? answer.stamps : [];
          acc.setFunding(stamps);
          S.fundingKnown = stamps.length > 0;
        },
        () => {},
      );
    }

    for (const c of [chart, ctxChart]) {
      c.digits = inst.digits;
      c.point = inst.point;
    }
    const label = globalThis.document?.getElementById("symbolName");
    if (label) label.textContent = inst.symbol;
    await ifBuilt(seam.setMarketMode, inst.group === "crypto" ? "crypto" : "forex");
    const tf = openingTimeframe(record, (await ifBuilt(seam.lastTimeframe)) || S.tf);
    S.tf = tf;
    await ifBuilt(seam.wearTimeframe, tf);
    await ifBuilt(seam.hideEmpty);

    S.now = openingMoment(record, inst);
    S.startedAt = openingStart(record, inst, S.now);
    // A saved run keeps no blind mark: opened as a run, it is shown as it was
    // kept, its dates in view, whatever the moment left was.
    if (run) {
      S.blind = false;
      chart.blind = false;
      ctxChart.blind = false;
    }
    if (!(await seam.loadM1(S.now))) return "dropped";
    await seam.reloadHistory();

    const restored = acc.restore(record.account && typeof record.account === "object" ? record.account : {});
    if (restored && restored.error) throw Object.assign(new Error(t(restored.error)), { refused: true, said: restored });
    const day = Math.floor(S.now / 86400);
    for (const p of acc.open) if (!finite(p.swapDay)) p.swapDay = day;
    const bar = S.m1 && S.m1.n ? barAt(Math.min(S.m1i, S.m1.n - 1)) : null;
    if (bar) acc.quoteFrom(bar, tickPathFor(bar));
    refreshCrossRate(true);
    refreshCoinRate(true);

    await putDrawingsBack();
    // The run's indicators take the place of those on the chart.
    const { wear, wait } = sortIndicators(record.indicators, (kind) => seam.knowsIndicator(kind));
    if (Array.isArray(chart.indicators)) chart.indicators.length = 0;
    else chart.indicators = [];
    for (const entry of wear) await seam.wearIndicator(entry);
    S.indicatorsWaiting = wait;
    await ifBuilt(seam.render);
    chart.draw?.();

    if (record.prop) {
      try {
        await seam.propRestore(record.prop);
      } catch (e) {
        console.error(e);
      }
    }
    linesForThisMoment();
    return true;
  } catch (e) {
    await putDrawingsBack().catch(() => {});
    chart.draw?.();
    throw e;
  }
}

// ---- The session held aside ------------------------------------------------------

// What a challenge holds aside while it borrows the chart: the account in
// its saved form, the symbol, the moment and the start; null with no
// instrument or account.
export function keepSession() {
  if (!S.inst || !S.acc) return null;
  return { account: S.acc.serialise(), symbol: S.inst.symbol, now: S.now, startedAt: S.startedAt };
}

// Puts a held-aside session back: its instrument (opened quietly), its
// moment, its start and its account. Whether it came back.
export async function putSessionBack(held) {
  if (!held || !held.account || !S.acc) return false;
  if (held.symbol && held.symbol !== S.inst?.symbol) {
    await seam.selectSymbol(held.symbol, { quiet: true });
    if (S.inst?.symbol !== held.symbol) return false;
  }
  const same = !held.symbol || held.symbol === S.inst?.symbol;
  if (same && finite(held.now) && held.now !== S.now) await seam.seek(held.now);
  if (same && finite(held.startedAt) && held.startedAt > 0) {
    S.startedAt = Math.min(S.now, Math.max(S.inst.first, held.startedAt));
  }
  const restored = S.acc.restore(held.account);
  if (!restored || restored.error) return false;
  const bar = S.m1 && S.m1.n ? barAt(Math.min(S.m1i, S.m1.n - 1)) : null;
  if (bar) S.acc.quoteFrom(bar, tickPathFor(bar));
  await ifBuilt(seam.render);
  chart.draw?.();
  return true;
}

// ---- The autosave -------------------------------------------------------------

function storageRead(store, key) {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function storageWrite(store, key, value) {
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// This window's mark, kept per window so a reload keeps it.
export function tabMark() {
  const store = seam.session();
  let mark = storageRead(store, TAB_KEY);
  if (!mark) {
    mark = Math.random().toString(36).slice(2, 10) + seam.nowMs().toString(36);
    storageWrite(store, TAB_KEY, mark);
  }
  return mark;
}

function ownerRecord() {
  try {
    return JSON.parse(storageRead(seam.local(), OWNER_KEY) ?? "null");
  } catch {
    return null;
  }
}

// Whether this window keeps the autosave: no other window's mark in the
// owner record less than OWNER_FOR away from now. The owner refreshes the
// record with every autosave. A window whose key the program refused keeps
// nothing and writes no record: another window keeps the session.
export function autosaveIsMine() {
  if (seam.keyRefused()) return false;
  const mine = tabMark();
  const now = seam.nowMs();
  const owner = ownerRecord();
  if (owner && typeof owner === "object" && owner.tab && owner.tab !== mine && finite(owner.at) && Math.abs(now - owner.at) < OWNER_FOR) {
    return false;
  }
  storageWrite(seam.local(), OWNER_KEY, JSON.stringify({ tab: mine, at: now }));
  saidOtherWindow = false;
  return true;
}

const holdsAnything = (acc) => acc.open.length + acc.pending.length + acc.closed.length > 0;

// Keeps the current run in browser storage. Once the program has refused
// this window's key nothing is written: the browser's storage drops every
// write by then anyway (the document's first script), and this says so
// here, where the autosave would otherwise count itself kept.
export function autosave() {
  if (seam.keyRefused()) return;
  writeAutosave();
}

// The autosave's steps, for a window the program still takes.
function writeAutosave() {
  if (!S.inst || !S.acc) return;
  if (openingNow > 0) return;
  const started = seam.perfMs();
  seam.keepOpenMarketNow();
  if (!seam.storeIsMine()) return;
  if (S.review) return;
  if (keptUnopened) {
    if (!holdsAnything(S.acc)) return;
    keptUnopened = false;
  }
  if (!autosaveIsMine()) {
    if (!saidOtherWindow) {
      saidOtherWindow = true;
      seam.toast(SAID.otherWindow, SAY_FOR);
    }
    return;
  }
  seam.diagAction("autosave");
  const text = JSON.stringify(snapshot());
  const store = seam.local();
  let kept = storageWrite(store, AUTOSAVE_KEY, text);
  if (!kept && seam.shedShotThumbs(60) > 0) kept = storageWrite(store, AUTOSAVE_KEY, text);
  if (kept) {
    saidFull = false;
  } else if (!saidFull) {
    saidFull = true;
    seam.toast(SAID.storeFull, SAY_FOR, "refuse");
  }
  const took = seam.perfMs() - started;
  if (took >= SLOW_MS) seam.diagRecord("op", "autosave", Math.round(took));
}

// The hand-over at the program's first refusal of this window's key, just
// before the page goes quiet: when the owner record names this window, the
// run is kept as it stands (the key notice tells the trader nothing was lost
// so far) and the record removed, so a window opened from the program's new
// launch page keeps the session at once, instead of waiting out OWNER_FOR
// and saying another window keeps it. A record of another window is left
// alone: that window keeps the session already. Answers whether it handed
// over.
export function handOverAutosave() {
  const mine = storageRead(seam.session(), TAB_KEY);
  const owner = ownerRecord();
  if (!mine || !owner || typeof owner !== "object" || owner.tab !== mine) return false;
  writeAutosave();
  try {
    seam.local().removeItem(OWNER_KEY);
    return true;
  } catch {
    return false;
  }
}

beforeGoingQuiet(() => handOverAutosave());

// Autosaves every AUTOSAVE_EVERY ms and when the page is left or hidden; once.
export function startAutosave() {
  if (autosaveTimer !== null) return;
  const quietly = () => {
    try {
      autosave();
    } catch (e) {
      console.error(e);
    }
  };
  autosaveTimer = seam.every(AUTOSAVE_EVERY, quietly);
  const win = globalThis.window;
  seam.on(win, "beforeunload", quietly);
  seam.on(win, "pagehide", quietly);
  seam.on(globalThis.document, "visibilitychange", () => {
    if (globalThis.document?.visibilityState === "hidden") quietly();
  });
}

// Opens the autosaved run at start: what the opening resolved, or false
// when nothing usable is kept. An autosave that did not open is marked, so
// an empty account never writes over it.
export async function restoreAutosave() {
  const text = storageRead(seam.local(), AUTOSAVE_KEY);
  let record = null;
  try {
    record = JSON.parse(text ?? "null");
  } catch {
    record = null;
  }
  if (!record || typeof record !== "object" || !record.symbol) {
    // A kept text that does not open as a run is still kept.
    if (text) keptUnopened = true;
    return false;
  }
  let result = false;
  try {
    result = await applySnapshot(record);
  } catch (e) {
    console.error(e);
    result = false;
  }
  if (result !== true) keptUnopened = true;
  return result;
}

// ---- The sessions window's logic ------------------------------------------------

const dateOf = (sec) => (finite(sec) && sec > 0 ? stampDate(sec) : "");

// The name a run is offered under: the symbol and the replay date, or those
// of the session held aside; "Saved run" with neither.
export function defaultName() {
  const held = seam.sessionHeldAside();
  const symbol = held?.symbol ? held.symbol : (S.inst?.symbol ?? "");
  const moment = held?.symbol ? held.now : S.now;
  const parts = symbol ? [symbol, S.blind ? "" : dateOf(moment)].filter(Boolean) : [];
  return parts.length ? parts.join(" ") : t(SAID.defaultName);
}

// "a, b and c" in the page's words.
export function listed(items) {
  if (items.length <= 1) return items.join("");
  const sep = language() === "fa" ? "، " : ", ";
  return filled(SAID.andLast, { head: items.slice(0, -1).join(sep), last: items[items.length - 1] });
}

// The trades an account holds, counted by the one rule of what a trade is:
// a position closed in parts, or closed in part and still open, is one.
export function positionsHeld(acc) {
  const rows = (v) => (Array.isArray(v) ? v : []);
  return countPositions([...rows(acc?.closed), ...rows(acc?.open)]);
}

const countedAs = (n, one, many) => filled(n === 1 ? one : many, { n: counted(n) });

// The line saying what a save would keep; empty without a market and an
// account, in blind mode or while a session is held aside.
export function describeKeep() {
  if (!S.inst || !S.acc || S.blind || seam.sessionHeldAside()) return "";
  const acc = S.acc;
  const trades = positionsHeld(acc);
  const drawn = drawings.serialise().length;
  const shown = Array.isArray(chart.indicators) ? chart.indicators.length : 0;
  const what = [];
  if (trades) what.push(countedAs(trades, SAID.trade, SAID.trades));
  if (drawn) what.push(countedAs(drawn, SAID.drawing, SAID.drawingsN));
  if (shown) what.push(countedAs(shown, SAID.indicator, SAID.indicators));
  const vals = { sym: ltr(S.inst.symbol), frame: ltr(S.tf), when: ltr(faNum(dateOf(S.now))) };
  return what.length ? filled(SAID.keeps, { ...vals, what: listed(what) }) : filled(SAID.keepsNothing, vals);
}

// A run's size as the list shows it.
export function sizeText(bytes) {
  if (bytes >= 1048576) return filled(SAID.sizeMB, { n: (bytes / 1024 / 1024).toFixed(1) });
  return filled(SAID.sizeKB, { n: Math.max(1, Math.round(bytes / 1024)) });
}

// Whether two names are the same run, as the back end maps names to files
// on a case-blind disk.
export function runKey(name) {
  return String(name ?? "")
    .replace(/[^\p{L}\p{N} _-]/gu, "")
    .trim()
    .toLowerCase();
}

export function sameRunName(a, b) {
  const x = runKey(a);
  return x !== "" && x === runKey(b);
}

const isolate = (name) => "\u2068" + name + "\u2069";

// What this module sends back from a refused answer: the back end's sentence.
async function phraseOf(e) {
  try {
    return (await seam.serverPhrase(e)) || String(e?.message ?? e);
  } catch {
    return String(e?.message ?? e);
  }
}

// Keeps the run under `name`: the kept (mapped) name, or undefined when
// nothing was kept. `say(text, tone)` shows a line; without it, toasts.
export async function keepThisRun(name, say = null) {
  const refuse = (text) => {
    if (say) say(text, "refuse");
    else seam.toast(text, 6000, "refuse");
  };
  const typed = String(name ?? "");
  if (!typed) {
    if (say) say(t(SAID.giveName), "refuse");
    return undefined;
  }
  if (typed.length > RUN_NAME_MOST) {
    refuse(filled(SAID.tooLong, { n: counted(RUN_NAME_MOST) }));
    return undefined;
  }
  let rows = [];
  try {
    const answer = await seam.api.sessions();
    rows = Array.isArray(answer?.sessions) ? answer.sessions : [];
  } catch {
    rows = [];
  }
  const same = rows.find((row) => sameRunName(row?.name, typed));
  if (same) {
    const yes = await seam.confirm({
      title: t(SAID.replaceTitle),
      body: t(SAID.replaceBody),
      strong: String(same.name),
      ok: t(SAID.replaceOk),
      cancel: t(SAID.replaceNo),
      danger: true,
    });
    if (!yes) {
      refuse(t(SAID.notSaved));
      return undefined;
    }
  }
  try {
    const answer = await seam.api.saveSession(typed, snapshot());
    const kept = typeof answer?.name === "string" && answer.name ? answer.name : typed;
    const text = filled(SAID.savedAs, { name: isolate(kept) });
    if (say) say(text, "good");
    seam.toast(text, 5000);
    return kept;
  } catch (e) {
    refuse(await phraseOf(e));
    return undefined;
  }
}

// What starting the account over would lose: its open trades, and the
// closed trades and waiting orders no saved run holds; trades counted by the
// one rule of what a trade is (a position closed in parts, or closed in part
// and still open, is one trade). A failing journal counts every closed trade
// and every order.
export async function atStake() {
  const { trades, orders } = await weighStake();
  return { trades, orders };
}

// A closed trade as the journal's rows are compared with it: by its open and
// close, size, side, ticket and the account's run mark.
const tradeKey = (r) =>
  [r?.openTime, r?.closeTime, r?.open, r?.lots, r?.side, r?.ticket ?? "", r?.run ?? ""].map((v) => String(v)).join("|");

// A value as one text whatever the order of its fields.
function sortedText(v) {
  if (Array.isArray(v)) return `[${v.map(sortedText).join(",")}]`;
  if (v && typeof v === "object") {
    const keys = Object.keys(v).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${sortedText(v[k])}`).join(",")}}`;
  }
  return JSON.stringify(v ?? null);
}

// A waiting order in its saved form, every field of it: an order a run holds
// is the same order only while nothing of it was changed since (a moved price,
// stop or target makes it another). The journal's `session` names the run.
const orderKey = (row) => {
  if (!row || typeof row !== "object") return "";
  const { session, ...order } = row;
  return sortedText(order);
};

// The runs holding each row of a journal list, by the row's key.
function runsByKey(rows, key) {
  const held = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const k = key(row);
    if (!held.has(k)) held.set(k, new Set());
    held.get(k).add(String(row?.session ?? ""));
  }
  return held;
}

// atStake's count, with the saved runs that hold what the account holds when
// every closed trade and order of it is held and nothing is open: `kept` the
// trades and orders held, `runs` the runs' names, the run holding most first
// (empty when anything is in no run).
async function weighStake() {
  const acc = S.acc;
  const none = { trades: 0, orders: 0 };
  if (!acc) return { ...none, kept: none, runs: [] };
  let closed = acc.closed;
  let orders = acc.savedOrders();
  const holders = new Map();
  const heldIn = (where) => {
    if (!where) return false;
    for (const name of where) if (name) holders.set(name, (holders.get(name) ?? 0) + 1);
    return true;
  };
  if (closed.length || orders.length) {
    try {
      const answer = await seam.api.journal();
      const trades = runsByKey(answer?.trades, tradeKey);
      const waiting = runsByKey(answer?.orders, orderKey);
      closed = closed.filter((r) => !heldIn(trades.get(tradeKey(r))));
      orders = orders.filter((o) => !heldIn(waiting.get(orderKey(o))));
    } catch {
      // every closed trade and order is at stake
    }
  }
  const whole = !closed.length && !orders.length && !acc.open.length && acc.closed.length + acc.pending.length > 0;
  const runs = whole ? [...holders.entries()].sort((a, b) => b[1] - a[1]).map(([name]) => name) : [];
  return {
    trades: countPositions([...closed, ...acc.open]),
    orders: orders.length,
    kept: runs.length ? { trades: countPositions(acc.closed), orders: acc.pending.length } : none,
    runs,
  };
}

// The trades and orders that opening another run would lose, as one count.
export async function notKept() {
  const { trades, orders } = await atStake();
  return trades + orders;
}

// What is lost, in words: "3 trades and 1 order".
function lossText({ trades, orders }) {
  const what = [];
  if (trades) what.push(countedAs(trades, SAID.trade, SAID.trades));
  if (orders) what.push(countedAs(orders, SAID.order, SAID.orders));
  return listed(what);
}

// Asks before anything starts the account over, when that loses trades or
// orders no saved run holds: what goes, counted as trades, with the way to
// save the run first. `words` names the move: its title, its first
// sentence, its button and the way to stay; `opening` the run the move
// opens. Resolves true to go on (nothing at stake, the trader agreed, or the
// run was saved first) and false to leave everything as it is. Where every
// trade and order the account held is in saved runs, nothing is asked, but
// once the move has started the account over a notice names the runs that
// hold them.
export async function askBeforeWipe(words = {}) {
  const acc = S.acc;
  const lost = await weighStake();
  if (!lost.trades && !lost.orders) {
    if (lost.runs.length && !lost.runs.includes(words.opening)) sayKeptOnceGone(acc, lost.kept, lost.runs);
    return true;
  }
  const way = await seam.choose({
    title: words.title ?? t(SAID.wipeTitle),
    body: `${words.lead ?? t(SAID.wipeLead)} ${filled(SAID.wipeLoses, { what: lossText(lost) })}`,
    ok: words.ok ?? t(SAID.wipeOk),
    other: t(SAID.saveFirst),
    cancel: words.cancel ?? t(SAID.stayHere),
    danger: true,
  });
  if (way === "ok") return true;
  if (way !== "other") return false;
  const name = await seam.askText({
    title: t(SAID.saveFirstTitle),
    body: describeKeep(),
    value: defaultName(),
    ok: t(SAID.save),
    cancel: words.cancel ?? t(SAID.stayHere),
  });
  if (name === null) return false;
  const kept = await keepThisRun(name);
  if (kept === undefined) return false;
  // the notice names the run as it was saved, which is not always as typed
  const held = { trades: countPositions([...acc.closed, ...acc.open]), orders: acc.pending.length };
  if ((held.trades || held.orders) && kept !== words.opening) sayKeptOnceGone(acc, held, [kept]);
  return true;
}

// The notice of trades and orders kept in saved runs (`held`, counted as
// {trades, orders}), once the account `acc` no longer shows them: another
// account in its place, or the account started over (a reset gives it new
// lists; trading adds to the old ones). A move that never starts the account
// over says nothing.
function sayKeptOnceGone(acc, held, runs) {
  stopKeptLook();
  const closedList = acc?.closed;
  const until = seam.nowMs() + KEPT_LOOK_FOR;
  const look = () => {
    if (S.acc !== acc || acc.closed !== closedList) {
      stopKeptLook();
      showKeptNotice(held, runs);
    } else if (seam.nowMs() >= until) stopKeptLook();
  };
  keptLook = seam.every(KEPT_LOOK_EVERY, look);
}

function stopKeptLook() {
  if (keptLook !== null) seam.cancel(keptLook);
  keptLook = null;
}

// The notice's words: the trades counted by the one rule and the orders,
// {trades, orders}, and the runs named.
export function keptWords({ trades = 0, orders = 0 }, runs) {
  const names = runs.slice(0, KEPT_RUNS_MOST).map(isolate);
  const one = names.length === 1;
  const where = one ? { name: names[0] } : { names: listed(names) };
  if (!orders) {
    const words = trades === 1 ? (one ? SAID.keptOne : SAID.keptOneIn) : one ? SAID.keptMany : SAID.keptManyIn;
    return filled(words, { n: counted(trades), ...where });
  }
  if (!trades && orders === 1) return filled(one ? SAID.keptOrder : SAID.keptOrderIn, where);
  return filled(one ? SAID.keptWhat : SAID.keptWhatIn, { what: lossText({ trades, orders }), ...where });
}

// The notice over the page: it stays until the trader closes it or opens a
// run from it. Through the seam, so tests read what it says.
function showKeptNotice(held, runs) {
  seam.notice(keptWords(held, runs), runs.slice(0, KEPT_RUNS_MOST));
}

// The notice on the page: a button opening each run ("Open it" for one),
// and "Got it".
function showNotice(text, runs) {
  const buttons = runs.map((name) => ({
    label: runs.length === 1 ? t(SAID.openIt) : filled(SAID.openNamed, { name: isolate(name) }),
    open: (button) => openRun(name, button),
  }));
  drawKeptNotice(text, buttons, t(SAID.gotIt));
}

// Opens a listed run: "opened", "stayed", "refused", "dropped", "failed" or
// "busy", for the window and its tests. `button` is disabled meanwhile.
export async function openRun(name, button = null) {
  if (opening) return "busy";
  const refuse = (text) => seam.toast(text, 6000, "refuse");
  if (S.challenge) {
    refuse(t(SAID.sharedPlayed));
    return "refused";
  }
  if (seam.prop()?.present) {
    refuse(t(SAID.propOpen));
    return "refused";
  }
  if (seam.sessionNotBack()) return "refused";
  opening = true;
  if (button) button.disabled = true;
  try {
    const go = await askBeforeWipe({ title: t(SAID.openTitle), lead: t(SAID.openLead), ok: t(SAID.openIt), opening: name });
    if (!go) return "stayed";
    const record = await seam.api.loadSession(name);
    const result = await applySnapshot(record, { run: true });
    if (result === "dropped") return "dropped";
    if (result === false) {
      refuse(t(SAID.noHistory));
      return "refused";
    }
    await seam.closeModals();
    // a notice of trades kept in saved runs speaks of an account now gone
    dropKeptNotice();
    seam.toast(filled(SAID.opened, { name: isolate(name) }), 5000);
    return "opened";
  } catch (e) {
    refuse(await phraseOf(e));
    return "failed";
  } finally {
    if (button) button.disabled = false;
    opening = false;
  }
}

// Deletes a listed run once the trader agrees: whether it was asked for.
export async function deleteRun(name) {
  const yes = await seam.confirm({
    title: t(SAID.deleteRunTitle),
    body: t(SAID.deleteRunBody),
    strong: String(name),
    ok: t(SAID.deleteIt),
    cancel: t(SAID.keepRun),
    danger: true,
  });
  if (!yes) return false;
  try {
    await seam.api.deleteSession(name);
  } catch (e) {
    seam.toast(await phraseOf(e), 6000, "refuse");
  }
  return true;
}

// ---- The sessions window ------------------------------------------------------

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// The bin, drawn so that no font is needed (the page's own markup).
const BIN_FACE =
  '<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.4" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M2.5 4h11M6 4V2.5h4V4M4 4l.8 9.5h6.4L12 4M6.8 6.5v5M9.2 6.5v5"/></svg>';

function make(tag, props = {}, kids = []) {
  const el = globalThis.document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "text") el.textContent = v;
    else if (k === "className") el.className = v;
    else el.setAttribute(k, v);
  }
  el.append(...kids);
  return el;
}

function sayInWindow(text, tone) {
  const line = byId("sessSaid");
  if (!line) return;
  line.textContent = text;
  line.dataset.tone = tone || "";
}

// Draws the list of kept runs, newest first. Names are file names and are
// set as text.
export async function drawList() {
  const list = byId("sessList");
  if (!list) return;
  let answer;
  try {
    answer = await seam.api.sessions();
  } catch {
    list.replaceChildren(make("div", { className: "sess-note", text: t(SAID.listFailed) }));
    return;
  }
  const rows = Array.isArray(answer?.sessions) ? answer.sessions : [];
  const unread = Number(answer?.unreadable) || 0;
  const out = [];
  if (unread > 0) out.push(make("div", { className: "sess-note sess-unread", text: unreadRuns(unread) }));
  if (!rows.length && !unread) out.push(make("div", { className: "sess-note", text: t(SAID.nothingSaved) }));
  for (const row of rows) {
    const name = String(row?.name ?? "");
    const bits = [ltr(String(row?.symbol || "?")), " · ", countedAs(Number(row?.trades) || 0, SAID.trade, SAID.trades)];
    if (Number(row?.bytes) > 0) bits.push(" · ", sizeText(Number(row.bytes)));
    const open = make("button", { className: "chip", text: t(SAID.openIt) });
    open.onclick = () => openRun(name, open);
    const bin = make("button", { className: "chip sess-bin", title: t(SAID.deleteTitle), "aria-label": t(SAID.deleteTitle) });
    bin.innerHTML = BIN_FACE;
    bin.onclick = async () => {
      if (await deleteRun(name)) await drawList();
    };
    out.push(
      make("div", { className: "sess-row" }, [
        make("div", { className: "sess-what" }, [make("b", { text: name }), make("span", { className: "sess-meta", text: bits.join("") })]),
        make("div", { className: "sess-do" }, [open, bin]),
      ]),
    );
  }
  list.replaceChildren(...out);
  seam.refreshLabSessions();
}

export async function openWindow() {
  if (!S.inst || !S.acc) {
    seam.toast(t(SAID.openFirst), 5000, "refuse");
    return false;
  }
  const field = byId("sessName");
  if (field) {
    field.maxLength = RUN_NAME_MOST;
    field.value = defaultName();
  }
  sayInWindow("", "");
  const line = byId("sessKeeps");
  if (line) line.textContent = describeKeep();
  const sheet = byId("sessions");
  sheet?.classList.remove("hidden");
  const { retranslate } = await import("../core/dom.js");
  if (sheet) retranslate(sheet);
  await drawList();
  return true;
}

async function saveFromWindow() {
  const button = byId("sessSave");
  const name = String(byId("sessName")?.value ?? "").trim();
  if (!name) {
    sayInWindow(t(SAID.giveName), "refuse");
    return;
  }
  if (button) button.disabled = true;
  try {
    if (await keepThisRun(name, sayInWindow)) await drawList();
  } finally {
    if (button) button.disabled = false;
  }
}

// The lab's keep button: the run kept under its default name, said in
// toasts, then the lab's list refilled with it selected.
export async function keepFromLab() {
  if (!S.inst || !S.acc) {
    seam.toast(t(SAID.openFirst), 5000, "refuse");
    return undefined;
  }
  const button = byId("vsSaveHere");
  if (button) button.disabled = true;
  let kept;
  try {
    kept = await keepThisRun(defaultName());
  } finally {
    if (button) button.disabled = false;
  }
  if (kept) await seam.refreshLabSessions(kept);
  return kept;
}

function wireWindow() {
  const doc = globalThis.document;
  if (!doc) return;
  const wire = () => {
    byId("btnSessions")?.addEventListener("click", () => openWindow());
    byId("sessSave")?.addEventListener("click", () => saveFromWindow());
    byId("vsSaveHere")?.addEventListener("click", () => keepFromLab());
    byId("sessName")?.addEventListener("keydown", (e) => {
      if (e.key === "Enter") saveFromWindow();
    });
  };
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", wire, { once: true });
  else wire();
}

wireWindow();
