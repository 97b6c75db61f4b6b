// A strategy module as the lab's workers import it: long when the fast
// average of the closes crosses above the slow one, short when below, out
// at a stop and a target in points.
import * as I from "../../web/indicators.js";

export const STRATEGY = {
  key: "crossing",
  label: "Two averages crossing",
  params: [
    { key: "fast", value: 5 },
    { key: "slow", value: 20 },
    { key: "stop", value: 40 },
    { key: "target", value: 60 },
  ],
  build(bars, p) {
    const closes = bars.map((b) => b.c);
    const fast = I.sma(closes, p.fast);
    const slow = I.sma(closes, p.slow);
    const n = bars.length;
    const up = new Array(n).fill(0);
    const down = new Array(n).fill(0);
    for (let i = 1; i < n; i++) {
      if (fast[i - 1] === null || slow[i - 1] === null) continue;
      const before = fast[i - 1] - slow[i - 1];
      const now = fast[i] - slow[i];
      if (before <= 0 && now > 0) up[i] = 1;
      else if (before >= 0 && now < 0) down[i] = 1;
    }
    return {
      entries: [
        { id: "long", dir: 1, when: up },
        { id: "short", dir: -1, when: down },
      ],
      closes: [],
      exits: [{ from: "*", loss: p.stop, profit: p.target }],
    };
  },
};
