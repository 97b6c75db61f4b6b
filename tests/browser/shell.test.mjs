// The page's core in Chromium against the real program: the module graph, the
// two languages and the two themes switched in place, the typeface, the frame
// of the window at the widths and heights where its rules change, the panes as
// the body classes say, the sizes of the sheets, the layering of sheets,
// question and toast, and local storage refused by the browser.
//
// Screenshots of the main states are kept in build/browser-shots/ for a look.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore } from "./harness.mjs";
import { recordWith } from "./widgets.mjs";

const SHOTS = join(ROOT, "build/browser-shots");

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

// A tab of the page at the given size, started, past its splash (the boot
// takes it away once the start is over) and with its faces loaded.
// The top bar is measured here as laid out, not as fitted to the window:
// the fitting stays unattached.
async function openPage({ width = 1280, height = 800, url = program.windowUrl, before } = {}) {
  const tab = await openTab(browser, url, {
    viewport: { width, height },
    before: async (page) => {
      await recordWith(page, { "topfit.js": ["attach"] });
      await before?.(page);
    },
  });
  await tab.page.waitForFunction(() => Boolean(window.APP));
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return tab;
}

const shot = (page, name, fullPage = false) => page.screenshot({ path: join(SHOTS, `shell-${name}.png`), fullPage });

// Boxes of elements by id (or selector), with whether each is displayed.
const boxes = (page, names) =>
  page.evaluate(
    (names) =>
      Object.fromEntries(
        names.map((name) => {
          const e = document.getElementById(name) || document.querySelector(name);
          const b = e.getBoundingClientRect();
          return [name, { l: b.left, t: b.top, r: b.right, b: b.bottom, w: b.width, h: b.height, shown: e.checkVisibility() }];
        }),
      ),
    names,
  );

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 0.5, `${what}: ${actual}, expected ${expected}`);

const noErrors = (tab) => {
  assert.deepEqual(tab.consoleErrors, [], "console errors");
  assert.deepEqual(tab.pageErrors, [], "uncaught errors");
};

// ---- Modules ----------------------------------------------------------------

// The modules the entry brings in through its static imports, followed file
// by file (dynamic imports are the late modules' way in and are not followed),
// as paths inside web/ ("core/i18n.js").
function staticGraph(entry) {
  const seen = new Set();
  const visit = (path) => {
    if (seen.has(path)) return;
    seen.add(path);
    const source = readFileSync(join(ROOT, "web", path), "utf8");
    const statements = /^\s*(?:import\s+(?:[\w$*\s{},]*?\s+from\s+)?|export\s+(?:\*(?:\s+as\s+[\w$]+)?|\{[^}]*\})\s+from\s+)["'](\.\.?\/[\w./-]+\.js)["']/gm;
    for (const m of source.matchAll(statements)) visit(new URL(m[1], `http://page/${path}`).pathname.slice(1));
  };
  visit(entry);
  return seen;
}

// Loaded only when first needed, never at start.
const LATE = ["pine/pine.js", "lab/against.js", "lab/lab.js", "challenges/propui.js", "shell/clockcard.js", "lab/backtest.js", "lab/builder.js", "challenges/prop.js", "challenges/propview.js"];

test("the page loads every module of the entry's graph, and none of the late ones, without an error", async () => {
  const graph = staticGraph("app.js");
  const CORE = ["i18n", "fmt", "dom", "webmode", "data", "state", "keys", "topfit", "shell", "picker", "selectlist", "segselect", "numfield", "datefield", "ask"];
  const names = new Set([...graph].map((path) => path.split("/").pop()));
  for (const core of CORE) assert.ok(names.has(`${core}.js`), `${core}.js is in the entry's graph`);
  for (const late of LATE) assert.ok(!graph.has(late), `${late} is imported at start`);

  const tab = await openPage();
  const { page } = tab;
  // The user's own indicator modules (custom/) are loaded at start too; they are not page modules.
  const scripts = tab.requests.map((r) => new URL(r.url).pathname.slice(1)).filter((p) => p.endsWith(".js") && !p.startsWith("custom/"));
  assert.deepEqual(new Set(scripts), graph);
  // The news calendar answers 404 until the program has one.
  const failed = program.served().filter((r) => r.status !== 200 && !r.target.startsWith("/api/") && r.target !== "/news.json");
  assert.deepEqual(failed, [], "every page file was served");
  assert.deepEqual(
    await page.evaluate(() => [typeof window.APP, typeof window.APP.S, typeof window.APP.t, typeof window.APP.retranslate]),
    ["object", "object", "function", "function"],
  );
  noErrors(tab);
  await shot(page, "1280x800");
  await tab.close();
});

