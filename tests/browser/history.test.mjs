// The instrument picker, the download sheet and the downloads panel in
// Chromium against the real program: the picker's groups, limit and
// overflow, folding, search in Persian, the wait for the history servers'
// offer; a download of a direct instrument from a fake of the public
// archives, through to the instrument opening; a download answered with
// garbage; the picker in web mode; and the offer of a fake history server
// reaching the picker.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, startProgram, launchBrowser, openTab, eventually, noMarketOpens, bothSidePanes } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const HELPERS = join(dirname(EXECUTABLE), "tests");
const at = (iso) => Date.parse(iso) / 1000;

let browser;
const stops = [];

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const stop of stops.reverse()) await stop();
});

// A helper program of the tests (a fake server): started, its first line of
// output read, stopped by closing its input when the file's tests are done.
async function helper(name, args) {
  const child = spawn(join(HELPERS, name), args, { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const line = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.setEncoding("utf8").on("data", (s) => {
      out += s;
      if (out.includes("\n")) resolve(out.slice(0, out.indexOf("\n")).trim());
    });
    exited.then((code) => reject(new Error(`${name} ended (${code}) before it said where it is`)));
  });
  stops.push(async () => {
    child.stdin.end();
    await exited;
  });
  return line;
}

async function program(options) {
  const held = await startProgram(options);
  stops.push(() => held.stop());
  return held;
}

// A fake of the public archives serving the exchange's minutes of BTCUSDT
// from September 2026, every answer after `pace` seconds: the environment
// that points a program at it.
async function archives(...more) {
  const line = await helper("tolmar_fake_archive", ["--binance", "BTCUSDT:spot:2026-09:0.01", ...more]);
  assert.match(line, /^QUORVANT_ARCHIVES=/);
  return { QUORVANT_ARCHIVES: line.slice("QUORVANT_ARCHIVES=".length) };
}

// A started page with no market open; `window.__h` is the history module.
async function openPage(held, { before, width = 1300, height = 820 } = {}) {
  const tab = await openTab(browser, held.windowUrl, {
    viewport: { width, height },
    before: async (page) => {
      await noMarketOpens(page);
      await before?.(page);
    },
  });
  await tab.page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await bothSidePanes(tab.page);
  await tab.page.evaluate(async () => {
    await document.fonts.ready;
    window.__h = await import("/history/history.js");
  });
  return tab;
}

const shoot = (page, name) => page.screenshot({ path: join(SHOTS, `history-${name}.png`) });

// What the picker shows: each group with its header, rows and overflow line.
const picker = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById("picker").classList.contains("hidden"),
    fail: document.querySelector("#pickList > .pickfail")?.textContent ?? null,
    nothing: document.querySelector("#pickList > .nothing")?.textContent ?? null,
    groups: [...document.querySelectorAll("#pickList > .pickshelf")].map((g) => ({
      group: g.dataset.group,
      head: g.querySelector(".pickhead").textContent,
      shut: g.classList.contains("shut"),
      rowsShown: [...g.querySelectorAll(".pickrow")].filter((r) => r.checkVisibility()).length,
      more: g.querySelector(".more")?.textContent ?? null,
      rows: [...g.querySelectorAll(".pickrow")].map((r) => ({
        sym: r.dataset.sym,
        on: r.classList.contains("on"),
        star: r.querySelector(".pickstar").textContent,
        cov: r.querySelector(".cov").textContent.replace(/[\u2066\u2069]/g, ""),
        buttons: [...r.querySelectorAll(".pickacts button")].map((b) => [b.textContent, b.disabled]),
        note: r.querySelector(".jobnote")?.textContent ?? null,
        err: r.querySelector(".joberr")?.textContent ?? null,
      })),
    })),
  }));

const rowOf = (view, sym) => view.groups.flatMap((g) => g.rows).find((r) => r.sym === sym);

