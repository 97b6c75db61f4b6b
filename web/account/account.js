// The shop account: the account window (#welcome), signing in, up and back,
// Google sign-in through the system browser, signing out, the top bar's
// profile chip and the quiet watch over the session. Everything goes through
// the local route /api/account; the session itself never reaches the page.
//
// It also turns a refusal into a sentence for the person (`serverPhrase`,
// `serverSaid`, `saidOrElse`), which many other modules use.
//
// Nothing here touches the document when the module is imported: the
// sentence functions run under node.

import { whenBuilt } from "../core/notyet.js";
import { t, tf, language } from "../core/i18n.js";
import { escapeHtml, faNum, stampDate, ltr } from "../core/fmt.js";
import { api, at, serverAnswering } from "../core/data.js";
import { retranslate, promptInTurn } from "../core/dom.js";
import { keepToTheAccount, sendPrefsNow } from "../core/prefs.js";
import { WEB } from "../core/webmode.js";
import { up } from "../core/hooks.js";
import { S } from "../chart/state.js";
import { paint } from "./avatar.js";

// The signed-in group's rows are drawn by ways.js, which stands above this
// module (it calls the account route and redraws the sheet through it): it
// hands its two drawers down as it loads, and until then they draw nothing.
const ways = { drawWays: () => undefined, drawGoogleRow: () => undefined };

export function useWays({ drawWays, drawGoogleRow }) {
  ways.drawWays = drawWays;
  ways.drawGoogleRow = drawGoogleRow;
}

// ---- Storage keys, timings and sentences ----------------------------------

export const DISMISSED = "qv.welcome.dismissed";
export const CHIP = "profile.chip.v1";
export const POLL_EVERY = 2000;
export const WATCH_EVERY = 180000;
export const WATCH_REST = 5000;
export const AGAIN_FOR = 10 * 60000;

const CHECKING = "Checking your account…";
const LAST_SAID = "Could not reach the account server just now, so this is what it last said. You are still signed in.";
const CODE_PLEASE = "Enter the six-digit code from your authenticator app.";
const OUT_FALLBACK =
  "Signing out has to reach us, so it needs a connection. You are still signed in, and your runs, drawings and history are untouched.";
const NOT_REACHED = "Could not reach the account server";
const TOO_LONG = "That sign-in took too long";
const GOOGLE_AGAIN = "Sign in with Google again first";
const AGAIN_DONE = "Signed in with Google again. Do it now, within ten minutes.";
const AGAIN_WAIT = "Finish signing in with Google in your browser. This window carries on when you have.";

// ---- Module state -----------------------------------------------------------

let acctMode = "in";
let halfWay = false;
let acctWay = "key";
let googleTimer = 0;
// Whether a Google sign-in started here is being waited for (read live by
// the page shell).
export let googleWaiting = false;
let _whoAsking = null;
let _accountAsking = null;
let accountTurn = 0;
let _accountWatch = 0;
let _lookedAt = 0;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

