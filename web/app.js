// The page's entry, the only module the document loads: through its imports
// it brings in every module the page needs at start, in a fixed order. It
// wires the controls that belong to no single feature, boots the page,
// keeps each market's drawings, and owns the switch to another market with
// the chart callbacks that go with it. `window.APP` is set once every
// module has loaded.

// The translations module runs first: it puts a working store in place of
// local storage when the browser refuses storage, before any module below
// reads storage while it loads.
import { t, counted, language, setLanguage, apply } from "./core/i18n.js";
import { ltr } from "./core/fmt.js";
import { retranslate, holdPrompts, promptInTurn, toast } from "./core/dom.js";
import { WEB, webLanguage, keepWebLanguage } from "./core/webmode.js";
import { api, recordWith } from "./core/data.js";
import { S, chart, ctxChart, drawings } from "./chart/state.js";
import { Log } from "./core/log.js";
import { showCrash } from "./core/crash.js";
import { adoptPrefs, startMirroring, storeIsMine, keepToTheAccount } from "./core/prefs.js";
import { drawFolders as drawFolderCards, saidOf, useAccountCard, wireSettings, openSettings } from "./shell/settingsui.js";
import "./core/replay.js";
import { applyCut, clockDate, clockTime } from "./core/tz.js";
import { setWeekStart, daysCut } from "./core/timeframes.js";
import {
  seek,
  stepOnce,
  stepCandle,
  play,
  pause,
  tickPathFor,
  liveTailNow,
  newMarket,
  forgetMarket,
  togglePlay,
  stepBack,
  stretchHistory,
  diagAction,
  seam,
  primeTicks,
  useSeam as useClockSeam,
} from "./replay/clock.js";
import "./replay/jump.js";
import "./chart/drawui.js";
import "./shell/chartmenu.js";
import { applyThemeMode, loadChartOpts, loadSessions, applyCrosshair, loadShade, watchTouches } from "./chart/chartsettings.js";
import { lastTimeframe, wearTimeframe, buildTimeframes, buildTools, dressWindows, consolidateTopbar, dragBy, myTimeframes } from "./shell/toolbar.js";
import "./replay/context.js";
import * as Theme from "./chart/theme.js";
import { SIDE, PENDING, Account, ACCOUNT_CURRENCIES } from "./trade/sim.js";
import {
  render,
  trade,
  closeAll,
  openModify,
  placeLines,
  takeLinesOff,
  planMoved,
  ticketChanged,
  setMarketMode,
  cxRef,
  cxChanged,
} from "./trade/trading.js";
import "./trade/ticket.js";
import {
  setTradeShown,
  setAdv,
  drawMarketSwitch,
  trimCoin,
  tradeShown,
  readTradeShown,
  applyTradeShown,
  fillDataWindow,
  wireTicket,
} from "./trade/ticketui.js";
import { snapshot, applySnapshot, autosave, askBeforeWipe, restoreAutosave, startAutosave, useSeam as useSessionsSeam } from "./sessions/sessions.js";
import "./indicators.js";
import { buildIndicatorPicker, renderIndicatorLegend, loadCustomIndicators } from "./indicators/indicatorui.js";
import * as labui from "./lab/labui.js";
import "./journal/journal.js";
import { journalSetup, setupAnswered, shotStop, replayTrade, sessionAt } from "./journal/journalui.js";
import * as journalui from "./journal/journalui.js";
import * as analysis from "./journal/analysis.js";
import "./journal/review.js";
import "./journal/cardui.js";
import "./journal/storycard.js";
import { askDownload, openPicker, buildPicker, pickMarket, settleOffered, showStopped } from "./history/history.js";
import { load as loadNews } from "./core/news.js";
import { wireKeyNotice } from "./shell/keynotice.js";
import { showVersion, askAboutUpdate, showVersionEverywhere, openUpdateSheet, safeReload, keepBootBuild } from "./shell/update.js";
import { setUpTitlebar } from "./shell/titlebar.js";
import * as account from "./account/account.js";
import * as ways from "./account/ways.js";
import "./account/avatar.js";
import { wireSupport } from "./account/support.js";
import { wirePicturePick } from "./account/picture.js";
import "./challenges/challenge.js";
import { beginChallenge, finishChallenge, sessionNotBack } from "./challenges/challengeui.js";
import * as challengeui from "./challenges/challengeui.js";
import "./shell/keys.js";
import * as topfit from "./widgets/topfit.js";
import * as Shell from "./shell/shell.js";
import "./widgets/picker.js";
import * as selectlist from "./widgets/selectlist.js";
import * as segselect from "./widgets/segselect.js";
import * as NumField from "./widgets/numfield.js";
import * as datefield from "./widgets/datefield.js";
import * as ask from "./widgets/ask.js";
import { showFibSetup } from "./chart/drawui.js";
import { NotBuilt, notBuilt, openOrSay } from "./core/notyet.js";
import { handDown } from "./core/hooks.js";
import { makeKeeper } from "./chart/marketdrawings.js";
import { moneyText, unitOf, priceText, storedOf, spreadFor, carriedSettings, challengeRefusal } from "./trade/switching.js";

