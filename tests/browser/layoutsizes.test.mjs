// The trading view at the two sizes a trader meets most, 1000×700 and
// 1600×1000 (and the tests' usual 1300×800 between them), in English and
// Persian: the top bar keeps the date of the replay, and the dock's
// statistics show every card whole on one of the report's pages, none under
// the equity curve, cut by the report's side or standing out of the dock;
// the wheel and the pager's buttons turn the pages, and a report made one
// page by a bigger window loses its pager. The order ticket, in each of its
// layouts, sheds only the parts of its account panel it has no room for, in
// their order, at these sizes and as the window grows shorter. Screenshots
// in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { eventually, startProgram } from "./harness.mjs";
import { SHOTS, chartProgram, openMarketPage } from "./fixture-store.mjs";
import { legMinutes, storeBeforeStart } from "./store.mjs";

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

// ---- The order ticket ----------------------------------------------------------

// The parts of the ticket's account panel in the order they are shed.
const PARTS = [
  ["dials", ".acct-dials"],
  ["float", ".acct-float"],
  ["dd", ".acct-dd"],
  ["bal", ".acct-bal"],
  ["head", "#paneTrade > .pane-head"],
];

// What the ticket shows and what is wrong with it: parts shed out of their
// order, a part shed though the ticket would fit with it, a ticket that
// scrolls with parts still to shed, a pane that overflows, a row cut at its
// side.
const ticketFit = (page) =>
  page.evaluate(async (PARTS) => {
    const { STEPS } = await import("/trade/ticketfit.js");
    const pane = document.getElementById("paneTrade");
    const body = document.getElementById("ticketBody");
    const over = () => body.scrollHeight > body.clientHeight + 1;
    const given = STEPS.filter((step) => pane.classList.contains(step));
    const gone = PARTS.filter(([, sel]) => !document.querySelector(sel).checkVisibility()).map(([name]) => name);
    const faults = [];
    if (gone.some((name, i) => name !== PARTS[i][0])) faults.push(`shed out of order: ${gone.join(", ")}`);
    const scrolls = over();
    if (scrolls && given.length < STEPS.length) faults.push(`scrolls with ${given.length} of ${STEPS.length} steps`);
    if (given.length) {
      pane.classList.remove(given.at(-1));
      if (!over()) faults.push(`${given.at(-1)} though the ticket fits without it`);
      pane.classList.add(given.at(-1));
    }
    if (pane.scrollHeight > pane.clientHeight + 1) faults.push("the pane overflows");
    if (body.scrollWidth > body.clientWidth + 1) faults.push("the ticket is wider than its pane");
    for (const row of pane.querySelectorAll(".acct-rows > div, .acct-eqrow, .tkrow, .cxrow, .quote")) {
      if (row.checkVisibility() && row.scrollWidth > row.clientWidth + 1) faults.push(`"${row.textContent.trim()}" cut at its side`);
    }
    const go = document.getElementById("cxGo");
    const keys = document.querySelector(".acct-keys");
    const inView = (el) => el.getBoundingClientRect().bottom <= body.getBoundingClientRect().bottom + 1;
    // the forex ticket's buy and sell keys are never shed, and stay in view
    if (!document.body.classList.contains("crypto") && !keys.checkVisibility()) faults.push("the buy and sell keys are shed");
    if (keys.checkVisibility() && !inView(keys)) faults.push("the buy and sell keys are out of view");
    return {
      faults,
      steps: given.length,
      scrolls,
      crypto: document.body.classList.contains("crypto"),
      goInView: !go?.checkVisibility() || inView(go),
      keysInView: !keys.checkVisibility() || inView(keys),
      balance: document.querySelector(".acct-bal").checkVisibility(),
    };
  }, PARTS);

// The ticket once the fitting has settled (its faults, if it never does).
async function settledTicket(page) {
  let seen = null;
  await eventually(async () => (seen = await ticketFit(page)).faults.length === 0);
  return seen;
}

const THREE = ["1000x700", "1280x800", "1600x1000"];

