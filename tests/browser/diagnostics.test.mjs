// The page's event log, the crash card and the diagnostics overlay in
// Chromium against the real program, on a temporary profile. Screenshots are
// kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const FALLBACK = "That did not go through. Check your connection and try again — nothing here has changed.";
const STOPPED = "The background part of the program has stopped. Close it and open it again.";

let browser;
let program;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchBrowser();
  program = await startProgram({ config: { language: "en" } });
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

async function started({ web = false, inject = "", ...options } = {}) {
  const tab = await openTab(browser, program.windowUrl, {
    ...options,
    before: async (page) => {
      await noMarketOpens(page);
      if (web) await page.addInitScript(() => (window.TOLMAR_WEB = true));
      if (inject) {
        await page.route(/127\.0\.0\.1:\d+\/(\?.*)?$/, async (route) => {
          const res = await route.fetch();
          const html = (await res.text()).replace("</head>", `<script>${inject}</script></head>`);
          await route.fulfill({ response: res, body: html });
        });
      }
    },
  });
  await startedAsBefore(tab.page);
  return tab;
}

const pageRows = (page) => page.evaluate(async () => (await import("/core/log.js")).events());
const flushed = (page) => page.evaluate(async () => (await import("/core/log.js")).flush(true));
const sharedRows = async () => (await (await program.api("/api/log?lines=4000")).json()).events;
// Every row the page wrote: faults force a send, which empties the buffer.
const logged = async (page) => {
  await flushed(page);
  return (await sharedRows()).filter((r) => r.src === "page");
};
const cards = (page) => page.locator("#crash").count();
const toastText = (page) => page.evaluate(() => document.getElementById("toast")?.textContent ?? "");
// An error nothing catches, thrown from a timer as a real fault would be.
const throwLater = (page, message) => page.evaluate((m) => setTimeout(() => { throw new Error(m); }), message);

test("the log: early rows, presses and the start reach the shared log", async () => {
  const tab = await started({ inject: "throw new TypeError('broken before the modules');" });
  const { page } = tab;
  await page.click("#btnIndicators .lbl");
  await page.keyboard.press("Escape");
  const rows = await pageRows(page);
  assert.ok(rows.some((r) => r.area === "press" && r.msg === "btnIndicators"), JSON.stringify(rows.filter((r) => r.area === "press")));
  const start = rows.find((r) => r.msg === "the page started");
  assert.equal(start.area, "start");
  assert.match(start.d.ua, /Chrome/);
  assert.match(start.d.size, /^\d+x\d+$/);
  assert.equal(typeof start.d.dpr, "number");
  await flushed(page);
  const shared = await sharedRows();
  const early = shared.find((r) => r.msg === "Uncaught TypeError: broken before the modules");
  assert.ok(early, "the early row is in the shared log");
  assert.equal(early.src, "page");
  assert.equal(early.area, "early");
  assert.match(early.d.mark, /^TypeError@/);
  await tab.close();
});

test("the log: rows not sent come back after a reload, behind the marker row", async () => {
  const tab = await started();
  const { page } = tab;
  await page.route("**/api/log", (route) => route.abort());
  await page.evaluate(async () => {
    const { step, flush } = await import("/core/log.js");
    for (let i = 0; i < 5; i++) step("test", `kept ${i}`);
    await flush(true);
  });
  await page.reload();
  await startedAsBefore(page);
  const rows = await pageRows(page);
  assert.match(rows[0].msg, /^--- \d+ event\(s\) from the run before this one ---$/);
  assert.equal(rows[0].n, 0);
  assert.ok(rows.some((r) => r.msg === "kept 4"));
  const numbers = rows.slice(1).map((r) => r.n);
  assert.deepEqual(numbers, [...numbers].sort((a, b) => a - b), "numbered on in order");
  await tab.close();
});

