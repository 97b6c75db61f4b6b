// The page's own chart in Chromium against the real program, on a temporary
// store filled through the store's own merge: the bars route's candles drawn
// as candles, bars, line and Heikin Ashi at pixel ratios 1 and 2, the backing
// store's size (also after the ratio alone changes), scales and time marks,
// grid, sessions, bid and ask, news marks, the day marks after a weekend
// (also in a trade's picture), the crosshair and `onHover`, its date box
// held inside the plot at the left edge, the waiting notice, blind mode, the
// dark, light and own looks, and pointer and wheel bursts drawn once per
// frame.
//
// Screenshots are kept in build/browser-shots/ and read back pixel by pixel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";
import { readPng } from "./png.mjs";
import { fillStore } from "./store.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const MONDAY = Date.UTC(2024, 5, 3) / 1000; // 2024-06-03 00:00 UTC

let program;
let browser;

// Five days of EURUSD minutes in 15-minute legs that rise and fall by turns,
// so every M15 candle has a body.
function minutes() {
  const rows = [];
  let seed = 7;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return seed % n;
  };
  let price = 108000;
  for (let i = 0; i < 5 * 1440; i++) {
    const leg = Math.floor(i / 15);
    const drift = (leg % 2 ? -1 : 1) * (2 + (leg % 5));
    const o = price;
    const c = o + drift + rnd(3) - 1;
    rows.push([MONDAY + 60 * i, o, Math.max(o, c) + rnd(9), Math.min(o, c) - rnd(9), c, 8, 10 + rnd(20)]);
    price = c;
  }
  return rows;
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  assert.equal(fillStore(program, "EURUSD", minutes()), 5 * 1440);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function openPage({ ratio = 1, width = 1200, height = 760, on = browser } = {}) {
  // The store holds EURUSD; the page opens no market, so the tests give the
  // chart its rows themselves.
  const tab = await openTab(on, program.windowUrl, {
    viewport: { width, height },
    deviceScaleFactor: ratio,
    before: noMarketOpens,
  });
  await tab.page.waitForFunction(() => Boolean(window.APP));
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return tab;
}

const frames = (page, n = 2) =>
  page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const next = (k) => (k === 0 ? resolve() : requestAnimationFrame(() => next(k - 1)));
        next(n);
      }),
    n,
  );

// The last 200 M15 candles from the bars route on the page's main chart.
async function show(page, { type = "candle", count = 60, setup } = {}) {
  await page.evaluate(
    async ({ type, count, setup }) => {
      const { api, toRows } = await import("/core/data.js");
      const c = window.APP.chart;
      if (!window.__rows) window.__rows = toRows(await api.bars("EURUSD", "M15", { limit: 200 }));
      Object.assign(c, { digits: 5, point: 0.00001, period: 900, type, count, offset: 0 });
      // The week's payrolls are marked on their own; the news test turns the marks on.
      c.opts.news = false;
      c.setData(window.__rows, null);
      if (setup) new Function("c", `(${setup})(c)`)(c);
      c.draw();
    },
    { type, count, setup: setup ? String(setup) : null },
  );
}

// The shown candles with the largest rising and falling body: where to look
// for each colour, in CSS pixels of the canvas.
const knownCandles = (page) =>
  page.evaluate(() => {
    const c = window.APP.chart;
    const L = c.L;
    const rows = c.type === "heikin" ? c.heikin() : c.all;
    const best = { up: null, down: null };
    for (let i = L.first; i < L.end; i++) {
      const r = rows[i];
      const side = r.c >= r.o ? "up" : "down";
      const body = Math.abs(c.yOfPrice(r.o) - c.yOfPrice(r.c));
      if (!best[side] || body > best[side].body) {
        best[side] = { i, body, x: c.xOfIndex(i), y: (c.yOfPrice(r.o) + c.yOfPrice(r.c)) / 2, mid: (c.yOfPrice(r.h) + c.yOfPrice(r.l)) / 2, close: c.yOfPrice(r.c) };
      }
    }
    return best;
  });

const style = (page, names) =>
  page.evaluate((names) => {
    const css = getComputedStyle(document.getElementById("chart"));
    return Object.fromEntries(names.map((n) => [n, css.getPropertyValue(`--chart-${n.slice(2)}`).trim() || css.getPropertyValue(n).trim()]));
  }, names);

const rgb = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
const distance = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));
// The pixels of two pictures of one size that stand further apart than `by`.
function pixelsApart(a, b, by = 0) {
  let apart = 0;
  for (let x = 0; x < a.width; x++) for (let y = 0; y < a.height; y++) if (distance(a.at(x, y), b.at(x, y)) > by) apart++;
  return apart;
}
// Draws the chart once, as on the GPU or as in memory, and answers how many
// times its layer's `method` (a fill or a stroke) was called for it.
const drawnCounting = (page, onGpu, method) =>
  page.evaluate(
    ([onGpu, method]) => {
      const c = window.APP.chart;
      c._onGpu = onGpu;
      const g = c.lctx;
      let calls = 0;
      g[method] = function (...args) {
        calls++;
        return CanvasRenderingContext2D.prototype[method].apply(this, args);
      };
      c.draw();
      delete g[method];
      return calls;
    },
    [onGpu, method],
  );
function near(actual, hex, what, tolerance = 6) {
  assert.ok(distance(actual, rgb(hex)) <= tolerance, `${what}: rgb(${actual}) is not ${hex}`);
}
// The same where a line one CSS pixel wide may fall a row either way (the
// chart's box starts at a fraction of a pixel).
function nearRow(png, x, y, hex, what, tolerance = 6) {
  const seen = [-1, 0, 1].map((d) => png.at(x, y + d));
  assert.ok(seen.some((p) => distance(p, rgb(hex)) <= tolerance), `${what}: ${seen.map((p) => `rgb(${p})`).join(" ")} holds no ${hex}`);
}
// How many pixels of a box (x0 ≤ x < x1, y0 ≤ y < y1) stand further than
// `apart` from a colour: writing or marks on a ground.
function inkIn(png, [x0, x1], [y0, y1], ground, apart = 40) {
  let n = 0;
  for (let x = Math.round(x0); x < x1; x++) for (let y = Math.round(y0); y < y1; y++) if (distance(png.at(x, y), rgb(ground)) > apart) n++;
  return n;
}
// A colour laid over another at some opacity.
const over = (top, bottom, alpha) => rgb(top).map((v, k) => Math.round(v * alpha + rgb(bottom)[k] * (1 - alpha)));

async function shoot(page, name) {
  const buffer = await page.locator("#chart").screenshot({ path: join(SHOTS, `chart-${name}.png`) });
  return readPng(buffer);
}

const backing = (page) =>
  page.evaluate(() => {
    const c = document.getElementById("chart");
    const box = c.getBoundingClientRect();
    return { w: c.width, h: c.height, cw: box.width, ch: box.height, ratio: devicePixelRatio };
  });

