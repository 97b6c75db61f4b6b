// The clock chip and its card, the first clock prompt, the timeframe chip
// and menu with the trader's own timeframes, the folded top bar, the
// windows' sub-titles and the page's menus, in Chromium against the real
// program on a store of fixture minutes, as a new user meets them.
//
// Screenshots are kept in build/browser-shots/.
import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startProgram, launchBrowser, openTab, startedAsBefore, eventually, closeContext, closePage, answerJournalSetup } from "./harness.mjs";
import { SHOTS, fillStore } from "./fixture-store.mjs";

let program;
let browser;

// Each test has a program of its own: the back end keeps the page's
// settings and every fresh browser profile adopts them.
before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchBrowser();
});

beforeEach(async () => {
  program = await startProgram({ config: { language: "en" } });
  fillStore(program);
});

afterEach(async () => {
  await program?.stop();
});

after(async () => {
  await browser?.close();
});

// A started page with EURUSD open; `before` runs ahead of the page (routes).
async function openPage({ before: first, context } = {}) {
  const tab = context
    ? await (async () => {
        const page = await context.newPage();
        const t = { page, close: () => closePage(page) };
        await page.goto(program.windowUrl);
        return t;
      })()
    : await openTab(browser, program.windowUrl, { viewport: { width: 1300, height: 800 }, before: first });
  await startedAsBefore(tab.page);
  await tab.page.waitForFunction(() => window.APP.S.inst?.symbol === "EURUSD" && window.APP.S.hist.length > 0, null, { timeout: 20000 });
  return tab;
}

// The clock prompt is queued at a redraw and opens in its turn, ahead of a
// prompt queued after it: once a prompt queued after a redraw has had its
// turn, the clock prompt had its chance. Answers whether that turn came.
const promptsHadTheirTurn = (page) =>
  page.evaluate(async () => {
    window.APP.render();
    const { promptInTurn } = await import("/core/dom.js");
    const turn = new Promise((resolve) => promptInTurn("test-after-the-clock", () => resolve(true)));
    return Promise.race([turn, new Promise((resolve) => setTimeout(() => resolve(false), 20000))]);
  });

const chipText = (page) => page.evaluate(() => document.getElementById("clockZone").innerText.replace(/\s+/g, " ").trim());
const zoneNow = (page) => page.evaluate(() => localStorage.getItem("chart.tz.v1"));

test("the clock prompt never comes for a clock already chosen", { timeout: 60000 }, async () => {
  const tab = await openPage({ before: (page) => page.addInitScript(() => localStorage.setItem("chart.tz.v1", "Asia/Tehran")) });
  assert.equal(await promptsHadTheirTurn(tab.page), true);
  assert.equal(await tab.page.$("#clockCard"), null);
  assert.equal(await tab.page.evaluate(() => localStorage.getItem("chart.tz.told.v1")), null);
  await tab.close();
});

