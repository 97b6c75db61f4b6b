// The signed-in account's own group in the account window: the Google link,
// the ways back into the account (recovery keys and the two-step
// authenticator, with a meter of how many it has), changing the password and
// signing out everywhere.
//
// A way back is what stands between a forgotten password and a lost
// account, so each step that removes one asks first, and those that add or
// remove a way in ask for the password when the account has one. What comes
// from the shop is set as text, and its squares are pictures (square.js).
//
// No work at import but handing its two drawers to the account sheet: node's
// tests load it.

import { t, tf } from "../core/i18n.js";
import { escapeHtml, faNum, sayDate } from "../core/fmt.js";
import { toast, element } from "../core/dom.js";
import { WEB, saveInBrowser } from "../core/webmode.js";
import { S } from "../chart/state.js";
import {
  acctCall,
  askTheAccount,
  drawAccount,
  displayName,
  accountAction,
  sayRefused,
  serverSaid,
  googlePollEvery,
  googleStopPolling,
  googleWaiting,
  markGoogleWaiting,
  openWelcome,
  useWays,
} from "./account.js";
import { squarePicture } from "./square.js";

// ---- Sentences ------------------------------------------------------------------

export const WAYS_SAID = Object.freeze({
  count: "{have} of {all} ways back",
  stale: "Could not reach the account server, so this is not up to date.",
  stranded: "There is no way back into this account. If you forget your password it is gone, and we cannot recover it for you.",
  onlyGoogle: "Google is the only way back into this account. If that Google account goes, or you cannot reach Google one day, this one goes with it.",
  both: "You have both. If you forget your password, either one gets you back in.",
  totpOnly: "The authenticator is all you have. Lose that phone and the account is gone. With a key as well, losing the phone and losing the paper are each survivable.",
  keysOnly: "The key is all you have. Lose it and the account is gone. With the authenticator as well, losing the paper and losing the phone are each survivable.",
  fine: "You can get back in.",
  totpOnNow: "On. Six digits from your phone, and it sets a new password too.",
  totpOffNow: "Six digits from your phone.",
  totpOnlyWay: "This is your only way back.  Turn it off and nobody, including us, can return this account to you.",
  totpOneWay: "Turning the authenticator off takes one of your ways back away.",
  makeKey: "Make a recovery key",
  turnOn: "Turn the authenticator on",
  keyNone: "Something you keep yourself. It works with no phone and no connection.",
  onlyWay: "This is your only way back.",
  onlyWayWhy: "Delete it and nobody, including us, can return this account to you.",
  noUndo: "Deleting a key cannot be undone.",
  noUndoWhy: "The key itself stops working the moment you do.",
  keyDeleted: "Key deleted.",
  keyGuard: "A new key is a way into your account, so it takes your password.",
  keyOnce: "Your username and this key are shown together once and never again. Write both down, or photograph the square below. With them you can get back in whenever you forget your password.",
  savedAs: "Saved as {name}, with your other downloads.",
  fileWhy: "With your username and this key you can get back into your account whenever you forget your password. Keep this file where only you can reach it.",
  scan: "Scan this with Google Authenticator, then type the code it shows.",
  byHand: "Or, if the camera will not read it, type this in by hand:",
  totpIsOn: "Your authenticator is on.",
  totpIsOff: "Your authenticator is off.",
  passwordChanged: "Password changed.",
  outEverywhere: "Signed out on every machine.",
  googleDropGuard: "Taking Google off changes how you get in, so it takes your password.",
  googleAddGuard: "Google becomes a way into your account, so attaching it takes your password.",
  inBrowser: "Finish it in the browser",
  pointAt: "Your account holds something now. Give yourself a way back into it.",
});

// The recovery sheet's sentences, in its order: the page sends each with its
// translation, and the back end's sheet takes them by these exact texts.
export const SHEET_WORDS = Object.freeze([
  "Tolmar recovery key",
  "Getting back into your Tolmar account",
  "Made {made}. Keep this, or a photograph of it.",
  "Username",
  "Recovery key",
  "These two together set a new password, and nothing else does.",
  "Forgot the password",
  "If you forget your password, open Tolmar, choose {where}, and give it the username and the key above. The square is the same two things, for photographing rather than typing.",
  "The key is not stored anywhere we can read it. If both this and your password are lost, the account cannot be opened again, not by you and not by us.",
]);

