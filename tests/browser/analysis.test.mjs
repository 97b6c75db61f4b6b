// The trade analysis window and the share-picture maker in Chromium against
// the real program: the figures against the journal's statistics of every
// run, a fold kept over a reload, the minimise chip, the histogram; cards
// saved to disk in both languages with the page's language untouched, the
// clipboard's refusal, the Telegram button, the web version's download, and
// the card's labels clear of their figures.
// Screenshots in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openTab, eventually } from "./harness.mjs";
import { SHOTS, MONDAY, chartProgram, openMarketPage, marketOpened } from "./fixture-store.mjs";
import { readPng } from "./png.mjs";

const held = chartProgram();

const folder = () => join(held.program.base, "Pictures", "Tolmar");
// The finished pictures (a file being written is a hidden ".part" first).
const files = () => (existsSync(folder()) ? readdirSync(folder()).filter((f) => /^Tolmar_.*\.png$/.test(f)).sort() : []);
const inPage = (page, fn, arg) => page.evaluate(fn, arg);
const toastText = (page) => inPage(page, () => document.getElementById("toast")?.textContent ?? "");
const posts = (tab, path) => tab.requests.filter((r) => r.method === "POST" && new URL(r.url).pathname === path);

// A saved run of this account's money with two trades, so the record is
// more than this run; posted once, by the first test that needs it.
let savedRun = null;
const withSavedRun = () => (savedRun ??= postSavedRun());
async function postSavedRun() {
  const closed = [
    { symbol: "EURUSD", side: 1, lots: 0.1, open: 108000, close: 108120, openTime: MONDAY + 3600, closeTime: MONDAY + 7200, profit: 12, reason: "tp", ticket: 1, run: "old", risk: 60, mae: 10, mfe: 130 },
    { symbol: "EURUSD", side: -1, lots: 0.1, open: 108100, close: 108150, openTime: MONDAY + 9000, closeTime: MONDAY + 12000, profit: -5, reason: "sl", ticket: 2, run: "old", risk: 50, mae: 50, mfe: 20 },
  ];
  const answer = await held.program.api("/api/sessions", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Older run", data: { symbol: "EURUSD", tf: "M15", now: MONDAY + 12000, account: { closed, settings: { balance: 10000, currency: "USD" } } } }),
  });
  assert.equal(answer.status, 200);
}

// One trade of this run, opened and closed a bar later.
async function tradeOnce(page) {
  await inPage(page, () => window.APP.trade(1));
  await page.waitForTimeout(200);
  await inPage(page, async () => {
    await window.APP.stepCandle();
    window.APP.render();
  });
  await inPage(page, async () => (await import("/trade/trading.js")).closeAll());
}

// The sections as the page works them out from every run's trades, in the
// form `shownSections` reads them from the window.
async function wantedSections(page) {
  return inPage(page, async () => {
    const { tradesForScope } = await import("/journal/journalui.js");
    const { summarise } = await import("/journal/journal.js");
    const { sectionsOf, analysisBalance } = await import("/journal/analysis.js");
    const { moneyWord } = await import("/trade/switching.js");
    const trades = await tradesForScope("all");
    const want = sectionsOf(trades, analysisBalance(), moneyWord(window.APP.S.acc) || "USD");
    return {
      want: want.map(({ id, title, rows, said, note }) => ({ id, title, rows, said: said ?? [], note: note ?? null })),
      count: [trades.length, summarise(trades).trades],
    };
  });
}

function shownSections(page) {
  return page.$$eval("#analysis .an-sec", (secs) =>
    secs.map((s) => ({
      id: s.dataset.sec,
      title: s.querySelector(".an-top b").textContent,
      rows: [...s.querySelectorAll(".an-fig")].map((f) => ({ label: f.querySelector("dt").textContent, value: f.querySelector("dd").textContent })),
      said: [...s.querySelectorAll(".an-said")].map((p) => p.textContent),
      note: s.querySelector(".an-note")?.textContent ?? null,
    })),
  );
}

async function openAnalysis(page) {
  await page.click("#btnAnalysis");
  await page.waitForSelector("#analysis:not(.hidden) .an-sec, #analysis:not(.hidden) .an-empty");
}

// The review drill is not built: its bar stays hidden and its state empty.
async function noReview(page) {
  assert.equal(await page.isHidden("#reviewBar"), true);
  assert.equal(await inPage(page, () => window.APP.S.review), null);
  assert.equal(await page.isHidden("#reviewCard"), true);
}

