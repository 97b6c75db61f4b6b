// A store of fixture minutes for the page's chart tests: two days of EURUSD
// minutes from Monday 2024-06-03 that rise and fall in 15-minute legs, put
// into a started program's store through the store's own merge.
import { before, after } from "node:test";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, startProgram, launchBrowser, openTab, noMarketOpens, startedAsBefore } from "./harness.mjs";

export const SHOTS = join(ROOT, "build/browser-shots");

const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");
export const MONDAY = Date.UTC(2024, 5, 3) / 1000;

export function minutes(days = 2) {
  const n = days * 1440;
  const out = Buffer.alloc(n * 28);
  let price = 108000;
  for (let i = 0; i < n; i++) {
    const leg = Math.floor(i / 15);
    const o = price;
    const c = o + (leg % 2 ? -1 : 1) * (2 + (leg % 5));
    const at = i * 28;
    out.writeUInt32LE(MONDAY + 60 * i, at);
    out.writeInt32LE(o, at + 4);
    out.writeInt32LE(Math.max(o, c) + 3, at + 8);
    out.writeInt32LE(Math.min(o, c) - 3, at + 12);
    out.writeInt32LE(c, at + 16);
    out.writeUInt32LE(8, at + 20);
    out.writeUInt32LE(10, at + 24);
    price = c;
  }
  return out;
}

// Fills the program's store with EURUSD minutes.
export function fillStore(program, days = 2) {
  const file = join(program.base, "minutes.bin");
  writeFileSync(file, minutes(days));
  execFileSync(FILL, ["EURUSD", file], { env: { ...process.env, QUORVANT_DATA: program.data }, encoding: "utf8" });
}

// Opens the page of a `chartProgram` with the last M15 candles of the bars route on its main
// chart.
export async function openChartPage(held, { width = 1300, height = 800, ratio = 1 } = {}) {
  const tab = await openTab(held.browser, held.program.windowUrl, {
    viewport: { width, height },
    deviceScaleFactor: ratio,
    before: noMarketOpens,
  });
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    const { api, toRows } = await import("/core/data.js");
    const c = window.APP.chart;
    Object.assign(c, { digits: 5, point: 0.00001, period: 900, type: "candle", count: 80, offset: 0 });
    c.setData(toRows(await api.bars("EURUSD", "M15", { limit: 120 })), null);
    c.draw();
  });
  return tab;
}

// A program with a filled store and a browser for one test file, started
// before its tests and stopped after them; `held.program` and
// `held.browser` are set once started.
export function chartProgram({ restartable = false } = {}) {
  const held = { program: null, browser: null };
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    held.program = await startProgram({ config: { language: "en" }, restartable });
    fillStore(held.program);
    held.browser = await launchBrowser();
  });
  after(async () => {
    await held.browser?.close();
    await held.program?.stop();
  });
  return held;
}

// Waits until the page has started and opened its market (EURUSD) with a
// price, then redraws the trading view once.
export async function marketOpened(page) {
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await page.waitForFunction(() => window.APP?.S?.acc?.bid > 0, null, { timeout: 20000 });
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    window.APP.render();
  });
}

// Opens the page of a `chartProgram` as it starts by itself: the market it
// opens, priced. `kept` is put into browser storage before the page's first
// script (once, not again on a reload).
export async function openMarketPage(held, { kept = {}, width = 1300, height = 800 } = {}) {
  const tab = await openTab(held.browser, held.program.windowUrl, {
    viewport: { width, height },
    before: (page) =>
      page.addInitScript((kept) => {
        if (sessionStorage.getItem("kept.once")) return;
        sessionStorage.setItem("kept.once", "1");
        for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
      }, kept),
  });
  await marketOpened(tab.page);
  return tab;
}