function storeGet(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function storeSet(key, value) {
  try {
    if (value === null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // A browser that refuses storage keeps nothing.
  }
}

// ---- Calling the account route ----------------------------------------------

function refusal(message, status) {
  const e = new Error(message);
  e.answered = true;
  if (status !== undefined) e.status = status;
  return e;
}

// POST /api/account with `body`; the answer's JSON, or a refusal carrying
// the route's sentence.
export async function acctCall(body) {
  const answer = await fetch(at("/api/account"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
  });
  const said = await answer.json();
  if (!answer.ok) {
    const words = said && typeof said === "object" && typeof said.error === "string" && said.error ? said.error : "that did not work";
    throw refusal(words, answer.status);
  }
  return said;
}

// GET /api/account, one request shared by every caller while it runs.
export function askTheAccount() {
  if (_whoAsking) return _whoAsking;
  const asking = (async () => {
    const answer = await fetch(at("/api/account"));
    if (!answer.ok) {
      const text = await answer.text().catch(() => "");
      throw refusal(`${answer.status} ${text}`, answer.status);
    }
    return answer.json();
  })();
  _whoAsking = asking;
  const drop = () => {
    if (_whoAsking === asking) _whoAsking = null;
  };
  asking.then(drop, drop);
  return asking;
}

// ---- A refusal as a sentence ---------------------------------------------------

// The sentence inside a "NNN {json}" answer: its `error`, else its `problem`.
function whatItSaid(raw) {
  const text = String(raw ?? "");
  const trimmed = text.trim();
  const m = /^\d{3} (\{[\s\S]*\})$/.exec(trimmed);
  if (!m) return text;
  try {
    const parsed = JSON.parse(m[1]);
    if (parsed && typeof parsed === "object") {
      const said = parsed.error ?? parsed.problem;
      if (typeof said === "string") return said;
      if (said != null && typeof said !== "object") return String(said);
    }
  } catch {
    // Not JSON after all: the text stays as it is.
  }
  return text;
}

// The shop's sentences with a part of their own, and how each is filled.
const SHAPES = [
  {
    form: "Too many attempts. Try again in {n} minute(s).",
    match: /^Too many attempts\. Try again in (\d+) minute\(s\)\.$/,
    put: (m) => ({ n: m[1] }),
    shown: (v) => ({ n: faNum(v.n) }),
  },
  {
    form: "Google refused the sign-in ({code}).",
    match: /^Google refused the sign-in \(([^)]*)\)\.$/,
    put: (m) => ({ code: m[1] }),
  },
  {
    form: "There is no account called {name}.",
    match: /^There is no account called (?:'([^'.]+)'|([^'.]+))\.$/,
    put: (m) => ({ name: m[1] ?? m[2] }),
  },
];

function messageOf(e) {
  if (e && typeof e === "object" && "message" in e) return String(e.message ?? "");
  return String(e ?? "");
}

// A refusal (or a text) as one sentence in the person's language.
export function serverPhrase(e) {
  const text = whatItSaid(messageOf(e));
  for (const shape of SHAPES) {
    const m = shape.match.exec(text);
    if (!m) continue;
    const values = shape.put(m);
    const filled = tf(shape.form, shape.shown ? shape.shown(values) : values);
    const plain = shape.form.replace(/\{(\w+)\}/g, (whole, name) => values[name] ?? whole);
    if (filled !== plain) return filled;
  }
  return text ? t(text) : "";
}

// `serverPhrase`, escaped for markup.
export function serverSaid(e) {
  return escapeHtml(serverPhrase(e));
}

// The longest sentence of the server's that is shown as it stands.
export const PLAIN_AT_MOST = 160;

// What reads as a program's words rather than a sentence for the person.
const TECHNICAL = [/[<>{}]/, /Error:/, /Traceback/, /HTTP\/?[\d.]*\s*\d{3}\b/, /^\d{3}\b/, /^[\p{L}\p{N}_$]*Error\b/u];

// Whether a phrase is English the Persian table did not know.
function untranslated(phrase) {
  return language() !== "en" && /[A-Za-z]{3}/.test(phrase) && !/[\u0600-\u06FF]/.test(phrase);
}

// `serverPhrase` of the refusal when it reads as a plain sentence in the
// person's language; else `fallback`, translated.
export function saidOrElse(e, fallback) {
  let phrase = "";
  try {
    phrase = String(serverPhrase(e) ?? "");
  } catch {
    phrase = "";
  }
  const technical = phrase === "" || phrase.length > PLAIN_AT_MOST || TECHNICAL.some((p) => p.test(phrase));
  return technical || untranslated(phrase) ? t(fallback) : phrase;
}

// ---- Answer lines -------------------------------------------------------------

// A message in one of three tones, as markup: the text is escaped here.
const TONES = { warn: "warn", quiet: "quiet", good: "good" };

