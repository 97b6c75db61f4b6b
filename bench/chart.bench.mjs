// The chart's cost per frame, in Chromium against the real program: 2,000
// visible candles, (a) the crosshair moving over a still chart and (b) a pan
// that redraws everything, each against drawing 2,000 plain rectangles on the
// canvas the chart paints on, measured in the same run, at pixel ratios 1
// and 2 (each the browser's own, in a browser of its own, and every canvas
// checked to hold as many pixels as it covers). The start's instrument
// picker is closed first, so the figures are the chart's alone, and every
// measured frame is checked to have repainted (a full redraw for the pan, a
// crosshair frame for the pointer). Pointer moves reach each page as tasks
// of their own between frames, as the browser's input does.
//
//   node bench/chart.bench.mjs [frames] [--software | --swiftshader] [--ratio=1|2]
//
// Each case is counted twice:
// - the page's main thread: the browser's own task duration (CDP
//   Performance metrics) per frame;
// - the whole frame: the CPU every thread of the browser's renderer and GPU
//   processes spent over the measured frames (each thread's schedstat), of
//   which the display compositor's thread is printed on its own.
// On the software canvas the frame-rate limit is off. On the GPU one frames
// come at the display's pace: there, with the limit off, the display
// compositor draws as many frames of its own as it can between two of the
// page's, and with the GPU's worker threads waiting on each, one case's
// renderer and GPU figure swung by tens of times from run to run. Prints
// milliseconds per frame, the ratio of each case to the rectangles, and what
// a frame that draws nothing costs by itself.
//
// Each figure is then held to its goal, on the main thread and over the
// renderer and GPU processes alike, by the medians: the chart's full redraw
// and its crosshair frame cost at most each peer's, and the full redraw at
// most 1.5 × the rectangles on the software canvas and at most the
// rectangles over the renderer and GPU processes on the GPU one. A goal
// missed is printed as such and the bench ends with exit code 1.
//
// Beside them, in the same browser at the same ratio and size, two pinned
// open-source chart libraries (development packages) draw the same candles
// with their own grid, axes and cursor: uplot through its draw hook, and
// lightweight-charts as its candlestick series. Each one's full redraw (a pan
// by its time scale) and its crosshair frame (a pointer move over its plot)
// are its figures, each frame checked to have redrawn or moved the cursor.
//
// Every case is measured in three runs (a fresh tab each, the three charts
// one after the other in each run): min / median / max are printed, and the
// ratios are those of the medians.
//
// Two canvases are measured, each in a browser of its own: the software one
// (the GPU disabled, as on a machine without acceleration: canvases are
// rasterised on the renderer's main thread and composited in software), and
// the GPU one of the program's own window (here the software GPU Chromium
// brings). Without a flag both run; --software or --swiftshader keeps one.
import { createRequire } from "node:module";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";

const require = createRequire(import.meta.url);
const UPLOT = dirname(require.resolve("uplot/dist/uPlot.iife.min.js"));
const LWC = join(dirname(require.resolve("lightweight-charts/package.json")), "dist/lightweight-charts.standalone.production.js");
const RUNS = 3;

const FRAMES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 300;
const CANVASES = {
  software: ["--disable-gpu", "--disable-frame-rate-limit", "--disable-gpu-vsync"],
  swiftshader: ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"],
};
// The most the full redraw may cost against the rectangles, by canvas and
// measure (on the GPU canvas the rectangles' main thread only records
// them, and the full redraw's main thread is held to the peers alone).
const REDRAW_LIMIT = {
  software: { main: 1.5, whole: 1.5 },
  swiftshader: { main: null, whole: 1 },
};
const picked = Object.keys(CANVASES).filter((name) => process.argv.includes(`--${name}`));
const MODES = picked.length ? picked : Object.keys(CANVASES);
const ratioArg = process.argv.find((a) => a.startsWith("--ratio="));
const RATIOS = ratioArg ? [Number(ratioArg.slice(8))] : [1, 2];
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
let browser = null;

