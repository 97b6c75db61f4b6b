// The player's side of challenges: the Challenges window (making one from
// the stretch just traded, joining one, the shelf), playing a challenge
// blind with the own session put aside, its end and result window with the
// board and the card, and blind practice with its bar on the chart.
//
// The entry (app.js) is reached only by a late import, and the prop window
// only through the clock's seam, so neither joins the start graph.

import { t, tf, language, joint, apply as translate } from "../core/i18n.js";
import { toast } from "../core/dom.js";
import { escapeHtml, faNum, ltr } from "../core/fmt.js";
import { api, toRows } from "../core/data.js";
import { saveInBrowser } from "../core/webmode.js";
import { S, chart } from "../chart/state.js";
import { seek, pause, refreshCrossRate, challengeHoldsTime, seam as clockSeam } from "../replay/clock.js";
import { render } from "../trade/trading.js";
import { moneyText } from "../trade/switching.js";
import { up } from "../core/hooks.js";
import { keepSession, putSessionBack } from "../sessions/sessions.js";
import { askDownload } from "../history/history.js";
import * as account from "../account/account.js";
import * as ask from "../widgets/ask.js";
import {
  RULES,
  ROWS,
  NAME_MAX,
  adopt,
  cleanRules,
  brokeRules,
  rank,
  remember,
  forget,
  shelf,
  markPlayed,
  played,
  marketLike,
  sameName,
  checkRules,
  words,
} from "./challenge.js";
import {
  SAID as V,
  hoursOf,
  stretchTrades,
  makeBody,
  hasMarkup,
  faceLines,
  cleanCode,
  startToast,
  blindMoment,
  notBackSaid,
  asideRefusal,
  verdictOf,
  cellText,
  marksOf,
  opponentOf,
  boardShows,
  canPost,
  cardHeight,
  postName,
  mergePost,
  judgeRun,
  ownRun,
  takeMinutes,
  untilAfter,
} from "./challengeview.js";

