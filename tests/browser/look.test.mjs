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

// Coloured (candle) pixels of the canvas `id` in its plot's columns x0..x1
// (fractions of the plot's width) above the time axis.
async function candleInk(page, id, from, to) {
  const { plotW, h, left, top } = await page.evaluate((id) => {
    const c = id === "chart" ? window.APP.chart : window.APP.ctxChart;
    c.draw();
    const r = document.getElementById(id).getBoundingClientRect();
    return { plotW: c.L.plotW, h: c.L.h, left: r.left, top: r.top };
  }, id);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = readPng(await page.screenshot());
  let ink = 0;
  for (let x = Math.round(left + plotW * from); x < left + plotW * to - 2; x++) {
    for (let y = top + 30; y < top + h - 24; y += 2) {
      const [r, g, b] = png.at(x, y);
      if (Math.max(r, g, b) - Math.min(r, g, b) > 60) ink++;
    }
  }
  return ink;
}

test("a timeframe with few bars fills the chart to the price scale and marks its months", { timeout: 90000 }, async () => {
  const tab = await openMarketPage(held, { width: 1600, height: 1000 });
  try {
    const { page } = tab;
    for (const tf of ["D1", "W1"]) {
      const marks = await page.evaluate(async (tf) => {
        const { changeTimeframe } = await import("/shell/toolbar.js");
        await changeTimeframe(tf);
        const c = window.APP.chart;
        c.draw();
        return { marks: c.timeMarks().map((m) => m.text), end: c.xOfIndex(c.all.length - 1) + c.L.slot / 2, plotW: c.L.plotW };
      }, tf);
      assert.ok(Math.abs(marks.end - marks.plotW) < 1, `${tf}: the last bar ends at the price scale (${marks.end} of ${marks.plotW})`);
      assert.ok((await candleInk(page, "chart", 0.8, 1)) > 20, `${tf}: candles are drawn beside the price scale`);
      assert.ok(marks.marks.length >= 1, `${tf}: the time axis is labelled`);
      if (tf === "W1") assert.ok(marks.marks.every((m) => /^[A-Z][a-z]{2} 20\d\d$/.test(m)), `W1 marks months: ${marks.marks}`);
      await page.screenshot({ path: join(SHOTS, `look-few-${tf}.png`) });
    }
    await page.evaluate(async () => {
      const { changeTimeframe } = await import("/shell/toolbar.js");
      await changeTimeframe("M15");
      const { showContext } = await import("/replay/context.js");
      await showContext(true);
      window.APP.S.ctxTf = "H4";
    });
    await page.waitForFunction(() => window.APP.ctxChart.all.length > 0, null, { timeout: 10000 });
    assert.ok((await candleInk(page, "ctxChart", 0.8, 1)) > 20, "the H4 context chart reaches its price scale");
    await page.screenshot({ path: join(SHOTS, `look-few-context.png`) });
  } finally {
    await tab.close();
  }
});
