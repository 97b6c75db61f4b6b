// The timeframe row, the drawing-tools column and the folding of the top bar.
//
// The drawing-tools column is built (drawtools.js); the rest is not yet:
// each of those exports answers as a missing part does (it throws NotBuilt,
// or gives the answer of a part that is not there), so the module graph
// loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export { buildTools } from "./drawtools.js";

export function lastTimeframe() {
  return notBuilt("lastTimeframe");
}

export function wearTimeframe() {
  return notBuilt("wearTimeframe");
}

export function buildTimeframes() {
  return notBuilt("buildTimeframes");
}


export function dressWindows() {
  return notBuilt("dressWindows");
}

export function consolidateTopbar() {
  return notBuilt("consolidateTopbar");
}

export function dragBy() {
  return notBuilt("dragBy");
}

// No top-bar menu is built yet, so none is ever open.
export function escapeTopMenu() {
  return false;
}
