// The chart's cost on the page's main thread, in Chromium against the real
// program: 2,000 visible candles, (a) the crosshair moving over a still
// chart and (b) a pan that redraws everything, each against drawing 2,000
// plain rectangles on the same canvas, measured in the same run, at pixel
// ratios 1 and 2. The start's instrument picker is closed first, so the
// figures are the chart's alone, and every measured frame is checked to have
// repainted (a full redraw for the pan, a crosshair frame for the pointer).
//
//   node bench/chart.bench.mjs [frames] [--software]
//
// The figure is the browser's own task duration (CDP Performance metrics)
// per frame, with the frame-rate limit off. Prints milliseconds per frame,
// the ratio of each case to the rectangles, and what a frame that draws
// nothing costs by itself.
//
// Beside them, in the same browser at the same ratio and size, the pinned
// open-source chart library (uplot, a development package) draws the same
// candles through its draw hook, with its own grid, axes and cursor: its
// full redraw (a pan by its x scale) and its crosshair frame (a pointer move
// over its plot, the cursor lines and the legend following) are the peer's
// figures, each frame checked to have redrawn or moved the cursor.
//
// Canvases are drawn on the GPU, as in the program's own window (here the
// software GPU Chromium brings); --software keeps headless Chromium's
// software canvas, which rasterises every change on the main thread.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";

const require = createRequire(import.meta.url);
const UPLOT = dirname(require.resolve("uplot/dist/uPlot.iife.min.js"));

const FRAMES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 300;
const GPU = process.argv.includes("--software") ? [] : ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"];
const CANDLES = 2000;

// The candles both charts draw: 400 more than shown, for the pans.
const ROWS = (() => {
  const rows = [];
  let price = 108000;
  let seed = 5;
  const rnd = (k) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % k);
  const t0 = Date.UTC(2024, 0, 2) / 1000;
  for (let i = 0; i < CANDLES + 400; i++) {
    const o = price;
    const close = o + rnd(41) - 20;
    rows.push({ t: t0 + i * 900, o, h: Math.max(o, close) + rnd(12), l: Math.min(o, close) - rnd(12), c: close, v: 1 + rnd(30) });
    price = close;
  }
  return rows;
})();

const program = await startProgram({ config: { language: "en" } });
const browser = await launchBrowser({ args: ["--disable-frame-rate-limit", "--disable-gpu-vsync", ...GPU] });

