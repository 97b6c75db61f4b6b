// The support card in Chromium against the real program, whose shop is the
// fake shop program, and whose system openers (xdg-mime, xdg-open) are
// recording stand-ins first on its PATH: the
// placeholder and the answer, the offline note, the remembered answer, the
// three outcomes of opening the chat, web mode's addresses, the clipboard,
// Escape over another sheet and a hostile square. Screenshots are kept in
// build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";
import { startShop } from "./shop.mjs";
import { openers } from "./openers.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
// A square as the shop sends it, and one that tries to act in the page.
const SQUARE = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><rect width="21" height="21" fill="#fff"/><path d="M1 1h7v7H1zM13 1h7v7h-7zM1 13h7v7H1zM10 10h2v2h-2zM14 14h3v3h-3z" fill="#000"/></svg>';
export const HOSTILE =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" onload="window.pwned=1">' +
  '<script>window.pwned=2</script><a href="javascript:window.pwned=3"><rect width="10" height="10" fill="#000"/></a>' +
  '<image href="x" onerror="window.pwned=4"/></svg>';

let browser;
let shop;
let bin;
let program;
const cleanups = [];

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  shop = await startShop();
  cleanups.push(() => shop.stop());
  await shop.control("/test/square", { qr: SQUARE });
  bin = openers();
  cleanups.push(bin.remove);
  program = await startProgram({ config: { language: "en" }, env: { QUORVANT_HOME: shop.url, PATH: bin.path } });
  cleanups.push(() => program.stop());
  browser = await launchBrowser();
});
after(async () => {
  for (const undo of cleanups.reverse()) await undo();
  await browser?.close();
});

async function startedPage({ web = false, before: more } = {}) {
  const tab = await openTab(browser, program.windowUrl, {
    viewport: { width: 1280, height: 800 },
    before: async (page) => {
      await noMarketOpens(page);
      if (web) await page.addInitScript(() => (window.TOLMAR_WEB = true));
      await more?.(page);
    },
  });
  cleanups.push(() => tab.close());
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return tab;
}

// What the card shows.
const card = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const img = $("supQr").querySelector("img");
    return {
      shown: !$("support").classList.contains("hidden"),
      handle: $("supHandle").textContent,
      tip: $("supHandle").title,
      qr: img ? decodeURIComponent(img.src.slice(img.src.indexOf(",") + 1)) : null,
      qrEmpty: $("supQr").classList.contains("empty"),
      qrText: $("supQr").textContent,
      phone: !$("supPhone").hidden,
      here: $("supHere").textContent,
      offline: !$("supOffline").hidden,
    };
  });

// The page's "support" asks, answered by `answer` (an object, "fail", or a
// promise to wait for first).
async function answerSupport(page, answer) {
  await page.unroute("**/api/account");
  await page.route("**/api/account", async (route) => {
    const body = route.request().postDataJSON?.() ?? {};
    if (body.do !== "support") return route.fallback();
    const got = typeof answer === "function" ? await answer() : answer;
    if (got === "fail") return route.abort();
    return route.fulfill({ contentType: "application/json", body: JSON.stringify(got) });
  });
}

const openCard = (page) => page.evaluate(async () => (await import("/account/support.js")).openSupport());
const closeCard = (page) => page.evaluate(() => document.getElementById("support").classList.add("hidden"));

