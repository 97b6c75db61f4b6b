// The preference mirror: the page's settings kept in the profile folder too.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";
import { WEB } from "./webmode.js";

// Nothing can be adopted yet: the answer of a request that failed.
export async function adoptPrefs() {
  return 0;
}

export function keepToTheAccount(state) {
  if (!WEB) return false;
  return notBuilt("keepToTheAccount");
}

export function startMirroring() {
  return notBuilt("startMirroring");
}

export function storeIsMine() {
  return WEB ? notBuilt("storeIsMine") : true;
}
