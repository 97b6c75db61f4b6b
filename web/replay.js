// Rolling the held minutes into candles of the chart timeframe.
//
// The timeframe names and the chart clock come from timeframes.js; the
// candle builder itself is not built yet: its exports answer as a missing
// part does (they throw NotBuilt), so the module graph loads in its order
// while the parts are built one by one.

import { notBuilt } from "./notyet.js";

export {
  TF_SECONDS,
  TF_LIST,
  tfSeconds,
  canonicalTf,
  setWeekStart,
  weekShift,
  setCut,
  cutting,
  cutFor,
  daysCut,
  cutOffset,
  DST,
} from "./timeframes.js";

export function periodStart() {
  return notBuilt("periodStart");
}

export function indexBefore() {
  return notBuilt("indexBefore");
}
