// The challenge windows and the challenge being played.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "../core/notyet.js";

export async function beginChallenge() {
  return notBuilt("beginChallenge");
}

export async function finishChallenge() {
  return notBuilt("finishChallenge");
}

export function sessionNotBack() {
  return notBuilt("sessionNotBack");
}
