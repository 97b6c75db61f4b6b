// The drawings on a chart.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export class Drawings {
  serialise() {
    return notBuilt("Drawings.serialise");
  }
  restore() {
    notBuilt("Drawings.restore");
  }
  clear() {
    notBuilt("Drawings.clear");
  }
  cancel() {
    notBuilt("Drawings.cancel");
  }
  select() {
    notBuilt("Drawings.select");
  }
  removeSelected() {
    notBuilt("Drawings.removeSelected");
  }
}
