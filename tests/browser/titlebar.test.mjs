// The title bar of the program's own window in Chromium against the real
// program at "?window=native", with a recording stand-in for the window's
// API object: the bar and grips only with the mark, presses on the bar (the
// double press under a fake clock), the grips' places, sizes, cursors and
// edges, and the window's state reports in English and Persian.
//
// Screenshots are kept in build/browser-shots/ for a look.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const WIDTH = 1280;
const HEIGHT = 800;

let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// The window's API object, recording each call in window.__calls.
function recorder() {
  window.__calls = [];
  window.__qvWindow = {
    drag: () => window.__calls.push(["drag"]),
    resize: (edge) => window.__calls.push(["resize", edge]),
    command: (what) => window.__calls.push(["command", what]),
    maximized: () => Promise.resolve(false),
  };
}

async function openWindowPage({ native = true, clock = false } = {}) {
  const url = native ? program.url + "?window=native#k=" + program.key : program.windowUrl;
  const tab = await openTab(browser, url, {
    viewport: { width: WIDTH, height: HEIGHT },
    before: async (page) => {
      if (clock) await page.clock.install({ time: 1_700_000_000_000 });
      await page.addInitScript(recorder);
    },
  });
  await tab.page.waitForFunction(() => Boolean(window.APP));
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  // Time stands still from here, moved only by the test (a little ahead, so
  // a loaded machine has not passed it before the pause arrives).
  if (clock) await tab.page.clock.pauseAt((await tab.page.evaluate(() => Date.now())) + 1000);
  return tab;
}

const calls = (page) => page.evaluate(() => window.__calls.splice(0));

