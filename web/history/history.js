// The instrument picker and the downloads of history: the picker ("Every
// market"), grouped and searchable in English and Persian, showing what each
// instrument has on this computer or on offer; the download sheet with the
// span, size and time; the start of a download (the direct groups through
// /api/download, every other instrument from the history servers); the
// floating downloads panel; the polling of the job table while a job runs;
// and what happens when a job this page started ends. It also waits at
// start for the history servers' offer to reach the instrument list, which
// the server answers at once and fills in after its own background ask.
//
// Texts from the server (a job's stage or sentence) are set as text, never
// as markup, through the translation lookup.

import { t, tf, language, instrumentName } from "../core/i18n.js";
import { element, retranslate, toast } from "../core/dom.js";
import { faNum, pct, ltr, stampDate } from "../core/fmt.js";
import { api, at, serverAnswering } from "../core/data.js";
import { S } from "../chart/state.js";
import { WEB } from "../core/webmode.js";
import { diagAction, reloadHistory, refreshCrossRate, refreshCoinRate } from "../replay/clock.js";
import { render } from "../trade/trading.js";
import { serverPhrase } from "../account/account.js";
import { NotBuilt, notBuilt } from "../core/notyet.js";
import { up } from "../core/hooks.js";
import {
  shelves,
  grouped,
  waitingKey,
  coverText,
  humanSize,
  humanTime,
  estimate,
  percentOf,
  running,
  failed,
  dlRows,
  barWidth,
  dlKeepInside,
  cancelledSaid,
} from "./historyrules.js";

const POLL_EVERY = 1500;
const OFFER_WAIT = 1500;

// What the picker knows of the history servers' offer: "asking", "here" or "failed".
let listing = "asking";
// The settle under way; an older one that wakes up stops.
let settling = 0;
// The groups folded shut, for the page's life.
const shut = new Set();
let pollTimer = null;
// A tick still waiting for its answer: the next one is skipped, so a late
// answer cannot bring back a running row after the timer stopped.
let tickOut = false;
// Downloads started, counted so a tick that began before a start does not
// stop the timer on the job list it asked for before.
let starts = 0;
// The failed rows closed in the panel, and whether the panel itself was closed.
const dismissed = new Set();
let panelDismissed = false;
let panel = null;
let panelPlaced = false;

const doc = () => globalThis.document;
const byId = (id) => doc().getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rowFor = (symbol) => (Array.isArray(S.instruments) ? S.instruments : []).find((r) => r.symbol === symbol);

// A neighbour not built yet does nothing here; any other failure goes on.
function ifBuilt(fn) {
  try {
    return fn();
  } catch (e) {
    if (e instanceof NotBuilt) return undefined;
    throw e;
  }
}

