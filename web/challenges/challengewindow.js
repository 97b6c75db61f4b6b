// The Challenges window: making a challenge from the stretch just traded
// (its form, the file or the code it makes), the shelf of those made and
// played, and joining one by its code or opening its file.
//
// Beginning a challenge belongs to the play (challengeui.js), which stands
// above this module and hands down, as it loads, what the window asks of it.

import { t, tf, apply as translate } from "../core/i18n.js";
import { toast } from "../core/dom.js";
import { escapeHtml, ltr } from "../core/fmt.js";
import { toRows } from "../core/data.js";
import { S } from "../chart/state.js";
import { askDownload } from "../history/history.js";
import * as account from "../account/account.js";
import { RULES, NAME_MAX, adopt, cleanRules, remember, forget, shelf, markPlayed, played, words } from "./challenge.js";
import { SAID as V, hoursOf, stretchTrades, makeBody, hasMarkup, faceLines, cleanCode } from "./challengeview.js";
import { SAID, UNREADABLE, byId, refuse, num, raw, day, money, seam, sheetBody, closeWindows, storedName, storeName } from "./challengeparts.js";
import { countPositions } from "../trade/positions.js";

// The largest body the local server reads (app/server/server.hpp).
const MAX_BODY = 16 * 1024 * 1024;

// What the play hands down: beginning a challenge, whether one is being
// begun, and the result card.
const play = { begin: async () => false, beginning: () => false, resultCard: () => undefined };

export function usePlay({ begin, beginning, resultCard }) {
  play.begin = begin;
  play.beginning = beginning;
  play.resultCard = resultCard;
}

let formOpen = false;
let formGen = 0; // a new make form, a new challenge or run: older answers are dropped
let joinGen = 0;
let madeCode = "";

// A challenge begins: the make form's and the join's answers still on their
// way are dropped.
export function dropAnswers() {
  joinGen += 1;
  formGen += 1;
}

// The code last made, for the result card.
export function madeCodeNow() {
  return madeCode;
}

// ---- The window and its panes ------------------------------------------------------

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
        (r) => `<label class="ch-chip" data-key="${r.key}"><span>${escapeHtml(r.short)}</span><input type="number" min="0" step="any" placeholder="+" title="Empty: no limit" aria-label="${escapeHtml(r.short)}" data-rule="${r.key}"><small>${r.unit === "count" ? "trades" : r.unit}</small></label>`,
      ).join("")}</div>
      <p class="ch-hint">Leave a box empty for no limit.</p>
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
  box.querySelector("#chCard").onclick = () => play.resultCard();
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

function makeRefusal() {
  if (S.challenge) return V.playing;
  if (S.acc && S.acc.open.length) return V.holding;
  return null;
}

function stretchWords() {
  const hours = hoursOf(S.startedAt, S.now);
  // Trades are positions: the pieces of a partial close count with it.
  const n = countPositions(stretchTrades(S.acc.closed, S.startedAt, S.now));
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
  toast(tf(V.saved, { name: `\u2068${name}\u2069` }), 7000);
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
    // The row itself opens its challenge, as its play button does.
    row.classList.add("ch-open");
    row.onclick = (ev) => {
      if (ev.target.closest?.("button, code")) return;
      row.querySelector("[data-play]").click();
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
  const stale = () => gen !== joinGen || Boolean(S.challenge) || play.beginning() || S.acc !== acc;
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
    const began = await play.begin(body, { practice: asPractice });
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
    await play.begin(body, { practice: false });
  } catch (e) {
    refuse(account.saidOrElse(e, V.fileDidNotOpen), 8000);
  }
}

export function missingNotice(text, symbol) {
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