// ---- Languages ---------------------------------------------------------------

// What the Persian rules touch: translated texts, titles and placeholders,
// the direction of regions, figures, fields and sentences.
function readLanguageState() {
  const css = (sel) => getComputedStyle(document.querySelector(sel));
  const open = document.querySelector('#dockHead [data-tab="open"]');
  const sheet = document.querySelector("#settings .sheet").getBoundingClientRect();
  // Where the title's words and the close button are drawn.
  const words = document.createRange();
  words.selectNodeContents(document.querySelector("#settings .sheet > header b"));
  const title = words.getBoundingClientRect();
  const close = document.querySelector("#settings .sheet > header > .x").getBoundingClientRect();
  return {
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    fa: document.body.classList.contains("fa"),
    chart: document.querySelector("#chartHead .sub").textContent,
    open: open.textContent,
    countKept: open.querySelector("#cntOpen") === window.__count,
    watch: document.querySelector("#paneWatch .pane-head b").textContent,
    addTitle: document.getElementById("watchAdd").title,
    toolsTitle: document.querySelector('#rail [data-pane="tools"]').title,
    filter: document.getElementById("watchFilter").placeholder,
    sheetTitle: document.querySelector("#settings .sheet > header b").textContent,
    raw: document.querySelector("#pickLang p").textContent,
    regions: ["#paneWatch", "#dock", "#paneTrade", "#settings .sheet", "#topbar"].map((s) => css(s).direction),
    figures: ["#fig", "#num", "#mono", "#wrowSym"].map((s) => `${css(s).direction} ${css(s).unicodeBidi}`),
    sentences: ["#said", "#toast"].map((s) => css(s).unicodeBidi),
    symAlign: css("#wrowSym").textAlign,
    // Chromium gives a letter spacing of 0 as "normal".
    monoSpacing: css("#mono").letterSpacing.replace("normal", "0px"),
    font: css("body").fontFamily.split(",")[0].trim(),
    caret: css("#speed").backgroundPositionX.split(",")[0],
    titleFromLeft: title.left - sheet.left,
    titleFromRight: sheet.right - title.right,
    closeFromLeft: close.left - sheet.left,
    stayed: window.__stay === 1,
  };
}

test("English and Persian switch in place: texts, regions right to left, figures left to right", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => {
    window.__stay = 1;
    window.__count = document.getElementById("cntOpen");
    document.getElementById("settings").classList.remove("hidden");
    document.querySelector("#settings .sheet > div").innerHTML =
      '<p id="said" data-raw>Balance <span id="fig" class="figs">1,250.50</span> today</p>' +
      '<input id="num" type="number" value="12.5"> <span id="mono" class="mono">1.08512</span>';
    document.getElementById("watchList").innerHTML =
      '<div class="wrow"><span id="wrowSym" class="sym">EURUSD</span><span class="nm">Euro</span><span class="cov">2015–2024</span></div>';
    document.getElementById("toast").textContent = "Saved.";
  });
  const switchTo = (code) =>
    page.evaluate(async (code) => {
      const i18n = await import("/core/i18n.js");
      i18n.setLanguage(code);
      i18n.apply();
    }, code);

  const english = await page.evaluate(readLanguageState);
  await switchTo("fa");
  const persian = await page.evaluate(readLanguageState);
  await shot(page, "persian-sheet");
  await switchTo("en");
  const back = await page.evaluate(readLanguageState);

  assert.deepEqual(
    {
      lang: persian.lang,
      dir: persian.dir,
      fa: persian.fa,
      chart: persian.chart,
      open: persian.open,
      watch: persian.watch,
      addTitle: persian.addTitle,
      toolsTitle: persian.toolsTitle,
      filter: persian.filter,
      sheetTitle: persian.sheetTitle,
    },
    {
      lang: "fa",
      dir: "ltr",
      fa: true,
      chart: "چارت",
      open: "باز 0",
      watch: "واچ‌لیست",
      addTitle: "افزودن نماد",
      toolsTitle: "ابزارهای رسم",
      filter: "فیلتر",
      sheetTitle: "تنظیمات حساب معاملاتی",
    },
  );
  assert.equal(persian.raw, english.raw, "nothing inside data-raw is translated");
  assert.ok(persian.countKept && persian.stayed, "translated in place, without a reload");
  assert.deepEqual(persian.regions, ["rtl", "rtl", "rtl", "rtl", "ltr"], "regions turn, the document stays left to right");
  assert.deepEqual(persian.figures, Array(4).fill("ltr isolate"));
  assert.deepEqual(persian.sentences, ["plaintext", "plaintext"]);
  assert.equal(persian.symAlign, "right");
  assert.equal(persian.monoSpacing, "0px", "no letter spacing in Persian");
  assert.equal(persian.font, "Vazirmatn");
  assert.equal(persian.caret, "7px", "the select's caret 7 px from the left");
  // At the right end, after the window's icon.
  assert.ok(persian.titleFromRight < 60 && persian.titleFromLeft > 100, `the sheet's title at its right end: ${persian.titleFromRight}`);
  assert.ok(persian.closeFromLeft < 25, `the close button at its left end: ${persian.closeFromLeft}`);

  // The document had no dir before the first switch; it is "ltr" from then on.
  assert.equal(back.dir, "ltr");
  assert.deepEqual({ ...back, dir: english.dir }, english, "switching back restores every English text and rule");
  assert.equal(english.chart, "Chart");
  assert.equal(english.open, "Open 0");
  assert.equal(english.addTitle, "Add an instrument");
  assert.equal(english.filter, "Filter");
  assert.deepEqual(english.regions, Array(5).fill("ltr"));
  assert.equal(english.monoSpacing, "0.2px");
  assert.equal(english.caret, "calc(100% - 7px)", "the select's caret 7 px from the right");
  // At the left end, after the window's icon.
  assert.ok(english.titleFromLeft < 60 && english.closeFromLeft > 300, `the sheet's title at its left end: ${english.titleFromLeft}`);
  noErrors(tab);
  await tab.close();
});