for (const ratio of [1, 2]) {
  test(`candles, bars, line and Heikin Ashi from the bars route at pixel ratio ${ratio}`, async () => {
    const tab = await openPage({ ratio });
    const { page } = tab;
    const size = await backing(page);
    assert.ok(size.cw > 600 && size.ch > 300, `the chart fills its row: ${size.cw} × ${size.ch}`);
    await show(page);
    assert.deepEqual(await backing(page), { ...size, w: Math.round(size.cw * ratio), h: Math.round(size.ch * ratio) });
    const colours = await style(page, ["--up", "--down", "--accent", "--bg"]);
    for (const type of ["candle", "bar", "line", "heikin"]) {
      await show(page, { type });
      const known = await knownCandles(page);
      const png = await shoot(page, `${type}-x${ratio}`);
      assert.ok(Math.abs(png.width - Math.round(size.cw * ratio)) <= 2, `a shot ${png.width} wide`);
      const px = (x, y) => png.at(Math.floor(x * ratio), Math.floor(y * ratio));
      if (type === "candle" || type === "heikin") {
        near(px(known.up.x, known.up.y), colours["--up"], `${type}: a rising body`);
        near(px(known.down.x, known.down.y), colours["--down"], `${type}: a falling body`);
      } else if (type === "bar") {
        const column = (x) => Math.round(x) + 0.5;
        near(px(column(known.up.x), known.up.mid), colours["--up"], "a rising bar");
        near(px(column(known.down.x), known.down.mid), colours["--down"], "a falling bar");
      } else {
        // The closes' line passes through the close of every candle.
        const ys = [-2, -1, 0, 1, 2].map((d) => px(known.up.x, known.up.close + d / ratio));
        assert.ok(ys.some((p) => distance(p, rgb(colours["--accent"])) <= 40), `the line at a close: ${ys.join(" | ")}`);
        near(px(known.up.x, known.up.y - 60), colours["--bg"], "no candles on a line chart", 2);
      }
    }
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  });
}

test("a change of the pixel ratio alone re-sizes the backing store", async () => {
  const tab = await openPage({ ratio: 1 });
  const { page } = tab;
  await show(page);
  const before = await backing(page);
  assert.equal(before.w, Math.round(before.cw));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1200, height: 760, deviceScaleFactor: 2, mobile: false });
  // Headless Chromium's emulated ratio fires no resolution change (a real
  // screen does): the next frame the chart paints, here a pointer move, sees it.
  const box = await page.locator("#chart").boundingBox();
  await page.mouse.move(box.x + 100, box.y + 100);
  assert.ok(await eventually(async () => (await backing(page)).w === Math.round(before.cw * 2)), `backing store ${JSON.stringify(await backing(page))}`);
  const after = await backing(page);
  assert.deepEqual([after.cw, after.ch, after.w, after.h], [before.cw, before.ch, Math.round(before.cw * 2), Math.round(before.ch * 2)]);
  await shoot(page, "ratio-changed");
  await tab.close();
});

