// Runs `fn` with the interface in Persian, then puts English back.
import { setLanguage } from "../../web/core/i18n.js";

export function inPersian(fn) {
  setLanguage("fa");
  try {
    return fn();
  } finally {
    setLanguage("en");
  }
}
