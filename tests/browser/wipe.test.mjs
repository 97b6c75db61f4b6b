// Nothing starts the account over without asking, in Chromium against the
// real program: a jump that would lose trades asks first, counting trades
// (a position closed in parts is one), and Cancel leaves the record, the
// moment and the window as they were; after watching a trade again the dock
// and the jump window offer the way back to the account's present, the
// account kept; saving the run first keeps it before the jump; the account
// card asks the same before its settings start the account over. The question
// is shot at 1000 x 700 in English and Persian (build/browser-shots/).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";
import { fillStore, waveMinutes } from "./store.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const DAYS = 5;

const programs = {};
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  for (const language of ["en", "fa"]) {
    programs[language] = await startProgram({ config: { language } });
    fillStore(programs[language], "EURUSD", waveMinutes(DAYS));
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const program of Object.values(programs)) await program?.stop();
});

async function openPage(language) {
  const tab = await openTab(browser, programs[language].windowUrl, { viewport: { width: 1000, height: 700 } });
  const { page } = tab;
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await eventually(() => page.evaluate(() => window.APP?.S.inst?.symbol === "EURUSD" && window.APP.S.now > 0), 10000);
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return tab;
}

// A record of three trades and an order: A bought and closed in two parts,
// B sold and closed, C bought and still open, and a buy limit waiting.
// Answers the times the test moves to.
const trade = (page) =>
  page.evaluate(async () => {
    const clock = await import("/replay/clock.js");
    const { up } = await import("/core/hooks.js");
    const { PENDING } = await import("/trade/sim.js");
    const { S } = await import("/chart/state.js");
    clock.pause();
    const acc = S.acc;
    const walk = async (n) => {
      for (let k = 0; k < n; k++) await clock.stepOnce();
    };
    const a = acc.market(1, 0.2, 0, 0, 0);
    await walk(5);
    acc.partialClose(a, 0.1);
    await walk(5);
    acc.closePosition(a);
    const b = acc.market(-1, 0.1, 0, 0, 0);
    await walk(5);
    acc.closePosition(b);
    acc.market(1, 0.1, 0, 0, 0);
    acc.placeOrder(PENDING.BUY_LIMIT, 0.1, acc.bid - 100);
    await walk(3);
    up.render();
    return { present: S.now, insideA: a.openTime + 120 };
  });

const record = (page) =>
  page.evaluate(async () => {
    const { S } = await import("/chart/state.js");
    const acc = S.acc;
    return { now: S.now, reached: acc.reached, open: acc.open.length, pending: acc.pending.length, closed: acc.closed.length };
  });

const question = (page) =>
  page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return { title: text("askTitle"), body: text("askBody"), ok: text("askOk"), other: text("askOther"), no: text("askNo") };
  });

const askShown = (page) => page.waitForSelector("#askOk", { state: "visible" });