test("the card: one per fault in a row, noise and refused answers show none", async () => {
  const tab = await started();
  const { page } = tab;
  await throwLater(page, "boom one");
  await eventually(async () => (await cards(page)) === 1);
  await throwLater(page, "boom two");
  await eventually(async () => (await logged(page)).some((r) => r.msg.includes("boom two")));
  assert.equal(await cards(page), 1);
  const rows = await logged(page);
  const one = rows.filter((r) => r.msg.includes("boom one"));
  assert.deepEqual(one.map((r) => [r.lvl, r.area]), [["error", "window"]], "one row, not a second with area crash");
  assert.equal(await page.locator("#crash").textContent().then((s) => s.includes("boom")), false, "the card never shows the fault");
  await page.click("#crashHide");
  assert.equal(await cards(page), 0);
  await throwLater(page, "boom three");
  await eventually(async () => (await cards(page)) === 1);
  await page.click("#crashHide");

  // Noise: a warn row only.
  await throwLater(page, "ResizeObserver loop completed with undelivered notifications.");
  await eventually(async () => (await logged(page)).some((r) => r.msg.includes("ResizeObserver loop")));
  const noise = (await logged(page)).filter((r) => r.msg.includes("ResizeObserver loop"));
  assert.deepEqual(noise.map((r) => r.lvl), ["warn"]);
  assert.equal(await cards(page), 0);

  // A refused answer nobody handled: a toast with the server's sentence, or
  // the fallback for a technical one.
  const refuse = (body) =>
    page.route("**/api/folders", (route) => route.fulfill({ status: 404, contentType: "application/json", body: JSON.stringify(body) }), { times: 1 });
  const askUnhandled = () => page.evaluate(async () => {
    const { api } = await import("/core/data.js");
    setTimeout(() => api.folders());
  });
  await refuse({ error: "That saved run is not there any more." });
  await askUnhandled();
  assert.ok(await eventually(async () => (await toastText(page)) === "That saved run is not there any more."), await toastText(page));
  await refuse({ error: `The answer was ${"very ".repeat(40)}long.` });
  await askUnhandled();
  assert.ok(await eventually(async () => (await toastText(page)) === FALLBACK), await toastText(page));
  assert.equal(await cards(page), 0);
  const promise = (await logged(page)).filter((r) => r.area === "promise" && r.msg.startsWith("404 "));
  assert.equal(promise.length, 2);
  assert.equal(promise[0].lvl, "error");

  // After the page began to unload: logged and sent, no card.
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
  await throwLater(page, "boom while leaving");
  await eventually(async () => (await sharedRows()).some((r) => r.msg.includes("boom while leaving")));
  assert.equal(await cards(page), 0);
  await tab.close();
});

test("a lost server: its notice and no card; the card's reload button", async () => {
  const tab = await started();
  const { page } = tab;
  // Three requests in a row with no answer, the heartbeat's none either.
  const lose = async (p) => {
    await p.route("**/api/folders", (route) => route.abort());
    await p.route("**/api/alive*", (route) => route.abort());
    await p.evaluate(async () => {
      const { api } = await import("/core/data.js");
      for (let i = 0; i < 3; i++) await api.folders().catch(() => {});
    });
    await p.unroute("**/api/folders");
  };
  await lose(page);
  assert.equal(await page.isVisible("#goneNotice"), true, "the connection notice");
  assert.equal(await cards(page), 0, "a program not answering is no crash");
  // Its row waits in the page while the program is away, and is sent once it answers.
  const told = (rows) => rows.filter((r) => r.area === "crash" || (r.area === "net" && r.lvl === "warn")).map((r) => [r.lvl, r.msg]);
  assert.deepEqual(told(await pageRows(page)), [["warn", "the local server stopped answering"]]);
  await page.unroute("**/api/alive*");
  assert.ok(await eventually(async () => !(await page.isVisible("#goneNotice")), 8000), "it goes at the first answer");
  assert.deepEqual(told(await logged(page)), [["warn", "the local server stopped answering"]]);

  // The card's reload waits for the program to answer.
  await throwLater(page, "boom before a reload");
  await eventually(async () => (await cards(page)) === 1);
  await page.route("**/api/alive*", (route) => route.abort());
  await page.click("#crashReload");
  assert.ok(await eventually(async () => (await toastText(page)) === STOPPED));
  assert.equal(await cards(page), 1);
  await page.unroute("**/api/alive*");
  await Promise.all([page.waitForEvent("load"), page.click("#crashReload")]);
  await startedAsBefore(page);
  assert.equal(await cards(page), 0);
  await tab.close();

  // In web mode: a toast and a warn row, no card.
  const web = await started({ web: true });
  await lose(web.page);
  assert.ok(await eventually(async () => (await toastText(web.page)).startsWith("The server could not be reached.")));
  assert.equal(await cards(web.page), 0);
  // (the log is the program's: the desktop tab's rows above are in it too)
  const net = (await logged(web.page)).filter((r) => r.area === "net" && !r.msg.includes("local") && !r.msg.includes("again"));
  assert.deepEqual(net.map((r) => [r.lvl, r.msg]), [["warn", "the server stopped answering"]]);
  await web.close();
});