test("scales, time marks, grid, sessions, bid and ask, and news marks", async () => {
  const tab = await openPage();
  const { page } = tab;
  // A view of 100 scrolled back to the first 40 of 140 candles: the right of
  // the plot is empty.
  await show(page, {
    count: 100,
    setup: (c) => {
      c.setData(window.__rows.slice(-140), null);
      c.offset = 100;
      c.priceLine = c.all.at(-1).c;
      c.askLine = c.priceLine + 8;
      c.opts.bidask = true;
    },
  });
  const view = await page.evaluate(() => {
    const c = window.APP.chart;
    const L = c.L;
    return {
      plotW: L.plotW,
      h: L.h,
      lastX: c.xOfIndex(L.end - 1),
      bid: Math.round(c.yOfPrice(c.priceLine)),
      ask: Math.round(c.yOfPrice(c.askLine)),
      marks: c.timeMarks(L).map((m) => m.text),
      priceMarks: (() => {
        const out = [];
        for (let y = 30; y < L.main.bottom; y += 1) out.push(y);
        return out;
      })(),
      lo: L.main.lo,
      hi: L.main.hi,
    };
  });
  const colours = await style(page, ["--bg", "--line", "--panel", "--up", "--down", "--accent", "--dim", "--news"]);
  let png = await shoot(page, "scales");
  const emptyX = Math.round((view.lastX + view.plotW) / 2);
  // A grid line crosses the empty part of the plot at every price mark.
  const gridRows = view.priceMarks.filter((y) => distance(png.at(emptyX, y), rgb(colours["--line"])) <= 6);
  assert.ok(gridRows.length >= 4, `grid lines: ${gridRows}`);
  near(png.at(emptyX, 3), colours["--bg"], "the empty plot");
  near(png.at(view.plotW + 40, 3), colours["--panel"], "the price axis");
  assert.ok(view.marks.some((m) => /^\d{1,2} (Jun)$/.test(m)) || view.marks.some((m) => /^\d\d:00$/.test(m)), `time marks: ${view.marks}`);
  // The time axis has writing under the candles.
  assert.ok(inkIn(png, [0, view.lastX], [view.h - 16, view.h - 6], colours["--bg"]) > 30, "time marks are written");
  nearRow(png, emptyX, view.ask, over(colours["--up"], colours["--bg"], 0.28).map((v) => v.toString(16).padStart(2, "0")).reduce((s, v) => s + v, "#"), "the ask line", 8);
  nearRow(png, view.plotW + 57, view.bid, colours["--accent"], "the bid's box on the axis");

  // Sessions as columns: London's hours are shaded, the rest is not.
  await page.evaluate(() => {
    const c = window.APP.chart;
    c.sessions = { london: { on: true } };
    c.shadeAlpha = 0.25;
    c.draw();
  });
  const hours = await page.evaluate(() => {
    const c = window.APP.chart;
    const L = c.L;
    const out = [];
    for (let i = L.first; i < L.end; i++) out.push({ x: c.xOfIndex(i), hour: new Date(c.all[i].t * 1000).getUTCHours() });
    return out;
  });
  png = await shoot(page, "sessions-columns");
  const inLondon = hours.find((r) => r.hour >= 8 && r.hour < 15);
  const outside = hours.find((r) => r.hour < 6 || r.hour >= 17);
  assert.ok(inLondon || outside, "the view holds candles of the day");
  const shade = over("#59a5ff", colours["--bg"], 0.25 * 0.55);
  const hexOf = (a) => `#${a.map((v) => v.toString(16).padStart(2, "0")).join("")}`;
  if (inLondon) near(png.at(inLondon.x, 3), hexOf(shade), "a London column", 4);
  if (outside) near(png.at(outside.x, 3), colours["--bg"], "outside the session", 2);

  // Sessions as light: a glow over London's hours, nothing above it.
  await page.evaluate(() => {
    const c = window.APP.chart;
    c.opts.sessionLight = true;
    c.draw();
  });
  png = await shoot(page, "sessions-light");
  if (inLondon) assert.ok(distance(png.at(inLondon.x, view.h * 0.55), rgb(colours["--bg"])) > 3, "London glows");

  // News marks at their candles, written in a box above the time axis.
  const news = await page.evaluate(async () => {
    const { NEWS } = await import("/core/news.js");
    const c = window.APP.chart;
    c.sessions = {};
    const i = c.L.first + 10;
    c.opts.news = true;
    NEWS.events = [{ time: c.all[i].t + 60, title: "Payrolls" }];
    c.draw();
    return { x: Math.round(c.xOfIndex(i)), h: c.L.h };
  });
  png = await shoot(page, "news");
  const line = [...Array(20).keys()].map((y) => png.at(news.x, 40 + y));
  assert.ok(line.some((p) => distance(p, over(colours["--news"], colours["--bg"], 0.5)) <= 10), "the dashed news line");
  near(png.at(news.x, news.h - 22 - 14 - 2), colours["--news"], "the title's box");
  await page.evaluate(async () => {
    const { NEWS } = await import("/core/news.js");
    NEWS.events = [];
  });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("after a weekend the day mark stands over Monday's hours, on the chart and in a trade's picture, in English and in Persian", async () => {
  const tab = await openPage();
  const { page } = tab;
  await show(page);
  // M15 candles of a week's end, about 5 px a slot: the market shuts on
  // Friday 13 November 2026 at 22:00 and opens on Sunday at 22:00, eight
  // candles before Monday's first.
  const setup = () =>
    page.evaluate(() => {
      const c = window.APP.chart;
      const count = Math.round(c.L.plotW / 5);
      const monday = Date.UTC(2026, 10, 16) / 1000;
      const times = [];
      for (let k = 0; k < 96; k++) times.push(monday + k * 900);
      for (let k = 1; k <= 8; k++) times.unshift(monday - k * 900);
      for (let t = Date.UTC(2026, 10, 13, 21, 45) / 1000; times.length < count; t -= 900) {
        const day = new Date(t * 1000).getUTCDay();
        if (day !== 0 && day !== 6) times.unshift(t);
      }
      c.setData(
        times.map((t, i) => {
          const o = 108000 + (i % 9) * 6;
          const cl = o + (i % 2 ? -7 : 7);
          return { t, o, h: Math.max(o, cl) + 3, l: Math.min(o, cl) - 3, c: cl, v: 5 };
        }),
        null,
      );
      Object.assign(c, { count, offset: 0 });
      c.draw();
      const L = c.L;
      const marks = c.timeMarks(L);
      const sunday = c.xOfIndex(times.indexOf(monday) - 8);
      const monday0 = c.xOfIndex(times.indexOf(monday));
      return { marks, gap: monday0 - sunday };
    });
  const en = await setup();
  assert.ok(en.gap < 46, `Sunday's and Monday's marks ${en.gap} px apart are too close for both`);
  const days = en.marks.filter((m) => m.day).map((m) => m.text);
  assert.ok(days.includes("16 Nov") && !days.includes("15 Nov"), `day marks: ${days}`);
  await shoot(page, "weekend-en");

  // A trade's picture is the chart's layer drawn for it: the same marks,
  // the same pixels on the time axis.
  const picture = await page.evaluate(async () => {
    const c = window.APP.chart;
    const shots = await import("/journal/shots.js");
    const own = c.timeMarks;
    const written = [];
    c.timeMarks = function (L) {
      const marks = own.call(this, L);
      written.push(marks.map((m) => m.text));
      return marks;
    };
    let copy;
    try {
      [copy] = shots.picturesOf([{ position: null }], () => shots.seam.grab());
    } finally {
      c.timeMarks = own;
    }
    c.draw();
    const axis = (canvas) => {
      const r = c._size.ratio;
      const g = canvas.getContext("2d");
      return [...g.getImageData(0, Math.round((c.L.h - 22) * r), Math.round(c.L.plotW * r), Math.round(22 * r)).data];
    };
    const a = axis(copy);
    const b = axis(c.layer);
    const differ = a.filter((v, i) => v !== b[i]).length;
    const url = await shots.seam.encode(copy);
    return { written: written[0], differ, png: url.slice(url.indexOf(",") + 1) };
  });
  assert.deepEqual(picture.written, en.marks.map((m) => m.text), "the picture writes the chart's marks");
  assert.equal(picture.differ, 0, "the picture's time axis is the chart's");
  writeFileSync(join(SHOTS, "chart-picture-weekend.png"), Buffer.from(picture.png, "base64"));

  // The newest candles a day just begun: its mark, too near the plot's edge
  // for its text, is written against the edge (and the first candles' day
  // against the left one), in either language.
  const edges = () =>
    page.evaluate(() => {
      const c = window.APP.chart;
      const count = Math.round(c.L.plotW / 5);
      const end = Date.UTC(2026, 10, 17, 0, 30) / 1000;
      const rows = [];
      for (let k = count - 1; k >= 0; k--) {
        const o = 108000 + (k % 9) * 6;
        rows.push({ t: end - k * 900, o, h: o + 9, l: o - 9, c: o + (k % 2 ? -7 : 7), v: 5 });
      }
      c.setData(rows, null);
      Object.assign(c, { count, offset: 0 });
      const g = c.layer.getContext("2d");
      const fill = g.fillText;
      const axis = [];
      g.fillText = function (text, x, y, ...rest) {
        if (y > c.L.h - 22) axis.push({ text, left: x - g.measureText(text).width / 2, right: x + g.measureText(text).width / 2 });
        return fill.call(this, text, x, y, ...rest);
      };
      try {
        c.draw();
      } finally {
        g.fillText = fill;
      }
      const meet = axis.slice(1).some((m, i) => m.left < axis[i].right + 8);
      return { first: axis[0], last: axis.at(-1), plotW: c.L.plotW, meet, firstDay: new Date(rows[0].t * 1000).getUTCDate() };
    });
  for (const language of ["en", "fa"]) {
    await page.evaluate(async (language) => (await import("/core/i18n.js")).setLanguage(language), language);
    const seen = await edges();
    const persian = (n) => String(n).replace(/\d/g, (d) => "۰۱۲۳۴۵۶۷۸۹"[d]);
    const day = (n) => (language === "fa" ? new RegExp(`^(${n}|${persian(n)}) `) : new RegExp(`^${n} Nov$`));
    assert.match(seen.last.text, day(17), `${language}: the newest candles' day is named`);
    assert.ok(seen.last.right <= seen.plotW + 0.5 && seen.first.left >= -0.5, `${language}: both written inside the plot`);
    assert.match(seen.first.text, day(seen.firstDay), `${language}: the first candles' day is named`);
    assert.equal(seen.meet, false, `${language}: no two texts stand so near as to read as one`);
    await shoot(page, `day-edges-${language}`);
  }

  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  const fa = await setup();
  assert.deepEqual(fa.marks.map((m) => [m.x, m.day]), en.marks.map((m) => [m.x, m.day]), "the same marks in Persian");
  await shoot(page, "weekend-fa");
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("en"));
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the crosshair follows the pointer, and onHover reports the row under it", async () => {
  const tab = await openPage();
  const { page } = tab;
  await show(page);
  await page.evaluate(() => {
    window.__hover = [];
    window.APP.chart.onHover = (row) => window.__hover.push(row ? row.t : null);
  });
  const at = await page.evaluate(() => {
    const c = window.APP.chart;
    const i = c.L.first + 20;
    const r = document.getElementById("chart").getBoundingClientRect();
    return { t: c.all[i].t, x: r.left + c.xOfIndex(i), y: r.top + 150, left: r.left, top: r.top, plotW: c.L.plotW, h: c.L.h };
  });
  await page.mouse.move(at.x, at.y);
  await frames(page);
  assert.equal(await page.evaluate(() => window.__hover.at(-1)), at.t);
  const colours = await style(page, ["--faint", "--panel-2", "--bg"]);
  const png = await shoot(page, "crosshair");
  const across = [...Array(8).keys()].flatMap((k) => [149, 150, 151].map((y) => png.at(8 + k, y)));
  assert.ok(across.some((p) => distance(p, rgb(colours["--faint"])) <= 6), "the dashed line across");
  near(png.at(at.plotW + 50, 150), colours["--panel-2"], "the price box on the axis");
  near(png.at(at.x - at.left, at.h - 4), colours["--panel-2"], "the date box on the time axis");

  // The pointer leaves the plot, over the price axis and then off the
  // chart, and comes back elsewhere: the crosshair is gone meanwhile and is
  // shown again where the pointer now is.
  await page.mouse.move(at.left + at.plotW + 20, at.y);
  await frames(page);
  const away = await shoot(page, "crosshair-away");
  assert.ok(distance(away.at(at.plotW + 50, 150), rgb(colours["--panel-2"])) > 6, "no price box while over the price axis");
  await page.mouse.move(at.left - 30, at.top - 30);
  await frames(page);
  assert.equal(await page.evaluate(() => window.__hover.at(-1)), null, "off the chart");
  await page.mouse.move(at.x + 60, at.top + 210);
  await frames(page);
  const back = await shoot(page, "crosshair-back");
  const backAcross = [...Array(8).keys()].flatMap((k) => [209, 210, 211].map((y) => back.at(8 + k, y)));
  assert.ok(backAcross.some((p) => distance(p, rgb(colours["--faint"])) <= 6), "the dashed line across, back again");
  near(back.at(at.plotW + 50, 210), colours["--panel-2"], "the price box, back again");
  near(back.at(at.x + 60 - at.left, at.h - 4), colours["--panel-2"], "the date box, back again");
  await page.mouse.move(at.x, at.y);
  await frames(page);

  // With the crosshair off, the row is still reported.
  await page.evaluate(() => {
    window.APP.chart.crosshair = false;
    window.APP.chart.draw();
  });
  assert.equal(await page.evaluate(() => window.__hover.at(-1)), at.t);
  await page.mouse.move(at.left + at.plotW + 20, at.y);
  await frames(page);
  assert.equal(await page.evaluate(() => window.__hover.at(-1)), null, "on the price axis");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the crosshair's date box follows its line along the time axis, and stands held inside the plot at its left edge", async () => {
  const tab = await openPage();
  const { page } = tab;
  await show(page);
  await frames(page);
  const colours = await style(page, ["--panel-2", "--faint"]);
  const ground = rgb(colours["--panel-2"]);
  const faint = rgb(colours["--faint"]);
  // The pointer moved slot by slot at one height: the date box keeps its
  // size all along, centred under the line in the middle of the plot and
  // held at the plot's left edge near it, where the line goes on moving
  // inside it. `free` is the first slot whose box is centred.
  const moveTo = async (k) => {
    const at = await page.evaluate((k) => {
      const c = window.APP.chart;
      const r = c.canvas.getBoundingClientRect();
      return { x: c.xOfIndex(c.L.first + k), left: r.left, top: r.top, h: c.L.h, slot: c.L.slot };
    }, k);
    await page.mouse.move(at.left + at.x, at.top + 150);
    await frames(page);
    // The box as the crosshair lays it out.
    const box = await page.evaluate(async () => {
      const { crosshairParts } = await import("/chart/crosshair.js");
      const c = window.APP.chart;
      return crosshairParts(c, c.L)[4].box;
    });
    return { ...at, box };
  };
  const middle = await moveTo(30);
  const free = Math.ceil(middle.box[2] / 2 / middle.slot - 0.5);
  assert.ok(free >= 2, `a box ${middle.box[2]} px wide on slots of ${middle.slot} px is held over two slots at least`);
  const moves = [
    ["a slot on", 31, "centred"],
    ["near the left edge", free, "centred"],
    ["at the left edge", free - 1, "held"],
    ["a slot nearer the edge", free - 2, "held"],
    ["back to the middle", 30, "centred"],
  ];
  for (const [what, k, how] of moves) {
    const { x, h, box } = await moveTo(k);
    const line = Math.round(x) + 0.5;
    if (how === "held") assert.equal(box[0], 0, `${what}: held at the left edge`);
    else assert.equal(box[0], line - box[2] / 2, `${what}: centred on the line`);
    assert.equal(box[2], middle.box[2], `${what}: the box keeps its size`);
    const png = await shoot(page, `crosshair-date-${k}`);
    // Along the box's top row, clear of its text and of the tile's round
    // corner.
    const y = h - 20;
    const inBox = [Math.ceil(box[0]) + 1, Math.floor(box[0] + box[2]) - 2];
    for (const x of inBox) assert.ok(distance(png.at(x, y), ground) <= 6, `${what}: the date box at ${x}: rgb(${png.at(x, y)})`);
    const outside = [Math.floor(box[0]) - 3, Math.ceil(box[0] + box[2]) + 2].filter((x) => x >= 0);
    for (const x of outside) assert.ok(distance(png.at(x, y), ground) > 6, `${what}: no date box at ${x}`);
    // The dashed line stands at the pointer's slot.
    const column = [...Array(30).keys()].map((d) => png.at(Math.floor(line), 20 + d));
    assert.ok(column.some((p) => distance(p, faint) <= 6), `${what}: the line at ${line}`);
  }
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// What the main chart's layer, its canvas and the crosshair's pieces shown
// hold: a sum of each one's pixels and how many of them are inked. Each is
// read through a copy: a canvas on the GPU that is read back may be moved
// into memory, and then draws apart from one left on the GPU.
const crosshairSums = (page) =>
  page.evaluate(() => {
    const c = window.APP.chart;
    const sum = (canvas) => {
      const copy = Object.assign(document.createElement("canvas"), { width: canvas.width, height: canvas.height });
      const g = copy.getContext("2d");
      g.drawImage(canvas, 0, 0);
      const d = g.getImageData(0, 0, copy.width, copy.height).data;
      let a = 0;
      let inked = 0;
      for (let i = 0; i < d.length; i += 4) {
        a = (a * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2] + 17 * d[i + 3]) % 1000000007;
        if (d[i + 3] > 0) inked++;
      }
      return { a, inked };
    };
    const parts = c._pieces.filter((p) => p && p.style.visibility !== "hidden");
    const origin = c.canvas.getBoundingClientRect();
    const at = (p) => {
      const box = p.getBoundingClientRect();
      return [box.left - origin.left, box.top - origin.top];
    };
    return {
      layer: sum(c.layer),
      top: sum(c.canvas),
      parts: parts.map((p) => ({ ...sum(p), at: at(p), area: p.width * p.height })),
    };
  });

test("the chart stands on whole pixels, and the layer lies under each chart's canvas in its box, in both languages and beside the context chart; a crosshair frame leaves both alone", async () => {
  const tab = await openPage({ ratio: 2 });
  const { page } = tab;
  await show(page);
  await frames(page);
  // Each chart's canvas and its layer: boxes, backing sizes, what the pointer meets.
  const boxes = () =>
    page.evaluate(async () => {
      const { chart, ctxChart } = await import("/chart/state.js");
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100);
      };
      return [chart, ctxChart].map((c) => {
        const r = c.canvas.getBoundingClientRect();
        const met = r.width > 0 ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
        return { canvas: box(c.canvas), layer: box(c.layer), sizes: [c.canvas.width, c.canvas.height, c.layer.width, c.layer.height], met: met === c.canvas };
      });
    });
  const same = (seen, what) => {
    for (const [k, c] of seen.entries()) {
      if (c.canvas[2] === 0) continue;
      assert.deepEqual(c.layer, c.canvas, `${what}, chart ${k}: the layer's box`);
      assert.deepEqual(c.sizes.slice(2), c.sizes.slice(0, 2), `${what}, chart ${k}: the backing sizes`);
      assert.ok(c.met, `${what}, chart ${k}: the pointer meets the chart's canvas`);
    }
  };
  const alone = await boxes();
  same(alone, "alone");
  // The chart's row is kept on whole pixels, so its canvas's backing store
  // is exactly twice its box, also where the window lays the tile out at
  // fractions of a pixel.
  const whole = (c) => c.canvas.every(Number.isInteger) && c.sizes[0] === c.canvas[2] * 2 && c.sizes[1] === c.canvas[3] * 2;
  assert.ok(whole(alone[0]), `the chart at ${alone[0].canvas}, its backing store ${alone[0].sizes}`);
  await page.setViewportSize({ width: 1187, height: 743 });
  assert.ok(await eventually(async () => whole((await boxes())[0])), `after a resize: ${JSON.stringify((await boxes())[0])}`);
  await frames(page);
  same(await boxes(), "resized");
  for (const lang of ["en", "fa"]) {
    await page.evaluate(async (lang) => {
      (await import("/core/i18n.js")).setLanguage(lang);
      // a width that sets the context chart at a fraction of a pixel
      const context = document.getElementById("context");
      context.classList.remove("hidden");
      context.style.flex = "0 0 301.37px";
      const { ctxChart } = await import("/chart/state.js");
      ctxChart.setData(window.__rows, null);
      Object.assign(ctxChart, { digits: 5, point: 0.00001, period: 900, count: 40 });
    }, lang);
    await eventually(async () => {
      const seen = await boxes();
      return seen.every((c) => c.canvas[2] === 0 || String(c.layer) === String(c.canvas));
    });
    const seen = await boxes();
    assert.ok(seen[1].canvas[2] > 0, "the context chart is shown");
    same(seen, `${lang}, beside the context chart`);
  }

  // Pointer moves paint the crosshair's parts on their own small canvases,
  // and leave the layer's pixels and the chart's (empty) canvas as they are.
  const sums = () => crosshairSums(page);
  await page.evaluate(() => window.APP.chart.draw());
  const box = await page.locator("#chart").boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
  await frames(page);
  const first = await sums();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.6);
  await frames(page);
  const second = await sums();
  assert.deepEqual(second.layer, first.layer, "the layer is not repainted by a pointer move");
  assert.equal(await page.evaluate(() => window.APP.chart._onGpu), false, "this browser draws its canvases in memory");
  assert.equal(second.top.inked, 0, "the chart's canvas holds nothing");
  assert.equal(second.parts.length, 4, "the two lines and the two labels");
  assert.notDeepEqual(second.parts.map((p) => p.at), first.parts.map((p) => p.at), "the crosshair moved");
  const inked = second.parts.reduce((n, p) => n + p.inked, 0);
  const area = second.parts.reduce((n, p) => n + p.area, 0);
  assert.ok(inked > 0 && area < 0.1 * box.width * box.height * 4, `the parts' canvases are as small as the crosshair: ${area} pixels`);
  // While only the crosshair moves, the picture is shown from a still copy
  // of the layer, in the layer's box, with the layer's very pixels; a draw
  // shows the layer again.
  const still = () =>
    page.evaluate(() => {
      const c = window.APP.chart;
      const canvas = c._still.canvas;
      const shown = getComputedStyle(c.layer).display === "none";
      const r = canvas.getBoundingClientRect();
      const copy = Object.assign(document.createElement("canvas"), { width: canvas.width, height: canvas.height });
      const g = copy.getContext("2d");
      g.drawImage(canvas, 0, 0);
      const a = g.getImageData(0, 0, copy.width, copy.height).data;
      const b = c.layer.getContext("2d").getImageData(0, 0, c.layer.width, c.layer.height).data;
      const same = a.length === b.length && a.every((v, i) => v === b[i]);
      const box = (el) => [el.left, el.top, el.width, el.height].map((v) => Math.round(v * 100) / 100);
      return { shown, same, box: box(r), canvas: box(c.canvas.getBoundingClientRect()) };
    });
  assert.ok(await eventually(async () => (await still()).shown), "the still copy is shown while only the crosshair moves");
  const held = await still();
  assert.ok(held.same, "the still copy holds the layer's pixels");
  assert.deepEqual(held.box, held.canvas, "the still copy lies in the chart's box");
  await page.evaluate(() => window.APP.chart.draw());
  assert.equal((await still()).shown, false, "a draw shows the layer again");
  // A chart drawn again every few frames, as a playing replay draws it,
  // with the pointer moving between: no copy is made.
  const copies = await page.evaluate(async () => {
    const made = globalThis.createImageBitmap;
    let count = 0;
    globalThis.createImageBitmap = (...args) => {
      count++;
      return made(...args);
    };
    const c = window.APP.chart;
    const box = c.canvas.getBoundingClientRect();
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const until = performance.now() + 600;
    for (let k = 0; performance.now() < until; k++) {
      c.canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: box.left + 100 + (k % 200), clientY: box.top + 150 }));
      await frame();
      c.draw();
      await new Promise((r) => setTimeout(r, 20));
    }
    globalThis.createImageBitmap = made;
    return count;
  });
  assert.equal(copies, 0, "a picture drawn again every few frames is never copied");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// Chromium's own GPU in software: its canvases are drawn as on a GPU. A
