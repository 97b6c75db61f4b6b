// The page's start against the real program: the language asked on a first
// run and kept, Persian applied, the market opened (the autosave, else
// EURUSD, else the first with bars, at two thirds of its history), the
// nothing-downloaded and drive-gone cards, the reload after adopted
// preferences, and the failed starts. Neighbours are watched through
// stand-ins served in place of their modules.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");
const MONDAY = Date.UTC(2024, 5, 3) / 1000;

let browser;
const programs = [];

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const p of programs) await p.stop();
});

async function program(config) {
  const p = await startProgram(config === undefined ? {} : { config });
  programs.push(p);
  return p;
}

// Three days of flat-ish minutes for a symbol, merged through the store.
function fill(p, symbol, start = 108000) {
  const n = 3 * 1440;
  const out = Buffer.alloc(n * 28);
  for (let i = 0; i < n; i++) {
    const o = start + (i % 30) - 15;
    const at = i * 28;
    out.writeUInt32LE(MONDAY + 60 * i, at);
    out.writeInt32LE(o, at + 4);
    out.writeInt32LE(o + 6, at + 8);
    out.writeInt32LE(o - 6, at + 12);
    out.writeInt32LE(o + 2, at + 16);
    out.writeUInt32LE(8, at + 20);
    out.writeUInt32LE(12, at + 24);
  }
  const file = join(p.base, `${symbol}.bin`);
  writeFileSync(file, out);
  execFileSync(FILL, [symbol, file], { env: { ...process.env, QUORVANT_DATA: p.data } });
}

// The rest of what the page imports of the sessions module, for its stand-ins.
const SESSIONS_REST = `export function snapshot() {} export function applySnapshot() {} export function autosave() {}
  export function useSeam() {} export function keepSession() {} export function putSessionBack() {}
  export async function askBeforeWipe() { return true; }`;

// A module served in place of the page's own.
const standIn = (page, name, source) =>
  page.route(new RegExp(`/${name}\\.js$`), (route) => route.fulfill({ status: 200, contentType: "text/javascript", body: source }));

const started = (page) => page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });

const look = (page) =>
  page.evaluate(() => ({
    inst: window.APP.S.inst?.symbol ?? null,
    now: window.APP.S.now,
    card: document.getElementById("noData").hidden ? null : document.getElementById("noDataHint").textContent,
    title: document.getElementById("noDataTitle").textContent,
    download: !document.getElementById("btnDownloadHere").hidden,
  }));

test("a first run asks the language, keeps it in config.json and never asks again", async () => {
  const p = await program();
  const tab = await openTab(browser, p.windowUrl);
  const { page } = tab;
  await page.waitForSelector("#pickLang:not([hidden])");
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.dataset.asking, document.documentElement.hasAttribute("data-booting")]),
    ["1", false],
  );
  await page.screenshot({ path: join(SHOTS, "boot-language.png") });
  await page.click('#pickLang [data-lang="en"]');
  await started(page);
  assert.equal(await page.evaluate(() => document.getElementById("pickLang").hidden), true);
  await eventually(() => JSON.parse(readFileSync(join(p.profile, "config.json"), "utf8")).language === "en");
  await tab.close();

  const again = await openTab(browser, p.windowUrl);
  await started(again.page);
  assert.equal(await again.page.evaluate(() => document.getElementById("pickLang").hidden), true);
  await again.close();
});

test("a configured Persian applies without asking: regions right to left, later markup translated", async () => {
  const p = await program({ language: "fa" });
  const tab = await openTab(browser, p.windowUrl, { viewport: { width: 1280, height: 800 } });
  const { page } = tab;
  await started(page);
  const state = await page.evaluate(async () => {
    const late = document.createElement("div");
    late.textContent = "Watchlist";
    document.body.append(late);
    await new Promise((r) => setTimeout(r, 50));
    return {
      lang: document.documentElement.lang,
      rootDir: getComputedStyle(document.documentElement).direction,
      fa: document.body.classList.contains("fa"),
      paneDir: getComputedStyle(document.getElementById("paneWatch")).direction,
      asked: !document.getElementById("pickLang").hidden,
      download: document.getElementById("btnDownloadHere").textContent,
      late: late.textContent,
    };
  });
  assert.deepEqual(state, {
    lang: "fa",
    rootDir: "ltr",
    fa: true,
    paneDir: "rtl",
    asked: false,
    download: "همین الان دانلودش کن",
    late: "واچ‌لیست",
  });
  await page.screenshot({ path: join(SHOTS, "boot-persian.png") });
  await tab.close();
});

