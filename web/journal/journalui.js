// The journal window, its set-up, the trade pictures and the screenshot
// player, with the trading-session labels and the saved-run notices.
//
// Every export is a function, so tests and the page's other modules can
// stand it in. The window, the set-up sheet and the player are wired when
// this module loads in a page; loaded alone (node --test) it does nothing.

import { tf, t, counted, wordShown } from "../core/i18n.js";
import { S, chart } from "../chart/state.js";
import { lookBackTo, useSeam as useClockSeam } from "../replay/clock.js";
import { SESSIONS } from "../chart/chart.js";
import { up } from "../core/hooks.js";
import { clockDate, clockTime } from "../core/tz.js";
import { ltr, faNum } from "../core/fmt.js";
import { nothingYet, retranslate, toast } from "../core/dom.js";
import { unitOf, moneyText } from "../trade/switching.js";
import { journalTrades, ownRows, THIS_RUN } from "./journal.js";
import { countPositions, partsOf } from "../trade/positions.js";
import { partText } from "../trade/tradepanels.js";
import * as shots from "./shots.js";

// The announcement of saved runs whose files could not be read.
export function unreadRuns(count) {
  const n = Number(count) || 0;
  return tf(n === 1 ? "{n} saved run could not be read" : "{n} saved runs could not be read", { n: counted(n) });
}

// ---- Trade pictures ----------------------------------------------------------------

// The picture of a trade at its entry ("entry") or exit ("exit"; a partial
// close is filed as "partial"). Never throws.
export function tradePicture(position, which) {
  shots.tradePicture(position, which);
}

// The entry picture of a trade opened from the chart's trade menu.
export function entryShot(position) {
  shots.tradePicture(position, "entry");
}

// Drops up to `bound` picture thumbnails whose full pictures are on disk,
// the oldest first, to free browser storage; answers how many went.
export function shedShotThumbs(bound = 60) {
  return shots.shedShotThumbs(bound);
}

// Sends the pending picture records at once; resolves when the request
// ended, sent or not, and never rejects.
export function sendJournalNow() {
  return shots.sendShotsNow();
}

// ---- The trades of a scope ------------------------------------------------------------

const accountMoney = (acc) => (acc ? unitOf(acc) || "USD" : "USD");

function ownTrades() {
  const acc = S.acc;
  return ownRows(acc?.closed, accountMoney(acc), acc?.startBalance ?? null);
}

// The journal's trades of a scope, ordered by close time. "all": every
// saved run's trades in this account's money (S.journalOtherMoney counts
// those left out), without copies, and this account's closed trades with
// the session "this one". Another scope is a RangeError; a failing journal
// route rejects.
export function tradesForScope(scope) {
  if (scope !== "all") throw new RangeError(`the journal has no scope "${scope}"`);
  return journalOf().then((view) => view.trades);
}

async function journalOf() {
  const answer = await shots.seam.api.journal();
  const money = accountMoney(S.acc);
  const { trades, otherMoney } = journalTrades({
    saved: Array.isArray(answer?.trades) ? answer.trades : [],
    own: ownTrades(),
    money,
    instruments: S.instruments,
  });
  S.journalOtherMoney = otherMoney;
  return { trades, sessions: Number(answer?.sessions) || 0, unreadable: Number(answer?.unreadable) || 0, otherMoney };
}

// ---- The journal window ----------------------------------------------------------------

const SETUP_DONE = "journal.setup.done";
// Rows drawn at a time; "Show earlier trades" adds as many again.
const PAGE_ROWS = 500;

