// Update checks and the update offer, and the page's own reload.
//
// The update checks are not built yet: those exports answer as a missing part
// does (they throw NotBuilt), so the module graph loads in its order while the
// parts are built one by one.

import { notBuilt } from "./notyet.js";
import { at } from "./data.js";
import { toast } from "./dom.js";
import { WEB } from "./webmode.js";

export const STOPPED = "The background part of the program has stopped. Close it and open it again.";
export const WEB_STOPPED = "The server could not be reached. Try again in a moment.";
const STOPPED_FOR = 9000;

// Reloads the page only while the back end answers: a page reloaded with
// the back end gone would come back as an error page and lose the window.
// Resolves whether it reloaded.
export async function safeReload() {
  let alive = false;
  try {
    const res = await fetch(at("/api/alive"), { cache: "no-store" });
    alive = res.ok;
  } catch {
    alive = false;
  }
  if (!alive) {
    toast(WEB ? WEB_STOPPED : STOPPED, STOPPED_FOR, "refuse");
    return false;
  }
  globalThis.__qvReloading = true;
  globalThis.location.reload();
  return true;
}

export function reloadPage() {
  safeReload().catch(() => {});
}

export async function askAboutUpdate() {
  return notBuilt("askAboutUpdate");
}

export function keepBootBuild() {
  return notBuilt("keepBootBuild");
}

export function showVersion() {
  return notBuilt("showVersion");
}

export function showVersionEverywhere() {
  return notBuilt("showVersionEverywhere");
}
