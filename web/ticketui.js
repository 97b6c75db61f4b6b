// The order ticket pane, the trade strip and the data window.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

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

export function openOrderTicket() {
  return notBuilt("openOrderTicket");
}

export function setAdv() {
  return notBuilt("setAdv");
}

export function trimCoin() {
  return notBuilt("trimCoin");
}
