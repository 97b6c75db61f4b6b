// The lab's ways in and the expert runner, against the real program on a
// temporary profile with fixture minutes: the Lab button, a rule from the
// form saved and chosen, pasted modules refused and added (a replacement
// too large leaving the old one whole), and the expert trading the replay's
// own account, with the lines of whose fault it was.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { execFileSync } from "node:child_process";
import { EXECUTABLE, startProgram, launchBrowser, openTab, startedAsBefore } from "./harness.mjs";
import { SHOTS, minutes } from "./fixture-store.mjs";

const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");

let en;
let fa;
let browser;

async function program(language) {
  const p = await startProgram({ config: { language } });
  const file = join(p.base, "EURUSD.bin");
  writeFileSync(file, minutes(13500 / 1440));
  execFileSync(FILL, ["EURUSD", file], { env: { ...process.env, QUORVANT_DATA: p.data }, encoding: "utf8" });
  mkdirSync(join(p.profile, "indicators"), { recursive: true });
  return p;
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  [en, fa] = await Promise.all([program("en"), program("fa")]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await en?.stop();
  await fa?.stop();
});

async function pressLab(p) {
  const tab = await openTab(browser, p.windowUrl, { viewport: { width: 1400, height: 1000 } });
  await startedAsBefore(tab.page);
  await tab.page.waitForFunction(() => window.APP?.S?.inst?.symbol === "EURUSD" && window.APP.S.m1?.n > 0, null, { timeout: 20000 });
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    // Short candles, so the runs stay well inside the fixture's minutes.
    await (await import("/shell/toolbar.js")).changeTimeframe("M5");
  });
  await tab.page.click("#btnLab");
  await tab.page.waitForFunction(() => !document.getElementById("lab").classList.contains("hidden"));
  return tab;
}

const text = (page, id) => page.$eval(`#${id}`, (el) => el.textContent);
const tabTo = (page, key) => page.click(`#lab [data-tab="${key}"]`);

