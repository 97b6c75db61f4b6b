// Trading on the replay in Chromium against the real program: the ticket's
// buttons fill at the quotes and move the account tiles, pending orders fill
// on a later step, closing one, half and all changes the balance by the
// worked profit, refusals say their sentences, plan lines are painted at
// their prices and follow the ticket, and the crypto ticket on a spot pair
// and a perpetual (with its price step and funding stamps).
//
// The store is filled through the store's own merge before the program
// starts, with the pair tables the test copy reads from QUORVANT_TABLES.
// Screenshots are kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";
import { readPng } from "./png.mjs";
import { barRecords } from "./store.mjs";

const SHOTS_ = join(ROOT, "build/browser-shots");
const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");
const MONDAY = Date.UTC(2024, 5, 3) / 1000;

let held;
let program;
let browser;

// Two days of minutes from Monday in 15-minute legs that rise and fall.
function minutes(start, step) {
  const rows = [];
  let price = start;
  for (let i = 0; i < 2 * 1440; i++) {
    const leg = Math.floor(i / 15);
    const o = price;
    const c = o + (leg % 2 ? -1 : 1) * step * (2 + (leg % 5));
    rows.push([MONDAY + 60 * i, o, Math.max(o, c) + step, Math.min(o, c) - step, c, 0, 10]);
    price = c;
  }
  return rows;
}

function fill(env, symbol, rows, extra = []) {
  const file = join(held, `${symbol}.bin`);
  writeFileSync(file, barRecords(rows));
  execFileSync(FILL, [symbol, file, ...extra], { env: { ...process.env, ...env }, encoding: "utf8" });
}

before(async () => {
  mkdirSync(SHOTS_, { recursive: true });
  held = mkdtempSync(join(tmpdir(), "tolmar-trading-"));
  const data = join(held, "data");
  const tables = join(held, "tables");
  mkdirSync(tables);
  writeFileSync(join(tables, "crypto_pairs.json"), "[]\n");
  writeFileSync(join(tables, "perp_pairs.json"), JSON.stringify([["BTCUSDT", "BTC", "USDT", "2020-01", "2024-12", true]]));
  const env = { QUORVANT_DATA: data, QUORVANT_TABLES: tables, LOCALAPPDATA: held };
  fill(env, "EURUSD", minutes(108000, 1));
  fill(env, "BTCUSD", minutes(6700000, 100));
  // funding every 8 hours, a cost for longs
  const stamps = Buffer.alloc(6 * 12);
  for (let k = 0; k < 6; k++) {
    stamps.writeUInt32LE(MONDAY + k * 8 * 3600, k * 12);
    stamps.writeDoubleLE(0.0001, k * 12 + 4);
  }
  writeFileSync(join(held, "funding.bin"), stamps);
  fill(env, "BTCUSD.P", minutes(670000, 10), ["--step", "0.1", "--funding", join(held, "funding.bin")]);
  program = await startProgram({ config: { language: "en" }, env: { QUORVANT_DATA: data, QUORVANT_TABLES: tables } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (held) rmSync(held, { recursive: true, force: true });
});

// A started page with a market open and the replay landed.
async function openMarket(symbol, { width = 1400, height = 900 } = {}) {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width, height }, before: noMarketOpens });
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async (symbol) => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    await window.APP.selectSymbol(symbol, { quiet: true });
  }, symbol);
  await tab.page.waitForFunction(() => window.APP.S.acc?.bid > 0, null, { timeout: 10000 });
  return tab;
}

const toastText = (page) => page.evaluate(() => (document.getElementById("toast").hidden ? "" : document.getElementById("toast").textContent));

async function waitToast(page, text) {
  const ok = await eventually(async () => (await toastText(page)) === text, 3000);
  assert.ok(ok, `the toast says «${await toastText(page)}», not «${text}»`);
}

const account = (page) =>
  page.evaluate(() => {
    const a = window.APP.S.acc;
    return {
      bid: a.bid,
      ask: a.ask,
      time: a.time,
      balance: a.balanceNow,
      open: a.open.map((p) => ({ ticket: p.ticket, open: p.open, lots: p.lots, side: p.side, openTime: p.openTime })),
      pending: a.pending.map((o) => ({ type: o.type, price: o.price, lots: o.lots })),
      closed: a.closed.map((p) => ({ ticket: p.ticket, profit: p.profit, lots: p.lots })),
      tiles: Object.fromEntries(["aBal", "aEq", "aFloat", "aMargin", "aFree", "qBid", "qAsk", "cntOpen"].map((id) => [id, document.getElementById(id).textContent])),
    };
  });

// Steps the replay one candle by the toolbar's button and waits for it to land.
async function step(page, n = 1) {
  for (let i = 0; i < n; i++) {
    const before = await page.evaluate(() => window.APP.S.now);
    await page.click("#btnStep");
    await page.waitForFunction((t) => window.APP.S.now > t && !window.APP.S.acc._stepT, before);
  }
  await page.waitForTimeout(50);
}

const money = (v) => Math.abs(v).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

test("debug", async () => {
  const { page, pageErrors, consoleErrors } = await openMarket("EURUSD");
  await page.click('#tkKind [data-kind="limit"]');
  const a = await account(page);
  await page.fill("#inPrice", ((a.ask-20) * 0.00001).toFixed(5));
  await page.click("#btnBuy");
  await page.waitForTimeout(300);
  await page.waitForTimeout(500);
  console.log("INERT", await page.evaluate(() => [...document.querySelectorAll(".modal:not(.hidden), .ask:not([hidden])")].map(e => e.outerHTML.slice(0, 400))));
  console.log("ERRS", JSON.stringify(pageErrors), JSON.stringify(consoleErrors), await page.evaluate(() => document.body.innerText.slice(0, 3000)));
  console.log(JSON.stringify(await account(page)), await toastText(page), pageErrors, consoleErrors, await page.evaluate(() => [document.getElementById("inPrice").value, window.APP.S.orderKind, document.getElementById("toast").outerHTML]));
});