// What the lower modules ask of the higher ones, handed down before anything
// starts (see core/hooks.js).
handDown({
  closeModals,
  selectSymbol,
  adoptInstruments,
  keepOpenMarket: () => keepOpenMarket(),
  keptDrawingsFor: (symbol) => keptDrawingsFor(symbol),
  runDrawingsShown: (symbol, items) => runDrawingsShown(symbol, items),
  hideEmpty,
  render,
  tradeShown,
  setTradeShown,
  showPane: Shell.showPane,
  syncShell: () => Shell.sync(),
  isWatched: Shell.isWatched,
  toggleWatch: Shell.toggleWatch,
  noteDownloaded: Shell.noteDownloaded,
  dragBy,
  wearTimeframe,
  lastTimeframe,
  myTimeframes,
  clockCard: () => import("./shell/clockcard.js"),
  openUpdateSheet,
  safeReload,
  showVersion: (answer) => showVersion(answer),
  sendJournalNow: () => journalui.sendJournalNow?.(),
  sendDrawingsNow: () => sendDrawingsNow(),
  drawFolders: drawFolderCards,
  saidOf,
  saidOrElse: account.saidOrElse,
  autosave,
  askBeforeWipe,
  replayTrade,
  sessionAt,
  renderIndicatorLegend,
});

// The shared challenge's hands on the replay.
useClockSeam({
  watchChallengeRules: () => challengeui.watchChallengeRules(),
  finishChallenge: (hit) => challengeui.finishChallenge(hit),
  sessionNotBack: () => challengeui.sessionNotBack(),
  sessionHeldAside: () => challengeui.sessionHeldAside(),
  updateBlindBar: () => challengeui.updateBlindBar(),
});

// The sessions window sets the challenge's session aside and brings it back,
// reaches the lab's list of saved sessions once the lab is loaded, and opens
// a saved prop run through the lab's loader.
useSessionsSeam({
  sessionHeldAside: () => challengeui.sessionHeldAside(),
  sessionNotBack: () => challengeui.sessionNotBack(),
  refreshLabSessions: async (name) => {
    if (labui.lab) await labui.lab.refreshSessions(name);
  },
  propRestore: async (saved) => (await labui.loadProp()).restore(saved),
});

// The window's own title bar works while the rest of the page starts.
setUpTitlebar();

// Hides every sheet, stops a Google sign-in being waited for, ends the
// question (dropping those waiting to be asked) and removes the chips of
// sheets set aside.
export function closeModals() {
  for (const sheet of document.querySelectorAll(".modal")) sheet.classList.add("hidden");
  if (account.googleWaiting) {
    account.googleStopPolling();
    account.acctCall({ do: "google-cancel" }).catch(() => {});
  }
  ask.dismiss(true);
  document.getElementById("winbar")?.remove();
}

// The close buttons, and a click on a sheet's backdrop itself: pressed and
// let go there, so a drag that starts inside the sheet (selecting text,
// moving a slider) and ends outside it closes nothing. Wired as the
// elements' own click handlers, so a sheet that closes only itself can
// replace them.
function wireClosing() {
  for (const button of document.querySelectorAll("[data-close]")) button.onclick = () => closeModals();
  for (const sheet of document.querySelectorAll(".modal")) {
    let pressed = false;
    sheet.addEventListener("mousedown", (e) => (pressed = e.target === sheet));
    sheet.onclick = (e) => {
      if (e.target === sheet && pressed) closeModals();
      pressed = false;
    };
  }
}

// A neighbour that is not built yet answers as its subsystem would with
// nothing in it: a call into it does nothing and gives nothing. Any other
// error goes on.
function ifBuilt(fn, ...args) {
  try {
    const out = fn(...args);
    return out && typeof out.then === "function" ? out.catch(passOnUnlessNotBuilt) : out;
  } catch (e) {
    return passOnUnlessNotBuilt(e);
  }
}

function passOnUnlessNotBuilt(e) {
  if (e instanceof NotBuilt) return undefined;
  throw e;
}

const byId = (id) => document.getElementById(id);

// ---- The empty-state card -----------------------------------------------------

let storeUnplugged = false;

export function hideEmpty() {
  const card = byId("noData");
  if (card) card.hidden = true;
}

export function showEmpty(text) {
  chart.waiting = false;
  const card = byId("noData");
  if (!card) return;
  card.hidden = false;
  retranslate(card);
  byId("noDataTitle").textContent = t("No history for this instrument yet");
  byId("noDataHint").textContent = t(text);
  byId("btnDownloadHere").hidden = false;
}

const DRIVE_GONE =
  "Your history is on a drive this computer cannot see right now. Plug it in, then close the program and open it again.";

function showDriveGone() {
  showEmpty(DRIVE_GONE);
  byId("noDataTitle").textContent = t("Your history cannot be reached");
  byId("btnDownloadHere").hidden = true;
}

export function adoptInstruments(list) {
  S.instruments = Array.isArray(list) ? list : [];
  const picker = byId("picker");
  if (picker && !picker.classList.contains("hidden")) ifBuilt(buildPicker, byId("pickSearch")?.value || "");
  Shell.sync();
}

// ---- Drawings kept per market ------------------------------------------------------

