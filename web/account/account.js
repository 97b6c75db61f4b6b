// The shop account: signing in, the profile chip and the account window.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "../core/notyet.js";
import { t, language } from "../core/i18n.js";

export async function acctCall() {
  return notBuilt("acctCall");
}

export async function askTheAccount() {
  return notBuilt("askTheAccount");
}

export async function askToSignIn() {
  return notBuilt("askToSignIn");
}

export function chipFromMemory() {
  return notBuilt("chipFromMemory");
}

export function drawProfileChip() {
  return notBuilt("drawProfileChip");
}

// Whether a Google sign-in is being waited for.
export let googleWaiting = false;

export function googleStopPolling() {
  return notBuilt("googleStopPolling");
}

export function keepAskingTheAccount() {
  return notBuilt("keepAskingTheAccount");
}

// The error's own sentence, in the interface's language: the back end's
// `error` (or `problem`) when the error carries its answer, else the message.
export function serverPhrase(e) {
  const message = String(e?.message ?? e ?? "");
  try {
    const parsed = JSON.parse(message.replace(/^\d{3} /, ""));
    const said = parsed && typeof parsed === "object" ? (parsed.error ?? parsed.problem) : null;
    if (typeof said === "string") return t(said);
  } catch {
    // Not an answer of the back end's.
  }
  return message ? t(message) : "";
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

export function wireWelcomeClose() {
  return notBuilt("wireWelcomeClose");
}

export function serverSaid() {
  return notBuilt("serverSaid");
}

export function drawAccount() {
  return notBuilt("drawAccount");
}

export function drawAcctForm() {
  return notBuilt("drawAcctForm");
}

export function googleOffer() {
  return notBuilt("googleOffer");
}

export function drawGoogleRow() {
  return notBuilt("drawGoogleRow");
}

export function offerAWayBack() {
  return notBuilt("offerAWayBack");
}

export function paintWays() {
  return notBuilt("paintWays");
}

export function drawKeyRows() {
  return notBuilt("drawKeyRows");
}

export function billAndButton() {
  return notBuilt("billAndButton");
}

export function changedHere() {
  return notBuilt("changedHere");
}
