// The script runtime and the translator in the page, against the real
// program: the runtime loads beside the page as translated modules import
// it, buckets higher timeframes by the clock the page set, speaks the page's
// language; the translator's files load only when asked for.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startProgram, launchBrowser, openTab } from "./harness.mjs";

let program;
let browser;

before(async () => {
  program = await startProgram({ config: { language: "en" } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const TRANSLATOR = ["pine/pine.js", "pine/pinebase.js", "pine/pinetables.js", "pine/pinereader.js", "pine/pinepreamble.js"];
const scripts = (tab) => tab.requests.map((r) => new URL(r.url).pathname.replace(/^\//, "")).filter((p) => p.endsWith(".js"));

test("the runtime loads beside the page and buckets days by the page's clock; the translator loads only when asked", async () => {
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  // A fresh browser profile adopts the settings kept before and reloads once.
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  for (const file of [...TRANSLATOR, "pine-runtime.js"]) assert.ok(!scripts(tab).includes(file), `${file} is loaded at start`);

  const days = await page.evaluate(async () => {
    const tz = await import("/core/tz.js");
    const R = await import("/pine-runtime.js");
    // Hour bars over two days of June.
    const from = Date.UTC(2024, 5, 12) / 1000;
    const bars = Array.from({ length: 48 }, (_, i) => ({ t: from + i * 3600, o: i, h: i + 1, l: i - 1, c: i, v: 1 }));
    const starts = (zone) => {
      tz.setZone(zone);
      tz.applyCut({ group: "forex" });
      let seen = [];
      R.higher(bars, "D", (buckets) => {
        seen = buckets.map((b) => (b.t - from) / 3600);
        return buckets.map((b) => b.c);
      });
      return seen;
    };
    const result = { utc: starts("UTC"), tokyo: starts("Asia/Tokyo"), athens: starts("Europe/Athens") };
    tz.setZone("UTC");
    tz.applyCut({ group: "forex" });
    return result;
  });
  // Days start at midnight of the clock: 15:00 UTC in Tokyo, 21:00 UTC in
  // Athens in summer.
  assert.deepEqual(days.utc, [0, 24]);
  assert.deepEqual(days.tokyo, [-9, 15, 39]);
  assert.deepEqual(days.athens, [-3, 21, 45]);
  assert.ok(scripts(tab).includes("pine-runtime.js"));
  for (const file of TRANSLATOR) assert.ok(!scripts(tab).includes(file), `${file} came with the runtime`);

  // The translator, once asked for, reads a line.
  const code = await page.evaluate(async () => {
    const P = await import("/pine/pine.js");
    const ctx = P.readingContext(5);
    return P.readExpression(P.tokenise("ta.sma(close, 14) > open"), ctx);
  });
  assert.equal(code, "R.gt(I.sma(C, 14), O)");
  for (const file of TRANSLATOR) assert.ok(scripts(tab).includes(file), `${file} loaded when asked`);

  // The news calendar answers 404 until the program has one.
  const failed = program.served().filter((r) => r.status !== 200 && !r.target.startsWith("/api/") && r.target !== "/news.json");
  assert.deepEqual(failed, [], "every page file was served");
  assert.deepEqual(tab.consoleErrors, []);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the runtime's sentences come in the page's language", async () => {
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  // A fresh browser profile adopts the settings kept before and reloads once.
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  const said = await page.evaluate(async () => {
    const i18n = await import("/core/i18n.js");
    const R = await import("/pine-runtime.js");
    const bars = [0, 3600, 7200].map((t) => ({ t, o: 1, h: 1, l: 1, c: 1, v: 1 }));
    const attempt = () => {
      try {
        R.higher(bars, "30", () => 0);
        return null;
      } catch (e) {
        return e.message;
      }
    };
    i18n.setLanguage("fa");
    const fa = attempt();
    i18n.setLanguage("en");
    return { fa, en: attempt() };
  });
  assert.equal(said.en, "asks for a timeframe below the chart\u2019s, which is not in the data");
  assert.match(said.fa, /^[^A-Za-z]+$/);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("translated scripts saved through the indicators route load from /custom/ and build what they build under node", async () => {
  const { CORPUS, BARS, ENV, built } = await import("../web/pine-scripts.mjs");
  const names = ["machine", "branches", "higher", "strategy"];
  const expected = {};
  for (const name of names) {
    const { drawn, signals } = await built(CORPUS[name]);
    expected[name] = JSON.parse(JSON.stringify(signals ?? drawn));
  }
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  // A fresh browser profile adopts the settings kept before and reloads once.
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  const got = await page.evaluate(
    async ({ scripts, bars, env }) => {
      const P = await import("/pine/pine.js");
      const { api, at } = await import("/core/data.js");
      const out = {};
      for (const [name, source] of Object.entries(scripts)) {
        const result = P.convert(source);
        const saved = await api.saveIndicator(`${result.key}.js`, result.code);
        const module = await import(window.__qvKeyed(at(`/custom/${saved.file}`)));
        const values = Object.fromEntries(result.params.map((s) => [s.key, s.value]));
        const built = module.STRATEGY ? module.STRATEGY.build(bars, values, env) : Object.values(module.INDICATORS)[0].build(bars, values, env);
        out[name] = JSON.parse(JSON.stringify(built));
      }
      // The same script again, side by side under the next free key.
      const files = (await api.customIndicators()).files.map((f) => f.file);
      const again = P.convert(scripts.machine, { key: P.freeKey(P.convert(scripts.machine).key, files) });
      const second = await api.saveIndicator(`${again.key}.js`, again.code);
      // A refused script lists its problems by line.
      const refused = P.convert('//@version=5\nindicator("R")\nx = bar_index\nplot(x)');
      return { out, second: second.file, first: `${P.convert(scripts.machine).key}.js`, refused: refused.problems.map((p) => [p.line, p.why, p.text]) };
    },
    { scripts: Object.fromEntries(names.map((n) => [n, CORPUS[n]])), bars: BARS, env: ENV },
  );
  for (const name of names) assert.deepEqual(got.out[name], expected[name], name);
  assert.equal(got.second, got.first.replace(/\.js$/, "_2.js"));
  assert.deepEqual(got.refused, [[3, 'does not say what "bar_index" is', "x = bar_index"]]);
  const custom = program.served().filter((r) => r.target.startsWith("/custom/"));
  assert.ok(custom.length >= names.length && custom.every((r) => r.status === 200), JSON.stringify(custom));
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
