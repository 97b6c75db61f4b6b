// Updates from the page's side: the check answer in the version row and as
// the Update chip, the update sheet that downloads, proves and starts the
// installer, the page's own heartbeat, and a reload that first makes sure
// the back end still answers.
//
// Overlapping work is ordered by two counters: a download attempt or a
// watcher whose number is no longer the newest stops touching the sheet.
// Texts from the back end are set as text, never as markup; the installer's
// address is never shown.

import { at, api, NO_ANSWER, keyRefusedIn, keyOutOfDate, noteAnswer, noteNoAnswer, serverAnswering } from "../core/data.js";
import { toast, retranslate } from "../core/dom.js";
import { t, tf, language, joint } from "../core/i18n.js";
import { faNum } from "../core/fmt.js";
import { figures } from "../chart/chart.js";
import { serverPhrase } from "../account/account.js";
import { S } from "../chart/state.js";
import { WEB, bootedWith } from "../core/webmode.js";

export const STOPPED = "The background part of the program has stopped. Close it and open it again.";
export const WEB_STOPPED = "The server could not be reached. Try again in a moment.";
const STOPPED_FOR = 9000;

export const ASK_WITHIN = 45000;
export const NOT_NOW = "Could not ask the update server just now, so this is what it said last time.";
export const NOT_NOW_NOTHING = "Could not ask the update server just now. Try again in a few minutes.";
export const LATE = "did not answer in time";
export const SERVER_NAME = Object.freeze({ ir: "the server in Iran", world: "the server abroad" });
const SOME_SERVER = "a server";
export const REASONS = Object.freeze([
  "not there",
  "did not answer",
  "the secure connection did not verify",
  "the secure connection failed",
  "no mirror is set",
]);
const NO_REASON = "it did not work";
const REFUSED = "refused";

const POLL_EVERY = 700;
const BEAT_EVERY = 2000;
const CHECK_EVERY = 30 * 60 * 1000;
const CLOSE_AFTER = 1500;
const TOAST_FOR = 9000;

const READY_SAID = "Downloaded and checked. Press the button to install it.";
const HOW_SAID = "The button brings it down, checks it against the published release, and starts it.";
const STOPPED_SAID = "The download stopped and could not be finished. Try again; everything fetched so far is kept.";
const NOT_STARTED_SAID = "The installer would not start.";
const BUSY_SAID = "A download is still running. Let it finish, then press this again.";
const OPEN_SAID = "The installer is open. This window closes when it takes over.";
const UNCHANGED_SAID = "Nothing has been changed. You can press it again.";
const KEPT_SAID = "The new version is downloaded and checked. Press Update when you want it installed.";
const STARTING_SAID = "Checked against the published release. Starting the installer…";

// An element of the page by its id; none outside a page.
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

let _alivePending = false;
let _attempt = 0;
let _watch = 0;

// ---- The page's own heartbeat and the safe reload ----------------------

// The heartbeat goes on while the program counts as gone: it is what finds
// the program again once it has started anew. Once the program has refused
// this window's key it stops: no answer of a later start would take it back.
async function beat(keepalive) {
  if (_alivePending || keyOutOfDate()) return;
  _alivePending = true;
  try {
    const res = await fetch(at("/api/alive"), { cache: "no-store", keepalive });
    noteAnswer();
    await keyRefusedIn(res, "/api/alive");
  } catch {
    // A missed beat counts with the page's other unanswered requests; the
    // next one tries again.
    noteNoAnswer();
  } finally {
    _alivePending = false;
  }
}

// Reloads the page only while the back end answers: a page reloaded with
// the back end gone would come back as an error page and lose the window.
// A back end that refuses this window's key answers all the same (it was
// started again): the page's files need no key, so the reload comes back.
// Resolves whether it reloaded.
export async function safeReload() {
  let alive = false;
  try {
    const res = await fetch(at("/api/alive"), { cache: "no-store" });
    noteAnswer();
    alive = res.ok || (await keyRefusedIn(res, "/api/alive"));
  } catch {
    alive = false;
  }
  if (!alive) {
    toast(WEB ? WEB_STOPPED : STOPPED, STOPPED_FOR, "refuse");
    return false;
  }
  globalThis.__qvReloading = true;
  globalThis.location.reload();
  return true;
}

export function reloadPage() {
  safeReload().catch(() => {});
}

// ---- Asking --------------------------------------------------------------

// The first of `promise` and a timer of `ms`; a timer that wins fails with
// an error marked late. The request behind `promise` goes on by itself.
export function inTime(promise, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const e = new Error(LATE);
      e.late = true;
      reject(e);
    }, ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

function chip() {
  return byId("btnUpdate");
}

