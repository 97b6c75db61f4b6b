// The timeframe row, the drawing-tools column and the folding of the top bar.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function lastTimeframe() {
  return notBuilt("lastTimeframe");
}

export function wearTimeframe() {
  return notBuilt("wearTimeframe");
}

export function buildTimeframes() {
  return notBuilt("buildTimeframes");
}

export function buildTools() {
  return notBuilt("buildTools");
}

export function dressWindows() {
  return notBuilt("dressWindows");
}

export function consolidateTopbar() {
  return notBuilt("consolidateTopbar");
}

// No top-bar menu is built yet, so none is ever open.
export function escapeTopMenu() {
  return false;
}
