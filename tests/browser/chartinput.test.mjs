// The main chart under the mouse, the wheel and two fingers, in Chromium
// against the real program on a store of fixture minutes: panning to the
// oldest row, the axis zooms, the price zoom's reset, the wheel and a pinch;
// selecting, arming and moving a drawing; placing one by a drag; a right
// click cancelling a drawing being placed; a release outside the canvas.
//
// Screenshots are kept in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { SHOTS, chartProgram, openChartPage } from "./fixture-store.mjs";

const held = chartProgram();

// The canvas's place on the page and the chart's layout.
const frame = (page) =>
  page.evaluate(() => {
    const c = window.APP.chart;
    c.draw();
    const b = c.canvas.getBoundingClientRect();
    return { left: b.left, top: b.top, w: b.width, h: b.height, plotW: c.L.plotW, mainBottom: c.L.main.bottom, areaBottom: c.L.mainAreaBottom, slot: c.L.slot };
  });
const view = (page) => page.evaluate(() => ({ count: window.APP.chart.count, offset: window.APP.chart.offset, zoom: window.APP.chart.priceZoom, rows: window.APP.chart.all.length }));

async function drag(page, from, to, steps = 6) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

test("pan stops at the oldest row; axis drags zoom by e per 180 px; a double click resets the price zoom; the wheel and a pinch zoom", { timeout: 90000 }, async () => {
  const tab = await openChartPage(held);
  const { page } = tab;
  const f = await frame(page);
  const mid = { x: f.left + f.plotW / 2, y: f.top + f.mainBottom / 2 };

  // Dragging to the right shows older rows; far enough, only the oldest.
  await drag(page, mid, { x: mid.x + 10 * f.slot, y: mid.y });
  assert.equal((await view(page)).offset, 10);
  await drag(page, { x: f.left + 5, y: mid.y }, { x: f.left + f.plotW - 5, y: mid.y }, 10);
  await drag(page, { x: f.left + 5, y: mid.y }, { x: f.left + f.plotW - 5, y: mid.y }, 10);
  const oldest = await view(page);
  assert.equal(oldest.offset, oldest.rows - 1, "only the oldest row shows");
  await page.evaluate(() => (window.APP.chart.offset = 0));

  // The time axis: 180 px to the right divides the count by e.
  await page.evaluate(() => (window.APP.chart.count = 80));
  const axisY = f.top + f.h - 8;
  await drag(page, { x: f.left + 200, y: axisY }, { x: f.left + 380, y: axisY });
  assert.equal((await view(page)).count, Math.round(80 / Math.E));

  // The price axis: dragging up stretches; a double click puts it back.
  const axisX = f.left + f.plotW + 20;
  await drag(page, { x: axisX, y: mid.y }, { x: axisX, y: mid.y - 90 });
  const stretched = (await view(page)).zoom;
  assert.ok(Math.abs(stretched - Math.exp(0.5)) < 0.02, `price zoom ${stretched}`);
  await page.mouse.dblclick(axisX, mid.y);
  await page.waitForFunction(() => window.APP.chart.priceZoom === 1);

  // The wheel: down shows more rows.
  await page.evaluate(() => (window.APP.chart.count = 40));
  await page.mouse.move(mid.x, mid.y);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => window.APP.chart.count === Math.round(40 * 1.15));

  // Two fingers spread to twice their distance halve the count.
  await page.evaluate(() => (window.APP.chart.count = 100));
  const pinch = await page.evaluate(async ({ x, y }) => {
    const canvas = window.APP.chart.canvas;
    const send = (type, id, px) => canvas.dispatchEvent(new PointerEvent(type, { pointerId: id, pointerType: "touch", clientX: px, clientY: y, bubbles: true, isPrimary: id === 1 }));
    send("pointerdown", 1, x - 50);
    send("pointerdown", 2, x + 50);
    for (let k = 1; k <= 10; k++) {
      send("pointermove", 1, x - 50 - 5 * k);
      send("pointermove", 2, x + 50 + 5 * k);
    }
    send("pointerup", 1, x - 100);
    send("pointerup", 2, x + 100);
    await new Promise((r) => requestAnimationFrame(r));
    return { count: window.APP.chart.count, drag: window.APP.chart.drag };
  }, mid);
  assert.ok(Math.abs(pinch.count - 50) <= 2, `count after the pinch: ${pinch.count}`);
  assert.equal(pinch.drag, null, "the pinch ends with the fingers");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("drawings under the mouse: select first, arm past the slop, place by a drag, cancel by a right click, release outside", { timeout: 90000 }, async () => {
  const tab = await openChartPage(held);
  const { page } = tab;
  const f = await frame(page);
  const changes = await page.evaluate(() => {
    const c = window.APP.chart;
    window.__changes = 0;
    window.__menus = 0;
    const was = c.onDrawingChange;
    c.onDrawingChange = () => {
      window.__changes += 1;
      was?.();
    };
    c.onContextMenu = () => (window.__menus += 1);
    const L = c.L;
    const T = (k) => c.all[L.first + k].t;
    const P = (q) => L.main.lo + (L.main.hi - L.main.lo) * q;
    window.APP.drawings.restore([{ id: "h", kind: "hline", points: [{ time: T(20), price: P(0.5) }] }]);
    c.draw();
    return { y: c.yOfPrice(P(0.5)) };
  });
  const lineY = f.top + changes.y;
  const x = f.left + f.plotW * 0.3;
  const price = () => page.evaluate(() => window.APP.drawings.items[0].points[0].price);
  const selected = () => page.evaluate(() => window.APP.drawings.selected?.id ?? null);
  const before = await price();
  const offset = (await view(page)).offset;

  // The first press selects and does not pan.
  await drag(page, { x, y: lineY }, { x: x + 40, y: lineY - 40 });
  assert.equal(await selected(), "h");
  assert.equal(await price(), before, "the first press only selects");
  assert.equal((await view(page)).offset, offset, "nor pans");

  // 3 px moves nothing; past 4 px it arms, then follows from there.
  await page.mouse.move(x, lineY);
  await page.mouse.down();
  await page.mouse.move(x, lineY - 3);
  await page.mouse.up();
  assert.equal(await price(), before, "3 px moves nothing");
  await page.mouse.move(x, lineY);
  await page.mouse.down();
  await page.mouse.move(x, lineY - 5);
  await page.mouse.move(x, lineY - 25, { steps: 4 });
  // A release outside the canvas still ends the drag.
  await page.mouse.move(f.left - 30, f.top - 30);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.APP.chart.drag), null, "a release outside ends the drag");
  const moved = await page.evaluate(({ b }) => window.APP.chart.yOfPrice(b) - window.APP.chart.yOfPrice(window.APP.drawings.items[0].points[0].price), { b: before });
  assert.ok(moved > 0, "the line moved up");

  // Placing a trend line by a drag: 30 px places both points, 12 px leaves it waiting.
  const count = () => page.evaluate(() => window.APP.drawings.items.length);
  await page.evaluate(() => window.APP.drawings.begin("trend"));
  const at = { x: f.left + f.plotW * 0.6, y: f.top + f.mainBottom * 0.3 };
  await drag(page, at, { x: at.x + 30, y: at.y }, 3);
  assert.equal(await count(), 2, "a drag of 30 px places the trend line");
  await page.evaluate(() => window.APP.drawings.begin("trend"));
  await drag(page, at, { x: at.x + 10, y: at.y }, 2);
  assert.equal(await count(), 2);
  assert.equal(await page.evaluate(() => window.APP.drawings.pending?.points.length), 1, "within 12 px the tool waits for a second click");
  await page.screenshot({ path: join(SHOTS, "chartinput-placing.png") });

  // A right click cancels it and opens no menu.
  const menusBefore = await page.evaluate(() => window.__menus);
  await page.mouse.click(at.x + 60, at.y + 40, { button: "right" });
  assert.deepEqual(await page.evaluate(() => [window.APP.drawings.pending, window.APP.drawings.tool, window.__menus]), [null, "cursor", menusBefore]);
  await page.mouse.click(at.x + 60, at.y + 40, { button: "right" });
  assert.equal(await page.evaluate(() => window.__menus), menusBefore + 1, "with nothing being placed the menu opens");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