const keeper = makeKeeper({
  fetchDoc: () => api.doc("drawings"),
  sendDoc: (batch) => api.setDoc("drawings", batch),
  openSymbol: () => S.inst?.symbol,
  chartItems: () => drawings.serialise(),
  showItems: (list) => {
    drawings.restore(list, { keep: true });
    ifBuilt(render);
  },
  canShow: () => !drawings.pending && !chart.drag,
  own: () => !S.drawingsFromRun && !S.drawingsPending,
  showsRun: () => Boolean(S.drawingsFromRun) && !S.drawingsPending,
  mine: () => storeIsMine(),
  ready: !WEB,
});

export const keepDrawingsFor = (symbol, items) => keeper.keepDrawingsFor(symbol, items);
export const keepOpenMarket = () => keeper.keepOpenMarket();
export const keptDrawingsFor = (symbol) => keeper.keptDrawingsFor(symbol);
export const runDrawingsShown = (symbol, items) => keeper.runDrawingsShown(symbol, items);
export const hasKeptDrawings = (symbol) => keeper.hasKeptDrawings(symbol);
export const pullDrawings = () => keeper.pullDrawings();
export const sendDrawingsNow = () => keeper.sendDrawingsNow();

function followOtherWindows() {
  globalThis.addEventListener?.("storage", (e) => {
    if (e.key === "drawings.by.market.v1") keeper.followStore();
  });
}

// ---- Money and prices -----------------------------------------------------------

export const money = (v) => moneyText(v, S.acc);
export const lost = (v) => money(v).startsWith("-");
export const accountUnit = () => unitOf(S.acc);
export const price = (stored) => priceText(stored, S.inst);
export const toStored = (p) => storedOf(p, S.inst);
export const defaultSpread = (inst) => spreadFor(inst);

// ---- Opening a market -----------------------------------------------------------------

const SWITCH = Object.freeze({
  title: "Change the market?",
  lead: "Changing the market starts a new account.",
  drop: "Drop them and open {sym}",
  dropBlind: "Drop them and change the market",
  stay: "Stay on {sym}",
  keptIn: "This account is kept in {ccy} and starts with {n} {ccy}. Change the balance in the account settings.",
  notDownloaded: "{name} has not been downloaded yet.",
  notAvailable: "{name} is not available yet. It will appear here once it has been added.",
});

const fill = (text, vals) => text.replace(/\{(\w+)\}/g, (m, k) => (k in vals ? String(vals[k]) : m));
const prop = () => seam.prop?.() || null;

function challengeRefuses(inst) {
  const said = challengeRefusal({
    shared: Boolean(S.challenge),
    propPresent: Boolean(prop()?.present),
    current: S.inst,
    acc: S.acc,
    inst,
    now: S.now,
  });
  if (said === null) return false;
  if (said) toast(fill(t(said), { name: ltr(inst.symbol) }), 6000, "refuse");
  return true;
}

function loadFunding(inst) {
  if (S.acc) {
    S.acc.setFunding([]);
    S.fundingKnown = false;
  }
  if (inst.market !== "perp") return;
  api.funding(inst.symbol).then(
    (answer) => {
      if (S.inst !== inst || !S.acc) return;
      const stamps = Array.isArray(answer?.stamps) ? answer.stamps : [];
      S.acc.setFunding(stamps);
      S.fundingKnown = stamps.length > 0;
    },
    () => {},
  );
}

function stepBy(id, point) {
  const field = byId(id);
  if (field) field.step = String(point);
}

