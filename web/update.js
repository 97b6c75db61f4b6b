// Update checks and the update offer.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export async function askAboutUpdate() {
  return notBuilt("askAboutUpdate");
}

export function keepBootBuild() {
  return notBuilt("keepBootBuild");
}

export function showVersion() {
  return notBuilt("showVersion");
}

export function showVersionEverywhere() {
  return notBuilt("showVersionEverywhere");
}