const SAID = Object.freeze({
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
  cardSaved: "Card saved. Paste it wherever the argument is.",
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
const UNREADABLE = "The account server's answer could not be read. Try again in a moment.";

// The largest body the local server reads (app/server/server.hpp).
const MAX_BODY = 16 * 1024 * 1024;
const NAME_KEY = "challenge.name";
const SEEN_WAIT = 30000;
const SEEN_MOST = 200000;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const refuse = (text, ms = 6000) => toast(text, ms, "refuse");
const num = faNum;
const raw = (text) => `<bdi data-raw>${escapeHtml(text)}</bdi>`;
const day = (sec) => new Date(sec * 1000).toISOString().slice(0, 10);
const money = (v) => moneyText(v, S.acc);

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

// ---- Module state ----------------------------------------------------------------

let kept = null; // the own session put aside, with `carried` and `stranded`
let returning = null;
let beginning = false;
let practice = false;
let blindWas = false;
let last = null; // the last result
let formOpen = false;
let formGen = 0; // a new make form, a new challenge or run: older answers are dropped
let joinGen = 0;
let madeCode = "";
let barSig = "";

const prop = () => clockSeam.prop?.() ?? null;
const resultOpen = () => byId("chalResult")?.classList.contains("hidden") === false;

export function sessionHeldAside() {
  return kept ?? returning ?? null;
}

export function sessionNotBack() {
  const said = notBackSaid({
    playing: Boolean(S.challenge),
    beginning,
    kept,
    returning,
    propGiving: Boolean(prop()?.givingBack),
  });
  if (!said) return false;
  refuse(t(said));
  return true;
}

// ---- The window and its panes ------------------------------------------------------

function sheetBody(id) {
  return byId(id)?.querySelector(".sheet > div") ?? null;
}

async function closeWindows() {
  await up.closeModals();
}

function buildChallenge() {
  const box = sheetBody("challenge");
  if (!box || box.dataset.built) return box;
  box.dataset.built = "1";
  box.innerHTML = `
  <div class="ch-tabs"><button data-pane="make">Challenge someone</button><button data-pane="join">Join a challenge</button><button data-pane="shelf">Your challenges</button></div>
  <section class="ch-pane" data-pane="make">
    <div class="ch-step"><p class="ch-why"></p><button class="primary" id="chStart">Start a challenge</button></div>
    <div class="ch-form" hidden>
      <div class="ch-hero"><b class="ch-line" data-raw></b><canvas id="chHero"></canvas></div>
      <div class="ch-tiles">
        <div><small>Balance</small><b id="chBal" data-raw></b></div>
        <div><small>Runs for</small><b id="chHours" data-raw></b></div>
        <div><small>You took</small><b id="chTook" data-raw></b></div>
      </div>
      <div class="ch-chips">${RULES.map(
        (r) => `<label class="ch-chip" data-key="${r.key}"><span>${escapeHtml(r.short)}</span><input type="number" min="0" step="any" placeholder="+" data-rule="${r.key}"><small>${r.unit === "count" ? "trades" : r.unit}</small></label>`,
      ).join("")}</div>
      <label class="ch-field"><span>Title</span><input id="chTitle" maxlength="48" placeholder="Thursday's gold"></label>
      <label class="ch-field"><span>Your name on the board</span><input id="chName" maxlength="24"></label>
      <div class="ch-buttons"><button class="chip" id="chFile">Save a file instead</button><button class="primary" id="chCode">Make a code</button></div>
      <div class="ch-codebox" hidden><small>The code</small><b id="chCodeText" data-raw></b><button class="chip" id="chCopy">Copy</button><button class="chip" id="chCard">Result card</button></div>
      <div class="ch-face" hidden></div>
    </div>
  </section>
  <section class="ch-pane" data-pane="join" hidden>
    <label class="ch-field"><span>The code</span><input id="chJoinCode" maxlength="9" placeholder="7K2M9P" autocomplete="off" spellcheck="false"></label>
    <div class="ch-buttons"><button class="primary" id="chJoin">Join</button><button class="chip" id="chOpenFile">Open a file instead</button></div>
    <div class="ch-missing" hidden><p data-raw></p><button class="chip" id="chGet">Download it</button></div>
  </section>
  <section class="ch-pane" data-pane="shelf" hidden><div class="ch-shelf"></div></section>`;
  for (const b of box.querySelectorAll(".ch-tabs button")) {
    b.onclick = () => {
      const pane = b.dataset.pane;
      if (pane === "shelf") drawShelf();
      if (pane === "make" && (S.challenge || !formOpen)) return openChallengeMake();
      if (pane === "join") return openJoin();
      showPane(pane);
    };
  }
  box.querySelector("#chStart").onclick = () => startMaking();
  box.querySelector("#chFile").onclick = () => saveFile();
  box.querySelector("#chCode").onclick = () => makeCode();
  box.querySelector("#chCopy").onclick = () => copyCode();
  box.querySelector("#chCard").onclick = () => resultCard();
  box.querySelector("#chJoin").onclick = () => joinByCode();
  box.querySelector("#chJoinCode").onkeydown = (e) => {
    if (e.key === "Enter") joinByCode();
  };
  box.querySelector("#chOpenFile").onclick = () => byId("chalFile")?.click();
  for (const input of box.querySelectorAll("[data-rule]")) {
    input.oninput = () => {
      input.closest(".ch-chip").classList.toggle("on", Number(input.value) > 0);
      hideMade();
    };
  }
  box.querySelector("#chName").onchange = (e) => storeName(words(e.target.value.trim(), NAME_MAX));
  return box;
}

function showPane(name) {
  const sheet = byId("challenge");
  const box = buildChallenge();
  if (!sheet || !box) return;
  if (sheet.classList.contains("hidden")) {
    for (const m of globalThis.document.querySelectorAll(".modal")) m.classList.add("hidden");
  }
  for (const b of box.querySelectorAll(".ch-tabs button")) b.classList.toggle("on", b.dataset.pane === name);
  for (const p of box.querySelectorAll(".ch-pane")) p.hidden = p.dataset.pane !== name;
  sheet.classList.remove("hidden");
  translate(sheet);
}

function hideMade() {
  const box = sheetBody("challenge");
  if (!box) return;
  box.querySelector(".ch-codebox").hidden = true;
  box.querySelector(".ch-face").hidden = true;
}

function storedName() {
  try {
    return globalThis.localStorage.getItem(NAME_KEY) || "";
  } catch {
    return "";
  }
}

function storeName(name) {
  try {
    globalThis.localStorage.setItem(NAME_KEY, name);
  } catch {
    // A store that refuses is ignored.
  }
}

function makeRefusal() {
  if (S.challenge) return V.playing;
  if (S.acc && S.acc.open.length) return V.holding;
  return null;
}

function stretchWords() {
  const hours = hoursOf(S.startedAt, S.now);
  const n = stretchTrades(S.acc.closed, S.startedAt, S.now).length;
  return {
    hours: tf(hours === 1 ? V.hour : V.hours, { n: num(hours) }),
    trades: n === 0 ? t(V.noTrades) : tf(n === 1 ? V.trade : V.trades, { n: num(n) }),
    n,
  };
}

const readyToMake = () => !S.challenge && S.acc && !S.acc.open.length && S.inst && S.startedAt != null && S.now > S.startedAt;

// Opens the Challenges window on its make pane.
export function openChallengeMake() {
  const box = buildChallenge();
  if (!box) return;
  formOpen = false;
  box.querySelector(".ch-form").hidden = true;
  box.querySelector(".ch-step").hidden = false;
  const ready = readyToMake();
  box.querySelector("#chStart").disabled = !ready;
  const why = box.querySelector(".ch-why");
  if (S.challenge) why.textContent = t(V.playing);
  else if (S.acc && S.acc.open.length) why.textContent = t(V.holding);
  else if (ready) {
    const w = stretchWords();
    why.textContent = tf(V.ready, { sym: ltr(S.inst.symbol), frame: ltr(S.tf), hours: w.hours, trades: w.trades });
  } else why.textContent = t(V.nothing);
  showPane("make");
}

async function startMaking() {
  const no = makeRefusal();
  if (no) return refuse(t(no));
  if (!readyToMake()) return;
  const box = buildChallenge();
  const line = `${S.inst.symbol} · ${S.tf}` + (S.blind ? "" : `  ${day(S.startedAt)} → ${day(S.now)}`);
  box.querySelector(".ch-line").textContent = line;
  const w = stretchWords();
  box.querySelector("#chBal").textContent = await money(S.acc.startBalance);
  box.querySelector("#chHours").textContent = w.hours;
  box.querySelector("#chTook").textContent = num(w.n);
  for (const input of box.querySelectorAll("[data-rule]")) {
    input.closest(".ch-chip").classList.toggle("on", Number(input.value) > 0);
  }
  const name = box.querySelector("#chName");
  name.value = storedName() || S.account?.username || "";
  hideMade();
  formGen += 1;
  box.querySelector(".ch-step").hidden = true;
  box.querySelector(".ch-form").hidden = false;
  formOpen = true;
  translate(byId("challenge"));
  drawHero(box.querySelector("#chHero")).catch(() => {});
}

async function drawHero(canvas) {
  const inst = S.inst;
  const from = S.startedAt;
  const to = S.now;
  const rows = toRows(await seam.api.bars(inst.symbol, S.tf, { from, to, limit: 400 }));
  if (!rows.length || !canvas.isConnected) return;
  const box = canvas.getBoundingClientRect();
  const w = Math.max(80, box.width || canvas.parentElement.clientWidth || 300);
  const h = Math.max(40, box.height || 90);
  const ratio = globalThis.devicePixelRatio || 1;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  const n = rows.length;
  const want = Math.min(n, Math.max(24, Math.floor(w / 5)));
  const picked = Array.from({ length: want }, (_, i) => rows[Math.floor((i * n) / want)]);
  let lo = Infinity;
  let hi = -Infinity;
  for (const b of picked) {
    lo = Math.min(lo, b.l);
    hi = Math.max(hi, b.h);
  }
  const span = hi - lo || 1;
  const pad = h * 0.14;
  const y = (p) => pad + ((hi - p) / span) * (h - 2 * pad);
  const css = getComputedStyle(globalThis.document.documentElement);
  const up = css.getPropertyValue("--up").trim() || "#27aa7e";
  const down = css.getPropertyValue("--down").trim() || "#f1866b";
  const slot = w / picked.length;
  const body = Math.min(6, Math.max(1.4, slot * 0.6));
  g.globalAlpha = 0.85;
  picked.forEach((b, i) => {
    const x = i * slot + slot / 2;
    g.fillStyle = b.c >= b.o ? up : down;
    g.fillRect(x - Math.max(1, body * 0.22) / 2, y(b.h), Math.max(1, body * 0.22), Math.max(1, y(b.l) - y(b.h)));
    const top = y(Math.max(b.o, b.c));
    g.fillRect(x - body / 2, top, body, Math.max(1, y(Math.min(b.o, b.c)) - top));
  });
}

function formRules() {
  const given = {};
  for (const input of sheetBody("challenge").querySelectorAll("[data-rule]")) given[input.dataset.rule] = input.value;
  return cleanRules(given);
}

// The body of the form, or null after a refusal.
function formBody() {
  const no = makeRefusal();
  if (no) {
    refuse(t(no));
    return null;
  }
  if (!readyToMake()) return null;
  const box = sheetBody("challenge");
  const author = box.querySelector("#chName").value;
  const title = box.querySelector("#chTitle").value;
  if (hasMarkup(author) || hasMarkup(title)) {
    refuse(t(V.markup));
    return null;
  }
  const name = words(author.trim(), NAME_MAX);
  storeName(name);
  const who = name || storedName() || S.account?.username || "";
  return makeBody({ acc: S.acc, inst: S.inst, from: S.startedAt, now: S.now, author: name, title, rules: formRules(), who });
}

// The refusal's own sentence, without its final full stop.
function whyOf(e) {
  let why = "";
  try {
    why = String(account.serverPhrase(e) ?? "");
  } catch {
    why = String(e?.message ?? "");
  }
  return why.replace(/[.。]\s*$/, "");
}

function showFace(rules) {
  const face = sheetBody("challenge").querySelector(".ch-face");
  face.innerHTML = `<b>${escapeHtml(t(V.face))}</b>`;
  for (const [text, v] of faceLines(rules)) {
    const line = globalThis.document.createElement("div");
    line.textContent = v === null ? t(text) : tf(text, { v: num(v) });
    face.append(line);
  }
  face.hidden = false;
}

async function saveFile() {
  const body = formBody();
  if (!body) return;
  let answer;
  try {
    answer = await seam.api.challenge(body);
  } catch (e) {
    return refuse(tf(V.couldNotMake, { why: whyOf(e) }));
  }
  const name = "challenge" + (answer.suffix || ".qvchallenge");
  const href = URL.createObjectURL(new Blob([String(answer.data ?? "")], { type: "application/octet-stream" }));
  seam.save(name, href);
  setTimeout(() => URL.revokeObjectURL(href), 60000);
  remember({ symbol: body.symbol, from: body.from, to: body.to, title: body.title, mine: true, at: seam.nowMs() });
  showFace(body.rules);
  toast(t(V.saved), 7000);
}

async function makeCode() {
  const body = formBody();
  if (!body) return;
  const button = byId("chCode");
  button.disabled = true;
  const gen = formGen;
  try {
    const answer = await seam.api.challengeCode(body);
    const code = cleanCode(answer?.code);
    if (code.length < 4) throw new Error(UNREADABLE);
    if (gen !== formGen) return;
    madeCode = code;
    const box = sheetBody("challenge");
    box.querySelector("#chCodeText").textContent = code;
    const codebox = box.querySelector(".ch-codebox");
    codebox.hidden = false;
    showFace(body.rules);
    codebox.scrollIntoView?.({ behavior: "smooth", block: "center" });
    toast(tf(V.made, { code: ltr(code) }), 7000);
    remember({ code, symbol: body.symbol, from: body.from, to: body.to, title: body.title, mine: true, at: seam.nowMs() });
    markPlayed(code);
  } catch (e) {
    if (gen === formGen) refuse(tf(V.noCode, { why: whyOf(e) }), 8000);
  } finally {
    button.disabled = false;
  }
}

async function copyCode() {
  const code = madeCode;
  try {
    await seam.clipboard(code);
    toast(t(SAID.copied), 3000);
  } catch {
    toast(code, 8000);
  }
}

async function drawShelf() {
  const list = buildChallenge().querySelector(".ch-shelf");
  const entries = shelf();
  if (!entries.length) {
    list.innerHTML = `<div class="ch-empty"><b>${escapeHtml(t(SAID.none))}</b><p>${escapeHtml(t(SAID.noneSay))}</p></div>`;
    translate(list);
    return;
  }
  const rows = [];
  for (const e of entries) {
    const name = e.title ? raw(e.title) : e.symbol ? raw(e.symbol) : escapeHtml(t(e.mine ? SAID.oneMade : SAID.onePlayed));
    const under = [];
    if (e.title && e.symbol) under.push(raw(e.symbol));
    under.push(escapeHtml(t(e.done ? SAID.playedMark : SAID.notPlayed)));
    if (Number.isFinite(e.at)) under.push(ltr(day(e.at / 1000)));
    if (Number.isFinite(e.net)) under.push(escapeHtml(await money(e.net)));
    const again = e.code && played(e) ? "Again, as practice" : e.done ? "Again" : "Play";
    rows.push(
      `<div class="ch-row"><div><b>${name}</b><small>${under.join(" · ")}</small></div>` +
        (e.code ? `<code data-raw>${escapeHtml(cleanCode(e.code))}</code>` : "") +
        `<button class="chip" data-play>${escapeHtml(t(again))}</button><button class="chip" data-remove>${escapeHtml(t("Remove"))}</button></div>`,
    );
  }
  list.innerHTML = rows.join("");
  list.querySelectorAll(".ch-row").forEach((row, i) => {
    const e = entries[i];
    row.querySelector("[data-play]").onclick = () => {
      if (!e.code) return refuse(t(SAID.fileAgain));
      openJoin();
      byId("chJoinCode").value = e.code;
      joinByCode();
    };
    row.querySelector("[data-remove]").onclick = () => {
      forget(e);
      drawShelf();
    };
  });
  translate(list);
}

// ---- Joining and opening -------------------------------------------------------------

function openJoin() {
  buildChallenge();
  const field = byId("chJoinCode");
  field.value = "";
  sheetBody("challenge").querySelector(".ch-missing").hidden = true;
  showPane("join");
  field.focus();
}

export async function joinByCode() {
  if (byId("chJoin")?.disabled) return;
  const code = cleanCode(byId("chJoinCode")?.value);
  if (code.length < 4) return refuse(t(V.shortCode));
  const button = byId("chJoin");
  if (button) button.disabled = true;
  const gen = ++joinGen;
  const acc = S.acc;
  const stale = () => gen !== joinGen || Boolean(S.challenge) || beginning || S.acc !== acc;
  try {
    const answer = await seam.api.challengeCode({ join: code });
    if (stale()) return;
    const body = adopt(answer);
    body.code = code;
    if (answer?.played === true) markPlayed(code);
    if (!played({ code })) {
      let out = false;
      try {
        const status = await seam.askTheAccount();
        out = Boolean(status) && status.signed_in === false;
      } catch {
        out = false;
      }
      if (stale()) return;
      if (out) {
        const asPractice = await seam.confirm({ title: t(SAID.signQ), body: t(SAID.signBody), ok: t(SAID.practice), cancel: t(SAID.signIn) });
        if (stale()) return;
        if (!asPractice) {
          await closeWindows();
          await seam.openWelcome();
          return;
        }
        markPlayed(code);
      }
    }
    const asPractice = played({ code });
    const began = await beginChallenge(body, { practice: asPractice });
    if (began) {
      remember({ code, symbol: body.symbol, from: body.from, to: body.to, title: body.title || "", at: seam.nowMs() });
      if (!asPractice) seam.api.challengeCode({ began: code }).catch(() => {});
    }
  } catch (e) {
    if (gen === joinGen) refuse(account.saidOrElse(e, V.didNotOpen), 8000);
  } finally {
    if (button) button.disabled = false;
  }
}

export async function openFile(file) {
  if (!file) return;
  if (file.size > MAX_BODY) return refuse(t(V.fileDidNotOpen), 8000);
  try {
    const text = (await file.text()).trim();
    const answer = await seam.api.challenge({ open: text });
    const body = adopt(answer);
    delete body.code;
    await beginChallenge(body, { practice: false });
  } catch (e) {
    refuse(account.saidOrElse(e, V.fileDidNotOpen), 8000);
  }
}

function missingNotice(text, symbol) {
  buildChallenge();
  const box = sheetBody("challenge").querySelector(".ch-missing");
  box.querySelector("p").textContent = tf(text, { symbol: ltr(symbol) });
  box.querySelector("#chGet").onclick = async () => {
    await closeWindows();
    askDownload(symbol);
  };
  box.hidden = false;
  showPane("join");
}

// ---- Beginning --------------------------------------------------------------------

// Puts the own session aside; false when refused.
async function putAside() {
  const no = asideRefusal({ returning, kept, resultOpen: resultOpen() });
  if (no) {
    refuse(t(no));
    return false;
  }
  if (kept) return { again: true, session: kept };
  if (!S.acc) return { session: null };
  const acc = S.acc;
  const holds = acc.open.length + acc.pending.length + acc.closed.length > 0;
  const session = seam.keepSession();
  if (!holds) return { session: session && { ...session, carried: false, stranded: false } };
  const yes = await seam.confirm({ title: t(SAID.startQ), body: t(SAID.startBody), ok: t(SAID.startIt), cancel: t(SAID.notNow) });
  if (!yes) return false;
  return { session: session && { ...session, carried: true, stranded: false } };
}

function watchOn(acc) {
  acc.lowWatch = true;
  acc.worstDrawdown = 0;
  acc._lowPeak = acc.startBalance;
  acc.seenLow = acc.bid > 0 ? acc.bid : Infinity;
  acc.seenHigh = acc.ask > 0 ? acc.ask : -Infinity;
  acc.seenBars = new Map();
  if (acc.bid > 0) acc.seenBars.set(Math.floor(S.now / 60) * 60, [acc.bid, acc.ask]);
  acc.seenSides = new Map();
}

function watchOff(acc) {
  if (!acc) return;
  acc.lowWatch = false;
  acc.seenBars = null;
  acc.seenSides = null;
}

export async function beginChallenge(given, { practice: asPractice = false } = {}) {
  const body0 = adopt(given);
  if (given?.code) body0.code = given.code;
  const inst = S.instruments?.find((r) => r.symbol === body0.symbol && r.bars > 0);
  if (!inst) {
    if (marketLike(body0.symbol)) missingNotice(SAID.missing, body0.symbol);
    else refuse(t(SAID.damaged));
    return false;
  }
  if (challengeHoldsTime()) return false;
  if (S.challenge || prop()?.present || prop()?.givingBack) {
    refuse(t(SAID.open));
    return false;
  }
  if (!(Number.isFinite(body0.from) && Number.isFinite(body0.to) && body0.from < body0.to)) {
    refuse(t(SAID.damaged));
    return false;
  }
  if (S.review) {
    refuse(t(SAID.review));
    return false;
  }
  if (Number.isFinite(inst.first) && Number.isFinite(inst.last) && (body0.from < inst.first || body0.to > inst.last)) {
    missingNotice(SAID.outside, body0.symbol);
    return false;
  }
  const aside = await putAside();
  if (!aside) return false;
  beginning = true;
  joinGen += 1;
  formGen += 1;
  let began = false;
  const wasBlind = S.blind;
  const undo = async () => {
    S.blind = wasBlind;
    chart.blind = wasBlind;
    practice = false;
    S.challenge = null;
    if (!aside.again && aside.session) await giveBack(aside.session, { quiet: true });
    render();
  };
  try {
    await closeWindows();
    const body = body0;
    practice = Boolean(asPractice);
    blindWas = aside.again ? blindWas : wasBlind;
    S.blind = true;
    chart.blind = true;
    chart.ghosts = [];
    chart.ghostName = "";
    last = null;
    if (S.inst?.symbol !== body.symbol) {
      await up.selectSymbol(body.symbol, { quiet: true });
      if (S.inst?.symbol !== body.symbol) {
        await undo();
        return false;
      }
    }
    S.acc.configure(body.settings);
    // Put aside already: the move's own "started over" note would say the
    // player's trades are gone.
    S.acc.reset();
    S.challenge = body;
    await seek(body.from, { carried: true });
    if (!(S.now >= Math.floor(body.from / 60) * 60 && S.now < body.to)) {
      await undo();
      refuse(t(SAID.damaged));
      return false;
    }
    began = true;
  } catch (e) {
    await undo();
    throw e;
  } finally {
    beginning = false;
  }
  if (!began) return false;
  if (!aside.again) kept = aside.session;
  const body = S.challenge;
  if (body.code) remember({ code: body.code, symbol: body.symbol, from: body.from, to: body.to, started: true });
  watchOn(S.acc);
  render();
  toast(startToast(body, { t, tf, num, comma: joint(", ").replace(" — ", ", ") }), 10000);
  return true;
}

// ---- Giving the own session back ----------------------------------------------------

async function giveBack(session, { quiet = false } = {}) {
  if (!session) return true;
  returning = session;
  if (kept === session) kept = null;
  let ok = false;
  try {
    // A bare session comes back without its moments: only its account (on
    // its own market), the chart staying where the challenge left it.
    const held = session.carried ? session : { account: session.account, symbol: session.symbol };
    ok = Boolean(await seam.putSessionBack(held));
  } catch {
    ok = false;
  }
  returning = null;
  if (!ok) {
    session.stranded = true;
    kept = session;
    refuse(t(V.stranded));
    render();
    return false;
  }
  session.stranded = false;
  if (!quiet) {
    if (!S.challenge) {
      S.blind = false;
      chart.blind = false;
    }
    if (session.carried) toast(t(SAID.back), 6000);
  }
  render();
  return true;
}

async function bringBack() {
  if (!kept || returning || S.challenge) return;
  await giveBack(kept);
}

function watchResult() {
  const sheet = byId("chalResult");
  if (!sheet || sheet.dataset.watched) return;
  sheet.dataset.watched = "1";
  new MutationObserver(() => {
    if (sheet.classList.contains("hidden") && kept && !kept.stranded && !beginning && !S.challenge && !returning) giveBack(kept);
  }).observe(sheet, { attributes: true, attributeFilter: ["class"] });
}

// ---- Watching and leaving ---------------------------------------------------------

export function watchChallengeRules() {
  const body = S.challenge;
  if (!body || !body.rules) return false;
  const hit = checkRules(body.rules, S.acc);
  if (!hit) return false;
  finishChallenge(hit);
  return true;
}

async function leave() {
  const body = S.challenge;
  if (!body) return;
  const yes = await seam.confirm({ title: t(SAID.leaveQ), body: t(SAID.leaveBody), ok: t(SAID.leave), cancel: t(SAID.keep) });
  if (!yes || S.challenge !== body) return;
  S.challenge = null;
  S.blind = false;
  chart.blind = false;
  pause();
  practice = false;
  watchOff(S.acc);
  if (kept) await giveBack(kept);
  render();
}

// ---- The end and the result -------------------------------------------------------

export async function finishChallenge(hit = null) {
  const body = S.challenge;
  if (!body) return;
  S.challenge = null;
  S.blind = false;
  chart.blind = false;
  pause();
  const acc = S.acc;
  const inst = S.inst;
  const closedAtBell = acc.open.length;
  acc.closeAll();
  acc.lowWatch = false;
  const seen = { low: acc.seenLow, high: acc.seenHigh, until: S.now, bars: acc.seenBars, sides: acc.seenSides, pending: false };
  acc.seenBars = null;
  acc.seenSides = null;
  body.seen = seen;
  if (!hit || hit.end !== "over") {
    const broke = brokeRules(body.rules, acc.closed, { byTicket: true });
    if (broke) {
      const lots = new Map();
      for (const p of acc.closed) lots.set(p.ticket, (lots.get(p.ticket) ?? 0) + p.lots);
      hit = { end: "over", why: broke, at: Math.max(0, ...lots.values()), limit: body.rules[broke] };
    }
  }
  const who = storedName() || "You";
  const own = { ...ownRun(who, acc.closed, acc, inst), me: true };
  if (hit && hit.end === "over") own.broke = hit.why;
  const judge = Object.assign(Object.create(Object.getPrototypeOf(acc)), acc);
  body.judge = { acc: judge, inst };
  const result = { body, own, others: [], board: [], practice, opts: { broke: hit, closedAtBell, practice, coin: inst.group === "crypto" }, pending: true };
  last = result;
  practice = false;
  seen.pending = true;
  const extension = extendSeen(body, seen, acc);
  judgeAll(result);
  remember({
    code: body.code || "",
    symbol: body.symbol,
    from: body.from,
    to: body.to,
    title: body.title || "",
    done: true,
    ...(result.practice ? {} : { net: own.stats.net }),
    at: seam.nowMs(),
    practice: result.practice,
  });
  render();
  await showResult(result);
  extension.finally(() => {
    seen.pending = false;
    if (last !== result) return;
    judgeAll(result);
    result.pending = false;
    if (resultOpen()) showResult(result);
  });
}

function judgeAll(result) {
  const { body } = result;
  const ctx = { body, seen: body.seen, acc: body.judge.acc, inst: body.judge.inst };
  result.others = body.runs.filter((r) => !r.me).map((r) => judgeRun(r, ctx)).filter(Boolean);
  result.board = rank([result.own, ...result.others]);
}

async function extendSeen(body, seen, acc) {
  const map = seen.bars;
  if (!map || !S.m1 || !S.m1.n || !Number.isFinite(body.to) || !Number.isFinite(seen.until) || seen.until >= body.to) return;
  const usual = acc._spreadOf({ sp: 0 });
  const end = Math.min(body.to, S.inst.last);
  const m = S.m1;
  const rows = [];
  for (let i = 0; i < m.n; i++) rows.push({ t: m.t[i], l: m.l[i], h: m.h[i], sp: m.sp?.[i] ?? 0 });
  const reach = takeMinutes(seen, rows, { to: body.to, spread: usual });
  seen.until = untilAfter(seen.until, reach, { to: body.to, end });
  if (seen.until >= body.to) return;
  try {
    const got = await Promise.race([
      seam.api.bars(body.symbol, "M1", { from: seen.until + 1, to: body.to, limit: SEEN_MOST }),
      new Promise((_, no) => setTimeout(() => no(new Error("slow")), SEEN_WAIT)),
    ]);
    const more = toRows(got);
    const r2 = takeMinutes(seen, more, { to: body.to, spread: usual });
    seen.until = untilAfter(seen.until, r2, { to: body.to, end, asked: true });
  } catch {
    // The runs that reach past what was seen stay checked only where it was.
  }
}

async function showResult(result) {
  const sheet = byId("chalResult");
  const box = sheetBody("chalResult");
  if (!sheet || !box) return;
  watchResult();
  const { body, own, others, board, opts } = result;
  const parts = [];
  parts.push(`<p class="cr-reveal">${tf("It was <span class=\"sym\">{symbol}</span>, {when}", { symbol: escapeHtml(body.symbol), when: `<span class="sym">${day(body.from)}</span>` })}</p>`);
  const v = verdictOf({ hit: opts.broke, others, board, closedAtBell: opts.closedAtBell });
  const vals = { ...v.vals };
  if ("who" in vals) vals.who = vals.who ? raw(vals.who) : escapeHtml(t(V.they));
  for (const k of ["at", "limit", "n"]) if (k in vals) vals[k] = num(vals[k]);
  const said = t(v.text).replace(/\{(\w+)\}/g, (w, k) => (k in vals ? (k === "who" ? vals[k] : escapeHtml(String(vals[k]))) : w));
  parts.push(`<p class="cr-verdict ${v.style}" data-raw>${said}</p>`);
  const them = opponentOf(others);
  const rows = ROWS.map((row) => {
    const a = own.stats?.[row.key];
    const b = them?.stats?.[row.key];
    const [ma, mb] = them ? marksOf(row, a, b) : ["", ""];
    // Figures stand left to right; a hold in minutes carries its word.
    const dir = row.kind === "minutes" ? "auto" : "ltr";
    const cell = (x) => `<bdi dir="${dir}">${escapeHtml(cellText(row.kind, x, money, t("min")))}</bdi>`;
    return `<tr><td>${escapeHtml(t(row.label))}</td><td class="${ma}" data-raw>${cell(a)}</td>${them ? `<td class="${mb}" data-raw>${cell(b)}</td>` : ""}</tr>`;
  });
  parts.push(
    `<table class="cr-compare"><thead><tr><th></th><th>${escapeHtml(t("You"))}</th>${them ? `<th>${them.who ? raw(them.who) : escapeHtml(t(SAID.them))}</th>` : ""}</tr></thead><tbody>${rows.join("")}</tbody></table>`,
  );
  if (boardShows(others, body.code)) parts.push(boardMarkup(board, money));
  const buttons = [];
  if (others.some((r) => r.list?.length)) buttons.push(`<button class="chip" data-do="ghosts">${escapeHtml(t("Show their trades on the chart"))}</button>`);
  buttons.push(`<button class="chip" data-do="again">${escapeHtml(t("Trade it again"))}</button>`);
  buttons.push(`<button class="chip" data-do="card">${escapeHtml(t("Result card"))}</button>`);
  if (canPost(result) && !result.posted) buttons.push(`<button class="primary" data-do="post"${result.pending ? " disabled" : ""}>${escapeHtml(t("Put mine on the board"))}</button>`);
  parts.push(`<div class="cr-buttons">${buttons.join("")}</div>`);
  if (!result.practice) parts.push(`<p class="cr-note">${escapeHtml(t(SAID.again))}</p>`);
  if (opts.coin) parts.push(`<p class="cr-note">${escapeHtml(t(SAID.coinNote))}</p>`);
  box.innerHTML = parts.join("");
  const on = (what, fn) => {
    const b = box.querySelector(`[data-do="${what}"]`);
    if (b) b.onclick = fn;
  };
  on("ghosts", () => showGhosts(result));
  on("again", () => beginChallenge(result.body, { practice: true }));
  on("card", () => resultCard());
  on("post", () => post(result));
  if (sheet.classList.contains("hidden")) {
    for (const s of globalThis.document.querySelectorAll(".modal")) if (s !== sheet) s.classList.add("hidden");
    sheet.classList.remove("hidden");
  }
  translate(sheet);
}

function boardMarkup(board, fmtMoney) {
  const rows = board.map((r) => {
    const net = Number.isFinite(r.stats.net) ? r.stats.net : 0;
    const shown = fmtMoney(net);
    const tone = /^-|^−/.test(shown.replace(/[^\d\-−]/g, "")) || net < 0 ? "down" : /[1-9]/.test(shown) ? "up" : "";
    const notes = [r.stats.unverified ? t(SAID.unchecked) : "", r.broke ? t(SAID.brokeOne) : ""].filter(Boolean);
    const dd = Number.isFinite(r.stats.maxDrawdown) ? `${r.stats.maxDrawdown.toFixed(1)}%` : "–";
    return (
      `<tr class="${r.place === 1 ? "first" : ""} ${r.me ? "me" : ""}"><td>${r.place}</td>` +
      `<td>${r.who ? raw(r.who) : escapeHtml(t(SAID.someone))}${notes.map((n) => ` <small>${escapeHtml(n)}</small>`).join("")}</td>` +
      `<td class="${tone}" data-raw><bdi dir="ltr">${escapeHtml(shown)}</bdi></td><td data-raw>${Number.isFinite(r.stats.trades) ? r.stats.trades : "–"}</td><td data-raw><bdi dir="ltr">${dd}</bdi></td></tr>`
    );
  });
  return `<h4 class="cr-boardhead">${escapeHtml(t("The board"))}</h4><table class="cr-board"><thead><tr><th>#</th><th>${escapeHtml(t("Who"))}</th><th>${escapeHtml(t("Net"))}</th><th>${escapeHtml(t("Trades"))}</th><th>${escapeHtml(t("Worst drawdown"))}</th></tr></thead><tbody>${rows.join("")}</tbody></table>`;
}

async function showGhosts(result) {
  const run = result.others.find((r) => r.list?.length);
  if (!run) return;
  await closeWindows();
  if (kept && !(await giveBack(kept))) return;
  if (S.inst?.symbol !== result.body.symbol) return toast(t(SAID.otherMarket), 7000);
  chart.ghosts = run.stats.priced.filter((q) => [q.openTime, q.closeTime, q.open, q.close].every(Number.isFinite));
  chart.ghostName = tf(SAID.theirTrades, { who: run.who || t(SAID.them) });
  chart.draw();
  toast(t(SAID.drawn), 7000);
}

async function post(result) {
  if (last !== result || !canPost(result) || result.pending) return;
  const body = result.body;
  // What leaves the page carries the stored board name, else the signed-in
  // user name, never the label "You" the window shows.
  let name = postName(result.boardName ?? (storedName() || S.account?.username || ""));
  if (sameName(name, body.author)) {
    const answer = await seam.text({ title: t(SAID.nameQ), body: t(SAID.nameBody), ok: t(SAID.postIt), cancel: t(SAID.neverMind) });
    const typed = postName(words(String(answer ?? ""), 64));
    if (!typed || typed.toLowerCase() === String(body.author).toLowerCase() || sameName(typed, body.author)) return;
    storeName(typed);
    name = typed;
    result.boardName = typed;
    result.own.who = typed;
  }
  if (hasMarkup(name)) return refuse(t(V.markup));
  const button = sheetBody("chalResult")?.querySelector('[data-do="post"]');
  if (button) button.disabled = true;
  let answer;
  try {
    answer = await seam.api.challengeCode({ post: body.code, who: name, trades: result.own.trades, begun: true });
  } catch (e) {
    if (button) button.disabled = false;
    return refuse(account.saidOrElse(e, SAID.postFailed), 8000);
  }
  if (last !== result) return;
  const merged = mergePost(answer, { posted: { who: name, trades: result.own.trades }, author: body.author, sealed: result.others });
  const ctx = { body, seen: body.seen, acc: body.judge.acc, inst: body.judge.inst };
  const judged = (list) => list.map((r) => judgeRun(r, ctx)).filter(Boolean);
  const others = [...judged(merged.others), ...merged.extra];
  const mine = merged.kept ? [result.own] : judged(merged.mine).map((r) => ({ ...r, me: true }));
  result.board = rank([...mine, ...others]);
  result.others = others;
  result.posted = true;
  const box = sheetBody("chalResult");
  box.querySelector(".cr-boardhead")?.remove();
  box.querySelector(".cr-board")?.remove();
  box.querySelector(".cr-buttons").insertAdjacentHTML("beforebegin", boardMarkup(result.board, money));
  box.querySelector('[data-do="post"]')?.remove();
  translate(box);
  const said = merged.kept ? SAID.onBoard : merged.why === "full" ? SAID.full : merged.why === "unbegun" ? SAID.unbegun : SAID.firstOnly;
  toast(t(said), 8000);
}

// The result card of the last result, or of the made code.
export async function resultCard() {
  const en = language() === "en";
  const result = last;
  const title = result?.body.title || t("Challenge");
  const symbol = result ? result.body.symbol : S.inst?.symbol ?? "";
  const rows = result ? result.board : [];
  const code = (result && result.body.code) || madeCode;
  const w = 720;
  const h = cardHeight(rows.length, code);
  let href = "";
  try {
    const c = globalThis.document.createElement("canvas");
    c.width = w * 2;
    c.height = h * 2;
    const g = c.getContext("2d");
    g.scale(2, 2);
    const css = getComputedStyle(globalThis.document.documentElement);
    const v = (name, d) => css.getPropertyValue(name).trim() || d;
    const font = '"Vazirmatn", system-ui, sans-serif';
    g.fillStyle = v("--panel", "#1b1d20");
    g.fillRect(0, 0, w, h);
    g.strokeStyle = v("--line", "#464b54");
    g.lineWidth = 2;
    g.strokeRect(1, 1, w - 2, h - 2);
    const start = en ? 28 : w - 28;
    const far = en ? w - 28 : 28;
    const near = en ? "left" : "right";
    const away = en ? "right" : "left";
    g.direction = en ? "ltr" : "rtl";
    const text = (s, x, y, f, colour, align) => {
      g.font = f;
      g.fillStyle = colour;
      g.textAlign = align;
      g.fillText(s, x, y);
    };
    text(title, start, 46, `bold 24px ${font}`, v("--text", "#ebebec"), near);
    text(symbol, start, 70, `14px ${font}`, v("--dim", "#aeb0b3"), near);
    text(t("Who"), start, 108, `600 13px ${font}`, v("--faint", "#94979b"), near);
    text(t("Net"), far, 108, `600 13px ${font}`, v("--faint", "#94979b"), away);
    g.fillStyle = v("--line", "#464b54");
    g.fillRect(28, 118, w - 56, 1);
    let y = 142;
    if (!rows.length) text(t(SAID.nobody), start, y, `14px ${font}`, v("--dim", "#aeb0b3"), near);
    for (const r of rows) {
      text(String(r.place), start, y, `bold 15px monospace`, r.place === 1 ? v("--accent", "#3278bd") : v("--faint", "#94979b"), near);
      text(r.who || t(SAID.someone), en ? start + 30 : start - 30, y, `${r.me ? "bold " : ""}15px ${font}`, v("--text", "#ebebec"), near);
      const net = Number.isFinite(r.stats.net) ? r.stats.net : 0;
      g.direction = "ltr";
      text(money(net), far, y, `600 15px monospace`, net < 0 ? v("--down", "#f1866b") : net ? v("--up", "#27aa7e") : v("--dim", "#aeb0b3"), away);
      g.direction = en ? "ltr" : "rtl";
      y += 34;
    }
    if (code) {
      const top = 150 + 34 * Math.max(1, rows.length) - 34 + 8 + 8;
      g.fillStyle = v("--panel-2", "#2d3036");
      g.fillRect(28, top, w - 56, 44);
      g.strokeStyle = v("--line", "#464b54");
      g.lineWidth = 1;
      g.strokeRect(28.5, top + 0.5, w - 57, 43);
      text(t(SAID.joinIn), en ? 44 : w - 44, top + 28, `14px ${font}`, v("--dim", "#aeb0b3"), near);
      g.direction = "ltr";
      text(code, en ? w - 44 : 44, top + 30, `bold 22px monospace`, v("--accent", "#3278bd"), away);
    }
    href = c.toDataURL("image/png");
  } catch {
    href = "";
  }
  if (!href.startsWith("data:image/png")) return refuse(t(SAID.cardFailed));
  seam.save(`challenge-${code || "result"}.png`, href);
  toast(t(SAID.cardSaved), 7000);
  return { width: w, height: h };
}

// ---- Blind practice and the blind bar ------------------------------------------------

export function openBlind() {
  if (S.blind) return reveal();
  if (sessionNotBack()) return;
  const sheet = byId("blind");
  const box = sheetBody("blind");
  if (!sheet || !box) return;
  const enough = S.inst && S.inst.bars > 1000;
  box.innerHTML = `<p class="bl-say"></p><div class="ch-buttons"><button class="primary" id="blStart">Start blind</button></div>`;
  box.querySelector(".bl-say").textContent = enough ? tf(SAID.blindReady, { sym: ltr(S.inst.symbol) }) : t(SAID.blindNone);
  const start = box.querySelector("#blStart");
  start.disabled = !enough;
  start.onclick = () => startBlind();
  for (const m of globalThis.document.querySelectorAll(".modal")) m.classList.add("hidden");
  sheet.classList.remove("hidden");
  translate(sheet);
}

export async function startBlind() {
  const inst = S.inst;
  if (!inst || !(inst.bars > 1000)) return refuse(t(SAID.noHistory));
  if (challengeHoldsTime()) return;
  if (sessionNotBack()) return;
  await closeWindows();
  const at = Math.floor(blindMoment(inst.first, inst.last, seam.random()) / 60) * 60;
  S.blind = true;
  chart.blind = true;
  render();
  await seek(at);
  refreshCrossRate(true);
  render();
}

export function reveal() {
  if (!S.blind) return;
  if (S.challenge) return toast(t(SAID.dateLater), 6000);
  S.blind = false;
  chart.blind = false;
  render();
  toast(tf(SAID.itWas, { when: ltr(day(S.now)) }), 6000);
}

// Called on every redraw of the trading panels: shows the bar and its
// buttons for what holds now, changing it only when that changed.
export function updateBlindBar() {
  const bar = byId("blindBar");
  if (!bar) return;
  const blind = S.blind && !S.review;
  const stranded = Boolean(kept?.stranded) && !returning && !S.challenge;
  const sig = `${blind}|${stranded}|${Boolean(S.challenge)}|${language()}`;
  if (sig === barSig) return;
  barSig = sig;
  bar.hidden = !(blind || stranded);
  const parts = [];
  if (blind) parts.push(`<span class="bl-tag">Blind</span>`);
  if (S.challenge) parts.push(`<button class="chip" data-bar="leave">Leave the challenge</button>`);
  if (stranded) parts.push(`<button class="chip" data-bar="back">Bring my session back</button>`);
  if (blind) parts.push(`<button class="chip" data-bar="next">Next ▸</button><button class="chip" data-bar="reveal">Reveal</button>`);
  bar.innerHTML = parts.join("");
  const on = (k, fn) => {
    const b = bar.querySelector(`[data-bar="${k}"]`);
    if (b) b.onclick = fn;
  };
  on("leave", () => leave());
  on("back", () => bringBack());
  on("next", () => startBlind());
  on("reveal", () => reveal());
  translate(bar);
}

// ---- Wiring -------------------------------------------------------------------------

function wire() {
  const file = byId("chalFile");
  if (file) {
    file.onchange = () => {
      const chosen = file.files?.[0];
      file.value = "";
      openFile(chosen);
    };
  }
  byId("btnChallenge")?.addEventListener("click", () => openChallengeMake());
  byId("btnBlind")?.addEventListener("click", () => openBlind());
  watchResult();
}

const doc = globalThis.document;
if (doc) {
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", wire, { once: true });
  else wire();
}

// Draws the last result again (after the language changed).
export async function redrawResult() {
  if (last && resultOpen()) await showResult(last);
}

// For tests: the module's state in one look.
export function stateNow() {
  return { kept, returning, beginning, practice, last, madeCode };
}

