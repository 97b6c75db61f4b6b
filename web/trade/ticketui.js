// The order ticket pane, the trade strip and the data window.
//
// The order ticket pane, the trade strip and the data window: the ticket's
// own wiring (its kind and size buttons, its boxes and the crypto ticket's
// controls), then the chart trade strip, the switches that show it, the
// spot/perpetual switch and the data window.

import { whenBuilt } from "../core/notyet.js";
import { S, chart } from "../chart/state.js";
import { t, tf } from "../core/i18n.js";
import { escapeHtml, faNum } from "../core/fmt.js";
import { moneyText, priceText, storedOf, unitOf } from "./switching.js";
import { up } from "../core/hooks.js";
import { useSeam } from "../replay/clock.js";
import { paintSlider } from "../widgets/numfield.js";
import { trimCoin as trimmed } from "./ticket.js";
import * as ticketfit from "./ticketfit.js";
import {
  trade,
  closeAll,
  placeLines,
  takeLinesOff,
  ticketChanged,
  ticketLots,
  ticketSL,
  ticketTP,
  marginNeeds,
  planTargetForR,
  planMoved,
  planEntry,
  linesPlaced,
  labelTradeButtons,
  cxChanged,
  cxRef,
  cxSpendableNow,
  openLeverage,
  setMarginMode,
  isCrypto,
  setSizeMode,
  useRiskSizing,
} from "./orders.js";
import { dataRows, keepInside, readPlace, isDrag, siblingOf, stripKeys, walkedAway, rewardOf, riskShown, stepped } from "./tradeview.js";

// ---- Small helpers of the trading view ----------------------------------------------

// "0" for 0; else 4 decimals from 1 up and 8 below, trailing zeros dropped.
export function trimCoin(amount) {
  return trimmed(amount);
}

// ---- The ticket's wiring ------------------------------------------------------------------

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const all = (selector) => [...(globalThis.document?.querySelectorAll(selector) ?? [])];
const num = (id) => {
  const v = Number(byId(id)?.value);
  return Number.isFinite(v) ? v : 0;
};

// Shows the trade pane with the size box focused and its text selected.
export function openOrderTicket() {
  up.showPane("trade", true);
  const box = byId(isCrypto() ? "cxSize" : "inLots");
  box?.focus();
  box?.select?.();
}

function bidText() {
  const acc = S.acc;
  return acc && acc.bid > 0 ? priceText(acc.bid, S.inst) : "";
}

// Sets the order kind: a pending kind fills an empty price box with the
// bid (and, while the lines are on, a price the trader has not typed).
export function setOrderKind(kind) {
  const next = kind === "limit" || kind === "stop" ? kind : "market";
  S.orderKind = next;
  const crypto = isCrypto();
  const box = byId(crypto ? "cxPrice" : "inPrice");
  if (next !== "market" && box) {
    const empty = !(Number(box.value) > 0);
    if (empty || (!crypto && S.linesOn && !S.priceTyped)) box.value = bidText();
  }
  for (const b of all("#tkKind [data-kind], #cxKind [data-kind]")) b.classList.toggle("on", b.dataset.kind === next);
  byId("priceRow")?.toggleAttribute("hidden", next === "market");
  byId("cxPriceRow")?.toggleAttribute("hidden", next === "market");
  if (S.plan && !crypto) S.plan = { ...S.plan, entry: next === "market" ? 0 : Math.max(0, storedOf(Number(box?.value) || 0, S.inst)) };
  labelTradeButtons();
  if (crypto) cxChanged();
  else ticketChanged();
}

// A stop or target box typed in while the lines are on moves its line.
function typedDistance(which) {
  const d = num(which === "sl" ? "inSL" : "inTP");
  if (!linesPlaced() || !(d > 0)) return ticketChanged();
  const entry = planEntry();
  const side = S.planSide;
  planMoved(which, which === "sl" ? entry - side * d : entry + side * d);
}

function wholeDistance(id) {
  const box = byId(id);
  if (!box || box.value.trim() === "") return;
  const v = Number(box.value);
  if (Number.isFinite(v) && !Number.isInteger(v)) box.value = String(Math.max(0, Math.round(v)));
}

