// The page as a trader meets it, in Chromium against the real program: the
// spot ticket kept through a reload and a saved run's opening, a saved run's
// indicators not doubled, the data window's moving average in prices, the
// account settings card that sets the balance and the leverage the next
// trade uses and says why it refuses a value, the windows' buttons that say
// they are not available yet, and the page opened without the window key.
//
// Screenshots (English and Persian) are kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore } from "./harness.mjs";
import { legMinutes, storeBeforeStart } from "./store.mjs";

const SHOTS = join(ROOT, "build/browser-shots");

let held;
let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  const store = storeBeforeStart("tolmar-trader-", "[]\n");
  held = store.dir;
  store.fill("EURUSD", legMinutes(108000, 1));
  store.fill("BTCUSD", legMinutes(6700000, 100));
  program = await startProgram({ config: { language: "en" }, env: store.env });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (held) rmSync(held, { recursive: true, force: true });
});

const setLanguage = (code) =>
  program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language: code }) });

async function started(page) {
  await startedAsBefore(page);
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
}

async function openOn(page, symbol) {
  await page.evaluate((s) => window.APP.selectSymbol(s, { quiet: true }), symbol);
  await page.waitForFunction((s) => window.APP.S.inst?.symbol === s && window.APP.S.acc?.bid > 0, symbol, { timeout: 10000 });
}

const ticket = (page) =>
  page.evaluate(() => ({
    symbol: window.APP.S.inst?.symbol,
    mode: window.APP.S.marketMode,
    crypto: document.body.classList.contains("crypto"),
    buy: document.getElementById("btnBuy").textContent,
  }));

test("the spot ticket stays the spot ticket after a reload and after a saved run opens; a run's four indicators stay four", async () => {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1600, height: 1000 } });
  const { page } = tab;
  await started(page);
  await openOn(page, "BTCUSD");
  const spot = await ticket(page);
  assert.deepEqual(spot, { symbol: "BTCUSD", mode: "crypto", crypto: true, buy: "Long" });

  await page.evaluate(async () => {
    const { wearIndicator } = await import("/indicators/indicatorui.js");
    for (const period of [10, 20, 50]) wearIndicator({ kind: "sma", params: { period } });
    wearIndicator({ kind: "rsi", params: {} });
    window.APP.render();
    window.APP.autosave();
  });
  await page.reload();
  await started(page);
  await page.waitForFunction(() => window.APP.S.inst?.symbol === "BTCUSD" && window.APP.S.acc?.bid > 0, null, { timeout: 10000 });
  assert.deepEqual(await ticket(page), spot, "after a reload");
  assert.equal(await page.evaluate(() => window.APP.chart.indicators.length), 4, "after a reload");
  await page.screenshot({ path: join(SHOTS, "trader-ticket-reloaded-en.png") });

  // A saved run opened twice over the same chart: still the spot ticket and four indicators.
  const record = await page.evaluate(() => window.APP.snapshot());
  await page.evaluate(() => window.APP.selectSymbol("EURUSD", { quiet: true }));
  await page.waitForFunction(() => window.APP.S.inst?.symbol === "EURUSD");
  assert.equal((await ticket(page)).mode, "forex");
  for (let i = 0; i < 2; i++) assert.equal(await page.evaluate((r) => window.APP.applySnapshot(r, { run: true }), record), true);
  assert.deepEqual(await ticket(page), spot, "after a saved run opens");
  assert.equal(await page.evaluate(() => window.APP.chart.indicators.length), 4, "after a saved run opens twice");

  await setLanguage("fa");
  await page.reload();
  await started(page);
  await page.waitForFunction(() => window.APP.S.inst?.symbol === "BTCUSD" && window.APP.S.acc?.bid > 0, null, { timeout: 10000 });
  const fa = await ticket(page);
  assert.equal(fa.mode, "crypto");
  assert.equal(fa.crypto, true);
  await page.screenshot({ path: join(SHOTS, "trader-ticket-reloaded-fa.png") });
  await setLanguage("en");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the data window writes a moving average as a price, as the bars are written, and an oscillator in its own figures", async () => {
  for (const lang of ["en", "fa"]) {
    await setLanguage(lang);
    const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1600, height: 1000 } });
    const { page } = tab;
    await started(page);
    await openOn(page, "BTCUSD");
    const rows = await page.evaluate(async () => {
      const { wearIndicator } = await import("/indicators/indicatorui.js");
      window.APP.chart.indicators.length = 0;
      wearIndicator({ kind: "sma", params: { period: 20 } });
      wearIndicator({ kind: "rsi", params: {} });
      window.APP.render();
      window.APP.chart.draw();
      const box = document.getElementById("dataWin");
      box.hidden = false;
      const { fillDataWindow } = await import("/trade/ticketui.js");
      const bar = window.APP.chart.all.at(-2);
      fillDataWindow(bar);
      const i = window.APP.chart.all.length - 2;
      const sma = window.APP.chart.indicators[0].full.lines[0].values[i];
      const digits = (s) => s.replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).replace(/\u066B/g, ".").replace(/[\u066C,]/g, "");
      const cells = [...box.querySelectorAll(".dw-k")].map((k) => [k.textContent, digits(k.nextElementSibling.textContent)]);
      return { cells, sma: (sma * window.APP.S.inst.point).toFixed(window.APP.S.inst.digits), close: (bar.c * window.APP.S.inst.point).toFixed(2) };
    });
    // After O, H, L, C and the volume: the average, then the oscillator.
    const [average, oscillator] = rows.cells.slice(5).map(([, v]) => v);
    assert.equal(rows.cells.length, 7, `${lang}: ${JSON.stringify(rows.cells)}`);
    assert.equal(average, rows.sma, `${lang}: ${JSON.stringify(rows.cells)}`);
    assert.ok(Math.abs(Number(average) - Number(rows.close)) < Number(rows.close) * 0.05, `${lang}: the average sits by the price ${rows.close}`);
    assert.ok(Number(oscillator) > 0 && Number(oscillator) < 100, `${lang}: the RSI keeps its own figures: ${oscillator}`);
    await page.screenshot({ path: join(SHOTS, `trader-datawindow-${lang}.png`) });
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  }
  await setLanguage("en");
});

