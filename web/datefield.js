// Date and time fields and their sheet.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export function attach() {
  return notBuilt("attach");
}

export function decorateAll() {
  return notBuilt("decorateAll");
}

export function open() {
  return notBuilt("open");
}

export function shut() {
  return notBuilt("shut");
}

// Closed: no sheet is shown.
export function showing() {
  return null;
}
