// The folder cards and the language buttons in Chromium against the real
// program, on a temporary profile and home: cards drawn in places the test
// mounts for a folder where it started, one moved and one gone; putting back,
// the picker that cannot be offered, an open the system refuses, web mode,
// and a language change with the back end running and stopped.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, chmodSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { startProgram, launchBrowser, openTab, eventually, noStartPicker } from "./harness.mjs";

let program;
let browser;
let moved;
let shots;

before(async () => {
  // A search path without the desktop's opener: opening a folder is refused.
  const noOpener = mkdtempSync(join(tmpdir(), "tolmar-path-"));
  const base = mkdtempSync(join(tmpdir(), "tolmar-folders-"));
  moved = join(base, "My indicators");
  shots = join(base, "Pictures of mine");
  mkdirSync(moved, { recursive: true });
  chmodSync(moved, 0o700);
  mkdirSync(shots, { recursive: true });
  program = await startProgram({
    env: { PATH: noOpener },
    config: { language: "en", indicators_dir: moved, shot_dir: shots, export_dir: join(base, "unplugged", "Export") },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const started = async (page) => {
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await noStartPicker(page);
};

// The page as its boot leaves it once started (the boot itself is built
// elsewhere): the start-up cover gone.
const shown = (page) => page.evaluate(() => document.documentElement.removeAttribute("data-booting"));

// Mounts the three card places (and one nobody lists) in a panel of their
// own and draws them.
async function mountCards(page) {
  await shown(page);
  await page.evaluate(async () => {
    document.getElementById("cardsUnderTest")?.remove();
    const panel = document.createElement("div");
    panel.id = "cardsUnderTest";
    panel.style.cssText = "position:fixed;inset:20px auto auto 20px;width:520px;display:grid;gap:10px;z-index:50";
    for (const id of ["shots", "export", "indicators", "elsewhere"]) {
      const place = document.createElement("div");
      place.setAttribute("data-foldercard", id);
      panel.append(place);
    }
    document.body.append(panel);
    const ui = await import("/shell/settingsui.js");
    await ui.drawFolders(panel);
  });
}

const cardOf = (page, id) => page.locator(`#cardsUnderTest [data-folder="${id}"]`);
const said = (page, id) => cardOf(page, id).locator(".fsaid");

test("the cards show where each folder is, and whether it moved or has gone", async () => {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 600, height: 900 } });
  const { page } = tab;
  await started(page);
  await mountCards(page);
  assert.equal(await cardOf(page, "shots").locator(".fstate").textContent(), "you moved it");
  assert.equal(await cardOf(page, "export").locator(".fstate").textContent(), "cannot be found");
  assert.equal(await cardOf(page, "indicators").locator(".fstate").textContent(), "you moved it");
  assert.equal(await cardOf(page, "shots").locator(".fpathbig").textContent(), shots);
  assert.ok(await cardOf(page, "export").locator(".ffoot.warn").isVisible());
  assert.equal(await page.locator('#cardsUnderTest [data-foldercard="elsewhere"]').innerHTML(), "", "a place nobody lists stays empty");
  await page.locator("#cardsUnderTest").screenshot({ path: join(tmpdir(), "tolmar-folder-cards.png") });

  // With no picker to offer, choosing only warns.
  await cardOf(page, "shots").locator('[data-fdo="pick"]').click();
  assert.equal(await said(page, "shots").textContent(), "This computer cannot open the folder picker.");
  assert.ok(!tab.requests.some((r) => r.url.includes("/api/pickfolder")));

  // An open the system refuses says its sentence.
  await cardOf(page, "shots").locator('[data-fdo="open"]').click();
  await eventually(async () => (await said(page, "shots").textContent()) === "That folder cannot be used. Choose another one.");
  assert.equal(await said(page, "shots").textContent(), "That folder cannot be used. Choose another one.");
  assert.ok(await said(page, "shots").evaluate((el) => el.classList.contains("warn") && !el.hidden));

  // Putting back sends the box's answer and redraws.
  await cardOf(page, "indicators").locator(".fbring input").check();
  await cardOf(page, "indicators").locator('[data-fdo="back"]').click();
  await eventually(async () => (await cardOf(page, "indicators").locator(".fstate").textContent()) === "in its usual place");
  const back = tab.requests.filter((r) => r.url.includes("/api/setfolder")).map((r) => JSON.parse(r.postData));
  assert.deepEqual(back, [{ id: "indicators", dir: "", bring: true }]);
  await cardOf(page, "export").locator('[data-fdo="back"]').click();
  await eventually(async () => (await cardOf(page, "export").locator(".fstate").textContent()) === "in its usual place");
  assert.deepEqual(JSON.parse(tab.requests.filter((r) => r.url.includes("/api/setfolder")).at(-1).postData), {
    id: "export",
    dir: "",
    bring: false,
  });
  assert.equal(await page.locator("#toast").textContent(), "Put back to where it started.");
  await page.locator("#cardsUnderTest").screenshot({ path: join(tmpdir(), "tolmar-folder-cards-back.png") });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the back end's words and paths are set as text", async () => {
  const tab = await openTab(browser, program.windowUrl, {
    before: (page) =>
      page.route("**/api/openfolder", (route) =>
        route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ error: "<b>bold</b> & <i>not</i>" }) }),
      ),
  });
  const { page } = tab;
  await started(page);
  await mountCards(page);
  await cardOf(page, "shots").locator('[data-fdo="open"]').click();
  await eventually(async () => (await said(page, "shots").textContent()) !== "");
  assert.equal(await said(page, "shots").textContent(), "<b>bold</b> & <i>not</i>");
  assert.equal(await said(page, "shots").locator("b").count(), 0);
  await tab.close();
});