// The slider writes the size box in the size unit.
function railMoved() {
  const v = num("cxRail");
  const box = byId("cxSize");
  const acc = S.acc;
  const d = S.denom;
  if (!box || !acc || !d) return;
  const unit = S.cxSizeUnit;
  const spendable = cxSpendableNow();
  if (unit === "%") box.value = String(v);
  else if (unit === d.quote && d.quote !== d.base) box.value = ((spendable * v) / 100).toFixed(2);
  else {
    const px = acc.toPrice(cxRef());
    box.value = px > 0 ? trimmed((spendable * v) / 100 / px) : "";
  }
  paintSlider(byId("cxRail"));
  cxChanged();
}

function cycleSizeUnit() {
  const d = S.denom;
  if (!d) return;
  const units = d.sizeUnits;
  const at = units.indexOf(S.cxSizeUnit);
  S.cxSizeUnit = units[(at + 1) % units.length];
  const box = byId("cxSize");
  if (box) box.value = "";
  cxChanged();
}

function flip(id, key) {
  S[key] = !S[key];
  byId(id)?.setAttribute("aria-pressed", String(S[key]));
}

function cryptoClick(e) {
  const target = e.target.closest?.("button");
  if (!target || !target.closest("#paneTrade")) return;
  const acc = S.acc;
  if (target.matches("#cxSide [data-side]")) {
    S.planSide = Number(target.dataset.side) > 0 ? 1 : -1;
    for (const b of all("#cxSide [data-side]")) b.classList.toggle("on", b === target);
    return cxChanged();
  }
  if (target.matches("#cxKind [data-kind]")) return setOrderKind(target.dataset.kind);
  if (target.matches("#cxMargin [data-margin]")) return setMarginMode(target.dataset.margin);
  if (target.id === "cxLev") return openLeverage();
  if (target.matches("#cxExitUnits [data-unit]")) {
    S.cxExitUnit = target.dataset.unit;
    for (const b of all("#cxExitUnits [data-unit]")) b.classList.toggle("on", b === target);
    for (const id of ["cxSL", "cxTP"]) if (byId(id)) byId(id).value = "0";
    return cxChanged();
  }
  if (target.id === "cxSizeUnit") return cycleSizeUnit();
  if (target.id === "cxLast") {
    if (acc && acc.bid > 0 && byId("cxPrice")) byId("cxPrice").value = bidText();
    return cxChanged();
  }
  if (target.id === "cxWhatHead") {
    S.cxWhatOpen = !S.cxWhatOpen;
    return cxChanged();
  }
  if (target.id === "cxExit") {
    flip("cxExit", "cxExit");
    byId("cxExitBox")?.toggleAttribute("hidden", !S.cxExit);
    return cxChanged();
  }
  if (target.id === "cxReduce") {
    flip("cxReduce", "cxReduce");
    return cxChanged();
  }
  if (target.id === "cxGo") return trade(S.planSide);
}

function cryptoInput(e) {
  const id = e.target?.id;
  if (id === "cxRail") return railMoved();
  if (["cxSize", "cxPrice", "cxSL", "cxTP"].includes(id)) cxChanged();
}

let wired = false;

// Wires the ticket's controls, starts fitting the ticket to its pane, and
// hands the replay engine the ticket's inputs it resets at a new moment.
export function wireTicket() {
  if (wired || !globalThis.document) return;
  wired = true;
  ticketfit.attach();
  const on = (id, type, fn) => byId(id)?.addEventListener(type, fn);
  for (const b of all("#tkKind [data-kind]")) b.addEventListener("click", () => setOrderKind(b.dataset.kind));
  for (const b of all("#tkSize [data-size]")) b.addEventListener("click", () => setSizeMode(b.dataset.size));
  on("inLots", "input", () => ticketChanged());
  on("inRisk", "input", () => ticketChanged());
  on("inTrail", "input", () => ticketChanged());
  on("inPrice", "input", () => {
    S.priceTyped = true;
    ticketChanged();
  });
  on("inSL", "input", () => typedDistance("sl"));
  on("inTP", "input", () => typedDistance("tp"));
  for (const id of ["inSL", "inTP"]) on(id, "change", () => wholeDistance(id));
  on("btnLines", "click", () => (linesPlaced() ? takeLinesOff() : placeLines()));
  const pane = byId("paneTrade");
  pane?.addEventListener("click", cryptoClick);
  pane?.addEventListener("input", cryptoInput);
  useSeam({
    ticket: Object.freeze({
      clearExits() {
        for (const id of ["inSL", "inTP"]) if (byId(id)) byId(id).value = "0";
      },
      setExits(distance, target) {
        if (byId("inSL")) byId("inSL").value = String(distance);
        if (byId("inTP")) byId("inTP").value = String(target ?? 0);
      },
      setPrice(text) {
        if (byId("inPrice")) byId("inPrice").value = text;
      },
      advanced: () => advOn(),
      placeLines: () => placeLines(),
      changed: () => ticketChanged(),
    }),
  });
}