// "#rrggbb" or "rgb(r, g, b)" as [r, g, b].
function rgbOf(colour) {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim());
  if (hex) return hex.slice(1).map((h) => parseInt(h, 16));
  return colour.match(/\d+/g).slice(0, 3).map(Number);
}

async function saveCardNow(page) {
  const before = new Set(files());
  await page.click("#cardSave");
  assert.ok(await eventually(() => files().some((f) => !before.has(f)), 10000), "a card file was written");
  const name = files().find((f) => !before.has(f));
  assert.ok(await eventually(async () => (await toastText(page)) === `Saved as \u2068${name}\u2069 in the screenshots folder.`, 5000), await toastText(page));
  return name;
}

test("the analysis figures, a kept fold, the chip, the histogram and the cards saved in both languages", { timeout: 150000 }, async () => {
  await withSavedRun();
  const tab = await openMarketPage(held);
  const { page } = tab;
  try {
    await tradeOnce(page);
    await openAnalysis(page);
    const { want, count } = await wantedSections(page);
    assert.deepEqual(count, [3, 3], "the saved run's two trades and this run's one");
    assert.equal(await inPage(page, () => window.APP.S.analysisTrades.length), 3);
    const shown = await shownSections(page);
    assert.deepEqual(shown, want);
    // Too few trades for luck: its title and why it is empty.
    assert.deepEqual(shown.find((s) => s.id === "luck"), { id: "luck", title: "Luck", rows: [], said: [], note: "How much of this record is luck needs at least 20 trades; these are 3." });
    assert.ok(shown.find((s) => s.id === "exits").rows.some((r) => r.label === "Judged in R, of all trades"), "the saved run's stops judge its exits in R");
    // The figures are the journal's own: its net and its drawdown.
    const netShown = shown[0].rows.find((r) => r.label === "Net profit").value;
    const { net, dd } = await inPage(page, async () => {
      const { tradesForScope } = await import("/journal/journalui.js");
      const { summarise, risk } = await import("/journal/journal.js");
      const trades = await tradesForScope("all");
      return { net: summarise(trades).net, dd: risk(trades).maxDrawdown };
    });
    assert.equal(netShown, `\u2066${net.toFixed(2)} USD\u2069`);
    // Walked from closed trades, and it says so (the account's own is walked from equity).
    assert.ok(shown[2].rows.find((r) => r.label === "Max drawdown (closed trades, of the peak)").value.startsWith(`\u2066${dd.toFixed(2)} USD\u2069`));

    // The histogram is drawn at the pixel ratio.
    const hist = await inPage(page, () => {
      const c = document.getElementById("anHist");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let painted = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) painted++;
      return { painted, drawn: Number(c.dataset.drawn), width: c.width, css: c.clientWidth, ratio: devicePixelRatio };
    });
    assert.ok(hist.painted > 100, "bars are painted");
    assert.equal(hist.drawn, 3);
    assert.equal(hist.width, Math.round(hist.css * hist.ratio));
    await page.screenshot({ path: join(SHOTS, "analysis-en.png") });
    await page.locator("#anHist").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, "analysis-spread-en.png") });

    // A fold survives a reload.
    await page.click('#analysis .an-sec[data-sec="risk"] .an-top');
    assert.equal(await inPage(page, () => localStorage.getItem("analysis.folded.v1")), '["risk"]');
    await page.reload();
    await marketOpened(page);
    await openAnalysis(page);
    assert.deepEqual(await page.$$eval("#analysis .an-sec.folded", (s) => s.map((x) => x.dataset.sec)), ["risk"]);
    await page.click('#analysis .an-sec[data-sec="risk"] .an-top');
    assert.equal(await inPage(page, () => localStorage.getItem("analysis.folded.v1")), "[]");

    // Minimise, then the chip, reopens it.
    await page.click("#analysis .wmin");
    assert.equal(await page.isHidden("#analysis"), true);
    await page.click('#winbar [data-for="analysis"]');
    await page.waitForSelector("#analysis:not(.hidden) .an-sec");

    // The card, in English.
    await page.click("#anShare");
    await page.waitForSelector("#cardMake:not(.hidden) #cardPreview[src^='data:image/png']");
    assert.equal(await page.getAttribute('[data-card-lang="en"]', "aria-pressed"), "true");
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(SHOTS, "analysis-card-en.png") });
    const en = await saveCardNow(page);
    assert.match(en, /^Tolmar_analysis_en_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.png$/);
    const png = readPng(readFileSync(join(folder(), en)));
    assert.deepEqual([png.width, png.height], [1080, 1080]);
    copyFileSync(join(folder(), en), join(SHOTS, "analysis-card-en-file.png"));
    const bg = rgbOf(await inPage(page, () => getComputedStyle(document.documentElement).getPropertyValue("--bg")));
    for (const [x, y] of [[0, 0], [1079, 1079]]) assert.deepEqual(png.at(x, y).slice(0, 3), bg, `corner ${x},${y}`);

    // A Persian card on an English page.
    await page.click('[data-card-lang="fa"]');
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(SHOTS, "analysis-card-fa-on-en.png") });
    const fa = await saveCardNow(page);
    assert.match(fa, /^Tolmar_analysis_fa_/);
    assert.equal(await inPage(page, () => document.documentElement.lang), "en");
    assert.equal(await inPage(page, () => document.body.classList.contains("fa")), false);

    // The journal's button makes a journal card.
    await page.click("#cardMake [data-close]");
    await page.click("#analysis header [data-close]");
    await page.click("#btnJournal");
    await page.waitForSelector("#journal .jr-row");
    await page.click("#jrShare");
    await page.waitForSelector("#cardMake:not(.hidden) #cardPreview[src^='data:image/png']");
    assert.match(await saveCardNow(page), /^Tolmar_journal_en_/);
    await noReview(page);
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }
});

