// The trading view at the two sizes a trader meets most, 1000×700 and
// 1600×1000 (and the tests' usual 1300×800 between them), in English and
// Persian: the top bar keeps the date of the replay, and the dock's
// statistics show every card whole on one of the report's pages, none under
// the equity curve, cut by the report's side or standing out of the dock;
// the wheel and the pager's buttons turn the pages, and a report made one
// page by a bigger window loses its pager. Screenshots in
// build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { eventually } from "./harness.mjs";
import { SHOTS, chartProgram, openMarketPage } from "./fixture-store.mjs";

const held = chartProgram();

// [width, height, pages the report may take at most, and a size the window
// is then made in place and back]: at 1600×1000 all in one view, so a report
// of two pages grown to it loses its pager and has it again once made small.
const SIZES = [
  [1000, 700, 2, [1600, 1000]],
  [1300, 800, 2],
  [1600, 1000, 1],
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
const noDate = (page) =>
  page.evaluate(() => {
    const date = document.getElementById("clockDate");
    const d = date ? date.getBoundingClientRect() : null;
    return !date || !d.width || getComputedStyle(date).display === "none" || getComputedStyle(date).visibility === "hidden" || !/\d/.test(date.textContent);
  });

// The report's pages one by one, and on each what of a card that shows
// cannot be read: under the curve, cut at the report's side, out of the
// dock's height, its rows outside it; then the cards seen whole on no page.
const reportFaults = (page) =>
  page.evaluate(async () => {
    const out = new Set();
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const box = (el) => el.getBoundingClientRect();
    const dock = box(document.getElementById("dockBody"));
    const cards = document.querySelector(".tpanel[data-panel=stats] .rcards");
    const curve = document.querySelector(".tpanel[data-panel=stats] canvas.rcurve");
    const all = [...cards.querySelectorAll(".rcard")];
    const pages = [...cards.querySelectorAll(":scope > .rpage")];
    const seen = new Set();
    for (const p of pages.length ? pages : [cards]) {
      p.scrollIntoView({ block: "nearest", inline: "start" });
      await frame();
      const view = box(cards);
      const c = box(curve);
      if (c.width < 100 && c.right > view.left && c.left < view.right) out.add(`the curve is only ${Math.round(c.width)} wide`);
      for (const card of all) {
        const r = box(card);
        if (r.right <= view.left + 1 || r.left >= view.right - 1) continue;
        const name = card.querySelector("h4").textContent;
        if (r.left < c.right - 1 && c.left < r.right - 1 && r.top < c.bottom - 1 && c.top < r.bottom - 1) out.add(`${name} under the curve`);
        if (r.left < view.left - 1 || r.right > view.right + 1 || r.left < dock.left - 1 || r.right > dock.right + 1) out.add(`${name} cut at the side`);
        else seen.add(card);
        if (r.top < dock.top - 0.5 || r.bottom > dock.bottom + 0.5) out.add(`${name} out of the dock's height`);
        if (card.scrollWidth > card.clientWidth + 1) out.add(`${name}'s rows overflow it`);
        for (const row of card.querySelectorAll(".rrow")) {
          const q = box(row);
          if (q.bottom > r.bottom + 0.5 || q.top < r.top - 0.5 || q.right > r.right + 0.5 || q.left < r.left - 0.5) out.add(`${name}: "${row.textContent}" outside its card`);
        }
      }
    }
    for (const card of all) if (!seen.has(card)) out.add(`${card.querySelector("h4").textContent} whole on no page`);
    pages[0]?.scrollIntoView({ block: "nearest", inline: "start" });
    await frame();
    return { faults: [...out], pages: Math.max(1, pages.length) };
  });

// The first card shown whole after a turn of the wheel over the report.
async function afterWheel(page) {
  const at = await page.evaluate(() => {
    const r = document.querySelector(".tpanel[data-panel=stats] .rcards").getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
  await page.mouse.move(...at);
  await page.mouse.wheel(0, 120);
  await page.waitForTimeout(600);
  return page.evaluate(() => {
    const cards = document.querySelector(".tpanel[data-panel=stats] .rcards");
    const view = cards.getBoundingClientRect();
    const whole = [...cards.querySelectorAll(".rcard")].filter((card) => {
      const r = card.getBoundingClientRect();
      return r.left >= view.left - 1 && r.right <= view.right + 1;
    });
    return whole[0]?.querySelector("h4").textContent;
  });
}

// What the dock's head says of the report's pages.
const pagesSaid = (page) => page.evaluate(() => document.querySelector("#reportPages .rpagesat")?.textContent.replace(/[\u2066-\u2069]/g, ""));

const firstOnPage = (page, n) => page.evaluate((n) => document.querySelectorAll(".tpanel[data-panel=stats] .rpage")[n]?.querySelector(".rcard h4")?.textContent, n);

for (const lang of ["en", "fa"]) {
  test(`the date and every statistics card in view at each size (${lang})`, { timeout: 180000 }, async () => {
    if (lang === "fa") await setLanguage("fa");
    try {
      for (const [width, height, most, then] of SIZES) {
        const tab = await openMarketPage(held, { width, height });
        const { page } = tab;
        try {
          await someTrades(page);
          await page.screenshot({ path: join(SHOTS, `layout-${width}x${height}-${lang}.png`) });
          const at = `${width}×${height}`;
          assert.equal(await noDate(page), false, `${at}: no date in the top bar`);
          const { faults, pages } = await reportFaults(page);
          assert.deepEqual(faults, [], at);
          assert.ok(pages <= most, `${at}: ${pages} pages`);
          // More than one page: the dock's head says which shows, of how
          // many, in the page's digits, and its buttons turn them.
          const said = (n) => (lang === "fa" ? String(n).replace(/\d/g, (d) => "۰۱۲۳۴۵۶۷۸۹"[d]) : String(n));
          assert.equal(await page.isVisible("#reportPages"), pages > 1, `${at}: the pages are said`);
          if (pages > 1) {
            const second = await firstOnPage(page, 1);
            // [how the pages are turned, the page then shown]; the button
            // back is off on the first page, the one onward on the last.
            const turns = [
              ["as the report opens", null, 1],
              ["the wheel", async () => assert.equal(await afterWheel(page), second, `${at}: the wheel turns to the second page`), 2],
              ["the button back", () => page.click("#reportPages [data-turn='-1']"), 1],
              ["the button onward", () => page.click("#reportPages [data-turn='1']"), 2],
            ];
            for (const [how, turn, shown] of turns) {
              await turn?.();
              const text = `${said(shown)} / ${said(pages)}`;
              assert.ok(await eventually(async () => (await pagesSaid(page)) === text), `${at}, ${how}: "${await pagesSaid(page)}", not "${text}"`);
              const off = await page.evaluate(() => ["-1", "1"].map((by) => document.querySelector(`#reportPages [data-turn='${by}']`).disabled));
              assert.deepEqual(off, [shown === 1, shown === pages], `${at}, ${how}: [back, onward] disabled`);
              if (how === "the wheel") await page.screenshot({ path: join(SHOTS, `layout-${width}x${height}-${lang}-next.png`) });
            }
            await page.click("#dockToggle");
            assert.equal(await page.isVisible("#reportPages"), false, `${at}: a shut dock says no pages`);
            await page.click("#dockToggle");
            assert.equal(await page.isVisible("#reportPages"), true, `${at}: open again, it does`);
            await page.click('#dockHead .tab[data-tab="closed"]');
            assert.equal(await page.isVisible("#reportPages"), false, `${at}: another tab says no pages`);
          }
          // Made bigger in place and back: the report is laid out again,
          // and its pager goes where one page holds it all.
          if (then) {
            await page.click('#dockHead .tab[data-tab="stats"]');
            for (const [w, h] of [then, [width, height]]) {
              const size = `${width}×${height} made ${w}×${h}`;
              await page.setViewportSize({ width: w, height: h });
              const one = SIZES.find(([sw, sh]) => sw === w && sh === h)[2] === 1;
              assert.ok(await eventually(async () => (await page.isVisible("#reportPages")) === !one), `${size}: the pager is ${one ? "still shown" : "not shown"}`);
              const laid = await reportFaults(page);
              assert.deepEqual(laid.faults, [], size);
              assert.equal(laid.pages > 1, !one, `${size}: ${laid.pages} pages`);
              if (!one) assert.equal(await pagesSaid(page), `${said(1)} / ${said(laid.pages)}`, size);
            }
          }
          assert.deepEqual(tab.pageErrors, []);
          assert.equal(await page.locator("#faultBar").count(), 0, `${at}: a fault was shown`);
        } finally {
          await tab.close();
        }
      }
    } finally {
      if (lang === "fa") await setLanguage("en");
    }
  });
}

