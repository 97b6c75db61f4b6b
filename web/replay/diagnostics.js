// The diagnostics, a support tool: it notices when the page was slow or
// froze, keeps the last hundred such moments in storage, flashes a small
// notice when one was long, and on Ctrl+Shift+D opens an overlay, with its
// own style sheet, listing the faults of the shared event log and the slow
// moments, with a plain-text report to save or copy. Other modules name what
// they are doing (`diagAction`) and time their own work (`perfMarkA`,
// `diagRecord`), so the records say what was going on. None of it depends on
// the replay; the replay engine (clock.js) re-exports it, where the page has
// long imported it from.
//
// Importing it in a page starts the watches; node's tests start them with
// fakes.

import { S, chart } from "../chart/state.js";
import { api } from "../core/data.js";
import { toast, retranslate } from "../core/dom.js";
import { t, tf as filled, language } from "../core/i18n.js";
import { Log } from "../core/log.js";
import { pressedKey } from "../widgets/keymap.js";

const two = (n) => String(n).padStart(2, "0");

export const DIAG_KEY = "diag.slow.v1";
export const SLOW_KEPT = 100;
export const STALL_FLOOR = 2000;
export const STALL_EVERY = 1000;
export const FREEZE_EVERY = 250;
export const FREEZE_FLOOR = 200;
export const LONGTASK_FLOOR = 120;
export const OP_FLOOR = 40;
export const NOTICE_AT = 600;
export const NOTICE_FOR = 4000;
// How much the overlay and the report show.
export const FAULTS_SHOWN = 12;
export const SLOW_SHOWN = 40;
export const BEFORE_SHOWN = 14;
const MSG_SHOWN = 120;

const DIAG_SAID = Object.freeze({
  title: "Diagnostics",
  save: "Save to a file",
  copy: "Copy",
  clear: "Clear",
  close: "Close",
  note: "What went wrong, and what was slow. Press <b>Save to a file</b> and send us the file, or <b>Copy</b> and paste it to us. Passwords and other secrets are taken out on the way in.",
  fault: "Fault",
  where: "Where",
  said: "What it said",
  when: "When",
  noFaults: "Nothing went wrong in this run.",
  slowHead: "And what was slow:",
  took: "Took",
  kind: "Kind",
  what: "What",
  noSlow: "Nothing slow recorded yet — good.",
  saved: "Saved",
  savedTo: "Saved to {where}",
  notSaved: "Could not save it",
  copied: "Copied",
  notCopied: "Select the table and copy it",
});

function readSlow() {
  try {
    const rows = JSON.parse(globalThis.localStorage?.getItem(DIAG_KEY) ?? "[]");
    return Array.isArray(rows) ? rows.filter((r) => r && typeof r === "object").slice(-SLOW_KEPT) : [];
  } catch {
    return [];
  }
}

// The slow list (oldest first) and what the page is doing now.
export const DIAG = { slow: readSlow(), lastAction: "idle", notice: "" };
// The event-log rows the overlay last loaded.
export let LOGGED = [];

// The high-resolution clock the watches and `perfMarkA` read.
let hrNow = () => globalThis.performance?.now() ?? Date.now();

// Names what the page is doing now, for the records of slow work.
export function diagAction(label) {
  DIAG.lastAction = String(label ?? "");
}

// Keeps one slow record among the last hundred; a long one shows the notice.
export function diagRecord(kind, label, ms) {
  try {
    const record = { kind: String(kind), label: String(label ?? ""), ms: Math.round(Number(ms) || 0), at: Date.now() };
    DIAG.slow.push(record);
    if (DIAG.slow.length > SLOW_KEPT) DIAG.slow.splice(0, DIAG.slow.length - SLOW_KEPT);
    try {
      globalThis.localStorage?.setItem(DIAG_KEY, JSON.stringify(DIAG.slow));
    } catch {
      // Storage refused: the list lives in memory alone.
    }
    if (record.ms >= NOTICE_AT) showNotice(record);
  } catch {
    // A record of slow work never makes work fail.
  }
}

// Runs `operation` (asynchronous) as `label`, and records it when it took
// 40 ms or more, failed or not.
export async function perfMarkA(label, operation) {
  diagAction(label);
  const started = hrNow();
  try {
    return await operation();
  } finally {
    const ms = hrNow() - started;
    if (ms >= OP_FLOOR) diagRecord("op", label, ms);
  }
}

// ---- The watches ------------------------------------------------------------

const doc = () => globalThis.document;