test("Copy without a clipboard says the service's sentence and leaves the share file", { timeout: 90000 }, async () => {
  const tab = await openMarketPage(held);
  const { page } = tab;
  try {
    await openAnalysis(page);
    await page.click("#anShare");
    await page.waitForSelector("#cardPreview[src^='data:image/png']");
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/cardclip");
    await page.click("#cardCopy");
    const answer = await (await answered).json();
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.ok(answer.error);
    assert.ok(await eventually(async () => (await toastText(page)) === answer.error, 5000), await toastText(page));
    assert.ok(existsSync(answer.path), `${answer.path} is on disk`);
    assert.match(answer.name, /analysis/);
    await noReview(page);
  } finally {
    await tab.close();
  }
});

// The programs this computer has, as the page's request routing answers.
const appsAre = (telegram, { clip = false } = {}) => async (page) => {
  await page.route("**/api/apps", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ telegram, whatsapp: false }) }));
  await page.route("**/api/openapp", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true }) }));
  if (clip) await page.route("**/api/cardclip", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, files: 1, picture: true, path: "/tmp/x.png", name: "x.png" }) }));
};

test("Telegram shows only when it is there, and copies before it opens", { timeout: 120000 }, async () => {
  const none = await openTab(held.browser, held.program.windowUrl, { viewport: { width: 1300, height: 800 }, before: appsAre(false) });
  try {
    await marketOpened(none.page);
    await openAnalysis(none.page);
    await none.page.click("#anShare");
    await none.page.waitForSelector("#cardPreview[src^='data:image/png']");
    await none.page.waitForTimeout(300);
    assert.equal(await none.page.isHidden("#cardTelegram"), true);
    assert.equal(await none.page.isVisible("#cardCopy"), true);
  } finally {
    await none.close();
  }

  const there = await openTab(held.browser, held.program.windowUrl, { viewport: { width: 1300, height: 800 }, before: appsAre(true, { clip: true }) });
  const { page } = there;
  try {
    await marketOpened(page);
    await openAnalysis(page);
    await page.click("#anShare");
    await page.waitForSelector("#cardMake:not(.hidden) #cardTelegram:not([hidden])");
    // Opening the maker again does not ask again.
    await page.click("#cardMake [data-close]");
    await page.click("#anShare");
    await page.waitForSelector("#cardTelegram:not([hidden])");
    assert.equal(there.requests.filter((r) => new URL(r.url).pathname === "/api/apps").length, 1, "asked once per page load");
    await page.screenshot({ path: join(SHOTS, "analysis-card-telegram.png") });
    await page.click("#cardTelegram");
    assert.ok(await eventually(() => posts(there, "/api/openapp").length === 1, 5000), "Telegram was asked for");
    const order = there.requests.filter((r) => ["/api/cardclip", "/api/openapp"].includes(new URL(r.url).pathname)).map((r) => new URL(r.url).pathname);
    assert.deepEqual(order, ["/api/cardclip", "/api/openapp"]);
    assert.deepEqual(JSON.parse(posts(there, "/api/openapp")[0].postData), { app: "telegram" });
    await noReview(page);
  } finally {
    await there.close();
  }
});

