// Questions asked in the page instead of the browser's own boxes.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export async function confirm() {
  return notBuilt("confirm");
}

export async function text() {
  return notBuilt("text");
}

// No question can be shown yet.
export function isUp() {
  return false;
}

export function whenClear() {
  return notBuilt("whenClear");
}

export function dismiss() {
  return notBuilt("dismiss");
}
