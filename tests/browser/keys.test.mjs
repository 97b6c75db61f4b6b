// The keyboard shortcuts and the top bar's fitting in Chromium against the
// real program. The modules the shortcuts drive (replay clock, trading,
// ticket, chart settings, full screen, top-bar menus, style bar) are
// recording stand-ins, so each key's action can be watched.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openTab, eventually, startedAsBefore, standIn } from "./harness.mjs";
import { programForTests, noErrors, drain, SHOTS, pressAs, recordWith, startWidgets } from "./widgets.mjs";

const RECORDED = {
  "clock.js": ["togglePlay", "pause", "stepCandle", "stepBack"],
  "trading.js": ["trade", "closeAll", "render"],
  "ticketui.js": ["openOrderTicket", "toggleDataWindow"],
  "chartsettings.js": ["openChartSettings", "saveChartOpts"],
  "chartmenu.js": ["toggleFull"],
  "toolbar.js": ["escapeTopMenu"],
  "drawui.js": ["showStyleBar"],
};

const run = programForTests();

// `beforeWidgets`: the start stops before the widgets are attached (the
// number fields refuse to start), so a test can attach them itself.
async function openPage({ width = 1280, height = 800, beforeWidgets = false } = {}) {
  const tab = await openTab(run.browser, run.program.windowUrl, {
    viewport: { width, height },
    // The instrument picker is not the subject here: a stand-in takes the search.
    before: async (page) => {
      await recordWith(page, RECORDED);
      await standIn(page, "history");
      if (beforeWidgets) await standIn(page, "numfield", { init: 'throw new Error("stopped before the widgets");' });
    },
  });
  const { page } = tab;
  await page.waitForFunction(() => Boolean(window.APP));
  await startedAsBefore(page);
  // The start stopped on purpose: what it wrote to the console is expected.
  if (beforeWidgets) tab.consoleErrors.length = 0;
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    const chart = window.APP.chart;
    chart.setData(Array.from({ length: 500 }, (_, i) => ({ t: i * 60, o: 1, h: 1, l: 1, c: 1, v: 0, sp: 0 })), null);
    chart.count = 80;
    chart.offset = 0;
    chart.onPan = (offset) => window.__calls.push(["onPan", offset]);
    document.getElementById("btnIndicators").addEventListener("click", () => window.__calls.push(["btnIndicators"]));
    // Whether the browser's own action was kept back, as seen after every
    // handler of the page.
    addEventListener("keydown", (e) => (window.__taken = e.defaultPrevented));
    window.__calls = [];
  });
  return tab;
}

const calls = (page) => drain(page, "__calls");

test("every shortcut reaches its action, and the taken ones keep the browser's own action back", async () => {
  const tab = await openPage();
  const { page } = tab;
  const cases = [
    // [keys, calls, taken]
    ["Space", [["togglePlay"]], true],
    ["ArrowRight", [["pause"], ["stepCandle"], ["render"]], true],
    ["ArrowLeft", [["stepBack"]], true],
    ["b", [["trade", 1]], false],
    ["Shift+B", [["trade", 1]], false],
    ["l", [["trade", 1]], false],
    ["s", [["trade", -1]], false],
    ["c", [["closeAll"]], false],
    ["F9", [["openOrderTicket"]], true],
    ["F8", [["openChartSettings"]], true],
    ["F11", [["toggleFull"]], true],
    ["Home", [["onPan", 500]], true],
    ["PageDown", [["onPan", 420]], true],
    ["End", [["onPan", 0]], true],
    ["PageUp", [["onPan", 80]], true],
    ["PageDown", [["onPan", 0]], true],
    ["PageDown", [["onPan", 0]], true],
    ["Control+g", [["saveChartOpts"], ["render"]], true],
    ["Control+i", [["btnIndicators"]], true],
    ["Control+d", [["toggleDataWindow"]], true],
    ["Control+b", [], false],
    ["Alt+s", [], false],
    ["Delete", [], false],
    ["x", [], false],
  ];
  for (const [keys, expected, taken] of cases) {
    await page.keyboard.press(keys);
    await page.waitForTimeout(20);
    assert.deepEqual(await calls(page), expected, keys);
    assert.equal(await page.evaluate(() => window.__taken), taken, `${keys} taken`);
    // The Indicators button opens its window; the keys after it are tried
    // with no sheet open.
    if (keys === "Control+i") {
      await page.evaluate(async () => {
        (await import("/app.js")).closeModals();
        document.activeElement?.blur();
      });
    }
  }
  assert.deepEqual(
    await page.evaluate(() => [window.APP.chart.opts.grid, window.APP.ctxChart.opts.grid]),
    [false, false],
    "Ctrl+G turns the grid off on both charts",
  );
  await page.keyboard.press("Control+g");
  assert.deepEqual(await page.evaluate(() => [window.APP.chart.opts.grid, window.APP.ctxChart.opts.grid]), [true, true]);
  await calls(page);

  // A selected drawing: Delete and Backspace remove it.
  await page.evaluate(() => {
    const d = window.APP.drawings;
    d.selected = { id: "a" };
    d.removeSelected = () => window.__calls.push(["removeSelected"]);
  });
  for (const key of ["Delete", "Backspace"]) {
    await page.keyboard.press(key);
    assert.deepEqual(await calls(page), [["removeSelected"], ["showStyleBar", null], ["render"]], key);
  }
  noErrors(tab);
  await tab.close();
});