// pointer move there changes only the crosshair's small pieces too, as
// repainting the chart's canvas would have the GPU draw all of it anew; the
// picture is the one the parts make painted on the chart's canvas.
test("where canvases are drawn on the GPU, the crosshair moves on its pieces, the chart's canvas and the layer left alone, and looks as painted on the chart's canvas", async () => {
  const gpu = await launchBrowser({ args: ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"] });
  try {
    for (const ratio of [1, 2]) {
      const tab = await openPage({ on: gpu, ratio });
      const { page } = tab;
      await show(page);
      assert.ok(await eventually(() => page.evaluate(() => window.APP.chart._onGpu), 15000), `ratio ${ratio}: the page finds its canvases on the GPU`);
      const box = await page.locator("#chart").boundingBox();
      const first = { x: box.x + box.width * 0.3, y: box.y + box.height * 0.4 };
      const second = { x: box.x + box.width * 0.5, y: box.y + box.height * 0.6 };
      await page.mouse.move(first.x, first.y);
      await frames(page);
      const a = await crosshairSums(page);
      await page.mouse.move(second.x, second.y);
      await frames(page);
      const b = await crosshairSums(page);
      assert.equal(b.parts.length, 4, `ratio ${ratio}: the two lines and the two labels on pieces`);
      assert.notDeepEqual(b.parts.map((p) => p.at), a.parts.map((p) => p.at), `ratio ${ratio}: the crosshair moved`);
      assert.equal(b.top.inked, 0, `ratio ${ratio}: the chart's canvas holds nothing`);
      assert.deepEqual(b.layer, a.layer, `ratio ${ratio}: the layer is not repainted by a pointer move`);
      const onPieces = readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, `chart-crosshair-gpu-${ratio}x.png`) }));
      // The same parts painted on the chart's canvas over the layer, the
      // pieces hidden.
      await page.evaluate(async () => {
        const { crosshairParts } = await import("/chart/crosshair.js");
        const c = window.APP.chart;
        for (const piece of c._pieces) if (piece) piece.style.visibility = "hidden";
        const r = c._size.ratio;
        c.ctx.setTransform(r, 0, 0, r, 0, 0);
        for (const part of crosshairParts(c, c.L)) {
          if (!part) continue;
          c.ctx.save();
          part.paint(c.ctx);
          c.ctx.restore();
        }
      });
      await frames(page);
      const onCanvas = readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, `chart-crosshair-gpu-canvas-${ratio}x.png`) }));
      // (The GPU smooths a label's fractional corner a shade apart on a small
      // canvas and on a large one.)
      const differ = pixelsApart(onCanvas, onPieces, 6);
      assert.equal(differ, 0, `ratio ${ratio}: the crosshair on pieces looks as painted on the chart's canvas`);
      assert.deepEqual(tab.pageErrors, []);
      await tab.close();
    }
  } finally {
    await gpu.close();
  }
});

