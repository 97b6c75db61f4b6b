// The sessions window in Chromium against the real program, on a temporary
// profile and store of fixture minutes: a run saved, listed and opened again
// with its symbol, timeframe, moment and drawings; the refusals' sentences
// and the replace question; deleting asks first; two quick clicks open once;
// a reload opens the autosave; a window closed while an opening waits for
// its minutes leaves the autosave kept before it. Trades and a waiting order
// a saved run holds are asked about by no move, and the notice naming the
// run brings them back, over the account card too, and opens the run as it
// was kept after a blind start.
//
// Screenshots are kept in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { join } from "node:path";
import { openTab, startedAsBefore, eventually } from "./harness.mjs";
import { SHOTS, MONDAY, chartProgram } from "./fixture-store.mjs";

const held = chartProgram();

// A started page whose boot opened EURUSD (nothing is stood in for).
async function openPage(context = null) {
  const tab = context
    ? { context, page: await context.newPage(), pageErrors: [] }
    : await openTab(held.browser, held.program.windowUrl, { viewport: { width: 1300, height: 800 } });
  if (context) {
    tab.page.on("pageerror", (e) => tab.pageErrors.push(e.message));
    await tab.page.goto(held.program.windowUrl);
  }
  await startedAsBefore(tab.page);
  await tab.page.waitForFunction(() => window.APP.S.inst?.symbol === "EURUSD" && window.APP.S.m1?.n > 0);
  return tab;
}

const state = (page) =>
  page.evaluate(() => {
    const { S, drawings } = window.APP;
    const tickets = (list) => (S.acc ? list.map((p) => p.ticket) : []);
    return {
      symbol: S.inst?.symbol,
      tf: S.tf,
      now: S.now,
      drawings: drawings.serialise().map((d) => d.id),
      open: tickets(S.acc?.open ?? []),
      closed: tickets(S.acc?.closed ?? []),
      shown: [...document.querySelectorAll("#dockBody tr[data-ticket]")].map((r) => Number(r.dataset.ticket)),
    };
  });

// One trade closed and one left open, through the account the trade panels show.
const trade = (page) =>
  page.evaluate(async () => {
    const { S, render } = window.APP;
    const clock = await import("/replay/clock.js");
    const acc = S.acc;
    const shut = acc.market(-1, 0.1);
    for (let i = 0; i < 5; i++) await clock.stepOnce();
    acc.closePosition(shut);
    acc.market(1, 0.1, 150, 300);
    render();
  });

const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);

// Puts one horizontal line on the chart at the current price.
const drawLine = (page, id) =>
  page.evaluate((id) => {
    const { S, drawings, chart } = window.APP;
    drawings.restore([...drawings.serialise(), { id, kind: "hline", points: [{ time: S.now, price: S.acc.bid || 108000 }], style: { colour: "#e0b03a", width: 1.5, dash: "solid" } }]);
    chart.draw();
  }, id);

const answerQuestion = async (page, yes) => {
  await page.waitForSelector("#askOk", { state: "visible" });
  const asked = { title: await text(page, "askTitle"), body: await text(page, "askBody") };
  await page.click(yes ? "#askOk" : "#askNo");
  return asked;
};

const rowNames = (page) => page.$$eval("#sessList .sess-row b", (els) => els.map((e) => e.textContent));

const served = (target) => held.program.served().filter((r) => r.target.split("?")[0] === target);

