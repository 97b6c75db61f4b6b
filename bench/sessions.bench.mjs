// The autosave's cost on the page's main thread, in Chromium against the
// real program: a run with 2,000 closed trades and a 20,000-point equity
// curve, autosaved, against one JSON.stringify of the same record and its
// store under the same key, measured in the same run.
//
//   node bench/sessions.bench.mjs [rounds]
//
// Prints milliseconds per autosave, per plain store, and their ratio.
import { startProgram, launchBrowser, openTab, startedAsBefore } from "../tests/browser/harness.mjs";
import { fillStore } from "../tests/browser/fixture-store.mjs";

const ROUNDS = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 40;

const program = await startProgram({ config: { language: "en" } });
fillStore(program);
const browser = await launchBrowser();
try {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1300, height: 800 } });
  const { page } = tab;
  await startedAsBefore(page);
  await page.waitForFunction(() => window.APP.S.m1?.n > 0);
  const result = await page.evaluate(async (rounds) => {
    const { S } = window.APP;
    const sessions = await import("/sessions/sessions.js");
    const acc = S.acc;
    const t0 = S.now - 2000 * 600;
    for (let i = 0; i < 2000; i++) {
      acc.closed.push({
        symbol: S.inst.symbol, ticket: i + 1, side: i % 2 ? 1 : -1, lots: 0.1, open: 108000 + (i % 50), close: 108010 + (i % 70),
        openTime: t0 + i * 600, closeTime: t0 + i * 600 + 300, profit: (i % 13) - 6, reason: "manual", tag: i % 7 ? "" : "breakout",
        note: i % 11 ? "" : "waited for the retest", mae: -3, mfe: 9, risk: 10, gross: 1, commission: -0.7, swap: 0, run: acc.run,
      });
    }
    acc.equityCurve = Array.from({ length: 20000 }, (_, i) => [t0 + i * 60, 10000 + Math.sin(i / 300) * 250]);
    // Wait for this window to own the autosave.
    for (let k = 0; k < 300 && localStorage.getItem("qv.autosave.v1") === null; k++) {
      sessions.autosave();
      await new Promise((r) => setTimeout(r, 50));
    }
    const time = (work) => {
      work();
      const start = performance.now();
      for (let i = 0; i < rounds; i++) work();
      return (performance.now() - start) / rounds;
    };
    const plain = time(() => localStorage.setItem("qv.autosave.v1", JSON.stringify(sessions.snapshot())));
    const autosave = time(() => sessions.autosave());
    return { plain, autosave, bytes: localStorage.getItem("qv.autosave.v1").length };
  }, ROUNDS);
  console.log(`record: ${(result.bytes / 1024).toFixed(0)} KB of JSON`);
  console.log(`stringify and store: ${result.plain.toFixed(2)} ms`);
  console.log(`autosave:            ${result.autosave.toFixed(2)} ms`);
  console.log(`ratio:               ${(result.autosave / result.plain).toFixed(2)}`);
  await tab.close();
} finally {
  await browser.close();
  await program.stop();
}