// How long a Google attach waits beyond the pairing's own life, and the life
// when the shop names none.
export const GOOGLE_GRACE = 30000;
export const GOOGLE_MINUTES = 10;
export const POINT_MARK_FOR = 2600;
export const POINT_TOAST_FOR = 5200;

// ---- Pure parts ---------------------------------------------------------------------

const NO_WAYS = Object.freeze({ keys: 0, totp: false, google: false, stranded: true, only_google: false });

// A ways-back summary with its gaps filled: a missing one is stranded.
export function waysOf(summary) {
  if (!summary || typeof summary !== "object") return { ...NO_WAYS };
  return {
    keys: Number(summary.keys) || 0,
    totp: summary.totp === true,
    google: summary.google === true,
    stranded: summary.stranded === true,
    only_google: summary.only_google === true,
  };
}

// What the box shows for a summary: the count and its tone, the
// explanation and its tone, and which of its buttons stand.
export function waysLook(summary) {
  const w = waysOf(summary);
  const have = (w.keys ? 1 : 0) + (w.totp ? 1 : 0);
  const countTone = w.stranded ? "warn" : have < 2 ? "soft" : "good";
  let why = WAYS_SAID.fine;
  let whyTone = "";
  if (w.stranded) [why, whyTone] = [WAYS_SAID.stranded, "warn"];
  else if (w.only_google) [why, whyTone] = [WAYS_SAID.onlyGoogle, "warn"];
  else if (w.keys && w.totp) why = WAYS_SAID.both;
  else if (w.totp) why = WAYS_SAID.totpOnly;
  else if (w.keys) why = WAYS_SAID.keysOnly;
  return {
    have,
    countTone,
    open: w.stranded || w.only_google,
    why,
    whyTone,
    main: w.keys && w.totp ? null : w.keys ? WAYS_SAID.turnOn : WAYS_SAID.makeKey,
    turnOn: !w.keys && !w.totp,
    keyRow: Boolean(w.keys),
    totpOffWhy: w.totp && !w.keys ? WAYS_SAID.totpOnlyWay : WAYS_SAID.totpOneWay,
  };
}

// The Google pairing's deadline: its minutes (10 when absent, zero or not a
// number) plus the grace, from `now`.
export function googleDeadline(now, minutes) {
  const m = typeof minutes === "number" && Number.isFinite(minutes) && minutes > 0 ? minutes : GOOGLE_MINUTES;
  return now + m * 60000 + GOOGLE_GRACE;
}

// The web edition's recovery file: its name and its text.
export function recoveryFile(name, key, say = t) {
  const shown = String(name ?? "").trim() || "account";
  const part = shown.replace(/[^A-Za-z0-9_.-]/g, "") || "account";
  const lines = [say("Tolmar recovery key"), "", `${say("Username")}: ${shown}`, `${say("Recovery key")}: ${key}`, "", say(WAYS_SAID.fileWhy), ""];
  return { file: `Tolmar recovery - ${part}.txt`, text: lines.join("\r\n") };
}

// ---- Small page helpers ---------------------------------------------------------------

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;

function say(line, text, tone) {
  if (!line) return;
  line.textContent = "";
  if (text) line.append(element("span", { className: tone || "quiet", textContent: t(text) }));
  line.hidden = !text;
}

function saidMarkup(line, markup, tone) {
  if (!line) return;
  line.innerHTML = markup ? `<span class="${tone}">${markup}</span>` : "";
  line.hidden = !markup;
}

const hasPassword = () => S.account?.account?.has_password !== false;

function passwordField(id) {
  const input = element("input", { type: "password", autocomplete: "current-password", dir: "ltr" });
  if (id) input.id = id;
  const label = element("label", { className: "acctfield" }, [element("span", { textContent: t("Your password") }), input]);
  return { label, input };
}

