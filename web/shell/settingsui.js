// The settings sheet: the simulated account, language, ticks and folders.
//
// The account card sets the simulated account's money, leverage and costs
// and starts it over at the moment on screen; beside it the real-ticks
// switch and the daily pause. A folder card
// stands beside the feature that writes into its folder (any element with
// `data-foldercard` naming "shots", "export" or "indicators"): it says what
// the folder is for, where it is and whether it was moved or has gone, and
// offers to choose another, to open it and to put it back. The page names a
// folder only by its id; which folder on disk that is, the back end decides.
// Paths and the back end's sentences are set as text, never as markup.

import { api } from "../core/data.js";
import { t, tf } from "../core/i18n.js";
import { escapeHtml, ltr } from "../core/fmt.js";
import { retranslate, toast } from "../core/dom.js";
import { WEB, keepWebLanguage } from "../core/webmode.js";
import { reloadPage } from "./update.js";
import { KEY_SAID } from "./keynotice.js";
import { serverPhrase } from "../account/account.js";
import { NotBuilt } from "../core/notyet.js";
import { up } from "../core/hooks.js";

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
  // a key the program no longer takes: the notice over the page tells the rest
  if (e?.keyRefused) return t(KEY_SAID.short);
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

// ---- The simulated account's card, real ticks and the daily pause ----------------------

export const ACCOUNT_SAID = Object.freeze({
  blank: "Every figure here needs a number.",
  balance: "A starting balance has to be more than nothing.",
  leverage: "Leverage is at least 1 to 1.",
  coinLeverage: "A coin market goes up to 125 to 1.",
  spread: "A spread cannot be below zero — that would buy cheaper than it sells.",
  stopOut: "A stop-out is a percentage, so it sits between 0 and 100.",
  commission: "A commission cannot be below zero.",
  swap: "A swap has to be a number.",
  challenge: "A challenge is being played. Finish it first, then change the account.",
  noMarket: "Open an instrument first.",
  notMoved: "The chart could not move to that moment, so the account was not restarted. Its settings are as they were.",
  restarted: "Account restarted with the new settings",
  restartLead: "These settings start the account over.",
  ticksOn: "Fetching the real quotes for the hour ahead",
  ticksOff: "Back to four prices a minute",
  noPause: "The replay will not stop itself",
  pauseAt: "The replay will stop at {time} UTC each day",
  ownMoney: "The market's own",
});

// The card's boxes, in order: the field's id, the setting, and the test a
// number must pass with the sentence that refuses it.
export const ACCOUNT_BOXES = Object.freeze([
  ["setBalance", "balance", (v) => v > 0, "balance"],
  ["setLeverage", "leverage", (v) => v >= 1, "leverage"],
  ["setSpread", "spread", (v) => v >= 0, "spread"],
  ["setStopOut", "stopOut", (v) => v >= 0 && v <= 100, "stopOut"],
  ["setCommission", "commission", (v) => v >= 0, "commission"],
  ["setSwapLong", "swapLong", () => true, "swap"],
  ["setSwapShort", "swapShort", () => true, "swap"],
]);

// Reads the card's texts by setting name into the settings to configure, or
// the sentence that refuses the first box that is wrong. A blank box, and a
// box that holds no number (a swap says so in its own words), refuse.
export function readAccountCard(texts, { crypto = false, currencies = [] } = {}) {
  const settings = {};
  for (const [, key, fits, why] of ACCOUNT_BOXES) {
    const text = String(texts?.[key] ?? "").trim().replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).replace(/\u066B/g, ".");
    if (!text) return { error: ACCOUNT_SAID.blank };
    const v = Number(text);
    if (!Number.isFinite(v)) return { error: why === "swap" ? ACCOUNT_SAID.swap : ACCOUNT_SAID.blank };
    if (!fits(v)) return { error: ACCOUNT_SAID[why] };
    if (key === "leverage" && crypto && v > 125) return { error: ACCOUNT_SAID.coinLeverage };
    settings[key] = v;
  }
  const currency = String(texts?.currency ?? "").toUpperCase();
  settings.currency = currencies.includes(currency) ? currency : "";
  return { settings };
}

// The account's settings as the card shows them.
export function accountTexts(acc) {
  return {
    balance: String(acc.startBalance),
    leverage: String(acc.leverage),
    spread: String(acc.defaultSpreadPoints),
    stopOut: String(acc.stopOutLevel),
    commission: String(acc.commissionPerLot),
    swapLong: String(acc.swapLong),
    swapShort: String(acc.swapShort),
    currency: String(acc.currency || ""),
  };
}

const accountSettingsOf = (acc) => {
  const texts = accountTexts(acc);
  const out = {};
  for (const [, key] of ACCOUNT_BOXES) out[key] = Number(texts[key]);
  out.currency = texts.currency;
  return out;
};

// What the card needs of the page, handed in by the entry (app.js) when it
// wires the sheet: the shared state, the account's currencies, a seek to a
// moment that answers whether the replay moved there, the prop watcher, the
// real-ticks primer, a redraw and the toast.
const card = { S: null, currencies: [], seek: null, prop: () => null, primeTicks: () => {}, render: () => {}, toast: () => {} };

