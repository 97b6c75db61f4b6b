// A trade picture's cost on the page's main thread, in Chromium against the
// real program, at 1300×800 and pixel ratio 2: the copy of the chart's layer
// and its thumbnail (what the page does at the moment of the trade; the PNG
// is encoded and sent afterwards, off the moment), against one full redraw
// of the chart showing the same view, measured in the same run. The start's
// instrument picker is closed first, so the figures are the chart's and the
// picture's alone.
//
//   node bench/shots.bench.mjs [samples] [candles] [--software]
//
// Each sample does one piece of work in its own animation frame; its figure
// is the browser's own task duration on the main thread (CDP Performance
// metrics, in wall time: the thread waiting for the GPU's pixels is busy
// for the page too) over that frame and the two after it (where deferred
// canvas work lands), less the median of samples that do nothing. Prints the median of each case, the
// same for the time spent inside the call itself, and the ratio of the
// picture to a chart draw. A third case, the whole moment of a picture
// (`tradePicture` with the index and thumbnail stored, the PNG left out),
// shows what storage adds.
//
// Canvases are drawn on the GPU, as in the program's own window (here the
// software GPU Chromium brings), with frames at the display's pace: with the
// frame-rate limit off, the GPU's frames read many times cheaper than they
// cost. --software keeps headless Chromium's software canvas, with the limit
// off.
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";

const numbers = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const SAMPLES = Number(numbers[0]) > 0 ? Math.floor(Number(numbers[0])) : 60;
const CANDLES = Number(numbers[1]) > 0 ? Math.floor(Number(numbers[1])) : 200;
const GPU = process.argv.includes("--software") ? [] : ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--enable-gpu-rasterization"];
const WIDTH = 1300;
const HEIGHT = 800;
const RATIO = 2;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const program = await startProgram({ config: { language: "en" } });
const browser = await launchBrowser({ args: GPU.length ? GPU : ["--disable-frame-rate-limit", "--disable-gpu-vsync"] });

try {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: RATIO });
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

  const view = await page.evaluate(async (n) => {
    document.documentElement.removeAttribute("data-booting");
    // The card that says the store holds no history is put away: the chart
    // takes its whole place, as with an instrument downloaded.
    document.getElementById("noData").hidden = true;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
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
    // The whole moment runs at once, stores its records, and sends nothing.
    const shots = await import("/journal/shots.js");
    window.__shots = shots;
    window.__page = { grab: shots.seam.grab, thumb: shots.seam.thumb };
    window.__ticket = 1;
    localStorage.setItem(shots.SHOTS_ON, "1");
    shots.useSeam({
      whenDrawn: (fn) => fn(),
      encode: async () => "",
      later: () => 0,
      cancel: () => {},
      api: { saveShot: async () => ({}), setDoc: async () => ({}), doc: async () => ({}) },
    });
    return { canvas: [c.canvas.width, c.canvas.height], layer: [c.layer.width, c.layer.height], shown: c.L.end - c.L.first, ratio: devicePixelRatio };
  }, CANDLES);
  if (view.ratio !== RATIO || view.layer[0] !== view.canvas[0] || view.layer[1] !== view.canvas[1]) throw new Error(`unexpected view: ${JSON.stringify(view)}`);
  if (process.env.SHOTS_BENCH_SHOT) await page.screenshot({ path: process.env.SHOTS_BENCH_SHOT });

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "timeTicks" });
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;

  // One sample: the case's work in an animation frame, then two more frames.
  // Answers the main thread's milliseconds and the call's own.
  async function sample(kind) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const before = await taskSeconds();
    const { call, check } = await page.evaluate(
      (kind) =>
        new Promise((resolve) => {
          requestAnimationFrame(() => {
            const c = window.APP.chart;
            let check = true;
            const t = performance.now();
            if (kind === "picture") {
              const copy = window.__page.grab();
              const thumb = window.__page.thumb(copy);
              check = copy?.width === c.layer.width && /^data:image\/jpeg;base64,/.test(thumb) && thumb.length > 1000;
            } else if (kind === "moment") {
              const had = window.__shots.shotRecords().length;
              const ticket = window.__ticket++;
              window.__shots.tradePicture({ symbol: "EURUSD", ticket, openTime: 1704200000 + ticket, run: "bench" }, "entry");
              check = window.__shots.shotRecords().length === had + 1;
            } else if (kind === "draw") {
              c.draw();
              check = c._painted === true;
            }
            const call = performance.now() - t;
            requestAnimationFrame(() => requestAnimationFrame(() => resolve({ call, check })));
          });
        }),
      kind,
    );
    const ms = ((await taskSeconds()) - before) * 1000;
    if (!check) throw new Error(`${kind}: the work did not do what it should`);
    return { ms, call };
  }

  const KINDS = ["idle", "draw", "picture", "moment"];
  for (let i = 0; i < 5; i++) for (const kind of KINDS) await sample(kind);
  const got = Object.fromEntries(KINDS.map((k) => [k, { ms: [], call: [] }]));
  // Interleaved, so the machine's load falls on every case alike.
  for (let i = 0; i < SAMPLES; i++) {
    for (const kind of KINDS) {
      const s = await sample(kind);
      got[kind].ms.push(s.ms);
      got[kind].call.push(s.call);
    }
  }
  const idle = median(got.idle.ms);
  const thread = (k) => Math.max(0, median(got[k].ms.map((m) => m - idle)));
  const call = (k) => median(got[k].call);
  const draw = thread("draw");
  const picture = thread("picture");
  const moment = thread("moment");

  console.log(`${WIDTH}×${HEIGHT} at pixel ratio ${RATIO}: layer ${view.layer.join("×")}, candles shown: ${view.shown}, samples per case: ${SAMPLES}`);
  console.log(`  three frames doing nothing: ${idle.toFixed(3)} ms of main thread (taken off every figure below)`);
  console.log(`  one chart full redraw:      ${draw.toFixed(3)} ms main thread, ${call("draw").toFixed(3)} ms in the call`);
  console.log(`  one picture (copy + thumb): ${picture.toFixed(3)} ms main thread, ${call("picture").toFixed(3)} ms in the call`);
  console.log(`  the whole moment (stored):  ${moment.toFixed(3)} ms main thread, ${call("moment").toFixed(3)} ms in the call`);
  console.log(`  picture / chart draw: ${(picture / Math.max(1e-9, draw)).toFixed(2)} × (main thread), ${(call("picture") / Math.max(1e-9, call("draw"))).toFixed(2)} × (in the call)`);
  console.log(`  moment / chart draw:  ${(moment / Math.max(1e-9, draw)).toFixed(2)} × (main thread), ${(call("moment") / Math.max(1e-9, call("draw"))).toFixed(2)} × (in the call)`);
  await tab.close();
} finally {
  await browser.close();
  await program.stop();
}