export async function selectSymbol(symbol, opts = {}) {
  const quiet = Boolean(opts.quiet);
  const inst = S.instruments.find((row) => row.symbol === symbol);
  if (!inst) return;
  if (challengeRefuses(inst)) return;
  if (!quiet && ifBuilt(sessionNotBack)) return;

  const old = S.acc;
  const from = S.inst;
  // An account that holds nothing is left at once: the question's answer
  // would only delay the opening.
  const holds = Boolean(old && (old.open.length || old.pending.length || old.closed.length));
  if (!quiet && holds) {
    const go = await askBeforeWipe({
      title: t(SWITCH.title),
      lead: t(SWITCH.lead),
      ok: S.blind ? t(SWITCH.dropBlind) : fill(t(SWITCH.drop), { sym: ltr(inst.symbol) }),
      cancel: fill(t(SWITCH.stay), { sym: ltr(from?.symbol ?? "") }),
    });
    if (go === false) return;
  }

  pause();
  newMarket();
  S.crossDay = null;
  S.coinDay = null;

  let exam = null;
  const watcher = prop();
  if (watcher?.present && old) {
    exam = {
      start: old.startBalance,
      balance: old.balance,
      at: S.now,
      leverage: old.leverage,
      commission: old.commissionPerLot,
      saved: watcher.save?.(),
    };
  }

  // Drawings: the market being left keeps its own; the new one shows its kept ones.
  const taken = drawings.serialise();
  const same = from && from.symbol === inst.symbol;
  if (from && !same && !S.drawingsFromRun && !S.drawingsPending) keepDrawingsFor(from.symbol, taken);
  drawings.clear();
  const show = same && !S.drawingsPending ? taken : keptDrawingsFor(inst.symbol);
  S.drawingsPending = false;
  if (!same) S.drawingsFromRun = false;
  if (show.length) drawings.restore(show);

  S.inst = inst;
  setWeekStart(Boolean(inst.direct));
  applyCut(inst);

  const { carried, settings } = carriedSettings(old, inst);
  const acc = new Account(inst, settings);
  S.acc = acc;

  for (const c of [chart, ctxChart]) {
    c.digits = inst.digits;
    c.point = inst.point;
  }
  const name = byId("symbolName");
  if (name) name.textContent = inst.symbol;
  for (const id of ["inPrice", "modSL", "modTP"]) stepBy(id, inst.point);
  ifBuilt(setMarketMode, inst.group === "crypto" ? "crypto" : "forex");
  ifBuilt(drawMarketSwitch);

  if (exam) {
    acc.configure({ balance: exam.start, leverage: exam.leverage, commission: exam.commission });
    acc.reset();
    acc.assets[acc.settleAsset] = exam.balance;
    acc.peakEquity = Math.max(exam.balance, exam.start);
    watcher.restore?.(exam.saved);
  }

  loadFunding(inst);
  forgetMarket();
  ifBuilt(render);
  closeModals();

  if (!quiet && !carried && !exam && acc.keptInQuote && !acc.countsInCoin) {
    const ccy = acc.settleAsset;
    toast(fill(t(SWITCH.keptIn), { ccy: ltr(ccy), n: money(acc.startBalance) }), 9000);
  }

  if (!(inst.bars > 0)) {
    if (storeUnplugged) showDriveGone();
    else showEmpty(fill(t(inst.offered && !WEB ? SWITCH.notDownloaded : SWITCH.notAvailable), { name: inst.symbol }));
    return;
  }
  hideEmpty();
  promptInTurn("journal", () => {
    if (byId("welcome")?.classList.contains("hidden") === false) return;
    ifBuilt(journalSetup);
  });

  try {
    if (exam) {
      await seek(exam.at, { carried: true });
      if (S.acc === acc) {
        acc.assets[acc.settleAsset] = exam.balance;
        acc.peakEquity = Math.max(exam.balance, exam.start);
        ifBuilt(render);
      }
    } else {
      await seek(Math.round(inst.first + (inst.last - inst.first) * 0.66));
    }
  } catch (e) {
    if (!e?.refused) throw e;
    showEmpty(ifBuilt(serverPhrase, e) || e.message);
  } finally {
    chart.waiting = false;
  }
}

// ---- The chart callbacks ----------------------------------------------------------

const two = (n) => String(n).padStart(2, "0");

function hoverText(bar) {
  const inst = S.inst;
  if (!bar || !inst) return "";
  const utc = chart.period >= 86400 && !daysCut();
  const d = new Date(bar.t * 1000);
  const when = utc
    ? `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`
    : `${clockDate(bar.t)} ${clockTime(bar.t)}`;
  const p = (v) => `<b>${price(v)}</b>`;
  const change = ((bar.c - bar.o) * inst.point).toFixed(inst.digits);
  return `${when}<br>O ${p(bar.o)}  H ${p(bar.h)}  L ${p(bar.l)}  C ${p(bar.c)} (${change})`;
}

// The read-out's markup last written: a pointer frame over the same row
// leaves it alone.
let hudShown = null;

function onHover(bar) {
  S.lastHover = bar || null;
  ifBuilt(fillDataWindow, bar);
  const hud = byId("hud");
  if (!hud) return;
  const markup = !bar || !S.inst || S.blind ? "" : hoverText(bar);
  if (markup === hudShown) return;
  hudShown = markup;
  hud.innerHTML = markup;
}

const CX_FIELDS = { sl: "cxSL", tp: "cxTP" };
const PLAN_LINES = { planSL: "sl", planTP: "tp", planEntry: "entry" };

// A trade line dragged on the chart: its owner (a position, an order, or the
// plan, reported as the plan record or as none), which line, and the value
// in whole price steps.
function onLineMoved(position, what, value) {
  const crypto = S.inst?.group === "crypto";
  if (!position || position.plan) {
    const line = PLAN_LINES[what] ?? what;
    if (crypto && CX_FIELDS[line]) {
      const ref = ifBuilt(cxRef) || 0;
      const distance = ref ? (Math.abs(value - ref) / ref) * 100 : 0;
      const shown = S.cxExitUnit === "pct" ? distance : S.cxExitUnit === "roi" ? distance * Math.max(1, S.acc?.leverage || 1) : null;
      byId(CX_FIELDS[line]).value = shown === null ? price(value) : shown.toFixed(2);
      S.cxExit = true;
      byId("cxExit")?.setAttribute("aria-pressed", "true");
      byId("cxExitBox")?.removeAttribute("hidden");
      ifBuilt(cxChanged);
    } else if (crypto && line === "entry") {
      byId("cxPrice").value = price(value);
      ifBuilt(cxChanged);
    } else if (line === "sl" || line === "tp") {
      planMoved(line, value);
    } else if (line === "entry") {
      byId("inPrice").value = price(value);
      S.priceTyped = true;
      ticketChanged();
    }
    return;
  }
  const acc = S.acc;
  if (!acc) return;
  const stored = Math.round(value);
  if (acc.pending.includes(position)) {
    const out = acc.moveOrder(position, stored);
    if (out?.error) toast(t(out.error), 6000, "refuse");
  } else if (acc.open.includes(position)) {
    const buy = position.isBuy;
    const wrong = buy ? stored >= acc.bid : stored <= acc.ask;
    const wrongTarget = buy ? stored <= acc.bid : stored >= acc.ask;
    if (what === "sl" && wrong) {
      toast(t("A stop cannot sit on that side of the price"), 6000, "refuse");
    } else if (what === "tp" && wrongTarget) {
      toast(t("A target cannot sit on that side of the price"), 6000, "refuse");
    } else {
      const out = acc.modify(position, { [what]: stored });
      if (out?.error) toast(t(out.error), 6000, "refuse");
    }
  } else {
    return;
  }
  ifBuilt(render);
}