// ---- Themes ------------------------------------------------------------------

function readTheme() {
  const root = getComputedStyle(document.documentElement);
  const css = (sel) => getComputedStyle(document.querySelector(sel));
  return {
    bg: root.getPropertyValue("--bg").trim(),
    field: root.getPropertyValue("--field").trim(),
    scheme: root.colorScheme,
    page: css("body").backgroundColor,
    chart: css("#chartWrap").backgroundColor,
    tile: css("#paneTrade").backgroundColor,
    border: css("#paneTrade").borderTopColor,
    text: css("body").color,
    filter: css("#watchFilter").backgroundColor,
    caret: /fill='%23(\w{6})'/.exec(css("#speed").backgroundImage)?.[1],
    stayed: window.__stay === 1,
  };
}

test("the light and dark themes swap without a reload, fields and caret included", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => (window.__stay = 1));
  const dark = {
    bg: "#0c0d0f",
    field: "rgba(255, 255, 255, 0.055)",
    scheme: "dark",
    page: "rgb(12, 13, 15)",
    chart: "rgb(12, 13, 15)",
    tile: "rgb(27, 29, 32)",
    border: "rgb(70, 75, 84)",
    text: "rgb(235, 235, 236)",
    filter: "rgba(255, 255, 255, 0.055)",
    caret: "464b54",
    stayed: true,
  };
  const light = {
    bg: "#e0e2e3",
    field: "rgba(0, 0, 0, 0.045)",
    scheme: "light",
    page: "rgb(224, 226, 227)",
    chart: "rgb(224, 226, 227)",
    tile: "rgb(243, 244, 244)",
    border: "rgb(183, 186, 189)",
    text: "rgb(33, 35, 36)",
    // The field's colour as drawn: 0.045 of 255 steps of alpha.
    filter: "rgba(0, 0, 0, 0.043)",
    caret: "d8dadd",
    stayed: true,
  };
  // Fields fade to their new colours.
  const settles = async (want) => {
    await eventually(async () => JSON.stringify(await page.evaluate(readTheme)) === JSON.stringify(want), 2000);
    assert.deepEqual(await page.evaluate(readTheme), want);
  };
  await settles(dark);
  await page.evaluate(() => document.documentElement.classList.add("light"));
  await settles(light);
  await shot(page, "light");
  await page.evaluate(() => document.documentElement.classList.remove("light"));
  await settles(dark);
  noErrors(tab);
  await tab.close();
});

// ---- Typeface ----------------------------------------------------------------