test("in the web version the card downloads through the browser and the sharing buttons are gone", { timeout: 90000 }, async () => {
  const tab = await openTab(held.browser, held.program.windowUrl, {
    viewport: { width: 1300, height: 800 },
    acceptDownloads: true,
    before: (page) => page.addInitScript(() => (window.TOLMAR_WEB = true)),
  });
  const { page } = tab;
  try {
    await marketOpened(page);
    await openAnalysis(page);
    await page.click("#anShare");
    await page.waitForSelector("#cardPreview[src^='data:image/png']");
    assert.equal(await page.isHidden("#cardCopy"), true);
    assert.equal(await page.isHidden("#cardTelegram"), true);
    const before = files();
    const download = page.waitForEvent("download");
    await page.click("#cardSave");
    const got = await download;
    assert.match(got.suggestedFilename(), /^Tolmar_analysis_en_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
    await page.waitForTimeout(300);
    assert.equal(posts(tab, "/api/card").length, 0, "no card request");
    assert.deepEqual(files(), before);
    await noReview(page);
  } finally {
    await tab.close();
  }
});

test("screenshots of the analysis and a card in Persian", { timeout: 120000 }, async () => {
  const program = held.program;
  const set = await program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language: "fa" }) });
  assert.equal(set.status, 200);
  const tab = await openMarketPage(held);
  const { page } = tab;
  try {
    assert.equal(await inPage(page, () => document.documentElement.lang), "fa");
    await tradeOnce(page);
    await openAnalysis(page);
    assert.match(await page.textContent("#analysis"), /سود خالص/);
    const { FA } = await import("../../web/core/i18n.js");
    assert.ok((await page.textContent("#analysis")).includes(FA["Max drawdown (closed trades, of the peak)"]), "the drawdown says what it is walked from");
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(SHOTS, "analysis-fa.png") });
    await page.click("#anShare");
    await page.waitForSelector("#cardMake:not(.hidden) #cardPreview[src^='data:image/png']");
    assert.equal(await page.getAttribute('[data-card-lang="fa"]', "aria-pressed"), "true");
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(SHOTS, "analysis-card-fa.png") });
    const name = await (async () => {
      const before = new Set(files());
      await page.click("#cardSave");
      assert.ok(await eventually(() => files().some((f) => !before.has(f)), 10000));
      return files().find((f) => !before.has(f));
    })();
    assert.match(name, /^Tolmar_analysis_fa_/);
    copyFileSync(join(folder(), name), join(SHOTS, "analysis-card-fa-file.png"));
    await page.click('[data-card-lang="en"]');
    assert.equal(await inPage(page, () => document.documentElement.lang), "fa", "an English card leaves the page Persian");
    assert.equal(await inPage(page, () => document.body.classList.contains("fa")), true);
    await noReview(page);
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
    await program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language: "en" }) });
  }
});

test("on the card each label stays clear of its figure, the drawdown's long label beside its widest figure too, in both languages", { timeout: 60000 }, async () => {
  const tab = await openMarketPage(held);
  const { page } = tab;
  try {
    for (const lang of ["en", "fa"]) {
      const seen = await inPage(
        page,
        async ({ lang, wide }) => {
          const { cardTexts } = await import("/journal/cardui.js");
          const { drawStoryCard, CARD_SIZE } = await import("/journal/storycard.js");
          const texts = cardTexts({ from: "analysis", lang, trades: [{ closeTime: 1717430400, openTime: 1717426800, profit: -880, lots: 1, side: 1 }] });
          texts.rows.at(-1).value = wide;
          const canvas = document.createElement("canvas");
          drawStoryCard(canvas, texts);
          // The rows as the card lays them out: the columns of each row's
          // band that hold ink, and the widest gap between two of them.
          const g = canvas.getContext("2d");
          // the panel's own colour, under the last row
          const panel = [...g.getImageData(120, CARD_SIZE - 90, 1, 1).data];
          const step = Math.min(110, (CARD_SIZE - 120 - 420) / texts.rows.length);
          const rows = texts.rows.map((r, i) => {
            const y = 420 + i * step;
            const band = g.getImageData(84, y - 36, CARD_SIZE - 168, 46).data;
            const inked = [];
            for (let x = 0; x < CARD_SIZE - 168; x++) {
              let on = false;
              for (let k = 0; k < 46 && !on; k++) {
                const at = (k * (CARD_SIZE - 168) + x) * 4;
                on = Math.max(...[0, 1, 2].map((c) => Math.abs(band[at + c] - panel[c]))) > 40;
              }
              if (on) inked.push(x);
            }
            let gap = 0;
            for (let k = 1; k < inked.length; k++) gap = Math.max(gap, inked[k] - inked[k - 1] - 1);
            return { label: r.label, gap };
          });
          return { rows, png: canvas.toDataURL("image/png") };
        },
        { lang, wide: lang === "fa" ? "\u06F8\u06F8.\u06F8\u06F8%" : "88.88%" },
      );
      writeFileSync(join(SHOTS, `analysis-card-wide-${lang}.png`), Buffer.from(seen.png.slice(seen.png.indexOf(",") + 1), "base64"));
      for (const r of seen.rows) assert.ok(r.gap >= 20, `${lang}: «${r.label}» stands ${r.gap} px from its figure`);
    }
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await tab.close();
  }
});