function toned(markup, tone) {
  return markup ? `<span class="${TONES[tone] || "quiet"}">${markup}</span>` : "";
}

function setLine(el, markup) {
  if (!el) return;
  el.innerHTML = markup || "";
  el.hidden = !markup;
}

function sayShared(markup) {
  setLine(byId("acctOut2"), markup);
}

// A form message: in the Google line when `near` is "google", else in the
// form's line; the other answer lines are emptied.
function saySignIn(markup, near, focus) {
  const lines = { form: byId("acctSaid"), google: byId("googleSaid"), shared: byId("acctOut2") };
  const target = near === "google" ? lines.google : lines.form;
  for (const line of Object.values(lines)) if (line !== target) setLine(line, "");
  setLine(target, markup);
  if (markup) {
    focus?.focus?.({ preventScroll: true });
    target?.scrollIntoView?.({ block: "nearest" });
  }
}

function clearLines() {
  for (const id of ["acctSaid", "googleSaid", "acctOut2"]) setLine(byId(id), "");
  for (const line of globalThis.document?.querySelectorAll("#welcome .actsaid") ?? []) setLine(line, "");
}

// ---- Drawing the sheet ----------------------------------------------------------

// The name an account status shows: its username, else its email.
export const displayName = (state) => {
  const a = state?.account;
  if (!a || typeof a !== "object") return "";
  return String(a.username || a.email || "");
};

const isStatus = (state) => state !== null && typeof state === "object" && "signed_in" in state;

// Draws the sheet and the chip from an account status; null draws the
// signed-out sheet. Any other answer draws nothing, but its `problem`.
export function drawAccount(state) {
  if (state !== null && !isStatus(state)) {
    if (state && typeof state === "object" && state.problem) sayShared(toned(escapeHtml(t(String(state.problem))), "warn"));
    return;
  }
  accountTurn++;
  _whoAsking = null;
  S.account = state;
  if (state && Number(state.now)) {
    S.serverNow = Number(state.now);
    S.serverNowAt = Date.now();
  }
  if (keepToTheAccount(state)) return;
  const signedIn = Boolean(state?.signed_in);
  if (signedIn && halfWay) {
    halfWay = false;
    const code = byId("acctCode");
    if (code) code.value = "";
    drawAcctForm();
  }
  const inPart = byId("acctIn");
  const outPart = byId("acctOut");
  if (inPart) inPart.hidden = !signedIn;
  if (outPart) outPart.hidden = signedIn;
  googleOffer().catch(() => {});
  drawProfileChip(state);
  if (!signedIn) {
    if (state?.problem) setLine(byId("acctSaid"), toned(escapeHtml(t(String(state.problem))), "warn"));
    return;
  }
  const name = displayName(state);
  const who = byId("acctWho");
  if (who) who.textContent = name || "—";
  const pic = byId("acctPic");
  if (pic) paint(pic, name);
  sayShared(state.unchecked ? toned(escapeHtml(t(LAST_SAID)), "quiet") : "");
  whenBuilt(ways.drawWays);
  whenBuilt(ways.drawGoogleRow, state);
  const since = byId("acctSince");
  if (since) {
    const created = Number(state.account?.created);
    since.textContent = state.account?.created != null && Number.isFinite(created) && created > 0
      ? `${t("With us since")} ${ltr(faNum(stampDate(created)))}`
      : "";
  }
}

// ---- The signed-out form ------------------------------------------------------------

function showRow(id, shown) {
  const el = byId(id);
  if (el) el.hidden = !shown;
}

