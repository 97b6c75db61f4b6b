// Indicators against the real program on a temporary profile, folder and
// store: the user's modules loaded from the indicators folder (and what
// fails there), indicators painted over the price and in panes, the legend
// and the setup dialog, and the paste box translating scripts into modules.
// The window is reached through `openIndicators` of the page's module.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chartProgram, openChartPage, SHOTS } from "./fixture-store.mjs";
import { readPng } from "./png.mjs";

const held = chartProgram();
const folder = () => join(held.program.profile, "indicators");
const put = (name, text) => writeFileSync(join(folder(), name), text);
const gone = (...names) => names.forEach((name) => rmSync(join(folder(), name), { force: true }));

// A started page with the fixture's candles, its toasts recorded.
async function openPage(options) {
  const tab = await openChartPage(held, options);
  await tab.page.evaluate(() => {
    const box = document.getElementById("toast");
    window.__toasts = [];
    new MutationObserver(() => window.__toasts.push(box.textContent)).observe(box, { childList: true, characterData: true, subtree: true });
  });
  return tab;
}

const ui = (page, fn, arg) => page.evaluate(fn, arg);

// Opens the window on a shelf.
async function shelf(page, key) {
  await page.evaluate(async () => (await import("/indicators/indicatorui.js")).openIndicators());
  await page.click(`#indicators .ind-shelf[data-shelf="${key}"]`);
}

// Finds a kind by the search box and adds it, which opens its setup dialog.
async function addFound(page, search, kind) {
  await shelf(page, "all");
  await page.fill("#indicators .ind-search", search);
  await page.click(`#indicators .ind-row[data-kind="${kind}"] .ind-add`);
}

// "Read the folder again", and the toast it ends with.
async function readAgain(page, wait = 5000) {
  await shelf(page, "mine");
  const before = await page.evaluate(() => window.__toasts.length);
  await page.click("#indicators .ind-readagain");
  await page.waitForFunction((n) => window.__toasts.slice(n).some((s) => / loaded/.test(s)), before, { timeout: wait });
  const said = await page.evaluate((n) => window.__toasts.slice(n).find((s) => / loaded/.test(s)), before);
  return said;
}

async function shoot(page, name, selector = "#chart") {
  const buffer = await page.locator(selector).screenshot({ path: join(SHOTS, `indicators-${name}.png`) });
  return readPng(buffer);
}

const rgb = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
const distance = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));
const over = (top, bottom, alpha) => top.map((v, k) => Math.round(v * alpha + bottom[k] * (1 - alpha)));
// How many pixels of a box hold a colour (given as [r, g, b]).
function pixelsOf(png, colour, [x0, x1] = [0, png.width], [y0, y1] = [0, png.height], tolerance = 8) {
  let n = 0;
  for (let x = Math.max(0, Math.round(x0)); x < Math.min(png.width, x1); x++) {
    for (let y = Math.max(0, Math.round(y0)); y < Math.min(png.height, y1); y++) if (distance(png.at(x, y), colour) <= tolerance) n++;
  }
  return n;
}

// Pixels of the average's yellow (#f0b429) at any strength: a one-pixel line
// that falls between two pixel rows is drawn at part strength in both, which
// the canvas's height decides. Neither the candles' green and salmon nor the
// grey grid pass.
function averagePixels(png, [x0, x1] = [0, png.width], [y0, y1] = [0, png.height]) {
  let n = 0;
  for (let x = Math.max(0, Math.round(x0)); x < Math.min(png.width, x1); x++) {
    for (let y = Math.max(0, Math.round(y0)); y < Math.min(png.height, y1); y++) {
      const [r, g, b] = png.at(x, y);
      if (r > 90 && r >= g && g > 0.65 * r && b < 0.45 * g) n++;
    }
  }
  return n;
}