test("a run is saved, listed and opened again with its symbol, timeframe, moment and drawings", async () => {
  const tab = await openPage();
  const { page } = tab;
  try {
    await trade(page);
    await drawLine(page, "kept-line");
    const kept = await state(page);
    assert.equal(kept.symbol, "EURUSD");
    assert.equal(kept.open.length, 1);
    assert.equal(kept.closed.length, 1);
    assert.deepEqual(kept.shown, kept.open);

    await page.click("#btnSessions");
    await page.waitForSelector("#sessions:not(.hidden)");
    assert.equal(await page.inputValue("#sessName"), `EURUSD ${new Date(kept.now * 1000).toISOString().slice(0, 10)}`);
    assert.match(await text(page, "sessKeeps"), /^It keeps \u2066EURUSD\u2069 \u2066M15\u2069 where the replay is standing, .*, with 2 trades and 1 drawing\.$/);
    assert.equal(await text(page, "sessList"), "Nothing saved yet. Trade a stretch, then save it here and it stays.");

    // Refusals, each in its sentence.
    await page.fill("#sessName", "   ");
    await page.click("#sessSave");
    assert.equal(await text(page, "sessSaid"), "Give the run a name.");
    await page.fill("#sessName", "con");
    await page.click("#sessSave");
    await page.waitForFunction(() => document.getElementById("sessSaid").textContent.startsWith("This system"));
    assert.equal(await text(page, "sessSaid"), "This system keeps that name for itself. Give the run another name.");

    await page.fill("#sessName", "Gold / 1h");
    await page.click("#sessSave");
    await page.waitForFunction(() => document.getElementById("sessSaid").dataset.tone === "good");
    assert.equal(await text(page, "sessSaid"), "Saved as \u2068Gold  1h\u2069.");
    await eventually(async () => (await rowNames(page)).length === 1);
    assert.deepEqual(await rowNames(page), ["Gold  1h"]);
    // The list counts what the run holds as the line above does: the closed trade and the open one.
    assert.match(await page.textContent("#sessList .sess-meta"), /^\u2066EURUSD\u2069 · 2 trades · \d+ KB$/);
    await page.locator("#sessions .sheet").screenshot({ path: join(SHOTS, "sessions-window.png") });

    // The same letters in another case ask before replacing; kept, nothing is saved.
    await page.fill("#sessName", "GOLD  1H!");
    await page.click("#sessSave");
    const asked = await answerQuestion(page, false);
    assert.equal(asked.title, "Replace this run?");
    assert.equal(asked.body, "A run is already kept under this name. Saving replaces it, with every trade in it: Gold  1h");
    await page.waitForFunction(() => document.getElementById("sessSaid").textContent.startsWith("Nothing"));
    assert.equal(await text(page, "sessSaid"), "Nothing was saved. Give this run another name.");

    // Elsewhere: another moment, another timeframe, no drawings.
    await page.evaluate(async () => {
      const { S, drawings } = window.APP;
      await window.APP.seek(S.inst.first + 3600);
      drawings.restore([]);
      S.tf = "H1";
      (await import("/app.js")).closeModals();
    });
    const elsewhere = await state(page);
    assert.notEqual(elsewhere.now, kept.now);
    assert.deepEqual([elsewhere.open, elsewhere.closed], [[], []], "the jump started the account over");

    await page.click("#btnSessions");
    await page.waitForSelector("#sessList .sess-row");
    const loadsBefore = served("/api/sessions/Gold%20%201h").length;
    // Two quick clicks open the run once.
    await page.locator("#sessList .sess-row button", { hasText: "Open it" }).dblclick();
    // The window closes as the opening begins; it has ended once it says so.
    await page.waitForFunction(() => document.getElementById("toast")?.textContent === "Opened \u2068Gold  1h\u2069.");
    assert.deepEqual(await state(page), { ...kept, tf: "M15" });
    assert.equal(served("/api/sessions/Gold%20%201h").length - loadsBefore, 1);
    await page.screenshot({ path: join(SHOTS, "sessions-opened.png") });
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await tab.close();
  }
});

// A keyed request announcing 16 MiB that keeps well above the floor of a
// body that holds room (256 KiB/s), 640 KiB/s, and so holds its room for 25 s
// unless ended: two of them fill the room.
function roomHolder() {
  const socket = connect(held.program.port, "127.0.0.1");
  socket.on("error", () => {});
  socket.write(
    `POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1:${held.program.port}\r\nX-Tolmar-Key: ${held.program.key}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${16 * 1024 * 1024}\r\n\r\n{"name": "held", "data": `,
  );
  const timer = setInterval(() => socket.write(" ".repeat(128 * 1024)), 200);
  return { end: () => (clearInterval(timer), socket.destroy()) };
}

