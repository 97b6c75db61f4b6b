// The canvas chart.
//
// Not built yet: a chart can be made (the shared state makes the two charts
// when it loads) and holds its settings, but drawing it throws NotBuilt.

import { notBuilt } from "./notyet.js";

export class Chart {
  constructor(canvas) {
    this.canvas = canvas ?? null;
    this.digits = 5;
    this.point = 0.00001;
    this.type = "candle";
    this.readOnly = false;
    this.drawings = null;
    this.opts = { grid: true };
    this.offset = 0;
    this.count = 0;
    this.all = [];
  }

  draw() {
    notBuilt("Chart.draw");
  }
}
