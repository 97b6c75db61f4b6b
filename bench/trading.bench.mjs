// The trading view's redraw per replay step, in Chromium against the real
// program: `render` with ten open trades, ten pending orders and plan lines
// on EURUSD, against the chart's own draw of the same candles without them,
// measured step by step in the same run.
//
//   node bench/trading.bench.mjs [steps]
//
// Prints milliseconds per step of each and their ratio.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { EXECUTABLE, startProgram, launchBrowser, openTab, noMarketOpens, startedAsBefore } from "../tests/browser/harness.mjs";
import { barRecords } from "../tests/browser/store.mjs";

const STEPS = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 400;
const MONDAY = Date.UTC(2024, 5, 3) / 1000;

const held = mkdtempSync(join(tmpdir(), "tolmar-trading-bench-"));
const data = join(held, "data");
mkdirSync(data);
const rows = [];
let price = 108000;
for (let i = 0; i < 5 * 1440; i++) {
  const o = price;
  const c = o + (Math.floor(i / 15) % 2 ? -1 : 1) * (2 + (i % 5));
  rows.push([MONDAY + 60 * i, o, Math.max(o, c) + 3, Math.min(o, c) - 3, c, 0, 10]);
  price = c;
}
writeFileSync(join(held, "EURUSD.bin"), barRecords(rows));
execFileSync(join(dirname(EXECUTABLE), "tolmar_fill_store"), ["EURUSD", join(held, "EURUSD.bin")], {
  env: { ...process.env, QUORVANT_DATA: data, LOCALAPPDATA: held },
});

const program = await startProgram({ config: { language: "en" }, env: { QUORVANT_DATA: data } });
const browser = await launchBrowser();
try {
  const { page } = await openTab(browser, program.windowUrl, { viewport: { width: 1500, height: 900 }, before: noMarketOpens });
  await startedAsBefore(page);
  await page.evaluate(() => window.APP.selectSymbol("EURUSD", { quiet: true }));
  await page.waitForFunction(() => window.APP.S.acc?.bid > 0);
  const out = await page.evaluate(async (steps) => {
    const { S, chart } = window.APP;
    const { stepOnce } = await import("/replay/clock.js");
    const trading = await import("/trade/trading.js");
    const acc = S.acc;
    for (let k = 0; k < 10; k++) {
      acc.market(k % 2 ? -1 : 1, 0.1, 150 + k * 10, 0);
      acc.placeOrder(k % 2 ? "sell limit" : "buy limit", 0.1, k % 2 ? acc.bid + 200 + k * 15 : acc.ask - 200 - k * 15, 0, 0);
    }
    document.getElementById("inSL").value = "120";
    trading.placeLines();
    let withLevels = 0;
    let bare = 0;
    for (let k = 0; k < steps; k++) {
      await stepOnce();
      const a = performance.now();
      trading.render();
      withLevels += performance.now() - a;
      const kept = { positions: chart.positions, orders: chart.orders, plan: chart.plan, markers: chart.markers };
      Object.assign(chart, { positions: [], orders: [], plan: null, markers: [] });
      const b = performance.now();
      chart.draw();
      bare += performance.now() - b;
      Object.assign(chart, kept);
    }
    return { withLevels: withLevels / steps, bare: bare / steps, open: acc.open.length, pending: acc.pending.length };
  }, STEPS);
  console.log(`${STEPS} replay steps, ${out.open} open trades, ${out.pending} orders and a plan`);
  console.log(`render with the trading view: ${out.withLevels.toFixed(3)} ms per step`);
  console.log(`chart draw without levels:    ${out.bare.toFixed(3)} ms per step`);
  console.log(`ratio: ${(out.withLevels / out.bare).toFixed(2)}`);
} finally {
  await browser.close();
  await program.stop();
  rmSync(held, { recursive: true, force: true });
}