function wireChart() {
  chart.onHover = onHover;
  // The chart redraws itself; what it holds may need older history.
  chart.onPan = chart.onZoom = () => {
    stretchHistory().catch(() => {});
  };
  chart.onIndicatorsBuilt = () => ifBuilt(renderIndicatorLegend);
  chart.onToolChanged = (tool) => {
    for (const b of document.querySelectorAll("#tools [data-tool]")) b.classList.toggle("active", b.dataset.tool === tool);
  };
  chart.onLineMoved = onLineMoved;
}

// ---- Accessible names and tooltips ---------------------------------------------------

const NAMEABLE = 'button, a[href], select, summary, [role="button"], [role="tab"], [role="menuitem"]';
const STEP_NAMES = {
  price: ["Lower price", "Higher price"],
  lots: ["Less volume", "More volume"],
  risk: ["Less risk", "More risk"],
  sl: ["Less stop loss", "More stop loss"],
  tp: ["Less take profit", "More take profit"],
  trail: ["Less trailing stop", "More trailing stop"],
};

function nameIt(el, title) {
  if (!el.matches?.(NAMEABLE) || !title) return;
  if (el.hasAttribute("aria-label") && !el.dataset.named) return;
  if (/[\p{L}\p{N}]{2}/u.test(el.textContent || "")) return;
  el.setAttribute("aria-label", t(title));
  el.dataset.named = "1";
}

function nameAll(root) {
  if (!root?.querySelectorAll) return;
  if (root.title) nameIt(root, root.title);
  for (const el of root.querySelectorAll("[title]")) nameIt(el, el.title);
  const close = [...root.querySelectorAll("button.x")];
  if (root.matches?.("button.x")) close.push(root);
  for (const b of close) {
    if (!b.title && !b.dataset.tip && !b.hasAttribute("aria-label")) b.setAttribute("aria-label", t("Close"));
  }
  for (const b of root.querySelectorAll("button[data-step]")) {
    if (b.hasAttribute("aria-label")) continue;
    const names = STEP_NAMES[b.dataset.step] || ["Less", "More"];
    b.setAttribute("aria-label", t(names[Number(b.dataset.dir) < 0 ? 0 : 1]));
  }
}

const RTL = /[\u0590-\u05FF\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;
const LTR = /[A-Za-z\u00C0-\u024F]/;

function directionOf(text) {
  for (const ch of text) {
    if (RTL.test(ch)) return "rtl";
    if (LTR.test(ch)) return "ltr";
  }
  return "ltr";
}

function initTooltips() {
  const tip = document.createElement("div");
  tip.id = "tooltip";
  tip.hidden = true;
  document.body.append(tip);
  nameAll(document.body);
  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === "attributes") nameIt(c.target, c.target.title);
      else for (const n of c.addedNodes) if (n.nodeType === 1 && n !== tip) nameAll(n);
    }
  }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["title"] });

  let owner = null;
  let timer = 0;
  const find = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      if (e.dataset?.tip) return e;
      if (e.getAttribute?.("title")) {
        nameIt(e, e.title);
        e.dataset.tip = e.title;
        e.removeAttribute("title");
        return e;
      }
    }
    return null;
  };
  const hide = () => {
    clearTimeout(timer);
    owner = null;
    tip.hidden = true;
  };
  const place = (el) => {
    const text = t(el.dataset.tip);
    tip.textContent = text;
    tip.dir = directionOf(text);
    tip.hidden = false;
    const r = el.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = Math.min(Math.max(6, r.left + r.width / 2 - w / 2), innerWidth - 6 - w);
    let top = r.bottom + 8;
    if (top + h > innerHeight) top = Math.max(6, r.top - 8 - h);
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };
  const schedule = (el) => {
    if (!el || el === owner) return;
    hide();
    owner = el;
    timer = setTimeout(() => owner === el && el.isConnected && place(el), 320);
  };
  document.addEventListener("pointerover", (e) => schedule(find(e.target)));
  document.addEventListener("pointerout", (e) => {
    if (owner && !owner.contains(e.relatedTarget)) hide();
  });
  document.addEventListener("focusin", (e) => {
    const el = find(e.target);
    if (el && el === e.target && e.target.matches(":focus-visible")) schedule(el);
  });
  document.addEventListener("focusout", (e) => owner === e.target && hide());
  document.addEventListener("pointerdown", hide, true);
  addEventListener("blur", hide);
}

