// The Persian page with no English left in sight: every window and sheet the
// tool bar opens, every tab of the lab and of the trades panel, after a few
// trades, is read for Latin words in its visible text, its choices and its
// box hints, and for a text that mixes Latin and Persian digits. What stays Latin by design passes: symbols, units, timeframes
// and abbreviations (a word in capitals and digits: EURUSD, USD, M15, MT5,
// RSI), file names and folders, code in the code boxes, and the few names
// of other programs and of their menus that a person has to find written as
// they are.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, launchBrowser, openTab, startedAsBefore } from "./harness.mjs";
import { SHOTS, fillStore } from "./fixture-store.mjs";
import { toPine, startFrom } from "../../web/lab/builder.js";
import { convert } from "../../web/pine/pine.js";

// Other programs, their menus and buttons as the Persian text names them,
// and the language's own name on its button.
const NAMES = new Set([
  "Pine",
  "Script",
  "TradingView",
  "ChatGPT",
  "Claude",
  "Navigator",
  "Scripts",
  "Strategy",
  "Tester",
  "Visual",
  "mode",
  "Start",
  "File",
  "Open",
  "Data",
  "Folder",
  "InpHoursShift",
  "English",
  "Telegram",
  "Google",
  // Pine's loops, as the assistant's hints name them.
  "while",
  "for",
]);

let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "fa" } });
  fillStore(program, 10);
  const folder = join(program.profile, "indicators");
  mkdirSync(folder, { recursive: true });
  // A rule as the form starts it, with an average of each kind the form
  // numbers ("... 2"), saved under its English name.
  const rule = startFrom("ma-cross");
  rule.when.push({ left: { kind: "ind", name: "linreg", src: "hl2", args: { len: 9, off: 1 } }, op: "rising", bars: 3 });
  const made = convert(toPine(rule));
  assert.ok(made.ok, made.reason);
  writeFileSync(join(folder, "cross.js"), made.code);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// The Latin words in sight, each with where it stands: text nodes of
// visible elements, the choices of visible lists, the hints of visible boxes.
function latinInSight() {
  const found = [];
  // Capitals and digits, or a file's or a script's name (a dot, a slash, an
  // underscore in it, or a file ending standing alone).
  const byDesign = (word, text) => /^[A-Z0-9%]+$/.test(word.replace(/[^A-Za-z0-9%]/g, "")) || /[.\\/_]/.test(word) || text.trim() === `.${word}`;
  const where = (el) => `${el.closest("[id]")?.id ?? "?"} ${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}`;
  const look = (text, el) => {
    for (const word of String(text).match(/[A-Za-z][A-Za-z0-9%.\\/_-]*/g) ?? []) {
      if (byDesign(word, String(text)) || window.__names.includes(word)) continue;
      found.push(`${where(el)}: ${word} in «${String(text).trim().slice(0, 70)}»`);
    }
  };
  const shown = (el) => el.checkVisibility({ visibilityProperty: true });
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.closest("script,style,textarea,code,pre,.fpathbig") || !shown(el)) continue;
    look(node.data, el);
  }
  for (const select of document.querySelectorAll("select")) {
    if (!shown(select)) continue;
    for (const o of select.querySelectorAll("option,optgroup")) look(o.label || o.textContent, select);
  }
  for (const box of document.querySelectorAll("input[placeholder]")) if (shown(box)) look(box.placeholder, box);
  return found;
}

// The texts in sight that mix Latin and Persian digits, a sentence being
// the text of an element that holds no block of its own. Names written in
// capitals and digits (M15, MT5) are names, not figures.
function mixedDigitsInSight() {
  const found = [];
  const blocks = new Set(["block", "flex", "grid", "table", "table-row", "table-cell", "list-item"]);
  const shown = (el) => el.checkVisibility({ visibilityProperty: true });
  for (const el of document.body.querySelectorAll("*")) {
    if (el.closest("script,style,textarea,code,pre,.fpathbig,canvas,svg") || !shown(el)) continue;
    if ([...el.children].some((c) => blocks.has(getComputedStyle(c).display))) continue;
    const text = el.textContent.replace(/\b[A-Z][A-Z0-9]*[0-9][A-Z0-9]*\b/g, "");
    if (/[0-9]/.test(text) && /[\u06f0-\u06f9]/.test(text)) found.push(`${el.closest("[id]")?.id ?? "?"}: mixed digits in «${el.textContent.trim().slice(0, 90)}»`);
  }
  return found;
}