test("held back while typing, with a sheet open and on auto-repeat; the physical keys on a Persian layout", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => {
    document.getElementById("paneTrade").innerHTML =
      '<input id="probeText" type="text"><input id="probeNum" type="number" data-nospin>';
  });

  // Typing: the keys go into the field.
  await page.focus("#probeText");
  await page.keyboard.type("bsc ");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.inputValue("#probeText"), "bsc ");
  await page.focus("#probeNum");
  await page.keyboard.type("12");
  await page.keyboard.press("Space");
  await page.keyboard.press("Home");
  assert.deepEqual(await calls(page), [], "nothing while typing");
  await page.evaluate(() => document.activeElement.blur());

  // A sheet open: nothing but Escape.
  await page.evaluate(() => document.getElementById("sessions").classList.remove("hidden"));
  for (const key of ["Space", "b", "F9", "Control+g", "End"]) await page.keyboard.press(key);
  assert.deepEqual(await calls(page), [], "nothing with a sheet open");
  await page.evaluate(() => document.getElementById("sessions").classList.add("hidden"));
  await page.evaluate(() => document.activeElement.blur());

  // Auto-repeat: one trade for a held B, S or C; a held arrow keeps stepping.
  for (const [key, call] of [
    ["b", ["trade", 1]],
    ["s", ["trade", -1]],
    ["c", ["closeAll"]],
  ]) {
    for (let i = 0; i < 4; i++) await page.keyboard.down(key);
    await page.keyboard.up(key);
    assert.deepEqual(await calls(page), [call], `${key} held`);
  }
  for (let i = 0; i < 3; i++) await page.keyboard.down("ArrowLeft");
  await page.keyboard.up("ArrowLeft");
  assert.deepEqual(await calls(page), [["stepBack"], ["stepBack"], ["stepBack"]]);

  // A Persian layout: the physical B buys, the physical C closes all.
  await pressAs(page, "ذ", "KeyB", 66);
  await pressAs(page, "ز", "KeyC", 67);
  await pressAs(page, "س", "KeyS", 83);
  assert.deepEqual(await calls(page), [["trade", 1], ["closeAll"], ["trade", -1]]);
  noErrors(tab);
  await tab.close();
});

const openSheets = (page) => page.evaluate(() => [...document.querySelectorAll(".modal:not(.hidden)")].map((m) => m.id));