function enterPresses(input, button) {
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !button.disabled) {
      e.preventDefault();
      button.click();
    }
  });
}

// ---- The ways back ------------------------------------------------------------------------------

// The last summary and key rows drawn.
let WAYS = waysOf(null);
let KEYS = [];

export function paintWays(summary) {
  WAYS = waysOf(summary);
  const look = waysLook(WAYS);
  const now = byId("waysNow");
  if (now) {
    now.textContent = tf(WAYS_SAID.count, { have: faNum(look.have), all: faNum(2) });
    now.dataset.tone = look.countTone;
  }
  const meter = byId("waysMeter");
  if (meter) {
    meter.textContent = "";
    for (let i = 0; i < 2; i++) meter.append(element("i", { className: i < look.have ? "lit" : "missing" }));
  }
  const box = byId("waysBox");
  if (box && look.open) box.open = true;
  const why = byId("waysWhy");
  if (why) {
    why.textContent = t(look.why);
    why.className = "wayswhy" + (look.whyTone ? ` ${look.whyTone}` : "");
  }
  const mark = byId("totpMark");
  if (mark) {
    mark.textContent = WAYS.totp ? "✓" : "+";
    mark.classList.toggle("on", WAYS.totp);
  }
  const state = byId("totpNow");
  if (state) state.textContent = t(WAYS.totp ? WAYS_SAID.totpOnNow : WAYS_SAID.totpOffNow);
  const off = byId("totpOffGo");
  if (off) off.hidden = !WAYS.totp;
  const on = byId("totpOn");
  if (on) on.hidden = !look.turnOn;
  const guard = byId("totpOffRow");
  if (guard) guard.hidden = true;
  const offWhy = byId("totpOffWhy");
  if (offWhy) offWhy.textContent = t(look.totpOffWhy);
  const setup = byId("totpSetup");
  if (setup && WAYS.totp) {
    setup.hidden = true;
    setup.textContent = "";
  }
  const main = byId("waysDo");
  if (main) {
    main.hidden = !look.main;
    main.textContent = look.main ? t(look.main) : "";
    main.dataset.does = look.main === WAYS_SAID.makeKey ? "key" : look.main ? "totp" : "";
  }
  // A set-up under way stays, with the buttons that would start another.
  if (setup && !setup.hidden) {
    if (on) on.hidden = true;
    if (main) main.hidden = true;
  }
  const keyRow = byId("keyNewRow");
  if (keyRow) keyRow.hidden = !look.keyRow;
  const keyNew = byId("keyNew");
  if (keyNew) keyNew.textContent = t("Make another key");
}

export function drawKeyRows(rows) {
  KEYS = Array.isArray(rows) ? rows.filter((row) => row && !row.revoked) : [];
  const list = byId("waysKeys");
  if (!list) return;
  list.textContent = "";
  if (!KEYS.length) {
    list.append(
      element("div", { className: "wayrow" }, [
        element("span", { className: "waymark", textContent: "+" }),
        element("div", {}, [element("b", { textContent: t("Recovery key") }), element("span", { className: "dim", textContent: t(WAYS_SAID.keyNone) })]),
      ]),
    );
    return;
  }
  const only = KEYS.length === 1 && !WAYS.totp;
  for (const key of KEYS) list.append(keyRow(key, only));
}