// The browser's renderer and GPU processes: those under this one whose
// command line names the type.
function browserProcesses() {
  const parent = new Map();
  const typed = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      const type = /--type=(renderer|gpu-process)/.exec(readFileSync(`/proc/${name}/cmdline`, "utf8"))?.[1];
      if (type) typed.push({ pid: Number(name), type });
    } catch {
      // ended meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  return typed.filter((p) => ours(p.pid));
}

// The nanoseconds each thread of `procs` has run so far, by "pid/tid", and
// which of them is the GPU process's display compositor.
function threadTimes(procs) {
  const times = new Map();
  const compositor = new Set();
  for (const { pid, type } of procs) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const at = `/proc/${pid}/task/${tid}`;
        times.set(`${pid}/${tid}`, Number(readFileSync(`${at}/schedstat`, "utf8").split(" ")[0]));
        if (type === "gpu-process" && readFileSync(`${at}/comm`, "utf8").startsWith("VizCompositor")) compositor.add(`${pid}/${tid}`);
      } catch {
        // ended meanwhile
      }
    }
  }
  return { times, compositor };
}

// Milliseconds run between two readings, all threads and the compositor's.
function ranBetween(before, after) {
  let whole = 0;
  let compositor = 0;
  for (const [key, ns] of after.times) {
    const ran = ns - (before.times.get(key) ?? 0);
    whole += ran;
    if (after.compositor.has(key)) compositor += ran;
  }
  return { whole: whole / 1e6, compositor: compositor / 1e6 };
}

