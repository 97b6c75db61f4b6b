// The chart trade strip, the data window and the spot/perpetual switch, in
// Chromium against the real program on a store of fixture minutes: the older
// "trade.mode" of "chart" shows the strip until its own switch says
// otherwise; its tiles carry the account; a dragged strip keeps its place
// across a reload and stays inside the chart; the data window follows the
// bar under the pointer, else the last one; the switch opens the perpetual
// of a pair and back. Buying from the strip and F9 wait for the ticket.
//
// Screenshots are kept in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { eventually } from "./harness.mjs";
import { SHOTS, chartProgram, openMarketPage, marketOpened } from "./fixture-store.mjs";

const held = chartProgram();
const openPage = (kept) => openMarketPage(held, { kept });
const started = marketOpened;

const stripShown = (page) => page.evaluate(() => !document.getElementById("chartTrade").hidden);

test("the older trade.mode shows the strip, its own switch wins over it, and its hide button and the chart settings switch it", async () => {
  let tab = await openPage({ "trade.mode": "chart" });
  assert.equal(await stripShown(tab.page), true, "trade.mode chart shows the strip");
  await tab.close();

  tab = await openPage({ "trade.mode": "chart", "trade.show.chart": "0", "trade.show.panel": "0" });
  const { page } = tab;
  assert.equal(await stripShown(page), false, "the strip's own switch wins");
  assert.equal(await page.evaluate(() => localStorage.getItem("trade.show.panel")), null, "the panel's old switch is dropped");

  await page.evaluate(async () => (await import("/trade/ticketui.js")).setTradeShown("chart", true));
  assert.equal(await stripShown(page), true);
  assert.equal(await page.evaluate(() => localStorage.getItem("trade.show.chart")), "1");
  const tiles = await page.evaluate(() => {
    const acc = window.APP.S.acc;
    acc.market(1, 0.5, 0, 0);
    window.APP.render();
    const box = document.getElementById("chartTrade");
    return {
      text: box.querySelector(".ct-tiles").innerText,
      bid: box.querySelector(".ct-bid").textContent,
      want: (acc.bid * 0.00001).toFixed(5),
      spread: box.querySelector(".ct-spread").textContent,
    };
  });
  assert.equal(tiles.bid, tiles.want);
  assert.match(tiles.spread, /^\d+ pts$/);
  for (const label of ["Balance", "Equity", "Margin", "Free margin", "Margin level", "Floating"]) assert.ok(tiles.text.includes(label), label);
  assert.match(tiles.text, /Margin level\s+\d+%/);
  await page.locator("#chartRow").screenshot({ path: join(SHOTS, "trade-strip.png") });

  await page.click("#chartTrade .ct-hide");
  assert.equal(await stripShown(page), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("trade.show.chart")), "0");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a dragged strip keeps its place across a reload and stays inside the chart", async () => {
  const tab = await openPage({ "trade.show.chart": "1" });
  const { page } = tab;
  const grab = await page.locator("#chartTrade .ct-grab").boundingBox();
  const room = await page.locator("#chartRow").boundingBox();
  await page.mouse.move(grab.x + 3, grab.y + 3);
  await page.mouse.down();
  await page.mouse.move(grab.x + 2, grab.y + 4); // under 4 px: no drag yet
  await page.mouse.move(grab.x + 203, grab.y + 123, { steps: 5 });
  await page.mouse.up();
  const kept = await page.evaluate(() => localStorage.getItem("chart.ticket.at.v1"));
  const [x, y] = kept.split(",").map(Number);
  assert.ok(Math.abs(x - (grab.x + 200 - room.x - 8)) <= 12 && y > 100, `stored ${kept}`);

  await page.reload();
  await started(page);
  const after = await page.locator("#chartTrade").boundingBox();
  assert.ok(Math.abs(after.x - room.x - x) <= 1 && Math.abs(after.y - room.y - y) <= 1, `reopened at ${after.x - room.x},${after.y - room.y}`);

  // Far off to the lower right: it lands in the corner, 28 px of it showing.
  await page.evaluate(() => {
    localStorage.setItem("chart.ticket.at.v1", "5000,5000");
    window.dispatchEvent(new Event("resize"));
  });
  await page.evaluate(async () => (await import("/trade/ticketui.js")).applyTradeShown());
  const corner = await page.locator("#chartTrade").boundingBox();
  assert.ok(Math.abs(corner.x + corner.width - (room.x + room.width)) <= 1, "at the right edge");
  assert.ok(Math.abs(corner.y - (room.y + room.height - 28)) <= 1, "28 px above the bottom");
  assert.equal(await page.evaluate(() => localStorage.getItem("chart.ticket.at.v1")), "5000,5000", "a resize stores nothing");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the data window follows the bar under the pointer, else the last one, and keeps its switch", async () => {
  const tab = await openPage({ datawin: "1" });
  const { page } = tab;
  const rows = () =>
    page.evaluate(() => [...document.querySelectorAll("#dataWin .dw-k")].map((k) => [k.textContent, k.nextElementSibling.textContent]));
  const last = await page.evaluate(() => {
    const b = window.APP.chart.all.at(-1);
    return (b.c * 0.00001).toFixed(5);
  });
  let shown = await rows();
  assert.deepEqual(shown.map((r) => r[0]), ["O", "H", "L", "C", "Vol"]);
  assert.equal(shown[3][1], last, "the last bar without a pointer");

  const box = await page.locator("#chart").boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
  // The bar under a resting pointer, and the window's close, read together.
  const follows = () =>
    page.evaluate(() => {
      const bar = window.APP.S.lastHover;
      const close = document.querySelectorAll("#dataWin .dw-v")[3]?.textContent;
      return Boolean(bar) && close === (bar.c * 0.00001).toFixed(5) && bar !== window.APP.chart.all.at(-1);
    });
  assert.ok(await eventually(follows), "the window shows the hovered bar");
  await page.locator("#chartRow").screenshot({ path: join(SHOTS, "trade-datawindow.png") });
  await page.mouse.move(box.x + box.width + 200, box.y + 10);
  await eventually(async () => (await rows())[3]?.[1] === last);

  await page.click("#dataWin [data-dw-close]");
  assert.equal(await page.evaluate(() => [document.getElementById("dataWin").hidden, localStorage.getItem("datawin")].join()), "true,0");
  await page.keyboard.press("Control+d");
  assert.equal(await page.evaluate(() => [document.getElementById("dataWin").hidden, localStorage.getItem("datawin")].join()), "false,1");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the market switch opens the perpetual of a pair and back", async () => {
  const tab = await openPage();
  const { page } = tab;
  const symbols = await page.evaluate(async () => {
    const { S, selectSymbol } = window.APP;
    const row = (symbol, market, sibling = "") => ({ symbol, name: symbol, group: "crypto", market, sibling, digits: 2, point: 0.01, contract: 1, quote: "USD", bars: 0, first: 0, last: 0 });
    S.instruments = [...S.instruments, row("BTCUSD", "", "BTCUSD.P"), row("BTCUSD.P", "perp", "BTCUSD")];
    await selectSymbol("BTCUSD");
    const seen = [S.inst.symbol, document.querySelector("#marketSwitch button.on")?.textContent];
    return seen;
  });
  assert.deepEqual(symbols, ["BTCUSD", "Spot"]);
  await page.click("#marketSwitch button:not(.on)");
  await eventually(() => page.evaluate(() => window.APP.S.inst.symbol === "BTCUSD.P"));
  assert.equal(await page.locator("#marketSwitch button.on").innerText(), "Perpetual");
  await page.click("#marketSwitch button:not(.on)");
  await eventually(() => page.evaluate(() => window.APP.S.inst.symbol === "BTCUSD"));
  await page.evaluate(() => window.APP.selectSymbol("EURUSD"));
  await eventually(() => page.evaluate(() => window.APP.S.inst.symbol === "EURUSD"));
  assert.equal(await page.locator("#marketSwitch").isHidden(), true, "no switch on a pair without a sibling");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the advanced strip opens from its button and at start, words its keys, and shuts itself on a crypto market", async () => {
  const tab = await openPage({ "trade.show.chart": "1" });
  const { page } = tab;
  // Earlier tests left their places in the profile's copy of the settings.
  await page.evaluate(async () => {
    localStorage.setItem("chart.ticket.at.v1", "8,8");
    (await import("/trade/ticketui.js")).applyTradeShown();
  });
  await page.click("#chartTrade .ct-advbtn");
  const opened = await page.evaluate(() => ({
    stored: localStorage.getItem("ctadv"),
    shown: !document.querySelector("#chartTrade .ct-adv").hidden,
    note: document.querySelector("#chartTrade .ct-note").textContent,
    buy: document.querySelector("#chartTrade .ct-buy small").textContent,
    tiles: document.querySelector("#chartTrade .ct-advtiles").innerText,
  }));
  assert.equal(opened.stored, "1");
  assert.equal(opened.shown, true);
  // opening places the plan lines once they are built
  assert.match(opened.note, /^The stop is (under|over) the price, so only a (buy|sell) is possible\.$/);
  assert.equal(opened.buy, "BUY");
  assert.match(opened.tiles, /lots/);
  await page.locator("#chartRow").screenshot({ path: join(SHOTS, "trade-strip-advanced.png") });

  await page.reload();
  await started(page);
  assert.equal(await page.evaluate(() => !document.querySelector("#chartTrade .ct-adv").hidden), true, "a stored ctadv opens it at start");

  await page.evaluate(async () => {
    const { S, selectSymbol } = window.APP;
    S.instruments = [...S.instruments, { symbol: "BTCUSD", name: "BTCUSD", group: "crypto", market: "", digits: 2, point: 0.01, contract: 1, quote: "USD", bars: 0, first: 0, last: 0 }];
    await selectSymbol("BTCUSD");
  });
  const crypto = await page.evaluate(() => ({
    shown: !document.querySelector("#chartTrade .ct-adv").hidden,
    button: document.querySelector("#chartTrade .ct-advbtn").hidden,
    stored: localStorage.getItem("ctadv"),
    buy: document.querySelector("#chartTrade .ct-buy small").textContent,
  }));
  assert.deepEqual(crypto, { shown: false, button: true, stored: "0", buy: "Buy" });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the advanced strip places the lines and buys by side", async () => {
  const tab = await openPage({ "trade.show.chart": "1" });
  const { page } = tab;
  await page.click("#chartTrade .ct-advbtn");
  assert.equal(await page.evaluate(() => Boolean(window.APP.S.linesOn && window.APP.S.plan)), true, "opening places the lines");
  assert.equal(await page.evaluate(() => document.querySelector("#chartTrade .ct-sell").classList.contains("grey")), true);
  await page.click("#chartTrade .ct-buy");
  await eventually(() => page.evaluate(() => window.APP.S.acc.open.length === 1));
  assert.equal(await page.evaluate(() => window.APP.S.acc.open[0].side), 1);
  await page.click("#chartTrade .ct-lines");
  assert.equal(await page.evaluate(() => Boolean(window.APP.S.linesOn)), false);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the strip buys 0.10 in one press", async () => {
  const tab = await openPage({ "trade.show.chart": "1" });
  const { page } = tab;
  // Earlier tests left the advanced strip open in the profile's copy of the settings.
  await page.evaluate(async () => (await import("/trade/ticketui.js")).setAdv(false));
  await page.click("#chartTrade .ct-buy");
  await eventually(() => page.evaluate(() => window.APP.S.acc.open.length === 1));
  assert.deepEqual(await page.evaluate(() => window.APP.S.acc.open.map((p) => [p.side, p.lots])), [[1, 0.1]]);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("F9 opens the ticket with its volume selected", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.keyboard.press("F9");
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    // A number box does not report its selection (its selectionStart is null).
    const whole = el.type === "number" ? el.selectionStart === null : el.selectionStart === 0 && el.selectionEnd === el.value.length;
    return { id: el.id, selected: whole && el.value.length > 0 };
  });
  assert.deepEqual(focus, { id: "inLots", selected: true });
  await tab.close();
});
