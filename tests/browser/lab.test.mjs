// The strategy lab against the real program on a temporary profile: a rule
// from the builder, translated and written into the indicators folder beside
// modules that fail, found by discovery; the backtest with its figures and
// pictures, noise control, the grid with its cap, walk forward and the
// breakdown; stopping, the busy guard and the bars read once per range; the
// cross-rate refusal; the report as a download; and the lab in Persian.
// The lab is opened through its module: `attach(window.APP.S)`, `open()`.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { execFileSync } from "node:child_process";
import { EXECUTABLE, startProgram, launchBrowser, openTab, startedAsBefore } from "./harness.mjs";
import { SHOTS, minutes } from "./fixture-store.mjs";
import { toPine, blankSpec } from "../../web/lab/builder.js";
import { convert } from "../../web/pine/pine.js";

const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");
// 13500 minutes: 900 bars of M15, 2700 of M5.
const DAYS = 13500 / 1440;

// Close crossing its 7-bar average, either way, out at 80 points down or
// 40 up (the fixture's minutes swing some 120 points).
function ruleModule() {
  const spec = blankSpec();
  spec.title = 'Cross "up" <b>5</b>';
  spec.when = [{ left: { kind: "price", name: "close" }, op: "crossesAbove", right: { kind: "ind", name: "sma", src: "close", args: { len: 7 } } }];
  spec.side = "both";
  spec.exit = { stop: 80, target: 40, trail: 0, opposite: false };
  const made = convert(toPine(spec));
  assert.ok(made.ok, made.reason);
  return made.code;
}

function fill(program, symbol) {
  const file = join(program.base, `${symbol}.bin`);
  writeFileSync(file, minutes(DAYS));
  execFileSync(FILL, [symbol, file], { env: { ...process.env, QUORVANT_DATA: program.data }, encoding: "utf8" });
}

async function labProgram(language) {
  const program = await startProgram({ config: { language } });
  fill(program, "EURUSD");
  fill(program, "EURJPY");
  const folder = join(program.profile, "indicators");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "cross.js"), ruleModule());
  writeFileSync(join(folder, "broken.js"), "throw new Error('not today');\nexport const STRATEGY = { key: 'broken', build() {} };\n");
  writeFileSync(join(folder, "nobuild.js"), "export const INDICATORS = {};\nexport const STRATEGY = { key: 'nobuild', label: 'No build' };\n");
  return program;
}

let en;
let fa;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  // One after the other: two copies starting at once race for the same
  // free port.
  en = await labProgram("en");
  fa = await labProgram("fa");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await en?.stop();
  await fa?.stop();
});

async function openLab(program, { before: prepare } = {}) {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1400, height: 1000 }, acceptDownloads: true, before: prepare });
  await startedAsBefore(tab.page);
  await tab.page.waitForFunction(() => window.APP?.S?.inst?.symbol === "EURUSD", null, { timeout: 20000 });
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    const lab = await import("/lab/lab.js");
    window.__lab = lab;
    lab.attach(window.APP.S);
    await lab.open();
  });
  return tab;
}

const text = (page, id) => page.$eval(`#${id}`, (el) => el.textContent);
const classOf = (page, selector) => page.$eval(selector, (el) => el.className);

// Sets boxes and selects of the lab by id.
const set = (page, values) =>
  page.evaluate((v) => {
    for (const [id, value] of Object.entries(v)) {
      const el = document.getElementById(id);
      if (el.type === "checkbox") el.checked = Boolean(value);
      else el.value = String(value);
    }
  }, values);

// Presses a button and waits until the lab is no longer busy.
async function press(page, id) {
  await page.click(`#${id}`);
  await page.waitForFunction(() => !window.__lab.L.busy, null, { timeout: 120000 });
}

const barsAsked = (program, tf) => program.served().filter((r) => r.target.startsWith("/api/bars?") && r.target.includes("symbol=EURUSD") && r.target.includes(`tf=${tf}&`) && r.target.includes("limit=200000")).length;