test("a run the program had no room to take is said to be unsaved, in either language, and saves when tried again", async () => {
  const tab = await openPage();
  const { page } = tab;
  const before = await page.evaluate(() => window.APP.drawings.serialise());
  // Drawings enough for a body past 64 KiB, the size that needs room.
  await page.evaluate(() => {
    const { S, drawings, chart } = window.APP;
    const lines = Array.from({ length: 600 }, (_, i) => ({ id: `busy-${i}`, kind: "hline", points: [{ time: S.now, price: 108000 + i }], style: { colour: "#e0b03a", width: 1.5, dash: "solid" } }));
    drawings.restore(lines);
    chart.draw();
  });
  const holders = [roomHolder(), roomHolder()];
  try {
    await new Promise((done) => setTimeout(done, 500));
    await page.click("#btnSessions");
    await page.waitForSelector("#sessions:not(.hidden)");
    const busy = {
      en: "Tolmar is busy taking in other data, so nothing was saved. Try again in a moment.",
      fa: "تولمار الان سرگرم گرفتن داده‌های دیگه‌ست، برای همین چیزی ذخیره نشد. چند لحظه دیگه دوباره امتحان کن.",
    };
    for (const language of ["en", "fa"]) {
      await page.evaluate(async (language) => (await import("/core/i18n.js")).setLanguage(language), language);
      await page.fill("#sessName", "Crowded");
      await page.click("#sessSave");
      await page.waitForFunction((said) => document.getElementById("sessSaid").textContent === said, busy[language], { timeout: 15000 });
      assert.equal(await page.evaluate(() => document.getElementById("sessSaid").dataset.tone), "refuse");
      await page.locator("#sessions .sheet").screenshot({ path: join(SHOTS, `sessions-busy-${language}.png`) });
    }
    assert.ok(served("/api/sessions").some((r) => r.status === 503));
    await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("en"));
    for (const h of holders) h.end();
    // Nothing of the run was let go: the same save goes through now.
    await page.click("#sessSave");
    await page.waitForFunction(() => document.getElementById("sessSaid").dataset.tone === "good", null, { timeout: 15000 });
    assert.equal(await text(page, "sessSaid"), "Saved as \u2068Crowded\u2069.");
    const kept = await held.program.api("/api/sessions/Crowded").then((r) => r.json());
    assert.equal(kept.drawings?.length ?? kept.data?.drawings?.length, 600);
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    for (const h of holders) h.end();
    // The market's drawings as the tests after this one expect them.
    await page.evaluate(async (list) => {
      window.APP.drawings.restore(list);
      (await import("/app.js")).keepOpenMarket();
    }, before);
    await tab.close();
  }
});

test("deleting asks first, and a kept run stays when the answer is no", async () => {
  const tab = await openPage();
  const { page } = tab;
  try {
    await page.click("#btnSessions");
    await page.fill("#sessName", "To go");
    await page.click("#sessSave");
    await page.waitForFunction(() => [...document.querySelectorAll("#sessList .sess-row b")].some((b) => b.textContent === "To go"));
    const bin = () => page.locator("#sessList .sess-row", { hasText: "To go" }).locator("button.sess-bin");
    await bin().click();
    const asked = await answerQuestion(page, false);
    assert.equal(asked.title, "Delete this run");
    assert.equal(asked.body, "This run goes, with every trade and note in it, and does not come back: To go");
    assert.ok((await rowNames(page)).includes("To go"));
    await bin().click();
    await answerQuestion(page, true);
    await eventually(async () => !(await rowNames(page)).includes("To go"));
    assert.ok(!(await rowNames(page)).includes("To go"));
  } finally {
    await tab.close();
  }
});

// Whether the page's autosave keeps its run in the page's own store.
const keeps = (page) => page.evaluate(() => (window.APP.autosave(), localStorage.getItem("qv.autosave.v1") !== null));