function keyRow(key, only) {
  const drop = element("button", { type: "button", className: "chip keydrop", textContent: t("Delete") });
  const row = element("div", { className: "wayrow keyrow" }, [
    element("span", { className: "waymark on", textContent: "✓" }),
    element("div", {}, [
      element("b", { textContent: t("Recovery key") }),
      element("span", { className: "dim", textContent: `${t("Made on")} ${sayDate(Number(key.created))}` }),
    ]),
    drop,
  ]);
  const why = element("p", { className: "guardwhy" }, [
    element("b", { textContent: t(only ? WAYS_SAID.onlyWay : WAYS_SAID.noUndo) }),
    " ",
    t(only ? WAYS_SAID.onlyWayWhy : WAYS_SAID.noUndoWhy),
  ]);
  const pass = hasPassword() ? passwordField() : null;
  const yes = element("button", { type: "button", className: "primary danger keyyes", textContent: t("Yes, delete it") });
  const keep = element("button", { type: "button", className: "chip keykeep", textContent: t("Keep the key") });
  const said = element("div", { className: "acctsaid", hidden: true });
  const guard = element("div", { className: "guard", hidden: true }, [why, ...(pass ? [pass.label] : []), element("div", { className: "gbtns" }, [yes, keep]), said]);
  if (pass) enterPresses(pass.input, yes);
  drop.addEventListener("click", () => {
    guard.hidden = false;
    pass?.input.focus();
  });
  keep.addEventListener("click", () => {
    guard.hidden = true;
    if (pass) pass.input.value = "";
    say(said, "");
  });
  yes.addEventListener("click", async () => {
    if (yes.disabled) return;
    yes.disabled = true;
    say(said, "");
    let answer;
    try {
      answer = await acctCall({ do: "key-drop", id: Number(key.id), password: pass ? pass.input.value : "" });
    } catch (e) {
      sayRefused(said, e);
      yes.disabled = false;
      return;
    }
    paintWays(answer?.ways);
    drawKeyRows(answer?.keys);
    say(byId("waysSaid"), WAYS_SAID.keyDeleted, "good");
  });
  return element("div", { className: "keyitem" }, [row, guard]);
}

// Asks the ways back and draws them; a refusal leaves the drawing and says
// it is not up to date.
export async function drawWays() {
  wireWays();
  // The current password field stands only for an account that has one.
  const old = byId("passOld");
  if (old) old.closest("label").hidden = !hasPassword();
  let answer;
  try {
    answer = await acctCall({ do: "ways" });
  } catch {
    const why = byId("waysWhy");
    if (why) {
      why.textContent = t(WAYS_SAID.stale);
      why.className = "wayswhy quiet";
    }
    return;
  }
  paintWays(answer?.ways);
  drawKeyRows(answer?.keys);
}

// ---- A new key -----------------------------------------------------------------------------------

function pressKeyNew() {
  const area = byId("waysNew");
  if (!area) return;
  say(byId("waysSaid"), "");
  if (!hasPassword()) {
    makeKey(null, null);
    return;
  }
  area.textContent = "";
  const pass = passwordField("keyPass");
  const go = element("button", { type: "button", className: "primary", textContent: t("Make the key") });
  enterPresses(pass.input, go);
  go.addEventListener("click", () => makeKey(go, pass.input));
  area.append(element("div", { className: "guard" }, [element("p", { className: "guardwhy", textContent: t(WAYS_SAID.keyGuard) }), pass.label, go]));
  pass.input.focus();
}

async function makeKey(go, input) {
  const keyNew = byId("keyNew");
  const main = byId("waysDo");
  if (go?.disabled) return;
  for (const b of [go, keyNew, main]) if (b) b.disabled = true;
  say(byId("waysSaid"), "");
  try {
    let answer;
    try {
      answer = await acctCall({ do: "key-new", label: t("Recovery key"), password: input ? input.value : "" });
    } catch (e) {
      sayRefused(byId("waysSaid"), e);
      if (go) go.disabled = false;
      return;
    }
    showNewKey(answer ?? {});
    drawWays();
  } finally {
    for (const b of [keyNew, main]) if (b) b.disabled = false;
  }
}