test("discovery lists the translated rule and skips, without a word, a module that throws and one without build", async () => {
  const tab = await openLab(en);
  const { page } = tab;
  const options = await page.$$eval("#labPick option", (els) => els.map((o) => [o.value, o.textContent]));
  assert.equal(options.length, 1, JSON.stringify(options));
  assert.equal(options[0][1], 'Cross "up" <b>5</b>');
  const params = await page.$$eval("#labParams input", (els) => els.map((e) => [e.id, e.value]));
  assert.deepEqual(params, [["labP_sma_len", "7"], ["labP_stop_points", "80"], ["labP_target_points", "40"]]);
  assert.equal(await text(page, "labSym"), "EURUSD");
  assert.equal(await page.$eval("#labTf", (s) => s.value), "H1");
  assert.deepEqual(await page.evaluate(() => [labFrom.value, labTo.value]), ["2024-06-03", "2024-06-12"]);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();

  // A failed listing leaves the list empty.
  const failing = await openLab(en, { before: (p) => p.route(/\/api\/indicators/, (r) => r.fulfill({ status: 500, contentType: "application/json", body: '{"error":"no"}' })) });
  const none = await failing.page.$$eval("#labPick option", (els) => els.map((o) => o.textContent));
  assert.deepEqual(none, ["— none yet —"]);
  assert.equal(await text(failing.page, "labParams"), "This strategy has no settings to change.");
  await failing.page.click("#labRun");
  await failing.page.waitForFunction(() => !window.__lab.L.busy);
  assert.equal(await text(failing.page, "labRunOut"), "No strategy chosen.");
  await failing.close();
});

