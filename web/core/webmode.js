// The page mode: whether a hosting page asked for the web version, and the
// few things only that version does (files saved through the browser, the
// language kept in the browser, noticing a new deployment).
//
// This program never sets `window.TOLMAR_WEB`, so `WEB` is false in every
// window it opens.

export const WEB = Boolean(globalThis.window?.TOLMAR_WEB);

const LANG_KEY = "qv.web.lang.v1";

// Saves a file through the browser: a hidden link that downloads `href`
// (a data or object address) as `name`.
export function saveInBrowser(name, href) {
  const a = document.createElement("a");
  a.download = name;
  a.href = href;
  a.rel = "noopener";
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  setTimeout(() => a.remove(), 1000);
}

export function webLanguage() {
  if (!WEB) return "";
  try {
    return globalThis.localStorage.getItem(LANG_KEY) || "";
  } catch {
    return "";
  }
}

export function keepWebLanguage(code) {
  if (!WEB) return;
  try {
    globalThis.localStorage.setItem(LANG_KEY, String(code));
  } catch {
    // A refused write is forgotten: the language is asked again next time.
  }
}

let bootVersion = "";
let moveTold = false;

// Remembers the first non-empty version it is given; answers the one kept.
export function bootedWith(v) {
  if (!bootVersion && v) bootVersion = String(v);
  return bootVersion;
}

// True exactly once: the first time a non-empty version other than the boot
// version is seen.
export function deployMoved(v) {
  if (moveTold || !bootVersion || !v || String(v) === bootVersion) return false;
  moveTold = true;
  return true;
}
