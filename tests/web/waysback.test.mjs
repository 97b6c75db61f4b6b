// The support card's web-mode address rules, the picture sheet's headings and
// tooltips, the QR square's picture address, and the ways back's pure parts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { webAddress, builtInHandle, TELEGRAM_WEB } from "../../web/account/support.js";
import { headingOf, tipOf } from "../../web/account/picture.js";
import { squareAddress } from "../../web/account/square.js";
import { CHOICES } from "../../web/account/avatar.js";
import { setLanguage } from "../../web/core/i18n.js";

test("web mode opens only Telegram's page of one chat", () => {
  const BUILT = "TolmarSupport";
  const cases = [
    // [answer, address opened]
    [{ url: "https://t.me/ShopDesk", telegram: "x" }, "https://t.me/ShopDesk"],
    [{ url: "https://t.me/Shop_Desk2/", telegram: "x" }, "https://t.me/Shop_Desk2/"],
    // Not one chat of Telegram's web page: the handle's page instead.
    [{ url: "http://t.me/ShopDesk", telegram: "Desk" }, "https://t.me/Desk"],
    [{ url: "https://t.me.evil.example/ShopDesk", telegram: "Desk" }, "https://t.me/Desk"],
    [{ url: "https://t.me/a/b", telegram: "@Desk_9" }, "https://t.me/Desk_9"],
    [{ url: "https://t.me/Shop-Desk", telegram: "Desk" }, "https://t.me/Desk"],
    [{ url: "javascript:alert(1)", telegram: "Desk" }, "https://t.me/Desk"],
    [{ url: "https://t.me/ShopDesk?x=1", telegram: "Desk" }, "https://t.me/Desk"],
    // A handle out of form: the built-in handle's page.
    [{ url: "", telegram: "ab" }, TELEGRAM_WEB + BUILT],
    [{ url: "", telegram: "shop-desk" }, TELEGRAM_WEB + BUILT],
    [{ url: "", telegram: "a".repeat(65) }, TELEGRAM_WEB + BUILT],
    [{ url: "", telegram: "a".repeat(64) }, TELEGRAM_WEB + "a".repeat(64)],
    [{ telegram: "abc" }, "https://t.me/abc"],
    [null, TELEGRAM_WEB + BUILT],
    [{ url: 5, telegram: 7 }, TELEGRAM_WEB + BUILT],
  ];
  for (const [got, want] of cases) assert.equal(webAddress(got, BUILT), want, JSON.stringify(got));
});

test("the built-in handle is the page's support-chat setting", () => {
  const page = (content) => ({ querySelector: () => (content === undefined ? null : { content }) });
  assert.equal(builtInHandle(page("@DeskHere")), "DeskHere");
  assert.equal(builtInHandle(page("")), "TolmarSupport");
  assert.equal(builtInHandle(page(undefined)), "TolmarSupport");
});

test("the picture sheet's headings and tooltips, in both languages", () => {
  const byValue = Object.fromEntries(CHOICES.map((c) => [c.value, c]));
  assert.deepEqual([...new Set(CHOICES.map((c) => headingOf(c.group)))], [
    "Shapes · yours is made out of your name",
    "Creatures · take whichever one is you",
    "Personality types · if you know yours",
  ]);
  try {
    setLanguage("en");
    assert.equal(tipOf(byValue["geo:ember"]), "Shape 5");
    assert.equal(tipOf(byValue["night:owl"]), "Owl · waits for the setup");
    assert.equal(tipOf(byValue["mbti:INTJ"]), "INTJ · Architect");
    setLanguage("fa");
    assert.equal(tipOf(byValue["geo:lantern"]), "شکل ۱۲");
    assert.equal(tipOf(byValue["night:owl"]), "جغد · منتظر ستاپ می‌مونه");
    assert.equal(tipOf(byValue["mbti:INTJ"]), "INTJ · معمار");
  } finally {
    setLanguage("en");
  }
});

test("a square is a data address of its SVG text, every character kept", () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>x()</script><a href="javascript:y()">#%</a></svg>';
  const address = squareAddress(svg);
  assert.ok(address.startsWith("data:image/svg+xml;charset=utf-8,"));
  assert.ok(!/[<>"#%\s]/.test(address.slice(address.indexOf(",") + 1).replace(/%[0-9A-F]{2}/g, "")));
  assert.equal(decodeURIComponent(address.slice(address.indexOf(",") + 1)), svg);
});

test("the ways back: count, tones, explanation and buttons for every kind of summary", async () => {
  const { waysLook, WAYS_SAID: W } = await import("../../web/account/ways.js");
  const cases = [
    // [summary, have, count tone, opens, explanation, its tone, main button, "Turn it on", key row, turn-off warning]
    [undefined, 0, "warn", true, W.stranded, "warn", W.makeKey, true, false, W.totpOneWay],
    [{ keys: 0, totp: false, google: false, stranded: true }, 0, "warn", true, W.stranded, "warn", W.makeKey, true, false, W.totpOneWay],
    [{ keys: 0, totp: false, google: true, stranded: false, only_google: true }, 0, "soft", true, W.onlyGoogle, "warn", W.makeKey, true, false, W.totpOneWay],
    [{ keys: 2, totp: true, google: false, stranded: false }, 2, "good", false, W.both, "", null, false, true, W.totpOneWay],
    [{ keys: 0, totp: true, stranded: false }, 1, "soft", false, W.totpOnly, "", W.makeKey, false, false, W.totpOnlyWay],
    [{ keys: 1, totp: false, stranded: false }, 1, "soft", false, W.keysOnly, "", W.turnOn, false, true, W.totpOneWay],
    [{ keys: 0, totp: false, stranded: false }, 0, "soft", false, W.fine, "", W.makeKey, true, false, W.totpOneWay],
  ];
  for (const [summary, have, countTone, open, why, whyTone, main, turnOn, keyRow, totpOffWhy] of cases) {
    assert.deepEqual(waysLook(summary), { have, countTone, open, why, whyTone, main, turnOn, keyRow, totpOffWhy }, JSON.stringify(summary));
  }
});

test("the Google attach deadline and the web edition's recovery file", async () => {
  const { googleDeadline, recoveryFile } = await import("../../web/account/ways.js");
  for (const [minutes, at] of [[3, 3 * 60000 + 30000], [undefined, 630000], [0, 630000], [-2, 630000], ["5", 630000], [NaN, 630000]]) {
    assert.equal(googleDeadline(1000, minutes), 1000 + at, String(minutes));
  }
  const plain = (s) => s;
  assert.deepEqual(recoveryFile("  Ana María/../x ", "KEY-1", plain), {
    file: "Tolmar recovery - AnaMara..x.txt",
    text: "Tolmar recovery key\r\n\r\nUsername: Ana María/../x\r\nRecovery key: KEY-1\r\n\r\n" +
      "With your username and this key you can get back into your account whenever you forget your password. Keep this file where only you can reach it.\r\n",
  });
  assert.equal(recoveryFile("", "K", plain).file, "Tolmar recovery - account.txt");
  assert.equal(recoveryFile("مریم", "K", plain).file, "Tolmar recovery - account.txt");
  assert.ok(recoveryFile("مریم", "K", plain).text.includes("Username: مریم\r\n"));
});
