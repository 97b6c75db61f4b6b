// The lab's and the prop window's doors; loads them when first opened.
//
// A window whose module is not built yet answers as a missing part does (it
// throws NotBuilt), so its button can say so; once the module has its
// entry points the same door opens it.

import { S, chart } from "../chart/state.js";
import { retranslate } from "../core/dom.js";
import { entryOf, notBuilt } from "../core/notyet.js";

// The prop window's module once loaded; none before.
export let propui = null;

let lab = null;

// The lab button: loads the lab once and attaches it to the shared state,
// then, every press, names the open market and timeframe in the lab's
// export and expert panes and opens it.
export async function openLab() {
  const mod = await import("./lab.js");
  const open = entryOf(mod, "open");
  if (typeof mod.open !== "function" || typeof mod.attach !== "function") notBuilt("the lab");
  if (lab !== mod) {
    mod.attach(S);
    lab = mod;
  }
  const doc = globalThis.document;
  for (const id of ["expSym", "mt5Sym"]) {
    const field = doc?.getElementById(id);
    if (field) field.value = S.inst?.symbol || "\u2014";
  }
  const tf = doc?.getElementById("expTf");
  if (tf) tf.value = S.tf || String(chart.period || "");
  await open();
  retranslate();
}

// Loads the prop-rules module once.
export async function loadProp() {
  if (!propui) propui = await import("../challenges/propui.js");
  return propui;
}

// The prop button: the prop window, once its module opens one.
export async function openProp() {
  const mod = await loadProp();
  await entryOf(mod, "open")();
  retranslate();
}