test("a window on a browser store of its own keeps its autosave at once, while a window of another store keeps its own", async () => {
  // Two contexts are two stores, as two ports or the desktop window and the
  // browser are. The first window has kept its autosave and mirrored its
  // settings since.
  const one = await openPage();
  const two = { close: async () => {} };
  try {
    assert.ok(await keeps(one.page));
    const mark = await one.page.evaluate(async () => {
      await (await import("/core/prefs.js")).mirrorPrefs();
      return JSON.parse(localStorage.getItem("qv.autosave.owner")).tab;
    });
    assert.equal(mark, await one.page.evaluate(() => sessionStorage.getItem("qv.tab")));
    const copy = (await (await held.program.api("/api/prefs")).json()).prefs;
    assert.equal(copy["qv.autosave.owner"], undefined, "the owner record stays in its own store");

    Object.assign(two, await openPage());
    assert.ok(await keeps(two.page), "the second window keeps its autosave at once");
    const owner = await two.page.evaluate(() => [JSON.parse(localStorage.getItem("qv.autosave.owner")).tab, sessionStorage.getItem("qv.tab")]);
    assert.equal(owner[0], owner[1], "the owner record names the second window");
    assert.doesNotMatch(await text(two.page, "toast"), /Another window/);
    assert.deepEqual([...one.pageErrors, ...two.pageErrors], []);
  } finally {
    await two.close();
    await one.close();
  }
});

test("a reload opens the autosave; a window closed while an opening waits leaves the autosave before it", async () => {
  const tab = await openPage();
  const { page, context } = tab;
  try {
    await drawLine(page, "autosaved-line");
    await page.evaluate(() => window.APP.seek(window.APP.S.inst.first + 6 * 3600));
    await drawLine(page, "autosaved-line");
    assert.ok(await keeps(page));
    const kept = await state(page);
    const text0 = await page.evaluate(() => localStorage.getItem("qv.autosave.v1"));
    assert.equal(JSON.parse(text0).now, kept.now);

    await page.reload();
    await startedAsBefore(page);
    await eventually(async () => (await state(page)).now === kept.now, 10000);
    assert.deepEqual(await state(page), kept);

    // Save a run at another moment, then open it while its minutes are held
    // back, and close the window meanwhile.
    await page.evaluate(() => window.APP.seek(window.APP.S.inst.first + 20 * 3600));
    await page.click("#btnSessions");
    await page.fill("#sessName", "Later");
    await page.click("#sessSave");
    await page.waitForSelector("#sessList .sess-row");
    await page.evaluate(async () => {
      (await import("/app.js")).closeModals();
      await window.APP.seek(window.APP.S.inst.first + 6 * 3600);
      window.APP.autosave();
    });
    const before = await page.evaluate(() => localStorage.getItem("qv.autosave.v1"));
    let holding = true;
    const heldBack = [];
    await page.route(/\/api\/bars\?/, (route) => {
      const released = (async () => {
        while (holding) await new Promise((r) => setTimeout(r, 50));
        await route.continue().catch(() => {});
      })();
      heldBack.push(released);
      return released;
    });
    await page.click("#btnSessions");
    await page.locator("#sessList .sess-row", { hasText: "Later" }).locator("button", { hasText: "Open it" }).click();
    await page.waitForFunction(() => window.APP.S.now === 0 || document.getElementById("sessions").classList.contains("hidden"));
    await page.close({ runBeforeUnload: true });
    holding = false;
    await Promise.all(heldBack);

    const again = await context.newPage();
    await again.goto("about:blank");
    await again.goto(held.program.url);
    assert.equal(await again.evaluate(() => localStorage.getItem("qv.autosave.v1")), before);
    assert.equal(JSON.parse(before).now, MONDAY + 6 * 3600);
  } finally {
    await tab.close();
  }
});