const read = async (page) => [...(await page.evaluate(latinInSight)), ...(await page.evaluate(mixedDigitsInSight))];

// Closes what is open: the question or sheet in front first.
async function closeAll(page) {
  for (let i = 0; i < 4; i++) {
    const open = await page.evaluate(() => {
      const front = [...document.querySelectorAll(".modal:not(.hidden)")].at(-1);
      if (!front) return false;
      (front.querySelector("header [data-close]") ?? front.querySelector("[data-close]"))?.click();
      return true;
    });
    if (!open) return;
    await page.waitForTimeout(150);
  }
}

test("in Persian no window, sheet or tab shows an English word", { timeout: 240000 }, async () => {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1600, height: 1000 } });
  const { page } = tab;
  try {
    await startedAsBefore(page);
    await page.waitForFunction(() => window.APP?.S?.inst?.symbol === "EURUSD", null, { timeout: 20000 });
    await page.evaluate((names) => {
      window.__names = names;
      document.documentElement.removeAttribute("data-booting");
    }, [...NAMES]);
    // A closed trade, a half-closed one and a pending order.
    await page.evaluate(async () => {
      const { S, trade, stepCandle, closeAll } = window.APP;
      trade(1);
      for (let i = 0; i < 3; i++) await stepCandle(1);
      closeAll();
      trade(-1);
      await stepCandle(1);
    });
    const seen = {};
    const keep = async (name) => (seen[name] = await read(page));
    await keep("page");
    // Each tab is opened, or the test fails: a tab not looked at is no tab without English.
    const opened = (selector) => page.$eval(selector, (el) => el.classList.contains("on"));
    for (const dock of ["open", "pending", "closed", "stats"]) {
      await page.click(`#dock [data-tab="${dock}"]`, { timeout: 5000 });
      assert.equal(await opened(`#dock [data-tab="${dock}"]`), true, `the dock's ${dock} tab opened`);
      await keep(`dock ${dock}`);
    }
    const windows = ["symbolBtn", "btnIndicators", "btnJump", "btnSessions", "btnJournal", "btnAnalysis", "btnBlind", "btnProp", "btnChallenge", "btnSettings", "btnProfile"];
    for (const button of windows) {
      await page.click(`#${button}`);
      await page.waitForTimeout(800);
      await keep(button);
      await closeAll(page);
    }
    await page.click("#btnLab");
    await page.waitForFunction(() => document.querySelector("#labPick option")?.value === "ma_cross" || document.querySelectorAll("#labParams input").length > 0, null, { timeout: 20000 });
    const labTabs = await page.$$eval("#lab [data-tab]", (els) => els.map((b) => b.dataset.tab));
    for (const lab of labTabs) {
      await page.click(`#lab [data-tab="${lab}"]`, { timeout: 5000 });
      assert.equal(await opened(`#lab [data-tab="${lab}"]`), true, `the lab's ${lab} tab opened`);
      await page.waitForTimeout(300);
      await keep(`lab ${lab}`);
    }
    await page.click('#lab [data-tab="form"]');
    await page.screenshot({ path: join(SHOTS, "persian-lab-form.png") });
    // The settings of the rule and the rule's name, in Persian.
    const labels = await page.$$eval("#labParams label", (els) => els.map((e) => e.textContent));
    assert.ok(labels.includes("طول میانگین نمایی ۲"), labels.join(" | "));
    assert.equal(await page.$eval("#labPick", (s) => s.selectedOptions[0].textContent), "تقاطع میانگین‌ها");
    assert.equal(await page.$eval("#bldTitle", (b) => b.value), "قانون من");

    const left = Object.entries(seen).flatMap(([name, words]) => words.map((w) => `${name} — ${w}`));
    assert.deepEqual([...new Set(left)], []);
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await tab.close();
  }
});