test("the three Vazirmatn faces load and swap in; the figure family covers Persian script only", async () => {
  const tab = await openPage();
  const faces = await tab.page.evaluate(() => ({
    checks: [400, 500, 700].map((w) => document.fonts.check(`${w} 13px Vazirmatn`)),
    // The symbol faces packed beside it have a test of their own.
    faces: [...document.fonts]
      .filter((f) => f.family.startsWith("Vazirmatn"))
      .map((f) => `${f.family} ${f.weight} ${f.status} ${f.display} ${f.unicodeRange}`),
  }));
  assert.deepEqual(faces.checks, [true, true, true]);
  assert.deepEqual(faces.faces, [
    "Vazirmatn 400 loaded swap U+0-10FFFF",
    "Vazirmatn 500 loaded swap U+0-10FFFF",
    "Vazirmatn 700 loaded swap U+0-10FFFF",
    "Vazirmatn Fa 400 loaded swap U+600-6FF, U+200C-200D, U+FB50-FDFF, U+FE70-FEFF",
    "Vazirmatn Fa 700 unloaded swap U+600-6FF, U+200C-200D, U+FB50-FDFF, U+FE70-FEFF",
  ]);
  for (const face of ["Regular", "Medium", "Bold"]) {
    assert.ok(program.served().some((r) => r.target === `/fonts/Vazirmatn-${face}.woff2` && r.status === 200), face);
  }
  await tab.close();
});

// ---- The frame at each size ---------------------------------------------------

const FRAME = ["topbar", "tools", "center", "chartWrap", "dockGrip", "dock", "side", "paneWatch", "watchGrip", "paneTrade", "rail"];

// Whether the page scrolls, and on how many rows the top bar's controls lie.
const pageState = (page) =>
  page.evaluate(() => {
    const s = document.scrollingElement;
    // Controls of one row share their middle.
    const middles = [...document.getElementById("topbar").children]
      .filter((e) => e.checkVisibility())
      .map((e) => e.getBoundingClientRect())
      .map((b) => Math.round(b.top + b.height / 2));
    const scrolls = s.scrollHeight > innerHeight || s.scrollWidth > innerWidth;
    // Scripts can scroll a page that the person cannot (focus, scrollIntoView).
    scrollTo(100, 100);
    const moved = scrollX > 0 || scrollY > 0;
    scrollTo(0, 0);
    return { scrolls: scrolls || moved, rows: new Set(middles).size };
  });

test("the frame: tiles 10 px apart, the side column's width, the top bar's height and one row from 641 px", async () => {
  const sizes = [
    // width, side column, top bar
    [1280, 300, 38],
    [1101, 300, 38],
    [1100, 260, 38],
    [901, 260, 38],
    [900, 224, 38],
    [641, 224, 38],
    [640, 224, 76],
    [601, 224, 76],
  ];
  const tab = await openPage();
  const { page } = tab;
  // Tall enough for the watch list's stored 240 px above the trade pane.
  const H = 820;
  for (const [width, sidebar, topbar] of sizes) {
    await page.setViewportSize({ width, height: H });
    // The shell lays the panes out again from a resize observer, at the next frame.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const b = await boxes(page, FRAME);
    const at = `at ${width} px`;
    near(b.topbar.l, 10, `top bar's left ${at}`);
    near(b.topbar.t, 10, `top bar's top ${at}`);
    near(b.topbar.r, width - 10, `top bar's right ${at}`);
    near(b.topbar.h, topbar, `top bar's height ${at}`);
    for (const id of ["tools", "center", "side", "rail"]) {
      near(b[id].t, 10 + topbar + 10, `${id}'s top ${at}`);
      near(b[id].b, H - 10, `${id}'s bottom ${at}`);
    }
    near(b.tools.l, 10, `tools' left ${at}`);
    near(b.tools.w, 44, `tools' width ${at}`);
    near(b.center.l, b.tools.r + 10, `gap after the tools ${at}`);
    near(b.side.l, b.center.r + 10, `gap before the side column ${at}`);
    near(b.side.w, sidebar, `side column ${at}`);
    near(b.rail.l, b.side.r + 10, `gap before the rail ${at}`);
    near(b.rail.w, 38, `rail ${at}`);
    near(b.rail.r, width - 10, `rail's right ${at}`);
    near(b.dock.t, b.chartWrap.b + 10, `gap above the dock ${at}`);
    near(b.dock.h, 210, `dock ${at}`);
    near(b.dock.b, b.center.b, `dock's bottom ${at}`);
    near(b.dockGrip.t, b.chartWrap.b + 2.5, `dock grip in the middle of its gap ${at}`);
    near(b.paneWatch.h, 240, `watch list ${at}`);
    near(b.paneTrade.t, b.paneWatch.b + 10, `gap between the side panes ${at}`);
    near(b.watchGrip.t, b.paneWatch.b + 2.5, `watch grip in the middle of its gap ${at}`);
    near(b.paneTrade.b, b.side.b, `trade pane's bottom ${at}`);
    const state = await pageState(page);
    assert.equal(state.scrolls, false, `nothing scrolls at page level ${at}`);
    assert.equal(state.rows > 1, topbar === 76, `the top bar's rows ${at}: ${state.rows}`);
    if (width === 641 || width === 640) await shot(page, `${width}x${H}`);
  }
  noErrors(tab);
  await tab.close();
});

