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
// Canvases are drawn on the GPU, as in the program's own window (here the
// software GPU Chromium brings); --software keeps headless Chromium's
// software canvas, which rasterises every change on the main thread.
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";

const FRAMES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 300;
const GPU = process.argv.includes("--software") ? [] : ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"];
const CANDLES = 2000;

const program = await startProgram({ config: { language: "en" } });
const browser = await launchBrowser({ args: ["--disable-frame-rate-limit", "--disable-gpu-vsync", ...GPU] });

async function atRatio(ratio) {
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
  await page.evaluate((n) => {
    document.documentElement.removeAttribute("data-booting");
    const c = window.APP.chart;
    const rows = [];
    let price = 108000;
    let seed = 5;
    const rnd = (k) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % k);
    const t0 = Date.UTC(2024, 0, 2) / 1000;
    for (let i = 0; i < n + 400; i++) {
      const o = price;
      const close = o + rnd(41) - 20;
      rows.push({ t: t0 + i * 900, o, h: Math.max(o, close) + rnd(12), l: Math.min(o, close) - rnd(12), c: close, v: 1 + rnd(30) });
      price = close;
    }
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
  }, CANDLES);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;

  // Runs `frames` animation frames, doing the case's work in each; answers
  // the main thread's milliseconds per frame.
  async function measure(kind) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.evaluate(() => Object.assign(window.__frames, { draw: 0, pointer: 0 }));
    const before = await taskSeconds();
    await page.evaluate(
      ({ kind, frames }) =>
        new Promise((resolve) => {
          const c = window.APP.chart;
          const canvas = document.getElementById("chart");
          const box = canvas.getBoundingClientRect();
          const ctx = canvas.getContext("2d");
          let k = 0;
          const step = () => {
            if (k >= frames) {
              resolve();
              return;
            }
            if (kind === "crosshair") {
              // A pointer move; the chart paints at the frame it asks for.
              const x = box.left + 40 + ((k * 7) % (box.width - 120));
              canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: box.top + 200 + (k % 50) }));
            } else if (kind === "pan") {
              c.offset = 200 + (k % 2 ? 1 : -1) * (1 + (k % 50));
              c.draw();
            } else if (kind === "idle") {
              // Nothing: what a frame costs the page by itself.
            } else {
              const ratio = devicePixelRatio || 1;
              ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
              ctx.fillStyle = "#0c0d0f";
              ctx.fillRect(0, 0, box.width, box.height);
              ctx.fillStyle = k % 2 ? "#27aa7e" : "#f1866b";
              const w = (box.width - 62) / 2000;
              for (let i = 0; i < 2000; i++) ctx.fillRect(i * w, 100 + ((i * 37 + k) % 300), Math.max(1, w * 0.7), 40);
            }
            k++;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      { kind, frames: FRAMES },
    );
    // Let the last frame's own work land in the figure.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const ms = ((await taskSeconds()) - before) * 1000 / FRAMES;
    const seen = await page.evaluate(() => ({ ...window.__frames }));
    const wanted = kind === "pan" ? seen.draw : kind === "crosshair" ? seen.pointer : FRAMES;
    if (wanted < FRAMES) throw new Error(`${kind}: ${wanted} of ${FRAMES} frames repainted the chart`);
    return ms;
  }

  // Warm up every path once, then measure each case.
  for (const kind of ["rectangles", "pan", "crosshair"]) await measure(kind);
  const rectangles = await measure("rectangles");
  const pan = await measure("pan");
  const crosshair = await measure("crosshair");
  const idle = await measure("idle");
  const shown = await page.evaluate(() => window.APP.chart.L.end - window.APP.chart.L.first);
  console.log(`pixel ratio ${ratio}: candles shown: ${shown}, frames per case: ${FRAMES}`);
  console.log(`  rectangles (${CANDLES}): ${rectangles.toFixed(3)} ms per frame`);
  console.log(`  pan, full redraw:  ${pan.toFixed(3)} ms per frame, ${(pan / rectangles).toFixed(2)} × the rectangles`);
  console.log(`  crosshair only:    ${crosshair.toFixed(3)} ms per frame, ${(crosshair / rectangles).toFixed(2)} × the rectangles, ${(crosshair / pan).toFixed(2)} × a full redraw`);
  console.log(`  a frame drawing nothing: ${idle.toFixed(3)} ms; beyond it the crosshair costs ${Math.max(0, crosshair - idle).toFixed(3)} ms, ${(Math.max(0, crosshair - idle) / Math.max(1e-9, pan - idle)).toFixed(2)} × a full redraw's`);
  await tab.close();
}

try {
  for (const ratio of [1, 2]) await atRatio(ratio);
} finally {
  await browser.close();
  await program.stop();
}
