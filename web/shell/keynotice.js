// The notice of a window key the back end no longer takes: a tab left open
// while the program was started again still holds the key of the last start,
// and every save it sends is refused. At the first refusal the replay stops
// and a card over the page says so, lists what was not saved, and gives the
// way back (the program's own window, or the launch page it printed); the
// trader may fold it into a bar along the top, which stays.

import { t, tf, language } from "../core/i18n.js";
import { whenKeyRefused } from "../core/data.js";
import { Log } from "../core/log.js";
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

function draw() {
  const d = doc();
  if (!d?.body) return;
  if (!card) {
    card = make("div", { id: "keyNotice", role: "alertdialog", "aria-labelledby": "keyNoticeTitle" });
    const box = make("div", { class: "crashcard keycard" });
    const fold = make("button", { type: "button", id: "keyNoticeFold", class: "chip" }, t(KEY_SAID.fold));
    fold.addEventListener("click", () => card.classList.add("folded"));
    box.append(
      make("b", { id: "keyNoticeTitle", class: "crashtitle" }, t(KEY_SAID.title)),
      make("p", { id: "keyNoticeWhy" }, t(KEY_SAID.why)),
      make("p", { id: "keyNoticeLost" }, ""),
      make("p", { id: "keyNoticeBack" }, t(KEY_SAID.back)),
      make("div", { class: "crashrow" }),
    );
    box.lastElementChild.append(fold);
    card.append(box);
    d.body.append(card);
  }
  card.querySelector("#keyNoticeLost").textContent = lostLine();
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
}
