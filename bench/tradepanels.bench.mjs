// The trading view's redraw after a replay step, in Chromium against the
// real program: an account holding three open trades, two waiting orders and
// 300 closed trades, its lists unchanged from one step to the next, against
// the same redraw when every list has changed and is rebuilt, measured in the
// same run.
//
//   node bench/tradepanels.bench.mjs [steps]
//
// Each step walks one minute, then the redraw alone is timed. Prints
// milliseconds per redraw of both and their ratio (unchanged / rebuilt).
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";
import { fillStore } from "../tests/browser/fixture-store.mjs";

const STEPS = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 400;

const program = await startProgram({ config: { language: "en" } });
fillStore(program, 4);
const browser = await launchBrowser();
try {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1600, height: 900 } });
  const { page } = tab;
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await page.waitForFunction(() => window.APP?.S?.acc?.bid > 0, null, { timeout: 20000 });
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    const { S, PENDING } = window.APP;
    const acc = S.acc;
    for (let i = 0; i < 300; i++) acc.closePosition(acc.market(i % 3 ? 1 : -1, 0.1, 150, 300), null);
    for (let i = 0; i < 3; i++) acc.market(1, 0.1 * (i + 1), 200, 400);
    acc.placeOrder(PENDING.BUY_LIMIT, 0.1, acc.bid - 400);
    acc.placeOrder(PENDING.SELL_LIMIT, 0.1, acc.bid + 400);
    // The closed tab shows while the replay plays.
    document.querySelector('#dockHead .tab[data-tab="closed"]').click();
    window.APP.render();
  });

  // Answers milliseconds per redraw over `steps` replay steps; `rebuilt`
  // changes every list's content before each redraw.
  const measure = (rebuilt) =>
    page.evaluate(
      async ({ steps, rebuilt }) => {
        const { S, render } = window.APP;
        const clock = await import("/replay/clock.js");
        const acc = S.acc;
        let spent = 0;
        for (let k = 0; k < steps; k++) {
          await clock.stepOnce();
          if (rebuilt) {
            // Content that differs from the last redraw in every list.
            S.jClosedOpen = k % 2 ? null : -1;
            acc.open[0].lots = k % 2 ? 0.1 : 0.1000001;
            acc.pending[0].price += k % 2 ? 1 : -1;
          }
          const t0 = performance.now();
          render();
          spent += performance.now() - t0;
        }
        S.jClosedOpen = null;
        acc.open[0].lots = 0.1;
        return spent / steps;
      },
      { steps: STEPS, rebuilt },
    );

  await measure(false);
  await measure(true);
  const unchanged = await measure(false);
  const rebuilt = await measure(true);
  const rows = await page.evaluate(() => document.querySelectorAll(".tpanel[data-panel=closed] .crow").length);
  console.log(`closed rows shown: ${rows}, steps per case: ${STEPS}`);
  console.log(`lists unchanged: ${unchanged.toFixed(3)} ms per redraw`);
  console.log(`lists rebuilt:   ${rebuilt.toFixed(3)} ms per redraw`);
  console.log(`ratio unchanged / rebuilt: ${(unchanged / rebuilt).toFixed(3)}`);
  await tab.close();
} finally {
  await browser.close();
  await program.stop();
}