// Starts the stall and freeze watches, the long-task observer, the key chord
// and the style rules; the page starts them at load, tests with fakes. `now`
// is the high-resolution clock, `hidden` whether the page is hidden.
export function startDiag({
  now = hrNow,
  hidden = () => doc()?.visibilityState === "hidden",
  Observer = globalThis.PerformanceObserver,
  page = doc(),
} = {}) {
  hrNow = now;
  let lastWall = Date.now();
  const stall = setInterval(() => {
    const at = Date.now();
    const gap = at - lastWall;
    lastWall = at;
    if (gap >= STALL_FLOOR) {
      diagRecord("stall", `nothing answered for ${Math.round(gap / 1000)}s, last doing: ${DIAG.lastAction}`, gap);
    }
  }, STALL_EVERY);
  let lastRun = now();
  const freeze = setInterval(() => {
    const at = now();
    const gap = at - lastRun - FREEZE_EVERY;
    lastRun = at;
    if (hidden()) return;
    if (gap >= FREEZE_FLOOR) diagRecord("freeze", DIAG.lastAction || "unknown", gap);
  }, FREEZE_EVERY);
  let observer = null;
  try {
    if (Observer?.supportedEntryTypes?.includes("longtask")) {
      observer = new Observer((list) => {
        for (const entry of list.getEntries()) {
          if (entry.duration >= LONGTASK_FLOOR) diagRecord("longtask", DIAG.lastAction || "longtask", entry.duration);
        }
      });
      observer.observe({ entryTypes: ["longtask"] });
    }
  } catch {
    observer = null;
  }
  const chord = (e) => {
    // Escape closes the overlay first, and only the overlay
    if (e.key === "Escape" && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey && diagShown()) {
      e.preventDefault();
      e.stopImmediatePropagation();
      hideDiag();
      return;
    }
    if (!e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey || pressedKey(e) !== "d") return;
    e.preventDefault();
    e.stopPropagation();
    openDiag();
  };
  page?.addEventListener?.("keydown", chord, true);
  if (page?.head && !page.getElementById("diagStyle")) {
    const style = page.createElement("style");
    style.id = "diagStyle";
    style.textContent = DIAG_STYLE;
    page.head.append(style);
  }
  return () => {
    clearInterval(stall);
    clearInterval(freeze);
    observer?.disconnect();
    page?.removeEventListener?.("keydown", chord, true);
  };
}

// The notice and the report set their own face, with the page's symbol
// faces first: the notice's stopwatch is drawn from them, as every icon of
// the page is, never from a face the system may lack.
const DIAG_STYLE = `
#diagToast{position:fixed;left:50%;bottom:22px;z-index:100000;transform:translate(-50%,20px);opacity:0;
background:#2a2a30;color:#eee;border:1px solid #444;border-radius:8px;padding:8px 14px;
box-shadow:0 6px 24px rgba(0,0,0,.45);font:12px var(--symbols),system-ui,sans-serif;cursor:pointer;
transition:opacity .2s,transform .2s;pointer-events:none;unicode-bidi:plaintext;white-space:nowrap}
#diagToast.on{opacity:1;transform:translate(-50%,0);pointer-events:auto}
#diagOverlay{position:fixed;inset:0;z-index:100001;background:rgba(0,0,0,.55);display:flex;align-items:center;justify-content:center}
#diagOverlay[hidden]{display:none}
.diagsheet{width:640px;max-width:94vw;max-height:80vh;overflow:auto;box-sizing:border-box;background:#1c1c22;color:#eee;
border:1px solid #444;border-radius:12px;padding:16px;font:13px var(--symbols),system-ui,sans-serif;user-select:text}
body.fa .diagsheet{direction:rtl}
.diaghead{display:flex;align-items:center;gap:6px;margin-bottom:8px}
.diaghead b{font-size:14px;margin-inline-end:auto}
.diagsheet .dim{opacity:.6}
.diagsheet p{margin:0 0 12px}
.diagtbl{width:100%;border-collapse:collapse;margin-bottom:12px;font-variant-numeric:tabular-nums}
.diagtbl th,.diagtbl td{text-align:start;padding:4px 8px;border-bottom:1px solid #333;vertical-align:top;unicode-bidi:plaintext}
.diagtbl th{font-weight:600;opacity:.6}
body.fa .diagtbl th,body.fa .diagtbl td{text-align:right}
.diagtbl .mark{color:#ff6b6b;white-space:nowrap}
.diagtbl .hot{color:#ff6b6b}
.diagtbl .warm{color:#ffb454}
.diagtbl .num{white-space:nowrap}
`;

// ---- The notice ---------------------------------------------------------------

let noticeTimer = 0;

export function noticeText(record) {
  return `\u23F1 ${Math.round(record.ms)}ms \u2014 ${record.label}. Ctrl+Shift+D`;
}

