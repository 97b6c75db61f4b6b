// The support card: where the support chat is, and one button that opens it.
//
// The card shows what it already knows at once (the last answer of this
// page's life, else the handle the page was built with) and fills in the back
// end's answer when it comes. Nothing the shop sends is markup here: the
// handle and the address are set as text, and the QR square is a picture.
//
// No work at import: node's tests load it.

import { t } from "../core/i18n.js";
import { toast, retranslate } from "../core/dom.js";
import { WEB } from "../core/webmode.js";
import { acctCall } from "./account.js";
import { squarePicture } from "./square.js";

// Telegram's web page for a chat is this followed by the chat's name.
export const TELEGRAM_WEB = "https://t.me/";
const FALLBACK_HANDLE = "TolmarSupport";

export const SUPPORT_SAID = Object.freeze({
  opening: "Telegram is opening.",
  browser: "Opening in your browser.",
  failed: "Could not open it. Copy the address and open it yourself.",
  copied: "Copied",
  app: "Telegram is on this computer; the button opens it.",
  noApp: "No Telegram on this computer; the button opens the page in your browser.",
});

// The handle the page was built with: the page document's support-chat
// setting, the same one the back end has.
export function builtInHandle(doc = globalThis.document) {
  const meta = doc?.querySelector?.('meta[name="support-chat"]');
  const name = String(meta?.content ?? "").trim().replace(/^@+/, "");
  return name || FALLBACK_HANDLE;
}

const ONE_CHAT = /^https:\/\/t\.me\/[A-Za-z0-9_]+\/?$/;
const CHAT_NAME = /^[A-Za-z0-9_]{3,64}$/;

// The address web mode opens for an answer: its own address when that is
// Telegram's web page of one chat, else the page of its handle when the
// handle has Telegram's form, else the page of the built-in handle.
export function webAddress(got, builtIn) {
  const url = typeof got?.url === "string" ? got.url : "";
  if (ONE_CHAT.test(url)) return url;
  const name = typeof got?.telegram === "string" ? got.telegram.replace(/^@/, "") : "";
  if (CHAT_NAME.test(name)) return TELEGRAM_WEB + name;
  return TELEGRAM_WEB + builtIn;
}

// The last answer drawn (never a placeholder), for the life of the page.
let last = null;
let wired = false;

const byId = (id) => globalThis.document.getElementById(id);

function placeholder() {
  const name = builtInHandle();
  return { telegram: name, url: TELEGRAM_WEB + name, qr: "" };
}

function fallback() {
  return { ...placeholder(), reached: false, telegram_app: false };
}

function draw(got, pending) {
  if (!pending) last = got;
  const handle = byId("supHandle");
  if (handle) {
    handle.textContent = "@" + String(got.telegram ?? "");
    handle.title = String(got.url ?? "");
  }
  const qr = typeof got.qr === "string" ? got.qr : "";
  const box = byId("supQr");
  if (box) {
    box.textContent = "";
    box.classList.toggle("empty", !qr);
    if (qr) box.append(squarePicture(qr, t("Support")));
    else if (pending) box.textContent = "…";
  }
  const phone = byId("supPhone");
  if (phone) phone.hidden = !(qr || pending);
  const here = byId("supHere");
  if (here) {
    if (WEB) here.textContent = "";
    else if (pending) here.textContent = "…";
    else here.textContent = t(got.telegram_app === true ? SUPPORT_SAID.app : SUPPORT_SAID.noApp);
  }
  const offline = byId("supOffline");
  if (offline) offline.hidden = pending || got.reached === true || Boolean(qr);
}

// Escape closes only the card: caught before the page's own key handlers.
function onEscape(e) {
  const card = byId("support");
  if (!card || card.classList.contains("hidden")) {
    globalThis.document.removeEventListener("keydown", onEscape, true);
    return;
  }
  if (e.key !== "Escape") return;
  e.preventDefault();
  e.stopImmediatePropagation();
  closeSupport();
}

function closeSupport() {
  byId("support")?.classList.add("hidden");
  globalThis.document.removeEventListener("keydown", onEscape, true);
}

export async function openSupport() {
  const card = byId("support");
  if (!card) return;
  card.classList.remove("hidden");
  retranslate(card);
  globalThis.document.addEventListener("keydown", onEscape, true);
  if (last) draw(last, false);
  else draw(placeholder(), true);
  let got = null;
  try {
    got = await acctCall({ do: "support" });
  } catch {
    got = null;
  }
  if (got && typeof got.telegram === "string" && got.telegram !== "") draw(got, false);
  else if (!last) draw(fallback(), false);
}

function copyTheAddress() {
  const address = typeof last?.url === "string" && last.url ? last.url : TELEGRAM_WEB + builtInHandle();
  const refused = () => toast(address, 9000);
  try {
    globalThis.navigator.clipboard.writeText(address).then(() => toast(SUPPORT_SAID.copied), refused);
  } catch {
    refused();
  }
}

async function openTheChat(button) {
  if (WEB) {
    globalThis.window.open(webAddress(last, builtInHandle()), "_blank", "noopener,noreferrer");
    return;
  }
  button.disabled = true;
  try {
    const got = await acctCall({ do: "support-open" });
    if (got?.ok === true) toast(got.how === "telegram" ? SUPPORT_SAID.opening : SUPPORT_SAID.browser);
    else toast(SUPPORT_SAID.failed, 0, "refuse");
  } catch {
    toast(SUPPORT_SAID.failed, 0, "refuse");
  } finally {
    button.disabled = false;
  }
}

// Called once at the start, after every sheet's close button and backdrop
// were bound to close all: the card's own close only itself.
export function wireSupport() {
  const card = byId("support");
  if (!card || wired) return;
  wired = true;
  for (const button of card.querySelectorAll("[data-close]")) button.onclick = () => closeSupport();
  card.onclick = (e) => {
    if (e.target === card) closeSupport();
  };
  // Every element marked data-support opens the card, those drawn later too.
  globalThis.document.addEventListener("click", (e) => {
    const opener = e.target?.closest?.("[data-support]");
    if (!opener || opener.disabled) return;
    e.preventDefault();
    openSupport();
  });
  byId("supGo")?.addEventListener("click", (e) => openTheChat(e.currentTarget));
  byId("supCopy")?.addEventListener("click", copyTheAddress);
  byId("supHandle")?.addEventListener("click", copyTheAddress);
}