test("a burst of pointer moves is one frame, and wheel steps in one frame one draw", async () => {
  const tab = await openPage();
  const { page } = tab;
  await show(page);
  await frames(page);
  const burst = await page.evaluate(async () => {
    const c = window.APP.chart;
    const canvas = document.getElementById("chart");
    let hovers = 0;
    let drew = 0;
    let last = null;
    c.onHover = (row) => {
      hovers++;
      last = row;
    };
    c.onDrew = () => drew++;
    const r = canvas.getBoundingClientRect();
    for (let k = 0; k < 30; k++) canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: r.left + 100 + 10 * k, clientY: r.top + 200 }));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const moves = { hovers, drew, row: last?.t, want: c.all[c.L.first + Math.floor(390 / c.L.slot)].t };
    hovers = 0;
    const count = c.count;
    for (let k = 0; k < 4; k++) canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, clientX: r.left + 300, clientY: r.top + 200, cancelable: true }));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return { moves, wheel: { drew, count: c.count, before: count } };
  });
  assert.deepEqual([burst.moves.hovers, burst.moves.drew], [1, 0], "one frame, the layer kept");
  assert.equal(burst.moves.row, burst.moves.want, "at the last position");
  assert.equal(burst.wheel.drew, 1);
  let want = burst.wheel.before;
  for (let k = 0; k < 4; k++) want = Math.round(want * 1.15);
  assert.equal(burst.wheel.count, want);
  await tab.close();
});

