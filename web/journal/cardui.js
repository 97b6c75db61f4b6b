// The share-picture maker: a square card of the record's main figures, in
// English or Persian, saved beside the screenshots, put on the clipboard,
// or handed to Telegram.
//
// The card's texts (`cardTexts`) and its file name in the web version
// (`cardFileName`) are plain functions; the sheet and its buttons are wired
// when this module loads in a page.

import { language, setLanguage, t, tf } from "../core/i18n.js";
import { faNum, ltr, stampDate } from "../core/fmt.js";
import { api } from "../core/data.js";
import { WEB, saveInBrowser } from "../core/webmode.js";
import { toast, retranslate } from "../core/dom.js";
import { up } from "../core/hooks.js";
import { S } from "../chart/state.js";
import { moneyWord } from "../trade/switching.js";
import { summarise } from "./journal.js";
import { figure, moneyFigure, percentFigure, analysisBalance } from "./analysis.js";
import { storyCardUrl } from "./storycard.js";

const CARD_SAID = Object.freeze({
  journal: "Journal",
  analysis: "Trade Analysis",
  trades: "Trades",
  winRate: "Win rate",
  net: "Net profit",
  profitFactor: "Profit factor",
  maxDrawdown: "Max drawdown (closed trades, of the peak)",
  language: "Language of the picture",
  save: "Save",
  copy: "Copy",
  telegram: "Send with Telegram",
  telegramTitle: "Copies the picture and brings Telegram up: pick a chat and paste",
  saved: "Saved as {name} in the screenshots folder.",
  copied: "The picture is on the clipboard.",
  noTelegram: "Telegram could not be opened.",
  preview: "The picture as it will be shared",
});

const kindOf = (from) => (String(from ?? "").startsWith("j") ? "journal" : "analysis");
const langOf = (lang) => (String(lang ?? "").startsWith("fa") ? "fa" : "en");

const closeDay = (trades) => {
  let first = Infinity;
  let last = -Infinity;
  for (const r of trades) {
    const c = Number(r?.closeTime);
    if (!(c > 0)) continue;
    if (c < first) first = c;
    if (c > last) last = c;
  }
  return first === Infinity ? null : [first, last];
};

// The card's texts in the card's language: {brand, title, span, rows, lang}.
// The page's language is set back before this returns or throws.
export function cardTexts({ from = "analysis", lang = "en", trades = [], balance = 10000, unit = "USD", blind = false } = {}) {
  const before = language();
  const code = langOf(lang);
  setLanguage(code);
  try {
    const list = Array.isArray(trades) ? trades : [];
    const s = summarise(list, balance);
    const n = Number(s.trades) || 0;
    const days = blind ? null : closeDay(list);
    let span = "";
    if (days) {
      const a = stampDate(days[0]);
      const b = stampDate(days[1]);
      span = ltr(faNum(a === b ? a : `${a} \u2013 ${b}`));
    }
    const tone = (v) => (v > 0 ? "up" : v < 0 ? "down" : "");
    return {
      brand: "Tolmar",
      title: t(CARD_SAID[kindOf(from)]),
      span,
      lang: code,
      rows: [
        { label: t(CARD_SAID.trades), value: faNum(n) },
        { label: t(CARD_SAID.winRate), value: n ? percentFigure(s.winRate) : "\u2014" },
        { label: t(CARD_SAID.net), value: moneyFigure(n ? s.net : 0, unit), tone: tone(n ? s.net : 0) },
        { label: t(CARD_SAID.profitFactor), value: n ? figure(s.profitFactor) : "\u2014" },
        { label: t(CARD_SAID.maxDrawdown), value: n ? percentFigure(s.maxDrawdownPct, 2) : "\u2014" },
      ],
    };
  } finally {
    setLanguage(before);
  }
}

const two = (n) => String(n).padStart(2, "0");

// The name the program gives a saved card, for the web version's download:
// Tolmar_<kind>_<lang>_<UTC now>.png.
export function cardFileName(from, lang, now = new Date()) {
  const d = now instanceof Date ? now : new Date(now);
  const stamp = `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}_${two(d.getUTCHours())}-${two(d.getUTCMinutes())}-${two(d.getUTCSeconds())}`;
  return `Tolmar_${kindOf(from)}_${langOf(lang)}_${stamp}.png`;
}

// ---- The sheet -----------------------------------------------------------------------

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;
const make = (tag, cls, text) => {
  const e = doc().createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
};

let maker = null;
let appsAsked = null;