test("the first opening shows the built-in handle at once, then the shop's handle and square; later openings start from the last answer", async () => {
  let release;
  const held = new Promise((r) => (release = r));
  const tab = await startedPage({
    before: (page) =>
      page.route("**/api/account", async (route) => {
        if (route.request().postDataJSON()?.do === "support") await held;
        return route.fallback();
      }),
  });
  const { page } = tab;
  await page.locator("[data-support]").first().evaluate((b) => b.click());
  await eventually(async () => (await card(page)).shown);
  assert.deepEqual(await card(page), {
    shown: true,
    handle: "@TolmarSupport",
    tip: "https://t.me/TolmarSupport",
    qr: null,
    qrEmpty: true,
    qrText: "…",
    phone: true,
    here: "…",
    offline: false,
  });
  release();
  await eventually(async () => (await card(page)).handle === "@ShopDesk");
  assert.deepEqual(await card(page), {
    shown: true,
    handle: "@ShopDesk",
    tip: "https://t.me/ShopDesk",
    qr: SQUARE,
    qrEmpty: false,
    qrText: "",
    phone: true,
    here: "No Telegram on this computer; the button opens the page in your browser.",
    offline: false,
  });
  await page.evaluate(() => document.getElementById("supQr").querySelector("img").decode());
  await page.locator("#support .sheet").screenshot({ path: join(SHOTS, "support-card.png") });
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await closeCard(page);
  await openCard(page);
  await eventually(async () => (await card(page)).here.startsWith("تلگرام"));
  assert.equal((await card(page)).handle, "@ShopDesk", "the handle is never translated");
  await page.locator("#support .sheet").screenshot({ path: join(SHOTS, "support-card-fa.png") });
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("en"));

  // A second opening whose ask fails keeps what the last answer showed.
  await closeCard(page);
  let asked = false;
  await answerSupport(page, () => {
    asked = true;
    return "fail";
  });
  await openCard(page);
  await eventually(() => asked);
  const kept = await card(page);
  assert.equal(kept.handle, "@ShopDesk");
  assert.equal(kept.qr, SQUARE);
  assert.equal(kept.offline, false);
  assert.deepEqual(tab.pageErrors, []);
});

test("the offline note: an unreached answer without a square, and not one that still carries a square", async () => {
  const { page } = await startedPage();
  await answerSupport(page, { telegram: "ShopDesk", url: "https://t.me/ShopDesk", qr: "", reached: false, telegram_app: true });
  await openCard(page);
  assert.deepEqual(await card(page), {
    shown: true,
    handle: "@ShopDesk",
    tip: "https://t.me/ShopDesk",
    qr: null,
    qrEmpty: true,
    qrText: "",
    phone: false,
    here: "Telegram is on this computer; the button opens it.",
    offline: true,
  });
  await page.locator("#support .sheet").screenshot({ path: join(SHOTS, "support-card-offline.png") });
  await answerSupport(page, { telegram: "ShopDesk", url: "https://t.me/ShopDesk", qr: SQUARE, reached: false, telegram_app: false });
  await openCard(page);
  const carried = await card(page);
  assert.equal(carried.qr, SQUARE);
  assert.equal(carried.phone, true);
  assert.equal(carried.offline, false);
});

test("no usable answer and nothing remembered: the fallback", async () => {
  for (const answer of ["fail", { telegram: "", url: "https://t.me/x" }]) {
    const { page } = await startedPage();
    await answerSupport(page, answer);
    await openCard(page);
    assert.deepEqual(await card(page), {
      shown: true,
      handle: "@TolmarSupport",
      tip: "https://t.me/TolmarSupport",
      qr: null,
      qrEmpty: true,
      qrText: "",
      phone: false,
      here: "No Telegram on this computer; the button opens the page in your browser.",
      offline: true,
    }, JSON.stringify(answer));
  }
});

test("opening the chat: in Telegram, in the browser, or not at all, the button enabled again", async () => {
  const { page } = await startedPage();
  await openCard(page);
  await eventually(async () => (await card(page)).handle === "@ShopDesk");
  const cases = [
    [true, 0, "Telegram is opening.", "tg://resolve?domain=ShopDesk"],
    [false, 0, "Opening in your browser.", "https://t.me/ShopDesk"],
    [false, 1, "Could not open it. Copy the address and open it yourself.", "https://t.me/ShopDesk"],
  ];
  for (const [telegram, status, said, address] of cases) {
    bin.telegram(telegram);
    bin.status(status);
    bin.forget();
    await page.evaluate(() => (document.getElementById("toast").textContent = ""));
    await page.click("#supGo");
    await eventually(async () => (await page.textContent("#toast")) === said);
    assert.equal(await page.isEnabled("#supGo"), true);
    assert.deepEqual(bin.opened(), [address]);
  }
});