// ---- Storage ------------------------------------------------------------------------

const KEY = Object.freeze({
  chart: "trade.show.chart",
  mode: "trade.mode",
  panel: "trade.show.panel",
  place: "chart.ticket.at.v1",
  adv: "ctadv",
  reward: "ctarew",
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

// ---- Which parts are shown ----------------------------------------------------------------

const shown = { chart: false };

// Reads the strip's switch: its own key, else the older "trade.mode"
// ("chart" meant shown). The panel's old switch is dropped: the trade panel
// is always shown.
export function readTradeShown() {
  const own = read(KEY.chart);
  shown.chart = own !== null ? own === "1" : read(KEY.mode) === "chart";
  write(KEY.panel, null);
  // Opened for real at the first redraw of a market that is not crypto.
  adv.wanted = read(KEY.adv) === "1";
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
    `<button type="button" class="x ct-advbtn" title="${escapeHtml(t("Size by risk and trade from lines"))}">\u2699</button>` +
    `<button type="button" class="x ct-hide" title="${escapeHtml(t("Hide"))}">\u2715</button>` +
    `</div><div class="ct-tiles"></div>` +
    advMarkup();
  box.addEventListener("click", stripClick);
  byId("ctLots").addEventListener("input", syncLots);
  byId("ctRisk").addEventListener("input", riskTyped);
  byId("ctR").addEventListener("input", rewardTyped);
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
  if (b.dataset.side && adv.on) {
    if (!b.classList.contains("grey")) trade(Number(b.dataset.side), { bySide: Boolean(S.linesOn) });
  } else if (b.dataset.side) {
    syncLots();
    trade(Number(b.dataset.side), { lots: stripLots() });
  } else if (advAction(b)) {
    // done by the advanced strip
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
  }
  // The advanced strip is for forex-style markets: on crypto its button
  // goes and the strip shuts.
  const crypto = S.inst?.group === "crypto";
  box.querySelector(".ct-advbtn").hidden = crypto;
  if (adv.on && crypto) setAdv(false);
  else if (adv.wanted && S.inst && !crypto) {
    adv.wanted = false;
    setAdv(true);
  }
  renderAdv(box);
  const tiles = box.querySelector(".ct-tiles");
  if (!acc) {
    if (tilesShown) tiles.innerHTML = tilesShown = "";
    return;
  }
  const money = (v) => moneyText(v, acc);
  const equity = acc.equityNowAt();
  const margin = acc.margin;
  const level = acc.marginLevel;
  const floating = acc.shownFloatingAt();
  const markup =
    tile("Balance", money(acc.balanceNow)) +
    tile("Equity", money(equity)) +
    tile("Margin", money(margin)) +
    tile("Free margin", money(acc.freeMargin)) +
    tile("Margin level", Number.isFinite(level) && margin > 0 ? `${Math.round(level)}%` : "\u2014") +
    tile("Floating", money(floating), money(floating).startsWith("-") ? "down" : floating > 0 ? "up" : "");
  if (markup !== tilesShown) tiles.innerHTML = tilesShown = markup;
}

// ---- The advanced strip ---------------------------------------------------------------------
//
// Sizes by risk and trades from the plan lines (forex-style markets only). It
// works through the ticket: its size, stop and target, its risk box and the
// plan in the shared state.

const adv = { on: false, wanted: false };
const ADV_KINDS = [
  ["market", "Market"],
  ["limit", "Pending"],
];

function advMarkup() {
  const stepper = (box, id) =>
    `<span class="ct-box"><button type="button" class="x" data-box="${box}" data-dir="-1">\u2212</button>` +
    `<input id="${id}" class="mono" inputmode="decimal">` +
    `<button type="button" class="x" data-box="${box}" data-dir="1">+</button></span>`;
  return (
    `<div class="ct-adv" hidden>` +
    `<div class="ct-advrow"><span class="seg ct-kinds">${ADV_KINDS.map(([k, label]) => `<button type="button" data-kind="${k}">${escapeHtml(t(label))}</button>`).join("")}</span>` +
    `<label>${escapeHtml(t("Risk"))} ${stepper("risk", "ctRisk")} %</label>` +
    `<label>R ${stepper("r", "ctR")}</label>` +
    `<button type="button" class="chip ct-lines"></button>` +
    `<button type="button" class="chip ct-again" hidden>${escapeHtml(t("Place them afresh"))}</button>` +
    `<button type="button" class="chip ct-closeall" hidden>${escapeHtml(t("Close all"))}</button></div>` +
    `<div class="ct-advtiles"></div><div class="ct-note"></div><small class="ct-compact mono"></small></div>`
  );
}

export function advOn() {
  return adv.on;
}

// Opens or shuts the advanced strip. Opening remembers the size mode, sizes
// by risk and, without lines and with a price, places them; shutting brings
// the remembered size mode back.
export function setAdv(on) {
  const want = Boolean(on) && S.inst?.group !== "crypto";
  adv.wanted = false;
  if (want !== adv.on) {
    if (want) {
      S.sizeBeforeAdv = S.sizeMode;
      whenBuilt(useRiskSizing);
      if (!S.linesOn && S.acc?.bid > 0) whenBuilt(placeLines);
    } else if (S.sizeBeforeAdv && S.sizeBeforeAdv !== S.sizeMode) {
      S.sizeMode = S.sizeBeforeAdv;
    }
    adv.on = want;
    write(KEY.adv, want ? "1" : "0");
    whenBuilt(ticketChanged);
  }
  renderChartTrade();
}

const ticketNumber = (fn, ...args) => Number(whenBuilt(fn, ...args)) || 0;

function riskTyped() {
  const v = Number(byId("ctRisk").value);
  const box = byId("inRisk");
  if (box && v > 0) box.value = String(v);
  whenBuilt(useRiskSizing);
  whenBuilt(ticketChanged);
}

function setReward(v) {
  S.planR = Math.max(0, Number.isFinite(v) ? v : 0);
  write(KEY.reward, String(S.planR));
  if (S.linesOn && S.plan) {
    S.plan.tp = ticketNumber(planTargetForR, S.plan);
  } else {
    const stop = ticketNumber(ticketSL);
    const box = byId("inTP");
    if (box) box.value = String(S.planR > 0 && stop > 0 ? Math.round(S.planR * stop) : 0);
  }
  whenBuilt(ticketChanged);
}

function rewardTyped() {
  setReward(Number(byId("ctR").value));
}

// The advanced strip's buttons; answers whether the press was one of them.
function advAction(b) {
  if (b.classList.contains("ct-advbtn")) {
    setAdv(!adv.on);
  } else if (b.dataset.kind) {
    const pending = S.orderKind !== "market";
    if ((b.dataset.kind !== "market") !== pending) whenBuilt(setOrderKind, b.dataset.kind);
  } else if (b.dataset.box === "risk") {
    byId("ctRisk").value = stepped("risk", Number(byId("ctRisk").value), Number(b.dataset.dir));
    riskTyped();
  } else if (b.dataset.box === "r") {
    const next = stepped("r", Number(byId("ctR").value), Number(b.dataset.dir));
    byId("ctR").value = next;
    setReward(Number(next));
  } else if (b.classList.contains("ct-lines")) {
    whenBuilt(S.linesOn ? takeLinesOff : placeLines);
  } else if (b.classList.contains("ct-again")) {
    whenBuilt(placeLines, { points: S.plan?.pts || ticketNumber(ticketSL) });
  } else if (b.classList.contains("ct-closeall")) {
    whenBuilt(closeAll);
  } else {
    return false;
  }
  return true;
}

// A box shows the ticket's figure unless it is being typed in; its width
// follows its text.
function mirror(box, text) {
  if (!box || globalThis.document.activeElement === box) return;
  if (box.value !== text) box.value = text;
  box.style.width = `calc(${Math.max(3, text.length)}ch + 16px)`;
}

function renderAdv(box) {
  const part = box.querySelector(".ct-adv");
  box.classList.toggle("adv", adv.on);
  part.hidden = !adv.on;
  const acc = S.acc;
  if (!adv.on || !acc) {
    if (box.classList.contains("advkeys")) {
      box.classList.remove("advkeys");
      box.title = "";
      box.querySelector(".ct-buy small").textContent = t("Buy");
      box.querySelector(".ct-sell small").textContent = t("Sell");
      for (const b of box.querySelectorAll(".ct-buy, .ct-sell")) {
        b.classList.remove("grey");
        b.title = "";
        b.querySelector("b").textContent = "";
      }
      renderChartTrade();
    }
    return;
  }
  box.classList.add("advkeys");
  const money = (v) => moneyText(v, acc);
  const unit = unitOf(acc);
  const point = (stored) => priceText(stored, S.inst);
  const pending = S.orderKind !== "market";
  const plan = S.linesOn ? S.plan : null;
  const lines = Boolean(plan);
  const side = S.planSide > 0 ? 1 : -1;
  const stop = ticketNumber(ticketSL);
  const target = ticketNumber(ticketTP);
  const lots = ticketNumber(ticketLots);
  const price = storedOf(byId("inPrice")?.value || 0, S.inst);

  for (const b of part.querySelectorAll("[data-kind]")) b.classList.toggle("on", (b.dataset.kind !== "market") === pending);
  part.querySelector(".ct-lines").textContent = t(lines ? "Take the lines off" : "Place the lines");
  part.querySelector(".ct-again").hidden = !(lines && walkedAway({ market: !pending, plan, side, bid: acc.bid, ask: acc.ask, r: S.planR }));
  part.querySelector(".ct-closeall").hidden = acc.open.length === 0;

  // The keys.
  const keys = stripKeys({ lines, pending, side, price, bid: acc.bid, ask: acc.ask, stopPoints: stop });
  const note = tf(keys.note[0], { ...keys.note[1], type: keys.note[1].type ? t(keys.note[1].type) : undefined });
  for (const [cls, key] of [
    [".ct-buy", keys.buy],
    [".ct-sell", keys.sell],
  ]) {
    const b = box.querySelector(cls);
    b.querySelector("small").textContent = t(key.word).toUpperCase();
    b.querySelector("b").textContent = key.at ? point(key.at) : "";
    b.classList.toggle("grey", key.grey);
    b.title = key.grey ? note : "";
  }
  part.querySelector(".ct-note").textContent = note;
  box.title = note;

  // The tiles.
  const atRisk = stop * acc.pointValue * lots + acc.commissionPerLot * lots;
  const needs = ticketNumber(marginNeeds, lots);
  const free = acc.freeMargin;
  const short = needs > free + 1e-9;
  const reward = rewardOf(stop, target);
  let targetSaid = t("no target");
  if (target > 0) targetSaid = lines && plan.tp > 0 ? tf("{n} pts \u00B7 {price}", { n: faNum(target), price: point(plan.tp) }) : tf("{n} pts", { n: faNum(target) });
  if (lines && stop > 0 && target > 0 && S.planR > 0 && Math.abs(reward - S.planR) > 0.05) targetSaid += ` \u00B7 ${tf("now {r}", { r: `${reward.toFixed(1)}R` })}`;
  const tiles = [
    [`= ${money(atRisk)} ${unit}`.trim(), ""],
    [tf("{n} lots", { n: lots.toFixed(2) }), ""],
    [short ? tf("needs {m}, you have {free}", { m: money(needs), free: money(free) }) : tf("margin {m}", { m: money(needs) }), short ? "over" : ""],
    [lines && plan.sl > 0 ? tf("{n} pts \u00B7 {price}", { n: faNum(stop), price: point(plan.sl) }) : tf("{n} pts", { n: faNum(stop) }), ""],
    [targetSaid, ""],
  ];
  const markup = tiles.map(([text, cls]) => `<span class="ct-tile${cls ? ` ${cls}` : ""}">${escapeHtml(text)}</span>`).join("");
  const tileBox = part.querySelector(".ct-advtiles");
  if (tileBox.innerHTML !== markup) tileBox.innerHTML = markup;

  // The boxes, and the compact labels on them.
  const risk = Number(byId("inRisk")?.value) || 0;
  mirror(byId("ctRisk"), riskShown(risk));
  mirror(byId("ctR"), (lines ? S.planR : reward ?? 0).toFixed(1));
  part.querySelector(".ct-compact").textContent = `${risk.toFixed(1)}% \u00B7 ${reward === null ? t("no target") : `${reward.toFixed(1)}R`}`;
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
      up.selectSymbol(b.dataset.symbol);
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
