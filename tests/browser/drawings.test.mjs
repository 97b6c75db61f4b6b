// The drawings on the page's main chart in Chromium against the real
// program, on a temporary store of fixture minutes: every kind painted over
// the bars route's candles with the handles of the selected one and a
// Persian note written right to left; a note outside the plot neither
// painted nor hit; a measure off the plot drawn without its readout.
//
// Screenshots are kept in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { readPng } from "./png.mjs";
import { SHOTS, chartProgram, openChartPage } from "./fixture-store.mjs";

const held = chartProgram();

const openPage = () => openChartPage(held);

// Puts the drawings on the chart: `list` is built in the page from a time
// of a shown row (`T(k)`, k from 0 at the left) and a price at a fraction
// of the main pane's height (`P(f)`, 0 at the bottom).
const place = (page, build, selectKind) =>
  page.evaluate(
    ({ build, selectKind }) => {
      const c = window.APP.chart;
      const L = c.L;
      const T = (k) => c.all[L.first + k].t;
      const P = (f) => L.main.lo + (L.main.hi - L.main.lo) * f;
      const list = new Function("T", "P", `return (${build})(T, P)`)(T, P);
      const set = window.APP.drawings;
      set.restore(list);
      set.select(set.items.find((d) => d.kind === selectKind) ?? null);
      c.draw();
      const px = (p) => ({ x: c.xOfIndex(c.indexOfTime(p.time)), y: c.yOfPrice(p.price) });
      return { items: set.items.map((d) => ({ id: d.id, kind: d.kind, pts: d.points.map(px) })), plotW: L.plotW, bottom: L.mainAreaBottom };
    },
    { build: String(build), selectKind },
  );

const hitAt = (page, x, y) =>
  page.evaluate(
    ({ x, y }) => {
      const c = window.APP.chart;
      const d = window.APP.drawings.hit(x, y, (p) => ({ x: c.xOfIndex(c.indexOfTime(p.time)), y: c.yOfPrice(p.price) }));
      return d?.kind ?? null;
    },
    { x, y },
  );

async function shoot(page, name) {
  return readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, `drawings-${name}.png`) }));
}

const rgb = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
const apart = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));