function showNewKey(answer) {
  const area = byId("waysNew");
  if (!area) return;
  area.textContent = "";
  const key = String(answer.whole || answer.grouped || "");
  const qr = typeof answer.qr === "string" ? answer.qr : "";
  const save = element("button", { type: "button", className: "primary keysave", textContent: t("Save it to a file") });
  const copy = element("button", { type: "button", className: "chip keycopy", textContent: t("Copy it") });
  const outcome = element("div", { className: "acctsaid keysaid", hidden: true });
  area.append(
    element("div", { className: "newkey" }, [
      element("div", { className: "keybox", dir: "ltr", textContent: key }),
      element("p", { className: "keywarn", textContent: t(WAYS_SAID.keyOnce) }),
      ...(qr ? [element("div", { className: "keyqr" }, [squarePicture(qr, t("Recovery key"))])] : []),
      element("div", { className: "gbtns" }, [save, copy]),
      outcome,
    ]),
  );
  copy.addEventListener("click", async () => {
    try {
      await globalThis.navigator.clipboard.writeText(key);
      copy.textContent = t("Copied");
    } catch {
      // A clipboard that refuses leaves the key on the screen to copy by hand.
    }
  });
  save.addEventListener("click", () => (WEB ? saveAsDownload(save, outcome, key) : saveOnDisk(save, outcome, key, qr)));
}

function saveAsDownload(button, outcome, key) {
  const { file, text } = recoveryFile(displayName(S.account), key);
  const blob = new Blob(["\ufeff" + text], { type: "text/plain;charset=utf-8" });
  const address = URL.createObjectURL(blob);
  saveInBrowser(file, address);
  setTimeout(() => URL.revokeObjectURL(address), 60000);
  button.textContent = t("Saved");
  say(outcome, "");
  outcome.append(element("span", { className: "good", textContent: tf(WAYS_SAID.savedAs, { name: file }) }));
  outcome.hidden = false;
}

async function saveOnDisk(button, outcome, key, qr) {
  if (button.disabled) return;
  button.disabled = true;
  say(outcome, "");
  const words = {};
  for (const sentence of SHEET_WORDS) words[sentence] = t(sentence);
  let answer;
  try {
    answer = await acctCall({ do: "key-save", username: displayName(S.account), key, qr, words });
  } catch (e) {
    saidMarkup(outcome, serverSaid(e), "warn");
    button.disabled = false;
    return;
  }
  button.textContent = t("Saved");
  outcome.textContent = "";
  outcome.append(element("span", { className: "good" }, [t("Saved to"), " ", element("b", { dir: "ltr", textContent: String(answer?.where ?? "") })]));
  outcome.hidden = false;
}

// ---- The authenticator ------------------------------------------------------------------------------

async function totpStart() {
  const on = byId("totpOn");
  const setup = byId("totpSetup");
  if (!on || on.disabled || !setup) return;
  on.disabled = true;
  say(byId("waysSaid"), "");
  let answer;
  try {
    answer = await acctCall({ do: "totp-start" });
  } catch (e) {
    sayRefused(byId("waysSaid"), e);
    return;
  } finally {
    on.disabled = false;
  }
  const secret = String(answer?.secret ?? "");
  const qr = typeof answer?.qr === "string" ? answer.qr : "";
  const code = element("input", { type: "text", inputmode: "numeric", autocomplete: "one-time-code", dir: "ltr", placeholder: "123456" });
  code.id = "totpCode";
  const pass = hasPassword() ? passwordField("totpSetPass") : null;
  const confirm = element("button", { type: "button", className: "primary", textContent: t("Confirm it") });
  confirm.id = "totpConfirm";
  enterPresses(code, confirm);
  if (pass) enterPresses(pass.input, confirm);
  setup.textContent = "";
  setup.append(
    element("p", { textContent: t(WAYS_SAID.scan) }),
    ...(qr ? [element("div", { className: "keyqr" }, [squarePicture(qr, t("Two-step authenticator"))])] : []),
    element("p", { className: "dim", textContent: t(WAYS_SAID.byHand) }),
    element("div", { className: "keybox", dir: "ltr", textContent: secret }),
    element("label", { className: "acctfield" }, [element("span", { textContent: t("Code from your authenticator") }), code]),
    ...(pass ? [pass.label] : []),
    confirm,
  );
  setup.hidden = false;
  on.hidden = true;
  const main = byId("waysDo");
  if (main) main.hidden = true;
  code.focus();
  confirm.addEventListener("click", async () => {
    if (confirm.disabled) return;
    confirm.disabled = true;
    say(byId("waysSaid"), "");
    let done;
    try {
      done = await acctCall({ do: "totp-confirm", secret, code: code.value, password: pass ? pass.input.value : "" });
    } catch (e) {
      sayRefused(byId("waysSaid"), e);
      confirm.disabled = false;
      return;
    }
    setup.textContent = "";
    setup.hidden = true;
    paintWays(done?.ways);
    drawKeyRows(KEYS);
    say(byId("waysSaid"), WAYS_SAID.totpIsOn, "good");
  });
}

