// The replay clock: playing, stepping and seeking through the held minutes.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function newMarket() {
  return notBuilt("newMarket");
}

export function forgetMarket() {
  return notBuilt("forgetMarket");
}

export async function seek() {
  return notBuilt("seek");
}

export async function stepCandle() {
  return notBuilt("stepCandle");
}

export function stepBack() {
  return notBuilt("stepBack");
}

export function stepOnce() {
  return notBuilt("stepOnce");
}

export function stretchHistory() {
  return notBuilt("stretchHistory");
}

export function tickPathFor() {
  return notBuilt("tickPathFor");
}

export function liveTailNow() {
  return notBuilt("liveTailNow");
}

export function togglePlay() {
  return notBuilt("togglePlay");
}

export function pause() {
  return notBuilt("pause");
}

export function play() {
  return notBuilt("play");
}

export function diagAction() {
  return notBuilt("diagAction");
}