// From `hour` hours into the history, on an account started over there, two
// trades closed, the first in two parts, and a sell limit left waiting with
// its stop: a stretch of trading to keep. Each test trades at hours of its
// own, so no trade or order of it is one an earlier test kept.
const tradeAndWait = (page, hour) =>
  page.evaluate(async (hour) => {
    const { S, render, seek } = window.APP;
    const clock = await import("/replay/clock.js");
    const { PENDING } = await import("/trade/sim.js");
    await seek(S.inst.first + hour * 3600);
    clock.pause();
    const acc = S.acc;
    const walk = async (n) => {
      for (let k = 0; k < n; k++) await clock.stepOnce();
    };
    const a = acc.market(1, 0.2, 0, 0, 0);
    await walk(4);
    acc.partialClose(a, 0.1);
    await walk(4);
    acc.closePosition(a);
    const b = acc.market(-1, 0.1, 0, 0, 0);
    await walk(4);
    acc.closePosition(b);
    acc.placeOrder(PENDING.SELL_LIMIT, 0.1, acc.bid + 200, acc.bid + 350);
    render();
  }, hour);

// Every figure of the account and the dock's counts; the run mark aside, as
// every account opened is given a new one.
const figures = (page) =>
  page.evaluate(() => {
    const { S } = window.APP;
    const acc = S.acc;
    const saved = acc.serialise();
    const unmarked = (rows) => rows.map(({ run, ...row }) => row);
    const count = (id) => document.getElementById(id).textContent;
    return {
      now: S.now,
      balance: saved.balance,
      equity: acc.equity,
      drawdown: [saved.maxDrawdown, saved.maxDrawdownAbs, saved.peakEquity],
      closed: unmarked(saved.closed),
      open: unmarked(saved.open),
      pending: saved.pending,
      curve: saved.equityCurve,
      stats: acc.stats(),
      counts: [count("cntOpen"), count("cntPending"), count("cntClosed")],
    };
  });

// What the move that starts the account over shows first: the notice of
// what saved runs keep, or a question.
const shownFirst = async (page) => {
  const shown = { notice: page.locator("#keptNotice"), question: page.locator("#ask") };
  await eventually(async () => (await shown.notice.count()) > 0 || (await shown.question.isVisible()), 10000);
  return (await shown.question.isVisible()) ? "question" : "notice";
};

const keepRun = (page, name) => page.evaluate(async (name) => (await import("/sessions/sessions.js")).keepThisRun(name), name);

test("a run holding the trades and the waiting order: a jump asks nothing and names the run, Open it brings both back, a moved order is at stake", async () => {
  const tab = await openPage();
  const { page } = tab;
  try {
    await tradeAndWait(page, 26);
    // Kept under a name with punctuation: named as it was saved.
    await page.click("#btnSessions");
    await page.fill("#sessName", "EURUSD, before NFP (2)");
    await page.click("#sessSave");
    await page.waitForFunction(() => document.getElementById("sessSaid").dataset.tone === "good");
    assert.equal(await text(page, "sessSaid"), "Saved as \u2068EURUSD before NFP 2\u2069.");
    await page.click("#sessions [data-close]");
    const kept = await figures(page);
    assert.deepEqual([kept.closed.length, kept.pending.length, kept.open.length], [3, 1, 0]);

    await page.click("#btnJump");
    await page.click("#jumpRandom");
    assert.equal(await shownFirst(page), "notice", "nothing asked");
    const notice = page.locator("#keptNotice");
    assert.equal(await notice.locator("p").textContent(), "The account started over. Its 2 trades and 1 order are kept in the saved run \u2068EURUSD before NFP 2\u2069.");
    assert.deepEqual(await notice.locator("button").allTextContents(), ["Open it", "Got it"]);
    const left = await figures(page);
    assert.deepEqual([left.closed.length, left.pending.length, left.counts], [0, 0, ["0", "0", "0"]]);
    await page.screenshot({ path: join(SHOTS, "sessions-kept-order-notice.png") });

    await notice.locator(".keptopen").click();
    await page.waitForFunction(() => document.getElementById("toast")?.textContent === "Opened \u2068EURUSD before NFP 2\u2069.");
    assert.deepEqual(await figures(page), kept);
    assert.equal(await notice.count(), 0);

    // Moved, the order is no longer the one the run holds: the jump and the
    // sessions window both ask about it.
    await page.evaluate(() => {
      const { S, render } = window.APP;
      const order = S.acc.pending[0];
      S.acc.moveOrder(order, order.price + 20);
      render();
    });
    await page.click("#btnJump");
    await page.click("#jumpRandom");
    assert.equal((await answerQuestion(page, false)).body, "Going there starts the account over. It loses 1 order that no saved run holds.");
    await page.click("#jump [data-close]");
    await page.click("#btnSessions");
    await page.locator("#sessList .sess-row", { hasText: "EURUSD before NFP 2" }).locator("button", { hasText: "Open it" }).click();
    assert.equal((await answerQuestion(page, false)).body, "Opening this run puts its account in place of this one. It loses 1 order that no saved run holds.");
    assert.equal((await figures(page)).pending.length, 1, "staying keeps it");
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await tab.close();
  }
});