export async function askAboutUpdate(force = false, startup = false) {
  if (WEB) return null;
  const query = force ? "?force=1" : startup ? "?startup=1" : "";
  let got;
  try {
    got = await inTime(
      fetch(at("/api/update" + query), { cache: "no-store" }).then((res) => res.json()),
      ASK_WITHIN,
    );
  } catch (e) {
    if (!e?.late) return null;
    const had = S.update?.version ? { ...S.update, not_now: true } : null;
    const answer = had ?? { ok: false, newer: false, current: S.version, not_now: true, problem: LATE };
    showVersion(answer);
    return answer;
  }
  if (!got || typeof got !== "object") return null;
  S.update = got;
  const button = chip();
  if (button) {
    button.hidden = !got.newer;
    if (got.version) button.dataset.version = String(got.version);
  }
  showVersion(got);
  return got;
}

// The check's problem text in words for people, piece by piece.
export function whyNot(problem) {
  const reason = (text) => {
    const said = String(text).trim();
    if (REASONS.includes(said)) return t(said);
    if (/^refused\b/.test(said)) return t(REFUSED);
    return t(NO_REASON);
  };
  const pieces = String(problem ?? "")
    .split(";")
    .map((p) => p.trim())
    .filter(Boolean)
    .map((piece) => {
      const cut = piece.indexOf(": ");
      if (cut < 0) return reason(piece);
      const id = piece.slice(0, cut).trim().split(/\s+/)[0];
      const who = t(SERVER_NAME[id] ?? SOME_SERVER);
      return tf("{who}: {why}", { who, why: reason(piece.slice(cut + 2)) });
    });
  return pieces.join(language() === "fa" ? "؛ " : "; ");
}

// ---- The version row (in the account window) and the title bar ---------

export function showVersion(answer) {
  const state = byId("verState");
  const say = byId("verSay");
  if (!state || !say) return;
  const got = answer ?? S.update ?? {};
  state.textContent = faNum(got.current || S.version || "—");
  say.className = "versay";
  say.removeAttribute("title");
  say.textContent = "";
  if (got.ok === undefined) return;
  if (WEB) return;
  if (got.newer) {
    say.classList.add("good");
    const v = figures(faNum(got.version ?? ""));
    say.textContent = got.channel === "early" ? tf("{v} is out, early", { v }) : tf("{v} is out", { v });
    if (got.not_now) say.title = t(NOT_NOW);
    const button = chip();
    if (button) button.hidden = false;
  } else if (got.ok && !got.not_now) {
    say.classList.add("quiet");
    say.textContent = t("Latest");
    if (got.problem) say.title = whyNot(got.problem);
  } else {
    say.classList.add("warn");
    say.textContent = t("Could not ask");
    if (got.problem) say.title = whyNot(got.problem);
  }
}

export function showVersionEverywhere(version) {
  if (!version) return;
  const where = byId("tbVer");
  if (where) where.textContent = faNum(version);
  globalThis.document.title = WEB ? t("Tolmar") : "Tolmar " + version;
}

// In the web version, remembers the build the server served at start, so a
// later deployment can be told from it (the first build given stays).
// Answers the build kept; outside the web version nothing is kept.
export function keepBootBuild(b) {
  if (!WEB) return "";
  return bootedWith(b);
}

// The "Check for updates" button of the version row, wherever the row is.
async function checkFromTheRow(button) {
  button.disabled = true;
  const say = byId("verSay");
  if (say) {
    say.className = "versay quiet";
    say.removeAttribute("title");
    say.textContent = t("Asking…");
  }
  try {
    const got = await askAboutUpdate(true);
    showVersion(got ?? { ok: false, current: S.version, problem: NO_ANSWER });
  } finally {
    button.disabled = false;
  }
}

// ---- The update sheet ------------------------------------------------------

const mb = (bytes) => faNum((Number(bytes || 0) / 1000000).toFixed(1));

// The sheet's line of megabytes for a byte count, for the size of a release.
export function sizeText(bytes) {
  return tf("{n} MB", { n: mb(bytes) });
}

// The status line of a download's progress, and the bar's fill in per cent
// (null when the size is not known).
export function progressText(snap) {
  const total = Number(snap?.total || 0);
  const done = Number(snap?.done || 0);
  if (total > 0) {
    return { fill: Math.min(100, (done / total) * 100), said: tf("{done} of {total} MB", { done: mb(done), total: mb(total) }) };
  }
  return { fill: null, said: tf("{done} MB", { done: mb(done) }) };
}

const sheet = () => byId("update");
const sheetHidden = () => sheet()?.classList.contains("hidden") ?? true;

function bar(shown, fill) {
  const b = byId("upBar");
  if (!b) return;
  b.hidden = !shown;
  if (fill != null && b.firstElementChild) b.firstElementChild.style.width = `${fill}%`;
}

function say(text, warn = false) {
  const s = byId("upSay");
  if (!s) return;
  s.hidden = !text;
  s.textContent = text;
  s.classList.toggle("warn", warn);
}

export function showProgress(snap) {
  const { fill, said } = progressText(snap);
  bar(true, fill);
  say(said);
}

function failedSaid(snap) {
  return t(snap?.message || STOPPED_SAID);
}

function finish() {
  bar(true, 100);
  say(t(READY_SAID));
}

