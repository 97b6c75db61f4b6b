// Opening another market in the page against the real program: the question
// before open trades are dropped (cancel changes nothing), funding asked only
// for a perpetual, the drawings kept per market and kept as they are on the
// same market again, the cards of an instrument without bars, and the side
// checks of a dragged stop or target.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");
const MONDAY = Date.UTC(2024, 5, 3) / 1000;

let program;
let browser;

// Two days of minutes that wander, merged through the store.
function fill(symbol, start) {
  const n = 2 * 1440;
  const out = Buffer.alloc(n * 28);
  let price = start;
  for (let i = 0; i < n; i++) {
    const o = price;
    const c = o + Math.round(Math.sin(i / 37) * 6 + Math.cos(i / 11) * 3);
    const at = i * 28;
    out.writeUInt32LE(MONDAY + 60 * i, at);
    out.writeInt32LE(o, at + 4);
    out.writeInt32LE(Math.max(o, c) + 4, at + 8);
    out.writeInt32LE(Math.min(o, c) - 4, at + 12);
    out.writeInt32LE(c, at + 16);
    out.writeUInt32LE(8, at + 20);
    out.writeUInt32LE(12, at + 24);
    price = c;
  }
  const file = join(program.base, `${symbol}.bin`);
  writeFileSync(file, out);
  execFileSync(FILL, [symbol, file], { env: { ...process.env, QUORVANT_DATA: program.data } });
}

// Rows added to the program's own instrument list: a perpetual offered by
// the history servers and a market nobody offers, neither downloaded.
const EXTRA = [
  { symbol: "BTCUSDT.P", name: "Bitcoin perpetual", group: "crypto", market: "perp", quote: "USDT", digits: 1, point: 0.1, contract: 1, bars: 0, offered: true },
  { symbol: "ZZZUSD", name: "Nowhere", group: "forex", market: "", quote: "USD", digits: 5, point: 0.00001, contract: 100000, bars: 0 },
];

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  fill("EURUSD", 108000);
  fill("GBPUSD", 127000);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function openPage() {
  const tab = await openTab(browser, program.windowUrl, {
    viewport: { width: 1280, height: 800 },
    before: (page) =>
      page.route(/\/api\/instruments$/, async (route) => {
        const answer = await route.fetch();
        const body = await answer.json();
        body.instruments.push(...EXTRA);
        return route.fulfill({ response: answer, body: JSON.stringify(body) });
      }),
  });
  await tab.page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await eventually(() => tab.page.evaluate(() => window.APP.S.inst?.symbol === "EURUSD" && window.APP.S.now > 0), 10000);
  return tab;
}

const where = (page) =>
  page.evaluate(() => ({
    inst: window.APP.S.inst?.symbol ?? null,
    held: window.APP.S.acc ? window.APP.S.acc.open.length + window.APP.S.acc.pending.length : null,
    card: document.getElementById("noData").hidden ? null : document.getElementById("noDataHint").textContent,
    drawings: window.APP.drawings.serialise().map((d) => d.id),
  }));

test("open trades: the dangerous question; cancel changes nothing, confirming drops them", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(async () => {
    const acc = window.APP.S.acc;
    // Trades of the account's own making: the trade panels list them.
    const { Position, PendingOrder, PENDING } = await import("/trade/sim.js");
    acc.open.push(new Position("EURUSD", 1, 0.1, 108000, 0), new Position("EURUSD", -1, 0.1, 108000, 0));
    acc.pending.push(new PendingOrder("EURUSD", PENDING.BUY_LIMIT, 0.1, 107900));
    window.__switch = window.APP.selectSymbol("GBPUSD");
  });
  await page.waitForSelector("#askOk", { state: "visible" });
  const asked = await page.evaluate(() => ({
    title: document.getElementById("askTitle").textContent,
    body: document.getElementById("askBody").textContent,
    ok: document.getElementById("askOk").textContent,
    no: document.getElementById("askNo").textContent,
    danger: document.getElementById("askOk").classList.contains("danger"),
  }));
  assert.equal(asked.title, "Change the market?");
  assert.equal(asked.body, "Changing the market starts a new account. It loses 2 trades and 1 order that no saved run holds.");
  assert.match(asked.ok, /^Drop them and open .?GBPUSD.?$/u);
  assert.match(asked.no, /^Stay on .?EURUSD.?$/u);
  assert.equal(asked.danger, true);
  // Its three buttons stand on one row, as every question's do.
  const rows = await page.evaluate(() =>
    ["askOk", "askOther", "askNo"].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return Math.round(r.top + r.height / 2);
    }),
  );
  assert.equal(new Set(rows).size, 1, `the buttons' middles: ${rows}`);
  await page.screenshot({ path: join(SHOTS, "switch-question.png") });
  await page.click("#askNo");
  await page.evaluate(() => window.__switch);
  assert.deepEqual(await where(page), { inst: "EURUSD", held: 3, card: null, drawings: [] });

  await page.evaluate(() => {
    window.__switch = window.APP.selectSymbol("GBPUSD");
  });
  await page.click("#askOk");
  await page.evaluate(() => window.__switch);
  assert.deepEqual(await where(page), { inst: "GBPUSD", held: 0, card: null, drawings: [] });
  assert.equal(await page.textContent("#symbolName"), "GBPUSD");
  await tab.close();
});