// Redraws the signed-out form for the tab, the way and the step.
export function drawAcctForm() {
  const lost = acctMode === "lost";
  const step = halfWay && acctMode === "in";
  for (const tab of globalThis.document?.querySelectorAll("#acctTabs [data-mode]") ?? []) {
    tab.classList.toggle("on", tab.dataset.mode === acctMode);
    tab.setAttribute("aria-selected", String(tab.dataset.mode === acctMode));
  }
  for (const way of globalThis.document?.querySelectorAll("#acctWaySwitch [data-way]") ?? []) {
    way.classList.toggle("on", way.dataset.way === acctWay);
  }
  showRow("acctWaySwitch", lost);
  showRow("acctKeyRow", lost && acctWay === "key");
  showRow("acctCodeRow", (lost && acctWay === "totp") || step);
  showRow("acctPassRow", !step);
  showRow("acctWayNote", lost);
  const label = byId("acctPassLabel");
  if (label) label.textContent = t(lost ? "New password" : "Password");
  const go = byId("acctGo");
  if (go) go.textContent = t({ in: "Sign in", up: "Create an account", lost: "Set a new password" }[acctMode]);
  googleOffer().catch(() => {});
}

function field(id) {
  return byId(id) ?? { value: "", focus() {} };
}

function askForTheCode() {
  halfWay = true;
  acctMode = "in";
  field("acctPass").value = "";
  field("acctCode").value = "";
  drawAcctForm();
  saySignIn(toned(escapeHtml(t(CODE_PLEASE)), "quiet"), "form", byId("acctCode"));
}

function leaveTheStep() {
  halfWay = false;
  field("acctCode").value = "";
  drawAcctForm();
}

function chooseTab(mode) {
  acctMode = mode;
  halfWay = false;
  field("acctCode").value = "";
  field("acctKey").value = "";
  clearLines();
  drawAcctForm();
}

function chooseWay(way) {
  acctWay = way;
  clearLines();
  drawAcctForm();
}

// A user name and a key copied together ("name / KEY") fill both fields.
export function splitNameAndKey(text) {
  const parts = String(text ?? "").split("/");
  if (parts.length !== 2) return null;
  const name = parts[0].trim();
  const key = parts[1].trim();
  return name && key ? { name, key } : null;
}

function keyTyped() {
  const key = byId("acctKey");
  if (!key) return;
  const split = splitNameAndKey(key.value);
  if (!split) return;
  field("acctUser").value = split.name;
  key.value = split.key;
}

// What the go button sends, for the tab, the way and the step.
function goBody() {
  const username = field("acctUser").value.trim();
  if (halfWay && acctMode === "in") return { do: "in", username, code: field("acctCode").value.trim() };
  if (acctMode === "in" || acctMode === "up") return { do: acctMode, username, password: field("acctPass").value };
  if (acctWay === "key") return { do: "back-key", username, key: field("acctKey").value, password: field("acctPass").value };
  return { do: "back-code", username, code: field("acctCode").value, password: field("acctPass").value };
}

async function go() {
  const button = byId("acctGo");
  if (!button || button.disabled) return;
  button.disabled = true;
  clearLines();
  try {
    let answer;
    try {
      answer = await acctCall(goBody());
    } catch (e) {
      // Enabled first, so that focus can go back to it.
      button.disabled = false;
      if (halfWay && messageOf(e).startsWith(TOO_LONG)) {
        halfWay = false;
        drawAcctForm();
      }
      const message = messageOf(e);
      const counts = message !== "" && !message.includes(NOT_REACHED);
      const concerned = halfWay ? field("acctCode") : field("acctPass");
      if (counts) concerned.value = "";
      saySignIn(toned(serverSaid(e), "warn"), "form", counts ? concerned : button);
      return;
    }
    field("acctPass").value = "";
    field("acctCode").value = "";
    field("acctKey").value = "";
    if (answer?.code_needed) {
      askForTheCode();
      return;
    }
    if (halfWay) leaveTheStep();
    drawAccount(answer);
  } finally {
    button.disabled = false;
  }
}

// ---- Google sign-in from the form ------------------------------------------------------