test("the card in English and Persian, with the console line in English", async () => {
  const tab = await started({ viewport: { width: 1100, height: 700 } });
  const { page } = tab;
  await throwLater(page, "boom for the picture");
  await eventually(async () => (await cards(page)) === 1);
  assert.equal(await page.locator("#crash .crashtitle").textContent(), "Sorry — something went wrong");
  assert.equal(await page.locator("#crashReload").textContent(), "Try reloading first");
  await page.screenshot({ path: join(SHOTS, "crash-card.png") });
  await page.click("#crashHide");

  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await throwLater(page, "boom in Persian");
  await eventually(async () => (await cards(page)) === 1);
  assert.equal(await page.locator("#crash .crashtitle").textContent(), "ببخشید — یه مشکلی پیش اومد");
  assert.equal(await page.locator("#crashHide").textContent(), "به گشتن ادامه بده");
  const text = await page.locator("#crash").textContent();
  assert.equal(/[A-Za-z]{3}/.test(text), false, text);
  assert.ok(tab.consoleErrors.some((m) => m.startsWith("Quorvant: Uncaught Error: boom in Persian")), tab.consoleErrors.join("\n"));
  await page.screenshot({ path: join(SHOTS, "crash-card-fa.png") });
  await tab.close();
});

const overlayOpen = (page) => page.evaluate(() => document.getElementById("diagOverlay")?.hidden === false);
const chord = (page, key = "ی") =>
  page.evaluate((k) => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: k, code: "KeyD", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
  }, key);