test("the seeded example draws from the folder, and a user's module shares the page's own catalogue", async () => {
  const tab = await openPage();
  const { page } = tab;
  assert.ok(existsSync(join(folder(), "EXAMPLE.js")) && existsSync(join(folder(), "README.txt")), "the folder was seeded at start");
  assert.deepEqual(await ui(page, () => [...window.APP.S.customKinds]), ["example_channel"], "and its example loaded");
  put(
    "seer.js",
    `import { CATALOGUE } from '/indicators.js';
export const INDICATORS = {
  seer: {
    label: 'Seer ' + Object.hasOwn(CATALOGUE, 'example_channel'),
    params: [],
    build: (bars) => ({ lines: [{ name: 'copy', values: CATALOGUE.sma.build(bars, { period: 10 }).lines[0].values, colour: '#e0663a', width: 2 }] }),
  },
};`,
  );
  assert.equal(await readAgain(page), "2 of your own loaded");
  const listed = await page.$$eval("#indicators .ind-row", (els) => els.map((e) => [e.dataset.kind, e.querySelector(".ind-label").textContent, e.querySelector(".ind-mark")?.textContent]));
  assert.deepEqual(listed, [
    ["example_channel", "Example — average with a band", "yours"],
    ["seer", "Seer true", "yours"],
  ]);
  const own = await page.$$eval("#indicators .ind-ownrow code", (els) => els.map((e) => e.textContent));
  assert.deepEqual(own, ["example_channel", "seer"]);
  await page.click('#indicators .ind-row[data-kind="example_channel"] .ind-add');
  assert.equal(await page.textContent("#indSetup header b"), "Example — average with a band", "adding opens the setup dialog");
  await page.click("#indSetup .is-close");
  await page.click('#indicators .ind-row[data-kind="seer"] .ind-add');
  await page.click("#indSetup .is-close");
  await page.click("#indicators [data-close]");
  const drawn = await ui(page, () => window.APP.chart.indicators.map((i) => [i.kind, Boolean(i.full)]));
  assert.deepEqual(drawn, [["example_channel", true], ["seer", true]]);
  // The module's own line over the example's average; the example's band
  // edges above and below the candles.
  const at = await ui(page, () => {
    const c = window.APP.chart;
    const last = (ind, k) => ind.full.lines[k].values.at(-1);
    const [example, seer] = c.indicators;
    return { upper: c.yOfPrice(last(example, 1)), lower: c.yOfPrice(last(example, 2)), average: c.yOfPrice(last(example, 0)), seer: c.yOfPrice(last(seer, 0)), plotW: c.L.plotW };
  });
  let png = await shoot(page, "example");
  const along = (y) => [Math.round(y) - 1, Math.round(y) + 2];
  assert.ok(pixelsOf(png, rgb("#e0663a"), [0, at.plotW], along(at.seer), 30) > at.plotW * 0.2, "the module's line");
  assert.ok(pixelsOf(png, rgb("#8a93a5"), [0, at.plotW], along(at.upper), 40) > at.plotW * 0.5, "the upper edge");
  assert.ok(pixelsOf(png, rgb("#8a93a5"), [0, at.plotW], along(at.lower), 40) > at.plotW * 0.5, "the lower edge");
  // Switched off on its card, the module's line leaves the average in view.
  await shelf(page, "chart");
  await page.click("#indicators .ind-card:nth-of-type(2) .ind-switch");
  await page.click("#indicators [data-close]");
  png = await shoot(page, "example-alone");
  assert.equal(pixelsOf(png, rgb("#e0663a"), [0, at.plotW], along(at.seer), 30), 0, "switched off");
  assert.ok(averagePixels(png, [0, at.plotW], along(at.average)) > 60, "the example's average");
  assert.equal(await ui(page, () => window.APP.chart.indicators[1].off), true);
  const legend = await page.$$eval("#indLegend .ind-legrow", (els) => els.map((e) => e.querySelector(".ind-leglabel").textContent + " | " + (e.querySelector(".ind-legvalues")?.textContent ?? "")));
  assert.deepEqual(legend, ["Example — average with a band | 20, 1.5", "Seer true | "]);
  // One copy of the library for the page and every module.
  const library = tab.requests.filter((r) => new URL(r.url).pathname === "/indicators.js");
  assert.equal(library.length, 1);
  const custom = held.program.served().filter((r) => r.target.startsWith("/custom/"));
  assert.ok(custom.length >= 3 && custom.every((r) => r.status === 200 && r.target.includes("k=<hidden>")), JSON.stringify(custom));
  assert.deepEqual(tab.pageErrors, []);
  gone("seer.js");
  await tab.close();
});

