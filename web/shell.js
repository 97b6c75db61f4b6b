// The shell: panes, grips, the rail and the watch list.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function mount() {
  return notBuilt("mount");
}

export function sync() {
  return notBuilt("sync");
}

export function showPane() {
  return notBuilt("showPane");
}

export function isWatched() {
  return notBuilt("isWatched");
}

export function toggleWatch() {
  return notBuilt("toggleWatch");
}

export function noteDownloaded() {
  return notBuilt("noteDownloaded");
}