test("backtest, noise control, grid with its cap, stop, walk forward and DNA on the fixture's bars", async () => {
  const tab = await openLab(en);
  const { page } = tab;
  await set(page, { labTf: "M15" });
  const before15 = barsAsked(en, "M15");
  await press(page, "labRun");
  const line = await text(page, "labRunOut");
  assert.match(line, /^\d+ trades over 900 bars, 2024-06-03 to 2024-06-12 — \d+\.\ds\.$/, line);
  assert.equal(await classOf(page, "#labRunOut > div"), "jobnote");
  const figures = await page.$$eval("#labFigs > div", (els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent]));
  assert.deepEqual(
    figures.map((f) => f[0]),
    ["Net", "Trades", "Win rate", "Profit factor", "Expectancy per trade", "Expectancy in R", "Sharpe (annualised)", "Worst drawdown", "Recovery factor", "Longest losing run", "Longest winning run", "Average win / loss"],
  );
  assert.match(figures[7][1], /^(−[\d,]+|0) \(\d+\.\d%\)$/, figures[7][1]);
  assert.equal(await page.$eval("#labHero", (e) => e.hidden), true);
  assert.equal(await page.$eval("#labSaveRow", (e) => e.hidden), false);
  assert.match(await text(page, "labShapeNote"), /^Median trade .+, worst .+, best .+\. /);
  assert.equal(await text(page, "labNullOut"), "A curve on its own is not evidence. Run the control below before believing any of the above.");
  // The pictures are drawn: the curve and the histogram hold coloured pixels.
  const inked = await page.evaluate(() =>
    ["labCurve", "labHist"].map((id) => {
      const c = document.getElementById(id);
      const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < px.length; i += 4) if (px[i] > 0) n++;
      return n;
    }),
  );
  assert.ok(inked[0] > 300 && inked[1] > 100, `inked pixels ${inked}`);
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-backtest-en.png") });

  // Noise control: its verdict, runs clamped to at least 5.
  await set(page, { labNullRuns: 2 });
  await press(page, "labNull");
  const noise = await text(page, "labNullOut");
  assert.match(noise, /^The same rule on 5 shuffled versions of this history: the real result sits at percentile \d+ of them\./, noise);
  assert.ok(/That is a real difference|This is what noise looks like\./.test(noise));

  // A small grid, then a capped one stopped part way: the first stays.
  await page.click('[data-tab="opt"]');
  await set(page, { labS_sma_len: true, labSF_sma_len: 2, labST_sma_len: 13, labSS_sma_len: 1, labMinTrades: 1 });
  await press(page, "labOptimise");
  const small = await page.$$eval("#labOptOut > div", (els) => els.map((e) => [e.className, e.textContent]));
  assert.match(small[0][1], /^Read this before the table\. .* 12 combinations were tried, so the top one is the best of 12 guesses/);
  assert.match(small.at(-1)[1], /^Of the top 3 cells, \d were profitable/);
  const rows = await page.$$eval("#labOptTable tr", (els) => els.length);
  assert.equal(rows, 13);
  const firstGrid = await page.evaluate(() => window.__lab.L.opt);

  await set(page, { labS_stop_points: true, labSF_stop_points: 10, labST_stop_points: 1500, labSS_stop_points: 10, labST_sma_len: 200 });
  await page.click("#labOptimise");
  await page.waitForFunction(() => /^Tested \d+ of 3,000 combinations…$/.test(document.getElementById("labOptOut").textContent));
  // A press while busy does nothing.
  assert.equal(await page.$eval("#labRun", (b) => b.disabled), true);
  assert.equal(await page.$eval("#labStopRun", (b) => b.hidden), false);
  await page.evaluate(() => window.__lab.L.busy && document.getElementById("labRun").dispatchEvent(new MouseEvent("click")));
  await page.click("#labStopRun");
  await page.waitForFunction(() => !window.__lab.L.busy);
  const stoppedLines = await page.$$eval("#labOptOut > div", (els) => els.map((e) => [e.className, e.textContent]));
  assert.deepEqual(stoppedLines, [
    ["jobnote", "Stopped. Nothing after this point was worked out."],
    ["jobnote lab-earlier-note", "The figures below are still those of the earlier run, not of this one."],
  ]);
  assert.equal(await page.$$eval("#labOptTable tr", (els) => els.length), 13, "the first grid's table stays");
  assert.equal(await page.$eval("#labOptTable", (el) => el.classList.contains("lab-earlier")), true, "marked as the earlier run's");
  assert.deepEqual(await page.evaluate(() => window.__lab.L.opt), firstGrid);
  assert.equal(await page.$eval("#labStopRun", (b) => b.hidden), true);
  assert.match(await text(page, "labRunOut"), /trades over 900 bars/, "the backtest's line is untouched");

  // Walk forward over 900 bars in 5 windows: too few a window.
  await page.click('[data-tab="wf"]');
  await set(page, { labST_sma_len: 13, labS_stop_points: false });
  await press(page, "labWalk");
  assert.equal(await text(page, "labWfOut"), "not enough bars to walk forward in that many windows");
  assert.equal(await classOf(page, "#labWfOut > div"), "joberr");
  // The same range was read once for all of that.
  assert.equal(barsAsked(en, "M15") - before15, 1);

  // On 2700 bars of M5 it walks, with its verdict and table.
  await set(page, { labTf: "M5" });
  await press(page, "labWalk");
  const walked = await text(page, "labWfOut");
  assert.match(walked, /^Out of sample only: \d+ trades, net .*windows were profitable\./, walked);
  assert.equal(await page.$$eval("#labWfTable tr", (els) => els.length), 6);
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-walk-en.png") });

  // DNA from the walk's out-of-sample trades.
  await page.click('[data-tab="dna"]');
  await press(page, "labDna");
  assert.match(await text(page, "labDnaOut"), /^Built from the out-of-sample trades\. /);
  const heads = await page.$$eval("#labDnaTables h4", (els) => els.map((e) => e.textContent));
  assert.deepEqual(heads.slice(0, 2), ["Direction", "Which side of the 200 average"]);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a grid runs through the lab's workers with the table of the grid run on the page", async () => {
  const tab = await openLab(en);
  const { page } = tab;
  await set(page, { labTf: "M5" });
  await page.click('[data-tab="opt"]');
  await set(page, { labS_sma_len: true, labSF_sma_len: 2, labST_sma_len: 13, labSS_sma_len: 1, labS_stop_points: true, labSF_stop_points: 40, labST_stop_points: 120, labSS_stop_points: 40, labMinTrades: 1 });
  await press(page, "labOptimise");
  const cores = await page.evaluate(() => navigator.hardwareConcurrency);
  assert.equal(await page.evaluate(() => window.__lab.L.workers), Math.max(1, cores - 1));
  const table = () => page.$$eval("#labOptTable tr", (els) => els.map((tr) => [...tr.children].map((c) => c.textContent)));
  const boxes = () => page.$$eval("#labOptOut > div", (els) => els.map((e) => [e.className, e.textContent]));
  const inWorkers = { table: await table(), boxes: await boxes(), opt: await page.evaluate(() => window.__lab.L.opt) };
  assert.equal(inWorkers.table.length, 37);
  assert.match(inWorkers.boxes[0][1], /36 combinations were tried/);
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-grid-en.png") });

  // Without workers the page runs the same grid one cell after another.
  await page.evaluate(() => {
    window.__Worker = window.Worker;
    window.Worker = undefined;
  });
  await press(page, "labOptimise");
  assert.equal(await page.evaluate(() => window.__lab.L.workers), 0);
  assert.deepEqual({ table: await table(), boxes: await boxes(), opt: await page.evaluate(() => window.__lab.L.opt) }, inWorkers);
  await page.evaluate(() => (window.Worker = window.__Worker));

  // Stopped part way through a large grid in the workers: the table stays.
  await set(page, { labST_sma_len: 200, labSF_stop_points: 10, labST_stop_points: 1500, labSS_stop_points: 10 });
  await page.click("#labOptimise");
  await page.waitForFunction(() => /^Tested \d+ of 3,000 combinations…$/.test(document.getElementById("labOptOut").textContent));
  assert.equal(await page.evaluate(() => window.__lab.L.workers > 0), true);
  await page.click("#labStopRun");
  await page.waitForFunction(() => !window.__lab.L.busy);
  assert.match(await text(page, "labOptOut"), /^Stopped\. Nothing after this point was worked out\./);
  assert.deepEqual(await table(), inWorkers.table);

  // Refused before it starts (too few bars), the table is marked the earlier run's; a run that shows its own unmarks it.
  const marked = () => page.$eval("#labOptTable", (el) => el.classList.contains("lab-earlier"));
  await set(page, { labTf: "D1" });
  await press(page, "labOptimise");
  const refusedLines = await boxes();
  assert.equal(refusedLines[0][0], "joberr", JSON.stringify(refusedLines));
  assert.equal(refusedLines.at(-1)[1], "The figures below are still those of the earlier run, not of this one.");
  assert.equal(await marked(), true);
  assert.deepEqual(await table(), inWorkers.table);
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-grid-refused-en.png") });
  await set(page, { labTf: "M5", labST_sma_len: 13, labSF_stop_points: 40, labST_stop_points: 120, labSS_stop_points: 40 });
  await press(page, "labOptimise");
  assert.equal(await marked(), false);
  assert.deepEqual(await table(), inWorkers.table);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a market priced in a currency without its dollar pair is refused at loading", async () => {
  const tab = await openLab(en);
  const { page } = tab;
  await page.evaluate(() => {
    const S = window.APP.S;
    S.inst = S.instruments.find((r) => r.symbol === "EURJPY");
  });
  await set(page, { labTf: "H1" });
  await press(page, "labRun");
  assert.equal(await text(page, "labRunOut"), "EURJPY is priced in JPY, and turning that into dollars needs USDJPY over the same dates. That history is not here.");
  assert.equal(await classOf(page, "#labRunOut > div"), "joberr");
  await tab.close();
});