const JOURNAL_SAID = Object.freeze({
  thisRun: "This run",
  earlier: "Show earlier trades",
  otherOne: "{n} trade in another money is left out",
  otherMany: "{n} trades in another money are left out",
  count: "{n} trades",
  countOne: "{n} trade",
  pictures: "Pictures",
  setup: "Journal set-up",
  share: "Picture to share",
  again: "Watch this trade again",
  noneTitle: "No trades yet",
  noneSaid: "Every trade you close lands here, with its picture and its reason.",
  when: "Closed",
  run: "Run",
  symbol: "Symbol",
  trade: "Trade",
  prices: "Entry → exit",
  reason: "Reason",
  profit: "Profit",
  tag: "Tag",
  note: "Note",
  shots: "Pictures",
  entry: "Entry",
  exit: "Exit",
  partial: "Partial close",
});

// Why a trade's thumbnail cannot be drawn, in its title.
const NO_THUMB_SAID = Object.freeze({
  unsaved: "This picture was not saved to the screenshots folder, and this browser holds no copy of it.",
  gone: "The picture file is not in the screenshots folder any more.",
  unreadable: "The picture file could not be read as a picture.",
  refused: "Tolmar did not hand over the picture just now. Open the journal again to try once more.",
});

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;
const make = (tag, cls, text) => {
  const e = doc().createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
};

let journalView = null;
let journalShown = PAGE_ROWS;
let journalAsked = 0;

// The look at the journal now open: its drawing of the thumbnails this
// browser lacks, and the thumbnails waiting for it, asked for while in view.
let look = null;

function newLook() {
  look?.thumbs.end();
  look?.seen?.disconnect();
  const sheet = byId("journal");
  const mine = { waiting: new Map(), seen: null, thumbs: null };
  mine.thumbs = shots.thumbLook({ alive: () => look === mine && sheet?.classList.contains("hidden") === false });
  if (typeof IntersectionObserver === "function") {
    mine.seen = new IntersectionObserver((seen) => {
      for (const e of seen) (e.isIntersecting ? askThumb : dropThumb)(mine, e.target);
    });
  }
  look = mine;
}

// The rows drawn anew: what their thumbnails waited for is taken back.
function forgetWaiting() {
  if (!look) return;
  look.seen?.disconnect();
  for (const w of look.waiting.values()) if (w.done) look.thumbs.drop(w.key, w.done);
  look.waiting.clear();
}

function waitForThumb(b, r) {
  look.waiting.set(b, { key: r.key, which: r.which, done: null });
  if (look.seen) look.seen.observe(b);
  else askThumb(look, b);
}

function askThumb(mine, b) {
  const w = mine.waiting.get(b);
  if (!w || w.done) return;
  w.done = (answer) => {
    mine.waiting.delete(b);
    mine.seen?.unobserve(b);
    if (b.isConnected) showThumb(b, w.which, answer);
  };
  mine.thumbs.want(w.key, w.done);
}

function dropThumb(mine, b) {
  const w = mine.waiting.get(b);
  if (!w?.done) return;
  mine.thumbs.drop(w.key, w.done);
  w.done = null;
}

// A thumbnail button: the picture ({url}), why there is none ({why}), or
// an empty frame while it is drawn (null).
function showThumb(b, which, answer) {
  b.replaceChildren();
  b.className = answer?.url ? "jr-thumb" : answer?.why ? "jr-thumb none" : "jr-thumb waiting";
  b.title = answer?.why ? `${kindWord(which)}: ${t(NO_THUMB_SAID[answer.why] ?? NO_THUMB_SAID.refused)}` : kindWord(which);
  if (!answer?.url) {
    b.textContent = "\u25A2";
    return;
  }
  const img = make("img");
  img.alt = kindWord(which);
  img.src = answer.url;
  b.append(img);
}

// Opens the journal window, drawn afresh from the trades of every run.
export async function openJournal() {
  const sheet = byId("journal");
  if (!sheet) return;
  sheet.classList.remove("hidden");
  const mine = ++journalAsked;
  journalShown = PAGE_ROWS;
  newLook();
  let view;
  await shots.readShotsDocument().catch(() => false);
  try {
    view = await journalOf();
  } catch (e) {
    const money = accountMoney(S.acc);
    view = { trades: journalTrades({ own: ownTrades(), money }).trades, sessions: 0, unreadable: 0, otherMoney: 0, said: String(up.saidOf(e) ?? e?.message ?? "") };
  }
  if (mine !== journalAsked) return;
  S.journal = view.trades;
  S.journalSessions = view.sessions;
  journalView = view;
  drawJournal(true);
}

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

