// The focus manager's cost on the page's frequent class changes: with two
// sheets open, toggles a class on an element of the trade panel one change
// at a time (each followed by the watcher's run), and compares the time per
// change with the same toggles while the manager's watcher is disconnected,
// in the same run, in Chromium against the real program.
//
//   node bench/focus.bench.mjs [changes]
//
// Prints the time per change with and without the watcher and their ratio
// (watched / unwatched), the median of five rounds.
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";

const CHANGES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 20000;
const ROUNDS = 5;

const program = await startProgram({ config: { language: "en" } });
const browser = await launchBrowser();
try {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1280, height: 800 } });
  const { page } = tab;
  await page.waitForFunction(() => Boolean(window.APP));
  const rounds = await page.evaluate(
    async ([changes, rounds]) => {
      document.documentElement.removeAttribute("data-booting");
      const { holdFocusInWindows } = await import("/core/crash.js");
      for (const id of ["journal", "indSetup"]) document.getElementById(id).classList.remove("hidden");
      const pane = document.getElementById("paneTrade");
      pane.innerHTML = '<div id="benchRow" class="row">1.08512</div>';
      const row = document.getElementById("benchRow");
      // One change, then a microtask: the watcher's records are delivered
      // before the next change is made.
      const run = async () => {
        const from = performance.now();
        for (let i = 0; i < changes; i++) {
          row.classList.toggle("up");
          await null;
        }
        return (performance.now() - from) / changes;
      };
      const out = [];
      for (let r = 0; r < rounds; r++) {
        holdFocusInWindows(true);
        const watched = await run();
        holdFocusInWindows(false);
        const unwatched = await run();
        out.push({ watched, unwatched });
      }
      holdFocusInWindows(true);
      return out;
    },
    [CHANGES, ROUNDS],
  );
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const watched = median(rounds.map((r) => r.watched));
  const unwatched = median(rounds.map((r) => r.unwatched));
  const ratio = median(rounds.map((r) => r.watched / r.unwatched));
  console.log(`class changes with two sheets open: ${CHANGES} per round, ${ROUNDS} rounds`);
  console.log(`  watched by the focus manager: ${(watched * 1000).toFixed(2)} µs per change`);
  console.log(`  watcher disconnected:        ${(unwatched * 1000).toFixed(2)} µs per change`);
  console.log(`  ratio (watched / disconnected): ${ratio.toFixed(2)}`);
  await tab.close();
} finally {
  await browser.close();
  await program.stop();
}