// Persian: markup added later is translated once per burst of changes.
function watchForNewMarkup() {
  if (language() === "en") return;
  const pending = new Set();
  let queued = false;
  new MutationObserver((changes) => {
    for (const c of changes) {
      for (const n of c.addedNodes) {
        if (n.nodeType === 1) pending.add(n);
        else if (n.nodeType === 3 && n.parentElement) pending.add(n.parentElement);
      }
    }
    if (queued || !pending.size) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      const els = [...pending];
      pending.clear();
      for (const el of els) if (el.isConnected && el.id !== "tooltip") apply(el);
    });
  }).observe(document.body, { childList: true, subtree: true });
}

// ---- Minimised sheets ------------------------------------------------------------------

const WIN_OPENER = { journal: "btnJournal", analysis: "btnAnalysis", lab: "btnLab", prop: "btnProp" };

function chipFor(modal) {
  let bar = byId("winbar");
  if (!bar) {
    bar = document.createElement("div");
    bar.id = "winbar";
    document.body.append(bar);
  }
  if (bar.querySelector(`[data-for="${modal.id}"]`)) return;
  const opener = byId(WIN_OPENER[modal.id]);
  const head = modal.querySelector(".sheet h2, .sheet h3, .sheet .head b, .sheet header b");
  const name = head?.textContent.trim() || opener?.textContent.trim() || opener?.title || t("Window");
  const chip = document.createElement("button");
  chip.type = "button";
  chip.className = "winchip";
  chip.dataset.for = modal.id;
  chip.title = fill(t("Restore {name}"), { name });
  chip.innerHTML = '<span class="dot"></span><span class="nm"></span> \u25B4';
  chip.querySelector(".nm").textContent = name;
  chip.onclick = () => {
    chip.remove();
    if (!bar.children.length) bar.remove();
    opener?.click();
  };
  bar.append(chip);
}

function initWindows() {
  document.addEventListener("click", (e) => {
    const max = e.target.closest?.(".wmax");
    if (max) {
      const on = max.closest(".sheet")?.classList.toggle("maxed");
      max.textContent = on ? "\u2921" : "\u2922";
      max.title = on ? "Restore size" : "Maximize";
      return;
    }
    const min = e.target.closest?.(".wmin");
    if (min) {
      const modal = min.closest(".modal");
      if (!modal) return;
      modal.classList.add("hidden");
      chipFor(modal);
    }
  });
}

// ---- Boot -------------------------------------------------------------------------------

const NOTHING_YET = "Nothing has been downloaded yet. Pick an instrument below to start.";
const NOTHING_YET_WEB = "Pick an instrument below to start.";

// Opened without this run's window key (the bare address typed by hand): the
// back end answers nothing but 401, so the page says where it can be opened
// and asks nothing, in the browser's language as far as it can tell.
const NEEDS_WINDOW_TITLE = "This page opens in Tolmar's own window";
const NEEDS_WINDOW =
  "Open Tolmar from its icon, or open the launch page it printed when it was started without a window. The address alone is not enough.";

function showNeedsWindow() {
  setLanguage(/^fa\b/i.test(globalThis.navigator?.language || "") ? "fa" : "en");
  showEmpty(NEEDS_WINDOW);
  byId("noDataTitle").textContent = t(NEEDS_WINDOW_TITLE);
  byId("btnDownloadHere").hidden = true;
}

async function chooseLanguage() {
  let config = {};
  try {
    config = (await api.config()) || {};
  } catch (e) {
    if (!WEB && e?.status === 401) return { keyMissing: true };
    config = {};
  }
  if (config.language) {
    setLanguage(config.language);
    return config;
  }
  const kept = webLanguage();
  if (kept) {
    setLanguage(kept);
    return config;
  }
  const root = document.documentElement;
  const box = byId("pickLang");
  const buttons = box ? [...box.querySelectorAll("[data-lang]")] : [];
  let code = "fa";
  if (buttons.length) {
    root.setAttribute("data-asking", "1");
    root.removeAttribute("data-booting");
    box.hidden = false;
    code = await new Promise((resolve) => {
      for (const b of buttons) b.addEventListener("click", () => resolve(b.dataset.lang), { once: true });
    });
    box.hidden = true;
    root.removeAttribute("data-asking");
    root.setAttribute("data-booting", "");
  }
  setLanguage(code);
  keepWebLanguage(code);
  api.setLanguage(code).catch((e) => {
    if (!WEB && e?.answered) toast(t(e.message), 12000);
  });
  return config;
}