// Runs `frames` animation frames on a page that has set `window.__step(kind,
// k)` (the case's work of frame k) and counts its repaints in
// `window.__frames`; answers the milliseconds per frame of the main thread
// (`main`), of the renderer and GPU processes together (`whole`) and of the
// display compositor among them (`compositor`), after checking that every
// frame repainted what the case asks for.
async function measurer(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // A pointer move reaches the page as the browser's own input does: as a
  // task of its own between two frames, so the chart's frame comes after
  // it, not inside another frame's callbacks. `__inputWaiting` tells a move
  // not yet delivered.
  await page.evaluate(() => {
    const channel = new MessageChannel();
    const waiting = [];
    channel.port1.onmessage = () => waiting.shift()?.();
    window.__input = (dispatch) => {
      waiting.push(dispatch);
      channel.port2.postMessage(0);
    };
    window.__inputWaiting = () => waiting.length > 0;
  });
  return async function measure(kind) {
    await settle();
    await page.evaluate(() => Object.assign(window.__frames, { draw: 0, pointer: 0 }));
    const procs = browserProcesses();
    const before = await taskSeconds();
    const ranBefore = threadTimes(procs);
    await page.evaluate(
      ({ kind, frames }) =>
        new Promise((resolve) => {
          // A frame whose move of the frame before has not been delivered
          // yet (a busy machine) waits for it, so two moves never land in
          // one chart frame.
          let k = 0;
          const step = () => {
            if (k >= frames) {
              resolve();
              return;
            }
            if (!window.__inputWaiting()) {
              window.__step(kind, k);
              k++;
            }
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      { kind, frames: FRAMES },
    );
    // Let the last frame's own work land in the figure.
    await settle();
    const ranAfter = threadTimes(procs);
    const main = ((await taskSeconds()) - before) * 1000 / FRAMES;
    const ran = ranBetween(ranBefore, ranAfter);
    const seen = await page.evaluate(() => ({ ...window.__frames }));
    const wanted = kind === "pan" ? seen.draw : kind === "crosshair" ? seen.pointer : FRAMES;
    if (wanted < FRAMES) throw new Error(`${kind}: ${wanted} of ${FRAMES} frames repainted the chart`);
    return { main, whole: ran.whole / FRAMES, compositor: ran.compositor / FRAMES };
  };
}

// A tab of 1600 × 900 CSS pixels at the browser's pixel ratio, opening
// `url` when one is given. The ratio is the browser's own (the
// --force-device-scale-factor it was started with), not one the tab
// emulates: under an emulated ratio the browser reports a canvas's
// device-pixel box in CSS pixels, so a chart that sizes its canvas by that
// box (lightweight-charts does) would draw a quarter of the pixels at
// ratio 2 and be scaled up by the compositor.
async function tabAt(ratio, url) {
  const tab = await openTab(browser, url, {
    viewport: null,
    before: async (page) => {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1600, height: 900, deviceScaleFactor: 0, mobile: false });
    },
  });
  if (!url) await tab.page.setContent("<!doctype html>");
  const seen = await tab.page.evaluate(() => devicePixelRatio);
  if (seen !== ratio) throw new Error(`the tab's pixel ratio is ${seen}, not ${ratio}`);
  return tab;
}

// Throws unless every canvas on the page holds as many pixels as it covers
// at `ratio`, so a figure is never one of a picture drawn smaller and
// scaled up.
async function fullResolution(page, ratio, who) {
  const off = await page.evaluate((ratio) => {
    return [...document.querySelectorAll("canvas")]
      .filter((c) => c.getBoundingClientRect().width > 0 && c.width > 0)
      .filter((c) => Math.abs(c.width - c.getBoundingClientRect().width * ratio) > 1.5)
      .map((c) => `${c.width} px over ${c.getBoundingClientRect().width} CSS px`);
  }, ratio);
  if (off.length) throw new Error(`${who} draws below the pixel ratio: ${off.join(", ")}`);
}

// The program's chart: answers its figures and its canvas's CSS size.
async function chartAt(ratio) {
  const tab = await tabAt(ratio, program.windowUrl);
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
    // No instrument is loaded, so the page tells there is no history yet;
    // with candles shown, as here, it does not, and the chart has its row.
    document.getElementById("noData").hidden = true;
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
    // The rectangles are drawn where the chart paints its picture.
    const ctx = c.layer.getContext("2d");
    window.__step = (kind, k) => {
      if (kind === "crosshair") {
        // A pointer move; the chart paints at the frame it asks for.
        const x = box.left + 40 + ((k * 7) % (box.width - 120));
        const move = new MouseEvent("mousemove", { clientX: x, clientY: box.top + 200 + (k % 50) });
        window.__input(() => canvas.dispatchEvent(move));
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
  // Warm up every path once, then measure each case: the pan first, as
  // its draws show the layer, which the rectangles are drawn on, again
  // (while only the crosshair moves, a still copy of the picture is shown
  // in its place).
  for (const kind of ["rectangles", "pan", "crosshair"]) await measure(kind);
  await fullResolution(page, ratio, "the chart");
  const pan = await measure("pan");
  const rectangles = await measure("rectangles");
  const crosshair = await measure("crosshair");
  // The rectangles were drawn over the chart's picture: paint it as it was.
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
async function uplotAt(ratio, size) {
  const tab = await tabAt(ratio, null);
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
        const move = new MouseEvent("mousemove", { clientX: x, clientY: box.top + 200 + (k % 50), bubbles: true });
        window.__input(() => over.dispatchEvent(move));
      } else if (kind === "pan") {
        const from = first + (k % 2 ? 1 : -1) * (1 + (k % 50));
        u.setScale("x", { min: t[from], max: t[from + n - 1] });
      }
      void pos;
    };
    window.__peer = u;
  }, { n: CANDLES, rows: ROWS, size });
  return measurePeer(tab, ratio, "uplot");
}