// Which Google box the signed-out part shows: "button" (the form with the
// Google button over it), "wait" or "name" (that box alone).
function googleShown(which) {
  const out = byId("acctOut");
  if (out) {
    if (which === "button") delete out.dataset.google;
    else out.dataset.google = which;
  }
  showRow("googleWait", which === "wait");
  showRow("googleName", which === "name");
}

// Asks whether Google sign-in is offered and shows or hides its box.
export async function googleOffer() {
  const box = byId("googleBox");
  if (acctMode === "lost") {
    if (box) box.hidden = true;
    return;
  }
  if (googleWaiting) return;
  if (WEB) {
    S.googleReady = false;
    if (box) box.hidden = true;
    whenBuilt(ways.drawGoogleRow, S.account);
    return;
  }
  let ready = false;
  try {
    ready = Boolean((await acctCall({ do: "google-ready" }))?.ready);
  } catch {
    ready = false;
  }
  S.googleReady = ready;
  const now = byId("googleBox");
  if (now && acctMode !== "lost" && !googleWaiting) now.hidden = !ready;
  whenBuilt(ways.drawGoogleRow, S.account);
}

// Runs `tick` every POLL_EVERY ms on the one Google timer.
export function googlePollEvery(tick, every = POLL_EVERY) {
  clearInterval(googleTimer);
  let busy = false;
  googleTimer = setInterval(async () => {
    if (busy) return;
    busy = true;
    try {
      await tick();
    } finally {
      busy = false;
    }
  }, every);
  return googleTimer;
}

// Marks a Google pairing started by the account group as waited for, so
// that closing the sheet cancels it.
export function markGoogleWaiting() {
  googleWaiting = true;
}

// Stops the Google poll; the Google button shows again.
export function googleStopPolling() {
  clearInterval(googleTimer);
  googleTimer = 0;
  if (googleWaiting) {
    googleWaiting = false;
    googleShown("button");
  }
}

async function googleStart() {
  const button = byId("googleGo");
  if (!button || button.disabled) return;
  button.disabled = true;
  saySignIn("", "google");
  let answer;
  try {
    answer = await acctCall({ do: "google-start" });
  } catch (e) {
    saySignIn(toned(serverSaid(e), "warn"), "google", button);
    return;
  } finally {
    button.disabled = false;
  }
  googleWaiting = true;
  googleShown("wait");
  const link = byId("googleWaitLink");
  if (link) {
    if (answer?.opened === false) {
      link.textContent = `${t("No browser opened. Open this address yourself:")} ${String(answer?.url ?? "")}`;
      link.hidden = false;
    } else {
      link.textContent = "";
      link.hidden = true;
    }
  }
  googlePollEvery(googleTick);
}

async function googleTick() {
  let answer;
  try {
    answer = await acctCall({ do: "google-poll" });
  } catch (e) {
    googleStopPolling();
    saySignIn(toned(serverSaid(e), "warn"), "google", byId("googleGo"));
    return;
  }
  if (!googleWaiting) return;
  if (answer?.waiting === true) return;
  if (answer?.code_needed) {
    googleStopPolling();
    askForTheCode();
    return;
  }
  if (answer?.name_yourself) {
    googleStopPolling();
    googleShown("name");
    const who = byId("googleNameWho");
    if (who) {
      who.textContent = answer.email
        ? tf("Signed in to Google as {who}. Now pick a name for your account here.", { who: String(answer.email) })
        : t("Now pick a name for your account here.");
    }
    setLine(byId("googleNameNote"), "");
    byId("googleNameField")?.focus();
    return;
  }
  googleStopPolling();
  if (!answer?.done) {
    if (answer?.problem) saySignIn(toned(escapeHtml(t(String(answer.problem))), "warn"), "google", byId("googleGo"));
    return;
  }
  drawAccount(answer);
}

function googleCancel() {
  googleStopPolling();
  googleShown("button");
  acctCall({ do: "google-cancel" }).catch(() => {});
}