test("up to 600 px wide the side column goes below the chart, across the width, and the page scrolls", async () => {
  const tab = await openPage({ width: 600, height: 800 });
  const { page } = tab;
  for (const [height, centre] of [
    [800, 0.62 * 800],
    [400, 260],
  ]) {
    await page.setViewportSize({ width: 600, height });
    const b = await boxes(page, FRAME);
    const at = `at 600 × ${height}`;
    near(b.topbar.h, 76, `top bar ${at}`);
    for (const id of ["tools", "center", "rail"]) near(b[id].t, b.topbar.b + 10, `${id} on the first row ${at}`);
    assert.ok(b.tools.r < b.center.l && b.center.r < b.rail.l, `tools, chart, rail in that order ${at}`);
    near(b.center.h, centre, `the middle column's height ${at}`);
    near(b.side.t, b.center.b + 10, `the side column below the chart ${at}`);
    near(b.side.l, 10, `side column's left ${at}`);
    near(b.side.w, 580, `side column across the width ${at}`);
    assert.ok(b.side.h >= 420, `side column at least 420 px high ${at}: ${b.side.h}`);
    assert.ok((await pageState(page)).scrolls, `the page scrolls ${at}`);
    if (height === 800) await shot(page, "600x800", true);
  }
  noErrors(tab);
  await tab.close();
});

test("in the program's own window the title bar takes 32 px above the top bar and the sheets", async () => {
  const tab = await openPage({ url: `${program.url}?window=native#k=${program.key}` });
  const { page } = tab;
  await page.evaluate(() => document.getElementById("settings").classList.remove("hidden"));
  const b = await boxes(page, ["titlebar", "topbar", "tools", "settings"]);
  assert.ok(b.titlebar.shown);
  near(b.titlebar.h, 32, "title bar");
  near(b.topbar.t, 42, "top bar below the title bar");
  near(b.tools.t, 42 + 38 + 10, "main below the top bar");
  near(b.tools.b, 790, "main's bottom");
  near(b.settings.t, 32, "the backdrop leaves the title bar uncovered");
  assert.equal(await page.evaluate(() => document.elementFromPoint(640, 16).closest("body > *").id), "titlebar");
  await tab.close();
});

// ---- Panes --------------------------------------------------------------------

