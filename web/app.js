// The page's entry, the only module the document loads: through its imports
// it brings in every module the page needs at start, in a fixed order.
//
// Closing the sheets and its wiring are built; the start-up sequence, the
// wiring of the other shared controls, the instrument switch and the
// drawings kept per market are not yet: those exports throw NotBuilt.
// `window.APP` is set once every module has loaded.

// The translations module runs first: it puts a working store in place of
// local storage when the browser refuses storage, before any module below
// reads storage while it loads.
import { t, counted } from "./i18n.js";
import "./fmt.js";
import { retranslate } from "./dom.js";
import "./webmode.js";
import { api } from "./data.js";
import { S, chart, ctxChart, drawings } from "./state.js";
import { Log } from "./log.js";
import "./crash.js";
import "./prefs.js";
import "./settingsui.js";
import "./replay.js";
import "./tz.js";
import { seek, stepOnce, stepCandle, play, pause, tickPathFor, liveTailNow } from "./clock.js";
import "./jump.js";
import "./drawui.js";
import "./chartmenu.js";
import "./chartsettings.js";
import "./toolbar.js";
import "./context.js";
import "./theme.js";
import { SIDE, PENDING } from "./sim.js";
import { render, trade, closeAll, openModify, placeLines, takeLinesOff, planMoved, ticketChanged } from "./trading.js";
import "./ticket.js";
import { setTradeShown, setAdv, drawMarketSwitch, trimCoin } from "./ticketui.js";
import { snapshot, applySnapshot, autosave, restoreAutosave } from "./sessions.js";
import "./indicators.js";
import "./indicatorui.js";
import "./labui.js";
import "./journal.js";
import { journalSetup } from "./journalui.js";
import "./analysis.js";
import "./review.js";
import "./cardui.js";
import "./storycard.js";
import "./history.js";
import "./news.js";
import { showVersion } from "./update.js";
import { setUpTitlebar } from "./titlebar.js";
import * as account from "./account.js";
import "./avatar.js";
import "./support.js";
import "./challenge.js";
import { beginChallenge, finishChallenge } from "./challengeui.js";
import "./keys.js";
import * as topfit from "./topfit.js";
import "./shell.js";
import "./picker.js";
import * as selectlist from "./selectlist.js";
import * as segselect from "./segselect.js";
import "./numfield.js";
import * as datefield from "./datefield.js";
import * as ask from "./ask.js";
import { showFibSetup } from "./drawui.js";
import { notBuilt } from "./notyet.js";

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

export function hideEmpty() {
  notBuilt("hideEmpty");
}

export function showEmpty() {
  notBuilt("showEmpty");
}

export function adoptInstruments() {
  notBuilt("adoptInstruments");
}

export function keepDrawingsFor() {
  return notBuilt("keepDrawingsFor");
}

export function keepOpenMarket() {
  notBuilt("keepOpenMarket");
}

export function keptDrawingsFor() {
  return notBuilt("keptDrawingsFor");
}

export function hasKeptDrawings() {
  return notBuilt("hasKeptDrawings");
}

export async function pullDrawings() {
  return notBuilt("pullDrawings");
}

export async function sendDrawingsNow() {
  return notBuilt("sendDrawingsNow");
}

export function money() {
  return notBuilt("money");
}

export function lost() {
  return notBuilt("lost");
}

export function accountUnit() {
  return notBuilt("accountUnit");
}

export function price() {
  return notBuilt("price");
}

export function toStored() {
  return notBuilt("toStored");
}

export function defaultSpread() {
  return notBuilt("defaultSpread");
}

export async function selectSymbol() {
  return notBuilt("selectSymbol");
}

function drawFolders() {
  notBuilt("drawFolders");
}

wireClosing();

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
    showFibSetup,
    acctCall: account.acctCall,
    serverSaid: account.serverSaid,
    drawAccount: account.drawAccount,
    drawAcctForm: account.drawAcctForm,
    googleOffer: account.googleOffer,
    drawGoogleRow: account.drawGoogleRow,
    offerAWayBack: account.offerAWayBack,
    paintWays: account.paintWays,
    drawKeyRows: account.drawKeyRows,
    billAndButton: account.billAndButton,
    changedHere: account.changedHere,
    showVersion,
    drawFolders,
    datefield,
    selectlist,
    segselect,
    topfit,
  });