async function googleNameGo() {
  const button = byId("googleNameGo");
  if (!button || button.disabled) return;
  button.disabled = true;
  setLine(byId("googleNameNote"), "");
  try {
    const answer = await acctCall({ do: "google-name", username: field("googleNameField").value.trim() });
    googleWaiting = false;
    googleShown("button");
    if (answer?.code_needed) askForTheCode();
    else drawAccount(answer);
  } catch (e) {
    setLine(byId("googleNameNote"), toned(serverSaid(e), "warn"));
  } finally {
    button.disabled = false;
  }
}

// ---- Actions behind a button, and Google again ---------------------------------------

function lineFor(button) {
  const holder = button?.closest?.("details, .setrow, .acct-row, .acctfield");
  if (holder) {
    let line = [...holder.children].find((c) => c.classList?.contains("actsaid"));
    if (!line) {
      line = globalThis.document.createElement("div");
      line.className = "actsaid acctsaid";
      line.setAttribute("aria-live", "polite");
      holder.appendChild(line);
    }
    return line;
  }
  return byId("acctOut2");
}

// Runs one of the sheet's simple actions: the answer is drawn as the
// account status and handed to `done`; a refusal is shown beside the button.
export async function accountAction(button, body, done) {
  const line = lineFor(button);
  if (button) button.disabled = true;
  clearLines();
  try {
    const answer = await acctCall(body);
    drawAccount(answer);
    done?.(answer, line);
    return answer;
  } catch (e) {
    sayRefused(line, e);
    return undefined;
  } finally {
    if (button) button.disabled = false;
  }
}

// A refusal's sentence in `line` as a warning; a refusal that wants Google
// again offers it there.
export function sayRefused(line, e) {
  if (!line) return;
  setLine(line, toned(serverSaid(e), "warn"));
  if (!messageOf(e).startsWith(GOOGLE_AGAIN) || !S.googleReady) return;
  const row = globalThis.document.createElement("div");
  row.className = "again";
  const button = globalThis.document.createElement("button");
  button.type = "button";
  button.className = "chip";
  button.textContent = t("Sign in with Google");
  button.addEventListener("click", () => googleAgain(line, button));
  row.appendChild(button);
  line.appendChild(row);
}

async function googleAgain(line, button) {
  button.disabled = true;
  try {
    await acctCall({ do: "google-start", again: true });
  } catch (e) {
    setLine(line, toned(serverSaid(e), "warn"));
    return;
  }
  setLine(line, toned(escapeHtml(t(AGAIN_WAIT)), "quiet"));
  const until = Date.now() + AGAIN_FOR;
  let busy = false;
  const timer = setInterval(async () => {
    if (busy) return;
    if (Date.now() > until) {
      clearInterval(timer);
      setLine(line, "");
      return;
    }
    busy = true;
    let answer;
    try {
      answer = await acctCall({ do: "google-poll" });
    } catch (e) {
      clearInterval(timer);
      setLine(line, toned(serverSaid(e), "warn"));
      return;
    } finally {
      busy = false;
    }
    if (answer?.waiting === true) return;
    clearInterval(timer);
    if (answer?.code_needed) {
      againCodeStep(line);
    } else if (answer?.done) {
      drawAccount(answer);
      setLine(line, toned(escapeHtml(t(AGAIN_DONE)), "good"));
    } else {
      setLine(line, answer?.problem ? toned(escapeHtml(t(String(answer.problem))), "warn") : "");
    }
  }, POLL_EVERY);
}