test("a file that fails is named with its error and stops no other, a hanging one included", async () => {
  const tab = await openPage();
  const { page } = tab;
  put(
    "two.js",
    `export const INDICATORS = {
  good: { label: 'Good', build: (bars) => ({ lines: [{ values: bars.map((b) => b.c) }] }) },
  bad: { label: 'Bad' },
  after: { label: 'After', build: () => ({}) },
};`,
  );
  put("broken.js", "export const INDICATORS = {");
  put("hang.js", "await new Promise(() => {});\nexport const INDICATORS = {};");
  put("plain.js", "export const X = 1;");
  put("rsi+.js", "export const INDICATORS = {};");
  put("later.js", "export default { later: { build: () => ({ lines: [] }) } };");
  assert.equal(await readAgain(page, 20000), "3 of your own loaded, 5 files could not be read");
  const state = await ui(page, async () => {
    const { CATALOGUE } = await import("/indicators.js");
    const S = window.APP.S;
    return {
      kinds: [...S.customKinds],
      errors: S.customErrors.map((e) => [e.file, e.error]),
      later: [CATALOGUE.later?.label, CATALOGUE.later?.params],
      after: Object.hasOwn(CATALOGUE, "after"),
    };
  });
  assert.deepEqual(state.kinds, ["example_channel", "later", "good"]);
  assert.deepEqual(state.later, ["later", []], "a default export, its label and parameters filled in");
  assert.equal(state.after, false, "kinds after the one without a build are not taken");
  const errors = Object.fromEntries(state.errors);
  assert.deepEqual(Object.keys(errors), ["rsi+.js", "broken.js", "hang.js", "plain.js", "two.js"]);
  assert.equal(errors["rsi+.js"], "This file name cannot be read. Rename it with English letters, digits, spaces, dots, dashes or underscores only.");
  assert.equal(errors["two.js"], '"bad" has no build function');
  assert.equal(errors["plain.js"], "no INDICATORS export");
  assert.equal(errors["hang.js"], "it did not finish loading within 10 seconds");
  assert.ok(errors["broken.js"].length > 0);
  assert.ok(!JSON.stringify(state.errors).includes(held.program.key), "no message repeats the window key");
  const shown = await page.$$eval("#indicators .ind-ownfail", (els) => els.map((e) => e.textContent));
  assert.ok(shown.includes('two.js: "bad" has no build function'), shown.join("\n"));
  await shoot(page, "own-shelf", "#indicators .sheet");
  gone("two.js", "broken.js", "hang.js", "plain.js", "rsi+.js", "later.js");
  await tab.close();
});

