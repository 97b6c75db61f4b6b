// The order ticket pane, the trade strip and the data window.
//
// The ticket's own wiring is not built yet: those exports answer as a
// missing part does (they throw NotBuilt). The chart trade strip, the switches
// that show it, the spot/perpetual switch and the data window are below.

import { notBuilt } from "./notyet.js";
import { S, chart } from "./state.js";
import { t } from "./i18n.js";
import { escapeHtml, faNum } from "./fmt.js";
import { moneyText, priceText } from "./switching.js";
import { showPane } from "./shell.js";
import { trade } from "./trading.js";
import { dataRows, keepInside, readPlace, isDrag, siblingOf } from "./tradeview.js";

export function trimCoin() {
  return notBuilt("trimCoin");
}

export function setAdv() {
  return notBuilt("setAdv");
}

// ---- Storage ------------------------------------------------------------------------

const KEY = Object.freeze({
  chart: "trade.show.chart",
  mode: "trade.mode",
  panel: "trade.show.panel",
  place: "chart.ticket.at.v1",
  dataWin: "datawin",
});

function read(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    if (value === null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // A refused store keeps the switch for this page only.
  }
}

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// ---- Which parts are shown ----------------------------------------------------------------

const shown = { chart: false };

// Reads the strip's switch: its own key, else the older "trade.mode"
// ("chart" meant shown). The panel's old switch is dropped: the trade panel
// is always shown.
export function readTradeShown() {
  const own = read(KEY.chart);
  shown.chart = own !== null ? own === "1" : read(KEY.mode) === "chart";
  write(KEY.panel, null);
  if (read(KEY.dataWin) === "1") showDataWindow(true);
  return shown.chart;
}

export function tradeShown(which = "chart") {
  return which === "panel" ? true : shown.chart;
}

// `setTradeShown(on)` is the strip's switch too.
export function setTradeShown(which, on) {
  if (typeof which === "boolean" && on === undefined) [which, on] = ["chart", which];
  if (which !== "chart") {
    applyTradeShown();
    return;
  }
  shown.chart = Boolean(on);
  write(KEY.chart, shown.chart ? "1" : "0");
  applyTradeShown();
}

export function applyTradeShown() {
  const doc = globalThis.document;
  if (!doc) return;
  for (const box of doc.querySelectorAll('input[data-switch="chart-strip"]')) box.checked = shown.chart;
  doc.body.classList.toggle("trade-folded", !tradeShown("panel"));
  doc.body.classList.toggle("strip-on", shown.chart);
  const strip = stripBox();
  if (strip) strip.hidden = !shown.chart;
  if (shown.chart) placeStrip(false);
  renderChartTrade();
}

// ---- The chart strip -------------------------------------------------------------------------

const STRIP_START_LOTS = "0.10";

let stripBuilt = false;

function stripBox() {
  const box = byId("chartTrade");
  if (!box || stripBuilt) return box;
  stripBuilt = true;
  box.innerHTML =
    `<div class="ct-row">` +
    `<span class="ct-grab" title="${escapeHtml(t("Drag to move"))}">\u2807</span>` +
    `<button type="button" class="ct-sell" data-side="-1"><small>${escapeHtml(t("Sell"))}</small><b class="ct-bid mono">\u2014</b></button>` +
    `<span class="ct-vol"><button type="button" class="x" data-lots="-1" title="${escapeHtml(t("Less volume"))}">\u2212</button>` +
    `<input id="ctLots" class="mono" inputmode="decimal" value="${STRIP_START_LOTS}">` +
    `<button type="button" class="x" data-lots="1" title="${escapeHtml(t("More volume"))}">+</button>` +
    `<small class="ct-spread mono"></small></span>` +
    `<button type="button" class="ct-buy" data-side="1"><small>${escapeHtml(t("Buy"))}</small><b class="ct-ask mono">\u2014</b></button>` +
    `<button type="button" class="x ct-hide" title="${escapeHtml(t("Hide"))}">\u2715</button>` +
    `</div><div class="ct-tiles"></div>`;
  box.addEventListener("click", stripClick);
  byId("ctLots").addEventListener("input", syncLots);
  box.addEventListener("pointerdown", startDrag);
  globalThis.addEventListener?.("resize", () => shown.chart && placeStrip(false));
  return box;
}

