// The player's side of challenges: playing a challenge blind with the own
// session put aside, its end and result window with the board and the card,
// and blind practice with its bar on the chart. The Challenges window
// (making one from the stretch just traded, joining one, the shelf) is
// challengewindow.js, and what the two share is challengeparts.js.
//
// The entry (app.js) is reached only by a late import, and the prop window
// only through the clock's seam, so neither joins the start graph.

import { t, tf, language, joint, apply as translate } from "../core/i18n.js";
import { toast } from "../core/dom.js";
import { escapeHtml, ltr } from "../core/fmt.js";
import { toRows } from "../core/data.js";
import { S, chart } from "../chart/state.js";
import { seek, pause, refreshCrossRate, challengeHoldsTime, seam as clockSeam } from "../replay/clock.js";
import { render } from "../trade/trading.js";
import { up } from "../core/hooks.js";
import * as account from "../account/account.js";
import { ROWS, adopt, brokeRules, rank, remember, marketLike, sameName, checkRules, words } from "./challenge.js";
import {
  SAID as V,
  hasMarkup,
  startToast,
  joinParts,
  blindMoment,
  notBackSaid,
  asideRefusal,
  verdictOf,
  cellText,
  cardFigures,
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
import { SAID, byId, refuse, num, raw, day, money, seam, sheetBody, closeWindows, storedName, storeName } from "./challengeparts.js";
import { missingNotice, dropAnswers, madeCodeNow, usePlay, openChallengeMake, openFile } from "./challengewindow.js";

// The seam and the Challenges window stand in their own modules; the page
// and the tests reach them here.
export { seam, useSeam, resetSeam } from "./challengeparts.js";
export { openChallengeMake, joinByCode, openFile } from "./challengewindow.js";

const SEEN_WAIT = 30000;
const SEEN_MOST = 200000;

// ---- Module state ----------------------------------------------------------------

let kept = null; // the own session put aside, with `carried` and `stranded`
let returning = null;
let beginning = false;
let practice = false;
let blindWas = false;
let last = null; // the last result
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

// ---- Beginning --------------------------------------------------------------------

// Puts the own session aside; false when refused.
async function putAside(body) {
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
  // The question names what is taken on, so nothing is committed unseen.
  const what = body ? joinParts(body, { t, tf, num, comma: joint(", ").replace(" — ", ", ") }) : null;
  const yes = await seam.confirm({
    title: t(SAID.startQ),
    body: t(SAID.startBody),
    strong: what?.name,
    between: joint(),
    after: what?.rules,
    ok: t(SAID.startIt),
    cancel: t(SAID.notNow),
  });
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
  const aside = await putAside(body0);
  if (!aside) return false;
  beginning = true;
  dropAnswers();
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
  if (!body || beginning) return;
  const yes = await seam.confirm({ title: t(SAID.leaveQ), body: t(SAID.leaveBody), ok: t(SAID.leave), cancel: t(SAID.keep) });
  if (!yes || S.challenge !== body || beginning) return;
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
  // Nothing was played yet while the challenge is still beginning (the
  // chart on its way to the start): a bell then is not taken.
  if (!body || beginning) return;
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

// The board's drawdown column is the comparison's drawdown row.
const DRAWDOWN_LABEL = ROWS.find((row) => row.key === "maxDrawdown").label;

function boardMarkup(board, fmtMoney) {
  const rows = board.map((r) => {
    const net = Number.isFinite(r.stats.net) ? r.stats.net : 0;
    const shown = fmtMoney(net);
    const tone = /^-|^−/.test(shown.replace(/[^\d\-−]/g, "")) || net < 0 ? "down" : /[1-9]/.test(shown) ? "up" : "";
    const notes = [r.stats.unverified ? t(SAID.unchecked) : "", r.broke ? t(SAID.brokeOne) : ""].filter(Boolean);
    const dd = Number.isFinite(r.stats.maxDrawdown) ? cellText("percent", r.stats.maxDrawdown) : "–";
    return (
      `<tr class="${r.place === 1 ? "first" : ""} ${r.me ? "me" : ""}"><td>${num(r.place)}</td>` +
      `<td>${r.who ? raw(r.who) : escapeHtml(t(SAID.someone))}${notes.map((n) => ` <small>${escapeHtml(n)}</small>`).join("")}</td>` +
      `<td class="${tone}" data-raw><bdi dir="ltr">${escapeHtml(num(shown))}</bdi></td><td data-raw>${Number.isFinite(r.stats.trades) ? num(r.stats.trades) : "–"}</td><td data-raw><bdi dir="ltr">${dd}</bdi></td></tr>`
    );
  });
  return `<h4 class="cr-boardhead">${escapeHtml(t("The board"))}</h4><table class="cr-board"><thead><tr><th>#</th><th>${escapeHtml(t("Who"))}</th><th>${escapeHtml(t("Net"))}</th><th>${escapeHtml(t("Trades"))}</th><th>${escapeHtml(t(DRAWDOWN_LABEL))}</th></tr></thead><tbody>${rows.join("")}</tbody></table>`;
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
  const code = (result && result.body.code) || madeCodeNow();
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
    // Persian figures in the page's face, which has their digits.
    const figures = en ? "monospace" : font;
    for (const r of rows) {
      const said = cardFigures(r, money);
      text(said.place, start, y, `bold 15px ${figures}`, r.place === 1 ? v("--accent", "#3278bd") : v("--faint", "#94979b"), near);
      text(r.who || t(SAID.someone), en ? start + 30 : start - 30, y, `${r.me ? "bold " : ""}15px ${font}`, v("--text", "#ebebec"), near);
      const net = Number.isFinite(r.stats.net) ? r.stats.net : 0;
      g.direction = "ltr";
      text(said.net, far, y, `600 15px ${figures}`, net < 0 ? v("--down", "#f1866b") : net ? v("--up", "#27aa7e") : v("--dim", "#aeb0b3"), away);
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
  const name = `challenge-${code || "result"}.png`;
  seam.save(name, href);
  toast(tf(SAID.cardSaved, { name: `\u2068${name}\u2069` }), 7000);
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

const BLIND_LEAD = "A blind run starts the account over.";

export async function startBlind() {
  const inst = S.inst;
  if (!inst || !(inst.bars > 1000)) return refuse(t(SAID.noHistory));
  if (challengeHoldsTime()) return;
  if (sessionNotBack()) return;
  if ((await up.askBeforeWipe({ lead: t(BLIND_LEAD) })) === false) return;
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
// buttons for what holds now, changing it only when that changed. A
// challenge keeps its dates sealed and its time to itself until its end, so
// while one is played the bar offers leaving it and nothing else: no other
// hidden moment (the challenge holds the replay) and no reveal.
export function updateBlindBar() {
  const bar = byId("blindBar");
  if (!bar) return;
  const blind = S.blind && !S.review;
  const playing = Boolean(S.challenge);
  const stranded = Boolean(kept?.stranded) && !returning && !playing;
  const sig = `${blind}|${stranded}|${playing}|${language()}`;
  if (sig === barSig) return;
  barSig = sig;
  bar.hidden = !(blind || stranded);
  const parts = [];
  if (blind) parts.push(`<span class="bl-tag">Blind</span>`);
  if (playing) parts.push(`<button class="chip" data-bar="leave">Leave the challenge</button>`);
  if (stranded) parts.push(`<button class="chip" data-bar="back">Bring my session back</button>`);
  if (blind && !playing) parts.push(`<button class="chip" data-bar="next">Next ▸</button><button class="chip" data-bar="reveal">Reveal</button>`);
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
  return { kept, returning, beginning, practice, last, madeCode: madeCodeNow() };
}

// The Challenges window begins a challenge, and makes the result card,
// through the play.
usePlay({ begin: (given, opts) => beginChallenge(given, opts), beginning: () => beginning, resultCard: () => resultCard() });
