// The instrument picker and downloads of history.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function askDownload() {
  return notBuilt("askDownload");
}

export function openPicker() {
  return notBuilt("openPicker");
}

export function buildPicker() {
  return notBuilt("buildPicker");
}

export function pickMarket() {
  return notBuilt("pickMarket");
}

export async function settleOffered() {
  return notBuilt("settleOffered");
}

export function showStopped() {
  return notBuilt("showStopped");
}
