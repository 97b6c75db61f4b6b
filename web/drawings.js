// The drawings on a chart.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export class Drawings {
  // Until drawing is built the chart's drawings are plain data: kept,
  // copied and emptied, never drawn.
  constructor() {
    this.items = [];
    this.pending = null;
  }
  serialise() {
    return structuredClone(this.items);
  }
  restore(list) {
    this.items = Array.isArray(list) ? structuredClone(list) : [];
  }
  clear() {
    this.items = [];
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