test("a module's rsi stands in for the built-in while its file is there; a removed module's indicator waits and comes back", async () => {
  const tab = await openPage();
  const { page } = tab;
  await addFound(page, "rsi", "rsi");
  await page.click("#indSetup .is-close");
  put(
    "myrsi.js",
    `export const INDICATORS = {
  rsi: { label: 'My RSI', separate: true, params: [{ key: 'period', label: 'Period', value: 5, min: 2, max: 50 }, { key: 'level', label: 'Level', value: 50 }],
    build: (bars, p) => ({ lines: [{ values: bars.map(() => p.level), colour: '#c65ad0' }] }) },
};`,
  );
  put("waiter.js", "export const INDICATORS = { waiter: { label: 'Waiter', params: [{ key: 'n', label: 'N', value: 3 }], build: (bars, p) => ({ lines: [{ values: bars.map((b) => b.c + p.n) }] }) } };");
  assert.equal(await readAgain(page), "3 of your own loaded");
  let seen = await ui(page, () => window.APP.chart.indicators.map((i) => [i.kind, i.def.label, i.params, i.full?.lines?.[0]?.values?.at(-1)]));
  assert.deepEqual(seen, [["rsi", "My RSI", { period: 14, level: 50 }, 50]], "the indicator on the chart takes the module's definition, keeping its own values");
  await addFound(page, "waiter", "waiter");
  await page.fill('#indSetup input[data-param="n"]', "7");
  await page.click("#indSetup .is-close");

  gone("myrsi.js", "waiter.js");
  assert.equal(await readAgain(page), "One of your own loaded");
  seen = await ui(page, async () => {
    const { CATALOGUE } = await import("/indicators.js");
    const { savedIndicator } = await import("/indicators/indicatorui.js");
    const c = window.APP.chart;
    return {
      chart: c.indicators.map((i) => [i.kind, i.def === CATALOGUE.rsi, i.def.label, Boolean(i.full)]),
      waiting: JSON.parse(JSON.stringify(window.APP.S.indicatorsWaiting)),
      saved: JSON.parse(JSON.stringify(c.indicators.map(savedIndicator))),
    };
  });
  assert.deepEqual(seen.chart, [["rsi", true, "RSI", true]], "the built-in RSI is back and draws");
  assert.deepEqual(seen.waiting, [{ kind: "waiter", params: { n: 7 }, styles: null }]);
  assert.deepEqual(seen.saved, [{ kind: "rsi", params: { period: 14, level: 50 }, styles: null }]);

  put("waiter.js", "export const INDICATORS = { waiter: { label: 'Waiter', params: [{ key: 'n', label: 'N', value: 3 }], build: (bars, p) => ({ lines: [{ values: bars.map((b) => b.c + p.n) }] }) } };");
  assert.equal(await readAgain(page), "2 of your own loaded");
  seen = await ui(page, () => ({ chart: window.APP.chart.indicators.map((i) => [i.kind, i.params, Boolean(i.full)]), waiting: window.APP.S.indicatorsWaiting.length }));
  assert.deepEqual(seen, { chart: [["rsi", { period: 14, level: 50 }, true], ["waiter", { n: 7 }, true]], waiting: 0 });
  gone("waiter.js");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a build that keeps throwing is told once per message while the rest of the chart draws", async () => {
  const tab = await openPage();
  const { page } = tab;
  put("thrower.js", "export const INDICATORS = { thrower: { label: 'Thrower', params: [{ key: 'n', label: 'N', value: 1 }], build: (bars, p) => { throw new Error('trouble ' + p.n); } } };");
  await readAgain(page);
  const toasts = await ui(page, async () => {
    const { CATALOGUE, defaultsFor } = await import("/indicators.js");
    const c = window.APP.chart;
    c.indicators.push({ kind: "sma", def: CATALOGUE.sma, params: defaultsFor("sma") }, { kind: "thrower", def: CATALOGUE.thrower, params: { n: 1 } });
    const before = window.__toasts.length;
    const rows = c.bars;
    // New candles: every draw builds again.
    for (let k = 0; k < 4; k++) {
      c.setData(rows.slice(0, rows.length - 4 + k), null);
      c.draw();
    }
    const settled = () => new Promise((r) => setTimeout(r, 0));
    await settled();
    const once = window.__toasts.slice(before);
    c.indicators[1].params = { n: 2 };
    c.draw();
    c.draw();
    await settled();
    const sma = c.indicators[0].full?.lines[0].values.at(-1);
    return { once, then: window.__toasts.slice(before), sma: Boolean(sma), y: c.yOfPrice(sma), plotW: c.L.plotW, thrower: c.indicators[1].full };
  });
  assert.deepEqual(toasts.once, ['"Thrower" could not be drawn: trouble 1']);
  assert.deepEqual(toasts.then, ['"Thrower" could not be drawn: trouble 1', '"Thrower" could not be drawn: trouble 2']);
  assert.equal(toasts.sma, true);
  assert.equal(toasts.thrower, null);
  await page.click("#indicators [data-close]");
  const png = await shoot(page, "throwing");
  const y = Math.round(toasts.y);
  assert.ok(averagePixels(png, [0, toasts.plotW], [y - 1, y + 2]) > 60, "the average draws beside the failing one");
  gone("thrower.js");
  await tab.close();
});