test("the bar and the grips show only in the program's own window", async () => {
  const browserTab = await openWindowPage({ native: false });
  const plain = await browserTab.page.evaluate(() => ({
    bar: getComputedStyle(document.getElementById("titlebar")).display,
    grips: getComputedStyle(document.getElementById("tbgrips")).display,
    state: typeof window.__windowState,
  }));
  assert.deepEqual(plain, { bar: "none", grips: "none", state: "undefined" });
  await browserTab.close();

  const tab = await openWindowPage();
  const shown = await tab.page.evaluate(() => {
    const bar = document.getElementById("titlebar").getBoundingClientRect();
    return {
      height: bar.height,
      width: bar.width,
      grips: getComputedStyle(document.getElementById("tbgrips")).display,
      state: typeof window.__windowState,
      order: [...document.querySelectorAll("#tbgrips > [data-edge]")].map((g) => g.dataset.edge),
      name: document.querySelector("#tbdrag .tbname").textContent,
    };
  });
  assert.deepEqual(shown, {
    height: 32,
    width: WIDTH,
    grips: "block",
    state: "function",
    order: ["3", "6", "1", "2", "4", "5", "7", "8"],
    name: "Tolmar",
  });
  await tab.page.screenshot({ path: join(SHOTS, "titlebar-native.png"), clip: { x: 0, y: 0, width: WIDTH, height: 60 } });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("presses on the bar move the window, and two within 400 ms toggle it", async () => {
  const tab = await openWindowPage({ clock: true });
  const { page } = tab;
  const drag = await page.locator("#tbdrag").boundingBox();
  const press = async (options = {}) => {
    await page.mouse.move(drag.x + 300, drag.y + drag.height / 2);
    await page.mouse.down(options);
    await page.mouse.up(options);
  };
  await calls(page);

  await press();
  await page.clock.runFor(399);
  await press();
  assert.deepEqual(await calls(page), [["drag"], ["command", "max"]]);
  // A third press right after the double press starts a move.
  await press();
  assert.deepEqual(await calls(page), [["drag"]]);

  await page.clock.runFor(400);
  await press();
  await page.clock.runFor(400);
  await press();
  assert.deepEqual(await calls(page), [["drag"], ["drag"]]);

  // Other buttons, and presses on the window's buttons, start nothing.
  await page.clock.runFor(1000);
  await press({ button: "right" });
  await press({ button: "middle" });
  const max = await page.locator("#tbmax").boundingBox();
  await page.mouse.move(max.x + max.width / 2, max.y + max.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(await calls(page), [["command", "max"]]);  // the click only

  for (const [id, what] of [["#tbmin", "min"], ["#tbclose", "close"]]) {
    await page.click(id);
    assert.deepEqual(await calls(page), [["command", what]]);
  }
  await tab.close();
});

test("each grip lies on its edge with its size and cursor and asks for that edge", async () => {
  const tab = await openWindowPage();
  const { page } = tab;
  const expected = {
    3: { x: 8, y: 0, width: WIDTH - 16, height: 4, cursor: "ns-resize" },
    6: { x: 8, y: HEIGHT - 6, width: WIDTH - 16, height: 6, cursor: "ns-resize" },
    1: { x: 0, y: 8, width: 6, height: HEIGHT - 16, cursor: "ew-resize" },
    2: { x: WIDTH - 6, y: 8, width: 6, height: HEIGHT - 16, cursor: "ew-resize" },
    4: { x: 0, y: 0, width: 8, height: 8, cursor: "nwse-resize" },
    5: { x: WIDTH - 8, y: 0, width: 8, height: 8, cursor: "nesw-resize" },
    7: { x: 0, y: HEIGHT - 8, width: 8, height: 8, cursor: "nesw-resize" },
    8: { x: WIDTH - 8, y: HEIGHT - 8, width: 8, height: 8, cursor: "nwse-resize" },
  };
  const found = await page.evaluate(() => {
    const out = {};
    for (const g of document.querySelectorAll("#tbgrips > [data-edge]")) {
      const r = g.getBoundingClientRect();
      out[g.dataset.edge] = { x: r.x, y: r.y, width: r.width, height: r.height, cursor: getComputedStyle(g).cursor };
    }
    return out;
  });
  assert.deepEqual(found, expected);
  await calls(page);
  for (const [edge, box] of Object.entries(expected)) {
    // The grip is what the pointer finds at its middle, above everything else.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await calls(page), [["resize", Number(edge)]], `edge ${edge}`);
  }
  await page.mouse.move(WIDTH / 2, HEIGHT / 2);
  await page.mouse.down({ button: "right" });
  await page.mouse.up({ button: "right" });
  assert.deepEqual(await calls(page), []);
  await tab.close();
});

test("the window's state switches the icon, the grips and the hover text in both languages", async () => {
  const tab = await openWindowPage();
  const { page } = tab;
  const look = () =>
    page.evaluate(() => ({
      zoomed: document.documentElement.classList.contains("zoomed"),
      grips: getComputedStyle(document.getElementById("tbgrips")).display,
      square: getComputedStyle(document.querySelector("#tbmax .tbsquare")).display,
      stack: getComputedStyle(document.querySelector("#tbmax .tbstack")).display,
      title: document.getElementById("tbmax").title,
    }));
  assert.deepEqual(await look(), { zoomed: false, grips: "block", square: "block", stack: "none", title: "Maximise" });
  await page.evaluate(() => window.__windowState(true));
  assert.deepEqual(await look(), { zoomed: true, grips: "none", square: "none", stack: "block", title: "Restore" });
  await page.locator("#titlebar").screenshot({ path: join(SHOTS, "titlebar-zoomed.png") });
  await page.evaluate(() => window.__windowState(false));
  assert.equal((await look()).title, "Maximise");

  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await page.evaluate(() => window.__windowState(1));
  const fa = await look();
  assert.equal(fa.zoomed, true);
  assert.equal(fa.title, "برگردوندن");
  await page.evaluate(() => window.__windowState(0));
  assert.equal((await look()).title, "بزرگ کردن");
  await page.hover("#tbclose");
  await page.locator("#titlebar").screenshot({ path: join(SHOTS, "titlebar-fa-close-hover.png") });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