// Runs `frames` animation frames on a page that has set `window.__step(kind,
// k)` (the case's work of frame k) and counts its repaints in
// `window.__frames`; answers the main thread's milliseconds per frame, after
// checking that every frame repainted what the case asks for.
async function measurer(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return async function measure(kind) {
    await settle();
    await page.evaluate(() => Object.assign(window.__frames, { draw: 0, pointer: 0 }));
    const before = await taskSeconds();
    await page.evaluate(
      ({ kind, frames }) =>
        new Promise((resolve) => {
          let k = 0;
          const step = () => {
            if (k >= frames) {
              resolve();
              return;
            }
            window.__step(kind, k);
            k++;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      { kind, frames: FRAMES },
    );
    // Let the last frame's own work land in the figure.
    await settle();
    const ms = ((await taskSeconds()) - before) * 1000 / FRAMES;
    const seen = await page.evaluate(() => ({ ...window.__frames }));
    const wanted = kind === "pan" ? seen.draw : kind === "crosshair" ? seen.pointer : FRAMES;
    if (wanted < FRAMES) throw new Error(`${kind}: ${wanted} of ${FRAMES} frames repainted the chart`);
    return ms;
  };
}

// The program's chart: answers its figures and its canvas's CSS size.
async function chartAt(ratio) {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1600, height: 900 }, deviceScaleFactor: ratio });
  const { page } = tab;
  await page.waitForFunction(() => Boolean(window.APP));
  // The picker the start opens covers the window with a blurred sheet.
  await page.evaluate(async () => {
    const picker = document.getElementById("picker");
    for (let i = 0; i < 40 && picker && picker.classList.contains("hidden"); i++) await new Promise((r) => setTimeout(r, 25));
    if (picker && !picker.classList.contains("hidden")) picker.querySelector("[data-close]")?.click();
  });
  const covered = await page.evaluate(() => [...document.querySelectorAll(".modal, #ask")].filter((m) => !m.classList.contains("hidden") && m.getBoundingClientRect().width > 0).map((m) => m.id));
  if (covered.length) throw new Error(`the chart is covered by ${covered.join(", ")}`);
  await page.evaluate(({ n, rows }) => {
    document.documentElement.removeAttribute("data-booting");
    const c = window.APP.chart;
    Object.assign(c, { digits: 5, point: 0.00001, period: 900, count: n, offset: 200 });
    c.setData(rows, null);
    c.draw();
    // Counts the chart's full redraws and its crosshair frames.
    window.__frames = { draw: 0, pointer: 0 };
    const draw = c.draw.bind(c);
    const pointer = c._pointerFrame.bind(c);
    c.draw = () => {
      window.__frames.draw++;
      draw();
    };
    c._pointerFrame = (whole) => {
      if (!whole) window.__frames.pointer++;
      pointer(whole);
    };
    const canvas = document.getElementById("chart");
    const box = canvas.getBoundingClientRect();
    const ctx = canvas.getContext("2d");
    window.__step = (kind, k) => {
      if (kind === "crosshair") {
        // A pointer move; the chart paints at the frame it asks for.
        const x = box.left + 40 + ((k * 7) % (box.width - 120));
        canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: box.top + 200 + (k % 50) }));
      } else if (kind === "pan") {
        c.offset = 200 + (k % 2 ? 1 : -1) * (1 + (k % 50));
        c.draw();
      } else if (kind === "rectangles") {
        const ratio = devicePixelRatio || 1;
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.fillStyle = "#0c0d0f";
        ctx.fillRect(0, 0, box.width, box.height);
        ctx.fillStyle = k % 2 ? "#27aa7e" : "#f1866b";
        const w = (box.width - 62) / 2000;
        for (let i = 0; i < 2000; i++) ctx.fillRect(i * w, 100 + ((i * 37 + k) % 300), Math.max(1, w * 0.7), 40);
      }
      // "idle": nothing, what a frame costs the page by itself
    };
  }, { n: CANDLES, rows: ROWS });
  const measure = await measurer(page);
  // Warm up every path once, then measure each case.
  for (const kind of ["rectangles", "pan", "crosshair"]) await measure(kind);
  const rectangles = await measure("rectangles");
  const pan = await measure("pan");
  const crosshair = await measure("crosshair");
  // The rectangles were drawn on the chart's canvas: paint it as it was.
  await page.evaluate(() => window.APP.chart.draw());
  const idle = await measure("idle");
  const shown = await page.evaluate(() => window.APP.chart.L.end - window.APP.chart.L.first);
  const size = await page.evaluate(() => {
    const r = document.getElementById("chart").getBoundingClientRect();
    return { width: Math.round(r.width), height: Math.round(r.height) };
  });
  await tab.close();
  return { rectangles, pan, crosshair, idle, shown, size };
}

