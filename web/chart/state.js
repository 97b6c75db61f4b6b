// The page's one shared state object `S`, through which the modules see the
// open market, the replay and the account, and the two charts made with it.
//
// This module imports only the chart, its pixel snapping and the drawings.
// It runs after the document has been parsed (script modules are deferred),
// so the canvases are there when the charts are made, and after the
// translations module, which has put a working store in place of local
// storage if the browser refuses storage.
import { Chart } from "./chart.js";
import { keepOnWholePixels } from "./pixels.js";
import { Drawings } from "./drawings.js";

// Storage keys read here at start and written by the settings.
export const TICKS_ON = "qv.ticks.v1";
export const PAUSE_AT = "qv.pauseat.v1";

function readLocal(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// The minute of the day (0 to 1439) at which the replay pauses, or null for
// a missing key or anything else kept there.
export function pauseMinute(text) {
  if (typeof text !== "string" || !/^[0-9]+$/.test(text)) return null;
  const minute = Number(text);
  return minute <= 1439 ? minute : null;
}

// A fresh state object; `read(key)` gives the local storage value of a key,
// or null.
export function newState(read = readLocal) {
  let instSymbol = null;
  let instRow = null;
  let account = null;
  return {
    instruments: [],
    // The open instrument, kept as its symbol and its row: a fresh instrument
    // list moves it to the fresh row of the same symbol without anyone
    // setting it, and a symbol gone from the list keeps its last row.
    get inst() {
      if (instSymbol === null) return null;
      const list = Array.isArray(this.instruments) ? this.instruments : [];
      if (instRow && instRow.symbol === instSymbol && list.includes(instRow)) return instRow;
      const fresh = list.find((row) => row && row.symbol === instSymbol);
      if (fresh) instRow = fresh;
      return instRow;
    },
    set inst(row) {
      if (row == null) {
        instSymbol = null;
        instRow = null;
      } else {
        instRow = row;
        instSymbol = row.symbol;
      }
    },
    tf: "M15",
    now: 0,
    m1: null,
    m1i: 0,
    hist: [],
    forming: null,
    liveTail: null,
    histZone: "",
    playing: false,
    // The live account refuses orders that need a currency rate it lacks; an
    // account made elsewhere (a backtest) keeps its own setting.
    get acc() {
      return account;
    },
    set acc(a) {
      if (a) a.refuseUnconverted = true;
      account = a ?? null;
    },
    jobs: {},
    awaiting: new Set(),
    getting: null,
    customKinds: new Set(),
    customErrors: [],
    indicatorsWaiting: [],
    drawingsFromRun: false,
    drawingsPending: false,
    blind: false,
    context: false,
    contextTf: "H4",
    pauseAt: pauseMinute(read(PAUSE_AT)),
    pausedOn: null,
    journal: [],
    journalSessions: 0,
    imported: null,
    jrFilter: null,
    analysisTrades: [],
    review: null,
    challenge: null,
    startedAt: null,
    useTicks: read(TICKS_ON) === "1",
    tickNote: "",
    crossDay: null,
    crossVia: "",
    crossNeeds: "",
    coinDay: null,
    coinNeeds: "",
    orderKind: "market",
    sizeMode: "lots",
    sizeBeforeAdv: null,
    linesOn: false,
    plan: null,
    planR: 2,
    planSide: 1,
    fundingKnown: false,
    marketMode: "",
    denom: null,
    cxSizeUnit: "",
    cxExitUnit: "price",
    cxExit: false,
    cxReduce: false,
    cxWhatOpen: true,
    jClosedOpen: null,
    editing: null,
    editingWas: null,
    account: undefined,
    version: "",
    update: null,
    serverNow: 0,
    serverNowAt: 0,
    googleReady: false,
    lastHover: null,
  };
}

export const S = newState();

const canvas = (id) => globalThis.document?.getElementById(id) ?? null;

export const drawings = new Drawings();
// The main chart's row on whole pixels, so its canvas is too.
keepOnWholePixels(canvas("chart")?.parentElement ?? null);
export const chart = new Chart(canvas("chart"));
chart.drawings = drawings;
export const ctxChart = new Chart(canvas("ctxChart"));
ctxChart.readOnly = true;
