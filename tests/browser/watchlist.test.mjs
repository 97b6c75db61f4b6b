// The shell in Chromium against the real program: the rival rule of the two
// side panes, the window's clamps, the grips, the dock's buttons, the watch
// list's search, pins, cards and old seed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, standIn, noMarketOpens } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const at = (iso) => Date.parse(iso) / 1000;

// An instrument list of the shape /api/instruments answers: a few with
// history on disk, many offered, one with neither.
const LIST = [
  { symbol: "EURUSD", name: "Euro vs US dollar", group: "Forex", bars: 5000, first: at("2019-02-01"), last: at("2019-11-30") },
  { symbol: "XAUUSD", name: "Gold vs US dollar", group: "Metals", bars: 0, offered: true, offered_first: at("2003-05-01"), offered_last: at("2024-12-01") },
  { symbol: "NOPE", name: "Nothing at all", group: "", bars: 0 },
  ...Array.from({ length: 50 }, (_, i) => ({
    symbol: `USD${String(i).padStart(2, "0")}`,
    name: `Dollar pair ${i}`,
    group: "Forex",
    bars: i === 0 ? 100 : 0,
    first: i === 0 ? at("2020-01-01") : 0,
    last: i === 0 ? at("2021-01-01") : 0,
    offered: i !== 0,
  })),
];

let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// A started page with the instrument list above and no market open; the
// picker and the order ticket are recording stand-ins. `stored` fills local
// storage before the page's modules run.
async function openShell({ width = 1280, height = 800, stored = {}, list = LIST } = {}) {
  const tab = await openTab(browser, program.windowUrl, {
    viewport: { width, height },
    before: async (page) => {
      await page.addInitScript((stored) => {
        if (sessionStorage.getItem("test.stored")) return;
        sessionStorage.setItem("test.stored", "1");
        for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
      }, stored);
      await page.route(/\/api\/instruments$/, (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ instruments: list }) }),
      );
      await noMarketOpens(page);
      await standIn(page, "history");
      await standIn(page, "ticketui", { tradeShown: "return !window.__folded;" });
    },
  });
  await tab.page.waitForFunction(() => document.documentElement.dataset.started === "1");
  await tab.page.evaluate(async () => {
    window.__shell = await import("/shell/shell.js");
    const S = window.APP.S;
    S.inst = S.instruments.find((r) => r.symbol === "EURUSD");
    window.__shell.sync();
    window.__standIn = [];
    await document.fonts.ready;
  });
  return tab;
}

// What the page asked of the picker and the ticket.
const state = (page) =>
  page.evaluate(() => {
    const shown = (id) => document.getElementById(id).checkVisibility();
    const h = (id) => document.getElementById(id).getBoundingClientRect().height;
    return {
      classes: [...document.body.classList].filter((c) => c.startsWith("no-") || c.startsWith("dock-")),
      watch: shown("paneWatch"),
      trade: shown("paneTrade"),
      watchH: h("paneWatch"),
      dockH: h("dock"),
      on: [...document.querySelectorAll("#rail button.on")].map((b) => b.dataset.pane),
      stored: JSON.parse(localStorage.getItem("shell.layout.v1") || "null"),
      pins: JSON.parse(localStorage.getItem("shell.watch.v1") || "null"),
      rows: [...document.querySelectorAll("#watchList .wrow")].map((r) => r.dataset.sym),
      card: document.querySelector("#watchList .nowt b")?.textContent ?? null,
      calls: (window.__standIn || []).filter(([n]) => n !== "tradeShown"),
    };
  });

test("both side panes stored: the trade pane shows; the watch switch swaps them and stores it", async () => {
  const { page, close, pageErrors } = await openShell({ stored: { "shell.layout.v1": '{"watch":1,"trade":1}' } });
  let s = await state(page);
  assert.equal(s.watch, false);
  assert.equal(s.trade, true);
  assert.deepEqual(s.on.sort(), ["dock", "tools", "trade"]);
  await page.click('#rail button[data-pane="watch"]');
  s = await state(page);
  assert.equal(s.watch, true);
  assert.equal(s.trade, false);
  assert.equal(s.stored.trade, 0);
  assert.equal(s.stored.watch, 1);

  // showPane leaves both shown: the watch list at its height above the grip.
  await page.evaluate(() => window.__shell.showPane("trade", true));
  s = await state(page);
  assert.equal(s.watch && s.trade, true);
  assert.equal(s.watchH, 229, "800 - 571 clamps the stored 240");
  const order = await page.evaluate(() =>
    ["paneWatch", "watchGrip", "paneTrade"].map((id) => document.getElementById(id).getBoundingClientRect().top),
  );
  assert.ok(order[0] < order[1] && order[1] < order[2], `watch, grip, trade from the top: ${order}`);
  await page.screenshot({ path: join(SHOTS, "watch-both-panes.png") });

  // The trade switch while the ticket is folded unfolds it and stores nothing.
  await page.evaluate(() => (window.__folded = true));
  const before = (await state(page)).stored;
  await page.click('#rail button[data-pane="trade"]');
  s = await state(page);
  assert.deepEqual(s.calls, [["setTradeShown", "panel", true]]);
  assert.equal(s.trade, true);
  assert.deepEqual(s.stored, before);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("heights clamp to a 700 px window and the grips store what they were dragged to", async () => {
  const { page, close } = await openShell({
    height: 700,
    stored: { "shell.layout.v1": '{"watch":1,"trade":0,"dockH":600}' },
  });
  let s = await state(page);
  assert.equal(s.dockH, 460);
  const css = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--watch").trim());
  assert.equal(css, "129px");

  await page.setViewportSize({ width: 1280, height: 800 });
  await eventually(async () => (await state(page)).dockH === 560);
  const drag = async (id, dy) => {
    const b = await page.locator(`#${id}`).boundingBox();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + dy / 2);
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + dy);
    await page.mouse.up();
  };
  // From the stored 600, not the 460 shown before.
  await drag("dockGrip", -50);
  s = await state(page);
  assert.equal(s.stored.dockH, 650);
  await drag("dockGrip", 2000);
  assert.equal((await state(page)).stored.dockH, 90);

  // The dock's buttons: folded and filling, never stored.
  await page.click("#dockToggle");
  assert.deepEqual((await state(page)).classes.filter((c) => c.startsWith("dock-")), ["dock-shut"]);
  await page.click("#dockFull");
  s = await state(page);
  assert.deepEqual(s.classes.filter((c) => c.startsWith("dock-")), ["dock-full"]);
  assert.equal(await page.getAttribute("#dockFull", "title"), "Back to the chart");
  await page.click("#dockFull");
  assert.equal(await page.getAttribute("#dockFull", "title"), "Fill the window");

  // The watch grip follows the pointer once both side panes show.
  await page.evaluate(() => window.__shell.showPane("trade", true));
  await drag("watchGrip", -40);
  assert.equal((await state(page)).stored.watchH, 200);
  await close();
});