async function boot() {
  ifBuilt(() => Log.attach());
  recordWith((area, message, said) => Log.warn(area, message, { said }));
  diagAction("startup");
  // The window's title bar was set up when this module loaded.
  initTooltips();
  ifBuilt(NumField.init);
  ifBuilt(selectlist.attach);
  ifBuilt(segselect.attach);
  ifBuilt(topfit.attach);
  ifBuilt(datefield.attach);
  initWindows();
  try {
    localStorage.removeItem("journal.shots.v1");
  } catch {
    // An obsolete key; nothing depends on it going.
  }

  const config = await chooseLanguage();
  if (config.keyMissing) {
    showNeedsWindow();
    return "no key";
  }
  // From here the key was taken: a later refusal of it means the program was started again.
  wireKeyNotice();
  storeUnplugged = !WEB && Boolean(config.history_unplugged);
  ifBuilt(account.chipFromMemory);
  watchForNewMarkup();
  loadNews();
  ifBuilt(applyThemeMode);
  Theme.apply();
  const adopted = (await ifBuilt(adoptPrefs)) || 0;
  pullDrawings().catch(() => {});

  if (adopted > 0) {
    let again = null;
    try {
      again = sessionStorage.getItem("prefs.adopted.reload");
    } catch {
      again = null;
    }
    if (again !== "1") {
      try {
        sessionStorage.setItem("prefs.adopted.reload", "1");
        again = sessionStorage.getItem("prefs.adopted.reload");
      } catch {
        again = null;
      }
      // Only when the mark reads back, so a refused store cannot reload for ever.
      if (again === "1") {
        window.__qvReloading = true;
        location.reload();
        return "reloading";
      }
    }
  }
  ifBuilt(startMirroring);

  let type = "candle";
  try {
    type = localStorage.getItem("chart.type.v1") || "candle";
  } catch {
    type = "candle";
  }
  chart.type = ctxChart.type = type;
  ifBuilt(() => wearTimeframe(lastTimeframe()));
  for (const c of [chart, ctxChart]) {
    ifBuilt(loadChartOpts, c);
    ifBuilt(loadSessions, c);
    ifBuilt(applyCrosshair, c);
    ifBuilt(loadShade, c);
  }
  ifBuilt(readTradeShown);
  ifBuilt(applyTradeShown);

  const answer = await api.instruments();
  adoptInstruments(answer?.instruments);
  await ifBuilt(loadCustomIndicators);
  for (const step of [buildTimeframes, dressWindows, consolidateTopbar, watchTouches, buildTools, buildIndicatorPicker]) {
    ifBuilt(step);
  }
  ifBuilt(buildPicker, "");

  Shell.mount({
    get list() {
      return S.instruments;
    },
    get current() {
      return S.inst?.symbol || "";
    },
    select: (symbol) => pickMarket(symbol),
    add: (symbol) => (symbol ? askDownload(symbol) : openPicker()),
    translate: (el) => retranslate(el),
    get tradeFolded() {
      return ifBuilt(tradeShown, "panel") === false;
    },
    unfoldTrade: () => setTradeShown("panel", true),
  });

  const withBars = S.instruments.filter((row) => row.bars > 0);
  if (!withBars.length) {
    if (storeUnplugged) {
      showDriveGone();
      return "drive gone";
    }
    promptInTurn("picker", () => {
      if (!S.inst) ifBuilt(openPicker);
    });
    showEmpty(WEB ? NOTHING_YET_WEB : NOTHING_YET);
    // A market downloaded later in this page is kept too; the restore
    // opens nothing here but marks an earlier autosave as not opened, so
    // an empty account never overwrites it.
    await restoreAutosave();
    ifBuilt(startAutosave);
    return "nothing yet";
  }

  const restored = await restoreAutosave();
  if (restored === false) {
    const first = withBars.find((row) => row.symbol === "EURUSD") || withBars[0];
    await selectSymbol(first.symbol);
  }
  ifBuilt(startAutosave);
  return "started";
}

function started() {
  const root = document.documentElement;
  root.setAttribute("data-started", "1");
  root.removeAttribute("data-booting");
  document.querySelector('#bootFail[data-slow="1"]')?.remove();
}

const quietly = (work) => Promise.resolve().then(work).catch(() => {});

function afterBoot(release) {
  started();
  quietly(() => settleOffered());
  quietly(() => keepAskingTheAccount());
  quietly(async () => {
    try {
      const answer = await account.askTheAccount();
      if (answer && typeof answer === "object" && "signed_in" in answer) {
        S.account = answer;
        if (!keepToTheAccount(answer)) ifBuilt(account.drawProfileChip, answer);
      }
    } finally {
      await askAboutUpdate(false, true);
    }
  }).catch(() => {});
  quietly(async () => {
    const config = await api.config();
    S.version = config?.version || "";
    showVersionEverywhere(S.version);
    keepBootBuild(S.version);
    const state = config?.standing?.state;
    if (!WEB && (state === "blocked" || state === "stale")) showStopped(config.standing);
  });
  Promise.resolve()
    .then(() => account.askToSignIn())
    .catch(() => {})
    .finally(release);
}

function keepAskingTheAccount() {
  return account.keepAskingTheAccount();
}

function bootFailed(e, release) {
  started();
  release();
  console.error(e);
  if (e?.name === "SecurityError" || e?.name === "QuotaExceededError") {
    showCrash(e);
    return;
  }
  if (WEB && e?.status === 503) {
    showEmpty("The server is not answering just now. This page tries again in a moment.");
    setTimeout(() => {
      window.__qvReloading = true;
      location.reload();
    }, 15000);
    return;
  }
  let why;
  try {
    why = serverPhrase(e);
  } catch {
    why = t(String(e?.message || e));
  }
  showEmpty(fill(t(WEB ? "Could not reach the server: {why}" : "Could not reach the local server: {why}"), { why }));
  showCrash(WEB ? "the server did not answer at start-up" : "the local server did not answer at start-up");
}

function serverPhrase(e) {
  return account.serverPhrase(e);
}