test("the report downloads under its name with the run's texts escaped", async () => {
  const tab = await openLab(en);
  const { page } = tab;
  await set(page, { labTf: "M15" });
  await press(page, "labRun");
  await set(page, { labSaveName: "Mine <i>x</i>: fast/EU" });
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#labSave")]);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(download.suggestedFilename(), `Mine-i-x-i-fast-EU-${today}.html`);
  const html = readFileSync(await download.path(), "utf8");
  assert.match(html, /<title>Mine &lt;i&gt;x&lt;\/i&gt;: fast\/EU<\/title>/);
  assert.match(html, /<td>Cross &quot;up&quot; &lt;b&gt;5&lt;\/b&gt;<\/td>/);
  assert.match(html, /<th>sma_len<\/th><td class="num">7<\/td>/);
  assert.ok(!html.includes("<i>x</i>") && !html.includes("<b>5</b>"));
  assert.equal(await text(page, "labRunOut"), "Saved.");
  await tab.close();
});

test("in Persian the lab speaks Persian and shows Persian figures", async () => {
  const tab = await openLab(fa);
  const { page } = tab;
  await set(page, { labTf: "M15" });
  await press(page, "labRun");
  const line = await text(page, "labRunOut");
  assert.match(line, /[\u06f0-\u06f9]/, line);
  assert.doesNotMatch(line, /[0-9]/, line);
  const figures = await page.$$eval("#labFigs > div", (els) => els.map((e) => e.children[1].textContent));
  assert.ok(figures.every((f) => !/[0-9]/.test(f)), JSON.stringify(figures));
  assert.match(figures[2], /\u066a$/);
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-backtest-fa.png") });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a refused backtest marks the earlier figures as the earlier run's; a date box refuses what is no date; the grid's boxes have headings", async () => {
  for (const [program, lang] of [[en, "en"], [fa, "fa"]]) {
    const tab = await openLab(program);
    const { page } = tab;
    await set(page, { labTf: "M15" });
    await press(page, "labRun");
    assert.equal(await page.$eval("#labFigs", (el) => el.classList.contains("lab-earlier")), false);
    const costs = await text(page, "labCosts");
    if (lang === "en") assert.equal(costs, "Costs applied: the spread (each bar's own) and a commission of 0.00 a lot.");
    else assert.match(costs, /^هزینه‌های حساب‌شده/);

    // Too few bars now: one day of D1 bars is refused, the figures stay marked.
    await set(page, { labTf: "D1" });
    await press(page, "labRun");
    const lines = await page.$$eval("#labRunOut > div", (els) => els.map((e) => [e.className, e.textContent]));
    assert.equal(lines[0][0], "joberr", JSON.stringify(lines));
    assert.equal(lines[1][1], lang === "en" ? "The figures below are still those of the earlier run, not of this one." : "اعداد پایین هنوز مال اجرای قبلی‌ان، نه این یکی.");
    assert.equal(await page.$eval("#labFigs", (el) => el.classList.contains("lab-earlier")), true);

    // A date box given a rule's name says so as it is left, and the run refuses it in the same words.
    await page.fill("#labFrom", "SMA 10/30");
    await page.press("#labFrom", "Tab");
    const said = await text(page, "labDateSaid");
    assert.equal(said, lang === "en" ? "«\u2068SMA 10/30\u2069» is not a date. Write the dates as year-month-day, like 2025-01-05." : "«\u2068SMA 10/30\u2069» تاریخ نیست. تاریخ‌ها رو به شکل سال-ماه-روز بنویس، مثل \u2066۲۰۲۵-۰۱-۰۵\u2069.");
    assert.equal(await page.$eval("#labFrom", (el) => el.getAttribute("aria-invalid")), "true");
    await set(page, { labTf: "M15" });
    await press(page, "labRun");
    assert.equal(await page.$eval("#labRunOut > div", (el) => el.textContent), said);
    await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, `lab-refused-${lang}.png`) });
    await page.fill("#labFrom", "2024-06-03");
    await page.press("#labFrom", "Tab");
    assert.equal(await page.$eval("#labDateSaid", (el) => el.hidden), true);

    // The grid: from, to and step over the boxes.
    await page.click('[data-tab="opt"]');
    const head = await page.$$eval("#labSweeps .labsweephead span", (els) => els.map((e) => e.textContent));
    assert.deepEqual(head, lang === "en" ? ["", "", "from", "to", "step"] : ["", "", "از", "تا", "گام"]);
    await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, `lab-grid-${lang}.png`) });
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  }
});

