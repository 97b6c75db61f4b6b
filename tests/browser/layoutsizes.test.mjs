// The trading view at the two sizes a trader meets most, 1000×700 and
// 1600×1000, in English and Persian: the dock's statistics show every card
// whole in its width beside the equity curve (none under it, further cards
// on lines the report scrolls down to), and the top bar keeps the date of
// the replay. Screenshots in build/browser-shots/.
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

// What of the report and the top bar is hidden: cards under the curve or cut
// by the report's edges, and a date that is not shown.
const hidden = (page) =>
  page.evaluate(() => {
    const out = [];
    const box = (el) => el.getBoundingClientRect();
    const cards = document.querySelector(".tpanel[data-panel=stats] .rcards");
    const curve = document.querySelector(".tpanel[data-panel=stats] canvas.rcurve");
    const room = box(cards);
    const c = curve ? box(curve) : null;
    for (const card of cards.querySelectorAll(".rcard")) {
      const r = box(card);
      const name = card.querySelector("h4")?.textContent;
      if (c && c.width > 0 && r.left < c.right - 1 && c.left < r.right - 1 && r.top < c.bottom && c.top < r.bottom) out.push(`${name} under the curve`);
      if (r.right > room.right + 1 || r.left < room.left - 1) out.push(`${name} cut at the side`);
      // cards on further lines are reached by scrolling the report down
    }
    const date = document.getElementById("clockDate");
    const d = date ? box(date) : null;
    if (!date || !d.width || getComputedStyle(date).display === "none" || getComputedStyle(date).visibility === "hidden" || !/\d/.test(date.textContent)) out.push("no date in the top bar");
    return out;
  });

for (const lang of ["en", "fa"]) {
  test(`every statistics card and the date in view at both sizes (${lang})`, { timeout: 180000 }, async () => {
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
