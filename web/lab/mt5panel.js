// The lab's MetaTrader tab: "Check MetaTrader" lists what the export depends
// on (the open instrument, the program's version, the terminals found, the
// export folder and whether it can be written), and "Send it to MetaTrader"
// exports the last years of the open instrument's minutes and puts them into
// the most recently used terminal, saying what to do next there or, when it
// could not, what to do by hand.
//
// The lines are built as markup by the pure functions below; every value from
// outside (names, paths, versions, the back end's sentences) is escaped.
// Nothing touches the document until `showMt5` is called.

import { t, joint } from "../core/i18n.js";
import { api } from "../core/data.js";
import { escapeHtml } from "../core/fmt.js";
import { WEB } from "../core/webmode.js";
import { serverPhrase } from "../account/account.js";
import { whole, digits } from "./labrules.js";

export const MT5_SAID = Object.freeze({
  noInstrument: "No instrument is open. Open one (top-left) with downloaded history first.",
  working: "Working…",
  writing: "Writing {symbol} ({years} years)… this can take a few seconds. Please wait.",
  inTerminal: "{bars} bars are in {terminal}.",
  navigator:
    "Open the <b>Navigator</b>, look under <b>Scripts</b> for <b>{script}</b>, and drag it onto any chart. It builds the <b>{symbol}.QV</b> symbol; then run your expert on that in the <b>Strategy Tester</b>.",
  written: "{bars} bars written to {csv}.",
  notPut: "It could not be put into MetaTrader for you",
  byHand: "Press <b>Open it</b> on the folder card below and follow the steps under it.",
  // The second step, once the open instrument names the files.
  named: "In the <b>Navigator</b>, under <b>Scripts</b>, drag <b>{script}</b> onto any chart. It builds the custom symbol <b>{symbol}</b>.",
  failed: "It did not work",
  checking: "Checking…",
  instrumentOpen: "Instrument open",
  noneOpen: "none — open one first (top-left)",
  version: "App version",
  terminal: "MetaTrader 5",
  editorFound: "MetaEditor found",
  editorMissing: "MetaEditor NOT found — the script cannot be compiled",
  noTerminal: "none found on this computer",
  folder: "Export folder",
  writable: "Folder writable",
  yes: "yes",
  no: "no",
  unknown: "unknown",
  files: "Files there now",
  noFiles: "(none yet)",
});

const S = MT5_SAID;

// One year in the send's arithmetic: 365 days.
export const YEAR = 31536000;
export const DEFAULT_YEARS = 3;
export const MAX_YEARS = 30;

// The years box as a whole number of years: 3 when empty, 0 or not a
// number, else 1 to 30.
export function yearsOf(text) {
  const n = Math.trunc(Number(String(text ?? "").trim()));
  if (!Number.isFinite(n) || n === 0) return DEFAULT_YEARS;
  return Math.min(MAX_YEARS, Math.max(1, n));
}

// The start of the sent range: that many years before the last bar, never
// before 1970.
export function fromOf(last, years) {
  const end = Number(last);
  return Math.max(0, (Number.isFinite(end) ? Math.floor(end) : 0) - years * YEAR);
}

// A translated sentence with its places filled by escaped (or already made)
// markup. `markup` says whether the sentence itself carries markup of ours.
function fill(key, values = {}, markup = false) {
  const said = markup ? String(t(key)) : escapeHtml(t(key));
  return said.replace(/\{([^{}]+)\}/g, (w, name) => (Object.hasOwn(values, name) ? values[name] : w));
}

const esc = (v) => escapeHtml(v);
// A name or path kept in its own direction inside a Persian line.
const iso = (v) => `<bdi>${esc(v)}</bdi>`;
const label = (key) => esc(t(key)) + ": ";
const tone = (cls, html, bold = false) => (bold ? `<b class="${cls}">${html}</b>` : `<span class="${cls}">${html}</span>`);

// The words of a refused or failed request, in the user's language.
export function errorOf(e) {
  return serverPhrase(e) || String(e?.message ?? e ?? "");
}

// ---- Send ---------------------------------------------------------------------

export function writingLine(symbol, years) {
  return fill(S.writing, { symbol: esc(symbol), years: esc(digits(years)) });
}

// The send's answer as markup.
export function sendLines(answer, symbol) {
  const a = answer && typeof answer === "object" ? answer : {};
  const bars = `<b>${esc(whole(Number(a.bars) || 0))}</b>`;
  if (a.installed) {
    const script = String(a.script ?? "").replace(/\.mq5$/, "");
    return [
      tone("up", "✓ " + fill(S.inTerminal, { bars, terminal: `<b>${iso(a.terminal ?? "")}</b>` }), true),
      fill(S.navigator, { script: iso(script), symbol: esc(symbol) }, true),
    ].join("<br>");
  }
  const why = a.why ? ": " + esc(t(String(a.why))) : "";
  return [
    tone("up", "✓ " + fill(S.written, { bars, csv: iso(a.csv ?? "") }), true),
    tone("down", esc(t(S.notPut)) + why + "."),
    fill(S.byHand, {}, true),
  ].join("<br>");
}

