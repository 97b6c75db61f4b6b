// The trade panels under the chart and the modify dialog, in Chromium against
// the real program on a store of fixture minutes: the open table rewrites its
// figures in place and marks a trade that opens later once the replay steps
// back before it; an order is cancelled from its tab; the closed tab shows the
// newest 300 of 350 trades and, stepped back, how many closed after the
// moment; a setup tag is cut to 24 letters on every row of its ticket; the
// report of winners only shows "∞"; the modify dialog changes a trade's stop,
// moves it to the entry, closes part of it, writes nothing when nothing was
// changed, and shuts when the trade closed meanwhile.
//
// Trades are placed through the account's own calls. Screenshots are kept in
// build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { eventually } from "./harness.mjs";
import { SHOTS, chartProgram, openMarketPage } from "./fixture-store.mjs";

const held = chartProgram();

// The started page with EURUSD open and priced, the toasts it shows kept in
// `window.__said`.
async function openPage() {
  const tab = await openMarketPage(held);
  const { page } = tab;
  await page.evaluate(() => {
    window.__said = [];
    const toast = document.getElementById("toast");
    new MutationObserver(() => toast.hidden || window.__said.push(toast.textContent)).observe(toast, {
      childList: true,
      characterData: true,
      subtree: true,
      attributes: true,
    });
  });
  return tab;
}

const said = (page) => page.evaluate(() => window.__said);