test("the panes show, fold and fill as the body classes say", async () => {
  const tab = await openPage();
  const { page } = tab;
  // The order ticket's pane with its head line, as the ticket draws it.
  await page.evaluate(() => {
    document.getElementById("paneTrade").innerHTML =
      '<div class="pane-head" style="height:30px">Order ticket</div><div id="ticketBody" style="height:200px"></div>';
  });
  const set = (classes, style = "") =>
    page.evaluate(
      ([classes, style]) => {
        document.body.className = classes;
        document.documentElement.style.cssText = style;
      },
      [classes, style],
    );
  const SHOWN = ["tools", "chartWrap", "dockGrip", "dock", "dockBody", "side", "paneWatch", "watchGrip", "paneTrade"];
  const cases = [
    ["", [], (b) => near(b.paneWatch.h, 240, "watch list at --watch")],
    ["no-tools", ["tools"], (b) => near(b.center.l, 10, "the chart takes the tools' place")],
    ["no-watch", ["paneWatch", "watchGrip"], (b) => near(b.paneTrade.t, b.side.t, "the trade pane fills the side column")],
    ["no-trade", ["paneTrade", "watchGrip"], (b) => near(b.paneWatch.b, b.side.b, "the watch list fills the side column")],
    [
      "tradeshut",
      ["watchGrip"],
      (b) => {
        near(b.paneTrade.h, 32, "the trade pane shows its head line only");
        near(b.paneTrade.b, b.side.b, "at the foot of the column");
        near(b.paneWatch.b + 10, b.paneTrade.t, "the watch list fills the rest");
      },
    ],
    ["no-watch no-trade", ["side", "paneWatch", "watchGrip", "paneTrade"], (b) => near(b.rail.l, b.center.r + 10, "the chart takes the column")],
    ["no-watch tradeshut", ["side", "paneWatch", "watchGrip", "paneTrade"]],
    ["no-dock", ["dock", "dockGrip", "dockBody"], (b) => near(b.chartWrap.b, b.center.b, "the chart takes the dock's place")],
    ["dock-shut", ["dockGrip", "dockBody"], (b) => near(b.dock.h, 40, "the dock folds to its head")],
    [
      "dock-full",
      ["chartWrap", "dockGrip"],
      (b) => {
        near(b.dock.t, b.center.t, "the dock fills the middle column");
        near(b.dock.b, b.center.b, "down to its foot");
      },
    ],
    ["blind", ["paneWatch", "watchGrip"]],
    ["", [], (b) => near(b.dock.h, 300, "the dock at --dock"), "--dock: 300px"],
    ["", [], (b) => near(b.paneWatch.h, 104, "the watch list never below 104 px"), "--watch: 60px"],
    [
      "",
      [],
      (b) => {
        assert.ok(b.paneWatch.b + 10 <= b.paneTrade.t + 0.5 && b.paneTrade.b <= b.side.b + 0.5, "a tall watch list shrinks to the column");
        near(b.paneWatch.t, b.side.t, "from the column's top");
      },
      "--watch: 2000px",
    ],
  ];
  for (const [classes, hidden, check, style] of cases) {
    await set(classes, style);
    const b = await boxes(page, [...FRAME, "dockBody"]);
    for (const id of SHOWN) assert.equal(b[id].shown, !hidden.includes(id), `${id} with "${classes}" ${style ?? ""}`);
    check?.(b);
  }

  // What the folds do to the dock's buttons and the blind mode to the rail.
  const looks = () =>
    page.evaluate(() => {
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      const watch = css('#rail [data-pane="watch"]');
      return {
        toggle: css("#dockToggle").transform,
        full: css("#dockFull").color,
        watchSwitch: `${watch.opacity} ${watch.pointerEvents}`,
        accentInk: css("#rail").getPropertyValue("--accent-ink").trim(),
      };
    });
  await set("");
  await page.waitForTimeout(200);
  const plain = await looks();
  await set("dock-shut blind");
  await page.waitForTimeout(200);
  const shut = await looks();
  assert.equal(plain.toggle, "none");
  assert.equal(shut.toggle, "matrix(-1, 0, 0, -1, 0, 0)", "the fold arrow turns 180 degrees");
  assert.equal(plain.watchSwitch, "1 auto");
  assert.equal(shut.watchSwitch, "0.35 none", "the watch switch fades and takes no pointer");
  await set("dock-full");
  await page.waitForTimeout(200);
  assert.equal((await looks()).full, "rgb(56, 126, 195)", "the fill button is coloured as on");
  assert.notEqual(plain.full, "rgb(56, 126, 195)");
  noErrors(tab);
  await tab.close();
});

test("the grips are 5 px resize strips that show themselves under the pointer", async () => {
  const tab = await openPage();
  const { page } = tab;
  const grip = (id) =>
    page.evaluate((id) => {
      const e = document.getElementById(id);
      const b = e.getBoundingClientRect();
      const css = getComputedStyle(e);
      const line = getComputedStyle(e, "::after");
      return {
        x: b.left + b.width / 2,
        y: b.top + b.height / 2,
        h: b.height,
        cursor: css.cursor,
        background: css.backgroundColor,
        line: `${line.width} ${line.height} ${line.backgroundColor} ${line.opacity}`,
      };
    }, id);
  const dock = await grip("dockGrip");
  const watch = await grip("watchGrip");
  assert.deepEqual([dock.h, dock.cursor, watch.h, watch.cursor], [5, "ns-resize", 5, "ns-resize"]);
  assert.equal(dock.line, "46px 3px rgb(70, 75, 84) 0", "the dock's handle line waits unseen");
  assert.equal(watch.background, "rgba(0, 0, 0, 0)");

  await page.mouse.move(dock.x, dock.y);
  assert.ok(await eventually(async () => (await grip("dockGrip")).line === "46px 3px rgb(70, 75, 84) 1", 2000), (await grip("dockGrip")).line);
  await page.mouse.move(watch.x, watch.y);
  assert.ok(await eventually(async () => (await grip("watchGrip")).background === "rgb(50, 120, 189)", 2000), (await grip("watchGrip")).background);
  await tab.close();
});