function totpOffGuard(show) {
  const guard = byId("totpOffRow");
  const pass = byId("totpPass");
  if (!guard) return;
  guard.hidden = !show;
  if (pass) {
    pass.value = "";
    pass.closest("label").hidden = !hasPassword();
    if (show && hasPassword()) pass.focus();
  }
}

async function totpDrop() {
  const yes = byId("totpOffYes");
  const pass = byId("totpPass");
  if (!yes || yes.disabled) return;
  yes.disabled = true;
  say(byId("waysSaid"), "");
  let answer;
  try {
    answer = await acctCall({ do: "totp-drop", password: hasPassword() && pass ? pass.value : "" });
  } catch (e) {
    sayRefused(byId("waysSaid"), e);
    return;
  } finally {
    yes.disabled = false;
  }
  if (pass) pass.value = "";
  paintWays(answer?.ways);
  drawKeyRows(KEYS);
  say(byId("waysSaid"), WAYS_SAID.totpIsOff, "good");
}

// ---- Password and signing out everywhere -----------------------------------------------------------

function changePassword() {
  const button = byId("passGo");
  const old = byId("passOld");
  const fresh = byId("passNew");
  if (!button || button.disabled) return;
  accountAction(button, { do: "password", old: hasPassword() && old ? old.value : "", password: fresh ? fresh.value : "" }, (answer, line) => {
    if (old) old.value = "";
    if (fresh) fresh.value = "";
    say(line, WAYS_SAID.passwordChanged, "good");
    toast(WAYS_SAID.passwordChanged);
  });
}

function signOutEverywhere() {
  const button = byId("outAllGo");
  if (!button || button.disabled) return;
  accountAction(button, { do: "out-all" }, (answer, line) => {
    say(line, WAYS_SAID.outEverywhere, "good");
    // The row is gone with the signed-in part; the sheet's shared line says it too.
    say(byId("acctOut2"), WAYS_SAID.outEverywhere, "good");
  });
}

// ---- The Google row ------------------------------------------------------------------------------------

const attached = (state) => state?.account?.google === true;

export function drawGoogleRow(state) {
  const row = byId("googleRow");
  if (!row) return;
  row.hidden = !S.googleReady;
  const on = attached(state ?? S.account);
  const now = byId("googleState");
  const link = byId("googleLink");
  if (!googleWaiting) {
    if (now) now.textContent = on ? String(state?.account?.email || t("Attached")) : t("Not attached");
    if (link) link.disabled = false;
  }
  if (link) {
    link.textContent = t(on ? "Remove" : "Attach");
    link.dataset.attached = on ? "1" : "";
  }
}

function googleGuardGone() {
  byId("googleGuard")?.remove();
}

function pressGoogleLink() {
  const link = byId("googleLink");
  if (!link || link.disabled) return;
  const on = link.dataset.attached === "1";
  if (!hasPassword()) {
    googleAct(on, "");
    return;
  }
  if (byId("googleGuard")) {
    byId("googleGuard").querySelector("input")?.focus();
    return;
  }
  const pass = passwordField("googlePass");
  const go = element("button", { type: "button", className: "primary", textContent: t(on ? "Remove" : "Attach") });
  enterPresses(pass.input, go);
  go.addEventListener("click", () => googleAct(on, pass.input.value, go));
  const guard = element("div", { className: "guard" }, [element("p", { className: "guardwhy", textContent: t(on ? WAYS_SAID.googleDropGuard : WAYS_SAID.googleAddGuard) }), pass.label, go]);
  guard.id = "googleGuard";
  byId("googleRow").after(guard);
  pass.input.focus();
}