test("bands, levels, histograms, lines and dots over the price and in panes; what no volume leaves; a new cut of days builds again", async () => {
  const tab = await openPage({ width: 1300, height: 900 });
  const { page } = tab;
  const show = (kinds) =>
    ui(
      page,
      async (list) => {
        const { CATALOGUE, defaultsFor } = await import("/indicators.js");
        const c = window.APP.chart;
        c.indicators = list.map((kind) => ({ kind, def: CATALOGUE[kind], params: defaultsFor(kind) }));
        c.draw();
        return {
          panes: c.L.panes.map((p) => ({ top: p.top, bottom: p.bottom, band: p.band, bandBottom: p.bandBottom, label: p.label, lo: p.lo, hi: p.hi })),
          plotW: c.L.plotW,
          bg: c.colour("--bg"),
          line: c.colour("--line"),
          drawn: c.indicators.map((i) => Boolean(i.full)),
        };
      },
      kinds,
    );
  const seen = await show(["bollinger", "sma", "fractals", "rsi", "macd"]);
  assert.deepEqual(seen.drawn, [true, true, true, true, true]);
  assert.deepEqual(seen.panes.slice(1).map((p) => p.label), ["RSI  \u206814\u2069", "MACD  \u206812, 26, 9\u2069"]);
  const png = await shoot(page, "panes");
  const bg = rgb(seen.bg.length === 7 ? seen.bg : "#000000");
  const [rsi, macd] = seen.panes.slice(1);
  const plot = [0, seen.plotW];
  // The histogram's two colours under the MACD lines.
  assert.ok(pixelsOf(png, over([38, 166, 123], bg, 0.55), plot, [macd.band, macd.bandBottom], 10) > 50, "rising columns");
  assert.ok(pixelsOf(png, over([224, 79, 95], bg, 0.55), plot, [macd.band, macd.bandBottom], 10) > 50, "falling columns");
  // The RSI line in its pane, not over the price.
  const rsiColour = rgb(await ui(page, () => window.APP.chart.indicators[3].full.lines[0].colour));
  assert.ok(pixelsOf(png, rsiColour, plot, [rsi.band, rsi.bandBottom]) > 100, "the RSI line");
  // Its levels at 70 and 30, dashed across the pane.
  const yOf = (p, v) => p.top + ((p.hi - v) / (p.hi - p.lo)) * (p.bottom - p.top);
  const levelColour = await ui(page, () => window.APP.chart.indicators[3].full.levels[0].colour);
  if (/^#[0-9a-f]{6}$/i.test(levelColour)) {
    const row = Math.round(yOf(rsi, 70));
    assert.ok(pixelsOf(png, rgb(levelColour), plot, [row - 1, row + 2], 20) > 100, "the 70 level");
  }
  // The separators at the top of each pane.
  for (const p of [rsi, macd]) {
    const row = Math.round(p.band);
    assert.ok(pixelsOf(png, rgb(seen.line), plot, [row - 1, row + 2], 6) > seen.plotW * 0.5, "a separator");
  }
  // The average over the price.
  assert.ok(averagePixels(png, plot, [0, rsi.band]) > 200, "the average over the price");

  // Bars without volume: the pane says so, the overlay is left out.
  const quiet = await ui(page, async () => {
    const { CATALOGUE, defaultsFor } = await import("/indicators.js");
    const c = window.APP.chart;
    c.setData(c.bars.map((r) => ({ ...r, v: 0 })), null);
    c.indicators = ["vwma", "obv"].map((kind) => ({ kind, def: CATALOGUE[kind], params: defaultsFor(kind) }));
    c.draw();
    const pane = c.L.panes[1];
    return { panes: c.L.panes.length, pane: { band: pane.band, bandBottom: pane.bandBottom }, colour: c.indicators[0].full.lines[0].colour, plotW: c.L.plotW };
  });
  assert.equal(quiet.panes, 2);
  const still = await shoot(page, "no-volume");
  const middle = (quiet.pane.band + quiet.pane.bandBottom) / 2;
  const dim = rgb(await ui(page, () => window.APP.chart.colour("--dim")));
  assert.ok(pixelsOf(still, dim, [quiet.plotW / 2 - 150, quiet.plotW / 2 + 150], [middle - 8, middle + 8], 40) > 30, "the pane's sentence");
  if (/^#[0-9a-f]{6}$/i.test(quiet.colour)) assert.equal(pixelsOf(still, rgb(quiet.colour), [0, quiet.plotW], [60, quiet.pane.band]), 0, "no volume-weighted line under the legend");

  // A new cut of days builds again over the same rows.
  const builds = await ui(page, async () => {
    const { setCut, cutFor } = await import("/core/replay.js");
    const c = window.APP.chart;
    let n = 0;
    c.indicators = [{ kind: "count", def: { label: "Count", params: [], build: (bars) => (n++, { lines: [{ values: bars.map((b) => b.c) }] }) }, params: {} }];
    c.draw();
    c.draw();
    const before = cutFor("D1");
    setCut("120:eu");
    c.draw();
    setCut(before);
    c.draw();
    return n;
  });
  assert.equal(builds, 3);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the legend and the setup dialog change parameters and restyle pieces", async () => {
  const tab = await openPage();
  const { page } = tab;
  await addFound(page, "bollinger", "bollinger");
  assert.equal(await page.textContent("#indSetup header b"), await ui(page, () => window.APP.chart.indicators[0].def.label));
  assert.equal(await page.getAttribute("#indSetup .is-tabs .tab.on", "data-tab"), "inputs");
  const params = await page.$$eval("#indSetup .is-param", (els) => els.map((e) => [e.querySelector("span").textContent, e.querySelector("input").value]));
  assert.ok(params.length >= 2, JSON.stringify(params));
  const first = await page.getAttribute("#indSetup .is-param input", "data-param");
  await page.fill(`#indSetup input[data-param="${first}"]`, "30");
  let ind = await ui(page, () => {
    const i = window.APP.chart.indicators[0];
    return { params: i.params, legend: document.querySelector("#indLegend .ind-legvalues").textContent };
  });
  assert.equal(ind.params[first], 30);
  assert.ok(ind.legend.startsWith("30, "), ind.legend);
  // Typing what is not a number changes nothing.
  await page.fill(`#indSetup input[data-param="${first}"]`, "");
  assert.equal((await ui(page, () => window.APP.chart.indicators[0].params))[first], 30);

  const pieces = await page.$$eval("#indSetup .is-piece", (els) => els.map((e) => [e.dataset.piece, e.textContent]));
  assert.ok(pieces.length >= 2, JSON.stringify(pieces));
  const [key] = pieces[0];
  await page.click(`#indSetup .is-piece[data-piece="${key}"]`);
  assert.equal(await page.getAttribute("#indSetup .is-tabs .tab.on", "data-tab"), "style");
  const card = `#indSetup .is-card[data-piece="${key}"]`;
  await page.click(`${card} .is-colour[data-colour="#e04f5f"]`);
  await page.click(`${card} .is-width[data-width="3"]`);
  await page.click(`${card} .is-dash[data-dash="dashed"]`);
  ind = await ui(page, () => {
    const i = window.APP.chart.indicators[0];
    return { styles: i.styles, colour: i.colour ?? null, dots: [...document.querySelectorAll("#indLegend .ind-dot")].map((d) => d.style.background) };
  });
  assert.deepEqual(ind.styles, { [key]: { colour: "#e04f5f", width: 3, dash: "dashed" } });
  assert.equal(ind.colour, null);
  assert.equal(ind.dots[0], "rgb(224, 79, 95)", "the legend shows the new colour");
  assert.ok(await page.isVisible(`${card} .is-colour.on[data-colour="#e04f5f"]`));
  // The band takes its colour with its own transparency.
  const band = pieces.find(([, label]) => label === "Band");
  if (band) {
    await page.click(`#indSetup .is-card[data-piece="${band[0]}"] .is-colour[data-colour="#26a67b"]`);
    const colour = await ui(page, (k) => window.APP.chart.indicators[0].styles[k].colour, band[0]);
    assert.match(colour, /^rgba\(38,166,123,0\.\d+\)$/);
  }
  await shoot(page, "setup", "#indSetup .sheet");
  const png = await shoot(page, "restyled");
  assert.ok(pixelsOf(png, rgb("#e04f5f"), [0, png.width - 62]) > 150, "the restyled line");

  await page.click("#indSetup .is-reset");
  ind = await ui(page, async () => {
    const { defaultsFor } = await import("/indicators.js");
    const i = window.APP.chart.indicators[0];
    return { same: JSON.stringify(i.params) === JSON.stringify(defaultsFor("bollinger")), styles: i.styles };
  });
  assert.deepEqual(ind, { same: true, styles: null });
  // The legend's cross removes it and closes the dialog showing it.
  // (The dialog covers the legend; the button is pressed as a keyboard would.)
  await page.$eval("#indLegend .ind-legrow .x[title='Remove from the chart']", (b) => b.click());
  assert.equal(await ui(page, () => window.APP.chart.indicators.length), 0);
  assert.equal(await page.isVisible("#indSetup"), false);
  assert.equal(await page.$$eval("#indLegend .ind-legrow", (els) => els.length), 0);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// Pastes a script, converts it and answers the lines the box shows.
async function convert(page, source) {
  await shelf(page, "pine");
  await page.fill("#indicators .ind-paste", source);
  await page.click("#indicators .ind-convert");
  await page.waitForFunction(() => document.querySelector("#indicators .ind-answer")?.textContent || document.getElementById("ask")?.hidden === false);
  return page.$$eval("#indicators .ind-answer p", (els) => els.map((e) => e.textContent));
}

test("the paste box: saved and loaded, Keep both beside it, a failed Replace keeps the old file, refusals by line, a strategy that draws nothing", async () => {
  const { CORPUS, built } = await import("../web/pine-scripts.mjs");
  const tab = await openPage();
  const { page } = tab;
  assert.deepEqual(await convert(page, "   "), ["Nothing pasted"]);

  const said = await convert(page, CORPUS.line);
  assert.equal(said.length, 1);
  assert.match(said[0], /^Added: Mid line — 1 settings\. Check it against a chart you know\./);
  const key = await ui(page, async (source) => (await import("/pine/pine.js")).convert(source).key, CORPUS.line);
  const file = `${key}.js`;
  const code = readFileSync(join(folder(), file), "utf8");
  assert.equal(await page.inputValue("#indicators .ind-paste"), "", "the box is emptied");
  // It loads from the folder and builds what it builds under node.
  const { drawn } = await built(CORPUS.line);
  const { BARS, ENV } = await import("../web/pine-scripts.mjs");
  const here = await ui(
    page,
    async ({ kind, bars, env }) => {
      const { CATALOGUE, defaultsFor } = await import("/indicators.js");
      return JSON.parse(JSON.stringify(CATALOGUE[kind].build(bars, defaultsFor(kind), env)));
    },
    { kind: key, bars: BARS, env: ENV },
  );
  assert.deepEqual(here, JSON.parse(JSON.stringify(drawn)));
  assert.equal(await ui(page, () => window.APP.chart.indicators.length), 0, "a new kind is not put on the chart by itself");

  // The same title again: keep both.
  await shelf(page, "pine");
  await page.fill("#indicators .ind-paste", CORPUS.line.replace("len = input.int(3", "len = input.int(4"));
  await page.click("#indicators .ind-convert");
  await page.waitForSelector("#ask:not([hidden])");
  assert.equal(await page.textContent("#askTitle"), 'There is already one called "Mid line"');
  assert.equal(await page.textContent("#askOk"), "Replace it");
  assert.equal(await page.textContent("#askNo"), "Keep both");
  await page.click("#askNo");
  await page.waitForFunction(() => /Added/.test(document.querySelector("#indicators .ind-answer")?.textContent ?? ""));
  assert.ok(existsSync(join(folder(), `${key}_2.js`)), "saved beside it");
  assert.equal(readFileSync(join(folder(), file), "utf8"), code, "the old file untouched");
  assert.equal(await ui(page, (k) => Boolean(window.APP.S.customKinds.has(`${k}_2`)), key), true);

  // Replace, with the write refused: the old file stays and loads.
  await page.route("**/api/indicators", async (route) => {
    const body = route.request().postDataJSON?.() ?? null;
    if (route.request().method() === "POST" && body?.replace) {
      await route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ ok: false, error: "The disk is full." }) });
    } else {
      await route.continue();
    }
  });
  await shelf(page, "pine");
  await page.fill("#indicators .ind-paste", CORPUS.line.replace("len = input.int(3", "len = input.int(5"));
  await page.click("#indicators .ind-convert");
  await page.waitForSelector("#ask:not([hidden])");
  await page.click("#askOk");
  await page.waitForFunction(() => document.querySelector("#indicators .ind-answer")?.textContent);
  const failed = await page.$$eval("#indicators .ind-answer p", (els) => els.map((e) => e.textContent));
  assert.equal(failed.length, 1);
  assert.match(failed[0], /disk is full/);
  assert.equal(readFileSync(join(folder(), file), "utf8"), code, "the old module is whole");
  await page.unroute("**/api/indicators");
  assert.match(await readAgain(page), /loaded$/);
  assert.equal(await ui(page, (k) => window.APP.S.customKinds.has(k) && !window.APP.S.customErrors.length, key), true, "and it still loads");

  // Replacing for real writes over it.
  await shelf(page, "pine");
  await page.fill("#indicators .ind-paste", CORPUS.line.replace("len = input.int(3", "len = input.int(6"));
  await page.click("#indicators .ind-convert");
  await page.waitForSelector("#ask:not([hidden])");
  await page.click("#askOk");
  await page.waitForFunction(() => /Added/.test(document.querySelector("#indicators .ind-answer")?.textContent ?? ""));
  assert.match(readFileSync(join(folder(), file), "utf8"), /"value": 6/);

  // A refusal lists its problems by line.
  const refused = await convert(page, '//@version=5\nindicator("R")\nx = bar_index\nplot(x)');
  assert.equal(refused[0].startsWith("This script cannot be translated"), true);
  assert.ok(refused.includes('line 3: does not say what "bar_index" is: x = bar_index'), refused.join("\n"));

  // A strategy that draws nothing is saved and said to be one.
  const strategy = await convert(page, '//@version=5\nstrategy("Quiet one")\nif close > open\n    strategy.entry("L", strategy.long)');
  assert.deepEqual(strategy, ["Saved: Quiet one. It is a strategy that draws nothing, so nothing is added to the chart. Run it in the Lab."]);
  const files = (await (await held.program.api("/api/indicators")).json()).files.map((f) => f.file);
  assert.ok(files.some((f) => f.startsWith("quiet_one_")), files.join(" "));
  assert.equal(await page.isVisible("#indicators .ind-search"), false, "the script shelf shows the paste box alone");
  await shoot(page, "paste", "#indicators .sheet");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the window in Persian", async () => {
  const tab = await openPage();
  const { page } = tab;
  await ui(page, async () => {
    const i18n = await import("/core/i18n.js");
    i18n.setLanguage("fa");
    i18n.apply();
  });
  await shelf(page, "chart");
  const texts = await page.$$eval("#indicators .ind-shelf, #indicators .ind-none", (els) => els.map((e) => e.textContent));
  assert.ok(texts.every((s) => !/[A-Za-z]{3}/.test(s.replace("TradingView", ""))), texts.join(" | "));
  await page.click('#indicators .ind-shelf[data-shelf="osc"]');
  await shoot(page, "persian", "#indicators .sheet");
  assert.equal(await page.getAttribute("#indicators .ind-search", "placeholder"), "جستجوی اندیکاتورها");
  await ui(page, async () => (await import("/core/i18n.js")).setLanguage("en"));
  await tab.close();
});