// The strip's size, at least 0.01.
function stripLots() {
  const v = Number(byId("ctLots")?.value);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

// The strip's size goes into the ticket's volume box, with 2 decimals.
function syncLots() {
  const lots = stripLots();
  const ticket = byId("inLots");
  if (ticket && lots > 0) ticket.value = lots.toFixed(2);
}

function stripClick(e) {
  const b = e.target.closest?.("button");
  if (!b) return;
  if (b.dataset.side) {
    syncLots();
    trade(Number(b.dataset.side), { lots: stripLots() });
  } else if (b.dataset.lots) {
    const next = Math.max(0.01, Math.round((stripLots() + 0.01 * Number(b.dataset.lots)) * 100) / 100);
    byId("ctLots").value = next.toFixed(2);
    syncLots();
  } else if (b.classList.contains("ct-hide")) {
    setTradeShown("chart", false);
  }
}

// Shrinks a quote half a pixel at a time, down to 9 px, until it fits.
function fitText(el) {
  el.style.fontSize = "";
  let size = parseFloat(globalThis.getComputedStyle(el).fontSize) || 14;
  while (size > 9 && el.scrollWidth > el.clientWidth) {
    size -= 0.5;
    el.style.fontSize = `${size}px`;
  }
}

function tile(label, value, cls = "") {
  return `<span class="ct-tile${cls ? ` ${cls}` : ""}"><small>${escapeHtml(t(label))}</small><b class="mono">${value}</b></span>`;
}

let tilesShown = "";

// Redraws the strip: its quotes and spread while it shows, and the small
// account tiles.
export function renderChartTrade() {
  const box = stripBox();
  if (!box) return;
  const acc = S.acc;
  if (shown.chart) {
    const bid = box.querySelector(".ct-bid");
    const ask = box.querySelector(".ct-ask");
    const ready = acc && acc.bid > 0;
    const priced = (v) => (ready ? priceText(v, S.inst) : "\u2014");
    if (bid.textContent !== priced(acc?.bid)) {
      bid.textContent = priced(acc?.bid);
      fitText(bid);
    }
    if (ask.textContent !== priced(acc?.ask)) {
      ask.textContent = priced(acc?.ask);
      fitText(ask);
    }
    box.querySelector(".ct-spread").textContent = ready ? `${faNum(Math.max(0, acc.ask - acc.bid))} ${t("pts")}` : "";
    if (S.inst?.group === "crypto") box.classList.remove("adv");
  }
  const tiles = box.querySelector(".ct-tiles");
  if (!acc) {
    if (tilesShown) tiles.innerHTML = tilesShown = "";
    return;
  }
  const money = (v) => moneyText(v, acc);
  const equity = acc.equityNowAt();
  const margin = acc.margin;
  const level = acc.marginLevel;
  const floating = acc.floatingNowAt();
  const markup =
    tile("Balance", money(acc.balanceNow)) +
    tile("Equity", money(equity)) +
    tile("Margin", money(margin)) +
    tile("Free margin", money(acc.freeMargin)) +
    tile("Margin level", Number.isFinite(level) && margin > 0 ? `${faNum(Math.round(level))}%` : "\u2014") +
    tile("Floating", money(floating), money(floating).startsWith("-") ? "down" : floating > 0 ? "up" : "");
  if (markup !== tilesShown) tiles.innerHTML = tilesShown = markup;
}

// ---- Where the strip sits ----------------------------------------------------------------------

function container() {
  return byId("chartTrade")?.parentElement ?? null;
}

function setPlace(place) {
  const box = byId("chartTrade");
  box.style.left = `${place.x}px`;
  box.style.top = `${place.y}px`;
}

// Puts the strip at its stored place, kept inside the container; `store`
// writes the place back (the end of a drag does, a resize does not).
function placeStrip(store, place = readPlace(read(KEY.place))) {
  const box = byId("chartTrade");
  const room = container();
  if (!box || !room || !place) return;
  const kept = keepInside(place, { width: room.clientWidth, height: room.clientHeight }, box.offsetWidth);
  setPlace(kept);
  if (store) write(KEY.place, `${kept.x},${kept.y}`);
}

function startDrag(e) {
  if (e.button !== 0 || e.target.closest?.("button, input")) return;
  const box = byId("chartTrade");
  const from = { x: e.clientX, y: e.clientY, left: box.offsetLeft, top: box.offsetTop };
  let dragging = false;
  const move = (m) => {
    const dx = m.clientX - from.x;
    const dy = m.clientY - from.y;
    if (!dragging && !isDrag(dx, dy)) return;
    dragging = true;
    placeStrip(false, { x: from.left + dx, y: from.top + dy });
  };
  const up = (m) => {
    globalThis.removeEventListener("pointermove", move);
    globalThis.removeEventListener("pointerup", up);
    if (dragging) placeStrip(true, { x: from.left + m.clientX - from.x, y: from.top + m.clientY - from.y });
  };
  globalThis.addEventListener("pointermove", move);
  globalThis.addEventListener("pointerup", up);
}

// ---- The ticket pane ----------------------------------------------------------------------------

// Shows the trade pane with the cursor in the volume box, its text selected.
export function openOrderTicket() {
  showPane("trade", true);
  const box = byId("inLots");
  if (!box) return;
  box.focus();
  box.select?.();
}

// The two-way spot/perpetual switch, when the pair has both markets.
export function drawMarketSwitch() {
  const pane = byId("paneTrade");
  if (!pane) return;
  let box = byId("marketSwitch");
  const other = siblingOf(S.inst, S.instruments);
  if (!other) {
    if (box) box.hidden = true;
    return;
  }
  if (!box) {
    box = globalThis.document.createElement("div");
    box.id = "marketSwitch";
    box.className = "seg";
    box.addEventListener("click", async (e) => {
      const b = e.target.closest?.("button[data-symbol]");
      if (!b || b.classList.contains("on")) return;
      const { selectSymbol } = await import("./app.js");
      selectSymbol(b.dataset.symbol);
    });
  }
  if (!box.isConnected) pane.prepend(box);
  box.hidden = false;
  const perpOf = (r) => (r.market === "perp" ? r : null);
  const perp = perpOf(S.inst) || other;
  const spot = perp === S.inst ? other : S.inst;
  box.innerHTML = [
    [spot, "Spot"],
    [perp, "Perpetual"],
  ]
    .map(([r, label]) => `<button type="button" data-symbol="${escapeHtml(r.symbol)}" class="${r === S.inst ? "on" : ""}">${escapeHtml(t(label))}</button>`)
    .join("");
}

// ---- The data window -----------------------------------------------------------------------------

function showDataWindow(on) {
  const box = byId("dataWin");
  if (!box) return;
  box.hidden = !on;
  if (on) fillDataWindow(S.lastHover);
}

export function toggleDataWindow() {
  const on = byId("dataWin")?.hidden !== false;
  write(KEY.dataWin, on ? "1" : "0");
  showDataWindow(on);
}

let dataShown = "";

// The rows of a bar: its prices, its volume and the values of the chart's
// indicators at it.
// Without a bar under the pointer, the last bar.
export function fillDataWindow(bar) {
  const box = byId("dataWin");
  if (!box || box.hidden) return;
  if (!bar) bar = chart.all?.at(-1) ?? null;
  const rows = S.inst
    ? dataRows(bar, { price: (v) => priceText(v, S.inst), indicators: chart.indicators, rows: chart.all ?? [], label: t })
    : [];
  const markup =
    `<div class="dw-head"><b>${escapeHtml(t("Data window"))}</b><button type="button" class="x" data-dw-close title="${escapeHtml(t("Close"))}">\u2715</button></div>` +
    rows.map(([k, v]) => `<span class="dw-k">${escapeHtml(k)}</span><b class="dw-v mono">${escapeHtml(faNum(v))}</b>`).join("");
  if (markup === dataShown) return;
  dataShown = markup;
  box.innerHTML = markup;
  box.querySelector("[data-dw-close]").addEventListener("click", () => {
    write(KEY.dataWin, "0");
    showDataWindow(false);
  });
}