test("Escape closes the sheets; the option list, date sheet, colour sheet or question over one closes alone", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => {
    document.querySelector("#settings .sheet > div").innerHTML =
      '<select id="probeSelect"><option>One</option><option>Two</option><option>Three</option></select>' +
      '<input id="probeDate" type="text" data-date value="2024-02-10">' +
      '<button id="probeColour" type="button">Colour</button>';
  });
  await startWidgets(page);
  const showSettings = () => page.evaluate(() => document.getElementById("settings").classList.remove("hidden"));

  // Two sheets and a field being typed in: all closed, the field left.
  await page.evaluate(() => {
    for (const id of ["settings", "jump"]) document.getElementById(id).classList.remove("hidden");
  });
  await page.focus("#probeDate");
  await page.keyboard.press("Escape");
  assert.deepEqual(await openSheets(page), []);
  assert.equal(await page.evaluate(() => document.activeElement.id), "", "the field lost the focus");
  assert.deepEqual(await calls(page), [["escapeTopMenu"], ["render"]]);

  // Escape while typing in the instrument search closes the picker.
  await page.evaluate(() => document.getElementById("picker").classList.remove("hidden"));
  await page.focus("#pickSearch");
  await page.keyboard.type("eur");
  await page.keyboard.press("Escape");
  assert.deepEqual(await openSheets(page), []);
  assert.notEqual(await page.evaluate(() => document.activeElement.id), "pickSearch");
  await calls(page);

  // An open top-bar menu takes Escape first.
  await showSettings();
  await page.evaluate(() => (window.__answers = { escapeTopMenu: () => true }));
  await page.keyboard.press("Escape");
  assert.deepEqual(await openSheets(page), ["settings"], "the menu closed, the sheet stays");
  assert.deepEqual(await calls(page), [["escapeTopMenu"]]);
  await page.evaluate(() => (window.__answers = {}));

  // The option list over the sheet.
  await page.focus("#probeSelect");
  await page.keyboard.press("Enter");
  assert.ok(await page.evaluate(() => window.APP.selectlist.showing() !== null), "the list opened");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => window.APP.selectlist.showing()), null);
  assert.deepEqual(await openSheets(page), ["settings"], "Escape closed only the list");
  assert.equal(await page.evaluate(() => document.activeElement.id), "probeSelect");

  // The date sheet over the sheet.
  await page.focus("#probeDate");
  await page.keyboard.press("Alt+ArrowDown");
  assert.ok(await page.evaluate(() => window.APP.datefield.showing() !== null), "the date sheet opened");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => window.APP.datefield.showing()), null);
  assert.deepEqual(await openSheets(page), ["settings"], "Escape closed only the date sheet");

  // The colour sheet over the sheet.
  await page.evaluate(async () => {
    const { openPicker } = await import("/widgets/picker.js");
    openPicker(document.getElementById("probeColour"), { name: "Up candles", value: "#26a67b" });
  });
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.querySelector(".pkpop")), null);
  assert.deepEqual(await openSheets(page), ["settings"], "Escape closed only the colour sheet");

  // A question over the sheet.
  await page.focus("#probeSelect");
  const answer = page.evaluate(async () => (await import("/widgets/ask.js")).confirm({ title: "Delete it?", body: "It goes for good." }));
  answer.catch(() => {}); // awaited below; should a step before fail, the page's close ends it quietly
  await page.waitForFunction(() => document.getElementById("ask")?.hidden === false);
  await page.keyboard.press("Escape");
  assert.equal(await answer, false);
  assert.deepEqual(await openSheets(page), ["settings"], "Escape ended only the question");
  assert.equal(await page.evaluate(() => document.activeElement.id), "probeSelect", "the focus went back into the sheet");
  await calls(page);

  // And then the sheet itself.
  await page.keyboard.press("Escape");
  assert.deepEqual(await openSheets(page), []);
  noErrors(tab);
  await tab.close();
});

// ---- The top bar ---------------------------------------------------------------

// A top bar with something for every step to take away.
const BAR =
  '<button class="chip" id="fitA">&#x2630;<span class="lbl">Indicators</span></button>' +
  '<button class="chip">&#x2691;<span class="lbl">Saved runs</span></button>' +
  '<button class="chip">&#x2211;<span class="lbl">Trade Analysis</span></button>' +
  '<select id="fitSpeed"><option>20×</option></select>' +
  '<div class="spacer"></div>' +
  '<span id="clockDate" class="mono">Sat 10 Feb 2024</span>' +
  '<span id="clockTime" class="mono">12:34</span>' +
  '<button id="clockZone" class="mini"><span class="said">New York time</span><span class="tight">NY</span></button>' +
  '<span id="tickMark">ticks</span>' +
  '<div class="spacer"></div>' +
  '<button class="chip"><span class="said">Every market you follow</span><span class="tight">Markets</span></button>' +
  '<button class="chip"><span class="said">Prop challenge rules</span><span class="tight">Prop</span></button>' +
  '<button class="chip canfold">&#x2605;<span class="lbl">Folded away</span></button>' +
  '<button class="chip canfold">&#x2694;<span class="lbl">Challenge</span></button>' +
  '<button class="chip canfold">&#x25D0;<span class="lbl">Blind</span></button>' +
  '<button class="chip canfold">&#x2697;<span class="lbl">Lab</span></button>' +
  '<button class="chip foldmore">&#x22EF;</button>' +
  '<button class="chip">&#x2699;</button>' +
  // What no step makes narrower.
  '<span style="display:inline-block;width:360px;flex:none"></span>';

