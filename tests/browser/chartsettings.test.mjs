// The chart settings sheet in Chromium against the real program, on a
// temporary store of fixture minutes: every tab changes both charts, the
// preview is sharp at the pixel ratio, the theme reaches the program's
// settings, a refused fault-switch write flips back with its sentence,
// Cancel and Reset, the temporary crosshair and the zoom buttons' target.
//
// Screenshots are kept in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { SHOTS, chartProgram, openChartPage } from "./fixture-store.mjs";


// Runs `check` until it stops throwing, for up to `ms`.
async function settle(check, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > until) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

const held = chartProgram();

// The page as the boot leaves it: stored choices applied, an instrument
// open at a replay moment.
async function openPage(ratio = 1) {
  const tab = await openChartPage(held, { ratio });
  await tab.page.evaluate(async () => {
    const cs = await import("/chart/chartsettings.js");
    const { S, chart, ctxChart } = await import("/chart/state.js");
    cs.applyThemeMode();
    cs.loadChartOpts();
    for (const c of [chart, ctxChart]) {
      c.sessions = cs.loadSessions();
      c.shadeAlpha = cs.loadShade();
    }
    cs.applyCrosshair();
    cs.watchTouches();
    S.inst = { symbol: "EURUSD", digits: 5, point: 0.00001 };
    S.now = chart.all[chart.all.length - 1].t;
    window.__cs = cs;
  });
  return tab;
}

const both = (page, expr) =>
  page.evaluate(async (expr) => {
    const { chart, ctxChart } = await import("/chart/state.js");
    return [chart, ctxChart].map((c) => new Function("c", `return ${expr}`)(c));
  }, expr);

const open = (page, tab) => page.evaluate((tab) => window.__cs.openChartSettings(tab), tab);
const pick = (page, tab) => page.click(`#chartSettings .cs-tabs button[data-tab="${tab}"]`);
const toastText = (page) => page.evaluate(() => document.getElementById("toast")?.textContent ?? "");