export function useAccountCard(parts) {
  Object.assign(card, parts);
}

const byId = (id) => globalThis.document?.getElementById(id);

function sayOnCard(text, warn) {
  const line = byId("setSaid");
  if (!line) return;
  line.textContent = text;
  line.classList.toggle("warn", Boolean(warn));
  line.hidden = !text;
}

// Fills the sheet from the open account and the kept switches.
export function drawAccountCard() {
  const S = card.S;
  const acc = S?.acc;
  const select = byId("setCurrency");
  if (select && !select.options.length) {
    for (const code of ["", ...card.currencies]) {
      const option = globalThis.document.createElement("option");
      option.value = code;
      option.textContent = code || t(ACCOUNT_SAID.ownMoney);
      select.append(option);
    }
  }
  if (acc) {
    const texts = accountTexts(acc);
    for (const [id, key] of ACCOUNT_BOXES) {
      const box = byId(id);
      if (box) box.value = texts[key];
    }
    if (select) select.value = card.currencies.includes(texts.currency) ? texts.currency : "";
  }
  const ticks = byId("setTicks");
  if (ticks) ticks.checked = Boolean(S?.useTicks);
  const pause = byId("setPauseAt");
  if (pause) pause.value = Number.isInteger(S?.pauseAt) ? `${String(Math.floor(S.pauseAt / 60)).padStart(2, "0")}:${String(S.pauseAt % 60).padStart(2, "0")}` : "";
  sayOnCard("", false);
}

// Opens the settings sheet, drawn from the open account.
export function openSettings() {
  const sheet = byId("settings");
  if (!sheet) return;
  drawAccountCard();
  sheet.classList.remove("hidden");
  retranslate(sheet);
}

// The card's button: refuses what is wrong, then configures the account and
// starts it over at the same moment.
export async function applyAccountCard() {
  const S = card.S;
  const acc = S?.acc;
  if (!acc || !S.inst) return sayOnCard(t(ACCOUNT_SAID.noMarket), true);
  if (S.challenge || card.prop()?.present) return sayOnCard(t(ACCOUNT_SAID.challenge), true);
  const texts = {};
  for (const [id, key] of ACCOUNT_BOXES) texts[key] = byId(id)?.value ?? "";
  texts.currency = byId("setCurrency")?.value ?? "";
  const read = readAccountCard(texts, { crypto: S.inst.group === "crypto", currencies: card.currencies });
  if (read.error) return sayOnCard(t(read.error), true);
  const go = await up.askBeforeWipe({ lead: t(ACCOUNT_SAID.restartLead) });
  if (go === false || S.acc !== acc) return undefined;
  const before = accountSettingsOf(acc);
  const held = acc.open.length + acc.pending.length + acc.closed.length;
  acc.configure(read.settings);
  let moved = false;
  try {
    moved = (await card.seek(S.now)) !== false;
  } catch {
    moved = false;
  }
  if (!moved && held > 0 && S.acc === acc) {
    acc.configure(before);
    card.render();
    drawAccountCard();
    return sayOnCard(t(ACCOUNT_SAID.notMoved), true);
  }
  if (!moved && S.acc === acc) acc.reset();
  card.render();
  drawAccountCard();
  sayOnCard(t(ACCOUNT_SAID.restarted), false);
  card.toast(ACCOUNT_SAID.restarted);
}

// The real-ticks switch.
export function setRealTicks(on) {
  const S = card.S;
  S.useTicks = Boolean(on);
  try {
    globalThis.localStorage?.setItem("qv.ticks.v1", on ? "1" : "0");
  } catch {
    // kept for this page only
  }
  if (on) card.primeTicks(true);
  sayOnCard(t(on ? ACCOUNT_SAID.ticksOn : ACCOUNT_SAID.ticksOff), false);
}

// The daily pause: "HH:MM" (UTC) or empty for none.
export function setDailyPause(text) {
  const S = card.S;
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(text ?? "").trim());
  const minute = m && Number(m[1]) < 24 && Number(m[2]) < 60 ? Number(m[1]) * 60 + Number(m[2]) : null;
  S.pauseAt = minute;
  S.pausedOn = null;
  try {
    if (minute === null) globalThis.localStorage?.removeItem("qv.pauseat.v1");
    else globalThis.localStorage?.setItem("qv.pauseat.v1", String(minute));
  } catch {
    // kept for this page only
  }
  const time = minute === null ? "" : `${String(Math.floor(minute / 60)).padStart(2, "0")}:${String(minute % 60).padStart(2, "0")}`;
  sayOnCard(minute === null ? t(ACCOUNT_SAID.noPause) : tf(ACCOUNT_SAID.pauseAt, { time: ltr(time) }), false);
}

// Wires the sheet's controls once.
export function wireSettings() {
  byId("setApply")?.addEventListener("click", () => applyAccountCard());
  byId("setTicks")?.addEventListener("change", (e) => setRealTicks(e.target.checked));
  byId("setPauseAt")?.addEventListener("change", (e) => setDailyPause(e.target.value));
}
