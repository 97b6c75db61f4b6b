// What the challenge modules share: their sentences, the seam through which
// they reach the account server, the sessions, the questions, the clipboard
// and the clock (tests put fakes in its place), the name kept for the board
// and the small helpers of their windows.

import { toast } from "../core/dom.js";
import { escapeHtml, faNum } from "../core/fmt.js";
import { api } from "../core/data.js";
import { saveInBrowser } from "../core/webmode.js";
import { S } from "../chart/state.js";
import { moneyText } from "../trade/switching.js";
import { up } from "../core/hooks.js";
import { keepSession, putSessionBack } from "../sessions/sessions.js";
import * as account from "../account/account.js";
import * as ask from "../widgets/ask.js";

export const SAID = Object.freeze({
  damaged: "This challenge is damaged and cannot be played.",
  missing: "This challenge is on {symbol}, and you do not have its history yet.",
  outside: "This challenge is on {symbol}, and the stretch it needs is not in your history of it.",
  open: "A challenge is open. Close it first, then start this one.",
  review: "A review is running. Finish it first, then start this one.",
  startQ: "Start the challenge?",
  startBody: "Starting a challenge opens a fresh account. Your own session is kept and comes back when the challenge ends.",
  startIt: "Start it",
  notNow: "Not now",
  back: "Challenge over. Your own session is back.",
  signQ: "Sign in before you start?",
  signBody: "Only a first run begun signed in goes on the board. Played signed out, this run is practice, and so is every run after it.",
  practice: "Play it as practice",
  signIn: "Sign in",
  leaveQ: "Leave the challenge?",
  leaveBody: "This run is not scored and does not go on the board. Your own session comes back.",
  leave: "Leave the challenge",
  keep: "Keep playing",
  noHistory: "Open an instrument with some history first",
  blindReady: "It will move somewhere at random in {sym} and hide where you are.",
  blindNone: "Open an instrument that has some history behind it first, then come back.",
  dateLater: "The date is shown when the challenge ends.",
  itWas: "It was {when}",
  fileAgain: "This one was a file. Open the file to play it again.",
  copied: "Copied",
  otherMarket: "Their trades were on another market, so they are not drawn on this one.",
  drawn: "Their trades are on the chart. Clear them from the drawings bin.",
  theirTrades: "{who}'s trades",
  them: "Them",
  nameQ: "Another name for the board",
  nameBody: "That name is the one the maker of this challenge played under. Post under another.",
  postIt: "Post it",
  neverMind: "Never mind",
  onBoard: "On the board.",
  full: "This board is full, so your run was not added.",
  unbegun: "This run was not begun signed in, so the board does not take it.",
  firstOnly: "The board keeps your first run, so this one was not added.",
  postFailed: "Your run did not reach the board. Try again in a moment.",
  cardSaved: "Card saved as {name}, with your other downloads. Paste it wherever the argument is.",
  cardFailed: "The card could not be drawn",
  oneMade: "One you made",
  onePlayed: "One you played",
  playedMark: "Played",
  notPlayed: "Not played yet",
  none: "No challenge yet",
  noneSay: "Trade a stretch of chart, then hand it to somebody.",
  someone: "Someone",
  unchecked: "unchecked",
  brokeOne: "broke a condition",
  nobody: "Nobody has played it yet.",
  joinIn: "Join in: code",
  again: "Trading it again is practice: a second run does not go on the board.",
  coinNote: "On a coin market the board charges every trade the fee of an order taken at the market price, and leaves out funding, so its Net can be a little off what your account made.",
});

// The shop client's sentence for an answer it could not read.
export const UNREADABLE = "The account server's answer could not be read. Try again in a moment.";

export const NAME_KEY = "challenge.name";

export const byId = (id) => globalThis.document?.getElementById(id) ?? null;
export const refuse = (text, ms = 6000) => toast(text, ms, "refuse");
export const num = faNum;
export const raw = (text) => `<bdi data-raw>${escapeHtml(text)}</bdi>`;
export const day = (sec) => new Date(sec * 1000).toISOString().slice(0, 10);
export const money = (v) => moneyText(v, S.acc);

// ---- The seam ------------------------------------------------------------------

const DEFAULT_SEAM = Object.freeze({
  api,
  putSessionBack: (held) => putSessionBack(held),
  keepSession: () => keepSession(),
  confirm: (o) => ask.confirm(o),
  text: (o) => ask.text(o),
  askTheAccount: () => account.askTheAccount(),
  // The account sheet's welcome window, once it is there.
  openWelcome: () => (typeof account.openWelcome === "function" ? account.openWelcome() : undefined),
  random: () => Math.random(),
  nowMs: () => Date.now(),
  clipboard: (text) => globalThis.navigator.clipboard.writeText(text),
  save: (name, href) => saveInBrowser(name, href),
});

export const seam = { ...DEFAULT_SEAM };
export function useSeam(parts) {
  Object.assign(seam, parts);
}
export function resetSeam() {
  for (const k of Object.keys(seam)) delete seam[k];
  Object.assign(seam, DEFAULT_SEAM);
}

// ---- The windows' helpers ---------------------------------------------------------

export function sheetBody(id) {
  return byId(id)?.querySelector(".sheet > div") ?? null;
}

export async function closeWindows() {
  await up.closeModals();
}

// The name kept for the board.
export function storedName() {
  try {
    return globalThis.localStorage.getItem(NAME_KEY) || "";
  } catch {
    return "";
  }
}

export function storeName(name) {
  try {
    globalThis.localStorage.setItem(NAME_KEY, name);
  } catch {
    // A store that refuses is ignored.
  }
}
