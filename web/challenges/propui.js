// The prop window (loaded when first opened).
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "../core/notyet.js";

export function present() {
  return notBuilt("present");
}

export function save() {
  return notBuilt("save");
}

export async function restore() {
  return notBuilt("restore");
}

export function attach() {
  return notBuilt("attach");
}

export async function open() {
  return notBuilt("open");
}