// The peer library on a page of its own, the same candles in a plot of the
// chart's size: its figures.
async function peerAt(ratio, size) {
  const tab = await openTab(browser, null, { viewport: { width: 1600, height: 900 }, deviceScaleFactor: ratio });
  const { page } = tab;
  await page.setContent(`<!doctype html><html><body style="margin:0;background:#0c0d0f;color:#c8ccd4;font:12px sans-serif"><div id="peer"></div></body></html>`);
  await page.addStyleTag({ path: join(UPLOT, "uPlot.min.css") });
  await page.addScriptTag({ path: join(UPLOT, "uPlot.iife.min.js") });
  await page.evaluate(({ n, rows, size }) => {
    const t = rows.map((r) => r.t);
    const o = rows.map((r) => r.o);
    const h = rows.map((r) => r.h);
    const l = rows.map((r) => r.l);
    const c = rows.map((r) => r.c);
    window.__frames = { draw: 0, pointer: 0 };
    // The candles, as the library's own candlestick example draws them: a
    // wick and a body per shown row, on its canvas in its draw hook.
    const candles = (u) => {
      const ctx = u.ctx;
      const [i0, i1] = u.series[0].idxs;
      const slot = u.bbox.width / Math.max(1, i1 - i0 + 1);
      const body = Math.max(1, Math.floor(slot * 0.7));
      ctx.save();
      for (const up of [true, false]) {
        ctx.fillStyle = up ? "#27aa7e" : "#f1866b";
        for (let i = i0; i <= i1; i++) {
          if (c[i] >= o[i] !== up) continue;
          const x = Math.round(u.valToPos(t[i], "x", true));
          const yh = Math.round(u.valToPos(h[i], "y", true));
          const yl = Math.round(u.valToPos(l[i], "y", true));
          const yo = Math.round(u.valToPos(o[i], "y", true));
          const yc = Math.round(u.valToPos(c[i], "y", true));
          ctx.fillRect(x, yh, 1, Math.max(1, yl - yh));
          ctx.fillRect(x - (body >> 1), Math.min(yo, yc), body, Math.max(1, Math.abs(yc - yo)));
        }
      }
      ctx.restore();
      window.__frames.draw++;
    };
    const first = 200;
    const u = new uPlot(
      {
        width: size.width,
        height: size.height,
        scales: { x: { time: true, auto: false }, y: { auto: true, range: (u) => {
          const [i0, i1] = u.series[0].idxs ?? [first, first + n - 1];
          let lo = Infinity;
          let hi = -Infinity;
          for (let i = i0; i <= i1; i++) {
            if (l[i] < lo) lo = l[i];
            if (h[i] > hi) hi = h[i];
          }
          return [lo, hi];
        } } },
        axes: [{ stroke: "#8b909a", grid: { stroke: "#1c1f24" } }, { side: 1, stroke: "#8b909a", grid: { stroke: "#1c1f24" } }],
        series: [{}, { label: "close", stroke: "transparent", points: { show: false }, paths: () => null }],
        cursor: { points: { show: false }, drag: { x: false, y: false } },
        hooks: { draw: [candles], setCursor: [() => window.__frames.pointer++] },
      },
      [t, c],
      document.getElementById("peer"),
    );
    u.setScale("x", { min: t[first], max: t[first + n - 1] });
    const over = u.over;
    const box = over.getBoundingClientRect();
    const pos = { left: 0, top: 0 };
    window.__step = (kind, k) => {
      if (kind === "crosshair") {
        const x = box.left + 40 + ((k * 7) % (box.width - 120));
        over.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: box.top + 200 + (k % 50), bubbles: true }));
      } else if (kind === "pan") {
        const from = first + (k % 2 ? 1 : -1) * (1 + (k % 50));
        u.setScale("x", { min: t[from], max: t[from + n - 1] });
      }
      void pos;
    };
    window.__peer = u;
  }, { n: CANDLES, rows: ROWS, size });
  const measure = await measurer(page);
  for (const kind of ["pan", "crosshair"]) await measure(kind);
  const pan = await measure("pan");
  const crosshair = await measure("crosshair");
  const idle = await measure("idle");
  await tab.close();
  return { pan, crosshair, idle };
}

async function atRatio(ratio) {
  const ours = await chartAt(ratio);
  const peer = await peerAt(ratio, ours.size);
  const { rectangles, pan, crosshair, idle, shown, size } = ours;
  const beyond = (x, still) => Math.max(0, x - still);
  console.log(`pixel ratio ${ratio}: candles shown: ${shown}, chart ${size.width}×${size.height}, frames per case: ${FRAMES}`);
  console.log(`  rectangles (${CANDLES}): ${rectangles.toFixed(3)} ms per frame`);
  console.log(`  pan, full redraw:  ${pan.toFixed(3)} ms per frame, ${(pan / rectangles).toFixed(2)} × the rectangles, ${(pan / peer.pan).toFixed(2)} × the peer's`);
  console.log(`  crosshair only:    ${crosshair.toFixed(3)} ms per frame, ${(crosshair / rectangles).toFixed(2)} × the rectangles, ${(crosshair / pan).toFixed(2)} × a full redraw, ${(crosshair / peer.crosshair).toFixed(2)} × the peer's`);
  console.log(`  a frame drawing nothing: ${idle.toFixed(3)} ms; beyond it the crosshair costs ${beyond(crosshair, idle).toFixed(3)} ms, ${(beyond(crosshair, idle) / Math.max(1e-9, pan - idle)).toFixed(2)} × a full redraw's`);
  console.log(`  peer library: full redraw ${peer.pan.toFixed(3)} ms, crosshair ${peer.crosshair.toFixed(3)} ms, a frame drawing nothing ${peer.idle.toFixed(3)} ms`);
  console.log(`  beyond a frame drawing nothing: full redraw ${(beyond(pan, idle) / Math.max(1e-9, beyond(peer.pan, peer.idle))).toFixed(2)} × the peer's, crosshair ${(beyond(crosshair, idle) / Math.max(1e-9, beyond(peer.crosshair, peer.idle))).toFixed(2)} × the peer's`);
}

try {
  for (const ratio of [1, 2]) await atRatio(ratio);
} finally {
  await browser.close();
  await program.stop();
}