test("the Lab button opens the lab with the replay's symbol and timeframe; the form adds a rule", async () => {
  const tab = await pressLab(en);
  const { page } = tab;
  assert.equal(await text(page, "expSym"), "EURUSD");
  assert.equal(await text(page, "expTf"), await page.evaluate(() => window.APP.S.tf));
  // The module is imported once: a second press finds the same.
  const first = await page.evaluate(async () => (await import("/lab/labui.js")).lab);
  assert.ok(first);

  await tabTo(page, "form");
  // A rule with no condition is refused.
  await page.click("#bldWhen .bldGone");
  assert.equal(await page.$eval("#bldWhen", (el) => el.textContent), "No condition yet, so it would never enter. Add one.");
  await page.click("#bldAddStrategy");
  assert.match(await text(page, "bldOut"), /^Add at least one condition/);
  // A start, an argument box emptied, then added.
  await page.click('#bldStarts [data-start="ma-cross"]');
  await page.fill("#bldWhen .bldArg >> nth=0", "");
  await page.dispatchEvent("#bldWhen .bldArg >> nth=0", "input");
  assert.match(await page.$eval("#bldPine", (el) => el.value), /ema_len = input\.int\(20,/);
  await page.click("#bldCopy");
  await page.waitForFunction(() => document.getElementById("bldCopy").textContent === "Copied");
  await page.click("#bldAddStrategy");
  await page.waitForFunction(() => document.getElementById("bldOut").textContent !== "" && document.getElementById("labConvOut").textContent !== "");
  assert.equal(await text(page, "bldOut"), "Added. It is chosen below, and the script is on the Pine tab.");
  assert.equal(await page.$eval("#labPick", (s) => s.selectedOptions[0].textContent), "Average cross");
  assert.match(await page.$eval("#labSrc", (el) => el.value), /^\/\/@version=5/);
  await page.click("#labRun");
  await page.waitForFunction(() => /trades? over|never triggered/.test(document.getElementById("labRunOut").textContent), null, { timeout: 60000 });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("pasted modules: refusals, one added and chosen, and a replacement too large leaves the old whole", async () => {
  const tab = await pressLab(en);
  const { page } = tab;
  await tabTo(page, "expert");
  const add = async (code) => {
    await page.fill("#jsCode", code);
    await page.evaluate(() => (document.getElementById("jsOut").textContent = ""));
    await page.click("#jsAdd");
    await page.waitForFunction(() => document.getElementById("jsOut").textContent !== "");
    return text(page, "jsOut");
  };
  assert.equal(await add("const x = 1;"), "It has to be a module that exports STRATEGY with a build function. That is the shape a Pine script is translated into, and the box shows it.");
  assert.match(await add("export const STRATEGY = { key: 'Con', build: () => ({}) };"), /^That key is a name Windows keeps/);
  const good = "export const STRATEGY = {\n  params: [{ key: 'len', label: 'Length', value: 20 }],\n  key: 'mine',\n  label: 'Mine <b>x</b>',\n  build: (bars) => ({ entries: bars.map(() => false), closes: [], exits: [] }),\n};\n";
  assert.equal(await add(good), "Added: \u2068Mine <b>x</b>\u2069. It is chosen below.");
  assert.equal(await page.$eval("#labPick", (s) => s.value), "mine");
  const file = join(en.profile, "indicators", "len.js");
  // Replacing it with a text over 512 KB is refused; the old file stays whole.
  page.once("dialog", () => {});
  const huge = good + "// " + "x".repeat(530 * 1024) + "\n";
  await page.fill("#jsCode", huge);
  await page.evaluate(() => (document.getElementById("jsOut").textContent = ""));
  await page.click("#jsAdd");
  await page.waitForSelector("#ask:not(.hidden), .ask:not(.hidden)", { timeout: 5000 }).catch(() => {});
  await page.getByRole("button", { name: "Replace it" }).click();
  await page.waitForFunction(() => document.getElementById("jsOut").textContent !== "");
  assert.match(await text(page, "jsOut"), /^It did not load: /);
  assert.equal(readFileSync(file, "utf8"), good);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// Runs the expert box's code; answers the output's text.
async function runExpert(page, code, candles = 100) {
  await page.fill("#expCode", code);
  await page.fill("#expBars", String(candles));
  await page.evaluate(() => (document.getElementById("expOut").textContent = ""));
  await page.click("#expRun");
  await page.waitForFunction(() => document.getElementById("expOut").textContent !== "" && !document.getElementById("expRun").disabled, null, { timeout: 120000 });
  return text(page, "expOut");
}

test("the expert trades the replay's account; its faults each give their line", async () => {
  for (const [p, lang] of [
    [en, "en"],
    [fa, "fa"],
  ]) {
    const tab = await pressLab(p);
    const { page } = tab;
    await tabTo(page, "expert");
    assert.match(await page.$eval("#expCode", (el) => el.value), /^\/\/ Your strategy goes here/);
    if (lang === "en") {
      assert.match(await runExpert(page, "ctx.log('<b>x</b>');"), /never asked for a trade/);
      assert.equal(await page.$eval("#expOut .explog", (el) => el.textContent), "<b>x</b>".repeat(20));
      assert.match(await runExpert(page, "ctx.buy(("), /^Code error: Unexpected /);
      assert.equal(await runExpert(page, "if (ctx.i === 7) throw new Error('no');"), "The rule threw at candle 7: no");
      assert.match(await runExpert(page, "ctx.buy(100000);"), /every one was refused: .*That refusal is ours, not your script\./);
    }
    const said = await runExpert(page, "if (ctx.i % 5 === 0 && ctx.pos.count === 0) ctx.buy(0.1, { slPts: 60, tpPts: 60 });", 200);
    assert.ok(await page.evaluate(() => window.APP.S.acc.closed.length > 0), said);
    if (lang === "en") assert.match(said, /^Done — 200 candles\. [1-9]\d* trades\. Net /);
    await page.click("#lab .wmin").catch(() => {});
    await page.evaluate(() => document.getElementById("lab").classList.add("hidden"));
    await page.screenshot({ path: join(SHOTS, `expert-chart-${lang}.png`) });
    await page.click("#btnLab");
    await tabTo(page, "expert");
    await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, `expert-pane-${lang}.png`) });
    // Reset account is refused while a challenge is present.
    await page.evaluate(() => (window.APP.S.challenge = { to: 0 }));
    await page.click("#expReset");
    await page.waitForFunction(() => !document.getElementById("toast").hidden);
    await page.evaluate(() => (window.APP.S.challenge = null));
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  }
});

const TWIN =
  '//@version=5\nstrategy("Twin cross")\nif ta.crossover(ta.sma(close, 5), ta.sma(close, 20))\n    strategy.entry("L", strategy.long)\nif ta.crossunder(ta.sma(close, 5), ta.sma(close, 20))\n    strategy.close("L")\n';

test("Pine: a refused script lists its lines, an indicator is told apart, a second of the same title asks", async () => {
  const tab = await pressLab(en);
  const { page } = tab;
  const dir = join(en.profile, "indicators");
  const twins = () => readdirSync(dir).filter((f) => f.startsWith("twin_cross"));
  const convert = async (source) => {
    await tabTo(page, "build");
    await page.fill("#labSrc", source);
    await page.evaluate(() => (document.getElementById("labConvOut").textContent = ""));
    await page.click("#labConvert");
  };
  const said = async () => {
    await page.waitForFunction(() => document.getElementById("labConvOut").textContent !== "");
    return page.$$eval("#labConvOut > div", (boxes) => boxes.flatMap((b) => (b.children.length && b.className === "joberr" ? [...b.children] : [b]).map((r) => r.textContent)));
  };
  await convert('//@version=5\nstrategy("Bad")\nx = request.security("X", "D", close)\nstrategy.entry("L", strategy.long)\n');
  assert.deepEqual(await said(), ["This script cannot be translated: reads a different symbol, which is not downloaded here", 'line 3: reads a different symbol, which is not downloaded here — x = request.security("X", "D", close)']);
  await convert('//@version=5\nindicator("Line")\nplot(ta.sma(close, 10))\n');
  assert.match((await said()).join(" "), /^That is an indicator, not a strategy/);
  assert.deepEqual(twins(), []);

  await convert(TWIN);
  assert.match((await said()).join(" "), /^Twin cross — /);
  const [first] = twins();
  assert.equal(await page.$eval("#labPick", (s) => s.value), first.replace(/\.js$/, ""));
  // The same title again: "Keep both" saves it under the next free key.
  await convert(TWIN);
  await page.getByRole("button", { name: "Keep both" }).click();
  await said();
  assert.equal(twins().length, 2);
  const second = twins().find((f) => f !== first);
  assert.equal(await page.$eval("#labPick", (s) => s.value), second.replace(/\.js$/, ""));
  // "Replace it" writes over the first and adds no file.
  writeFileSync(join(dir, first), readFileSync(join(dir, first), "utf8") + "// before\n");
  await convert(TWIN);
  await page.getByRole("button", { name: "Replace it" }).click();
  await said();
  assert.deepEqual(twins().sort(), [first, second].sort());
  assert.doesNotMatch(readFileSync(join(dir, first), "utf8"), /\/\/ before/);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("against your trading: the stretch just traded is kept, listed and selected; the comparison shows its head and four blocks", async () => {
  for (const [p, lang] of [
    [en, "en"],
    [fa, "fa"],
  ]) {
    const tab = await pressLab(p);
    const { page } = tab;
    // A rule to compare with, and a stretch traded on the replay's own account.
    await tabTo(page, "build");
    await page.fill("#labSrc", TWIN.replace("Twin cross", `Versus ${lang}`));
    await page.click("#labConvert");
    await page.waitForFunction(() => document.getElementById("labConvOut").textContent !== "");
    await tabTo(page, "expert");
    await runExpert(page, "if (ctx.i % 5 === 0 && ctx.pos.count === 0) ctx.buy(0.1, { slPts: 60, tpPts: 60 });", 200);
    const closed = await page.evaluate(() => window.APP.S.acc.closed.length);
    assert.ok(closed > 0);
    // A kept run counts its open trades beside the closed ones.
    const held = closed + (await page.evaluate(() => window.APP.S.acc.open.length));

    await tabTo(page, "vs");
    await page.selectOption("#labTf", "M5");
    await page.click("#vsSaveHere");
    await page.waitForFunction(() => document.getElementById("vsSession").value !== "", null, { timeout: 20000 });
    const kept = await page.$eval("#vsSession", (s) => ({ value: s.value, label: s.selectedOptions[0].textContent, n: s.options.length }));
    assert.equal(kept.n, 1);
    if (lang === "en") assert.equal(kept.label, `${kept.value} — EURUSD, ${held} trade${held === 1 ? "" : "s"}`);

    await page.click("#vsRun");
    await page.waitForFunction(() => document.querySelectorAll("#vsOut .vsblock").length === 4 || document.querySelector("#vsOut .joberr:only-child"), null, { timeout: 60000 });
    const view = await page.$eval("#vsOut", (out) => ({
      head: out.firstElementChild.textContent,
      headings: [...out.querySelectorAll(".vsblock h4")].map((h) => h.textContent),
      // The rule comes right before the last block.
      ruled: out.querySelector("hr.vsrule")?.nextElementSibling === out.lastElementChild,
      rows: [...out.querySelectorAll(".vsgrid b")].map((b) => b.textContent),
    }));
    assert.match(view.head, /^EURUSD · /);
    assert.ok(view.ruled);
    if (lang === "en") {
      assert.match(view.head, /· M5 · 0\.1 lots, spread \d+, commission \d/);
      assert.match(view.head, new RegExp(`You took ${closed}; the rule took \\d+\\.`));
      assert.deepEqual(view.headings, ["What the rule took and you did not", "What you took and the rule would not", "The same trade, two exits", "And the totals, last"]);
    } else {
      // Figures in Persian digits, in the head and in every block.
      assert.doesNotMatch(view.head.replace(/EURUSD|M5/g, "").replace(/^[^·]*·[^·]*·/, ""), /[0-9]/, view.head);
      for (const v of view.rows) assert.doesNotMatch(v, /[0-9]/, v);
    }
    assert.equal(view.rows.length, 5 + 5 + 6 + 2);
    await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, `lab-versus-${lang}.png`) });
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  }
});

test("the prop button refuses during a shared challenge; the prompt is copied, or selected when the clipboard is refused", async () => {
  const tab = await pressLab(fa);
  const { page } = tab;
  await page.evaluate(() => document.getElementById("lab").classList.add("hidden"));
  await page.evaluate(() => (window.APP.S.challenge = { to: 0 }));
  await page.click("#btnProp");
  await page.waitForFunction(() => !document.getElementById("toast").hidden);
  assert.equal(await text(page, "toast"), "اول چالش مشترک، تمرین کور یا مرور رو تموم کن، بعد این یکی رو شروع کن.");
  await page.evaluate(() => (window.APP.S.challenge = null));
  assert.ok(await page.$eval("#lab", (el) => el.classList.contains("hidden")));

  await page.click("#btnLab");
  await tab.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(fa.windowUrl).origin });
  await tabTo(page, "teach");
  await page.fill("#labIdea", "Buy the first\nhour's breakout");
  await page.dispatchEvent("#labIdea", "input");
  await page.click("#labPromptCopy");
  await page.waitForFunction(() => document.getElementById("labPromptCopy").textContent === "کپی شد");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, await page.$eval("#labPrompt", (el) => el.value));
  assert.match(copied, /^Write a TradingView Pine Script version 5 strategy\./);
  assert.match(copied, /Buy the first\nhour's breakout$/);
  await page.waitForFunction(() => document.getElementById("labPromptCopy").textContent === "کپی کردن پرامپت", null, { timeout: 5000 });

  // Refused: the box is selected whole, for the trader to copy by hand.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
  });
  await page.click("#labPromptCopy");
  await page.waitForFunction(() => document.activeElement?.id === "labPrompt");
  assert.deepEqual(
    await page.$eval("#labPrompt", (el) => [el.selectionStart, el.selectionEnd, el.value.length]),
    await page.$eval("#labPrompt", (el) => [0, el.value.length, el.value.length]),
  );
  assert.equal(await text(page, "labPromptCopy"), "کپی کردن پرامپت");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
