// The order ticket pane, the trade strip and the data window.
//
// The ticket's own wiring is built: its kind and size buttons, its boxes
// and the crypto ticket's controls. The rest is not built yet: each of
// those exports answers as a missing part does (it throws NotBuilt, or
// gives the answer of a part that is not there), so the module graph loads
// in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";
import { S } from "./state.js";
import { useSeam } from "./clock.js";
import { storedOf, priceText } from "./switching.js";
import * as Shell from "./shell.js";
import { paintSlider } from "./numfield.js";
import { trimCoin as trimmed } from "./ticket.js";
import {
  trade,
  ticketChanged,
  placeLines,
  takeLinesOff,
  planMoved,
  planEntry,
  linesPlaced,
  labelTradeButtons,
  seedStopDistance,
  cxChanged,
  cxRef,
  cxSpendableNow,
  openLeverage,
  setMarginMode,
  isCrypto,
} from "./trading.js";

export function readTradeShown() {
  return notBuilt("readTradeShown");
}

export function applyTradeShown() {
  return notBuilt("applyTradeShown");
}

export function tradeShown() {
  return notBuilt("tradeShown");
}

export function setTradeShown() {
  return notBuilt("setTradeShown");
}

export function fillDataWindow() {
  return notBuilt("fillDataWindow");
}

export function drawMarketSwitch() {
  return notBuilt("drawMarketSwitch");
}

export function toggleDataWindow() {
  return notBuilt("toggleDataWindow");
}

export function setAdv() {
  return notBuilt("setAdv");
}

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
  Shell.showPane("trade", true);
  const box = byId(isCrypto() ? "cxSize" : "inLots");
  box?.focus();
  box?.select?.();
}

export function setSizeMode(mode) {
  S.sizeMode = mode === "risk" ? "risk" : "lots";
  for (const b of all("#tkSize [data-size]")) b.classList.toggle("on", b.dataset.size === S.sizeMode);
  byId("lotsRow")?.toggleAttribute("hidden", S.sizeMode === "risk");
  byId("riskRow")?.toggleAttribute("hidden", S.sizeMode !== "risk");
  if (S.sizeMode === "risk" && num("inSL") === 0 && !linesPlaced()) {
    const seed = seedStopDistance();
    if (seed > 0) byId("inSL").value = String(seed);
  }
  ticketChanged();
}

// Switches the ticket to risk sizing unless it already is.
export function useRiskSizing() {
  if (S.sizeMode !== "risk") setSizeMode("risk");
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

// Wires the ticket's controls and hands the replay engine the ticket's
// inputs it resets at a new moment.
export function wireTicket() {
  if (wired || !globalThis.document) return;
  wired = true;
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
      advanced: () => false,
      placeLines: () => placeLines(),
      changed: () => ticketChanged(),
    }),
  });
}