test("every card's title stands inside its card, no word broken, in both languages, at 1000×700 and 1600×1000", async () => {
  for (const program of [en, fa]) {
    const tab = await openLab(program);
    const { page } = tab;
    for (const [width, height] of [[1000, 700], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      const over = await page.evaluate(() =>
        [...document.querySelectorAll("#lab .labcard")].flatMap((card) => {
          const box = card.getBoundingClientRect();
          const style = getComputedStyle(card);
          const inner = { left: box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft), right: box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight) };
          return [...card.children].flatMap((part) => {
            const words = document.createRange();
            words.selectNodeContents(part);
            return [...words.getClientRects()].filter((r) => r.left < inner.left - 0.5 || r.right > inner.right + 0.5).map((r) => `${part.textContent}: ${Math.round(r.left)}–${Math.round(r.right)} outside ${Math.round(inner.left)}–${Math.round(inner.right)}`);
          });
        }),
      );
      assert.deepEqual(over, [], `${width}×${height}`);
      // A word over two lines ("MetaTrade/r") is no fit either.
      const broken = await page.evaluate(() =>
        [...document.querySelectorAll("#lab .labcard")].flatMap((card) => {
          const found = [];
          const walk = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
          for (let node = walk.nextNode(); node; node = walk.nextNode()) {
            for (const m of node.data.matchAll(/\S+/g)) {
              const word = document.createRange();
              word.setStart(node, m.index);
              word.setEnd(node, m.index + m[0].length);
              const lines = new Set([...word.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
              if (lines.size > 1) found.push(m[0]);
            }
          }
          return found;
        }),
      );
      assert.deepEqual(broken, [], `${width}×${height}`);
      await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, `lab-cards-${program === en ? "en" : "fa"}-${width}.png`) });
    }
    await tab.close();
  }
});
