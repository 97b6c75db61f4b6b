// The page's keyboard shortcuts for the replay, the ticket and the chart.
// The listener is installed when this module loads; `keymap` decides which
// shortcut a key press asks for, this module carries it out.
//
// Other handlers on the document see the same presses: those that listen in
// the capturing phase or stop the event come first, and an Escape whose
// default they prevented is theirs (the option list, the date sheet, the
// colour sheet, the question).
import { typingInto, pressedKey, shortcutFor } from "../widgets/keymap.js";
import { chart, ctxChart, drawings } from "../chart/state.js";
import { togglePlay, pause, stepCandle, stepBack } from "../replay/clock.js";
import { trade, closeAll, render } from "../trade/trading.js";
import { SIDE } from "../trade/sim.js";
import { openOrderTicket, toggleDataWindow } from "../trade/ticketui.js";
import { openChartSettings, saveChartOpts } from "../chart/chartsettings.js";
import { toggleFull } from "./chartmenu.js";
import { escapeTopMenu } from "./toolbar.js";
import { showStyleBar } from "../chart/drawui.js";
import { up } from "../core/hooks.js";

export { typingInto, pressedKey };

const doc = () => globalThis.document;

function sheetOpen() {
  return doc().querySelector(".modal:not(.hidden)") !== null;
}

function shown(el) {
  return Boolean(el) && !el.hidden && !el.classList.contains("hidden");
}

// The view moved by the keys: older history loads through the pan callback
// when the view nears its start.
function scrollTo(offset) {
  chart.offset = Math.max(0, offset);
  chart.onPan?.(chart.offset);
}

function heldBars() {
  return Array.isArray(chart.all) ? chart.all.length : 0;
}

// Escape with nothing of its own to close: leave the field, and close what
// is in the way of the chart.
function escapeOut() {
  const d = doc();
  if (typingInto(d.activeElement)) d.activeElement.blur();
  const setup = d.getElementById("jrSetup");
  if (shown(setup)) {
    setup.querySelector("[data-close], button.x")?.click();
    return;
  }
  if (drawings.pending) drawings.cancel();
  if (drawings.selected) {
    drawings.select(null);
    showStyleBar(null);
  }
  if (d.body.classList.contains("chart-full")) toggleFull();
  up.closeModals();
  render();
}

const ACTIONS = {
  escape(e) {
    if (escapeTopMenu()) {
      e.preventDefault();
      return;
    }
    escapeOut();
  },
  play: () => togglePlay(),
  async forward() {
    pause();
    await stepCandle();
    render();
  },
  back: () => stepBack(),
  buy: () => trade(SIDE.BUY),
  sell: () => trade(SIDE.SELL),
  closeAll: () => closeAll(),
  ticket: () => openOrderTicket(),
  chartSettings: () => openChartSettings(),
  fullScreen: () => toggleFull(),
  oldest: () => scrollTo(heldBars()),
  newest: () => scrollTo(0),
  older: () => scrollTo(chart.offset + chart.count),
  newer: () => scrollTo(chart.offset - chart.count),
  grid() {
    const on = !chart.opts.grid;
    chart.opts.grid = on;
    ctxChart.opts.grid = on;
    saveChartOpts();
    render();
  },
  indicators: () => doc().getElementById("btnIndicators")?.click(),
  dataWindow: () => toggleDataWindow(),
  removeDrawing() {
    drawings.removeSelected();
    showStyleBar(null);
    render();
  },
};

function onKey(e) {
  const chosen = shortcutFor(e, {
    typing: typingInto(e.target),
    sheet: sheetOpen(),
    selected: Boolean(drawings.selected),
  });
  if (!chosen) return;
  if (chosen.taken) e.preventDefault();
  return ACTIONS[chosen.action](e);
}

doc()?.addEventListener("keydown", onKey);