test("the waiting notice, blind mode, and the dark, light and own looks", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => {
    const c = window.APP.chart;
    c.setData([], null);
    c.waiting = true;
    c.draw();
  });
  let colours = await style(page, ["--bg", "--dim", "--up", "--down", "--faint"]);
  let png = await shoot(page, "waiting");
  const size = await backing(page);
  const plotW = size.cw - 62;
  const middle = (size.ch - 22) / 2;
  assert.ok(inkIn(png, [plotW / 2 - 80, plotW / 2 + 80], [middle - 8, middle + 8], colours["--bg"], 60) > 40, "Fetching the candles is written in the middle");
  near(png.at(10, 10), colours["--bg"], "nothing else");

  // Blind: no time marks, the words under the plot instead, no news, and no
  // date on the crosshair.
  await show(page);
  await page.evaluate(async () => {
    const { NEWS } = await import("/core/news.js");
    NEWS.events = [{ time: window.__rows.at(-30).t, title: "Payrolls" }];
  });
  await show(page, {
    setup: (c) => {
      c.blind = true;
    },
  });
  const box = await page.locator("#chart").boundingBox();
  await page.mouse.move(box.x + 60, box.y + 120);
  await frames(page);
  png = await shoot(page, "blind");
  const newsColour = (await style(page, ["--news"]))["--news"];
  const row = size.ch - 22 - 20;
  assert.equal([...Array(Math.floor(plotW)).keys()].filter((x) => distance(png.at(x, row), rgb(newsColour)) <= 20).length, 0, "no news mark");
  await page.evaluate(async () => {
    const { NEWS } = await import("/core/news.js");
    NEWS.events = [];
  });
  // (From a little way in: the tile's rounded corner cuts the canvas's.)
  const axis = [size.ch - 16, size.ch - 6];
  assert.equal(inkIn(png, [16, plotW / 2 - 80], axis, colours["--bg"]), 0, "no time marks");
  assert.ok(inkIn(png, [plotW / 2 - 60, plotW / 2 + 60], axis, colours["--bg"]) > 20, "dates hidden, written under the plot");
  await page.evaluate(() => (window.APP.chart.blind = false));

  // The light mode's built-in look, then an own rising colour and brightness.
  await page.evaluate(async () => {
    const theme = await import("/chart/theme.js");
    document.documentElement.classList.add("light");
    theme.reapply();
  });
  await show(page);
  colours = await style(page, ["--bg", "--up", "--down"]);
  assert.deepEqual(colours, { "--bg": "#f3f4f4", "--up": "#00734d", "--down": "#b13e22" });
  let known = await knownCandles(page);
  png = await shoot(page, "light");
  near(png.at(5, 5), "#f3f4f4", "the light chart's ground");
  near(png.at(known.up.x, known.up.y), "#00734d", "a rising body in light mode");
  near(png.at(known.down.x, known.down.y), "#b13e22", "a falling body in light mode");

  await page.evaluate(async () => {
    const theme = await import("/chart/theme.js");
    theme.set("--up", "#8a2be2");
    theme.set("--chart-bg", "#fdf6e3");
  });
  await show(page);
  known = await knownCandles(page);
  png = await shoot(page, "own-look");
  near(png.at(5, 5), "#fdf6e3", "an own background");
  near(png.at(known.up.x, known.up.y), "#8a2be2", "an own rising colour");
  near(png.at(known.down.x, known.down.y), "#b13e22", "the falling colour stays built in");
  await page.evaluate(async () => {
    const theme = await import("/chart/theme.js");
    theme.setBuiltin(true);
    document.documentElement.classList.remove("light");
    theme.reapply();
  });
  await show(page);
  png = await shoot(page, "dark");
  near(png.at(5, 5), "#0c0d0f", "back to the dark built-in look");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// Wicks filled as rectangles must be the stroked path's pixels exactly: the