// The answer line's own code step, after a Google sign-in again.
function againCodeStep(line) {
  const doc = globalThis.document;
  setLine(line, toned(escapeHtml(t(CODE_PLEASE)), "quiet"));
  const row = doc.createElement("div");
  row.className = "again acctfield";
  const label = doc.createElement("label");
  const caption = doc.createElement("span");
  caption.textContent = t("Code from your authenticator");
  const input = doc.createElement("input");
  input.inputMode = "numeric";
  input.autocomplete = "one-time-code";
  input.placeholder = "123456";
  input.className = "againcode";
  label.append(caption, input);
  const button = doc.createElement("button");
  button.type = "button";
  button.className = "primary";
  button.textContent = t("Sign in");
  const said = doc.createElement("div");
  said.className = "againsaid";
  row.append(label, button, said);
  line.appendChild(row);
  const send = async () => {
    if (button.disabled) return;
    button.disabled = true;
    setLine(said, "");
    try {
      const answer = await acctCall({ do: "in", username: "", code: input.value.trim() });
      drawAccount(answer);
      setLine(line, toned(escapeHtml(t(AGAIN_DONE)), "good"));
    } catch (e) {
      setLine(said, toned(serverSaid(e), "warn"));
      input.value = "";
      button.disabled = false;
      input.focus();
    }
  };
  button.addEventListener("click", send);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") send();
  });
  input.focus();
}

// ---- Signing out --------------------------------------------------------------------------

async function signOut() {
  const button = byId("acctSignOut");
  if (!button || button.disabled) return;
  button.disabled = true;
  try {
    await sendPrefsNow().catch(() => {});
    if (WEB) {
      await Promise.resolve(up.sendDrawingsNow()).catch(() => {});
      await Promise.resolve(up.sendJournalNow()).catch(() => {});
    }
    let answer;
    try {
      answer = await acctCall({ do: "out" });
    } catch (e) {
      sayShared(toned(escapeHtml(saidOrElse(e, OUT_FALLBACK)), "warn"));
      return;
    }
    drawAccount(answer);
    sayShared("");
  } finally {
    button.disabled = false;
  }
}

// ---- Opening the sheet, and its refresh ----------------------------------------------------

// Opens the account sheet.
export function openWelcome() {
  whenBuilt(() => up.showVersion());
  if (halfWay) leaveTheStep();
  if (S.account !== undefined) {
    drawAccount(S.account);
  } else {
    showRow("acctIn", false);
    showRow("acctOut", false);
    sayShared(toned(escapeHtml(t(CHECKING)), "quiet"));
  }
  byId("welcome")?.classList.remove("hidden");
  refreshAccount().catch(() => {});
  retranslate(byId("welcome"));
}

// Asks the account again and draws the answer, unless the sheet was drawn
// meanwhile; shared while it runs.
function refreshAccount() {
  if (_accountAsking) return _accountAsking;
  const turn = accountTurn;
  const asking = (async () => {
    try {
      const answer = await askTheAccount();
      if (turn === accountTurn) drawAccount(answer);
    } catch {
      if (turn !== accountTurn) return;
      if (S.account?.signed_in) sayShared(toned(escapeHtml(t(LAST_SAID)), "quiet"));
      else drawAccount(null);
    }
  })();
  _accountAsking = asking;
  asking.finally(() => {
    if (_accountAsking === asking) _accountAsking = null;
  });
  return asking;
}

// The sheet's ✕: it stays away at the next start.
export function wireWelcomeClose() {
  const sheet = byId("welcome");
  if (!sheet) return;
  for (const x of sheet.querySelectorAll("header [data-close]")) {
    x.onclick = () => {
      storeSet(DISMISSED, "1");
      up.closeModals();
    };
  }
  wireSheet();
}

let wired = false;