// (The ticket's account panel sheds its parts by the room its pane has,
// measured: the layout tests hold it, on the real ticket.)
test("narrow windows shed the positions' columns; wide ones name the profile", async () => {
  const tab = await openPage();
  const { page } = tab;
  // A positions row, in the classes the style sheets answer.
  await page.evaluate(() => {
    document.getElementById("dockBody").innerHTML =
      '<table><tr><td class="col-time">12:00<span class="second">1 Mar</span></td><td class="col-pct">1.2%</td></tr></table>';
    document.getElementById("barWho").textContent = "Sara";
  });
  const shown = () =>
    page.evaluate(() => {
      const on = (sel) => document.querySelector(sel).checkVisibility();
      return { columns: [".col-time .second", ".col-pct", ".col-time", "#barWho"].filter(on) };
    });
  await page.setViewportSize({ width: 1280, height: 700 });
  await shot(page, "1280x700");

  for (const [width, columns] of [
    [1650, [".col-time .second", ".col-pct", ".col-time", "#barWho"]],
    [1649, [".col-time .second", ".col-pct", ".col-time"]],
    [1241, [".col-time .second", ".col-pct", ".col-time"]],
    [1240, [".col-pct", ".col-time"]],
    [1121, [".col-pct", ".col-time"]],
    [1120, [".col-time"]],
    [1001, [".col-time"]],
    [1000, []],
  ]) {
    await page.setViewportSize({ width, height: 800 });
    assert.deepEqual((await shown()).columns, columns, `at ${width} px wide`);
  }
  await tab.close();
});

// ---- Sheets -------------------------------------------------------------------

// The markup of the question, as the question module builds it.
const QUESTION =
  '<div class="sheet"><header><b id="askTitle">Delete it?</b><button id="askX" class="x">✕</button></header>' +
  '<div class="askbody"><p id="askBody">It goes for good.</p><input id="askInput" hidden><div id="askChips" class="askchips"></div></div>' +
  '<footer><button id="askOk" class="primary">Delete</button><button id="askNo" class="chip">Keep</button></footer></div>';

function addQuestion(markup) {
  const ask = document.createElement("div");
  ask.id = "ask";
  ask.className = "ask";
  ask.setAttribute("role", "dialog");
  ask.setAttribute("aria-modal", "true");
  ask.innerHTML = markup;
  document.body.append(ask);
}

test("the sheets' sizes at 1280 × 800 and 320 px wide", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(addQuestion, QUESTION);
  // Each sheet filled with more than fits, so the height shows its limit.
  const measure = (ids) =>
    page.evaluate((ids) => {
      const out = {};
      for (const id of ids) {
        const modal = document.getElementById(id);
        modal.classList.remove("hidden");
        const body = modal.querySelector(".sheet > :not(header)");
        body.innerHTML = '<div style="height:3000px"></div>';
        const b = modal.querySelector(".sheet").getBoundingClientRect();
        out[id] = { w: b.width, h: b.height, l: b.left, r: b.right, reach: modal.scrollWidth };
        modal.classList.add("hidden");
      }
      return out;
    }, ids);
  const sizes = {
    // sheet: [width, height] at 1280 × 800
    sessions: [360, 0.78 * 800],
    ask: [380, 0.78 * 800],
    picker: [620, 0.74 * 800],
    chalResult: [620, 0.74 * 800],
    lab: [860, 0.88 * 800],
    journal: [1180, 0.88 * 800],
    analysis: [900, 0.82 * 800],
    chartSettings: [720, 0.88 * 800],
    settings: [560, 0.78 * 800],
    jump: [760, 0.78 * 800],
    indicators: [640, 0.7 * 800],
    indSetup: [860, 0.78 * 800],
    fibSetup: [420, 0.78 * 800],
    challenge: [560, 0.74 * 800],
    prop: [780, 0.78 * 800],
    shotShow: [0.96 * 1280, 0.92 * 800],
    reviewCard: [860, 800 - 32],
    support: [400, 0.78 * 800],
    welcome: [400, 800],
  };
  const got = await measure(Object.keys(sizes));
  for (const [id, [w, h]] of Object.entries(sizes)) {
    near(got[id].w, w, `${id}'s width`);
    near(got[id].h, h, `${id}'s height`);
  }
  near(got.welcome.r, 1280, "the welcome sheet against the right edge");

  // Maximised, any sheet takes 96% × 94%.
  const maxed = await page.evaluate(() => {
    const out = [];
    for (const id of ["journal", "lab", "analysis", "prop", "sessions"]) {
      const modal = document.getElementById(id);
      modal.classList.remove("hidden");
      const sheet = modal.querySelector(".sheet");
      sheet.classList.add("maxed");
      const b = sheet.getBoundingClientRect();
      out.push([id, b.width, b.height]);
      sheet.classList.remove("maxed");
      modal.classList.add("hidden");
    }
    return out;
  });
  for (const [id, w, h] of maxed) {
    near(w, 0.96 * 1280, `${id} maximised, width`);
    near(h, 0.94 * 800, `${id} maximised, height`);
  }

  // Narrow: panels keep 300 px (600 px wide ones) and the backdrop scrolls.
  await page.setViewportSize({ width: 320, height: 640 });
  const narrow = await measure(["sessions", "picker", "lab", "welcome"]);
  near(narrow.sessions.w, 300, "a sheet keeps 300 px");
  near(narrow.picker.w, 600, "a wide sheet keeps 600 px");
  near(narrow.lab.w, 600, "a huge sheet keeps 600 px");
  for (const id of ["picker", "lab"]) {
    assert.ok(narrow[id].l >= 0 && narrow[id].reach >= 600, `the backdrop scrolls over all of ${id}: ${JSON.stringify(narrow[id])}`);
  }
  near(narrow.welcome.w, 0.92 * 320, "the welcome sheet keeps to 92%");
  noErrors(tab);
  await tab.close();
});