test("every kind paints, with handles on the selected one and a Persian note right to left", async () => {
  const tab = await openPage();
  const { page } = tab;
  const placed = await place(
    page,
    (T, P) => {
      const s = (colour) => ({ colour, width: 1.5, dash: "solid" });
      const pt = (k, f) => ({ time: T(k), price: P(f) });
      return [
        { id: "trend", kind: "trend", points: [pt(2, 0.9), pt(12, 0.75)], style: s("#7fb0ff") },
        { id: "ray", kind: "ray", points: [pt(2, 0.7), pt(8, 0.66)], style: s("#4c8dff") },
        { id: "extended", kind: "extended", points: [pt(30, 0.95), pt(34, 0.9)], style: s("#2f6bff") },
        { id: "arrow", kind: "arrow", points: [pt(14, 0.9), pt(20, 0.8)], style: s("#e0663a") },
        { id: "hline", kind: "hline", points: [pt(10, 0.05)], style: { colour: "#e0b03a", width: 1, dash: "dashed" } },
        { id: "hray", kind: "hray", points: [pt(40, 0.12)], style: s("#26a67b") },
        { id: "vline", kind: "vline", points: [pt(76, 0.5)], style: { colour: "#8a93a5", width: 1, dash: "dotted" } },
        { id: "channel", kind: "channel", points: [pt(22, 0.55), pt(32, 0.65), pt(32, 0.5)], style: s("#c65ad0") },
        { id: "pitchfork", kind: "pitchfork", points: [pt(36, 0.7), pt(42, 0.85), pt(42, 0.6)], style: s("#e04f5f") },
        { id: "fib", kind: "fib", points: [pt(46, 0.25), pt(56, 0.45)], style: s("#e0b03a") },
        { id: "fibext", kind: "fibext", points: [pt(4, 0.2), pt(10, 0.3)], style: s("#26a67b") },
        { id: "fibfan", kind: "fibfan", points: [pt(58, 0.6), pt(66, 0.9)], style: s("#4c8dff") },
        { id: "fibtime", kind: "fibtime", points: [pt(60, 0.1), pt(62, 0.1)], style: s("#8a93a5") },
        { id: "rect", kind: "rect", points: [pt(14, 0.35), pt(20, 0.5)], style: s("#26a67b") },
        { id: "ellipse", kind: "ellipse", points: [pt(22, 0.3), pt(30, 0.42)], style: s("#e0663a") },
        { id: "triangle", kind: "triangle", points: [pt(2, 0.4), pt(8, 0.55), pt(10, 0.42)], style: s("#c65ad0") },
        { id: "measure", kind: "measure", points: [pt(44, 0.9), pt(54, 0.8)], style: s("#7fb0ff") },
        { id: "longpos", kind: "longpos", points: [pt(64, 0.4), pt(70, 0.33), pt(70, 0.54)], style: s("#7fb0ff") },
        { id: "shortpos", kind: "shortpos", points: [pt(68, 0.75), pt(74, 0.8), pt(74, 0.65)], style: s("#7fb0ff") },
        { id: "prange", kind: "prange", points: [pt(32, 0.2), pt(34, 0.32)], style: s("#e8edf4") },
        { id: "drange", kind: "drange", points: [pt(40, 0.3), pt(46, 0.36)], style: s("#e8edf4") },
        { id: "note", kind: "note", points: [pt(24, 0.8)], style: s("#e0b03a"), text: "Entry zone" },
        { id: "fa", kind: "note", points: [pt(28, 0.12)], style: s("#26a67b"), text: "ورود اینجا" },
        { id: "markup", kind: "markup", points: [pt(50, 0.15)], style: s("#26a67b") },
        { id: "markdown", kind: "markdown", points: [pt(52, 0.6)], style: s("#e04f5f") },
      ];
    },
    "rect",
  );
  assert.equal(placed.items.length, 25, "every kind comes back from the list");
  const png = await shoot(page, "every-kind");
  const byId = Object.fromEntries(placed.items.map((d) => [d.id, d]));
  const bg = await page.evaluate(() => window.APP.chart.colour("--bg"));
  const accent = await page.evaluate(() => window.APP.chart.colour("--accent"));

  // The rectangle is selected: an accent-outlined square at its first anchor.
  const [r0] = byId.rect.pts;
  const edge = [-4, -3, 3, 4].flatMap((dx) => [-4, 4].map((dy) => png.at(Math.round(r0.x + dx), Math.round(r0.y + dy))));
  assert.ok(
    edge.some((p) => apart(p, rgb(accent)) < 50),
    `a handle at the rectangle's corner: ${edge.join(" | ")}`,
  );
  // The trend line runs through its middle in its colour.
  const tm = { x: (byId.trend.pts[0].x + byId.trend.pts[1].x) / 2, y: (byId.trend.pts[0].y + byId.trend.pts[1].y) / 2 };
  const near = [-1, 0, 1].map((d) => png.at(Math.round(tm.x), Math.round(tm.y) + d));
  assert.ok(
    near.some((p) => apart(p, rgb("#7fb0ff")) < 60),
    `the trend line: ${near.join(" | ")}`,
  );
  // The Persian note's box lies to the left of its anchor, the English one's to the right.
  const boxes = await page.evaluate(() => Object.fromEntries(window.APP.drawings.boxes));
  assert.ok(boxes.fa.x + boxes.fa.w <= byId.fa.pts[0].x - 5, "right to left: the box is on the left");
  assert.ok(boxes.note.x >= byId.note.pts[0].x + 5, "left to right: the box is on the right");
  // Something is written inside each note's box.
  for (const id of ["note", "fa"]) {
    const b = boxes[id];
    let ink = 0;
    for (let x = Math.ceil(b.x + 6); x < b.x + b.w - 6; x++) if (apart(png.at(x, Math.round(b.y + b.h / 2)), rgb(bg)) > 60) ink++;
    assert.ok(ink > 5, `${id}: writing in the box`);
  }
  assert.equal(await hitAt(page, boxes.note.x + boxes.note.w - 3, boxes.note.y + 9), "note");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a note outside the plot is neither painted nor hit; a measure off the plot has no readout", async () => {
  const tab = await openPage();
  const { page } = tab;
  const placed = await place(page, (T, P) => [
    { id: "in", kind: "note", points: [{ time: T(40), price: P(0.5) }], text: "Inside" },
    { id: "out", kind: "note", points: [{ time: T(40), price: P(3) }], text: "Above the plot" },
    { id: "gone", kind: "measure", points: [{ time: T(10), price: P(-2) }, { time: T(30), price: P(-2.5) }] },
  ]);
  await shoot(page, "off-plot");
  const boxes = await page.evaluate(() => [...window.APP.drawings.boxes.keys()]);
  assert.deepEqual(boxes, ["in"], "only the note in view has a box");
  assert.ok(placed.items[1].pts[0].y < 0);
  assert.equal(await hitAt(page, 200, 4), null);
  // The measure's readout would be drawn in the panel colour at the bottom
  // of the plot: its row shows only the candles' ground there.
  const readout = await page.evaluate(() => {
    const c = window.APP.chart;
    return { panel: c.colour("--panel-2"), y: c.L.mainAreaBottom - 12 };
  });
  const png = readPng(await page.locator("#chart").screenshot());
  let panel = 0;
  for (let x = 40; x < placed.plotW - 40; x += 2) if (apart(png.at(x, Math.round(readout.y)), rgb(readout.panel)) < 4) panel++;
  assert.ok(panel < 20, `no readout box along the bottom: ${panel} panel-coloured pixels`);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

const barShown = (page) => page.evaluate(() => !document.getElementById("drawStyle").hidden);

test("the style bar restyles, the kind's next drawing takes that style, and the note field keeps its keys", async () => {
  const tab = await openPage();
  const { page } = tab;
  await place(page, (T, P) => [
    { id: "t", kind: "trend", points: [{ time: T(10), price: P(0.8) }, { time: T(30), price: P(0.7) }] },
    { id: "n", kind: "note", points: [{ time: T(50), price: P(0.4) }], text: "Write here" },
  ]);
  // The chart hands a selected drawing to its hook; the bar follows.
  await page.evaluate(() => {
    const set = window.APP.drawings;
    const d = set.select(set.items[0]);
    window.APP.chart.onDrawingSelect(d);
  });
  assert.ok(await barShown(page));
  await page.click("#drawStyle .ds-colour");
  await page.click('#drawStyle .ds-swatch[data-colour="#e04f5f"]');
  await page.click("#drawStyle .ds-line");
  await page.click('#drawStyle .ds-width[data-width="3"]');
  await page.click('#drawStyle .ds-dash[data-dash="dashed"]');
  const after = await page.evaluate(() => {
    const set = window.APP.drawings;
    const style = { ...set.items[0].style };
    set.begin("trend");
    set.click(set.items[0].points[0].time, set.items[0].points[0].price);
    set.click(set.items[0].points[1].time, set.items[0].points[1].price * 0.9999);
    window.APP.chart.draw();
    const marked = [...document.querySelectorAll("#drawStyle .on")].map((b) => b.className);
    return { style, next: set.items[2].style, marked };
  });
  assert.deepEqual(after.style, { colour: "#e04f5f", width: 3, dash: "dashed" });
  assert.deepEqual(after.next, after.style, "the next trend line takes the style");
  await shoot(page, "restyled");

  // The note: its field opens empty on the placeholder, types into the note,
  // and Delete in the field deletes a letter, never the drawing.
  await page.evaluate(() => {
    const set = window.APP.drawings;
    window.APP.chart.onDrawingSelect(set.select(set.items[1]));
  });
  assert.equal(await page.evaluate(() => document.activeElement.className), "ds-note");
  assert.equal(await page.inputValue("#drawStyle .ds-note"), "");
  await page.keyboard.type("Breakout");
  await page.keyboard.press("Home");
  await page.keyboard.press("Delete");
  await page.keyboard.press("Backspace");
  const note = await page.evaluate(() => ({ n: window.APP.drawings.items.length, text: window.APP.drawings.items[1].text, sel: window.APP.drawings.selected?.id }));
  assert.deepEqual(note, { n: 3, text: "reakout", sel: "n" });
  await page.fill("#drawStyle .ds-note", "");
  assert.equal(await page.evaluate(() => window.APP.drawings.items[1].text), "Write here");
  await page.click("#drawStyle .ds-del");
  assert.equal(await page.evaluate(() => window.APP.drawings.items.length), 2);
  assert.equal(await barShown(page), false);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("one change of the Fibonacci levels redraws both retracements", async () => {
  const tab = await openPage();
  const { page } = tab;
  const placed = await place(
    page,
    (T, P) => [
      { id: "f1", kind: "fib", points: [{ time: T(5), price: P(0.2) }, { time: T(25), price: P(0.8) }], style: { colour: "#e0b03a", width: 2, dash: "solid" } },
      { id: "f2", kind: "fib", points: [{ time: T(45), price: P(0.1) }, { time: T(65), price: P(0.5) }], style: { colour: "#e0b03a", width: 2, dash: "solid" } },
    ],
    "fib",
  );
  await page.evaluate(() => window.APP.chart.onDrawingSelect(window.APP.drawings.selected));
  await page.click("#drawStyle .ds-levels");
  assert.equal(await page.evaluate(() => document.getElementById("fibSetup").classList.contains("hidden")), false);
  const before = readPng(await page.locator("#chart").screenshot());
  // The first level (0) becomes 0.1, a level neither drawing had.
  await page.fill("#fibSetup .fib-row input[type=number] >> nth=0", "0.1");
  const now = await page.evaluate(async () => (await import("/chart/drawings.js")).fibDrawn("fib"));
  assert.equal(now[0], 0.1);
  await page.screenshot({ path: join(SHOTS, "drawings-fib-sheet.png") });
  await page.click("#fibSetup .fib-close");
  await page.evaluate(() => window.APP.chart.draw());
  const png = await shoot(page, "fib-changed");
  for (const d of placed.items) {
    const [a, b] = d.pts;
    const y = Math.round(a.y + (b.y - a.y) * 0.1);
    let changed = 0;
    for (let x = Math.ceil(Math.min(a.x, b.x)) + 2; x < Math.max(a.x, b.x) - 2; x++) if (apart(png.at(x, y), before.at(x, y)) > 20) changed++;
    assert.ok(changed > (Math.abs(b.x - a.x) * 0.6), `${d.id}: the new level is drawn (${changed} pixels changed)`);
  }
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the palette arms and disarms a group, stars a tool into the shelf, shows hidden drawings again, and its bin refuses or asks as it should", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(async () => (await import("/shell/toolbar.js")).buildTools());
  const armed = () => page.evaluate(() => window.APP.drawings.tool);
  const lines = '#tools .tl-group[data-group="lines"]';

  // No remembered tool: the group opens its flyout; a tool there arms it.
  await page.click(lines);
  await page.click('.tl-flyout .tl-item[data-tool="trend"] .tl-label');
  assert.equal(await armed(), "trend");
  assert.equal(await page.evaluate((s) => document.querySelector(s).classList.contains("on"), lines), true);
  assert.match(await page.getAttribute(lines, "title"), /^Trend line — .* — press the arrow for the rest$/);
  await page.click(`${lines} .tl-face`);
  assert.equal(await armed(), "cursor", "pressing the armed group disarms it");
  await page.click(`${lines} .tl-face`);
  assert.equal(await armed(), "trend", "pressing it again arms the remembered tool");

  // A star keeps the flyout open, lit; the tool then sits on the shelf.
  await page.click(`${lines} .tl-caret`);
  await page.click('.tl-flyout .tl-item[data-tool="hray"] .tl-star');
  assert.equal(await page.isVisible(".tl-flyout"), true);
  assert.equal(await page.evaluate(() => document.querySelector('.tl-flyout .tl-item[data-tool="hray"] .tl-star').classList.contains("on")), true);
  await page.screenshot({ path: join(SHOTS, "drawings-palette.png"), clip: { x: 0, y: 40, width: 420, height: 520 } });
  await page.click("#tools .tl-fav");
  assert.equal(await page.isVisible('.tl-shelf .tl-item[data-tool="hray"]'), true);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("tools.fav.v1"))), ["hray"]);

  // Hidden drawings come back when a drawing tool is picked.
  await page.click("#tools .tl-hide");
  assert.equal(await page.evaluate(() => window.APP.drawings.hidden), true);
  await page.click('.tl-shelf .tl-item[data-tool="hray"]');
  assert.equal(await page.evaluate(() => window.APP.drawings.hidden), false);
  assert.equal(await page.evaluate(() => document.getElementById("toast").textContent), "Your drawings are shown again, so you can see what you place.");

  // The bin: locked it refuses; empty it asks nothing; else it asks.
  await page.click("#tools .tl-lock");
  await page.evaluate(() => window.APP.drawings.restore([{ kind: "hline", points: [{ time: 1, price: 1 }] }]));
  await page.click("#tools .tl-bin");
  assert.equal(await page.evaluate(() => document.getElementById("toast").textContent), "The drawings are locked. Unlock them first.");
  assert.equal(await page.evaluate(() => window.APP.drawings.items.length), 1);
  await page.click("#tools .tl-lock");
  await page.evaluate(() => {
    window.APP.drawings.clear();
    window.APP.chart.ghosts = [{ side: 1 }];
  });
  await page.click("#tools .tl-bin");
  assert.equal(await page.evaluate(() => Boolean(document.getElementById("ask")) && !document.getElementById("ask").hidden), false, "nothing asked");
  assert.deepEqual(await page.evaluate(() => window.APP.chart.ghosts), [], "another trader's trades go without asking");
  await page.evaluate(() => window.APP.drawings.restore([{ kind: "hline", points: [{ time: 1, price: 1 }] }, { kind: "vline", points: [{ time: 1, price: 1 }] }]));
  await page.click("#tools .tl-bin");
  assert.equal(await page.textContent("#askBody"), "2 drawings on this chart are removed. This cannot be undone.");
  await page.click("#askOk");
  await settleItems(page, 0);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

async function settleItems(page, n) {
  await page.waitForFunction((n) => window.APP.drawings.items.length === n, n);
}