test("the page's handle hands out the cards' drawing, and only in web mode does the start keep the served build", async () => {
  const version = (await (await program.api("/api/config")).json()).version;
  assert.ok(version, "the program names its version");
  const kept = (page) =>
    page.evaluate(async () => {
      await new Promise((resolve) => {
        const done = () => (document.getElementById("tbVer")?.textContent ? resolve() : setTimeout(done, 50));
        done();
      });
      return (await import("/core/webmode.js")).bootedWith("");
    });
  let tab = await openTab(browser, program.windowUrl);
  await started(tab.page);
  assert.equal(
    await tab.page.evaluate(async () => window.APP.drawFolders === (await import("/shell/settingsui.js")).drawFolders),
    true,
  );
  assert.equal(await kept(tab.page), "", "nothing kept outside web mode");
  await tab.close();

  tab = await openTab(browser, program.windowUrl, { before: (page) => page.addInitScript(() => (window.TOLMAR_WEB = true)) });
  await started(tab.page);
  assert.equal(await kept(tab.page), version);
  await tab.close();
});

test("in web mode the places stay empty", async () => {
  const tab = await openTab(browser, program.windowUrl, {
    before: (page) => page.addInitScript(() => (window.TOLMAR_WEB = true)),
  });
  const { page } = tab;
  await started(page);
  await mountCards(page);
  assert.equal(await page.locator("#cardsUnderTest").evaluate((el) => el.textContent), "");
  assert.ok(!tab.requests.some((r) => r.url.includes("/api/folders")));
  await tab.close();
});

test("a language button keeps the choice and reloads; with the back end stopped it says so and stays", async () => {
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  await started(page);
  await page.evaluate(() => (window.__stayedHere = true));
  await Promise.all([
    page.waitForEvent("load"),
    page.evaluate(() => document.querySelector('[data-setlang="fa"]').click()),
  ]);
  assert.equal(await page.evaluate(() => window.__stayedHere ?? false), false, "the page reloaded");
  const config = await (await program.api("/api/config")).json();
  assert.equal(config.language, "fa");
  await started(page);

  await shown(page);
  await program.stop({ hold: true });
  await page.evaluate(() => (window.__stayedHere = true));
  await page.evaluate(() => document.querySelector('[data-setlang="en"]').click());
  await page.locator("#toast:not([hidden])").waitFor({ timeout: 10000 });
  const toast = await page.locator("#toast").textContent();
  const stopped = await page.evaluate(async () => {
    const { t } = await import("/core/i18n.js");
    return t("The background part of the program has stopped. Close it and open it again.");
  });
  assert.equal(toast, stopped);
  assert.equal(await page.evaluate(() => window.__stayedHere), true, "no reload");
  await page.screenshot({ path: join(tmpdir(), "tolmar-language-stopped.png") });
  await tab.close();
});