test("web mode opens the chat's page in a new tab without asking the program, and only Telegram's page of one chat", async () => {
  const tab = await startedPage({
    web: true,
    before: (page) =>
      page.addInitScript(() => {
        window.opened = [];
        window.open = (...args) => window.opened.push(args);
      }),
  });
  const { page } = tab;
  const cases = [
    [{ telegram: "ShopDesk", url: "https://t.me/ShopDesk", qr: "" }, "https://t.me/ShopDesk"],
    [{ telegram: "ShopDesk", url: "https://evil.example/ShopDesk", qr: "" }, "https://t.me/ShopDesk"],
    [{ telegram: "ab", url: "https://evil.example/", qr: "" }, "https://t.me/TolmarSupport"],
    [{ telegram: "shop-desk", url: "", qr: "" }, "https://t.me/TolmarSupport"],
  ];
  for (const [answer, want] of cases) {
    await answerSupport(page, { ...answer, reached: true, telegram_app: true });
    await openCard(page);
    assert.equal((await card(page)).here, "", "no line about this computer in web mode");
    await page.click("#supGo");
    const opened = await page.evaluate(() => window.opened.splice(0));
    assert.deepEqual(opened, [[want, "_blank", "noopener,noreferrer"]], JSON.stringify(answer));
  }
  assert.equal(await page.isVisible("#support .suppc"), false, "the computer hint is hidden");
  const sent = tab.requests.filter((r) => r.url.endsWith("/api/account") && r.postData?.includes("support-open"));
  assert.deepEqual(sent, []);
});

test("copying: Copied, or the address itself when the clipboard refuses", async () => {
  const { page } = await startedPage({
    before: (page) =>
      page.addInitScript(() => {
        window.clipped = [];
        window.clipRefuses = false;
        Object.defineProperty(navigator, "clipboard", {
          value: {
            writeText: (text) => (window.clipRefuses ? Promise.reject(new Error("denied")) : (window.clipped.push(text), Promise.resolve())),
          },
        });
      }),
  });
  await answerSupport(page, { telegram: "ShopDesk", url: "https://t.me/ShopDesk", qr: "", reached: true, telegram_app: false });
  await openCard(page);
  await page.click("#supCopy");
  await eventually(async () => (await page.textContent("#toast")) === "Copied");
  assert.deepEqual(await page.evaluate(() => window.clipped), ["https://t.me/ShopDesk"]);
  await page.evaluate(() => (window.clipRefuses = true));
  await page.click("#supHandle");
  await eventually(async () => (await page.textContent("#toast")) === "https://t.me/ShopDesk");
});

test("Escape, the close button and the backdrop close only the card over another sheet", async () => {
  const { page } = await startedPage();
  const shown = () =>
    page.evaluate(() => ["settings", "support"].filter((id) => !document.getElementById(id).classList.contains("hidden")));
  for (const how of ["Escape", "close", "backdrop"]) {
    await page.evaluate(() => document.getElementById("settings").classList.remove("hidden"));
    await openCard(page);
    assert.deepEqual(await shown(), ["settings", "support"]);
    if (how === "Escape") await page.keyboard.press("Escape");
    else if (how === "close") await page.click("#support [data-close]");
    else await page.mouse.click(5, 400);
    await eventually(async () => (await shown()).length === 1);
    assert.deepEqual(await shown(), ["settings"], how);
  }
  // With the card closed, Escape is the page's own again.
  await page.keyboard.press("Escape");
  await eventually(async () => (await shown()).length === 0);
});

test("a hostile square is only a picture: nothing in it runs", async () => {
  const { page } = await startedPage();
  await answerSupport(page, { telegram: "ShopDesk", url: "https://t.me/ShopDesk", qr: HOSTILE, reached: true, telegram_app: false });
  await openCard(page);
  await page.evaluate(() => document.getElementById("supQr").querySelector("img").decode().catch(() => {}));
  await page.click("#supQr img");
  await new Promise((r) => setTimeout(r, 200));
  const seen = await page.evaluate(() => ({
    pwned: window.pwned,
    inside: document.getElementById("supQr").children.length,
    tag: document.getElementById("supQr").firstElementChild.tagName,
    scripts: document.querySelectorAll("#support script, #support svg[onload], #support a").length,
  }));
  assert.deepEqual(seen, { pwned: undefined, inside: 1, tag: "IMG", scripts: 0 });
});