// Whether Telegram is on this computer, asked once per page load; a failure
// counts as not.
function telegramHere() {
  if (!appsAsked) appsAsked = Promise.resolve().then(() => api.apps()).then((a) => a?.telegram === true, () => false);
  return appsAsked;
}

const saidOf = (e) => String(up.saidOf(e) ?? e?.message ?? e ?? "");

function tradesOf(from) {
  const list = kindOf(from) === "journal" ? S.journal : S.analysisTrades;
  return Array.isArray(list) ? list : [];
}

// Opens the maker for the journal's or the analysis window's trades.
export function openCardMaker(from = "analysis") {
  const sheet = byId("cardMake");
  if (!sheet) return;
  maker = { from: kindOf(from), lang: langOf(language()), url: "" };
  drawMaker();
  sheet.classList.remove("hidden");
  telegramHere().then((yes) => {
    const b = byId("cardTelegram");
    if (b) b.hidden = !yes;
  });
}

function makeCard() {
  const texts = cardTexts({
    from: maker.from,
    lang: maker.lang,
    trades: tradesOf(maker.from),
    balance: analysisBalance(),
    unit: (S.acc ? moneyWord(S.acc) : "") || "USD",
    blind: Boolean(S.blind),
  });
  maker.url = storyCardUrl(texts);
  const img = byId("cardPreview");
  if (img) img.src = maker.url;
}

function drawMaker() {
  const body = byId("cardMake")?.querySelector(".sheet > div");
  if (!body) return;
  body.className = "cardmk pad";
  body.replaceChildren();
  const langs = make("div", "cardmk-langs");
  langs.append(make("span", "cardmk-cap", t(CARD_SAID.language)));
  for (const [code, name] of [["en", "English"], ["fa", "\u0641\u0627\u0631\u0633\u06CC"]]) {
    const b = make("button", "chip", name);
    b.type = "button";
    b.dataset.cardLang = code;
    if (code === "fa") b.lang = "fa";
    b.setAttribute("aria-pressed", String(code === maker.lang));
    b.addEventListener("click", () => {
      maker.lang = code;
      for (const o of langs.querySelectorAll("[data-card-lang]")) o.setAttribute("aria-pressed", String(o.dataset.cardLang === code));
      makeCard();
    });
    langs.append(b);
  }
  const img = make("img", "cardmk-img");
  img.id = "cardPreview";
  img.alt = t(CARD_SAID.preview);
  const bar = make("div", "cardmk-bar");
  const button = (id, text, cls, fn) => {
    const b = make("button", cls, text);
    b.type = "button";
    b.id = id;
    b.addEventListener("click", fn);
    bar.append(b);
    return b;
  };
  button("cardSave", t(CARD_SAID.save), "primary", () => saveCard());
  button("cardCopy", t(CARD_SAID.copy), "chip desk", () => copyCard());
  const tg = button("cardTelegram", t(CARD_SAID.telegram), "chip desk", () => sendTelegram());
  tg.title = t(CARD_SAID.telegramTitle);
  tg.hidden = true;
  body.append(langs, img, bar);
  retranslate(body);
  makeCard();
}

async function saveCard() {
  if (!maker) return;
  const { from, lang, url } = maker;
  if (WEB) {
    saveInBrowser(cardFileName(from, lang), url);
    return;
  }
  try {
    const r = await api.saveCard(from, lang, url);
    toast(tf(CARD_SAID.saved, { name: `\u2068${String(r?.name ?? "")}\u2069` }), 5000);
  } catch (e) {
    toast(saidOf(e), 6000, "refuse");
  }
}

// Puts the card on the clipboard; answers whether it is there.
async function toClipboard() {
  const { from, lang, url } = maker;
  try {
    const r = await api.cardToClipboard(from, lang, url);
    if (r?.ok) return true;
    toast(t(String(r?.error ?? "")), 6000, "refuse");
  } catch (e) {
    toast(saidOf(e), 6000, "refuse");
  }
  return false;
}

async function copyCard() {
  if (!maker) return;
  if (await toClipboard()) toast(t(CARD_SAID.copied), 4000);
}

async function sendTelegram() {
  if (!maker) return;
  if (!(await toClipboard())) return;
  let ok = false;
  try {
    ok = (await api.openApp("telegram"))?.ok === true;
  } catch {
    ok = false;
  }
  toast(t(ok ? CARD_SAID.copied : CARD_SAID.noTelegram), 5000, ok ? "say" : "refuse");
}

function wire() {
  if (!doc()) return;
  doc().addEventListener("click", (e) => {
    const b = e.target.closest?.("[data-card-from]");
    if (b && !b.disabled) openCardMaker(b.dataset.cardFrom);
  });
}

wire();