test("an empty store shows the nothing-downloaded card, queues the picker and still starts autosaving", async () => {
  const p = await program({ language: "en" });
  const tab = await openTab(browser, p.windowUrl, {
    before: (page) =>
      standIn(
        page,
        "sessions",
        `export const calls = (window.__sessions = []);
         export async function restoreAutosave() { calls.push("restore"); return false; }
         export function startAutosave() { calls.push("start"); }
         ${SESSIONS_REST}`,
      ),
  });
  const { page } = tab;
  await started(page);
  const s = await look(page);
  assert.equal(s.inst, null);
  assert.equal(s.card, "Nothing has been downloaded yet. Pick an instrument below to start.");
  assert.equal(s.download, true);
  assert.deepEqual(await page.evaluate(() => window.__sessions), ["restore", "start"]);
  await page.screenshot({ path: join(SHOTS, "boot-nothing-yet.png") });
  await tab.close();
});

test("with the picker closed on an empty store, the card's Download it now opens the picker again", async () => {
  const p = await program({ language: "en" });
  const tab = await openTab(browser, p.windowUrl);
  const { page } = tab;
  try {
    await started(page);
    await page.waitForSelector("#picker:not(.hidden)", { timeout: 10000 });
    await page.click("#picker header [data-close]");
    assert.equal(await page.isHidden("#picker"), true);
    const s = await look(page);
    assert.equal(s.inst, null);
    assert.equal(s.download, true);
    await page.click("#btnDownloadHere");
    assert.equal(await page.isVisible("#picker"), true, "the button opens the picker");
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }
});

test("the drive-gone card when the history drive is unplugged", async () => {
  const p = await program({ language: "en" });
  const tab = await openTab(browser, p.windowUrl, {
    before: (page) =>
      page.route(/\/api\/config$/, async (route) => {
        if (route.request().method() !== "GET") return route.continue();
        const answer = await route.fetch();
        const body = { ...(await answer.json()), history_unplugged: true };
        return route.fulfill({ response: answer, body: JSON.stringify(body) });
      }),
  });
  await started(tab.page);
  const s = await look(tab.page);
  assert.equal(s.title, "Your history cannot be reached");
  assert.match(s.card, /^Your history is on a drive this computer cannot see right now/);
  assert.equal(s.download, false);
  await tab.close();
});

test("boot opens the autosave, else EURUSD, else the first instrument with bars, at two thirds of its history", async () => {
  const p = await program({ language: "en" });
  fill(p, "GBPUSD", 127000);
  let tab = await openTab(browser, p.windowUrl, { viewport: { width: 1280, height: 800 } });
  await started(tab.page);
  await eventually(async () => (await look(tab.page)).inst === "GBPUSD", 10000);
  const instruments = await (await p.api("/api/instruments")).json();
  const gbp = instruments.instruments.find((r) => r.symbol === "GBPUSD");
  const want = Math.round(gbp.first + (gbp.last - gbp.first) * 0.66);
  await eventually(async () => Math.abs((await look(tab.page)).now - want) <= 60, 10000);
  const s = await look(tab.page);
  assert.ok(Math.abs(s.now - want) <= 60, `the replay at ${s.now}, two thirds at ${want}`);
  assert.equal(s.card, null);
  assert.equal(await tab.page.textContent("#symbolName"), "GBPUSD");
  await tab.page.waitForTimeout(300);
  await tab.page.screenshot({ path: join(SHOTS, "boot-started-en.png") });
  await tab.close();

  fill(p, "EURUSD");
  tab = await openTab(browser, p.windowUrl);
  await started(tab.page);
  await eventually(async () => (await look(tab.page)).inst === "EURUSD", 10000);
  await tab.close();

  tab = await openTab(browser, p.windowUrl, {
    before: (page) =>
      standIn(
        page,
        "sessions",
        `export async function restoreAutosave() { return true; }
         export function startAutosave() {} ${SESSIONS_REST}`,
      ),
  });
  await started(tab.page);
  assert.equal((await look(tab.page)).inst, null, "the autosave opened in place of EURUSD");
  await tab.close();
});

