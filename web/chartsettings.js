// The chart settings sheet, the chart options and the light and dark mode.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function applyThemeMode() {
  return notBuilt("applyThemeMode");
}

export function loadChartOpts() {
  return notBuilt("loadChartOpts");
}

export function loadSessions() {
  return notBuilt("loadSessions");
}

export function applyCrosshair() {
  return notBuilt("applyCrosshair");
}

export function loadShade() {
  return notBuilt("loadShade");
}

export function watchTouches() {
  return notBuilt("watchTouches");
}

export function saveChartOpts() {
  return notBuilt("saveChartOpts");
}

export function openChartSettings() {
  return notBuilt("openChartSettings");
}