// A peer's page set up with its `__step`: each path warmed once, then the
// pan, the crosshair and the idle frames measured; the tab is closed.
async function measurePeer(tab, ratio, who) {
  const measure = await measurer(tab.page);
  for (const kind of ["pan", "crosshair"]) await measure(kind);
  await fullResolution(tab.page, ratio, who);
  const pan = await measure("pan");
  const crosshair = await measure("crosshair");
  const idle = await measure("idle");
  await tab.close();
  return { pan, crosshair, idle };
}
// The second peer on a page of its own: its candlestick series over the
// same candles in a box of the chart's size, with its grid, axes and
// crosshair. A pane primitive counts its full repaints, and its crosshair
// subscription the pointer moves that shifted the crosshair to another point.
async function lwcAt(ratio, size) {
  const tab = await tabAt(ratio, null);
  const { page } = tab;
  await page.setContent(`<!doctype html><html><body style="margin:0;background:#0c0d0f;color:#c8ccd4;font:12px sans-serif"><div id="peer"></div></body></html>`);
  await page.addScriptTag({ path: LWC });
  await page.evaluate(({ n, rows, size }) => {
    const L = window.LightweightCharts;
    window.__frames = { draw: 0, pointer: 0 };
    const root = document.getElementById("peer");
    const chart = L.createChart(root, {
      width: size.width,
      height: size.height,
      autoSize: false,
      layout: { background: { type: "solid", color: "#0c0d0f" }, textColor: "#8b909a", attributionLogo: false },
      grid: { vertLines: { color: "#1c1f24" }, horzLines: { color: "#1c1f24" } },
      crosshair: { mode: L.CrosshairMode.Normal },
      timeScale: { timeVisible: true, rightOffset: 0, fixLeftEdge: false, fixRightEdge: false },
      handleScroll: false,
      handleScale: false,
    });
    const series = chart.addSeries(L.CandlestickSeries, { upColor: "#27aa7e", downColor: "#f1866b", wickUpColor: "#27aa7e", wickDownColor: "#f1866b", borderVisible: false, priceLineVisible: false, lastValueVisible: false });
    series.setData(rows.map((r) => ({ time: r.t, open: r.o, high: r.h, low: r.l, close: r.c })));
    const first = 200;
    chart.timeScale().setVisibleLogicalRange({ from: first - 0.5, to: first + n - 0.5 });
    chart.panes()[0].attachPrimitive({
      paneViews: () => [{ zOrder: () => "bottom", renderer: () => ({ draw: () => window.__frames.draw++ }) }],
    });
    let last = null;
    chart.subscribeCrosshairMove((p) => {
      if (!p.point || p.logical == null) return;
      const at = `${p.point.x},${p.point.y}`;
      if (at !== last) window.__frames.pointer++;
      last = at;
    });
    const surface = root.querySelector("td canvas:last-of-type") ?? root.querySelector("canvas");
    const box = surface.getBoundingClientRect();
    // Marked as a mouse's own, or the library takes it for one a touch made.
    const mouse = new InputDeviceCapabilities({ firesTouchEvents: false });
    window.__step = (kind, k) => {
      if (kind === "crosshair") {
        const x = box.left + 40 + ((k * 7) % (box.width - 120));
        const init = { clientX: x, clientY: box.top + 200 + (k % 50), bubbles: true, sourceCapabilities: mouse };
        window.__input(() => {
          if (k === 0) surface.dispatchEvent(new MouseEvent("mouseenter", init));
          surface.dispatchEvent(new MouseEvent("mousemove", init));
        });
      } else if (kind === "pan") {
        const from = first + (k % 2 ? 1 : -1) * (1 + (k % 50));
        chart.timeScale().setVisibleLogicalRange({ from: from - 0.5, to: from + n - 0.5 });
      }
    };
    window.__peer = chart;
  }, { n: CANDLES, rows: ROWS, size });
  return measurePeer(tab, ratio, "lightweight-charts");
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(3)} / ${median(s).toFixed(3)} / ${s.at(-1).toFixed(3)}`;
};

// The three measures of a case, each printed apart.
const MEASURES = [
  ["main", "main thread"],
  ["whole", "renderer + GPU processes"],
  ["compositor", "of which the display compositor"],
];

async function atRatio(mode, ratio) {
  const runs = { ours: [], uplot: [], lwc: [] };
  for (let r = 0; r < RUNS; r++) {
    const ours = await chartAt(ratio);
    runs.ours.push(ours);
    runs.uplot.push(await uplotAt(ratio, ours.size));
    runs.lwc.push(await lwcAt(ratio, ours.size));
  }
  const { shown, size } = runs.ours[0];
  const x = (a, b) => `${(a / Math.max(1e-9, b)).toFixed(2)} ×`;
  console.log(`${mode} canvas, pixel ratio ${ratio}: candles shown: ${shown}, chart ${size.width}×${size.height}, frames per case: ${FRAMES}, runs: ${RUNS}, load: ${loadNow()}`);
  for (const [measure, title] of MEASURES) {
    const of = (who, key) => runs[who].map((run) => run[key][measure]);
    const m = (who, key) => median(of(who, key));
    const beyond = (who, key) => Math.max(0, m(who, key) - m(who, "idle"));
    console.log(`  ${title}, ms per frame, min / median / max:`);
    console.log(`    rectangles (${CANDLES}):        ${spread(of("ours", "rectangles"))}`);
    for (const [who, name] of [["ours", "chart"], ["uplot", "uplot"], ["lwc", "lightweight-charts"]]) {
      console.log(`    ${name.padEnd(19)} full redraw ${spread(of(who, "pan"))}, crosshair ${spread(of(who, "crosshair"))}, a frame drawing nothing ${spread(of(who, "idle"))}`);
    }
    console.log(`    full redraw: ${x(m("ours", "pan"), m("ours", "rectangles"))} the rectangles, ${x(m("ours", "pan"), m("uplot", "pan"))} uplot's, ${x(m("ours", "pan"), m("lwc", "pan"))} lightweight-charts'`);
    console.log(`    crosshair:   ${x(m("ours", "crosshair"), m("ours", "pan"))} a full redraw, ${x(m("ours", "crosshair"), m("uplot", "crosshair"))} uplot's, ${x(m("ours", "crosshair"), m("lwc", "crosshair"))} lightweight-charts'`);
    console.log(`    beyond a frame drawing nothing: full redraw ${x(beyond("ours", "pan"), beyond("uplot", "pan"))} uplot's, ${x(beyond("ours", "pan"), beyond("lwc", "pan"))} lightweight-charts'; crosshair ${x(beyond("ours", "crosshair"), beyond("uplot", "crosshair"))} uplot's, ${x(beyond("ours", "crosshair"), beyond("lwc", "crosshair"))} lightweight-charts'`);
  }
  // The goals, each measure held alike.
  for (const [measure, title] of MEASURES.slice(0, 2)) {
    const m = (who, key) => median(runs[who].map((run) => run[key][measure]));
    const limit = REDRAW_LIMIT[mode][measure];
    const goals = [
      ...(limit === null ? [] : [[`full redraw at most ${limit} × the rectangles`, m("ours", "pan"), limit * m("ours", "rectangles")]]),
      ["full redraw at most uplot's", m("ours", "pan"), m("uplot", "pan")],
      ["full redraw at most lightweight-charts'", m("ours", "pan"), m("lwc", "pan")],
      ["crosshair at most uplot's", m("ours", "crosshair"), m("uplot", "crosshair")],
      ["crosshair at most lightweight-charts'", m("ours", "crosshair"), m("lwc", "crosshair")],
    ];
    console.log(`  goals, ${title}:`);
    for (const [goal, ours, most] of goals) {
      const held = ours <= most;
      if (!held) process.exitCode = 1;
      console.log(`    ${held ? "holds " : "MISSES"} ${goal}: ${ours.toFixed(3)} against ${most.toFixed(3)} (${x(ours, most)})`);
    }
  }
}

// The machine's load averages, as `uptime` prints them.
const loadNow = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(", ");

try {
  for (const mode of MODES) {
    for (const ratio of RATIOS) {
      browser = await launchBrowser({ args: [`--force-device-scale-factor=${ratio}`, ...CANVASES[mode]] });
      await atRatio(mode, ratio);
      await browser.close();
      browser = null;
    }
  }
} finally {
  await browser?.close();
  await program.stop();
}
