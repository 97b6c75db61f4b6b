// Element lookups, re-translating a subtree, reading a style token, the
// markup of the nothing-yet card, the queue of start-up prompts, which
// opens them one at a time and only when nothing else is in front, and the
// toast.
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

// A new element: `props` are its properties (or attributes where it has no
// such property, `dataset` merged into its data), `kids` appended.
export function element(tag, props = {}, kids = []) {
  const e = doc().createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "dataset") Object.assign(e.dataset, v);
    else if (k in e) e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const kid of kids) if (kid != null) e.append(kid);
  return e;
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

// Prompts of these names go first, in this order; others by arrival. On a
// first start the trader picks a market before being asked to sign in.
export const PROMPT_ORDER = Object.freeze(["picker", "signin", "journal", "clock"]);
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

// ---- The toast ------------------------------------------------------------

// How long a toast shows, by the length of its (translated) text: a floor, a
// rate per character and a ceiling, longer for refusals. An asked time only
// lengthens the display, and may pass the ceiling.
const TOAST_TIMES = Object.freeze({
  say: { floor: 2400, rate: 55, ceiling: 9000 },
  refuse: { floor: 4500, rate: 80, ceiling: 14000 },
});
const TOAST_REST = 1500;

export function toastTime(text, kind = "say", asked = 0) {
  const { floor, rate, ceiling } = kind === "refuse" ? TOAST_TIMES.refuse : TOAST_TIMES.say;
  const n = [...String(text ?? "")].length;
  return Math.max(Number(asked) || 0, Math.min(ceiling, Math.max(floor, n * rate)));
}

let toastTimer = null;
let toastDue = 0;
let toastRest = 0;
let toastWired = false;

function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = null;
  const el = doc().getElementById("toast");
  if (el) el.hidden = true;
}

function shownBox(id) {
  const el = doc().getElementById(id);
  return el && el.checkVisibility() ? el.getBoundingClientRect() : null;
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Over the working area left of the side column when the column stands at
// the right, and never over the ticket's Buy and Sell buttons.
function placeToast(el) {
  el.style.left = el.style.maxWidth = el.style.bottom = "";
  const side = shownBox("side");
  if (side && side.left > 200 && side.top < innerHeight / 2) {
    el.style.left = `${side.left / 2}px`;
    el.style.maxWidth = `${side.left - 24}px`;
  }
  const box = el.getBoundingClientRect();
  const under = ["btnBuy", "btnSell"].map(shownBox).filter((b) => b && overlaps(box, b));
  if (under.length) {
    const top = Math.min(...under.map((b) => b.top));
    el.style.bottom = `${innerHeight - top + 8}px`;
  }
}

function wireToast(el) {
  if (toastWired) return;
  toastWired = true;
  el.addEventListener("pointerenter", () => {
    if (!toastTimer) return;
    clearTimeout(toastTimer);
    toastTimer = null;
    toastRest = Math.max(0, toastDue - Date.now());
  });
  el.addEventListener("pointerleave", () => {
    if (el.hidden || toastTimer) return;
    const wait = Math.max(TOAST_REST, toastRest);
    toastDue = Date.now() + wait;
    toastTimer = setTimeout(hideToast, wait);
  });
}

// Shows a message, translated, for a time by its length (`ms` only
// lengthens it); kind "refuse" marks a refusal. A new toast replaces the
// one shown at once.
export function toast(message, ms = 0, kind = "say") {
  const el = doc()?.getElementById("toast");
  if (!el) return;
  wireToast(el);
  const text = String(t(message) ?? "");
  el.textContent = text;
  el.classList.toggle("refuse", kind === "refuse");
  el.hidden = false;
  placeToast(el);
  const wait = toastTime(text, kind, ms);
  clearTimeout(toastTimer);
  toastDue = Date.now() + wait;
  toastRest = 0;
  toastTimer = setTimeout(hideToast, wait);
  // A toast that appears under a resting pointer waits for it to leave.
  if (el.matches(":hover")) {
    clearTimeout(toastTimer);
    toastTimer = null;
    toastRest = wait;
  }
}