function el(tag, className = "", text) {
  const e = doc().createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(className, text, onPress) {
  const b = el("button", className, text);
  b.type = "button";
  if (onPress) {
    b.onclick = (e) => {
      e.stopPropagation();
      onPress();
    };
  }
  return b;
}

// ---- The picker ---------------------------------------------------------------

const pickerShown = () => {
  const sheet = byId("picker");
  return Boolean(sheet) && !sheet.classList.contains("hidden");
};

function redrawOpenPicker() {
  if (pickerShown()) buildPicker(byId("pickSearch")?.value || "");
}

function dressStar(star, symbol) {
  const on = up.isWatched(symbol);
  star.textContent = on ? "★" : "☆";
  star.classList.toggle("on", on);
  // The tooltip reads the title again once the tip taken from it is gone.
  delete star.dataset.tip;
  star.title = on ? "Remove from watchlist" : "Add to watchlist";
}

function downloadButton(row, job) {
  if (WEB) {
    if (row.bars > 0) return null;
    const b = button("get", "—");
    b.disabled = true;
    b.title = waitingKey(listing, true);
    return b;
  }
  if (running(job)) {
    const p = percentOf(job);
    const b = button("get busy", p === null ? "…" : `${p}%`);
    b.disabled = true;
    return b;
  }
  if (row.offered) return button("get", t(row.bars > 0 ? "Update" : "Download"), () => askDownload(row.symbol));
  const b = button("get", "—");
  b.disabled = true;
  b.title = waitingKey(listing);
  return b;
}

function rowOf(row) {
  const job = S.jobs?.[row.symbol];
  const line = el("div", "pickrow");
  line.dataset.sym = row.symbol;
  if (S.inst?.symbol === row.symbol) line.classList.add("on");

  const star = button("pickstar", "", () => {
    up.toggleWatch(row.symbol);
    dressStar(star, row.symbol);
  });
  dressStar(star, row.symbol);
  const acts = el("span", "pickacts");
  if (row.bars > 0) acts.append(button("open", t("Open"), () => pickMarket(row.symbol)));
  const get = downloadButton(row, job);
  if (get) acts.append(get);
  const name = el("span", "nm", instrumentName(row.name ?? ""));
  name.dir = "auto";
  line.append(star, el("span", "sym", row.symbol), name, el("span", "cov", coverText(row, listing, WEB)), acts);

  if (running(job) && job.message) line.append(el("div", "jobnote", t(job.message)));
  else if (failed(job)) line.append(el("div", "joberr", job.message ? t(job.message) : t("the download failed")));
  line.onclick = () => (row.bars > 0 ? pickMarket(row.symbol) : askDownload(row.symbol));
  return line;
}

function shelfOf({ group, count, rows }) {
  const box = el("div", shut.has(group) ? "pickshelf shut" : "pickshelf");
  box.dataset.group = group;
  const head = button("pickhead", "", () => {
    if (box.classList.toggle("shut")) shut.add(group);
    else shut.delete(group);
  });
  head.append(el("b", "", t(group)), el("span", "", tf(count === 1 ? "{n} instrument" : "{n} instruments", { n: grouped(count) })));
  const cols = el("div", "pickcols");
  for (const name of ["", "Symbol", "Description", "History", "Action"]) cols.append(el("span", "", name && t(name)));
  box.append(head, cols, ...rows.map(rowOf));
  if (count > rows.length) box.append(el("div", "more", tf("{n} available — type to find one", { n: grouped(count) })));
  return box;
}

function offerNotHere() {
  const box = el("div", "pickfail", t("The history server did not answer, so the list of downloads is not here yet."));
  box.append(" ", button("chip", t("Check again"), () => settleOffered(30)));
  return box;
}

// Draws the picker's list for the search text.
export function buildPicker(filter = "") {
  const list = byId("pickList");
  if (!list) return;
  const found = shelves(S.instruments, filter);
  const out = [];
  if (listing === "failed" && !WEB) out.push(offerNotHere());
  if (!found.length) out.push(el("div", "nothing", t("Nothing matches")));
  for (const shelf of found) out.push(shelfOf(shelf));
  list.replaceChildren(...out);
  retranslate(list);
}

// Shows the picker with an empty, focused search.
export function openPicker() {
  const sheet = byId("picker");
  if (!sheet) return;
  const search = byId("pickSearch");
  if (search) search.value = "";
  buildPicker("");
  sheet.classList.remove("hidden");
  retranslate(sheet);
  search?.focus();
}

// Opens an instrument; the one already open with its minutes only closes the sheets.
export function pickMarket(symbol) {
  if (S.inst?.symbol === symbol && S.acc && S.m1?.n > 0) {
    up.closeModals();
    return undefined;
  }
  return up.selectSymbol(symbol);
}

// ---- The history servers' offer ------------------------------------------------

// Asks the instrument list again every 1.5 s until a row from the history
// servers is on offer, at most `tries` times; turns while the program is
// gone wait and count no try.
export async function settleOffered(tries = 12) {
  const mine = ++settling;
  listing = "asking";
  redrawOpenPicker();
  for (let i = 0; i < tries; i++) {
    await sleep(OFFER_WAIT);
    if (mine !== settling) return;
    if (!serverAnswering()) {
      i -= 1;
      continue;
    }
    let list;
    try {
      list = (await api.instruments())?.instruments;
    } catch {
      continue;
    }
    if (mine !== settling) return;
    if (!Array.isArray(list)) continue;
    const here = list.some((r) => r && r.offered && !r.direct);
    if (here) listing = "here";
    up.adoptInstruments(list);
    if (here) return;
  }
  listing = "failed";
  redrawOpenPicker();
}

// ---- The download sheet -------------------------------------------------------

const notAvailable = (symbol) => toast(tf("{symbol} is not available yet", { symbol: ltr(symbol) }), 0, "refuse");

// Opens the download sheet of an instrument on offer.
export function askDownload(symbol) {
  const row = rowFor(symbol);
  if (WEB) {
    if (row?.bars > 0) pickMarket(symbol);
    else notAvailable(symbol);
    return;
  }
  if (!row || !row.offered) {
    notAvailable(symbol);
    return;
  }
  const sheet = byId("getdata");
  if (!sheet) return;
  S.getting = symbol;
  const set = (id, text) => {
    const e = byId(id);
    if (e) e.textContent = text;
  };
  set("getTitle", tf("Download {symbol}", { symbol: row.symbol }));
  set(
    "getBlurb",
    tf("{name} — {from} to {to}, {n} million minutes.", {
      name: ltr(row.name ?? row.symbol),
      from: ltr(faNum(stampDate(row.offered_first))),
      to: ltr(faNum(stampDate(row.offered_last))),
      n: faNum(((Number(row.offered_bars) || 0) / 1e6).toFixed(1)),
    }),
  );
  set("getNote", t("Downloaded once and kept. Later downloads only add what is new."));
  const choice = el("div", "choice on");
  choice.append(
    el("span", "span", humanSize((Number(row.offered_bytes) || 0) / 1e6)),
    el("span", "est", tf("about {time}", { time: humanTime(estimate(row)) })),
  );
  byId("getChoices")?.replaceChildren(choice);
  const go = byId("getGo");
  if (go) {
    go.onclick = () => {
      const wanted = S.getting;
      up.closeModals();
      if (wanted) startDownload(wanted);
    };
  }
  sheet.classList.remove("hidden");
  retranslate(sheet);
}

// ---- Jobs ---------------------------------------------------------------------------

const refused = (symbol, why, ms) => toast(tf("{symbol} could not be downloaded: {why}", { symbol: ltr(symbol), why }), ms);

// Starts the download of an instrument: from the archives for a direct one,
// else from the history servers (also for a symbol with no row).
export async function startDownload(symbol) {
  if (WEB) {
    try {
      const list = (await api.instruments())?.instruments;
      if (Array.isArray(list)) up.adoptInstruments(list);
    } catch {
      // The instrument list stays as it was.
    }
    if (rowFor(symbol)?.bars > 0) pickMarket(symbol);
    return;
  }
  let job;
  try {
    job = rowFor(symbol)?.direct ? await api.download(symbol) : await api.mirrorGet(symbol);
  } catch (e) {
    refused(symbol, serverPhrase(e), 6000);
    return;
  }
  if (!job || typeof job !== "object") {
    refused(symbol, t("it failed"), 6000);
    return;
  }
  S.jobs = { ...S.jobs, [symbol]: job };
  starts += 1;
  S.awaiting.add(symbol);
  panelDismissed = false;
  drawDownloads();
  toast(tf("Downloading {symbol}…", { symbol: ltr(symbol) }));
  redrawOpenPicker();
  pollJobs();
}

// Polls the job table every 1.5 s until no job runs.
export function pollJobs() {
  if (pollTimer) return;
  pollTimer = setInterval(tick, POLL_EVERY);
}

async function tick() {
  // While the program is gone the poll waits its turns; it goes on by itself.
  if (tickOut || !serverAnswering()) return;
  tickOut = true;
  try {
    await pollOnce();
  } finally {
    tickOut = false;
  }
}

async function pollOnce() {
  const seen = starts;
  diagAction("poll downloads");
  let answer;
  try {
    answer = await api.jobs();
  } catch {
    return;
  }
  const listed = (Array.isArray(answer?.jobs) ? answer.jobs : []).filter((j) => j && typeof j.symbol === "string");
  const before = S.jobs || {};
  const now = {};
  for (const job of listed) now[job.symbol] = job;
  const ended = listed.some((j) => j.finished && !before[j.symbol]?.finished);
  S.jobs = now;
  if (ended || !S.instruments?.length) {
    try {
      const list = (await api.instruments())?.instruments;
      if (Array.isArray(list)) up.adoptInstruments(list);
    } catch {
      // The next tick or the next start asks again.
    }
  }
  drawDownloads();
  for (const job of listed) if (job.finished) jobFinished(job);
  if (!listed.some(running) && seen === starts && pollTimer) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
  drawDownloads();
  redrawOpenPicker();
}

// A job this page waited for has ended: said once, and the instrument pinned
// and opened (or its open chart reloaded).
export function jobFinished(job) {
  const symbol = job?.symbol;
  if (!S.awaiting.has(symbol)) return;
  S.awaiting.delete(symbol);
  if (job.ok === false) {
    refused(symbol, job.message ? t(job.message) : t("it failed"), 8000);
    return;
  }
  const cancelled = cancelledSaid(job);
  if (cancelled) {
    toast(cancelled, 8000);
    return;
  }
  let said = tf("{symbol}: {n} minutes ready", { symbol: ltr(symbol), n: grouped(job.bars || 0) });
  const partly = Array.isArray(job.failed) && job.failed.length > 0 && Boolean(job.message);
  if (partly) said += ` ${t(job.message)}`;
  toast(said, partly ? 8000 : 0);
  up.noteDownloaded(symbol);
  if (symbol === S.crossNeeds) refreshCrossRate(true);
  if (symbol === S.coinNeeds) refreshCoinRate(true);
  const open = S.inst;
  if (open && open.symbol === symbol && open.bars > 0) reloadOpen(symbol);
  else if (!open || !(open.bars > 0)) up.selectSymbol(symbol);
}

// The open instrument's row asked again and its chart reloaded; failures
// leave the chart as it was.
async function reloadOpen(symbol) {
  try {
    const fresh = (await api.instruments())?.instruments?.find?.((r) => r.symbol === symbol);
    if (!fresh || S.inst?.symbol !== symbol) return;
    Object.assign(S.inst, fresh);
    await reloadHistory();
    if (S.inst?.symbol === symbol) render();
  } catch {
    // The chart keeps what it shows.
  }
}

// ---- The downloads panel ------------------------------------------------------------

function areaRect() {
  const area = byId("chartWrap") || doc().querySelector("main");
  return area ? area.getBoundingClientRect() : null;
}

function closePanel() {
  for (const job of Object.values(S.jobs || {})) if (job?.finished) dismissed.add(job.symbol);
  panelDismissed = true;
  if (panel) panel.hidden = true;
}

function makePanel() {
  const box = el("div");
  box.id = "dlPanel";
  box.hidden = true;
  const head = el("div", "dlhead");
  const close = button("dlx", "✕", closePanel);
  close.title = "Close";
  head.append(el("b"), close);
  box.append(head, el("div", "dlbody"));
  (doc().querySelector("main") || doc().body).append(box);
  ifBuilt(() => up.dragBy(head, box));
  return box;
}

function panelRow(job) {
  const bad = failed(job);
  const row = el("div", bad ? "dlrow bad" : "dlrow");
  row.dataset.sym = job.symbol;
  const p = percentOf(job);
  const line = el("div", "dlline");
  line.append(el("span", "dlsym", job.symbol), el("span", "dlpct", bad ? "" : p === null ? "…" : pct(p)));
  const bar = el("div", "dlbar");
  const fill = el("i");
  fill.style.width = `${barWidth(job)}%`;
  bar.append(fill);
  row.append(line, bar);
  if (bad) row.append(el("div", "dlwhy", job.message ? t(job.message) : t("the download failed")));
  return row;
}

function keepInside(box) {
  const area = areaRect();
  if (!area) return;
  const r = box.getBoundingClientRect();
  const to = dlKeepInside(r, area, !panelPlaced);
  panelPlaced = true;
  box.style.left = `${to.left}px`;
  box.style.top = `${to.top}px`;
}

// Draws the downloads panel: a row per running job and per failed job not
// dismissed; hidden when there are none or after the person closed it.
export function drawDownloads() {
  const rows = dlRows(S.jobs, dismissed);
  if (!rows.length || panelDismissed) {
    if (panel) panel.hidden = true;
    return;
  }
  if (!panel) panel = makePanel();
  panel.querySelector(".dlhead b").textContent = t(rows.some(running) ? "Downloading" : "Downloads");
  panel.querySelector(".dlbody").replaceChildren(...rows.map(panelRow));
  panel.hidden = false;
  keepInside(panel);
  retranslate(panel);
}

// The card over the whole window for a copy that was withdrawn, or that has
// gone too long without reaching the update servers ("stale"). Texts from
// the back end are set as text.
export function showStopped(standing) {
  const stale = standing?.state === "stale";
  globalThis.document.getElementById("stopped")?.remove();
  const install = !stale && standing?.url;
  const retry = element("button", { type: "button", id: "stopRetry", className: install ? "chip" : "primary", textContent: "Check again" });
  retry.onclick = async () => {
    try {
      await fetch(at("/api/update?force=1"), { cache: "no-store" });
    } catch {
      // Whatever the check says, the reload asks again.
    }
    await up.safeReload();
  };
  const buttons = [retry];
  if (install) {
    const get = element("button", { type: "button", id: "stopUpdate", className: "primary", textContent: "Install the newest version" });
    get.onclick = () => Promise.resolve(up.openUpdateSheet()).catch(() => {});
    buttons.unshift(get);
  }
  const line = (text, props = {}) => element("p", { ...props, textContent: text });
  const card = element("div", { className: "stopcard", dir: language() === "fa" ? "rtl" : "ltr" }, [
    element("div", { className: "stoptitle", textContent: stale ? "Please connect once" : "This version has been withdrawn" }),
    line(
      stale
        ? "This copy has not been able to reach us for a while, so it cannot tell whether it is still the right one to be using."
        : "A problem was found in this version, so it has been stopped rather than left running. Sorry about that.",
    ),
    line(stale ? "Connect to the internet and open the application again. That is all it needs." : "Download the newest version and install it over this one."),
    line(
      stale
        ? "Nothing has been lost, and nothing needs reinstalling."
        : "Your history, sessions and drawings are untouched; the new version picks them up where they are.",
      { className: "sub" },
    ),
    element("div", { className: "stoprow" }, buttons),
    element("p", { id: "stopVer", className: "sub", textContent: String(standing?.current ?? "") }),
  ]);
  globalThis.document.body.append(element("div", { id: "stopped" }, [card]));
  retranslate(card);
}