test("every tab changes both charts, the preview is sharp, the theme reaches the settings, and Cancel brings it all back", async () => {
  const tab = await openPage(2);
  const { page } = tab;
  await open(page);
  // The preview: backing store at the pixel ratio, candles drawn on it.
  await settle(async () => {
    const p = await page.evaluate(() => {
      const c = document.querySelector("#chartSettings .cs-preview");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const at = (x, y) => Array.from(d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 3));
      const ground = at(1, 1);
      let ink = 0;
      for (let x = 0; x < c.width; x += 3) if (at(x, Math.floor(c.height / 2)).some((v, k) => Math.abs(v - ground[k]) > 40)) ink++;
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight, ink };
    });
    assert.equal(p.w, Math.round(p.cw * 2));
    assert.equal(p.h, Math.round(p.ch * 2));
    const ink = p.ink;
    assert.ok(ink > 10, `candles in the preview: ${ink}`);
  });

  await page.click('#chartSettings .cs-tile[data-type="bar"]');
  assert.deepEqual(await both(page, "c.type"), ["bar", "bar"]);
  await pick(page, "drawn");
  await page.click('#chartSettings .cs-tab[data-tab="drawn"] label:has-text("Grid") input');
  assert.deepEqual(await both(page, "c.opts.grid"), [false, false]);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("chart.opts.v1")).grid), false);
  // The strip's switch works now that the strip is built.
  assert.equal(await page.isDisabled('#chartSettings .cs-tab[data-tab="drawn"] label:has-text("Buy and sell on the chart") input'), false);
  await pick(page, "sessions");
  await page.click('#chartSettings .cs-session[data-session="tokyo"] input');
  assert.deepEqual(await both(page, "c.sessions.tokyo.on"), [true, true]);
  await page.fill('#chartSettings .cs-tab[data-tab="sessions"] input[type=range]', "20");
  assert.deepEqual(await both(page, "c.shadeAlpha"), [0.2, 0.2]);
  await pick(page, "colours");
  await page.click('#chartSettings button:has-text("Use my own colours…")');
  await page.click('#chartSettings .cs-tab[data-tab="colours"] .cs-swatch >> nth=0');
  await page.click(".pkpop .pkchip >> nth=3");
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--chart-bg").trim());
  assert.notEqual(bg, "");
  await pick(page, "clock");
  await page.selectOption("#chartSettings .cs-zone", "Asia/Tokyo");
  await settle(async () => assert.equal(await page.evaluate(async () => (await import("/core/tz.js")).zone()), "Asia/Tokyo"));
  assert.equal(await page.evaluate(() => localStorage.getItem("chart.tz.told.v1")), "1");
  await page.click('#chartSettings .cs-theme button[data-mode="light"]');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("light")), true);
  await settle(() => assert.equal(JSON.parse(readFileSync(join(held.program.base, "Quorvant", "config.json"), "utf8")).theme, "light"));
  await page.locator("#chartSettings .sheet").screenshot({ path: join(SHOTS, "chartsettings-changed.png") });

  await page.click("#chartSettings .cs-cancel");
  await settle(async () => assert.equal(await page.evaluate(async () => (await import("/core/tz.js")).zone()) !== "Asia/Tokyo", true));
  assert.deepEqual(await both(page, "c.type"), ["candle", "candle"]);
  assert.deepEqual(await both(page, "c.opts.grid"), [true, true]);
  assert.deepEqual(await both(page, "c.sessions.tokyo.on"), [false, false]);
  const after = await page.evaluate(() => ({
    light: document.documentElement.classList.contains("light"),
    bg: document.documentElement.style.getPropertyValue("--chart-bg"),
  }));
  assert.deepEqual(after, { light: false, bg: "" });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("Reset leaves the sessions alone and says when there was nothing to reset; a refused fault write flips back", async () => {
  const tab = await openPage();
  const { page } = tab;
  await open(page, "sessions");
  await page.click("#chartSettings .cs-reset");
  assert.equal(await toastText(page), "Everything here is already the default.");
  await page.click('#chartSettings .cs-session[data-session="sydney"] input');
  await pick(page, "candle");
  await page.click('#chartSettings .cs-tile[data-type="line"]');
  await page.click("#chartSettings .cs-reset");
  assert.equal(await toastText(page), "Back to the defaults.");
  assert.deepEqual(await both(page, "c.type"), ["candle", "candle"]);
  assert.deepEqual(await both(page, "c.sessions.sydney.on"), [true, true], "the sessions stay as they were");

  await page.route("**/api/faults/setting", (route) => (route.request().method() === "POST" ? route.fulfill({ status: 500, body: "no" }) : route.continue()));
  await pick(page, "faults");
  const sw = '#chartSettings .cs-tab[data-tab="faults"] input';
  await settle(async () => assert.equal(await page.isEnabled(sw), true));
  assert.equal(await page.isChecked(sw), true);
  await page.click(sw);
  await settle(async () => assert.equal(await page.isChecked(sw), true));
  assert.match(await toastText(page), /That did not go through/);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("with the crosshair off a middle click raises one until the next click; the zoom buttons follow the chart touched last", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => {
    localStorage.setItem("chart.crosshair", "0");
    window.__cs.applyCrosshair();
  });
  assert.deepEqual(await both(page, "c.crosshair"), [false, false]);
  const box = await page.locator("#chart").boundingBox();
  await page.mouse.click(box.x + 200, box.y + 200, { button: "middle" });
  assert.deepEqual(await both(page, "c.crosshair"), [true, true]);
  await page.mouse.click(box.x + 220, box.y + 200);
  assert.deepEqual(await both(page, "c.crosshair"), [false, false]);

  // Which chart a zoom step reached: the one whose count changed (the
  // context chart may follow the main one on its own).
  const counts = () => both(page, "c.count");
  const zoomed = async (factor) => {
    const [m0, c0] = await counts();
    await page.evaluate((f) => window.__cs.zoomChart(f), factor);
    const [m1, c1] = await counts();
    return m1 !== m0 ? "main" : c1 !== c0 ? "context" : "none";
  };
  await page.evaluate(async () => ((await import("/chart/state.js")).S.context = false));
  assert.equal(await zoomed(0.5), "main");
  // The context chart touched last, but hidden: still the main chart.
  await page.evaluate(() => document.getElementById("ctxChart").dispatchEvent(new PointerEvent("pointerdown")));
  assert.equal(await zoomed(0.8), "main");
  await page.evaluate(async () => ((await import("/chart/state.js")).S.context = true));
  assert.equal(await zoomed(0.5), "context", "shown and touched last, the context chart zooms");
  await page.evaluate(() => document.getElementById("chart").dispatchEvent(new PointerEvent("pointerdown")));
  assert.equal(await zoomed(2), "main");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
