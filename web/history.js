// The instrument picker and downloads of history.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

import { notBuilt } from "./notyet.js";
import { element, retranslate } from "./dom.js";
import { at } from "./data.js";
import { language } from "./i18n.js";
import { openUpdateSheet, safeReload } from "./update.js";

export function askDownload() {
  return notBuilt("askDownload");
}

export function openPicker() {
  return notBuilt("openPicker");
}

export function buildPicker() {
  return notBuilt("buildPicker");
}

export function pickMarket() {
  return notBuilt("pickMarket");
}

export async function settleOffered() {
  return notBuilt("settleOffered");
}

// The card over the whole window for a copy that was withdrawn, or that has
// gone too long without reaching the update servers ("stale"). Texts from
// the back end are set as text.
export function showStopped(standing) {
  const stale = standing?.state === "stale";
  globalThis.document.getElementById("stopped")?.remove();
  const install = !stale && standing?.url;
  const retry = element("button", { type: "button", id: "stopRetry", className: install ? "chip" : "primary", textContent: "Check again" });
  retry.onclick = async () => {
    try {
      await fetch(at("/api/update?force=1"), { cache: "no-store" });
    } catch {
      // Whatever the check says, the reload asks again.
    }
    await safeReload();
  };
  const buttons = [retry];
  if (install) {
    const get = element("button", { type: "button", id: "stopUpdate", className: "primary", textContent: "Install the newest version" });
    get.onclick = () => openUpdateSheet().catch(() => {});
    buttons.unshift(get);
  }
  const line = (text, props = {}) => element("p", { ...props, textContent: text });
  const card = element("div", { className: "stopcard", dir: language() === "fa" ? "rtl" : "ltr" }, [
    element("div", { className: "stoptitle", textContent: stale ? "Please connect once" : "This version has been withdrawn" }),
    line(
      stale
        ? "This copy has not been able to reach us for a while, so it cannot tell whether it is still the right one to be using."
        : "A problem was found in this version, so it has been stopped rather than left running. Sorry about that.",
    ),
    line(stale ? "Connect to the internet and open the application again. That is all it needs." : "Download the newest version and install it over this one."),
    line(
      stale
        ? "Nothing has been lost, and nothing needs reinstalling."
        : "Your history, sessions and drawings are untouched; the new version picks them up where they are.",
      { className: "sub" },
    ),
    element("div", { className: "stoprow" }, buttons),
    element("p", { id: "stopVer", className: "sub", textContent: String(standing?.current ?? "") }),
  ]);
  globalThis.document.body.append(element("div", { id: "stopped" }, [card]));
  retranslate(card);
}