test("the top bar takes its steps in order as the window narrows and gives them back as it widens", async () => {
  const tab = await openPage({ width: 2200, height: 700, beforeWidgets: true });
  const { page } = tab;
  await page.evaluate((bar) => (document.getElementById("topbar").innerHTML = bar), BAR);
  assert.equal(await page.evaluate(() => window.APP.topfit.fit()), -1, "not attached yet");
  await page.evaluate(() => window.APP.topfit.attach());

  const settled = async () => {
    await page.waitForTimeout(120);
    return page.evaluate(() => window.APP.topfit.showing());
  };
  const widths = [];
  for (let w = 2200; w >= 660; w -= 10) widths.push(w);
  const narrowing = [];
  for (const width of widths) {
    await page.setViewportSize({ width, height: 700 });
    const s = await settled();
    narrowing.push(s.given.length);
    const STEPS = ["fitgap", "fitword", "fitchip", "fitdate", "fitclock", "fitmore"];
    assert.deepEqual(s.given, STEPS.slice(0, s.given.length), `the first steps in order at ${width}`);
    assert.equal(s.fits, s.given.length < 6 || s.scroll <= s.client + 1, `fits at ${width}`);
    if (s.given.length === 2) await page.screenshot({ path: join(SHOTS, "keys-topbar-fitword.png"), clip: { x: 0, y: 0, width, height: 60 } });
  }
  for (let i = 1; i < narrowing.length; i++) assert.ok(narrowing[i] >= narrowing[i - 1], `never fewer steps as it narrows: ${narrowing}`);
  assert.deepEqual([...new Set(narrowing)], [0, 1, 2, 3, 4, 5, 6], "every step taken in turn");

  // Widening gives each step back at the width it was taken: on both sides
  // of every change, widest last.
  const edges = [];
  for (let i = narrowing.length - 1; i > 0; i--) {
    if (narrowing[i] !== narrowing[i - 1]) edges.push([widths[i], narrowing[i]], [widths[i - 1], narrowing[i - 1]]);
  }
  for (const [width, steps] of edges) {
    await page.setViewportSize({ width, height: 700 });
    assert.equal((await settled()).given.length, steps, `widened to ${width}`);
  }

  // What each step hides.
  const hidden = () =>
    page.evaluate(() =>
      ["#clockDate", "#clockTime", "#fitA .lbl", "#clockZone .said", ".canfold", ".foldmore"].map(
        (s) => !document.querySelector(`#topbar ${s}`).checkVisibility(),
      ),
    );
  const at = (n) => widths[narrowing.indexOf(n)];
  await page.setViewportSize({ width: at(0), height: 700 });
  await settled();
  assert.deepEqual(await hidden(), [false, false, false, false, false, true], "the fold button waits");
  await page.setViewportSize({ width: at(2), height: 700 });
  await settled();
  assert.deepEqual(await hidden(), [false, false, true, false, false, true], "the word labels go first");
  await page.setViewportSize({ width: at(3), height: 700 });
  await settled();
  assert.deepEqual(await hidden(), [false, false, true, true, false, true], "then the chips' long words, the zone by its short name");
  await page.setViewportSize({ width: at(4), height: 700 });
  await settled();
  assert.deepEqual(await hidden(), [true, false, true, true, false, true], "only then the date");
  await page.setViewportSize({ width: at(5), height: 700 });
  await settled();
  assert.deepEqual(await hidden(), [true, true, true, true, false, true], "then the clock");
  await page.setViewportSize({ width: at(6), height: 700 });
  await settled();
  assert.deepEqual(await hidden(), [true, true, true, true, true, false], "at last the fold button stands for the folded controls");

  // A longer label put in by a module starts a pass without a resize.
  await page.setViewportSize({ width: at(1), height: 700 });
  assert.equal((await settled()).given.length, 1);
  await page.evaluate(() => (document.querySelector("#fitA .lbl").textContent = "Indicators and every study you have ever loaded"));
  assert.ok(await eventually(async () => (await page.evaluate(() => window.APP.topfit.showing())).given.length > 1, 1000));

  // Nothing fits: six steps, and the bar overflows.
  await page.setViewportSize({ width: 260, height: 700 });
  await settled();
  assert.equal(await page.evaluate(() => window.APP.topfit.fit()), 6);
  const s = await page.evaluate(() => window.APP.topfit.showing());
  assert.equal(s.fits, false);
  assert.ok(s.scroll > s.client);
  noErrors(tab);
  await tab.close();
});