test("drawings stay with their market, and the same market again keeps the chart's as they are", async () => {
  const tab = await openPage();
  const { page } = tab;
  const line = (id) => ({ id, kind: "hline", points: [{ time: MONDAY + 3600, price: 1.08 }] });
  await page.evaluate((lines) => window.APP.drawings.restore(lines), [line("a"), line("b")]);
  await page.evaluate(() => window.APP.selectSymbol("EURUSD"));
  assert.deepEqual((await where(page)).drawings, ["a", "b"]);

  await page.evaluate(() => window.APP.selectSymbol("GBPUSD"));
  assert.deepEqual((await where(page)).drawings, []);
  await page.evaluate(() => window.APP.selectSymbol("EURUSD"));
  assert.deepEqual((await where(page)).drawings, ["a", "b"]);
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("drawings.by.market.v1")));
  assert.deepEqual(
    kept.EURUSD.items.map((d) => d.id),
    ["a", "b"],
  );
  await tab.close();
});

test("funding only for a perpetual; the cards of instruments without bars", async () => {
  const tab = await openPage();
  const { page } = tab;
  const funding = () => tab.requests.filter((r) => r.url.includes("/api/funding")).map((r) => new URL(r.url).searchParams.get("symbol"));
  await page.evaluate(() => window.APP.selectSymbol("GBPUSD"));
  assert.deepEqual(funding(), []);
  await page.evaluate(() => window.APP.selectSymbol("BTCUSDT.P"));
  await eventually(() => funding().length === 1);
  assert.deepEqual(funding(), ["BTCUSDT.P"]);
  let s = await where(page);
  assert.equal(s.card, "BTCUSDT.P has not been downloaded yet.");
  await page.screenshot({ path: join(SHOTS, "switch-not-downloaded.png") });
  await page.evaluate(() => window.APP.selectSymbol("ZZZUSD"));
  s = await where(page);
  assert.equal(s.card, "ZZZUSD is not available yet. It will appear here once it has been added.");
  assert.deepEqual(funding(), ["BTCUSDT.P"]);
  await page.evaluate(() => window.APP.selectSymbol("EURUSD"));
  assert.equal((await where(page)).card, null);
  await tab.close();
});

test("a dragged stop or target on the wrong side of the price is refused with its toast", async () => {
  const tab = await openPage();
  const { page } = tab;
  const said = await page.evaluate(async () => {
    const { S, chart } = window.APP;
    const { Position } = await import("/trade/sim.js");
    const acc = S.acc;
    const toast = () => document.getElementById("toast").textContent;
    const buy = new Position("EURUSD", 1, 0.1, 108005, 0);
    acc.open.push(buy);
    acc.bid = 108000;
    acc.ask = 108010;
    const out = [];
    chart.onLineMoved(buy, "sl", 108010);
    out.push(toast());
    chart.onLineMoved(buy, "tp", 107990);
    out.push(toast());
    const sell = new Position("EURUSD", -1, 0.1, 108005, 0);
    acc.open.push(sell);
    chart.onLineMoved(sell, "sl", 108000);
    out.push(toast());
    chart.onLineMoved({ isBuy: true }, "sl", 100000);
    out.push(acc.open.length);
    return out;
  });
  assert.deepEqual(said, [
    "A stop cannot sit on that side of the price",
    "A target cannot sit on that side of the price",
    "A stop cannot sit on that side of the price",
    2,
  ]);
  await tab.close();
});
