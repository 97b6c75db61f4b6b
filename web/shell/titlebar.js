// The title bar of the program's own window: in that window (the root has
// the class "native") the page draws the bar and the resize grips itself and
// drives the window through the API object the window gives the page,
// `window.__qvWindow`. A press on the bar starts the system's move, two
// presses within DOUBLE_PRESS ms maximise or restore; each grip starts the
// system's sizing from its edge. The window tells the page whether it is
// maximised through `window.__windowState`. In a browser none of this shows
// and nothing here runs.

import { t } from "../core/i18n.js";

// Two presses closer than this are a double press.
const DOUBLE_PRESS = 400;

// The time of the last press on the bar that started a move; 0 at first
// and after a double press.
let lastPress = 0;

export function native() {
  return document.documentElement.classList.contains("native");
}

// The window's API object; null in a window that gives none.
function controls() {
  return window.__qvWindow || null;
}

function onBarPress(event) {
  if (event.button !== 0 || event.target.closest("button")) return;
  const api = controls();
  if (!api) return;
  const now = Date.now();
  if (now - lastPress < DOUBLE_PRESS) {
    lastPress = 0;
    api.command("max");
  } else {
    lastPress = now;
    api.drag();
  }
}

function onGripPress(event) {
  const edge = event.target.closest("[data-edge]")?.dataset.edge;
  const api = controls();
  if (!edge || !api || event.button !== 0) return;
  api.resize(Number(edge));
}

export function setUpTitlebar() {
  if (!native()) return;
  const bar = document.getElementById("titlebar");
  const drag = document.getElementById("tbdrag");
  if (!bar || !drag) return;
  drag.addEventListener("mousedown", onBarPress);
  document.getElementById("tbgrips")?.addEventListener("mousedown", onGripPress);
  for (const [id, what] of [["tbmin", "min"], ["tbmax", "max"], ["tbclose", "close"]]) {
    document.getElementById(id)?.addEventListener("click", () => controls()?.command(what));
  }
  window.__windowState = (zoomed) => {
    document.documentElement.classList.toggle("zoomed", !!zoomed);
    const max = document.getElementById("tbmax");
    if (max) max.title = t(zoomed ? "Restore" : "Maximise");
  };
}
