// Trading on the replay: orders, the trade lists and the planned trade.
//
// Not built yet, but for the redraw of the trading view: each other export
// answers as a missing part does (it throws NotBuilt, or gives the answer of
// a part that is not there), so the module graph loads in its order while
// the parts are built one by one.

import { notBuilt } from "./notyet.js";
import { S, chart } from "./state.js";
import { reloadContext } from "./context.js";
import { openPicker } from "./picker.js";

export function trade() {
  return notBuilt("trade");
}

export function closeAll() {
  return notBuilt("closeAll");
}

// Redraws the trading view. Until the trade panels are built that is the
// main chart, handed the candles and the account's bid and ask, and the
// context chart beside it.
export function render() {
  const tail = S.liveTail && S.liveTail.length ? S.liveTail : S.forming;
  chart.setData(S.hist, tail);
  chart.priceLine = S.acc?.bid || 0;
  chart.askLine = S.acc?.ask || 0;
  chart.draw();
  if (S.context) reloadContext();
  if (S.inst) withClockCard((card) => {
    card.drawZoneChip();
    card.maybeTell();
  });
}

// The clock chip's module, loaded when first needed: the first redraw with
// a market open, or the chip's first press.
let clockCard = null;
function withClockCard(use) {
  clockCard ??= import("./clockcard.js");
  clockCard.then(use, (e) => console.error(e));
}
globalThis.document?.getElementById("clockZone")?.addEventListener("click", (event) => {
  event.preventDefault();
  withClockCard((card) => card.toggleClockCard());
});

export function isCrypto() {
  return notBuilt("isCrypto");
}

export function cxRef() {
  return notBuilt("cxRef");
}

export function cxChanged() {
  return notBuilt("cxChanged");
}

export function planMoved() {
  return notBuilt("planMoved");
}

export function ticketChanged() {
  return notBuilt("ticketChanged");
}

export function setMarketMode() {
  return notBuilt("setMarketMode");
}

export function openModify() {
  return notBuilt("openModify");
}

export function placeLines() {
  return notBuilt("placeLines");
}

export function takeLinesOff() {
  return notBuilt("takeLinesOff");
}

// Makes a colour cell open the colour sheet on a click, Enter or Space, with
// its name and current colour; a pick sets the cell's glow and calls `set`.
export function wireSwatch(cell, { name = "", get, set }) {
  const open = () =>
    openPicker(cell, {
      name,
      value: get?.(),
      onPick: (colour) => {
        cell.style.background = colour;
        cell.style.setProperty("--glow", colour);
        set?.(colour);
      },
    });
  cell.addEventListener("click", open);
  cell.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    open();
  });
}
