// Saved runs and the autosave.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

// Nothing is kept yet, so no autosaved run opens.
export async function restoreAutosave() {
  return false;
}

export function startAutosave() {
  return notBuilt("startAutosave");
}

export function snapshot() {
  return notBuilt("snapshot");
}

export function applySnapshot() {
  return notBuilt("applySnapshot");
}

export function autosave() {
  return notBuilt("autosave");
}