export async function watchDownload(first, mine) {
  bar(true, 0);
  showProgress(first);
  for (;;) {
    await new Promise((r) => setTimeout(r, POLL_EVERY));
    if (mine !== _watch || sheetHidden()) return;
    let snap;
    try {
      snap = await api.updateJob();
    } catch {
      return;
    }
    if (mine !== _watch) return;
    showProgress(snap);
    if (snap.finished) {
      if ((snap.failed?.length ?? 0) > 0 || snap.started === false) {
        bar(false);
        say(failedSaid(snap), true);
      } else {
        finish();
      }
      return;
    }
  }
}

// A refused snapshot or answer fails with the sentence it carries.
function refused(got) {
  if (got?.started === false) throw new Error(got.message || got.problem || NOT_STARTED_SAID);
  return got;
}

export async function fetchUpdate() {
  const mine = ++_attempt;
  _watch++;
  const button = byId("upGet");
  if (button) button.disabled = true;
  bar(true, 0);
  say(t("Starting…"));
  try {
    let snap = refused(await api.updateFetch());
    showProgress(snap);
    while (!snap.finished) {
      await new Promise((r) => setTimeout(r, POLL_EVERY));
      snap = refused(await api.updateJob());
      if (mine === _attempt && !sheetHidden()) showProgress(snap);
    }
    if ((snap.failed?.length ?? 0) > 0) throw new Error(snap.message || snap.failed[0]);
    bar(true, 100);
    if (mine !== _attempt || sheetHidden()) {
      if (mine === _attempt) {
        if (button) button.disabled = false;
        bar(false);
        say("");
      }
      if (sheetHidden()) toast(KEPT_SAID, TOAST_FOR);
      return;
    }
    say(t(STARTING_SAID));
    const ran = await api.updateRun();
    if (ran?.started === false) throw new Error(ran.problem === "busy" ? BUSY_SAID : NOT_STARTED_SAID);
    say(t(OPEN_SAID));
    setTimeout(() => {
      try {
        globalThis.close();
      } catch {
        // The back end ends the process in any case.
      }
    }, CLOSE_AFTER);
  } catch (e) {
    if (mine !== _attempt) return;
    bar(false);
    if (button) button.disabled = false;
    say(`${serverPhrase(e)} ${t(UNCHANGED_SAID)}`, true);
  }
}

function strong(text) {
  const b = globalThis.document.createElement("b");
  b.textContent = text;
  return b;
}

// The Update chip, and the stopped card's install button: a forced check,
// then the sheet with both versions, the size, the notes and the button.
export async function openUpdateSheet() {
  let got = await askAboutUpdate(true);
  if (!got || !got.version) got = S.update ?? {};
  const what = byId("upWhat");
  if (what) {
    const parts = [
      t("You have") + " ",
      strong(figures(faNum(got.current || S.version || "—"))),
      ". " + t("The newest is") + " ",
      strong(figures(faNum(got.version || "—"))),
    ];
    if (Number(got.installer_bytes || 0) > 0) parts.push(joint() + sizeText(got.installer_bytes));
    parts.push(".");
    what.replaceChildren(...parts);
  }
  const how = byId("upHow");
  if (how) how.textContent = t(HOW_SAID);
  const button = byId("upGet");
  if (button) {
    button.hidden = !got.url;
    button.disabled = false;
  }
  bar(false, 0);
  say("");
  const mine = ++_watch;
  if (got.job && got.downloading) {
    watchDownload(got.job, mine);
  } else if (got.job && got.ready) {
    say(t(READY_SAID));
  } else if (got.not_now || got.ok === false) {
    say(t(got.version ? NOT_NOW : NOT_NOW_NOTHING));
  }
  const notesText = (language() === "fa" && got.notes_fa) || got.notes || "";
  const notes = byId("upNotes");
  if (notes) {
    notes.hidden = !notesText;
    notes.textContent = notesText;
  }
  const out = byId("upOut");
  if (out) out.replaceChildren();
  sheet()?.classList.remove("hidden");
  retranslate(sheet());
}

function notNow() {
  _attempt++;
  _watch++;
  sheet()?.classList.add("hidden");
}

// ---- Wiring, once the module has loaded in a page --------------------------

function wire() {
  const doc = globalThis.document;
  chip()?.addEventListener("click", () => openUpdateSheet().catch(() => {}));
  byId("upGet")?.addEventListener("click", () => fetchUpdate());
  byId("upLater")?.addEventListener("click", notNow);
  // The version row belongs to the account window, which may draw it later.
  doc.addEventListener("click", (e) => {
    const button = e.target?.closest?.("#verCheck");
    if (button && !button.disabled) checkFromTheRow(button).catch(() => {});
  });
  beat(false);
  setInterval(() => beat(true), BEAT_EVERY);
  setInterval(() => {
    if (serverAnswering()) askAboutUpdate().catch(() => {});
  }, CHECK_EVERY);
}

if (globalThis.document && !WEB) wire();