test("search, pins, cards and coverage", async () => {
  const { page, close, pageErrors } = await openShell({ stored: { "shell.layout.v1": '{"watch":1,"trade":0}' } });
  let s = await state(page);
  assert.equal(s.card, "Your instruments live here");
  await page.click("#wnothingAdd");
  assert.deepEqual((await state(page)).calls, [["openPicker"]]);

  await page.fill("#watchFilter", "usd");
  s = await state(page);
  assert.equal(s.rows.length, 40);
  assert.equal(s.rows[0], "EURUSD");
  await page.screenshot({ path: join(SHOTS, "watch-search.png") });
  await page.fill("#watchFilter", "zzz");
  assert.equal((await state(page)).card, "Nothing matches");

  // A row with history: pinned and opened; one without: pinned and offered.
  await page.fill("#watchFilter", "usd");
  await page.click('.wrow[data-sym="USD00"]');
  await page.click('.wrow[data-sym="XAUUSD"] .sym');
  s = await state(page);
  assert.deepEqual(s.calls.slice(1), [
    ["pickMarket", "USD00"],
    ["askDownload", "XAUUSD"],
  ]);
  assert.deepEqual(s.pins, ["XAUUSD", "USD00"]);

  await page.fill("#watchFilter", "");
  await page.evaluate(() => window.__shell.toggleWatch("EURUSD"));
  await page.evaluate(() => window.__shell.toggleWatch("NOPE"));
  s = await state(page);
  // Grouped in order of first appearance, pins in pin order within a group.
  assert.deepEqual(s.rows, ["NOPE", "EURUSD", "USD00", "XAUUSD"]);
  const cover = await page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll(".wrow")].map((r) => [r.dataset.sym, r.querySelector(".cov").textContent])),
  );
  assert.deepEqual(cover, { NOPE: "\u2014", EURUSD: "2019", XAUUSD: "\u21e9 2003\u20132024", USD00: "2020\u20132021" });
  assert.equal(await page.getAttribute('.wrow[data-sym="EURUSD"]', "class"), "wrow on");

  // A pin's click toggles it without opening the row.
  await page.click('.wrow[data-sym="NOPE"] .wpin');
  s = await state(page);
  assert.deepEqual(s.rows, ["EURUSD", "USD00", "XAUUSD"]);
  assert.equal(s.calls.length, 3);
  assert.equal(await page.evaluate(() => window.__shell.isWatched("NOPE")), false);
  await page.screenshot({ path: join(SHOTS, "watch-pins.png") });

  // The top bar's groups and the bin icon.
  const groups = await page.evaluate(() => [...document.querySelectorAll("#topbar > .grp")].map((g) => [...g.children].map((c) => c.id)));
  assert.ok(groups.length >= 1 && groups[0][0] === "symbolBtn", JSON.stringify(groups));
  assert.deepEqual(pageErrors, []);
  await close();
});

test("the old automatic seed is emptied once; a seventh pin or a later run keeps the list", async () => {
  const six = '["EURUSD","GBPUSD","USDJPY","XAUUSD","US30","BTCUSD"]';
  const pins = (page) => page.evaluate(() => [localStorage.getItem("shell.watch.v1"), localStorage.getItem("shell.watch.seeded.v1")]);
  let tab = await openShell({ stored: { "shell.watch.v1": six } });
  assert.deepEqual(await pins(tab.page), ["[]", "1"]);
  await tab.close();

  const seven = '["EURUSD","GBPUSD","USDJPY","XAUUSD","US30","BTCUSD","ETHUSD"]';
  tab = await openShell({ stored: { "shell.watch.v1": seven } });
  assert.deepEqual(await pins(tab.page), [seven, "1"]);
  await tab.close();

  tab = await openShell({ stored: { "shell.watch.v1": six, "shell.watch.seeded.v1": "1" } });
  assert.deepEqual(await pins(tab.page), [six, "1"]);
  await tab.close();
});