test("the clock: the first prompt once per browser, the card's clocks and blind mode, the fall-back when candles fail, the latest change winning", { timeout: 120000 }, async () => {
  const context = await browser.newContext({ viewport: { width: 1300, height: 800 } });
  await answerJournalSetup(context);
  const tab = await openPage({ context });
  const { page } = tab;

  // A new user reading EURUSD in UTC is asked once.
  await page.waitForSelector("#clockCard.first", { timeout: 10000 });
  const first = await page.evaluate(() => {
    const card = document.getElementById("clockCard");
    const chip = document.getElementById("clockZone").getBoundingClientRect();
    const box = card.getBoundingClientRect();
    return {
      head: card.querySelector(".cz-head").textContent,
      tiles: [...card.querySelectorAll(".cz-zone")].map((z) => [z.querySelector(".cz-label").textContent, z.querySelector(".cz-off").textContent]),
      keep: card.querySelector(".cz-keep").textContent,
      told: localStorage.getItem("chart.tz.told.v1"),
      under: Math.round(box.top - chip.bottom),
      inside: box.left >= 8 && box.right <= innerWidth - 8,
    };
  });
  assert.equal(first.head, "This chart is in world time (UTC)");
  assert.deepEqual(first.tiles, [
    ["The chart now", "UTC"],
    ["Most brokers", "GMT+3"],
  ]);
  assert.equal(first.keep, "Keep UTC");
  assert.equal(first.told, "1", "asked once: the key is kept when the card opens");
  assert.equal(first.under, 12);
  assert.ok(first.inside);
  await page.screenshot({ path: join(SHOTS, "toolbar-clock-first.png") });

  await page.click("#clockCard .primary");
  await eventually(async () => (await zoneNow(page)) === "Europe/Athens", 5000);
  await eventually(async () => /^Broker clock GMT\+3/.test(await chipText(page)), 5000);
  assert.equal(await page.$("#clockCard"), null);

  // The chip's card: the broker clocks, the current one marked; Escape closes it.
  await page.click("#clockZone");
  const card = await page.evaluate(() =>
    [...document.querySelectorAll("#clockCard .cz-zone")].map((z) => [z.dataset.zone, z.classList.contains("on"), z.querySelector(".cz-off").textContent, /^\d\d:\d\d$/.test(z.querySelector(".cz-time").textContent)]),
  );
  assert.deepEqual(card, [
    ["Europe/Athens", true, "GMT+3", true],
    ["Broker/NewYorkClose", false, "GMT+3", true],
    ["UTC", false, "UTC", true],
  ]);
  await page.screenshot({ path: join(SHOTS, "toolbar-clock-card.png") });
  await page.keyboard.press("Escape");
  assert.equal(await page.$("#clockCard"), null);

  // Blind mode: the short name, no offset; the card's times are dashes.
  const blind = await page.evaluate(async () => {
    const clock = await import("/shell/clockcard.js");
    window.APP.S.blind = true;
    clock.drawZoneChip();
    clock.openClockCard();
    const out = {
      chip: document.getElementById("clockZone").innerText.replace(/\s+/g, " ").trim(),
      times: [...document.querySelectorAll("#clockCard .cz-time")].map((e) => e.textContent),
      offsets: [...document.querySelectorAll("#clockCard .cz-off")].map((e) => e.textContent),
    };
    clock.closeClockCard();
    window.APP.S.blind = false;
    clock.drawZoneChip();
    return out;
  });
  assert.equal(blind.chip, "Broker clock▾");
  assert.deepEqual(blind.times, ["—", "—", "—"]);
  assert.deepEqual(blind.offsets, ["", "", ""]);

  // Candles that do not arrive: the chart stays on the clock they were
  // loaded in, and that clock is the stored one.
  await page.route(/\/api\/bars\?/, (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"busy"}' }));
  await page.click("#clockZone");
  await page.click('#clockCard [data-zone="UTC"]');
  await eventually(async () => (await page.textContent("#toast"))?.includes("did not arrive"), 5000);
  assert.equal((await page.textContent("#toast")).trim(), "The candles in that clock did not arrive, so the chart stays on Broker clock.");
  assert.equal(await zoneNow(page), "Europe/Athens");
  await page.unroute(/\/api\/bars\?/);

  // Two quick changes: the first fails after the second began; the second stays.
  let asked = 0;
  await page.route(/\/api\/bars\?/, async (route) => {
    asked += 1;
    if (asked === 1) {
      await new Promise((r) => setTimeout(r, 600));
      return route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"busy"}' });
    }
    return route.continue();
  });
  await page.evaluate(async () => {
    const clock = await import("/shell/clockcard.js");
    document.getElementById("toast")?.replaceChildren();
    const one = clock.clockChanged("UTC");
    await new Promise((r) => setTimeout(r, 50));
    await Promise.all([one, clock.clockChanged("Broker/NewYorkClose")]);
  });
  assert.equal(await zoneNow(page), "Broker/NewYorkClose");
  assert.equal(await page.evaluate(() => window.APP.S.histZone), "Broker/NewYorkClose");
  assert.ok(!(await page.textContent("#toast")).includes("did not arrive"), "no fall-back for the superseded change");
  await page.unroute(/\/api\/bars\?/);

  // A second page of the same browser is not asked again.
  await page.evaluate(() => localStorage.setItem("chart.tz.v1", "UTC"));
  const again = await openPage({ context });
  assert.equal(await promptsHadTheirTurn(again.page), true);
  assert.equal(await again.page.$("#clockCard"), null, "told once per browser");
  await closeContext(context);
});

// Opens the timeframe menu and answers its rows.
async function menuRows(page) {
  if (!(await page.$(".tfmenu"))) await page.click("#tfChip");
  return page.evaluate(() => [...document.querySelectorAll(".tfmenu .tfrow")].map((r) => r.innerText.replace(/\s+/g, " ").trim()));
}