test("the settings button opens the account card: a refused value says why; balance and leverage set there are what the next trade uses", async () => {
  for (const lang of ["en", "fa"]) {
    await setLanguage(lang);
    const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1000, height: 700 } });
    const { page } = tab;
    await started(page);
    await openOn(page, "EURUSD");
    await page.click("#btnSettings");
    await page.waitForFunction(() => !document.getElementById("settings").classList.contains("hidden"));
    assert.equal(await page.inputValue("#setBalance"), "10000");
    assert.equal(await page.inputValue("#setLeverage"), "100");

    await page.fill("#setBalance", "0");
    await page.click("#setApply");
    const refused = await page.textContent("#setSaid");
    assert.equal(refused, lang === "en" ? "A starting balance has to be more than nothing." : "موجودی اول باید بیشتر از هیچ باشه.");
    assert.equal(await page.evaluate(() => window.APP.S.acc.startBalance), 10000, "nothing changed");
    await page.screenshot({ path: join(SHOTS, `trader-settings-refused-${lang}.png`) });

    await page.fill("#setBalance", "5000");
    await page.fill("#setLeverage", "50");
    await page.click("#setApply");
    const restarted = lang === "en" ? "Account restarted with the new settings" : "حساب با تنظیمات تازه از نو شروع شد";
    await page.waitForFunction((said) => document.getElementById("setSaid").textContent === said, restarted);
    assert.equal(await page.evaluate(() => window.APP.S.acc.startBalance), 5000);
    await page.screenshot({ path: join(SHOTS, `trader-settings-${lang}.png`) });
    await page.click("#settings [data-close]");

    const after = await page.evaluate(() => {
      const acc = window.APP.S.acc;
      const p = acc.market(1, 1);
      return { balance: acc.balance, leverage: acc.leverage, margin: acc.margin, price: acc.toPrice(p.open), contract: acc.inst.contract };
    });
    assert.equal(after.leverage, 50);
    // One lot at 1 to 50: a fiftieth of its worth (at the bid it is valued at).
    assert.ok(Math.abs(after.margin / ((after.contract * after.price) / 50) - 1) < 0.002, JSON.stringify(after));
    assert.ok(after.balance <= 5000 && after.balance > 4990, JSON.stringify(after));
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  }
  await setLanguage("en");
});

test("each window's button opens its window or says it is not available yet, never nothing", async () => {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1600, height: 1000 } });
  const { page } = tab;
  await started(page);
  await openOn(page, "EURUSD");
  const doors = [
    ["btnJournal", "journal", "Journal"],
    ["btnAnalysis", "analysis", "Trade Analysis"],
    ["btnLab", "lab", "Lab"],
    ["btnProp", "prop", "Prop challenge"],
    ["btnChallenge", "challenge", "Challenge"],
    ["btnBlind", "blind", "Blind"],
    ["btnProfile", "welcome", "Your account"],
  ];
  // Every text the toast shows from here on: a toast of the page's own
  // (the session kept by another tab, say) may take the box a moment after
  // the button's.
  await page.evaluate(() => {
    const box = document.getElementById("toast");
    window.__toasts = [];
    new MutationObserver(() => window.__toasts.push(box.textContent.replace(/[\u2066-\u2069]/g, ""))).observe(box, { childList: true, characterData: true, subtree: true });
  });
  for (const [id, sheet, name] of doors) {
    const before = await page.evaluate(() => {
      document.getElementById("toast").hidden = true;
      for (const m of document.querySelectorAll(".modal")) m.classList.add("hidden");
      return window.__toasts.length;
    });
    await page.click(`#${id}`);
    const said = () => page.evaluate((n) => window.__toasts.slice(n), before);
    const answered = await eventually(async () => {
      const shown = await page.evaluate((s) => document.getElementById(s)?.classList.contains("hidden") === false, sheet);
      return shown || (await said()).includes(`${name} is not available yet`);
    }, 3000);
    assert.ok(answered, `${id}: the toast said «${(await said()).join("», «")}»`);
  }
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("opened at the bare address, without the window key, the page says where it opens and asks nothing", async () => {
  const tab = await openTab(browser, program.url, { viewport: { width: 1000, height: 700 } });
  const { page } = tab;
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  const seen = await page.evaluate(() => ({
    title: document.getElementById("noDataTitle").textContent,
    hint: document.getElementById("noDataHint").textContent,
    download: document.getElementById("btnDownloadHere").hidden,
    asking: document.getElementById("pickLang")?.hidden === false,
    toast: document.getElementById("toast").hidden ? "" : document.getElementById("toast").textContent,
  }));
  assert.equal(seen.title, "This page opens in Tolmar's own window");
  assert.match(seen.hint, /launch page/);
  assert.equal(seen.download, true, "no download button that cannot work");
  assert.equal(seen.asking, false, "the language is not asked");
  assert.doesNotMatch(seen.toast, /401/);
  await page.screenshot({ path: join(SHOTS, "trader-nokey-en.png") });
  await tab.close();
});