function showNotice(record) {
  DIAG.notice = noticeText(record);
  const d = doc();
  if (!d?.body) return;
  let el = d.getElementById("diagToast");
  if (!el) {
    el = d.createElement("div");
    el.id = "diagToast";
    el.setAttribute("role", "status");
    el.addEventListener("click", () => openDiag());
    d.body.append(el);
  }
  el.textContent = DIAG.notice;
  // Drawn once where it starts, so the slide is seen.
  void el.offsetWidth;
  el.classList.add("on");
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => el.classList.remove("on"), NOTICE_FOR);
}

// ---- The report ------------------------------------------------------------------

// A log row's time in milliseconds: the shared log counts seconds, the page's
// own buffer milliseconds.
export function rowMs(t) {
  const v = Number(t) || 0;
  return v > 1e11 ? v : v * 1000;
}


export function timeOfDay(t) {
  const d = new Date(rowMs(t));
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function dateAndTime(t) {
  const d = new Date(rowMs(t));
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${timeOfDay(t)}`;
}

const isFault = (r) => r && r.lvl === "error";

// The plain-text report, in English, from its facts: `rows` (event-log rows,
// oldest first), `slow` (records, oldest first), `page` (the page's figures)
// and `now` (milliseconds).
export function diagReport({ rows = [], slow = [], page = {}, now = Date.now() } = {}) {
  const lines = [
    "Tolmar diagnostics",
    `version ${page.version || "?"}`,
    `when ${new Date(now).toISOString()}`,
    `memory ${page.memory ? `${page.memory} GB (approx)` : "not reported"}`,
    `cores ${page.cores || "not reported"}`,
    `screen ${page.screen?.width}x${page.screen?.height} at ${page.screen?.dpr}x`,
    `window ${page.window?.width}x${page.window?.height}`,
    `language ${page.language}`,
    `browser ${page.ua}`,
    `chart ${page.chart ? `${page.chart.symbol} ${page.chart.tf}` : "none open"}, ${page.candles ?? 0} candles, ${page.indicators ?? 0} indicators`,
    `trades ${page.trades ? `${page.trades.closed} closed, ${page.trades.open} open` : "no account"}`,
    "",
  ];
  const faults = rows.filter(isFault);
  if (faults.length === 0) {
    lines.push(DIAG_SAID.noFaults);
  } else {
    lines.push(`${faults.length} fault(s), newest last:`);
    for (const r of faults.slice(-FAULTS_SHOWN)) {
      lines.push(`  ${dateAndTime(r.t)}  [${r.src || "page"}] ${r.d?.mark || "?"}`);
      lines.push(`      ${r.msg ?? ""}`);
      if (r.d?.path) lines.push(`      on ${r.d.method ? `${r.d.method} ` : ""}${r.d.path}`);
      const stack = String(r.d?.stack ?? "").split("\n").map((l) => l.trim()).filter(Boolean);
      for (const l of stack.slice(0, 4)) lines.push(`      ${l}`);
    }
    const others = rows.filter((r) => r && !isFault(r));
    if (others.length) {
      lines.push("", "What was happening just before:");
      for (const r of others.slice(-BEFORE_SHOWN)) lines.push(`  ${r.area}  ${r.msg}`);
    }
  }
  lines.push("");
  const shown = slow.slice(-SLOW_SHOWN).reverse();
  if (shown.length === 0) {
    lines.push("Nothing slow was recorded.");
  } else {
    lines.push(`The ${shown.length} most recent, newest first:`);
    for (const s of shown) {
      lines.push(`  ${String(s.ms).padStart(6)} ms  ${String(s.kind).padEnd(10)}${s.label}   (${dateAndTime(s.at)})`);
    }
  }
  return lines.join("\n");
}

// The page's own figures for the report.
function pageFigures() {
  const w = globalThis;
  const nav = w.navigator ?? {};
  return {
    version: S.version,
    memory: nav.deviceMemory,
    cores: nav.hardwareConcurrency,
    screen: { width: w.screen?.width, height: w.screen?.height, dpr: w.devicePixelRatio },
    window: { width: w.innerWidth, height: w.innerHeight },
    language: language(),
    ua: nav.userAgent,
    chart: S.inst ? { symbol: S.inst.symbol, tf: S.tf } : null,
    candles: chart.bars?.length ?? 0,
    indicators: chart.indicators?.length ?? 0,
    trades: S.acc ? { closed: S.acc.closed?.length ?? 0, open: S.acc.open?.length ?? 0 } : null,
  };
}

export function reportNow() {
  return diagReport({ rows: LOGGED, slow: DIAG.slow, page: pageFigures(), now: Date.now() });
}

// ---- The overlay --------------------------------------------------------------------

function make(tag, props = {}, kids = []) {
  const el = doc().createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "text") el.textContent = v;
    else el.setAttribute(k, v);
  }
  for (const kid of kids) el.append(kid);
  return el;
}

function table(head, body, empty) {
  const rows = body.length ? body : [make("tr", {}, [make("td", { colspan: String(head.length), class: "dim", text: empty })])];
  return make("table", { class: "diagtbl" }, [
    make("thead", {}, [make("tr", {}, head.map((h) => make("th", { text: h })))]),
    make("tbody", {}, rows),
  ]);
}

function diagShown() {
  const veil = doc()?.getElementById("diagOverlay");
  return Boolean(veil && !veil.hidden);
}

function hideDiag() {
  const veil = doc()?.getElementById("diagOverlay");
  if (veil) veil.hidden = true;
}

function fill(sheet) {
  const button = (id, text) => make("button", { id, class: "chip", text });
  const save = button("diagSave", DIAG_SAID.save);
  const copy = button("diagCopy", DIAG_SAID.copy);
  const clear = button("diagClear", DIAG_SAID.clear);
  const close = button("diagClose", DIAG_SAID.close);
  const note = make("p", { class: "dim", "data-whole": "" });
  // Our own sentence with its two bold button names; nothing from outside.
  note.innerHTML = DIAG_SAID.note;

  const faults = LOGGED.filter(isFault).reverse().slice(0, FAULTS_SHOWN);
  const faultRows = faults.map((r) =>
    make("tr", {}, [
      make("td", { class: "mark", text: String(r.d?.mark || "?") }),
      make("td", { text: String(r.src || "page") }),
      make("td", { text: String(r.msg ?? "").slice(0, MSG_SHOWN) }),
      make("td", { class: "num", text: timeOfDay(r.t) }),
    ]),
  );
  const slowRows = DIAG.slow
    .slice(-SLOW_SHOWN)
    .reverse()
    .map((s) =>
      make("tr", {}, [
        make("td", { class: `num${s.ms >= NOTICE_AT ? " hot" : s.ms >= FREEZE_FLOOR ? " warm" : ""}`, text: `${s.ms} ms` }),
        make("td", { text: String(s.kind) }),
        make("td", { text: String(s.label) }),
        make("td", { class: "num", text: timeOfDay(s.at) }),
      ]),
    );
  sheet.replaceChildren(
    make("div", { class: "diaghead" }, [make("b", { text: DIAG_SAID.title }), save, copy, clear, close]),
    note,
    table([DIAG_SAID.fault, DIAG_SAID.where, DIAG_SAID.said, DIAG_SAID.when], faultRows, DIAG_SAID.noFaults),
    make("div", { class: "dim", text: DIAG_SAID.slowHead }),
    table([DIAG_SAID.took, DIAG_SAID.kind, DIAG_SAID.what, DIAG_SAID.when], slowRows, DIAG_SAID.noSlow),
  );

  save.addEventListener("click", async () => {
    try {
      const answer = await api.saveReport(reportNow());
      save.textContent = t(DIAG_SAID.saved);
      toast(filled(DIAG_SAID.savedTo, { where: answer?.path ?? "" }));
    } catch {
      save.textContent = t(DIAG_SAID.notSaved);
    }
  });
  copy.addEventListener("click", async () => {
    try {
      await globalThis.navigator.clipboard.writeText(reportNow());
      copy.textContent = t(DIAG_SAID.copied);
    } catch {
      copy.textContent = t(DIAG_SAID.notCopied);
    }
  });
  clear.addEventListener("click", () => {
    DIAG.slow.length = 0;
    try {
      globalThis.localStorage?.removeItem(DIAG_KEY);
    } catch {
      // Storage refused: the list is empty in memory all the same.
    }
    hideDiag();
  });
  close.addEventListener("click", hideDiag);
}

let opening = null;

// Opens the overlay: sends the page's rows, loads the shared log (or, when
// it cannot be reached, the page's own rows) and lists faults and slow work.
export function openDiag() {
  if (!opening) {
    opening = showDiag().finally(() => {
      opening = null;
    });
  }
  return opening;
}

async function showDiag() {
  const d = doc();
  if (!d?.body) return;
  await Log.flush(true);
  try {
    const answer = await api.log(400);
    LOGGED = Array.isArray(answer?.events) ? answer.events : Log.events();
  } catch {
    LOGGED = Log.events();
  }
  let veil = d.getElementById("diagOverlay");
  if (!veil) {
    veil = make("div", { id: "diagOverlay" }, [make("div", { class: "diagsheet", role: "dialog", "aria-label": DIAG_SAID.title })]);
    veil.addEventListener("click", (e) => {
      if (e.target === veil) hideDiag();
    });
    d.body.append(veil);
  }
  fill(veil.firstElementChild);
  retranslate(veil);
  veil.hidden = false;
}

if (globalThis.document) startDiag();