// The sheet's own buttons and fields, once.
function wireSheet() {
  if (wired) return;
  wired = true;
  const on = (id, type, fn) => byId(id)?.addEventListener(type, fn);
  byId("btnProfile")?.addEventListener("click", () => {
    up.closeModals();
    openWelcome();
  });
  for (const tab of globalThis.document.querySelectorAll("#acctTabs [data-mode]")) {
    tab.addEventListener("click", () => chooseTab(tab.dataset.mode));
  }
  for (const way of globalThis.document.querySelectorAll("#acctWaySwitch [data-way]")) {
    way.addEventListener("click", () => chooseWay(way.dataset.way));
  }
  on("acctKey", "input", keyTyped);
  on("acctKey", "paste", () => setTimeout(keyTyped, 0));
  for (const id of ["acctUser", "acctPass", "acctKey", "acctCode"]) {
    on(id, "keydown", (e) => {
      if (e.key === "Enter" && !byId("acctGo")?.disabled) {
        e.preventDefault();
        go();
      }
    });
  }
  on("acctGo", "click", () => go());
  on("googleGo", "click", () => googleStart());
  on("googleCancel", "click", () => googleCancel());
  on("googleNameGo", "click", () => googleNameGo());
  on("googleNameField", "keydown", (e) => {
    if (e.key === "Enter") googleNameGo();
  });
  on("googleNameCancel", "click", () => googleCancel());
  on("acctSignOut", "click", () => signOut());
  drawAcctForm();
}

// ---- The prompt at start, and the quiet watch ----------------------------------------------------

// Queues the sheet as the "signin" prompt when the person has not put it away.
export async function askToSignIn() {
  try {
    await api.config();
  } catch {
    return;
  }
  if (storeGet(DISMISSED) === "1") return;
  promptInTurn("signin", () => {
    // Seen once by itself, it is not put up by itself again however it is
    // closed; the profile button still opens it.
    storeSet(DISMISSED, "1");
    openWelcome();
  });
}

async function lookAtTheAccount() {
  const now = Date.now();
  if (now - _lookedAt < WATCH_REST) return;
  _lookedAt = now;
  const turn = accountTurn;
  let answer;
  try {
    answer = await askTheAccount();
  } catch {
    return;
  }
  if (turn !== accountTurn) return;
  if (!isStatus(answer)) return;
  if (answer.signed_in) {
    if (!answer.unchecked) S.account = answer;
    return;
  }
  if (S.account?.signed_in) drawAccount(answer);
}

// Watches the session quietly: every three minutes and when the window
// comes back into focus. The web edition does not watch.
export function keepAskingTheAccount() {
  if (WEB || _accountWatch) return;
  _accountWatch = setInterval(() => {
    if (serverAnswering()) lookAtTheAccount().catch(() => {});
  }, WATCH_EVERY);
  globalThis.window?.addEventListener("focus", () => lookAtTheAccount().catch(() => {}));
}

// ---- The profile chip -------------------------------------------------------------------------------

// Draws the top bar's chip for a status (null: signed out) and remembers
// who is signed in, so the next start shows the name at once.
export function drawProfileChip(state) {
  const chip = byId("btnProfile");
  const mark = byId("barAvatar");
  const who = byId("barWho");
  const signedIn = Boolean(state?.signed_in);
  const name = displayName(state);
  if (mark) {
    mark.classList.add("avatar", "mini");
    if (signedIn) {
      mark.classList.remove("out");
      paint(mark, name);
    } else {
      mark.className = "avatar mini out";
      mark.removeAttribute("style");
      mark.textContent = "?";
    }
  }
  if (who) who.textContent = signedIn ? name || "—" : t("Sign in");
  if (chip) chip.title = signedIn ? `${t("Signed in as")} ${name}` : t("Sign in or create an account");
  if (state === null || state === undefined) return;
  if (signedIn) storeSet(CHIP, JSON.stringify({ signed_in: true, account: { username: name } }));
  else storeSet(CHIP, null);
}

// The chip as the last start left it, before the first answer.
export function chipFromMemory() {
  let kept = null;
  try {
    kept = JSON.parse(storeGet(CHIP) || "null");
  } catch {
    kept = null;
  }
  if (kept && kept.signed_in && kept.account && typeof kept.account.username === "string") {
    drawProfileChip({ signed_in: true, account: { username: kept.account.username } });
  } else {
    drawProfileChip(undefined);
  }
}
