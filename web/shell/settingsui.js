// The settings sheet: the simulated account, language, ticks and folders.
//
// Built so far: the folder cards and the language buttons. A folder card
// stands beside the feature that writes into its folder (any element with
// `data-foldercard` naming "shots", "export" or "indicators"): it says what
// the folder is for, where it is and whether it was moved or has gone, and
// offers to choose another, to open it and to put it back. The page names a
// folder only by its id; which folder on disk that is, the back end decides.
// Paths and the back end's sentences are set as text, never as markup.

import { api } from "../core/data.js";
import { t } from "../core/i18n.js";
import { escapeHtml } from "../core/fmt.js";
import { retranslate, toast } from "../core/dom.js";
import { WEB, keepWebLanguage } from "../core/webmode.js";
import { reloadPage } from "./update.js";
import { serverPhrase } from "../account/account.js";
import { NotBuilt } from "../core/notyet.js";

// The card texts by folder id.
export const FOLDERS_ARE = Object.freeze({
  shots: Object.freeze({
    what: "Pictures of every entry and exit",
    why: "Every time you open or close a trade, a picture of the chart is kept here.",
    after: "The pictures you have already taken stay where they are. From now on they are saved in the new folder.",
  }),
  export: Object.freeze({
    what: "The two files MetaTrader needs",
    why: "The history and the import script are written here, ready to drag into MetaTrader.",
    after: "What was exported before stays where it is. The next export goes to the new folder.",
  }),
  indicators: Object.freeze({
    what: "Indicators you wrote yourself",
    why: "A .js file dropped in here appears in the lists with a star beside it. EXAMPLE.js in it is a working one to copy.",
    after: "Nothing is deleted from the old folder.",
    bring: "Bring what I have already written across",
  }),
});

// The card's own sentences.
export const CARD_SAID = Object.freeze({
  gone: "cannot be found",
  waiting: "made when first used",
  moved: "you moved it",
  started: "where it started",
  goneWarning: "That folder is not there any more. Choose another one, or put it back to where it started.",
  choose: "Choose another folder",
  open: "Open it",
  back: "Put it back where it started",
  cannotPick: "This computer cannot open the folder picker.",
  pickTitle: "Where should this go?",
  pickOk: "Keep it here",
  saved: "Saved. This is where it goes now.",
  putBack: "Put back to where it started.",
  notOpened: "This system would not open it.",
});

// A small outlined folder.
export const FOLDER_ICON =
  '<svg class="ficon" viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"><path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.6l2 2.2h8.4A1.5 1.5 0 0 1 21 8.7v9.8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/></svg>';

const text = (s) => escapeHtml(t(s));

// The card's state from the row: gone, waiting, moved or where it started.
export function folderState(row) {
  if (!row.there) return row.moved ? "gone" : "waiting";
  return row.moved ? "moved" : "started";
}

// The card's markup for one folder row.
export function folderCardHtml(row) {
  const id = String(row?.id ?? "");
  const is = FOLDERS_ARE[id];
  const state = folderState(row);
  const moved = state === "moved" || state === "gone";
  const cardClass = ["fcard", moved ? "moved" : "", state === "gone" ? "gone" : ""].filter(Boolean).join(" ");
  const labelClass = ["fstate", moved ? "on" : "", state === "gone" ? "gone" : ""].filter(Boolean).join(" ");
  const parts = [
    `<div class="${cardClass}" data-folder="${escapeHtml(id)}">`,
    `<div class="fhead">${FOLDER_ICON}<div class="fwhat"><b>${is ? text(is.what) : escapeHtml(id)}</b>`,
    is ? `<span>${text(is.why)}</span>` : "",
    `</div><span class="${labelClass}">${text(CARD_SAID[state])}</span></div>`,
    `<div class="fpathbig" dir="ltr" data-raw>${escapeHtml(row?.dir ?? "")}</div>`,
    state === "gone" ? `<div class="ffoot warn">${text(CARD_SAID.goneWarning)}</div>` : "",
    is?.bring ? `<label class="fbring"><input type="checkbox"> <span>${text(is.bring)}</span></label>` : "",
    `<div class="frow"><button type="button" class="primary" data-fdo="pick">${text(CARD_SAID.choose)}</button>`,
    `<button type="button" class="chip" data-fdo="open">${text(CARD_SAID.open)}</button>`,
    moved ? `<button type="button" class="chip" data-fdo="back">${text(CARD_SAID.back)}</button>` : "",
    `</div>`,
    moved && is ? `<div class="ffoot">${text(is.after)}</div>` : "",
    `<div class="ffoot fsaid" hidden></div>`,
    `</div>`,
  ];
  return parts.join("");
}