function wireControls() {
  const on = (id, fn) => byId(id)?.addEventListener("click", fn);
  on("symbolBtn", () => openPicker());
  byId("pickSearch")?.addEventListener("input", (e) => buildPicker(e.target.value));
  on("btnPlay", () => togglePlay());
  on("btnStep", async () => {
    pause();
    await stepCandle();
    render();
  });
  on("btnBack", () => stepBack());
  on("btnBuy", () => trade(SIDE.BUY));
  on("btnSell", () => trade(SIDE.SELL));
  on("btnCloseAll", () => closeAll());
  on("btnCloseWin", () => closeAll((p, profit) => profit > 0));
  on("btnCloseLose", () => closeAll((p, profit) => profit < 0));
  // with no instrument chosen yet (an empty profile, the picker closed) it opens the picker
  on("btnDownloadHere", () => (S.inst ? askDownload(S.inst.symbol) : openPicker()));
  on("btnSettings", () => {
    closeModals();
    openSettings();
  });
  useAccountCard({
    S,
    currencies: ACCOUNT_CURRENCIES,
    seek: (time) => seek(time),
    prop,
    primeTicks: (force) => primeTicks(force),
    render: () => ifBuilt(render),
    toast: (text) => toast(t(text), 5000),
  });
  wireSettings();
  ifBuilt(wireSupport);
  wirePicturePick();
  wireDoors();
  wireTicket();
  wireChart();
}

// ---- The windows' doors -----------------------------------------------------------------

// The buttons of windows whose modules may not be built yet: the button, its
// name, the sheet it shows, the owning module and the opener it will have.
// A built module wires its own button (as the journal, the lab and the saved
// runs do) and nothing here acts; while the opener is missing the door is
// not built, and the button says the window is not available yet rather
// than nothing, unless the sheet showed after all.
const DOORS = [
  ["btnJournal", "Journal", "journal", journalui, "openJournal"],
  ["btnAnalysis", "Trade Analysis", "analysis", analysis, "openAnalysis"],
  ["btnChallenge", "Challenge", "challenge", challengeui, "openChallengeMake"],
  ["btnBlind", "Blind", "blind", challengeui, "openBlind"],
];

const SHEET_SETTLES = 300;

function wireDoors() {
  for (const [id, name, sheet, owner, opener] of DOORS) {
    const door = () => {
      if (typeof owner[opener] !== "function") notBuilt(opener);
    };
    byId(id)?.addEventListener("click", () => {
      openOrSay(door, () =>
        setTimeout(() => {
          if (byId(sheet)?.classList.contains("hidden") === false) return;
          toast(fill(t("{symbol} is not available yet"), { symbol: t(name) }), 5000, "refuse");
        }, SHEET_SETTLES),
      ).catch((e) => console.error(e));
    });
  }
}

// The three sheets that close only themselves.
function wireOwnClosers() {
  const closeOnly = (id, before) => {
    const sheet = byId(id);
    if (!sheet) return;
    const shut = () => {
      before?.();
      sheet.classList.add("hidden");
    };
    for (const b of sheet.querySelectorAll("[data-close]")) b.onclick = shut;
    // A handler that answered false would cancel every click inside the
    // sheet (a check box would never tick).
    sheet.onclick = (e) => {
      if (e.target === sheet) shut();
    };
  };
  closeOnly("shotShow", () => ifBuilt(shotStop));
  closeOnly("jrSetup", () => setupAnswered());
  closeOnly("cardMake");
  closeOnly("reviewCard");
  ifBuilt(account.wireWelcomeClose);
}

followOtherWindows();
wireClosing();
wireControls();

// The running page's handle, for the lab and for inspection from the console.
globalThis.window &&
  (window.APP = {
    S,
    chart,
    ctxChart,
    drawings,
    api,
    log: Log,
    t,
    counted,
    retranslate,
    seek,
    stepOnce,
    stepCandle,
    play,
    pause,
    tickPathFor,
    liveTailNow,
    render,
    trade,
    closeAll,
    SIDE,
    PENDING,
    openModify,
    placeLines,
    takeLinesOff,
    planMoved,
    setTradeShown,
    ticketChanged,
    setAdv,
    drawMarketSwitch,
    trimCoin,
    selectSymbol,
    showEmpty,
    snapshot,
    applySnapshot,
    autosave,
    restoreAutosave,
    journalSetup,
    beginChallenge,
    finishChallenge,
    get prop() {
      return labui.propui;
    },
    showFibSetup,
    acctCall: account.acctCall,
    serverSaid: account.serverSaid,
    drawAccount: account.drawAccount,
    drawAcctForm: account.drawAcctForm,
    googleOffer: account.googleOffer,
    drawGoogleRow: ways.drawGoogleRow,
    offerAWayBack: ways.offerAWayBack,
    paintWays: ways.paintWays,
    drawKeyRows: ways.drawKeyRows,
    showTheWayBackBox: ways.showTheWayBackBox,
    showVersion,
    drawFolders: drawFolderCards,
    datefield,
    selectlist,
    segselect,
    topfit,
  });

// The start: the sign-in question goes before any queued prompt.
const releaseSignin = holdPrompts("signin");
boot().then(
  (how) => {
    if (how === "no key") {
      started();
      releaseSignin();
    } else if (how !== "reloading") afterBoot(releaseSignin);
  },
  (e) => bootFailed(e, releaseSignin),
);
wireOwnClosers();