// A longer saved run: 24 trades with their gross results and excursions,
// the first closed in two pieces, so luck and the exits both have figures.
async function postLongerRun() {
  const closed = [];
  for (let i = 0; i < 24; i++) {
    const win = i % 3 !== 1;
    const move = win ? 40 + (i % 5) * 10 : -30;
    const base = { symbol: "EURUSD", side: i % 2 ? -1 : 1, lots: 0.1, open: 108000, openTime: MONDAY + 86400 + i * 3600, ticket: 100 + i, run: "longer", risk: 30, reason: win ? "tp" : "sl" };
    const close = 108000 + move * base.side;
    const piece = (lots, part, closeTime) => ({ ...base, lots, close, closeTime, gross: move * part, commission: 0.5 * part, profit: move * part - 0.5 * part, mae: win ? 10 : 30, mfe: win ? move + 15 : 12 });
    if (i === 0) closed.push(piece(0.05, 0.5, base.openTime + 600), piece(0.05, 0.5, base.openTime + 1200));
    else closed.push(piece(0.1, 1, base.openTime + 1800));
  }
  const answer = await held.program.api("/api/sessions", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Longer run", data: { symbol: "EURUSD", tf: "M15", now: MONDAY + 200000, account: { closed, settings: { balance: 10000, currency: "USD" } } } }),
  });
  assert.equal(answer.status, 200);
}

test("luck and the exits not taken, in both languages", { timeout: 120000 }, async () => {
  await withSavedRun();
  await postLongerRun();
  const setLanguage = (language) =>
    held.program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language }) });
  try {
    for (const lang of ["en", "fa"]) {
      assert.equal((await setLanguage(lang)).status, 200);
      const tab = await openMarketPage(held);
      const { page } = tab;
      try {
        assert.equal(await inPage(page, () => document.documentElement.lang), lang);
        await openAnalysis(page);
        const { want, count } = await wantedSections(page);
        assert.ok(count[0] > count[1] && count[1] >= 20, `rows ${count[0]}, trades ${count[1]}`);
        const shown = await shownSections(page);
        assert.deepEqual(shown, want);
        const luck = shown.find((s) => s.id === "luck");
        const exits = shown.find((s) => s.id === "exits");
        assert.equal(luck.rows.length, 8);
        assert.equal(luck.note, null);
        assert.ok(exits.rows.length >= 9 && exits.said.length >= 4, JSON.stringify(exits));
        // Shown twice, the same figures: the draws are seeded.
        await page.click("#analysis header [data-close]");
        await openAnalysis(page);
        assert.deepEqual(await shownSections(page), shown);
        // The two sections fold like the others.
        await page.click('#analysis .an-sec[data-sec="spread"] .an-top');
        await page.locator('#analysis .an-sec[data-sec="exits"]').scrollIntoViewIfNeeded();
        await page.waitForTimeout(200);
        await page.screenshot({ path: join(SHOTS, `analysis-luck-${lang}.png`) });
        for (const id of ["luck", "exits"]) await page.locator(`#analysis .an-sec[data-sec="${id}"]`).screenshot({ path: join(SHOTS, `analysis-${id}-section-${lang}.png`) });
        await page.click('#analysis .an-sec[data-sec="luck"] .an-top');
        assert.equal(await inPage(page, () => localStorage.getItem("analysis.folded.v1")), '["spread","luck"]');
        assert.equal(await page.isHidden('#analysis .an-sec[data-sec="luck"] .an-body'), true);
        await page.click('#analysis .an-sec[data-sec="luck"] .an-top');
        await page.click('#analysis .an-sec[data-sec="spread"] .an-top');
        assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
      } finally {
        await tab.close();
      }
    }
  } finally {
    await setLanguage("en");
  }
});