test("timeframes: the chip and its menu, own timeframes and their limits, a failed change keeping timeframe and clock", { timeout: 120000 }, async () => {
  const tab = await openPage({ before: (page) => page.addInitScript(() => localStorage.setItem("chart.tz.told.v1", "1")) });
  const { page } = tab;
  assert.equal(await page.evaluate(() => document.getElementById("tfs").hidden), true, "the buttons fold into the chip");
  assert.equal((await page.textContent("#tfChip .tfname")).trim(), "M15");
  assert.deepEqual(await menuRows(page), ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"]);
  assert.equal(await page.evaluate(() => document.activeElement.closest(".tfrow")?.innerText.trim()), "M15", "the current one takes focus");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".tfrow")?.innerText.trim()), "M30");
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), "A timeframe of your own›");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".tfrow")?.innerText.trim()), "M1", "wrapping round");
  await page.keyboard.press("Escape");
  assert.equal(await page.$(".tfmenu"), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), "tfChip", "focus back on the chip");

  await menuRows(page);
  await page.click('.tfmenu .tfrow:has-text("H1") .mi');
  await eventually(() => page.evaluate(() => window.APP.S.tf === "H1" && window.APP.chart.period === 3600 && localStorage.getItem("chart.tf.v1") === "H1"), 5000);

  // Own timeframes: 90 minutes is added, 60 is H1 and adds nothing.
  const own = async (value, unit = "minutes") => {
    await menuRows(page);
    if (!(await page.$(".tfcard"))) await page.click(".tfmenu .tfmore");
    await page.click(`.tfcard [data-unit="${unit}"]`);
    await page.fill(".tfcard .tfnum", value);
    await page.press(".tfcard .tfnum", "Enter");
  };
  await own("90");
  await eventually(() => page.evaluate(() => window.APP.S.tf === "M90"), 5000);
  await own("60");
  await eventually(() => page.evaluate(() => window.APP.S.tf === "H1"), 5000);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("chart.tf.mine.v1"))), ["M90"]);
  assert.deepEqual(await menuRows(page), ["M1", "M5", "M15", "M30", "H1", "M90 your own ✕", "H4", "D1", "W1"]);
  await page.click(".tfmenu .tfmore");
  await page.screenshot({ path: join(SHOTS, "toolbar-timeframes.png") });
  await page.keyboard.press("Escape");

  // Twelve own ones leave no room for a thirteenth; removing one makes room.
  await page.evaluate(() => localStorage.setItem("chart.tf.mine.v1", JSON.stringify(Array.from({ length: 12 }, (_, k) => `M${k + 91}`))));
  await own("7");
  assert.equal((await page.textContent(".tfcard .tferr")).trim(), "There is room for 12 of your own. Take one off the list first.");
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("tfnum")), true);
  await page.click('.tfmenu [aria-label="Remove M91"]');
  assert.ok(await page.$(".tfcard"), "the card stays open after a removal");
  await page.fill(".tfcard .tfnum", "7");
  await page.press(".tfcard .tfnum", "Enter");
  await eventually(() => page.evaluate(() => window.APP.S.tf === "M7"), 5000);
  await own("24", "hours");
  assert.equal((await page.textContent(".tfcard .tferr")).trim(), "Hours go from 1 to 23; a day is D1.");
  await page.keyboard.press("Escape");

  // Candles that fail: the timeframe and the clock go back.
  await page.evaluate(async () => {
    const tz = await import("/core/tz.js");
    tz.setZone("Europe/Athens");
  });
  await page.route(/\/api\/bars\?.*tf=H4/, (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"busy"}' }));
  await menuRows(page);
  await page.click('.tfmenu .tfrow:has-text("H4") .mi');
  await eventually(async () => (await page.textContent("#toast"))?.includes("did not arrive"), 5000);
  assert.equal((await page.textContent("#toast")).trim(), "Those candles did not arrive, so the chart is still on M7.");
  assert.deepEqual(
    await page.evaluate(() => [window.APP.S.tf, localStorage.getItem("chart.tf.v1"), localStorage.getItem("chart.tz.v1"), document.querySelector("#tfChip .tfname").textContent]),
    ["M7", "M7", "UTC", "M7"],
  );
  await tab.close();
});

