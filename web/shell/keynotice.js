// The notices of a window that has lost touch with the program.
//
// The key notice: a tab left open while the program was started again still
// holds the key of the last start, and every save it sends is refused. At
// the first refusal the replay stops and a card over the page says so, lists
// what was not saved, and gives the way back (the program's own window, or
// the launch page it printed); the trader may fold it into a bar along the
// top, which stays.
//
// The connection notice (the desktop's): while the program does not answer at
// all (it is starting again, or was closed), a card over the page says so and
// goes by itself at the first answer. A window that holds a key is told at
// once that a new start will not take it back, and what to do instead. It
// never shows beside the key notice: a key refused says more than a program
// gone, and stays; once the key is refused the page asks nothing more of the
// program (see core/data.js) and waits for the trader.

import { t, tf, language } from "../core/i18n.js";
import { whenKeyRefused, whenReachChanges } from "../core/data.js";
import { Log } from "../core/log.js";
import { WEB } from "../core/webmode.js";
import { pause } from "../replay/clock.js";

export const KEY_SAID = Object.freeze({
  title: "This window has lost touch with Tolmar",
  why: "Tolmar was started again since this window opened, and it no longer takes this window's key, so nothing done here is saved any more.",
  nothingYet: "Nothing was lost so far, but nothing you do here from now on is kept.",
  lost: "Not saved: {what}.",
  back: "Open Tolmar from its icon, or open the launch page it printed when it was started without a window. The address alone is not enough.",
  fold: "Keep looking around",
  short: "This window's key is out of date: nothing done here is saved.",
});

export const GONE_SAID = Object.freeze({
  title: "Tolmar is not answering",
  why: "It may be starting again. This window carries on by itself as soon as Tolmar answers.",
  back: "If you closed Tolmar, open it again from its icon.",
  fold: KEY_SAID.fold,
});

// The same notice for a window that holds a key: every start of the program
// makes a new one, so a window opened before a new start cannot carry on in
// it, and the notice says at once what to do instead.
export const GONE_KEYED_SAID = Object.freeze({
  title: GONE_SAID.title,
  why: "It may have been closed, or be starting again. A new start does not take this window back, so it cannot carry on by itself.",
  back: KEY_SAID.back,
  fold: KEY_SAID.fold,
});

// The connection notice's words for this window: whether it holds a key.
export function goneWords(keyed = Boolean(globalThis.__qvKey)) {
  return keyed ? GONE_KEYED_SAID : GONE_SAID;
}

// What a refused save held, by the start of its address; the first match
// names it. Reads (GET) lose nothing and are not listed.
const SAVES = [
  ["/api/log", "the event log"],
  ["/api/prefs", "your settings"],
  ["/api/config", "your settings"],
  ["/api/shotdir", "your settings"],
  ["/api/setfolder", "your settings"],
  ["/api/faults", "your settings"],
  ["/api/mirror", "your settings"],
  ["/api/shot", "trade pictures"],
  ["/api/sessions", "saved runs"],
  ["/api/card", "the share card"],
  ["/api/indicators", "indicators"],
  ["/api/challenge", "challenges"],
];

export function savedThing(path, method) {
  if (String(method).toUpperCase() === "GET") return "";
  const p = String(path ?? "");
  for (const [start, what] of SAVES) if (p.startsWith(start)) return what;
  return "other changes";
}

const lost = [];
let card = null;

const doc = () => globalThis.document;

// The list of what was not saved, in the order first refused.
export function notSaved() {
  return lost.slice();
}

function make(tag, props = {}, text = "") {
  const el = doc().createElement(tag);
  for (const [k, v] of Object.entries(props)) el.setAttribute(k, v);
  if (text) el.textContent = text;
  return el;
}

function lostLine() {
  if (!lost.length) return t(KEY_SAID.nothingYet);
  return tf(KEY_SAID.lost, { what: lost.map((w) => t(w)).join(language() === "fa" ? "، " : ", ") });
}

// A notice card over the page, its ids starting with `id`: a title, why, an
// optional line of what was lost, the way back, and the fold button.
function noticeCard(id, said, withLost) {
  const layer = make("div", { id, role: "alertdialog", "aria-labelledby": `${id}Title` });
  const box = make("div", { class: "crashcard keycard" });
  const fold = make("button", { type: "button", id: `${id}Fold`, class: "chip" }, t(said.fold));
  fold.addEventListener("click", () => layer.classList.add("folded"));
  box.append(
    make("b", { id: `${id}Title`, class: "crashtitle" }, t(said.title)),
    make("p", { id: `${id}Why` }, t(said.why)),
    ...(withLost ? [make("p", { id: `${id}Lost` }, "")] : []),
    make("p", { id: `${id}Back` }, t(said.back)),
    make("div", { class: "crashrow" }),
  );
  box.lastElementChild.append(fold);
  layer.append(box);
  return layer;
}

let goneCard = null;

function dropGone() {
  goneCard?.remove();
  goneCard = null;
}

function draw() {
  const d = doc();
  if (!d?.body) return;
  dropGone();
  if (!card) {
    card = noticeCard("keyNotice", KEY_SAID, true);
    d.body.append(card);
  }
  card.querySelector("#keyNoticeLost").textContent = lostLine();
}

// The program counted gone (`answering` false) or answering again. The web
// version says a server gone in a toast of its own.
export function reachChanged(answering) {
  if (WEB) return;
  if (answering) {
    if (goneCard) Log.step("net", "the program answers again");
    dropGone();
    return;
  }
  const d = doc();
  if (card || goneCard || !d?.body) return;
  goneCard = noticeCard("goneNotice", goneWords(), false);
  d.body.append(goneCard);
}

// A refusal of the window key (path and method of the request refused).
export function keyRefused(path, method) {
  const first = card === null;
  const what = savedThing(path, method);
  if (what && !lost.includes(what)) lost.push(what);
  if (first) {
    Log.warn("net", "the back end refused this window's key", { path: String(path ?? "") });
    // the replay goes no further while nothing of it is kept
    try {
      pause();
    } catch {
      // a replay not yet started has nothing to stop
    }
  }
  draw();
}

export function wireKeyNotice() {
  whenKeyRefused(keyRefused);
  whenReachChanges(reachChanged);
}