// same wicks both ways on two canvases, read back and compared, at whole
// pixel ratios, for wicks at random places, wicks whose ends fall on the
// quarter-pixel half-way points the path rounds at, and columns so crowded
// that their wicks overlap, touch and share rows in part.
test("wicks filled as rectangles leave the stroked path's very pixels", async () => {
  const tab = await openPage();
  try {
    const differing = await tab.page.evaluate(async () => {
      const { fillWicks } = await import("/chart/chartpaint.js");
      const found = [];
      for (const ratio of [2, 3]) {
        for (const kind of ["random", "half-way ends", "crowded"]) {
          const W = 300;
          const H = 200;
          const canvas = () => {
            const c = document.createElement("canvas");
            c.width = W * ratio;
            c.height = H * ratio;
            const g = c.getContext("2d", { alpha: false });
            g.fillStyle = "#0c0d0f";
            g.fillRect(0, 0, c.width, c.height);
            g.setTransform(ratio, 0, 0, ratio, 0, 0);
            return g;
          };
          let seed = 11;
          const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
          const xs = [];
          const tops = [];
          const bottoms = [];
          for (let i = 0; i < 3000; i++) {
            xs.push(Math.round(i * (kind === "crowded" ? 0.05 : 0.09)) + 5.5);
            const top = kind === "half-way ends" ? 20 + Math.floor(rnd() * 800) / (8 * ratio) : -5 + rnd() * 190;
            const length = kind === "half-way ends" ? Math.floor(rnd() * 40) / (8 * ratio) : rnd() < 0.3 ? rnd() * 1.2 : rnd() * 30;
            tops.push(top);
            bottoms.push(top + length);
          }
          const stroked = canvas();
          const filled = canvas();
          for (const [colour, side] of [["#27aa7e", 0], ["#f1866b", 1]]) {
            const indices = xs.map((_, i) => i).filter((i) => i % 2 === side);
            stroked.strokeStyle = colour;
            stroked.lineWidth = 1;
            stroked.beginPath();
            for (const i of indices) {
              stroked.moveTo(xs[i], tops[i]);
              stroked.lineTo(xs[i], bottoms[i]);
            }
            stroked.stroke();
            fillWicks(filled, indices, (i) => xs[i], (i) => tops[i], (i) => bottoms[i], colour, ratio);
          }
          const a = stroked.getImageData(0, 0, W * ratio, H * ratio).data;
          const b = filled.getImageData(0, 0, W * ratio, H * ratio).data;
          let count = 0;
          for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) count++;
          if (count) found.push(`ratio ${ratio}, ${kind}: ${count} channel values differ`);
        }
      }
      return found;
    });
    assert.deepEqual(differing, []);
  } finally {
    await tab.close();
  }
});

// Where canvases are drawn on the GPU, every fill is a draw of its own, so
// there the wicks are a few path fills a side, the whole rows joining the
// paths: the same wicks both ways on two GPU canvases must hold the same
// pixels (each drawn whole before it is read back, as a canvas read back may
// be moved into memory), on small canvases, where they stay one path, and on
// one of a chart's size, where they are dealt into several; and so must the
// chart's picture drawn either way at pixel ratio 2, with no fill per wick.
test("on the GPU the wicks are a few fills a side, with the very pixels of the rectangles filled in memory", async () => {
  const gpu = await launchBrowser({ args: ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"] });
  try {
    const tab = await openPage({ ratio: 2, on: gpu });
    const { page } = tab;
    await show(page, { count: 200 });
    assert.ok(await eventually(() => page.evaluate(() => window.APP.chart._onGpu), 15000), "the page finds its canvases on the GPU");
    const differing = await page.evaluate(async () => {
      const { fillWicks } = await import("/chart/chartpaint.js");
      const found = [];
      for (const ratio of [2, 3]) {
        for (const kind of ["random", "half-way ends", "crowded", "a chart's"]) {
          // a chart's: 2,000 candles of a walk over a chart's plot, two
          // candles a CSS pixel and each side's wicks dealt into paths
          const chart = kind === "a chart's";
          const W = chart ? 1160 : 300;
          const H = chart ? 580 : 200;
          let seed = 11;
          const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
          const xs = [];
          const tops = [];
          const bottoms = [];
          // the walk, scaled to the plot as a chart scales its prices
          const walk = [0];
          for (let i = 1; chart && i < 2000; i++) walk.push(walk[i - 1] + rnd() - 0.5);
          const [low, high] = [Math.min(...walk), Math.max(...walk)];
          for (let i = 0; i < (chart ? 2000 : 3000); i++) {
            xs.push(Math.round(i * (kind === "crowded" ? 0.05 : chart ? 0.55 : 0.09)) + 5.5);
            const price = chart ? 20 + ((walk[i] - low) / (high - low)) * 520 : 0;
            const top = chart ? price - rnd() * 8 : kind === "half-way ends" ? 20 + Math.floor(rnd() * 800) / (8 * ratio) : -5 + rnd() * 190;
            const length = chart ? rnd() * 16 : kind === "half-way ends" ? Math.floor(rnd() * 40) / (8 * ratio) : rnd() < 0.3 ? rnd() * 1.2 : rnd() * 30;
            tops.push(top);
            bottoms.push(top + length);
          }
          let fills = 0;
          const [a, b] = [false, true].map((onGpu) => {
            const c = Object.assign(document.createElement("canvas"), { width: W * ratio, height: H * ratio });
            const g = c.getContext("2d", { alpha: false });
            g.fillStyle = "#0c0d0f";
            g.fillRect(0, 0, c.width, c.height);
            g.setTransform(ratio, 0, 0, ratio, 0, 0);
            if (onGpu) {
              g.fill = function (...args) {
                fills++;
                return CanvasRenderingContext2D.prototype.fill.apply(this, args);
              };
            }
            for (const [colour, side] of [["#27aa7e", 0], ["#f1866b", 1]]) {
              const indices = xs.map((_, i) => i).filter((i) => i % 2 === side);
              fillWicks(g, indices, (i) => xs[i], (i) => tops[i], (i) => bottoms[i], colour, ratio, onGpu);
            }
            return c;
          }).map((c) => c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
          let count = 0;
          for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) count++;
          if (count) found.push(`ratio ${ratio}, ${kind}: ${count} channel values differ`);
          if (chart ? !(fills > 4 && fills <= 128) : fills !== 2) found.push(`ratio ${ratio}, ${kind}: ${fills} fills`);
        }
      }
      return found;
    });
    assert.deepEqual(differing, []);
    // The chart itself, drawn both ways: the fills of a draw, and its picture.
    const drawn = (onGpu) => drawnCounting(page, onGpu, "fillRect");
    const few = await drawn(true);
    await frames(page);
    const onGpu = readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, "chart-wicks-gpu.png") }));
    const many = await drawn(false);
    await frames(page);
    const inMemory = readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, "chart-wicks-gpu-filled.png") }));
    assert.ok(many > 150 && few < 20, `fills of a draw: ${few} on the GPU, ${many} as in memory`);
    const differ = pixelsApart(onGpu, inMemory);
    assert.equal(differ, 0, "the chart looks the same with its wicks in one fill");
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  } finally {
    await gpu.close();
  }
});