// What the downloads panel shows.
const panel = (page) =>
  page.evaluate(() => {
    const p = document.getElementById("dlPanel");
    if (!p) return null;
    const area = document.getElementById("chartWrap").getBoundingClientRect();
    const box = p.getBoundingClientRect();
    return {
      shown: p.checkVisibility(),
      head: p.querySelector(".dlhead b").textContent,
      rows: [...p.querySelectorAll(".dlrow")].map((r) => ({
        sym: r.dataset.sym,
        bad: r.classList.contains("bad"),
        pct: r.querySelector(".dlpct").textContent,
        bar: r.querySelector(".dlbar > i").style.width,
        why: r.querySelector(".dlwhy")?.textContent ?? null,
      })),
      inside: {
        left: box.left - area.left,
        right: area.right - box.right,
        top: box.top - area.top,
        bottom: area.bottom - box.bottom,
      },
    };
  });

const toastText = (page) => page.evaluate(() => (document.getElementById("toast").hidden ? "" : document.getElementById("toast").textContent));

// ---- The picker over an instrument list of the test's own -----------------------

// 61 forex pairs (two downloaded), a metal and an index from the history
// servers (offered once `offer.here`), and a direct coin.
function listing(offer) {
  const fx = Array.from({ length: 61 }, (_, i) => ({
    symbol: `FX${String(i).padStart(2, "0")}`,
    name: `Pair ${i}`,
    group: "forex",
    bars: i === 5 || i === 40 ? 1_250_400 : 0,
    first: i === 5 || i === 40 ? at("2019-02-01T00:00:00Z") : null,
    last: i === 5 || i === 40 ? at("2024-11-30T00:00:00Z") : null,
    offered: offer.here && i !== 3,
    offered_first: at("2010-01-01T00:00:00Z"),
    offered_last: at("2024-12-01T00:00:00Z"),
    offered_bytes: 42_000_000,
    offered_bars: 5_000_000,
  }));
  fx[0].symbol = "EURUSD";
  fx[1].symbol = "EURGBP";
  return [
    ...fx,
    {
      symbol: "XAUUSD",
      name: "Gold",
      group: "metals",
      bars: 0,
      offered: offer.here,
      offered_first: at("2003-05-01T00:00:00Z"),
      offered_last: at("2024-12-01T00:00:00Z"),
      offered_bars: 5_640_000,
      offered_bytes: 1_234_000_000,
    },
    { symbol: "BTCUSD", name: "Bitcoin", group: "crypto", bars: 0, direct: true, offered: true, offered_first: at("2017-08-01T00:00:00Z"), offered_last: at("2026-12-01T00:00:00Z"), offered_bytes: 310_000_000, offered_bars: 4_800_000, seconds_floor: 30, seconds_per_year: 20, years_available: 10 },
    { symbol: "US500", name: "S&P 500", group: "indices", bars: 0, offered: false },
  ];
}

const routeList = (offer) => (page) =>
  page.route(/\/api\/instruments$/, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ instruments: listing(offer) }) }),
  );