// How many times the ticket was fitted while the replay took twenty steps:
// a pass sets the pane's classes, even to what they were.
const passesWhileStepping = (page) =>
  page.evaluate(async () => {
    const clock = await import("/replay/clock.js");
    let passes = 0;
    const watch = new MutationObserver((records) => (passes += records.length));
    watch.observe(document.getElementById("paneTrade"), { attributes: true, attributeFilter: ["class"] });
    for (let i = 0; i < 20; i++) {
      await clock.stepOnce();
      window.APP.render();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
    passes += watch.takeRecords().length;
    watch.disconnect();
    return passes;
  });

async function plainTicket() {
  const ui = await import("/trade/ticketui.js");
  const orders = await import("/trade/orders.js");
  (await import("/shell/shell.js")).showPane("watch", false);
  ui.setAdv(false);
  if (orders.linesPlaced()) orders.takeLinesOff();
  orders.setSizeMode("lots");
  ui.setOrderKind("market");
}

// [name, what the ticket holds, how the page is made to show it, the sizes
// at which its Balance row shows]. A ticket longer than its pane scrolls
// once every part is shed, its order button or its buy and sell keys kept
// in view.
const TICKETS = [
  ["forex", "forex, market, lots", null, THREE],
  [
    "pending",
    "a pending price, sized by risk, with the lines placed",
    async () => {
      (await import("/trade/ticketui.js")).setOrderKind("limit");
      const orders = await import("/trade/orders.js");
      orders.setSizeMode("risk");
      orders.placeLines();
    },
    THREE,
  ],
  ["advanced", "the chart's advanced strip open", async () => (await import("/trade/ticketui.js")).setAdv(true), THREE],
  [
    "warning",
    "a size too big for the margin, said under the ticket",
    () => {
      const box = document.getElementById("inLots");
      box.value = "500";
      box.dispatchEvent(new Event("input"));
    },
    THREE,
  ],
  ["watch", "the watch list above it", async () => (await import("/shell/shell.js")).showPane("watch", true), ["1600x1000"]],
  ["spot", "a spot crypto pair", () => window.APP.selectSymbol("BTCUSD", { quiet: true }), ["1600x1000"]],
  ["perp", "a perpetual, with its spot switch", () => window.APP.selectSymbol("BTCUSD.P", { quiet: true }), ["1600x1000"]],
];

for (const lang of ["en", "fa"]) {
  test(`the ticket sheds only what does not fit, in its order, in each of its layouts (${lang})`, { timeout: 300000 }, async () => {
    // A program of its own, with a spot pair and its perpetual.
    const store = storeBeforeStart("tolmar-ticketfit-", JSON.stringify([["BTCUSDT", "BTC", "USDT", "2020-01", "2024-12", true]]));
    store.fill("EURUSD", legMinutes(108000, 1));
    store.fill("BTCUSD", legMinutes(6700000, 100));
    store.fill("BTCUSD.P", legMinutes(670000, 10), ["--step", "0.1"]);
    const program = await startProgram({ config: { language: lang }, env: store.env });
    try {
      for (const [name, what, setUp, balance] of TICKETS) {
        // (the clock's first-run prompt put away, so it covers no picture)
        const tab = await openMarketPage({ program, browser: held.browser }, { width: 1280, height: 600, kept: { "chart.tz.told.v1": "1" } });
        const { page } = tab;
        try {
          // The program keeps the ticket's switches: each layout starts
          // from the plain ticket, with no watch list.
          await page.evaluate(plainTicket);
          if (setUp) {
            await page.evaluate(setUp);
            await page.waitForFunction(() => window.APP.S.acc?.bid > 0 && window.APP.S.acc.inst?.symbol === window.APP.S.inst?.symbol);
            await page.evaluate(() => window.APP.render());
          }
          // Made in a window where the room is tight, the ticket is fitted
          // again as what it holds changes, the window left as it was.
          assert.deepEqual((await settledTicket(page)).faults, [], `${what}, as it is made at 1280x600`);
          for (const size of THREE) {
            const [width, height] = size.split("x").map(Number);
            await page.setViewportSize({ width, height });
            const seen = await settledTicket(page);
            const at = `${what}, ${size}`;
            if (size === "1000x700") await page.locator("#side").screenshot({ path: join(SHOTS, `ticket-${name}-${size}-${lang}.png`) });
            assert.deepEqual(seen.faults, [], at);
            assert.equal(seen.balance, balance.includes(size), `${at}: the Balance row ${seen.balance ? "shows" : "is shed"}`);
            assert.ok(seen.goInView, `${at}: the order button is out of view`);
            assert.ok(seen.keysInView, `${at}: the buy and sell keys are out of view`);
            if (size === "1000x700") assert.equal(await passesWhileStepping(page), 0, `${at}: the replay's steps fitted the ticket again`);
          }
          // Shorter and shorter: the parts go in their order, and none comes
          // back as the room shrinks.
          let before = 0;
          for (let height = 800; height >= 480; height -= 20) {
            await page.setViewportSize({ width: 1280, height });
            const seen = await settledTicket(page);
            assert.deepEqual(seen.faults, [], `${what}, 1280x${height}`);
            assert.ok(seen.goInView && seen.keysInView, `${what}, 1280x${height}: the order button or keys out of view`);
            assert.ok(seen.steps >= before, `${what}, 1280x${height}: ${seen.steps} steps after ${before}`);
            before = seen.steps;
          }
          await page.locator("#side").screenshot({ path: join(SHOTS, `ticket-${name}-1280x480-${lang}.png`) });
          assert.deepEqual(tab.pageErrors, []);
        } finally {
          await tab.close();
        }
      }
    } finally {
      await program.stop();
      rmSync(store.dir, { recursive: true, force: true });
    }
  });
}