test("the folded top bar, the windows' sub-titles, menus at a corner and a dragged panel's bounds", { timeout: 60000 }, async () => {
  const tab = await openPage({ before: (page) => page.addInitScript(() => localStorage.setItem("chart.tz.told.v1", "1")) });
  const { page } = tab;
  const rail = await page.evaluate(() => [...document.querySelectorAll("#rail > button:not([data-pane])")].map((b) => b.title));
  assert.deepEqual(rail, ["Journal", "Trade Analysis", "Lab", "Keep this moment", "Challenge", "Prop challenge", "Blind"]);
  assert.equal(await page.evaluate(() => document.getElementById("clockZone").nextElementSibling.contains(document.getElementById("btnJump"))), true, "the go-to button beside the clock");

  // The chart type chip.
  await page.click("#btnType");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".topmenu .mlabel")].map((e) => e.textContent)), ["Candles", "Bars", "Line", "Heikin Ashi"]);
  await page.click('.topmenu .mi:has-text("Line")');
  assert.equal(await page.evaluate(() => window.APP.chart.type), "line");

  // Auto scroll flips both charts and is stored.
  const before = await page.evaluate(() => window.APP.chart.opts.autoscroll);
  await page.click("#btnAutoScroll");
  assert.deepEqual(
    await page.evaluate(() => [window.APP.chart.opts.autoscroll, window.APP.ctxChart.opts.autoscroll, JSON.parse(localStorage.getItem("chart.opts.v1") || "{}").autoscroll]),
    [!before, !before, !before],
  );

  // The ⋯ menu lists the foldable buttons, with ✓ on those that are on.
  await page.evaluate(() => document.getElementById("btnMore").click());
  const more = await page.evaluate(() => [...document.querySelectorAll(".topmenu .mi")].map((b) => [b.querySelector(".mlabel").textContent, b.querySelector(".mhint")?.textContent ?? ""]));
  assert.deepEqual(
    more.map(([name]) => name),
    ["Turn the crosshair off", "Show a higher timeframe alongside", "Zoom out", "Zoom in", "Auto scroll", "Chart shift", "Jump to a date"],
  );
  assert.equal(more[4][1], before ? "" : "✓");
  await page.keyboard.press("Escape");

  // Sub-titles.
  const subs = await page.evaluate(() => ["journal", "sessions", "jump"].map((id) => document.querySelector(`#${id} .wsub`)?.textContent));
  assert.deepEqual(subs, ["Every trade you have taken, in the order you took them.", "Runs you have saved, and what each one takes up.", "Move the replay to a moment, without trading the way there."]);

  // A menu at the bottom-right corner stays 8 px inside.
  const box = await page.evaluate(async () => {
    const { openMenuAt, closeMenu } = await import("/shell/toolbar.js");
    const menu = openMenuAt(innerWidth - 2, innerHeight - 2, [{ label: "One" }, null, { label: "Two", onClick: () => (window.__picked = 2) }]);
    const r = menu.getBoundingClientRect();
    const out = { right: innerWidth - r.right, bottom: innerHeight - r.bottom };
    closeMenu();
    return out;
  });
  assert.deepEqual(box, { right: 8, bottom: 8 });

  // A panel dragged by its head stays within the main area.
  const spots = await page.evaluate(async () => {
    const { dragBy } = await import("/shell/toolbar.js");
    const panel = Object.assign(document.createElement("div"), { id: "dragged" });
    panel.style.cssText = "position:absolute;left:100px;top:100px;width:200px;height:120px;background:#333;z-index:30";
    const head = Object.assign(document.createElement("div"), { id: "draggedHead", textContent: "head" });
    head.style.cssText = "height:24px;background:#555";
    panel.append(head);
    document.querySelector("main").append(panel);
    dragBy(head, panel);
    return { w: document.querySelector("main").clientWidth, h: document.querySelector("main").clientHeight };
  });
  const head = await page.locator("#draggedHead").boundingBox();
  await page.mouse.move(head.x + 10, head.y + 10);
  await page.mouse.down();
  await page.mouse.move(head.x + 5000, head.y + 5000, { steps: 4 });
  await page.mouse.up();
  const at = await page.evaluate(() => [parseFloat(dragged.style.left), parseFloat(dragged.style.top)]);
  assert.deepEqual(at, [spots.w - 40, spots.h - 20]);
  await page.screenshot({ path: join(SHOTS, "toolbar-folded.png") });
  await tab.close();
});
