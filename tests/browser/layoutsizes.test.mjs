// The trading view at the two sizes a trader meets most, 1000×700 and
// 1600×1000, in English and Persian: the top bar keeps the date of the
// replay. Screenshots of the dock's statistics beside it in
// build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { SHOTS, chartProgram, openMarketPage } from "./fixture-store.mjs";

const held = chartProgram();

const SIZES = [
  [1000, 700],
  [1600, 1000],
];

async function setLanguage(language) {
  const set = await held.program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language }) });
  assert.equal(set.status, 200);
}

// Trades of both sides closed by hand and by their stops, for a full report.
async function someTrades(page) {
  await page.evaluate(async () => {
    const { S, render } = window.APP;
    const clock = await import("/replay/clock.js");
    const acc = S.acc;
    for (let i = 0; i < 8; i++) {
      const p = acc.market(i % 2 ? -1 : 1, 0.1, 12, 0);
      for (let k = 0; k < 6; k++) await clock.stepOnce();
      if (acc.open.includes(p)) acc.closePosition(p);
    }
    render();
  });
  await page.click('#dockHead .tab[data-tab="stats"]');
  await page.waitForSelector(".tpanel[data-panel=stats] .rcard");
  await page.waitForTimeout(200);
}

// Whether the top bar hides the replay's date.
const hidden = (page) =>
  page.evaluate(() => {
    const out = [];
    const date = document.getElementById("clockDate");
    const d = date ? date.getBoundingClientRect() : null;
    if (!date || !d.width || getComputedStyle(date).display === "none" || getComputedStyle(date).visibility === "hidden" || !/\d/.test(date.textContent)) out.push("no date in the top bar");
    return out;
  });

for (const lang of ["en", "fa"]) {
  test(`the date in view at both sizes (${lang})`, { timeout: 180000 }, async () => {
    if (lang === "fa") await setLanguage("fa");
    try {
      for (const [width, height] of SIZES) {
        const tab = await openMarketPage(held, { width, height });
        const { page } = tab;
        try {
          await someTrades(page);
          await page.screenshot({ path: join(SHOTS, `layout-${width}x${height}-${lang}.png`) });
          assert.deepEqual(await hidden(page), [], `${width}×${height}`);
        } finally {
          await tab.close();
        }
      }
    } finally {
      if (lang === "fa") await setLanguage("en");
    }
  });
}
