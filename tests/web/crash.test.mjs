// The crash card's choice of words for a refused request nobody handled, and
// its noise rule. The card itself is drawn in Chromium (tests/browser).
import { test } from "node:test";
import assert from "node:assert/strict";
import { saidOrElse } from "../../web/account/account.js";
import { setLanguage } from "../../web/core/i18n.js";
import { crashIsNoise, crashCardShown, showCrash } from "../../web/core/crash.js";

const FALLBACK = "That did not go through. Check your connection and try again — nothing here has changed.";
const refused = (status, body) => Object.assign(new Error(`${status} ${body}`), { answered: true, status });

test("a refusal shows the server's sentence only when it reads as one", () => {
  const cases = [
    [refused(404, JSON.stringify({ error: "That saved run is not there any more." })), "That saved run is not there any more."],
    [refused(404, JSON.stringify({ problem: "That name is taken." })), "That name is taken."],
    [refused(404, JSON.stringify({ error: "x".repeat(161) })), FALLBACK],
    [refused(404, JSON.stringify({ error: "" })), FALLBACK],
    [refused(404, "{not json"), FALLBACK],
    [refused(500, "<html>fault</html>"), FALLBACK],
    [refused(500, JSON.stringify({ error: "Traceback (most recent call last)" })), FALLBACK],
    [refused(502, JSON.stringify({ error: "HTTP 502 from the shop" })), FALLBACK],
    [new Error("TypeError: x is undefined"), FALLBACK],
    [new Error("KeyError happened"), FALLBACK],
    [new Error("404 not found"), FALLBACK],
  ];
  for (const [e, want] of cases) assert.equal(saidOrElse(e, FALLBACK), want, e.message);
});

test("in Persian an English sentence the table does not know gives way to the fallback", () => {
  setLanguage("fa");
  try {
    const fa = saidOrElse(refused(404, JSON.stringify({ error: "Some sentence nobody translated." })), FALLBACK);
    assert.notEqual(fa, FALLBACK);
    assert.match(fa, /[\u0600-\u06FF]/);
    const known = saidOrElse(refused(400, JSON.stringify({ error: "Signing out needs a connection." })), FALLBACK);
    assert.equal(known, "برای خروج از حساب به اتصال نیاز هست.");
  } finally {
    setLanguage("en");
  }
});

test("noise never shows a card; without a document nothing is drawn", () => {
  assert.equal(crashIsNoise(new Error("ResizeObserver loop completed with undelivered notifications.")), true);
  assert.equal(crashIsNoise("resizeobserver LOOP limit exceeded"), true);
  assert.equal(crashIsNoise(new TypeError("x is undefined")), false);
  showCrash(new Error("no page here"), true);
  assert.equal(crashCardShown(), false);
});
