// The journal window, its set-up and the screenshot player.
//
// Not built yet but for watching a trade again and the saved-run notices:
// each other export answers as a missing part does (it throws NotBuilt, or
// gives the answer of a part that is not there), so the module graph loads
// in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";
import { tf, counted } from "./i18n.js";
import { S, chart } from "./state.js";
import { lookBackTo } from "./clock.js";

// The announcement of saved runs whose files could not be read.
export function unreadRuns(count) {
  const n = Number(count) || 0;
  return tf(n === 1 ? "{n} saved run could not be read" : "{n} saved runs could not be read", { n: counted(n) });
}

// Drops up to `bound` trade-picture thumbnails whose full pictures are on
// disk, to free browser storage: no trade pictures are taken yet, so none.
export function shedShotThumbs(bound = 60) {
  void bound;
  return 0;
}

export function journalSetup() {
  return notBuilt("journalSetup");
}

export function shotStop() {
  return notBuilt("shotStop");
}

// Chart candles shown before a trade's entry when it is watched again.
const CANDLES_BEFORE = 40;

// Moves the replay back to 40 chart candles before the trade's entry, the
// account kept, to watch the trade again.
export function replayTrade(position) {
  if (!position || !S.inst) return Promise.resolve(false);
  const period = chart.period > 0 ? chart.period : 60;
  return lookBackTo(position.openTime - CANDLES_BEFORE * period);
}