test("the picker: groups, the limit and its overflow line, folding, stars, the offer's wait and the download sheet", async () => {
  const held = await program({ config: { language: "en" } });
  const offer = { here: false };
  const tab = await openPage(held, { before: routeList(offer) });
  const { page } = tab;
  // The boot's wait gives way to a short one.
  await page.evaluate(() => {
    window.__settled = window.__h.settleOffered(2);
    window.__h.openPicker();
  });
  let view = await picker(page);
  assert.equal(view.shown, true);
  assert.deepEqual(view.groups.map((g) => g.group), ["forex", "metals", "crypto", "indices"]);
  const [forex] = view.groups;
  assert.equal(forex.head, "forex61 instruments");
  assert.equal(forex.rows.length, 60);
  assert.equal(forex.more, "61 available — type to find one");
  assert.deepEqual(forex.rows.slice(0, 4).map((r) => r.sym), ["FX05", "FX40", "EURUSD", "EURGBP"], "downloaded first, then catalogue order");
  assert.equal(forex.rows.at(-1).sym, "FX59");
  assert.equal(rowOf(view, "FX05").cov, "2019-02 → 2024-11  1,250k bars");
  assert.deepEqual(rowOf(view, "FX05").buttons, [["Open", false], ["—", true]]);
  assert.equal(rowOf(view, "US500").cov, "Checking…");
  assert.equal(rowOf(view, "BTCUSD").cov, "2017-08 → 2026-12  310 MB");
  assert.deepEqual(rowOf(view, "BTCUSD").buttons, [["Download", false]]);

  // After the last try without the offer: not known yet, and the line to ask again.
  await page.evaluate(() => window.__settled);
  view = await picker(page);
  assert.equal(view.fail, "The history server did not answer, so the list of downloads is not here yet. Check again");
  assert.equal(rowOf(view, "US500").cov, "not known yet");
  assert.equal(rowOf(view, "XAUUSD").cov, "not known yet");
  await shoot(page, "picker-not-known");

  // A group folds at once and stays folded through a search.
  await page.click('.pickshelf[data-group="forex"] > .pickhead');
  view = await picker(page);
  assert.deepEqual([view.groups[0].shut, view.groups[0].rowsShown], [true, 0]);
  await page.fill("#pickSearch", "fx1");
  view = await picker(page);
  assert.deepEqual(view.groups.map((g) => [g.group, g.shut, g.head]), [["forex", true, "forex10 instruments"]]);
  await page.fill("#pickSearch", "fx10");
  view = await picker(page);
  assert.deepEqual(view.groups.map((g) => [g.group, g.head]), [["forex", "forex1 instrument"]]);
  await page.fill("#pickSearch", "nothing like it");
  assert.equal((await picker(page)).nothing, "Nothing matches");
  await page.fill("#pickSearch", "");
  await page.click('.pickshelf[data-group="forex"] > .pickhead');
  assert.equal((await picker(page)).groups[0].rowsShown, 60);

  // The star pins and unpins in place.
  const star = '.pickrow[data-sym="FX05"] .pickstar';
  assert.equal(await page.textContent(star), "☆");
  await page.click(star);
  assert.equal(await page.textContent(star), "★");
  assert.equal(await page.evaluate(async () => (await import("/shell/shell.js")).isWatched("FX05")), true);
  await page.hover(star);
  assert.ok(await eventually(async () => (await page.textContent("#tooltip")) === "Remove from watchlist"), "its tooltip follows");
  await page.click(star);
  assert.equal(await page.textContent(star), "☆");
  assert.equal((await picker(page)).shown, true, "the star opens nothing");

  // Asked again, with the offer there this time: "Checking…" until it arrives.
  offer.here = true;
  await page.click("#pickList > .pickfail > .chip");
  view = await picker(page);
  assert.equal(view.fail, null);
  assert.equal(rowOf(view, "US500").cov, "Checking…");
  assert.ok(await eventually(async () => rowOf(await picker(page), "XAUUSD").cov !== "Checking…", 8000));
  view = await picker(page);
  assert.equal(rowOf(view, "XAUUSD").cov, "2003-05 → 2024-12  1.2 GB");
  assert.deepEqual(rowOf(view, "XAUUSD").buttons, [["Download", false]]);
  assert.deepEqual(rowOf(view, "FX05").buttons, [["Open", false], ["Update", false]]);
  assert.equal(rowOf(view, "US500").cov, "not available yet");
  assert.deepEqual(rowOf(view, "US500").buttons, [["—", true]]);
  await shoot(page, "picker");

  // A job's share, stage and sentence in its row.
  view = await page.evaluate(() => {
    const S = window.APP.S;
    S.jobs = {
      FX05: { symbol: "FX05", finished: false, ok: false, total: 0, done: 0, message: "" },
      EURUSD: { symbol: "EURUSD", finished: false, ok: false, total: 8, done: 3, message: "downloading" },
      EURGBP: { symbol: "EURGBP", finished: true, ok: false, total: 8, done: 3, message: "<b>not markup</b>" },
      FX02: { symbol: "FX02", finished: true, ok: false, total: 8, done: 3, message: "" },
    };
    window.__h.buildPicker("");
    return null;
  });
  view = await picker(page);
  assert.deepEqual(rowOf(view, "FX05").buttons, [["Open", false], ["…", true]]);
  assert.deepEqual([rowOf(view, "EURUSD").buttons, rowOf(view, "EURUSD").note], [[["38%", true]], "downloading"]);
  assert.deepEqual([rowOf(view, "EURGBP").err, rowOf(view, "EURGBP").buttons], ["<b>not markup</b>", [["Download", false]]]);
  assert.equal(rowOf(view, "FX02").err, "the download failed");
  assert.equal(await page.locator("#pickList b:text('not markup')").count(), 0, "a server's words are text");
  await page.evaluate(() => {
    window.APP.S.jobs = {};
    window.__h.buildPicker("");
  });

  // A row without history opens the download sheet.
  await page.click('.pickrow[data-sym="XAUUSD"] .nm');
  const sheet = await page.evaluate(() => ({
    shown: !document.getElementById("getdata").classList.contains("hidden"),
    title: document.getElementById("getTitle").textContent,
    blurb: document.getElementById("getBlurb").textContent.replace(/[\u2066\u2069]/g, ""),
    note: document.getElementById("getNote").textContent,
    choice: [...document.querySelectorAll("#getChoices .choice.on > span")].map((s) => s.textContent),
    getting: window.APP.S.getting,
  }));
  assert.deepEqual(sheet, {
    shown: true,
    title: "Download XAUUSD",
    blurb: "Gold — 2003-05-01 to 2024-12-01, 5.6 million minutes.",
    note: "Downloaded once and kept. Later downloads only add what is new.",
    choice: ["1.2 GB", "about 14 minutes"],
    getting: "XAUUSD",
  });
  await shoot(page, "download-sheet");
  await page.evaluate(() => window.__h.askDownload("BTCUSD"));
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll("#getChoices .choice.on > span")].map((s) => s.textContent)),
    ["310 MB", "about 3 minutes"],
    "a direct one by its years: 20 s × 10",
  );

  // Not on offer: a refusal.
  await page.evaluate(() => window.__h.askDownload("US500"));
  assert.equal(await toastText(page), "\u2066US500\u2069 is not available yet");
  assert.equal(await page.evaluate(() => document.getElementById("toast").classList.contains("refuse")), true);

  // While the program is away (its heartbeat unanswered) the offer's tries
  // wait rather than run out: once it answers again, the offer comes.
  await page.evaluate(() => document.getElementById("getdata").classList.add("hidden"));
  offer.here = false;
  await page.route(/\/api\/alive/, (route) => route.abort());
  await page.evaluate(async () => {
    const data = await import("/core/data.js");
    for (let k = 0; k < data.GONE_AFTER; k++) data.noteNoAnswer();
    window.__away = window.__h.settleOffered(2);
  });
  // longer than the two tries would take
  await new Promise((r) => setTimeout(r, 4500));
  assert.equal(await page.evaluate(async () => (await import("/core/data.js")).serverAnswering()), false, "still away");
  offer.here = true;
  await page.unroute(/\/api\/alive/);
  await page.evaluate(() => window.__away);
  await page.evaluate(() => window.__h.openPicker());
  view = await picker(page);
  assert.equal(view.fail, null, "not given up while the program was away");
  assert.equal(rowOf(view, "XAUUSD").cov, "2003-05 → 2024-12  1.2 GB");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the picker in Persian: its texts, and a search with Persian words, digits and Arabic letters", async () => {
  const held = await program({ config: { language: "fa" } });
  const tab = await openPage(held, { before: routeList({ here: true }) });
  const { page } = tab;
  await page.evaluate(() => window.__h.openPicker());
  let view = await picker(page);
  assert.equal(view.groups[0].head, "فارکس۶۱ نماد");
  assert.equal(view.groups[0].more, "۶۱ نماد هست — تایپ کن تا پیداش کنی");
  assert.equal(rowOf(view, "FX05").cov, "۲۰۱۹-۰۲ → ۲۰۲۴-۱۱  ۱,۲۵۰ هزار کندل");
  assert.deepEqual(rowOf(view, "FX05").buttons, [["باز", false], ["به‌روزرسانی", false]]);
  assert.equal(await page.getAttribute("#pickSearch", "placeholder"), "جستجوی نمادها…");
  await shoot(page, "picker-fa");

  const search = async (text) => {
    await page.fill("#pickSearch", text);
    const v = await picker(page);
    return v.groups.flatMap((g) => g.rows.map((r) => r.sym));
  };
  assert.deepEqual(await search("یورو"), ["EURUSD", "EURGBP"]);
  assert.deepEqual(await search("يورو"), ["EURUSD", "EURGBP"], "Arabic yeh");
  assert.deepEqual(await search("كريپتو"), ["BTCUSD"], "Arabic kaf and yeh");
  assert.deepEqual(await search("طلا"), ["XAUUSD"]);
  assert.deepEqual(await search("fx۶۰"), ["FX60"], "Persian digits");
  assert.deepEqual(await search("fx٦٠"), ["FX60"], "Arabic-Indic digits");
  assert.deepEqual(await search("شاخص‌ها"), ["US500"], "the group's Persian name");
  await page.fill("#pickSearch", "XAU");
  await page.click('.pickrow[data-sym="XAUUSD"] .nm');
  assert.equal(
    await page.evaluate(() => document.getElementById("getBlurb").textContent.replace(/[\u2066\u2069]/g, "")),
    "Gold — از ۲۰۰۳-۰۵-۰۱ تا ۲۰۲۴-۱۲-۰۱، ۵.۶ میلیون دقیقه.",
  );
  assert.equal(await page.textContent("#getTitle"), "دانلود XAUUSD");
  await shoot(page, "download-sheet-fa");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("web mode: no download buttons, no waiting, and a sheet that opens or refuses", async () => {
  const held = await program({ config: { language: "en" } });
  const tab = await openPage(held, {
    before: async (page) => {
      await page.addInitScript(() => (window.TOLMAR_WEB = true));
      await routeList({ here: true })(page);
    },
  });
  const { page } = tab;
  await page.evaluate(async () => {
    await window.__h.settleOffered(0);
    window.__h.openPicker();
  });
  const view = await picker(page);
  assert.equal(view.fail, null, "no line to ask again");
  assert.deepEqual(rowOf(view, "FX05").buttons, [["Open", false]]);
  assert.deepEqual(rowOf(view, "XAUUSD").buttons, [["—", true]]);
  assert.deepEqual(rowOf(view, "US500").buttons, [["—", true]]);
  assert.equal(rowOf(view, "US500").cov, "not available yet");
  await page.evaluate(() => window.__h.askDownload("XAUUSD"));
  assert.equal(await toastText(page), "\u2066XAUUSD\u2069 is not available yet");
  assert.equal(await page.evaluate(() => document.getElementById("getdata").classList.contains("hidden")), true);
  await shoot(page, "picker-web");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// ---- Downloads against the real program -------------------------------------------

test("a download from the sheet: its toast, its share in the row and the panel, the panel dragged and kept inside, then the instrument opens", async () => {
  const held = await program({ config: { language: "en" }, env: await archives("--pace", "0.03") });
  const tab = await openPage(held);
  const { page } = tab;
  // Nothing is downloaded, so the start opens the picker.
  await page.waitForSelector("#picker:not(.hidden)");
  await page.fill("#pickSearch", "bitcoin");
  let view = await picker(page);
  assert.deepEqual(view.groups.map((g) => g.group), ["crypto"]);
  assert.deepEqual(rowOf(view, "BTCUSD").buttons, [["Download", false]]);
  await page.click('.pickrow[data-sym="BTCUSD"] .get');
  assert.equal(await page.textContent("#getTitle"), "Download BTCUSD");
  await page.click("#getGo");
  assert.equal(await page.evaluate(() => document.getElementById("picker").classList.contains("hidden")), true, "the sheets close");
  assert.ok(await eventually(async () => (await toastText(page)) === "Downloading \u2066BTCUSD\u2069…", 5000), await toastText(page));

  // While it runs: the panel with its share, and the picker's row with the same.
  assert.ok(await eventually(async () => /^\d+%$/.test((await panel(page))?.rows[0]?.pct ?? ""), 15000), "a share in the panel");
  let p = await panel(page);
  assert.equal(p.shown, true);
  assert.equal(p.head, "Downloading");
  assert.deepEqual([p.rows.length, p.rows[0].sym, p.rows[0].bad], [1, "BTCUSD", false]);
  assert.deepEqual([p.inside.left, p.inside.bottom], [12, 14], "first placed at the chart's lower left");
  await page.evaluate(() => window.__h.openPicker());
  await page.fill("#pickSearch", "btc");
  assert.ok(await eventually(async () => /^\d+%$/.test(rowOf(await picker(page), "BTCUSD")?.buttons[0][0] ?? ""), 5000));
  assert.equal(rowOf(await picker(page), "BTCUSD").buttons[0][1], true, "busy and disabled");
  await shoot(page, "downloading");
  await page.evaluate(() => window.APP.closeModals?.() ?? document.getElementById("picker").classList.add("hidden"));

  // Moved out past the chart's right edge and up past its top: the next draw brings it back.
  await page.evaluate(() => {
    const box = document.getElementById("dlPanel");
    box.style.left = `${innerWidth - 40}px`;
    box.style.top = "2px";
    window.__h.drawDownloads();
  });
  p = await panel(page);
  assert.deepEqual([p.inside.right, p.inside.top], [12, 12], "kept 12 px inside");

  // Dragged by its header, then kept inside on the next draw.
  const head = await page.locator("#dlPanel .dlhead b").boundingBox();
  await page.mouse.move(head.x + 10, head.y + head.height / 2);
  await page.mouse.down();
  await page.mouse.move(head.x - 190, head.y + head.height / 2 + 150, { steps: 5 });
  await page.mouse.up();
  const dragged = await panel(page);
  assert.deepEqual([Math.round(p.inside.left - dragged.inside.left), Math.round(dragged.inside.top - p.inside.top)], [200, 150], "it follows the pointer");
  await page.evaluate(() => {
    document.getElementById("dlPanel").style.top = `${innerHeight}px`;
    window.__h.drawDownloads();
  });
  assert.equal(Math.round((await panel(page)).inside.bottom), 14, "dragged below the chart, it comes back up");

  // Closed while it runs: hidden through the following ticks.
  await page.click("#dlPanel .dlx");
  await page.waitForTimeout(1700);
  assert.equal((await panel(page)).shown, false);

  // The end: the toast with the minutes, the instrument pinned and opened.
  assert.ok(await eventually(async () => /minutes ready/.test(await toastText(page)), 60000), "the job ends");
  const job = (await (await held.api("/api/download")).json()).jobs.find((j) => j.symbol === "BTCUSD");
  assert.equal(job.ok, true);
  assert.ok(job.bars > 100000, `${job.bars} minutes`);
  const grouped = job.bars.toLocaleString("en-US");
  assert.equal(await toastText(page), `\u2066BTCUSD\u2069: ${grouped} minutes ready`);
  assert.ok(await eventually(() => page.evaluate(() => window.APP.S.inst?.symbol === "BTCUSD"), 10000), "opened");
  assert.equal(await page.evaluate(async () => (await import("/shell/shell.js")).isWatched("BTCUSD")), true, "pinned");
  assert.equal((await panel(page)).shown, false);
  await page.evaluate(() => window.__h.openPicker());
  await page.fill("#pickSearch", "btc");
  view = await picker(page);
  assert.match(rowOf(view, "BTCUSD").cov, /^2026-09 → 2026-12 {2}\d+k bars$/);
  assert.deepEqual(rowOf(view, "BTCUSD").buttons, [["Open", false], ["Update", false]]);
  assert.equal(rowOf(view, "BTCUSD").on, true);
  await shoot(page, "downloaded");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a download answered with garbage: its sentence as the toast, the row's line and a bad panel row until the panel is closed", async () => {
  const held = await program({ config: { language: "en" }, env: await archives("--garbage", "html") });
  const tab = await openPage(held);
  const { page } = tab;
  await page.evaluate(() => window.__h.startDownload("BTCUSD"));
  assert.ok(await eventually(async () => /could not be downloaded/.test(await toastText(page)), 60000), "the job ends");
  const job = (await (await held.api("/api/download")).json()).jobs.find((j) => j.symbol === "BTCUSD");
  assert.equal(job.ok, false);
  assert.ok(job.message.length > 20, job.message);
  assert.equal(await toastText(page), `\u2066BTCUSD\u2069 could not be downloaded: ${job.message}`);

  const p = await panel(page);
  assert.equal(p.shown, true);
  assert.equal(p.head, "Downloads");
  assert.deepEqual(p.rows, [{ sym: "BTCUSD", bad: true, pct: "", bar: "0%", why: job.message }]);
  await page.evaluate(() => window.__h.openPicker());
  await page.fill("#pickSearch", "btc");
  const view = await picker(page);
  assert.equal(rowOf(view, "BTCUSD").err, job.message);
  assert.equal(await page.evaluate(() => window.APP.S.inst), null, "nothing opened");
  await shoot(page, "download-failed");

  // Closed, the failed row stays away through later draws.
  await page.evaluate(() => document.getElementById("picker").classList.add("hidden"));
  await page.click("#dlPanel .dlx");
  await page.evaluate(() => window.__h.drawDownloads());
  assert.equal((await panel(page)).shown, false);
  assert.equal(rowOf(await (async () => {
    await page.evaluate(() => window.__h.openPicker());
    await page.fill("#pickSearch", "btc");
    return picker(page);
  })(), "BTCUSD").err, job.message, "the picker's row keeps the sentence while the server lists the job");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

// ---- The history servers' offer --------------------------------------------------------

test("a history server's offer reaches the picker: Checking… first, then the pair's span and size", async () => {
  const index = join(SHOTS, "..", "history-index.json");
  writeFileSync(
    index,
    JSON.stringify({
      format: 2,
      instruments: [
        { symbol: "EURUSD", bytes: 41_900_000, bars: 7_300_000, first: at("2003-05-04T21:00:00Z"), last: at("2024-06-28T20:59:00Z") },
        { symbol: "GBPUSD", bytes: "many", bars: -5, first: "then", last: null },
      ],
    }),
  );
  const url = await helper("tolmar_fake_history", ["--index", index, "--delay", "4"]);
  const held = await program({ config: { language: "en", mirror: url } });
  const tab = await openPage(held);
  const { page } = tab;
  await page.waitForSelector("#picker:not(.hidden)");
  await page.fill("#pickSearch", "eurusd");
  let view = await picker(page);
  assert.equal(rowOf(view, "EURUSD").cov, "Checking…");
  assert.deepEqual(rowOf(view, "EURUSD").buttons, [["—", true]]);
  await shoot(page, "offer-checking");
  assert.ok(await eventually(async () => rowOf(await picker(page), "EURUSD").cov !== "Checking…", 20000), "the offer arrives");
  view = await picker(page);
  assert.equal(rowOf(view, "EURUSD").cov, "2003-05 → 2024-06  42 MB");
  assert.deepEqual(rowOf(view, "EURUSD").buttons, [["Download", false]]);
  await page.fill("#pickSearch", "gbpusd");
  view = await picker(page);
  assert.equal(rowOf(view, "GBPUSD").cov, "— → —  0 MB", "figures that are not whole numbers read as the row's defaults");
  await page.fill("#pickSearch", "usd");
  await shoot(page, "offer");
  await tab.close();

  // The same offer in Persian.
  await held.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language: "fa" }) });
  const fa = await openPage(held);
  await fa.page.waitForSelector("#picker:not(.hidden)");
  await fa.page.fill("#pickSearch", "یورو");
  assert.ok(await eventually(async () => rowOf(await picker(fa.page), "EURUSD")?.cov === "۲۰۰۳-۰۵ → ۲۰۲۴-۰۶  ۴۲ مگابایت", 20000));
  await shoot(fa.page, "offer-fa");
  assert.deepEqual([...tab.pageErrors, ...fa.pageErrors], []);
  await fa.tab?.close();
  await fa.close();
});
