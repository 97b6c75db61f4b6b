// Element lookups, re-translating a subtree, reading a style token, the
// markup of the nothing-yet card, and the queue of start-up prompts, which
// opens them one at a time and only when nothing else is in front.
import { language, t, apply } from "./i18n.js";
import { escapeHtml } from "./fmt.js";

const doc = () => globalThis.document;

export function $(selector) {
  return doc().querySelector(selector);
}

export function $$(selector) {
  return Array.from(doc().querySelectorAll(selector));
}

// Translates markup added or changed after start; in English it does nothing.
export function retranslate(el) {
  if (language() === "en") return;
  apply(el || doc().body);
}

// A custom property of the root element, as the current theme sets it.
export function token(name) {
  return getComputedStyle(doc().documentElement).getPropertyValue(name).trim();
}

// The card shown where a list or a region has nothing yet. `mark` is a
// character or small markup of our own and is not escaped.
export function nothingYet({ mark = "", title = "", said = "", tone = "accent", action, does } = {}) {
  const button = action
    ? `<button type="button" class="chip"${does ? ` id="${escapeHtml(does)}"` : ""}>${escapeHtml(t(action))}</button>`
    : "";
  return (
    `<div class="nowt" data-tone="${escapeHtml(tone)}">` +
    `<span class="nowtmark">${mark}</span>` +
    `<b>${escapeHtml(t(title))}</b>` +
    `<span class="nowtsaid">${escapeHtml(t(said))}</span>` +
    button +
    `</div>`
  );
}

// ---- Start-up prompts, one at a time -------------------------------------

// Prompts of these names go first, in this order; others by arrival.
export const PROMPT_ORDER = Object.freeze(["signin", "picker", "journal", "clock"]);
const PROMPT_EVERY = 400;

const waiting = new Map(); // name -> the function that opens it, in order of first arrival
const holds = new Map(); // name -> the token of the hold in force under it
let timer = null;

// True while a sheet is open or the clock card is in the page.
export function promptUp() {
  const d = doc();
  if (!d) return false;
  return d.querySelector(".modal:not(.hidden)") !== null || d.getElementById("clockCard") !== null;
}

function nextName() {
  for (const name of PROMPT_ORDER) if (waiting.has(name)) return name;
  return waiting.keys().next().value;
}

function tryPrompts() {
  clearTimeout(timer);
  timer = null;
  if (waiting.size === 0) return;
  if (holds.size === 0 && !promptUp()) {
    const name = nextName();
    const open = waiting.get(name);
    waiting.delete(name);
    try {
      open();
    } catch (e) {
      console.error(e);
    }
    if (waiting.size === 0) return;
  }
  timer = setTimeout(tryPrompts, PROMPT_EVERY);
}

// Queues a prompt (a later call with the same name replaces the function and
// keeps its place) and tries to show one.
export function promptInTurn(name, open) {
  waiting.set(name, open);
  tryPrompts();
}

// Holds the queue under `name` until the answered release is called or `ms`
// have passed, whichever comes first.
export function holdPrompts(name, ms = 15000) {
  const mine = {};
  holds.set(name, mine);
  let lapse = null;
  const release = () => {
    clearTimeout(lapse);
    if (holds.get(name) !== mine) return;
    holds.delete(name);
    tryPrompts();
  };
  lapse = setTimeout(release, ms);
  return release;
}

// ---- The toast: built with the dialog sheets -----------------------------

export function toast() {
  throw new Error("the toast is not built yet");
}

export function toastTime() {
  throw new Error("the toast is not built yet");
}