export function failedLine(e) {
  return tone("down", esc(t(S.failed))) + ": " + esc(errorOf(e));
}

// The step that names the import script and the symbol it builds, for the
// open instrument (the script as the send named it, when it did).
export function namedStep(symbol, script = "") {
  const sym = String(symbol ?? "").toUpperCase();
  const name = String(script || `Import_${sym}`).replace(/\.mq5$/, "");
  return fill(S.named, { script: iso(name), symbol: iso(`${sym}.QV`) }, true);
}

// ---- Check --------------------------------------------------------------------

// The diagnosis as lines of markup, after the open instrument's line.
export function checkLines(symbol, diag) {
  const d = diag && typeof diag === "object" ? diag : {};
  const lines = [label(S.instrumentOpen) + (symbol ? tone("up", iso(symbol)) : tone("down", esc(t(S.noneOpen))))];
  lines.push(label(S.version) + iso(d.version || "?"));
  const terminals = Array.isArray(d.terminals) ? d.terminals : [];
  for (const term of terminals) {
    const editor = term?.editor ? tone("up", esc(t(S.editorFound))) : tone("down", esc(t(S.editorMissing)), true);
    lines.push(label(S.terminal) + tone("up", iso(term?.name ?? "")) + " · " + editor);
  }
  if (!terminals.length) lines.push(label(S.terminal) + tone("down", esc(t(S.noTerminal))));
  lines.push(label(S.folder) + iso(d.dir || "?"));
  const writable = d.writable
    ? tone("up", esc(t(S.yes)))
    : tone("down", esc(t(S.no))) + esc(joint(": ")) + esc(d.error ? t(String(d.error)) : t(S.unknown));
  lines.push(label(S.writable) + writable);
  const files = Array.isArray(d.files) ? d.files : [];
  lines.push(label(S.files) + (files.length ? files.map(iso).join(", ") : esc(t(S.noFiles))));
  return lines.join("<br>");
}

// A diagnosis that could not be asked at all: an older back end, most likely.
export function unreachableLine(e) {
  return tone("down", "Backend not reachable: " + esc(e?.message ?? e ?? ""), true) + " — you are probably on an older version; install the newest first.";
}

// ---- The tab ------------------------------------------------------------------

let host = null;
const wired = new WeakSet();

const byId = (id) => globalThis.document.getElementById(id);

function say(html) {
  const out = byId("mt5Out");
  if (out) out.innerHTML = html;
}

const openSymbol = () => (host && host.inst && typeof host.inst.symbol === "string" ? host.inst.symbol : "");

async function send() {
  if (WEB) return;
  const button = byId("mt5Send");
  if (!button || button.disabled) return;
  const inst = host?.inst;
  const symbol = openSymbol();
  if (!symbol) {
    say(tone("down", esc(t(S.noInstrument))));
    return;
  }
  const years = yearsOf(byId("mt5Years")?.value);
  const from = fromOf(inst.last, years);
  const text = button.textContent;
  button.disabled = true;
  button.textContent = t(S.working);
  say(writingLine(symbol, years));
  try {
    const answer = await api.mt5send(symbol, "M1", from, 0, "");
    say(sendLines(answer, symbol));
    nameSteps(symbol, answer?.script);
    // The files are there now: the folder card says so.
    if (shown) globalThis.window?.APP?.drawFolders?.(shown);
  } catch (e) {
    say(failedLine(e));
  } finally {
    button.disabled = false;
    button.textContent = text;
  }
}

async function check() {
  if (WEB) return;
  const symbol = openSymbol();
  say(esc(t(S.checking)));
  let diag;
  try {
    diag = await api.mt5diag();
  } catch (e) {
    say(unreachableLine(e));
    return;
  }
  say(checkLines(symbol, diag));
}

let shown = null;

// The steps' placeholder names replaced by the open instrument's files.
function nameSteps(symbol, script) {
  const step = byId("mt5StepNames");
  if (!step || !symbol) return;
  step.removeAttribute("data-whole");
  step.setAttribute("data-raw", "");
  step.innerHTML = namedStep(symbol, script);
}

// Shows the tab: the open instrument and the export folder's card; the two
// buttons are wired the first time.
export function showMt5(pane, shared) {
  host = shared ?? host;
  if (!pane) return;
  shown = pane;
  const sym = byId("mt5Sym");
  if (sym) sym.textContent = openSymbol() || "—";
  nameSteps(openSymbol());
  if (!wired.has(pane)) {
    wired.add(pane);
    byId("mt5Send")?.addEventListener("click", () => void send());
    byId("mt5Diag")?.addEventListener("click", () => void check());
  }
  globalThis.window?.APP?.drawFolders?.(pane);
}