function priceOf(steps, symbol) {
  if (steps === null || steps === undefined || !Number.isFinite(Number(steps))) return "—";
  const inst = (S.instruments ?? []).find((i) => i?.symbol === symbol);
  if (!inst || !(Number(inst.point) > 0)) return String(steps);
  return (Number(steps) * Number(inst.point)).toFixed(Number(inst.digits) || 0);
}

function kindWord(which) {
  return t(JOURNAL_SAID[which] ?? JOURNAL_SAID.entry);
}

function drawJournal(toNewest) {
  const sheet = byId("journal");
  const body = sheet?.querySelector(".sheet > div");
  if (!body || !journalView) return;
  const view = journalView;
  forgetWaiting();
  body.className = "jr";
  body.replaceChildren();

  const head = make("div", "jr-head");
  // Trades are positions: the pieces of a partial close count with it.
  const n = countPositions(view.trades);
  head.append(make("span", "jr-count", tf(n === 1 ? JOURNAL_SAID.countOne : JOURNAL_SAID.count, { n: counted(n) })));
  const space = make("span", "jr-space");
  const pics = make("button", "chip", t(JOURNAL_SAID.pictures));
  pics.type = "button";
  pics.id = "jrPictures";
  pics.disabled = shots.shotRecords().length === 0;
  pics.addEventListener("click", () => showShots());
  const setup = make("button", "chip", t(JOURNAL_SAID.setup));
  setup.type = "button";
  setup.id = "jrSetupBtn";
  setup.addEventListener("click", () => journalSetup(true));
  const share = make("button", "chip", t(JOURNAL_SAID.share));
  share.type = "button";
  share.id = "jrShare";
  share.dataset.cardFrom = "journal";
  share.disabled = n === 0;
  head.append(space, pics, setup, share);
  body.append(head);

  const notes = [];
  if (view.said) notes.push(["refuse", view.said]);
  if (view.unreadable > 0) notes.push(["", unreadRuns(view.unreadable)]);
  if (view.otherMoney > 0) notes.push(["", tf(view.otherMoney === 1 ? JOURNAL_SAID.otherOne : JOURNAL_SAID.otherMany, { n: counted(view.otherMoney) })]);
  for (const [kind, text] of notes) {
    const p = make("p", `jr-note${kind ? ` ${kind}` : ""}`, text);
    body.append(p);
  }

  if (!n) {
    const empty = make("div", "jr-empty");
    empty.innerHTML = nothingYet({ mark: "\u2630", title: "No trades yet", said: "Every trade you close lands here, with its picture and its reason." });
    body.append(empty);
    retranslate(body);
    return;
  }

  // In the order taken, the newest last.
  const taken = view.trades
    .map((r, i) => [r, i])
    .sort((a, b) => num(a[0].openTime) - num(b[0].openTime) || a[1] - b[1])
    .map(([r]) => r);
  const from = Math.max(0, taken.length - journalShown);
  const list = make("div", "jr-list");
  if (from > 0) {
    const more = make("button", "chip jr-more", t(JOURNAL_SAID.earlier));
    more.type = "button";
    more.addEventListener("click", () => {
      journalShown += PAGE_ROWS;
      drawJournal(false);
    });
    list.append(more);
  }
  const table = make("table", "jr-table");
  const thead = make("thead");
  const hr = make("tr");
  for (const k of ["when", "run", "symbol", "trade", "prices", "reason", "profit", "tag", "note", "shots"]) hr.append(make("th", "", t(JOURNAL_SAID[k])));
  hr.append(make("th"));
  thead.append(hr);
  table.append(thead);
  const tbody = make("tbody");
  const pieces = new Map(partsOf(view.trades).map((part, i) => [view.trades[i], part]));
  for (const row of taken.slice(from)) tbody.append(journalRow(row, pieces.get(row)));
  table.append(tbody);
  list.append(table);
  body.append(list);
  retranslate(body);
  if (toNewest) list.scrollTop = list.scrollHeight;
}