test("adopted preferences reload the tab once; with session storage refused the start goes on", async () => {
  const p = await program({ language: "en" });
  const prefs = `export async function adoptPrefs() { return 2; }
    export function keepToTheAccount() { return false; } export function startMirroring() {}
    export function storeIsMine() { return true; } export async function sendPrefsNow() {}`;
  const tab = await openTab(browser, p.windowUrl, { before: (page) => standIn(page, "prefs", prefs) });
  await started(tab.page);
  const loads = tab.requests.filter((r) => new URL(r.url).pathname === "/" && r.method === "GET").length;
  assert.equal(loads, 2, "the first start reloads once");
  await tab.page.reload();
  await started(tab.page);
  const after = tab.requests.filter((r) => new URL(r.url).pathname === "/" && r.method === "GET").length;
  assert.equal(after, 3, "a second adoption in the tab does not reload again");
  await tab.close();

  const refused = await openTab(browser, p.windowUrl, {
    before: async (page) => {
      await standIn(page, "prefs", prefs);
      await page.addInitScript(() => {
        Object.defineProperty(window, "sessionStorage", {
          configurable: true,
          get() {
            throw new DOMException("The operation is insecure.", "SecurityError");
          },
        });
      });
    },
  });
  await started(refused.page);
  const pages = refused.requests.filter((r) => new URL(r.url).pathname === "/" && r.method === "GET").length;
  assert.equal(pages, 1);
  await refused.close();
});

test("a server that does not answer gives the failure text and the crash card; a storage refusal the crash card alone", async () => {
  const p = await program({ language: "en" });
  const crashes = (tab) => tab.consoleErrors.filter((e) => e.startsWith("Quorvant: "));
  const tab = await openTab(browser, p.windowUrl, {
    before: (page) => page.route(/\/api\/instruments$/, (route) => route.abort("connectionrefused")),
  });
  await started(tab.page);
  const s = await look(tab.page);
  assert.match(s.card, /^Could not reach the local server: /);
  assert.ok(crashes(tab).some((e) => e.includes("the local server did not answer at start-up")), tab.consoleErrors.join("\n"));
  assert.equal(await tab.page.locator("#crash").count(), 1);
  await tab.close();

  const refused = await openTab(browser, p.windowUrl, {
    before: (page) =>
      page.addInitScript(() => {
        const real = window.fetch;
        window.fetch = (url, init) =>
          String(url).includes("/api/instruments")
            ? Promise.reject(new DOMException("The quota has been exceeded.", "QuotaExceededError"))
            : real(url, init);
      }),
  });
  await started(refused.page);
  assert.equal((await look(refused.page)).card, null);
  assert.equal(crashes(refused).length, 1);
  await refused.close();
});

test("the launch page a windowless copy prints takes a browser on to the page, with this run's key", async () => {
  const p = await program({ language: "en" });
  const file = /^Open this page in a browser: file:\/\/(\S+\.html)\s*$/m.exec(p.stdout())?.[1];
  assert.ok(file, p.stdout());
  // Opened as a person would open the file: the browser calls the step
  // from the file to the program's address a cross-site navigation.
  const tab = await openTab(browser, `file://${file}`);
  try {
    // The page starts only once its own requests, with the key, were answered.
    await started(tab.page);
    assert.equal(new URL(tab.page.url()).origin, new URL(p.url).origin);
    assert.deepEqual(tab.pageErrors, []);
    assert.equal(p.stderr().includes("refused GET /"), false, p.stderr());
  } finally {
    await tab.close();
  }
});
