// The page as a trader sees it, read back from Chromium: the bar read-out
// lies over the chart without moving it, a timeframe with few bars fills the
// chart to its price scale, every symbol the page shows draws with the faces
// it ships, Persian sentences keep their figures in order, the first-run
// cards and sheets are laid out, and the crypto ticket's action stays in
// view in the smallest window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { chartProgram, openMarketPage, SHOTS } from "./fixture-store.mjs";
import { readPng } from "./png.mjs";

const held = chartProgram();

const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);

test("the bar read-out lies over the chart and never moves it", { timeout: 60000 }, async () => {
  for (const [width, height] of [
    [1600, 1000],
    [1000, 700],
  ]) {
    const tab = await openMarketPage(held, { width, height });
    try {
      const { page } = tab;
      const before = await box(page, "#chart");
      await page.mouse.move(before.left + before.width / 2, before.top + before.height / 2);
      await page.waitForFunction(() => document.getElementById("hud").textContent.length > 0);
      const after = await box(page, "#chart");
      const hud = await box(page, "#hud");
      assert.deepEqual(after, before, `${width}×${height}: the chart moved when the read-out filled`);
      assert.ok(hud.left >= after.left && hud.right <= after.right - 62, "the read-out lies inside the plot");
      assert.ok(hud.top >= after.top && hud.bottom <= after.bottom - 22, "the read-out stays above the time axis");
      await page.screenshot({ path: join(SHOTS, `look-hud-${width}.png`) });
    } finally {
      await tab.close();
    }
  }
});