// Where the notice stands against what `covered` selects: the texts of those
// it meets, whether a click at each of its buttons reaches the button,
// whether it is inert, whole in the window, and its direction.
const noticeOver = (page, covered) =>
  page.evaluate((covered) => {
    const box = document.getElementById("keptNotice");
    const at = box.getBoundingClientRect();
    const meets = (r) => !(r.right <= at.left || at.right <= r.left || r.bottom <= at.top || at.bottom <= r.top);
    const rows = [...document.querySelectorAll(covered)];
    const reached = [...box.querySelectorAll("button")].map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return b === hit || b.contains(hit);
    });
    return {
      rows: rows.length,
      covered: rows.filter((row) => meets(row.getBoundingClientRect())).map((row) => row.textContent.trim()),
      reached,
      inert: box.closest("[inert]") !== null,
      whole: at.left >= 0 && at.top >= 0 && at.right <= innerWidth && at.bottom <= innerHeight,
      direction: getComputedStyle(box).direction,
    };
  }, covered);

// The card's 13 rows: its head, eight fields, its foot and three rows below.
const clear = (language, rows = 13) => ({ rows, covered: [], reached: [true, true], inert: false, whole: true, direction: language === "fa" ? "rtl" : "ltr" });

const inLanguage = async (page, language) => {
  await page.evaluate(async (language) => (await import("/core/data.js")).api.setLanguage(language), language);
  await page.reload();
  await startedAsBefore(page);
  await page.waitForFunction(() => window.APP.S.inst?.symbol === "EURUSD" && window.APP.S.m1?.n > 0);
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
};

