// The chart's trade menu on the real account, in Chromium against the real
// program on a store of fixture minutes: what a right click above the
// market offers, a market buy from its row, closing that trade from the menu
// over its entry line, a pending order placed at the pointer's price, and
// the full-screen chart by its button and F11.
//
// Screenshots are kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startProgram, launchBrowser, openTab, startedAsBefore, eventually } from "./harness.mjs";
import { SHOTS, fillStore } from "./fixture-store.mjs";

let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  fillStore(program);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// A started page with EURUSD open and quoted (the clock prompt already told).
async function openMarket() {
  const tab = await openTab(browser, program.windowUrl, {
    viewport: { width: 1300, height: 800 },
    before: (page) => page.addInitScript(() => localStorage.setItem("chart.tz.told.v1", "1")),
  });
  await startedAsBefore(tab.page);
  await tab.page.waitForFunction(() => window.APP.S.acc?.bid > 0 && window.APP.S.hist.length > 0, null, { timeout: 20000 });
  return tab;
}

const menuTexts = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".topmenu > *")].map((e) => e.innerText.replace(/\s+/g, " ").trim()).filter(Boolean));

// The page point of a price on the main chart.
const pointOf = (page, price) =>
  page.evaluate((price) => {
    const c = window.APP.chart;
    c.draw();
    const b = c.canvas.getBoundingClientRect();
    return { x: b.left + c.L.plotW * 0.5, y: b.top + c.yOfPrice(price) };
  }, price);

test("the trade menu: above the market, a buy from its row, closing it over its entry, an order at the price, full screen", { timeout: 120000 }, async () => {
  const tab = await openMarket();
  const { page } = tab;
  // Prices on the shown scale: halfway from the ask to the top, and from
  // the bid to the bottom.
  const { bid, ask, up, down } = await page.evaluate(() => {
    const c = window.APP.chart;
    c.draw();
    const { bid, ask } = window.APP.S.acc;
    return { bid, ask, up: Math.round((ask + c.L.main.hi) / 2), down: Math.round((bid + c.L.main.lo) / 2) };
  });
  assert.ok(up > ask && down < bid, `room above and below the market: ${down} ${bid} ${ask} ${up}`);

  // Above the ask with nothing held.
  let at = await pointOf(page, up);
  await page.mouse.click(at.x, at.y, { button: "right" });
  await page.waitForSelector(".topmenu");
  const above = await menuTexts(page);
  assert.match(above[0], /^1\.\d{5} \+\d+ pts above the market · [\d.,]+ on 0\.10 lots$/);
  assert.ok(above.includes("Nothing of yours at this price"));
  assert.ok(above.includes("At this price"));
  assert.ok(above.some((line) => /Buy stop/.test(line) && /Sell limit/.test(line)), above.join(" | "));
  assert.equal(above.at(-1), "Buy Sell Order");
  await page.screenshot({ path: join(SHOTS, "chartmenu-above.png") });

  // A market buy from the menu's row.
  await page.locator(".topmenu .mblock", { hasText: /^\s*Buy\s*$/ }).click();
  assert.ok(await eventually(() => page.evaluate(() => window.APP.S.acc.open.length === 1), 5000), `bought: ${await page.textContent("#toast")}`);
  const entry = await page.evaluate(() => window.APP.S.acc.open[0].open);

  // Over its entry line: the position's own part, then closing it.
  at = await pointOf(page, entry);
  await page.mouse.click(at.x, at.y, { button: "right" });
  await page.waitForSelector(".topmenu");
  const over = await menuTexts(page);
  assert.ok(over.includes("Your buy 0.10 lots"), over.join(" | "));
  assert.ok(over.includes("⊘ Close all 1 open"), over.join(" | "));
  await page.screenshot({ path: join(SHOTS, "chartmenu-position.png") });
  await page.click('.topmenu .mi:has-text("Close it")');
  assert.ok(await eventually(() => page.evaluate(() => window.APP.S.acc.open.length === 0 && window.APP.S.acc.closed.length === 1), 5000), "closed");

  // A pending order at the pointer's price, below the bid: a buy limit.
  at = await pointOf(page, down);
  await page.mouse.click(at.x, at.y, { button: "right" });
  await page.waitForSelector(".topmenu");
  await page.locator(".topmenu .mblock", { hasText: /^\s*Buy limit\s*$/ }).click();
  const order = await page.evaluate(() => window.APP.S.acc.pending.map((o) => [o.type, o.lots]));
  assert.deepEqual(order, [["buy limit", 0.1]]);
  assert.match((await page.textContent("#toast")).trim(), /^Order placed: buy limit 0\.10 at 1\.\d{5}$/);

  // Full screen by the button and by F11.
  await page.click("#btnFull");
  assert.equal(await page.evaluate(() => document.body.classList.contains("chart-full")), true);
  await page.keyboard.press("F11");
  assert.equal(await page.evaluate(() => document.body.classList.contains("chart-full")), false);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a ghost stop: a click sets nothing, a 20 px drag sets the stop there", { timeout: 120000 }, async () => {
  const tab = await openMarket();
  const { page } = tab;
  await page.evaluate(() => {
    for (const p of window.APP.S.acc.open.slice()) window.APP.S.acc.closePosition(p);
    window.APP.trade(1);
  });
  await page.waitForFunction(() => window.APP.S.acc.open.length === 1);
  const ghost = () =>
    page.evaluate(() => {
      const c = window.APP.chart;
      const p = window.APP.S.acc.open[0];
      c.draw();
      const b = c.canvas.getBoundingClientRect();
      // The ghost lies three typical ranges away: the price scale is eased
      // until it shows.
      const price = c.ghostLevel(p, "sl");
      while (c.yOfPrice(price) > c.L.main.bottom - 40 && c.priceZoom > 0.2) {
        c.priceZoom *= 0.8;
        c.draw();
      }
      return { x: b.left + c.L.plotW * 0.3, y: b.top + c.yOfPrice(price), price, sl: p.sl, inside: c.yOfPrice(price) < c.L.main.bottom };
    });
  const g = await ghost();
  assert.ok(g.price > 0 && g.sl === 0 && g.inside, `a ghost stop under the entry, on the chart: ${JSON.stringify(g)}`);

  // Pressed and let go within 4 px: nothing set.
  await page.mouse.move(g.x, g.y);
  await page.mouse.down();
  await page.mouse.move(g.x, g.y + 3);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.APP.S.acc.open[0].sl), 0);

  // Dragged 20 px down: the stop is set at the price there (on the scale
  // held still while the line is dragged), in whole steps.
  const want = await page.evaluate(({ y }) => {
    const c = window.APP.chart;
    return Math.round(c.priceOfY(y - c.canvas.getBoundingClientRect().top));
  }, { y: g.y + 20 });
  await page.mouse.move(g.x, g.y);
  await page.mouse.down();
  const grabbed = await page.evaluate(() => ({ kind: window.APP.chart.drag?.kind, what: window.APP.chart.drag?.what, ghost: window.APP.chart.drag?.ghost }));
  assert.deepEqual(grabbed, { kind: "line", what: "sl", ghost: true }, "the press takes the ghost stop");
  await page.mouse.move(g.x, g.y + 20, { steps: 5 });
  await page.mouse.up();
  const after = { sl: await page.evaluate(() => window.APP.S.acc.levelsNow(window.APP.S.acc.open[0]).sl), want };
  assert.ok(after.sl > 0 && Math.abs(after.sl - after.want) <= 1, `the stop set where it was dropped: ${JSON.stringify(after)}`);
  assert.equal(Number.isInteger(after.sl), true);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
