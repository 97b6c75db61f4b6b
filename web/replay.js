// Rolling the held minutes into candles of the chart timeframe.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function setWeekStart() {
  return notBuilt("setWeekStart");
}

export function daysCut() {
  return notBuilt("daysCut");
}

// The stored timeframes and their lengths in seconds, in roll-up order.
export const TF_SECONDS = Object.freeze({ M1: 60, M5: 300, M15: 900, M30: 1800, H1: 3600, H4: 14400, D1: 86400, W1: 604800 });
export const TF_LIST = Object.freeze(Object.keys(TF_SECONDS));

export function tfSeconds() {
  return notBuilt("tfSeconds");
}

export function canonicalTf() {
  return notBuilt("canonicalTf");
}

export function periodStart() {
  return notBuilt("periodStart");
}

export function indexBefore() {
  return notBuilt("indexBefore");
}

// The chart clock rule to send with a bars request for `tf`. No chart clock
// can be chosen yet, so every timeframe is read in UTC and none is cut.
export function cutFor() {
  return "";
}