// At ratio 1 the GPU strokes a one-pixel wick at four samples a pixel, over
// the whole canvas; there the wicks are filled as rectangles holding the
// samples' shades: wicks of one colour stroked and filled on two GPU
// canvases must hold the same pixels, for ends at random places, ends on the
// sixteenths of a pixel the GPU places them on, crowded columns, and a
// chart's 2,000 candles in a few paths; and
// the chart's picture at ratio 1 must be the same with its wicks stroked
// and filled.
test("at ratio 1 on the GPU the wicks are filled with the very pixels of their stroke", async () => {
  const gpu = await launchBrowser({ args: ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"] });
  try {
    const tab = await openPage({ ratio: 1, on: gpu });
    const { page } = tab;
    await show(page, { count: 200 });
    assert.ok(await eventually(() => page.evaluate(() => window.APP.chart._onGpu), 15000), "the page finds its canvases on the GPU");
    const differing = await page.evaluate(async () => {
      const { fillWicks } = await import("/chart/chartpaint.js");
      const found = [];
      const kinds = {
        random: { n: 3000, step: 0.09, end: (rnd) => -5 + rnd() * 190, length: (rnd) => (rnd() < 0.3 ? rnd() * 1.2 : rnd() * 30) },
        "on sixteenths": { n: 3000, step: 0.09, end: (rnd) => 20 + Math.floor(rnd() * 1600) / 16, length: (rnd) => Math.floor(rnd() * 80) / 16 },
        crowded: { n: 3000, step: 0.05, end: (rnd) => -5 + rnd() * 190, length: (rnd) => rnd() * 30 },
        "a chart's": { n: 2000, step: 0.55, chart: true },
      };
      for (const [kind, { n, step, end, length, chart }] of Object.entries(kinds)) {
        const W = chart ? 1160 : 300;
        const H = chart ? 580 : 200;
        let seed = 11;
        const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
        const walk = [0];
        for (let i = 1; chart && i < n; i++) walk.push(walk[i - 1] + rnd() - 0.5);
        const [low, high] = [Math.min(...walk), Math.max(...walk)];
        const xs = [];
        const tops = [];
        const bottoms = [];
        for (let i = 0; i < n; i++) {
          xs.push(Math.round(i * step) + 5.5);
          const top = chart ? 20 + ((walk[i] - low) / (high - low)) * 520 - rnd() * 8 : end(rnd);
          tops.push(top);
          bottoms.push(top + (chart ? rnd() * 16 : length(rnd)));
        }
        const indices = xs.map((_, i) => i);
        let fills = 0;
        const [stroked, filled] = [false, true].map((fill) => {
          const c = Object.assign(document.createElement("canvas"), { width: W, height: H });
          const g = c.getContext("2d", { alpha: false });
          g.fillStyle = "#0c0d0f";
          g.fillRect(0, 0, W, H);
          if (fill) {
            g.fill = function (...args) {
              fills++;
              return CanvasRenderingContext2D.prototype.fill.apply(this, args);
            };
            fillWicks(g, indices, (i) => xs[i], (i) => tops[i], (i) => bottoms[i], "#27aa7e", 1, true, true);
          } else {
            g.strokeStyle = "#27aa7e";
            g.lineWidth = 1;
            g.beginPath();
            for (const i of indices) {
              g.moveTo(xs[i], tops[i]);
              g.lineTo(xs[i], bottoms[i]);
            }
            g.stroke();
          }
          return g.getImageData(0, 0, W, H).data;
        });
        let count = 0;
        for (let k = 0; k < stroked.length; k++) if (stroked[k] !== filled[k]) count++;
        if (count) found.push(`${kind}: ${count} channel values differ`);
        if (chart ? !(fills >= 1 && fills <= 64) : fills !== 1) found.push(`${kind}: ${fills} fills`);
      }
      return found;
    });
    assert.deepEqual(differing, []);
    // The chart itself, its wicks stroked (as in memory) and filled (on the
    // GPU): the strokes of a draw, and its picture.
    const drawn = (onGpu) => drawnCounting(page, onGpu, "stroke");
    const stroked = await drawn(false);
    await frames(page);
    const asStroked = readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, "chart-wicks-gpu-x1-stroked.png") }));
    const filled = await drawn(true);
    await frames(page);
    const asFilled = readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, "chart-wicks-gpu-x1.png") }));
    assert.equal(stroked - filled, 2, `strokes of a draw: ${stroked} with the wicks stroked, ${filled} with them filled`);
    const differ = pixelsApart(asFilled, asStroked);
    assert.equal(differ, 0, "the chart looks the same with its wicks filled");
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  } finally {
    await gpu.close();
  }
});