function journalRow(row, part) {
  const mine = row.session === THIS_RUN;
  const hidden = mine && S.blind;
  const tr = make("tr", "jr-row");
  const profit = num(row.profit);
  tr.dataset.tone = profit > 0 ? "up" : profit < 0 ? "down" : "";
  const when = Number(row.closeTime) > 0 && !hidden ? `${clockDate(row.closeTime)} ${clockTime(row.closeTime)}` : "";
  tr.append(make("td", "jr-when mono", when));
  tr.append(make("td", "jr-run", mine ? t(JOURNAL_SAID.thisRun) : String(row.session ?? "")));
  tr.append(make("td", "jr-sym", hidden ? "" : String(row.symbol ?? "")));
  const side = Number(row.side) > 0 ? "BUY" : Number(row.side) < 0 ? "SELL" : "";
  const trade = make("td", "jr-side");
  trade.append(make("b", Number(row.side) > 0 ? "buy" : "sell", t(side)), document.createTextNode(` ${ltr(String(Number(num(row.lots).toFixed(8))))}`));
  tr.append(trade);
  tr.append(make("td", "jr-px mono", `${priceOf(row.open, row.symbol)} \u2192 ${priceOf(row.close, row.symbol)}`));
  const why = make("td", "jr-why", row.reason ? wordShown(row.reason) : "");
  const piece = partText(part);
  if (piece) why.append(make("span", "jr-part", ` \u00B7 ${piece}`));
  tr.append(why);
  tr.append(make("td", "jr-pl mono", moneyText(profit, null)));
  tr.append(make("td", "jr-tag", row.tag ? String(row.tag) : ""));
  tr.append(make("td", "jr-noteCell", row.note ? String(row.note) : ""));
  const pics = make("td", "jr-pics");
  for (const r of shots.recordsOf(shots.tradeKey(row))) {
    const b = make("button");
    b.type = "button";
    b.dataset.key = r.key;
    const thumb = shots.thumbOfRecord(r.key);
    // A thumbnail this browser lacks is drawn from the picture on disk.
    showThumb(b, r.which, thumb ? { url: thumb } : r.path ? null : { why: "unsaved" });
    if (!thumb && r.path && look) waitForThumb(b, r);
    b.addEventListener("click", () => showShots(r.key));
    pics.append(b);
  }
  tr.append(pics);
  const act = make("td", "jr-act");
  if (mine) {
    const again = make("button", "x jr-again", "\u21BA");
    again.type = "button";
    again.title = t(JOURNAL_SAID.again);
    again.addEventListener("click", () => {
      byId("journal")?.classList.add("hidden");
      replayTrade(row);
    });
    act.append(again);
  }
  tr.append(act);
  return tr;
}

// ---- The set-up ---------------------------------------------------------------------