test("layering: option lists over the colour sheet over the toast over the question over the sheets in their order", async () => {
  const tab = await openPage();
  const { page } = tab;
  // Everything open at once, each covering the point where the toast shows.
  await page.evaluate(addQuestion, QUESTION);
  const layers = await page.evaluate(async () => {
    // Only the drawing order is looked at here: the focus manager, which
    // would make all but the front window inert (and so unreachable to the
    // pointer), is stopped.
    (await import("/core/crash.js")).holdFocusInWindows(false);
    for (const id of ["settings", "indSetup", "cardMake", "reviewCard", "avatarPick", "shotShow"]) {
      document.getElementById(id).classList.remove("hidden");
    }
    const toast = document.getElementById("toast");
    toast.textContent = "Saved.";
    toast.hidden = false;
    toast.style.pointerEvents = "auto";
    const t = toast.getBoundingClientRect();
    const x = t.left + t.width / 2;
    const y = t.top + t.height / 2;
    for (const [id, cls] of [
      ["probeColour", "pkpop"],
      ["probeList", "optlist"],
    ]) {
      const e = document.createElement("div");
      e.id = id;
      e.className = cls;
      e.style.cssText = `position:fixed;left:${x - 20}px;top:${y - 5}px;width:40px;height:10px`;
      document.body.append(e);
    }
    // Take the front one away, one after another.
    const order = [];
    for (;;) {
      const front = document.elementFromPoint(x, y)?.closest("body > *");
      if (!front || front.tagName === "MAIN") break;
      order.push(`${front.id} ${getComputedStyle(front).zIndex}`);
      front.style.display = "none";
    }
    return order;
  });
  assert.deepEqual(layers, [
    "probeList 320",
    "probeColour 120",
    "toast 90",
    "ask 80",
    "shotShow 72",
    "avatarPick 70",
    "reviewCard 60",
    "cardMake 60",
    "indSetup 56",
    "settings 50",
  ]);
  noErrors(tab);
  await tab.close();
});

// ---- Storage refused ------------------------------------------------------

test("with browser storage refused, what the page keeps reads back for its life and is gone after a reload", async () => {
  const refuse = (page) =>
    page.addInitScript(() => {
      for (const name of ["localStorage", "sessionStorage"]) {
        Object.defineProperty(window, name, {
          configurable: true,
          get() {
            throw new DOMException("The operation is insecure.", "SecurityError");
          },
        });
      }
    });
  const tab = await openPage({ before: refuse });
  const { page } = tab;
  const kept = await page.evaluate(() => {
    // What the page itself kept while it started is not this test's. Keys
    // the settings mirror never sends, so nothing brings them back but the
    // page's own storage.
    localStorage.clear();
    localStorage.setItem("profile.avatar.v1", JSON.stringify({ tools: 0 }));
    localStorage.setItem("qv.web.lang.v1", 60);
    return {
      layout: JSON.parse(localStorage.getItem("profile.avatar.v1")),
      tf: localStorage.getItem("qv.web.lang.v1"),
      keys: Object.keys(localStorage),
      length: localStorage.length,
      first: localStorage.key(0),
      missing: localStorage.getItem("qv.pauseat.v1"),
    };
  });
  assert.deepEqual(kept, {
    layout: { tools: 0 },
    tf: "60",
    keys: ["profile.avatar.v1", "qv.web.lang.v1"],
    length: 2,
    first: "profile.avatar.v1",
    missing: null,
  });

  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  assert.deepEqual(
    await page.evaluate(() => [
      localStorage.getItem("profile.avatar.v1"),
      localStorage.getItem("qv.web.lang.v1"),
      Object.keys(localStorage).filter((k) => k === "profile.avatar.v1" || k === "qv.web.lang.v1"),
    ]),
    [null, null, []],
  );
  noErrors(tab);
  await tab.close();
});
