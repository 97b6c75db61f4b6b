// The context chart: a higher timeframe of the same instrument beside the
// main chart, its closed candles up to the replay's moment and its forming
// candle grown from the minutes already replayed, so it never shows the
// future. It asks the server again only when its candles change (another
// instrument, timeframe, clock, or a new context candle); every other
// refresh rebuilds the forming candle from memory.

import { S, chart, ctxChart } from "../chart/state.js";
import { toRows } from "../core/data.js";
import { TF_LIST, tfSeconds, cutFor, candleStart, periodStart, formingAt } from "../core/replay.js";
import { marketGen, reachTheCandle, seam } from "./clock.js";

// Completed candles loaded for the context chart.
export const CONTEXT_BARS = 260;

let busy = false;
let again = false;
let keptKey = "";
let asks = 0;

const shown = () => Boolean(S.context);
const minutes = () => (S.m1 && S.m1.n ? S.m1 : null);
const minuteIndex = (m) => Math.min(S.m1i, m.n - 1);

// The start of the context candle holding the replay's moment: the current
// minute's candle, so a run the autumn change sent back keeps its start.
function contextStart(tf) {
  const m = minutes();
  if (m && m.t[minuteIndex(m)] === S.now) return candleStart(m, minuteIndex(m), tf);
  return periodStart(S.now, tf);
}

export function followMainChart() {
  if (S.inst) {
    ctxChart.digits = S.inst.digits;
    ctxChart.point = S.inst.point;
  }
  ctxChart.blind = Boolean(S.blind);
  // Type, options, sessions and shading follow the main chart's settings.
  ctxChart.type = chart.type;
  ctxChart.opts = { ...chart.opts };
  ctxChart.sessions = chart.sessions;
  ctxChart.shadeAlpha = chart.shadeAlpha;
}

// The timeframes offered: the stored ones longer than the main chart's.
export function offeredTimeframes(mainTf = S.tf) {
  const main = tfSeconds(mainTf);
  return TF_LIST.filter((tf) => tfSeconds(tf) > main);
}

// Fills the timeframe list and keeps `S.contextTf` one of its entries.
export function buildContextPicker() {
  const offered = offeredTimeframes();
  if (!offered.includes(S.contextTf)) S.contextTf = offered.length ? offered[offered.length - 1] : S.tf;
  const list = globalThis.document?.getElementById("ctxTf");
  if (!list) return;
  list.replaceChildren(
    ...offered.map((tf) => {
      const o = globalThis.document.createElement("option");
      o.value = tf;
      o.textContent = tf;
      o.selected = tf === S.contextTf;
      return o;
    }),
  );
}

function keyOf() {
  return [S.inst.symbol, S.contextTf, cutFor(S.contextTf), contextStart(S.contextTf), marketGen].join("|");
}

function formingNow(tf) {
  const m = minutes();
  return m ? formingAt(m, minuteIndex(m), tf, S.now) : null;
}

// Refreshes the context chart; `force` reloads its candles whatever the key.
export async function reloadContext(force = false) {
  if (!shown() || !S.inst || !(S.inst.bars > 0)) return;
  followMainChart();
  if (busy) {
    if (force) again = true;
    return;
  }
  const key = keyOf();
  if (!force && key === keptKey) {
    if (minutes() && S.contextTf) {
      ctxChart.setData(ctxChart.bars, formingNow(S.contextTf));
      ctxChart.draw();
    }
    return;
  }
  busy = true;
  try {
    if (await load()) keptKey = key;
  } catch {
    // Left as it was; the next refresh loads again.
  } finally {
    busy = false;
  }
  if (again) {
    again = false;
    await reloadContext(true);
  }
}

async function load() {
  asks += 1;
  const mine = asks;
  const tf = S.contextTf;
  const start = contextStart(tf);
  const answer = await seam.api.bars(S.inst.symbol, tf, { to: start, limit: CONTEXT_BARS });
  if (mine !== asks) return false;
  // The bars route answers up to `to` inclusive: the candle at the start is
  // the forming one, grown here from the minutes already replayed.
  const closed = toRows(answer).filter((r) => r.t < start);
  ctxChart.period = tfSeconds(tf);
  followMainChart();
  ctxChart.setData(closed, formingNow(tf));
  ctxChart.draw();
  return true;
}

// Shows or hides the context chart.
export async function showContext(on) {
  S.context = Boolean(on);
  const doc = globalThis.document;
  if (doc) {
    doc.getElementById("context")?.classList.toggle("hidden", !S.context);
    doc.body.classList.toggle("withctx", S.context);
    doc.getElementById("btnContext")?.classList.toggle("on", S.context);
  }
  chart.draw();
  if (!S.context) return;
  buildContextPicker();
  await reachTheCandle();
  await reloadContext(true);
}

function wire() {
  const doc = globalThis.document;
  if (!doc) return;
  doc.getElementById("btnContext")?.addEventListener("click", () => showContext(!S.context));
  doc.getElementById("ctxClose")?.addEventListener("click", () => showContext(false));
  doc.getElementById("ctxTf")?.addEventListener("change", async (e) => {
    S.contextTf = e.target.value;
    await reachTheCandle();
    await reloadContext(true);
  });
}

wire();
