// The journal window, its set-up and the screenshot player.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";
import { tf, counted } from "./i18n.js";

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
