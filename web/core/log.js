// The page's event log: its rows, kept in the browser and sent to the program's log.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export const Log = Object.freeze({
  attach() {
    notBuilt("Log.attach");
  },
  // Never fails: until the event log is built a warning goes to the console.
  warn(area, msg, data) {
    console.warn(area, msg, data ?? "");
  },
});