// The words for a failed request: the account module's reader of the back
// end's answers, or, until that is built, the answer's `error` translated.
export function saidOf(e) {
  try {
    return serverPhrase(e);
  } catch (x) {
    if (!(x instanceof NotBuilt)) throw x;
  }
  const message = String(e?.message ?? "");
  const body = message.replace(/^\d{3} /, "");
  try {
    const parsed = JSON.parse(body);
    if (parsed && typeof parsed === "object" && typeof (parsed.error ?? parsed.problem) === "string") {
      return t(parsed.error ?? parsed.problem);
    }
  } catch {
    // not an answer of the back end's
  }
  return message ? t(message) : "";
}

function say(place, message, warn) {
  const line = place.querySelector(".fsaid");
  if (!line) return;
  line.textContent = message;
  line.classList.toggle("warn", Boolean(warn));
  line.hidden = false;
}

const ticked = (place) => Boolean(place.querySelector(".fbring input")?.checked);

// Wires the buttons of the card drawn in `place`.
export function wireFolderCard(place, row, canpick, root) {
  const id = row.id;
  const button = (what) => place.querySelector(`[data-fdo="${what}"]`);
  button("pick")?.addEventListener("click", async (ev) => {
    const b = ev.currentTarget;
    if (!canpick) return say(place, t(CARD_SAID.cannotPick), true);
    b.disabled = true;
    b.classList.add("waiting");
    try {
      const answer = await api.pickFolder(id, t(CARD_SAID.pickTitle), t(CARD_SAID.pickOk), ticked(place));
      await drawFolders(root);
      if (answer?.picked !== false) toast(CARD_SAID.saved);
    } catch (e) {
      say(place, saidOf(e), true);
      b.disabled = false;
      b.classList.remove("waiting");
    }
  });
  button("open")?.addEventListener("click", async () => {
    try {
      await api.openFolder(id);
    } catch (e) {
      say(place, saidOf(e) || t(CARD_SAID.notOpened), true);
    }
  });
  button("back")?.addEventListener("click", async () => {
    try {
      await api.setFolder(id, "", ticked(place));
      await drawFolders(root);
      toast(CARD_SAID.putBack);
    } catch (e) {
      say(place, saidOf(e), true);
    }
  });
}

// Fills every card place under `root` (the whole document when omitted).
// Never throws: without an answer the places stay empty.
export async function drawFolders(root) {
  try {
    const scope = root ?? globalThis.document;
    const places = [...scope.querySelectorAll("[data-foldercard]")];
    if (!places.length) return;
    const empty = () => places.forEach((p) => p.replaceChildren());
    if (WEB) return empty();
    let answer;
    try {
      answer = await api.folders();
    } catch {
      return empty();
    }
    const rows = new Map((Array.isArray(answer?.folders) ? answer.folders : []).map((r) => [r?.id, r]));
    const canpick = answer?.canpick !== false;
    for (const place of places) {
      const row = rows.get(place.getAttribute("data-foldercard"));
      if (!row) {
        place.replaceChildren();
        continue;
      }
      place.innerHTML = folderCardHtml(row);
      wireFolderCard(place, row, canpick, root);
    }
    retranslate(globalThis.Element && root instanceof globalThis.Element ? root : undefined);
  } catch {
    // a card that cannot be drawn is simply not shown
  }
}

// A language button: keeps the choice (in the browser too in web mode),
// then reloads the page in it while the back end answers.
export async function chooseLanguage(code) {
  if (WEB) keepWebLanguage(code);
  try {
    await api.setLanguage(code);
  } catch {
    // the reloaded page boots in the language the settings answer holds
  }
  reloadPage();
}

globalThis.document?.addEventListener("click", (ev) => {
  const b = typeof ev.target?.closest === "function" ? ev.target.closest("[data-setlang]") : null;
  if (b) chooseLanguage(b.getAttribute("data-setlang"));
});