test("a jump that would lose trades asks first, counted as trades; Cancel keeps every trade, the moment and the window", async () => {
  const tab = await openPage("en");
  const { page } = tab;
  const { present } = await trade(page);
  const before = await record(page);
  assert.deepEqual([before.open, before.pending, before.closed], [1, 1, 3]);

  await page.click("#btnJump");
  await page.fill("#jumpDate", "2024-06-04");
  await page.fill("#jumpTime", "10:00");
  await page.click("#jumpGo");
  await askShown(page);
  assert.deepEqual(await question(page), {
    title: "Start the account over?",
    body: "Going there starts the account over. It loses 3 trades and 1 order that no saved run holds.",
    ok: "Start over",
    other: "Save the run first",
    no: "Stay here",
  });
  await page.screenshot({ path: join(SHOTS, "wipe-question-en.png") });
  await page.click("#askNo");
  assert.equal(await page.locator("#ask").isVisible(), false);
  assert.equal(await page.locator("#jump").isVisible(), true, "the window stays open");
  assert.equal(await page.inputValue("#jumpDate"), "2024-06-04");
  assert.deepEqual(await record(page), before);
  assert.equal(before.now, present);

  // The random date asks too; Escape is a cancel.
  await page.click("#jumpRandom");
  await askShown(page);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#ask").isVisible(), false);
  assert.deepEqual(await record(page), before);

  // The placeholder is a date the history holds: its first day.
  assert.equal(await page.getAttribute("#jumpDate", "placeholder"), "2024-06-03");

  // Saving the run first keeps it, then the jump starts the account over.
  await page.click("#jumpGo");
  await askShown(page);
  await page.click("#askOther");
  await page.waitForFunction(() => !document.getElementById("askInput").hidden);
  await page.fill("#askInput", "Before the jump");
  await page.click("#askOk");
  // the jump is done when the account has started over at its moment
  await eventually(async () => {
    const r = await record(page);
    return r.now === Date.UTC(2024, 5, 4, 10, 0) / 1000 && r.open + r.pending + r.closed === 0;
  }, 8000);
  const runs = await page.evaluate(async () => (await (await import("/core/data.js")).api.sessions()).sessions.map((r) => r.name));
  assert.deepEqual(runs, ["Before the jump"]);
  // The start-over says where the trades and the order went, and stays until read.
  const kept = page.locator("#keptNotice");
  await kept.waitFor();
  assert.equal(await kept.locator("p").textContent(), "The account started over. Its 3 trades and 1 order are kept in the saved run \u2068Before the jump\u2069.");
  assert.deepEqual(await kept.locator("button").allTextContents(), ["Open it", "Got it"]);
  await page.screenshot({ path: join(SHOTS, "wipe-kept-notice-en.png") });
  // Its button opens the run: the record is back, and the notice goes.
  await kept.locator(".keptopen").click();
  await eventually(async () => {
    const r = await record(page);
    return r.open === 1 && r.pending === 1 && r.closed === 3;
  }, 8000);
  assert.equal(await kept.count(), 0);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a record only closed and saved: a jump asks nothing and says which run holds it; unsaved, a market change asks", async () => {
  const tab = await openPage("en");
  const { page } = tab;
  // One trade, bought and closed; then the moment inside it.
  const { inside } = await page.evaluate(async () => {
    const clock = await import("/replay/clock.js");
    const { up } = await import("/core/hooks.js");
    const { S } = await import("/chart/state.js");
    clock.pause();
    const acc = S.acc;
    const a = acc.market(1, 0.1, 0, 0, 0);
    for (let k = 0; k < 5; k++) await clock.stepOnce();
    acc.closePosition(a);
    for (let k = 0; k < 3; k++) await clock.stepOnce();
    up.render();
    return { inside: a.openTime + 120 };
  });
  // Seen again inside it: the Open tab says it was open then, with no
  // table beside the words and no close-all row for nothing to close.
  await page.evaluate(async (time) => {
    await (await import("/replay/clock.js")).lookBackTo(time);
    (await import("/core/hooks.js")).up.render();
  }, inside);
  await page.click('.tab[data-tab="open"]');
  const openTab = await page.evaluate(() => ({
    text: document.querySelector('#dockBody [data-panel="open"]').textContent.trim(),
    table: document.querySelector('#dockBody [data-panel="open"] table') !== null,
    closeRow: document.getElementById("closeRow")?.hidden ?? true,
    count: document.getElementById("cntOpen").textContent,
  }));
  assert.deepEqual(openTab, {
    text: "A trade was open at this moment and closed after it. The account is shown as it stood then; that trade is in the Closed tab. Back to where you were",
    table: false,
    closeRow: true,
    count: "1",
  });
  await page.screenshot({ path: join(SHOTS, "wipe-lookback-alone-en.png") });
  await page.click('[data-act="present"]');
  await eventually(() => page.evaluate(async () => !(await import("/replay/clock.js")).lookingBack()));

  // Unsaved, opening the market again asks.
  const switched = page.evaluate(() => window.APP.selectSymbol("EURUSD"));
  await askShown(page);
  assert.match((await question(page)).body, /It loses 1 trade that no saved run holds\.$/);
  await page.click("#askNo");
  await switched;
  assert.equal((await record(page)).closed, 1, "staying keeps the trade");

  // Saved, the jump asks nothing and the notice names the run.
  await page.evaluate(async () => (await import("/sessions/sessions.js")).keepThisRun("Closed only"));
  await page.click("#btnJump");
  await page.click("#jumpRandom");
  const kept = page.locator("#keptNotice");
  await kept.waitFor();
  assert.equal(await page.locator("#ask").isVisible(), false, "nothing asked");
  assert.equal((await record(page)).closed, 0);
  assert.equal(await kept.locator("p").textContent(), "The account started over. Its trade is kept in the saved run \u2068Closed only\u2069.");
  await kept.locator("#keptNoticeShut").click();
  assert.equal(await kept.count(), 0, "it goes once read");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the account card asks before its settings start the account over; Cancel keeps the settings and the trades", async () => {
  const tab = await openPage("en");
  const { page } = tab;
  await trade(page);
  const before = await record(page);
  await page.click("#btnSettings");
  await page.waitForFunction(() => !document.getElementById("settings").classList.contains("hidden"));
  await page.fill("#setBalance", "5000");
  await page.click("#setApply");
  await askShown(page);
  assert.equal((await question(page)).body, "These settings start the account over. It loses 3 trades and 1 order that no saved run holds.");
  await page.click("#askNo");
  assert.equal(await page.locator("#ask").isVisible(), false);
  assert.deepEqual(await record(page), before);
  assert.equal(await page.evaluate(() => window.APP.S.acc.startBalance), 10000, "the settings as they were");

  await page.click("#setApply");
  await askShown(page);
  await page.click("#askOk");
  await page.waitForFunction(() => document.getElementById("setSaid").textContent === "Account restarted with the new settings");
  const after = await record(page);
  assert.deepEqual([after.open, after.pending, after.closed, after.now], [0, 0, 0, before.now]);
  assert.equal(await page.evaluate(() => window.APP.S.acc.startBalance), 5000);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("after watching a trade again: the dock and the open tab count trades, and the way back returns to the present with the account kept", async () => {
  const tab = await openPage("en");
  const { page } = tab;
  const { present, insideA } = await trade(page);
  const before = await record(page);

  // Watch A again from the closed list: the chart goes back before every trade.
  await page.click('.tab[data-tab="closed"]');
  await page.click('.crow[data-i="0"] [data-act="again"]');
  await eventually(() => page.evaluate(async (at) => (await import("/chart/state.js")).S.now < at, present));
  const note = page.locator("#tabClosed .cnotice, .cnotice").first();
  assert.equal(
    (await note.textContent()).trim(),
    "2 of these trades closed after the moment on the chart. The account is shown as it stood then, and keeps every trade. Back to where you were",
  );
  assert.equal(await page.textContent("#cntOpen"), "0", "nothing was open before every trade");

  // The jump window offers the way back; it asks nothing and keeps the account.
  await page.click("#btnJump");
  assert.equal(await page.locator("#jumpBack").isVisible(), true);
  await page.screenshot({ path: join(SHOTS, "wipe-jump-back-en.png") });
  await page.click("#jumpBack");
  await eventually(() => page.evaluate(async (at) => (await import("/chart/state.js")).S.now === at, present));
  assert.equal(await page.locator("#ask").isVisible(), false);
  assert.deepEqual(await record(page), before);

  // Inside A: the open tab counts A, open then and closed after, as the
  // ticket's figures do, and its note leads back.
  await page.evaluate(async (time) => {
    await (await import("/replay/clock.js")).lookBackTo(time);
    (await import("/core/hooks.js")).up.render();
  }, insideA);
  assert.equal(await page.textContent("#cntOpen"), "1");
  // The order waiting now was placed later: not waiting then.
  assert.equal(await page.textContent("#cntPending"), "0");
  // The account's drawdown is the one it had then, not the present's.
  const dd = await page.evaluate(async () => {
    const acc = (await import("/chart/state.js")).S.acc;
    return { shown: document.getElementById("aDD").textContent, then: acc.drawdownThen, now: acc.maxDrawdown };
  });
  assert.equal(dd.shown, `${(dd.then * 100).toFixed(1)}%`);
  assert.ok(dd.then <= dd.now);
  await page.click('.tab[data-tab="open"]');
  const openNote = page.locator(".cnotice", { hasText: "more trade" });
  assert.match(await openNote.textContent(), /^1 more trade was open at this moment and closed after it\. The account is shown as it stood then; that trade is in the Closed tab\./);
  await page.screenshot({ path: join(SHOTS, "wipe-lookback-open-en.png") });
  await openNote.locator('[data-act="present"]').click();
  await eventually(() => page.evaluate(async (at) => (await import("/chart/state.js")).S.now === at, present));
  assert.deepEqual(await record(page), before);
  await page.click("#btnJump");
  assert.equal(await page.locator("#jumpBack").isVisible(), false, "no way back at the present");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the question and the way back in Persian", async () => {
  const tab = await openPage("fa");
  const { page } = tab;
  await trade(page);
  await page.click("#btnJump");
  await page.click("#jumpRandom");
  await askShown(page);
  const asked = await question(page);
  assert.equal(asked.title, "حساب از نو شروع بشه؟");
  assert.equal(asked.body, "رفتن به اون لحظه حساب رو از نو شروع می‌کنه. سه معامله و یک سفارش از دست می‌ره که توی هیچ اجرای ذخیره‌شده‌ای نیست.");
  assert.equal(asked.other, "اول اجرا رو ذخیره کن");
  await page.screenshot({ path: join(SHOTS, "wipe-question-fa.png") });
  await page.click("#askNo");
  const kept = await record(page);
  assert.deepEqual([kept.open, kept.pending, kept.closed], [1, 1, 3]);
  await page.click("#jump [data-close]");
  await page.click('.tab[data-tab="closed"]');
  await page.click('.crow[data-i="0"] [data-act="again"]');
  const back = page.locator('[data-act="present"]');
  await back.waitFor();
  assert.equal(await back.textContent(), "برگرد همون‌جا که بودی");
  await page.screenshot({ path: join(SHOTS, "wipe-lookback-closed-fa.png") });
  await page.click("#btnJump");
  assert.equal(await page.textContent("#jumpBack"), "برگرد همون‌جا که بودی");
  await page.screenshot({ path: join(SHOTS, "wipe-jump-back-fa.png") });
  await page.click("#jump [data-close]");
  await back.click();
  await eventually(async () => (await record(page)).now === kept.now);
  assert.deepEqual(await record(page), kept);
  // Everything closed and saved: the jump asks nothing and says, in Persian,
  // which run holds the trades.
  await page.evaluate(async () => {
    const { S } = await import("/chart/state.js");
    const acc = S.acc;
    for (const p of [...acc.open]) acc.closePosition(p);
    for (const o of [...acc.pending]) acc.cancelOrder(o);
    await (await import("/sessions/sessions.js")).keepThisRun("اجرای من");
  });
  await page.click("#btnJump");
  await page.click("#jumpRandom");
  const notice = page.locator("#keptNotice");
  await notice.waitFor();
  assert.equal(await notice.locator("p").textContent(), "حساب از نو شروع شد. سه معامله‌اش توی اجرای ذخیره‌شدهٔ \u2068اجرای من\u2069 مونده.");
  assert.deepEqual(await notice.locator("button").allTextContents(), ["بازش کن", "فهمیدم"]);
  // It reads right to left, its first button on the right, in the corner it
  // has in English (over the chart's side, clear of the order ticket).
  const laid = await page.evaluate(() => {
    const box = document.getElementById("keptNotice");
    const [open, shut] = [".keptopen", "#keptNoticeShut"].map((s) => box.querySelector(s).getBoundingClientRect());
    const ticket = document.getElementById("paneTrade").getBoundingClientRect();
    return { direction: getComputedStyle(box).direction, firstOnTheRight: open.left > shut.left, clearOfTicket: box.getBoundingClientRect().right < ticket.left };
  });
  assert.deepEqual(laid, { direction: "rtl", firstOnTheRight: true, clearOfTicket: true });
  await page.screenshot({ path: join(SHOTS, "wipe-kept-notice-fa.png") });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