test("the open tab rewrites its figures in place, and marks a trade that opens later once the replay steps back before it", async () => {
  const tab = await openPage();
  const { page } = tab;
  const seen = await page.evaluate(async () => {
    const { S, render } = window.APP;
    const clock = await import("/replay/clock.js");
    const acc = S.acc;
    const start = S.now;
    acc.market(1, 0.1, 150, 300);
    render();
    const row = () => document.querySelector("#dockBody tr[data-ticket]");
    row().dataset.kept = "first";
    const profit = () => row().querySelector(".col-profit").textContent;
    const before = { profit: profit(), fresh: row().classList.contains("fresh") };
    const profits = new Set([profit()]);
    for (let i = 0; i < 20; i++) {
      await clock.stepOnce();
      render();
      profits.add(profit());
    }
    const stepped = { kept: row().dataset.kept, fresh: row().classList.contains("fresh"), profits: profits.size, now: row().querySelector(".col-now").textContent };
    for (let k = 0; k < 4 && S.now >= start; k++) await clock.stepBack();
    render();
    return {
      before,
      stepped,
      bid: (acc.bid * S.inst.point).toFixed(S.inst.digits),
      back: { before: S.now < start, kept: row().dataset.kept, profit: profit(), pct: row().querySelector(".col-pct").textContent },
    };
  });
  assert.equal(seen.before.fresh, true, "a new trade is marked fresh");
  assert.equal(seen.stepped.kept, "first", "the row is the same element after twenty steps");
  assert.equal(seen.stepped.fresh, false, "marked fresh once");
  assert.ok(seen.stepped.profits > 2, "the profit moved with the price");
  assert.equal(seen.stepped.now, seen.stepped.now.trim());
  assert.ok(seen.back.before, "stepped back before the entry");
  assert.deepEqual([seen.back.kept, seen.back.profit, seen.back.pct], ["first", "opens later", ""]);
  await page.locator("#dock").screenshot({ path: join(SHOTS, "trade-open-later.png") });

  // A waiting order, cancelled from its tab.
  const waiting = await page.evaluate(async () => {
    const { S, render, PENDING } = window.APP;
    S.acc.placeOrder(PENDING.BUY_LIMIT, 0.2, S.acc.bid - 500, S.acc.bid - 800, 0);
    render();
    return document.getElementById("cntPending").textContent;
  });
  assert.equal(waiting, "1");
  await page.click('#dockHead .tab[data-tab="pending"]');
  const line = await page.locator(".tpanel[data-panel=pending] .prow").innerText();
  assert.match(line, /BUY LIMIT 0\.20/);
  assert.match(line, /SL 1\.\d{5}/);
  await page.locator("#dock").screenshot({ path: join(SHOTS, "trade-pending.png") });
  await page.click(".tpanel[data-panel=pending] .prow button[data-act=cancel]");
  assert.equal(await page.evaluate(() => window.APP.S.acc.pending.length), 0);
  assert.match(await page.locator(".tpanel[data-panel=pending]").innerText(), /No order waiting/);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the closed tab: 300 of 350 with its note, the later closes counted after a step back, a tag cut to 24 on every row of its ticket, and a report of winners only", async () => {
  const tab = await openPage();
  const { page } = tab;
  const made = await page.evaluate(async () => {
    const { S, render } = window.APP;
    const clock = await import("/replay/clock.js");
    const acc = S.acc;
    const win = (p) => acc.closePosition(p, p.open + p.side * 40);
    for (let i = 0; i < 344; i++) win(acc.market(i % 2 ? 1 : -1, 0.1, 200, 0));
    // A ticket of three pieces: two partial closes and the rest.
    const parts = acc.market(1, 0.3, 200, 0);
    acc.partialClose(parts, 0.1, parts.open + 40);
    acc.partialClose(parts, 0.1, parts.open + 40);
    win(parts);
    // Three more in the next candle, a minute apart.
    const candle = (t) => Math.floor(t / 900);
    const from = candle(S.now);
    while (candle(S.now) === from) await clock.stepOnce();
    for (let i = 0; i < 3; i++) {
      await clock.stepOnce();
      win(acc.market(1, 0.1, 200, 0));
    }
    render();
    return { ticket: parts.ticket, closed: acc.closed.length };
  });
  assert.equal(made.closed, 350);
  await page.click('#dockHead .tab[data-tab="closed"]');
  const panel = page.locator(".tpanel[data-panel=closed]");
  assert.equal(await panel.locator(".crow").count(), 300);
  assert.match(await panel.innerText(), /The newest 300 of 350 closed trades are here\. The journal has every one\./);
  assert.doesNotMatch(await panel.innerText(), /closed after the moment/);

  await page.evaluate(async () => {
    await (await import("/replay/clock.js")).stepBack();
  });
  const head = await panel.locator(".cnotice").first().innerText();
  assert.equal(head, "3 of these trades closed after the moment on the chart. The account is shown as it stood then, and keeps every trade. Back to where you were");
  assert.equal(await panel.locator(".crow.later").count(), 3);

  // Tag one piece of the three-piece ticket with 30 letters.
  const piece = await page.evaluate((ticket) => {
    const acc = window.APP.S.acc;
    return acc.closed.findIndex((r) => r.ticket === ticket);
  }, made.ticket);
  await panel.locator(`.crow[data-i="${piece}"] button[data-act=tag]`).click();
  await page.fill("#askInput", "abcdefghijklmnopqrstuvwxyz1234");
  await page.click("#askOk");
  const tags = await page.evaluate((ticket) => {
    const acc = window.APP.S.acc;
    return {
      rows: acc.closed.filter((r) => r.ticket === ticket).map((r) => r.tag),
      shown: [...document.querySelectorAll(".tpanel[data-panel=closed] .ctag [data-raw]")].map((e) => e.textContent),
    };
  }, made.ticket);
  assert.deepEqual(tags.rows, Array(3).fill("abcdefghijklmnopqrstuvwx"));
  assert.deepEqual(tags.shown, Array(3).fill("abcdefghijklmnopqrstuvwx"));
  // The three pieces are listed as the parts of one position, and the tab
  // and the report count positions: 350 rows are 348 trades.
  const pieces = await page.evaluate((ticket) => {
    const acc = window.APP.S.acc;
    return acc.closed.map((r, i) => [r, i]).filter(([r]) => r.ticket === ticket).map(([, i]) => document.querySelector(`.tpanel[data-panel=closed] .crow[data-i="${i}"] .cpart`)?.textContent);
  }, made.ticket);
  assert.deepEqual(pieces, ["part 1 of 3", "part 2 of 3", "part 3 of 3"]);
  assert.equal(await panel.locator(".cpart").count(), 3, "a position closed at once is not marked");
  assert.equal(await page.textContent("#cntClosed"), "348");
  const last = await page.evaluate((ticket) => window.APP.S.acc.closed.findLastIndex((r) => r.ticket === ticket), made.ticket);
  await panel.locator(`.crow[data-i="${last}"]`).scrollIntoViewIfNeeded();
  await page.locator("#dock").screenshot({ path: join(SHOTS, "trade-closed-parts.png") });
  // In Persian (the list redraws once a row's detail opens).
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await panel.locator(`.crow[data-i="${last}"] button[data-act=detail]`).click();
  assert.match(await panel.locator(`.crow[data-i="${last}"] .cpart`).innerText(), /^بخش ۳ از ۳$/);
  await panel.locator(`.crow[data-i="${last}"]`).scrollIntoViewIfNeeded();
  await page.locator("#dock").screenshot({ path: join(SHOTS, "trade-closed-parts-fa.png") });
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("en"));
  await panel.locator(`.crow[data-i="${last}"] button[data-act=detail]`).click();

  // The detail of one row, one open at a time.
  await panel.locator(`.crow[data-i="${piece}"] button[data-act=detail]`).click();
  const grid = await panel.locator(".cgrid").innerText();
  assert.match(grid, new RegExp(`Ticket\\s+#${made.ticket}`));
  assert.match(grid, /Volume\s+0\.10 lots/);
  assert.match(grid, /R multiple\s+\+0\.20/);
  await panel.locator(".crow").first().locator("button[data-act=detail]").click();
  assert.equal(await panel.locator(".cgrid").count(), 1);
  await page.locator("#dock").screenshot({ path: join(SHOTS, "trade-closed.png") });

  await page.click('#dockHead .tab[data-tab="stats"]');
  const report = page.locator(".tpanel[data-panel=stats]");
  const text = await report.innerText();
  assert.match(text, /Profit factor\s+∞/);
  for (const title of ["Result", "Trades", "Direction", "Closed by", "How far trades ran"]) assert.ok(text.includes(title), title);
  assert.match(text, /Win rate\s+100\.0%/);
  assert.match(text, /Total\s+348/);
  const inked = await page.evaluate(() => {
    const c = document.querySelector(".tpanel[data-panel=stats] canvas.rcurve");
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < px.length; i += 4) if (px[i] > 0) n++;
    return { n, w: c.width };
  });
  assert.ok(inked.w > 0 && inked.n > 200, `the curve is drawn (${inked.n} pixels)`);
  await page.locator("#dock").screenshot({ path: join(SHOTS, "trade-report.png") });

  // Watching the newest trade again: 40 candles before its entry, the account kept.
  await page.click('#dockHead .tab[data-tab="closed"]');
  const entry = await page.evaluate(() => window.APP.S.acc.closed.at(-1).openTime);
  await panel.locator(".crow").first().locator("button[data-act=again]").click();
  const want = Math.floor((entry - 40 * 900) / 60) * 60;
  assert.ok(await eventually(() => page.evaluate((want) => window.APP.S.now === want, want)), "the replay went back 40 candles");
  assert.equal(await page.evaluate(() => window.APP.S.acc.closed.length), 350);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the modify dialog: an untouched Apply writes nothing, a new stop reaches the chart, break even, a partial close, and a trade closed meanwhile", async () => {
  const tab = await openPage();
  const { page } = tab;
  const opened = await page.evaluate(() => {
    const { S, render } = window.APP;
    const p = S.acc.market(1, 0.3, 150, 300);
    render();
    return { ticket: p.ticket, rows: p.hist.length, sl: p.sl, point: S.inst.point, digits: S.inst.digits };
  });
  const shown = (v) => (v * opened.point).toFixed(opened.digits);
  const openDialog = async () => {
    await page.click(`#dockBody tr[data-ticket="${opened.ticket}"] button[data-act=modify]`);
    await page.waitForSelector("#modify:not(.hidden)");
  };

  await openDialog();
  // The price stands in a left-to-right isolate, so it reads the same in Persian.
  assert.match(await page.locator("#modTitle").innerText(), /^BUY 0\.30 at \u2066?1\.\d{5}\u2069?$/);
  assert.equal(await page.inputValue("#modSL"), shown(opened.sl));
  assert.equal(await page.inputValue("#modLots"), "0.15");
  assert.match(await page.locator("#modInfo").innerText(), /^Floating \u2066?-?[\d.,]+\u2069? · opened \u2066?\d{4}-\d\d-\d\d \d\d:\d\d\u2069?$/);
  await page.locator("#modify .sheet").screenshot({ path: join(SHOTS, "trade-modify.png") });
  await page.click("#modApply");
  let state = await page.evaluate(() => {
    const p = window.APP.S.acc.open[0];
    return { rows: p.hist.length, hidden: document.getElementById("modify").classList.contains("hidden") };
  });
  assert.deepEqual(state, { rows: opened.rows, hidden: true }, "nothing written for an untouched Apply");

  await openDialog();
  await page.fill("#modSL", shown(opened.sl + 40));
  await page.click("#modApply");
  state = await page.evaluate(() => {
    const { S, chart } = window.APP;
    const p = S.acc.open[0];
    return { now: S.acc.levelsNow(p).sl, drawn: chart.levelsOf(chart.positions[0]).sl, rows: p.hist.length };
  });
  assert.equal(state.now, opened.sl + 40);
  assert.equal(state.drawn, opened.sl + 40, "the chart is handed the new stop");
  assert.equal(state.rows, opened.rows + 1);

  // Break even needs a trade in profit: walk until it is.
  await page.evaluate(async () => {
    const clock = await import("/replay/clock.js");
    const { S } = window.APP;
    for (let i = 0; i < 600 && !(S.acc.profitOf(S.acc.open[0]) > 0); i++) await clock.stepOnce();
    window.APP.render();
  });
  await openDialog();
  await page.click("#modBE");
  await eventually(async () => (await said(page)).includes("Stop moved to entry"));
  state = await page.evaluate(() => {
    const p = window.APP.S.acc.open[0];
    return { sl: window.APP.S.acc.levelsNow(p).sl, open: p.open };
  });
  assert.equal(state.sl, state.open);

  await openDialog();
  await page.fill("#modLots", "0.1");
  await page.click("#modPartial");
  state = await page.evaluate(() => {
    const acc = window.APP.S.acc;
    return { left: acc.open[0].lots, closed: acc.closed.map((r) => [r.lots, r.reason]) };
  });
  assert.deepEqual(state, { left: 0.2, closed: [[0.1, "partial"]] });

  // Closed while the dialog shows: the next press shuts it.
  await openDialog();
  await page.evaluate(() => window.APP.S.acc.closePosition(window.APP.S.acc.open[0]));
  await page.click("#modApply");
  assert.equal(await page.evaluate(() => document.getElementById("modify").classList.contains("hidden")), true);
  assert.ok((await said(page)).includes("This trade has already closed."));
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