test("the notice over the account card: its buttons answer and it covers none of the card's rows, in English and Persian, at 1000 x 700 and 1280 x 800", async () => {
  const tab = await openPage();
  const { page } = tab;
  const said = {
    en: (name) => `The account started over. Its 2 trades and 1 order are kept in the saved run \u2068${name}\u2069.`,
    fa: (name) => `حساب از نو شروع شد. دو معامله و یک سفارشی که داشت توی اجرای ذخیره‌شدهٔ \u2068${name}\u2069 مونده.`,
  };
  try {
    for (const language of ["en", "fa"]) {
      await inLanguage(page, language);
      for (const [width, height] of [
        [1000, 700],
        [1280, 800],
      ]) {
        await page.setViewportSize({ width, height });
        await tradeAndWait(page, 28 + (language === "fa" ? 4 : 0) + (width === 1280 ? 2 : 0));
        const name = `Card ${language} ${width}`;
        assert.equal(await keepRun(page, name), name);
        await page.click("#btnSettings");
        await page.waitForFunction(() => !document.getElementById("settings").classList.contains("hidden"));
        await page.fill("#setBalance", String(width * 5));
        await page.click("#setApply");
        assert.equal(await shownFirst(page), "notice", "nothing asked");
        const notice = page.locator("#keptNotice");
        await page.waitForFunction(() => !document.getElementById("setSaid").hidden);
        assert.equal(await notice.locator("p").textContent(), said[language](name));
        // Clear of every row of the card, whole in the window, and not made
        // inert by the card: each button is what a click there reaches.
        const where = `${language} ${width} x ${height}`;
        await page.screenshot({ path: join(SHOTS, `sessions-kept-over-card-${language}-${width}x${height}.png`) });
        assert.deepEqual(await noticeOver(page, "#settings header, #settings .setgrid label, #settings .setfoot, #settings .setrow"), clear(language), where);
        if (width === 1000) {
          // It follows the sheets opened while it stays: the jump window, the
          // sessions window.
          await page.click("#settings [data-close]");
          for (const [button, sheet] of [
            ["#btnJump", "#jump"],
            ["#btnSessions", "#sessions"],
          ]) {
            await page.click(button);
            await page.waitForSelector(`${sheet}:not(.hidden)`);
            await eventually(async () => (await noticeOver(page, `${sheet} > .sheet`)).covered.length === 0);
            await page.screenshot({ path: join(SHOTS, `sessions-kept-over-${sheet.slice(1)}-${language}-${width}x${height}.png`) });
            assert.deepEqual(await noticeOver(page, `${sheet} > .sheet`), clear(language, 1), `${where} over ${sheet}`);
            await page.click(`${sheet} [data-close]`);
          }
          // A sheet that fills the window leaves it no room: it waits out
          // of sight, covering none of its rows, and is back once it closes.
          await page.click("#btnJournal");
          await page.waitForSelector("#journal:not(.hidden)");
          assert.ok(await eventually(async () => !(await notice.isVisible())), `${where}: out of sight over the journal`);
          await page.click("#journal [data-close]");
          assert.ok(await eventually(async () => notice.isVisible()), `${where}: back once the journal closed`);
          assert.equal(await notice.locator("p").textContent(), said[language](name), `${where}: the same notice back`);
          await page.click("#btnSettings");
        }
        if (width === 1280) {
          // Its run opens from over the card, the card closing with the opening.
          await notice.locator(".keptopen").click();
          await page.waitForFunction(() => document.getElementById("settings").classList.contains("hidden") && window.APP.S.acc.closed.length === 3);
          await eventually(async () => (await notice.count()) === 0);
        } else {
          await notice.locator("#keptNoticeShut").click();
          assert.equal(await notice.count(), 0, where);
          await page.click("#settings [data-close]");
        }
      }
    }
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await inLanguage(page, "en").catch(() => {});
    await tab.close();
  }
});

test("Open it after a blind start opens the run as it was kept, not blind", async () => {
  const tab = await openPage();
  const { page } = tab;
  const blindness = () =>
    page.evaluate(() => {
      const { S, chart } = window.APP;
      const bar = document.getElementById("blindBar");
      return {
        blind: [S.blind, chart.blind, document.body.classList.contains("blind")],
        bar: bar.hidden ? "" : bar.textContent,
        clock: document.getElementById("clockDate").textContent,
      };
    });
  try {
    await tradeAndWait(page, 40);
    assert.equal(await keepRun(page, "Seen run"), "Seen run");
    const kept = await figures(page);
    const day = new Date(kept.now * 1000).toISOString().slice(0, 10);
    await page.click("#btnBlind");
    await page.click("#blStart");
    assert.equal(await shownFirst(page), "notice", "nothing asked");
    const notice = page.locator("#keptNotice");
    assert.deepEqual(await blindness(), { blind: [true, true, true], bar: "BlindNext ▸Reveal", clock: "—" });
    await notice.locator(".keptopen").click();
    await page.waitForFunction(() => document.getElementById("toast")?.textContent === "Opened \u2068Seen run\u2069.");
    assert.deepEqual(await blindness(), { blind: [false, false, false], bar: "", clock: day });
    assert.deepEqual(await figures(page), kept);
    await page.screenshot({ path: join(SHOTS, "sessions-opened-after-blind.png") });
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await tab.close();
  }
});