test("the overlay: a freeze and its notice, the chord over a sheet, faults newest first", async () => {
  const tab = await started({ timezoneId: "Asia/Tehran", viewport: { width: 1100, height: 760 } });
  const { page } = tab;
  await page.evaluate(() => {
    const until = performance.now() + 1000;
    while (performance.now() < until);
  });
  assert.ok(await eventually(() => page.evaluate(() => document.getElementById("diagToast")?.classList.contains("on"))));
  const slow = await page.evaluate(() => JSON.parse(localStorage.getItem("diag.slow.v1")));
  const freeze = slow.find((r) => r.kind === "freeze");
  assert.ok(freeze && freeze.ms >= 750, JSON.stringify(slow));
  assert.match(await page.locator("#diagToast").textContent(), /^⏱ \d+ms — .+\. Ctrl\+Shift\+D$/);

  await throwLater(page, "first fault <img src=x onerror=window.__hit=1><b>bold</b>");
  await eventually(async () => (await cards(page)) === 1);
  await page.click("#crashHide");
  await throwLater(page, "second fault");
  await eventually(async () => (await cards(page)) === 1);
  await page.click("#crashHide");

  await page.click("#btnSettings");
  await eventually(() => page.evaluate(() => !document.getElementById("settings").classList.contains("hidden")));
  await chord(page);
  assert.ok(await eventually(() => overlayOpen(page)));
  const faults = await page.$$eval("#diagOverlay .diagtbl:first-of-type tbody tr", (trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
  );
  assert.match(faults[0][2], /second fault/);
  assert.equal(faults[1][2], "Uncaught Error: first fault <img src=x onerror=window.__hit=1><b>bold</b>");
  assert.equal(faults[0][1], "page");
  assert.equal(await page.locator("#diagOverlay img, #diagOverlay td b").count(), 0, "a message is text, never markup");
  const red = await page.$eval("#diagOverlay .diagtbl td.mark", (td) => getComputedStyle(td).color);
  assert.equal(red, "rgb(255, 107, 107)");
  const sharedTime = faults[0][3];
  await page.screenshot({ path: join(SHOTS, "diag-overlay.png") });

  // The buttons work over the open sheet.
  await page.click("#diagClose");
  assert.equal(await overlayOpen(page), false);

  // The shared log counts seconds: the time of day is the page's zone's.
  const sharedT = (await sharedRows()).filter((r) => r.msg === "Uncaught Error: second fault").at(-1).t;
  const local = (ms) => page.evaluate((v) => new Date(v).toLocaleTimeString("en-GB", { hour12: false }), ms);
  assert.equal(sharedTime, await local(Math.floor(sharedT) * 1000));

  // With the log refused, the page's own unsent rows (counting milliseconds)
  // at their own times of day.
  await page.route("**/api/log*", (route) => route.abort());
  await throwLater(page, "fault while the log is away");
  await eventually(async () => (await cards(page)) === 1);
  await page.click("#crashHide");
  await chord(page, "D");
  await eventually(() => overlayOpen(page));
  const own = await page.$$eval("#diagOverlay .diagtbl:first-of-type tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.match(own[0][2], /fault while the log is away/);
  const ownT = (await pageRows(page)).filter((r) => r.lvl === "error").at(-1).t;
  assert.ok(ownT > 1e11);
  assert.equal(own[0][3], await local(ownT));
  await page.unroute("**/api/log*");
  // Escape closes the overlay alone: the settings sheet under it stays.
  await page.keyboard.press("Escape");
  assert.equal(await overlayOpen(page), false, "Escape closes the overlay");
  assert.equal(await page.evaluate(() => !document.getElementById("settings").classList.contains("hidden")), true, "the sheet under it stays open");

  // In Persian.
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await chord(page);
  await eventually(() => overlayOpen(page));
  assert.equal(await page.locator("#diagSave").textContent(), "ذخیره در فایل");
  await page.screenshot({ path: join(SHOTS, "diag-overlay-fa.png") });
  await tab.close();
});

test("the overlay's buttons: save to a file, copy, clear", async () => {
  const tab = await started({ permissions: ["clipboard-read", "clipboard-write"] });
  const { page } = tab;
  await page.evaluate(async () => (await import("/replay/clock.js")).diagRecord("op", "render chart", 321));
  await page.keyboard.press("Control+Shift+KeyD");
  await eventually(() => overlayOpen(page));

  await page.click("#diagSave");
  assert.ok(await eventually(async () => (await page.locator("#diagSave").textContent()) === "Saved"));
  const said = await toastText(page);
  assert.match(said, /^Saved to /);
  const path = said.slice("Saved to ".length);
  assert.ok(path.startsWith(program.base) && existsSync(path), path);
  const report = readFileSync(path, "utf8");
  assert.match(report, /^Tolmar diagnostics\nversion /);
  assert.match(report, /   321 ms  op        render chart/);

  await page.click("#diagCopy");
  assert.ok(await eventually(async () => (await page.locator("#diagCopy").textContent()) === "Copied"));
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^Tolmar diagnostics\n/);
  await page.evaluate(() => (navigator.clipboard.writeText = () => Promise.reject(new DOMException("refused", "NotAllowedError"))));
  await page.click("#diagCopy");
  assert.ok(await eventually(async () => (await page.locator("#diagCopy").textContent()) === "Select the table and copy it"));

  await page.click("#diagClear");
  assert.equal(await overlayOpen(page), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("diag.slow.v1")), null);
  await tab.close();
});