const SETUP_SAID = Object.freeze({
  title: "Set up your journal",
  shotsOn: "Keep a picture of the chart each time you open or close a trade",
});

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Shows the journal set-up sheet unless it was answered before (and not
// forced); answers whether it showed.
export function journalSetup(force = false) {
  const sheet = byId("jrSetup");
  if (!sheet) return false;
  try {
    if (!force && storage()?.getItem(SETUP_DONE) === "1") return false;
  } catch {
    // a store that cannot be read asks again
  }
  const box = byId("jrShotsOn");
  if (box) box.checked = storage()?.getItem(shots.SHOTS_ON) === "1";
  sheet.classList.remove("hidden");
  Promise.resolve(up.drawFolders(sheet)).catch(() => {});
  return true;
}

// Any close of the set-up answers it: it is not asked again by itself.
export function setupAnswered() {
  try {
    storage()?.setItem(SETUP_DONE, "1");
  } catch {
    // the set-up asks again next time
  }
}

function wireSetup() {
  const box = byId("jrShotsOn");
  box?.addEventListener("change", () => {
    try {
      storage()?.setItem(shots.SHOTS_ON, box.checked ? "1" : "0");
    } catch {
      // the switch stays as it was kept
    }
  });
}

// ---- The screenshot player ------------------------------------------------------------

// Seconds between pictures while playing.
const PLAY_EVERY = 3000;

const PLAYER_SAID = Object.freeze({
  none: "This picture is not kept any more.",
  play: "Play",
  pause: "Pause",
  previous: "Previous picture",
  next: "Next picture",
  open: "Open it",
  remove: "Delete",
  removeTitle: "Delete this picture?",
  removeBody: "The picture file is taken out of the screenshots folder for good.",
  keep: "Keep it",
  playing: "One picture every 3 seconds",
});

let player = null;
let askModule = null;

// Runs over every picture in the order taken, from the one chosen.
export function showShots(fromKey) {
  const sheet = byId("shotShow");
  if (!sheet) return;
  const list = shots.shotRecords();
  if (!list.length) return;
  shotStop();
  const at = list.findIndex((r) => r.key === fromKey);
  player = { list, i: Math.max(0, at), timer: null, url: "", drawn: 0 };
  sheet.classList.remove("hidden");
  drawPlayer();
}

// Stops the player: its timer ends and the picture's address is let go.
export function shotStop() {
  if (!player) return;
  if (player.timer !== null) clearInterval(player.timer);
  player.timer = null;
  if (player.url) URL.revokeObjectURL(player.url);
  player.url = "";
  const play = byId("shotPlay");
  if (play) play.textContent = t(PLAYER_SAID.play);
}

function closePlayer() {
  shotStop();
  player = null;
  byId("shotShow")?.classList.add("hidden");
}

function playerBody() {
  const body = byId("shotShow")?.querySelector(".sheet > div");
  if (!body) return null;
  if (!body.querySelector(".shot-stage")) {
    body.className = "shots";
    body.replaceChildren();
    const stage = make("div", "shot-stage");
    const img = make("img", "shot-img");
    img.id = "shotImg";
    img.alt = "";
    const said = make("p", "shot-said");
    said.id = "shotSaid";
    stage.append(img, said);
    const bar = make("div", "shot-bar");
    const button = (id, text, title, fn) => {
      const b = make("button", "chip", text);
      b.type = "button";
      b.id = id;
      if (title) b.title = t(title);
      b.addEventListener("click", fn);
      return b;
    };
    const caption = make("span", "shot-cap");
    caption.id = "shotCap";
    bar.append(
      button("shotPrev", "\u2039", PLAYER_SAID.previous, () => stepPlayer(-1)),
      button("shotPlay", t(PLAYER_SAID.play), PLAYER_SAID.playing, () => togglePlayer()),
      button("shotNext", "\u203A", PLAYER_SAID.next, () => stepPlayer(1)),
      caption,
      make("span", "jr-space"),
      button("shotOpen", t(PLAYER_SAID.open), "", () => revealShot()),
      button("shotDelete", t(PLAYER_SAID.remove), "", () => deleteShot()),
    );
    body.append(stage, bar);
  }
  return body;
}

function drawPlayer() {
  if (!player) return;
  const body = playerBody();
  if (!body) return;
  const r = player.list[player.i];
  const drawn = ++player.drawn;
  const img = byId("shotImg");
  const said = byId("shotSaid");
  const cap = byId("shotCap");
  cap.textContent = `${S.blind ? "" : `${r.symbol} \u00B7 `}${kindWord(r.which)}${S.blind ? "" : momentOfShot(r)} \u00B7 ${ltr(`${faNum(player.i + 1)} / ${faNum(player.list.length)}`)}`;
  byId("shotOpen").disabled = !r.path;
  const show = (src) => {
    img.hidden = !src;
    said.hidden = Boolean(src);
    said.textContent = src ? "" : t(PLAYER_SAID.none);
    if (src) img.src = src;
  };
  const thumb = shots.thumbOfRecord(r.key);
  if (!r.path) return show(thumb);
  show(thumb);
  shots.seam.api
    .shotFile(r.path)
    .then((blob) => {
      if (!player || drawn !== player.drawn) return;
      if (player.url) URL.revokeObjectURL(player.url);
      player.url = URL.createObjectURL(blob);
      show(player.url);
    })
    .catch(() => {
      if (player && drawn === player.drawn) show(thumb);
    });
}

// The closed row a picture record was taken at: the trade's row closed in
// full for an exit, its n-th partial close for "partialN"; from this
// account or the journal's rows. Null for an entry or a row not found.
function rowOfShot(r) {
  if (r.which === "entry") return null;
  const own = (S.acc?.closed ?? []).filter((p) => shots.tradeKey(p) === r.trade);
  const rows = own.length ? own : (S.journal ?? []).filter((p) => shots.tradeKey(p) === r.trade);
  if (r.which !== "partial") return rows.find((p) => p.reason !== "partial") ?? null;
  const n = Number(String(r.key).slice(r.trade.length + 1).replace(/^partial/, "")) || 1;
  return rows.filter((p) => p.reason === "partial")[n - 1] ?? null;
}

// " · date time" of a picture's moment (the entry, or the close it shows)
// and, for a close, " · its result": as the record kept them when it was
// taken, else (a record kept before it held them) from the trade's row; the
// figures in the page's digits.
function momentOfShot(r) {
  const row = r.which === "entry" || (Number(r.time) > 0 && Number.isFinite(r.profit)) ? null : rowOfShot(r);
  const at = Number(r.time) > 0 ? Number(r.time) : row ? Number(row.closeTime) : r.which === "entry" ? Number(r.openTime) : 0;
  const when = at > 0 ? ` \u00B7 ${ltr(faNum(`${clockDate(at)} ${clockTime(at)}`))}` : "";
  const result = Number.isFinite(r.profit) ? r.profit : row?.profit;
  if (r.which === "entry" || result === undefined) return when;
  const profit = num(result);
  const unit = String(row?.currency || accountMoney(S.acc));
  return `${when} \u00B7 ${ltr(`${profit > 0 ? "+" : ""}${faNum(moneyText(profit, null))} ${unit}`)}`;
}

function stepPlayer(by) {
  if (!player) return;
  const n = player.list.length;
  player.i = (player.i + by + n) % n;
  drawPlayer();
}

function togglePlayer() {
  if (!player) return;
  const play = byId("shotPlay");
  if (player.timer !== null) {
    clearInterval(player.timer);
    player.timer = null;
    if (play) play.textContent = t(PLAYER_SAID.play);
    return;
  }
  player.timer = setInterval(() => {
    if (byId("shotShow")?.classList.contains("hidden")) return closePlayer();
    stepPlayer(1);
  }, PLAY_EVERY);
  if (play) play.textContent = t(PLAYER_SAID.pause);
}

async function revealShot() {
  const r = player?.list[player.i];
  if (!r?.path) return;
  try {
    await shots.seam.api.reveal(r.path);
  } catch (e) {
    toast(String(up.saidOf(e) ?? ""), 6000, "refuse");
  }
}

async function deleteShot() {
  if (!player) return;
  const r = player.list[player.i];
  askModule ??= await import("../widgets/ask.js");
  const yes = await askModule.confirm({
    title: t(PLAYER_SAID.removeTitle),
    body: t(PLAYER_SAID.removeBody),
    ok: t(PLAYER_SAID.remove),
    cancel: t(PLAYER_SAID.keep),
    danger: true,
  });
  if (!yes || !player) return;
  if (r.path) {
    try {
      await shots.seam.api.removeShot(r.path);
    } catch (e) {
      toast(String(up.saidOf(e) ?? ""), 6000, "refuse");
      return;
    }
  }
  shots.forgetRecord(r.key);
  player.list = player.list.filter((x) => x.key !== r.key);
  if (!player.list.length) {
    closePlayer();
  } else {
    player.i = Math.min(player.i, player.list.length - 1);
    drawPlayer();
  }
  if (!byId("journal")?.classList.contains("hidden") && journalView) drawJournal(false);
}

// The player's keys come before the page's own: ← and → step, Space plays
// and pauses, Escape closes the player alone.
function playerKey(e) {
  const sheet = byId("shotShow");
  if (!player || !sheet || sheet.classList.contains("hidden")) return;
  if (askModule?.isUp()) return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const act = { ArrowLeft: () => stepPlayer(-1), ArrowRight: () => stepPlayer(1), " ": () => togglePlayer(), Escape: () => closePlayer() }[e.key];
  if (!act) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  act();
}

// Chart candles shown before a trade's entry when it is watched again.
const CANDLES_BEFORE = 40;

// Moves the replay back to 40 chart candles before the trade's entry, the
// account kept, to watch the trade again.
export function replayTrade(position) {
  if (!position || !S.inst) return Promise.resolve(false);
  const period = chart.period > 0 ? chart.period : 60;
  return lookBackTo(position.openTime - CANDLES_BEFORE * period);
}

// ---- Trading sessions ------------------------------------------------------------

const DAY = 86400;
const inSession = (hour, s) => (s.from < s.to ? hour >= s.from && hour < s.to : hour >= s.from || hour < s.to);
const openAt = (hour) => SESSIONS.filter((s) => inSession(hour, s));
const sameSet = (a, b) => a.length === b.length && a.every((s, i) => s === b[i]);
const hh = (hour) => `${String(hour % 24).padStart(2, "0")}:00`;

// The trading sessions open at a UTC time, joined by " + ", with the hours
// that same set of sessions holds: "London + New York 12:00–16:00 UTC".
// Empty when no session is open.
export function sessionAt(time) {
  if (!Number.isFinite(time)) return "";
  const hour = Math.floor((((time % DAY) + DAY) % DAY) / 3600);
  const open = openAt(hour);
  if (!open.length) return "";
  let from = hour;
  let to = hour + 1;
  for (let k = 1; k < 24 && sameSet(openAt((hour - k + 24) % 24), open); k++) from = hour - k;
  for (let k = 1; k < 24 && sameSet(openAt((hour + k) % 24), open); k++) to = hour + k + 1;
  const names = open.map((s) => t(s.label)).join(" + ");
  if (to - from >= 24) return names;
  // The hours read left to right inside a Persian caption.
  return `${names} ${ltr(`${hh((from + 24) % 24)}–${hh(to)} UTC`)}`;
}

// A session label without its hours.
export function sessionName(label) {
  return String(label ?? "").replace(/\s+\u2066?\d{2}:\d{2}–\d{2}:\d{2} UTC\u2069?$/, "");
}

// ---- Wiring at load ----------------------------------------------------------------------

function wire() {
  if (!doc()) return;
  useClockSeam({ picture: (position, which) => tradePicture(position, which) });
  byId("btnJournal")?.addEventListener("click", () => openJournal());
  wireSetup();
  globalThis.addEventListener?.("keydown", playerKey, true);
  shots.resumeSending();
  globalThis.addEventListener?.("pagehide", () => shots.sendShotsNow());
}

wire();
