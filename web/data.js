// The client of the local API.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export const api = new Proxy(
  {},
  {
    get(_, name) {
      return () => notBuilt(`api.${String(name)}`);
    },
  },
);

export function recordWith() {
  return notBuilt("recordWith");
}