async function googleAct(on, password, go) {
  const link = byId("googleLink");
  const shared = byId("acctOut2");
  if (go?.disabled) return;
  for (const b of [link, go]) if (b) b.disabled = true;
  say(shared, "");
  if (on) {
    try {
      const answer = await acctCall({ do: "google-drop", password });
      googleGuardGone();
      drawAccount(answer);
    } catch (e) {
      sayRefused(shared, e);
    } finally {
      for (const b of [link, go]) if (b) b.disabled = false;
    }
    return;
  }
  let answer;
  try {
    answer = await acctCall({ do: "google-start", join: true, password });
  } catch (e) {
    sayRefused(shared, e);
    for (const b of [link, go]) if (b) b.disabled = false;
    return;
  }
  googleGuardGone();
  const state = byId("googleState");
  if (state) state.textContent = answer?.opened ? t(WAYS_SAID.inBrowser) : String(answer?.url ?? "");
  markGoogleWaiting();
  const deadline = googleDeadline(Date.now(), answer?.minutes);
  const notAttached = () => {
    if (state) state.textContent = t("Not attached");
    if (link) link.disabled = false;
  };
  googlePollEvery(async () => {
    let got;
    try {
      got = await acctCall({ do: "google-poll" });
    } catch (e) {
      googleStopPolling();
      saidMarkup(shared, serverSaid(e), "warn");
      notAttached();
      return;
    }
    if (got?.waiting === true) {
      if (Date.now() <= deadline) return;
      googleStopPolling();
      notAttached();
      acctCall({ do: "google-cancel" }).catch(() => {});
      return;
    }
    googleStopPolling();
    if (link) link.disabled = false;
    if (!got?.done && !got?.code_needed) {
      if (got?.problem) say(shared, String(got.problem), "warn");
      drawGoogleRow(S.account);
      return;
    }
    try {
      drawAccount(await askTheAccount());
    } catch {
      drawGoogleRow(S.account);
    }
  });
}

// ---- Pointing at the ways back -------------------------------------------------------------------------

export function showTheWayBackBox() {
  const box = byId("waysBox");
  if (!box || byId("acctIn")?.hidden !== false) return false;
  if (byId("welcome")?.classList.contains("hidden")) openWelcome();
  box.open = true;
  box.scrollIntoView({ behavior: "smooth", block: "center" });
  box.classList.add("pointed");
  setTimeout(() => box.classList.remove("pointed"), POINT_MARK_FOR);
  toast(WAYS_SAID.pointAt, POINT_TOAST_FOR);
  return true;
}

export async function offerAWayBack() {
  let answer;
  try {
    answer = await acctCall({ do: "ways" });
  } catch {
    return false;
  }
  const w = waysOf(answer?.ways);
  if (!w.stranded && !w.only_google) return false;
  paintWays(answer?.ways);
  drawKeyRows(answer?.keys);
  return showTheWayBackBox();
}

// ---- Wiring --------------------------------------------------------------------------------------------

let wired = false;

// The group's own buttons, once.
export function wireWays() {
  if (wired || !byId("waysBox")) return;
  wired = true;
  const on = (id, fn) => byId(id)?.addEventListener("click", fn);
  on("keyNew", () => pressKeyNew());
  on("waysDo", () => {
    const main = byId("waysDo");
    if (main.dataset.does === "key") pressKeyNew();
    else if (main.dataset.does === "totp") totpStart();
  });
  on("totpOn", () => totpStart());
  on("totpOffGo", () => totpOffGuard(true));
  on("totpOffKeep", () => totpOffGuard(false));
  on("totpOffYes", () => totpDrop());
  const pass = byId("totpPass");
  if (pass) enterPresses(pass, byId("totpOffYes"));
  on("passGo", () => changePassword());
  on("outAllGo", () => signOutEverywhere());
  on("googleLink", () => pressGoogleLink());
}

// The account sheet draws this group through these two, handed down once.
useWays({ drawWays, drawGoogleRow });
