// What a lower module asks of a higher one. A page module imports only from
// its own folder and the folders below it; where it must reach up (the replay
// asking the trade panels to redraw, the picker closing every window, the
// trade panels keeping the autosave), it calls the hook here, and the entry,
// app.js, hands the higher module's function down once, as it wires the page,
// before anything has started.
//
// Until then a hook does nothing and answers undefined, so a module that
// computes can be loaded and run alone (node --test loads them so).
//
//   import { up } from "../core/hooks.js";
//   up.render();
//
// Who hands each one down is written beside it; `handDown` refuses a name not
// listed, so a misspelt hook fails at start instead of staying silent.
const nothing = () => undefined;

export const up = Object.seal({
  // app.js: the page-wide operations only the entry owns.
  closeModals: nothing,
  selectSymbol: nothing,
  adoptInstruments: nothing,
  keepOpenMarket: nothing,
  keptDrawingsFor: nothing,
  runDrawingsShown: nothing,
  hideEmpty: nothing,
  // trade/trading.js: the trade panels, drawn again from the state.
  render: nothing,
  // trade/ticketui.js: whether the trade strip is shown on the chart.
  tradeShown: nothing,
  setTradeShown: nothing,
  // shell/shell.js: the panes and the watch list.
  showPane: nothing,
  syncShell: nothing,
  isWatched: nothing,
  toggleWatch: nothing,
  noteDownloaded: nothing,
  // shell/toolbar.js: dragging a floating panel by its head, the timeframe
  // worn, the timeframes of the user's own.
  dragBy: nothing,
  wearTimeframe: nothing,
  lastTimeframe: nothing,
  myTimeframes: nothing,
  // shell/clockcard.js, loaded when first needed: answers the module's promise.
  clockCard: nothing,
  // shell/update.js: the update sheet, the reload that keeps the run and
  // the account window's version row.
  openUpdateSheet: nothing,
  safeReload: nothing,
  showVersion: nothing,
  // shell/settingsui.js: the folder cards and the words for a failed request.
  drawFolders: nothing,
  saidOf: nothing,
  // account/account.js: a refusal's words, or a fallback when they read as
  // the program's rather than a sentence (the crash card's toast).
  saidOrElse: nothing,
  // sessions/sessions.js: the autosave, and the question asked before the
  // account starts over (answers whether to go on).
  autosave: nothing,
  askBeforeWipe: nothing,
  // journal/journalui.js: watching a trade again, the trading session's
  // label, the diary and screenshots sent at once (before signing out).
  replayTrade: nothing,
  sessionAt: nothing,
  sendJournalNow: nothing,
  // app.js: the drawings sent at once (before signing out).
  sendDrawingsNow: nothing,
  // indicators/indicatorui.js: the legend over the chart.
  renderIndicatorLegend: nothing,
});

// Hands the higher modules' functions down: { render, closeModals, ... }.
export function handDown(given) {
  for (const [name, fn] of Object.entries(given)) {
    if (!Object.hasOwn(up, name)) throw new Error(`no page hook is named ${name}`);
    if (typeof fn !== "function") throw new Error(`the page hook ${name} is handed no function`);
    up[name] = fn;
  }
}
