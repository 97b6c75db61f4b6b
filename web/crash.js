// The crash card shown when the page cannot go on.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

// Until the crash card is built the detail goes to the console.
export function showCrash(detail, already) {
  if (!already) console.error("crash", detail);
}
