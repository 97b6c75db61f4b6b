// A tab whose window key the program no longer takes (it was started again
// while the tab stayed open): the back end's refusal is said at once over the
// page, the replay stops, what was not saved is listed, the way back is
// given, and the notice folds into a bar that stays. In English at 1000×700
// and in Persian at 1600×1000. Screenshots in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { eventually } from "./harness.mjs";
import { SHOTS, chartProgram, openMarketPage } from "./fixture-store.mjs";

const held = chartProgram();

// Every request to the program from now on carries a key of an earlier start.
const staleKey = (page) =>
  page.route(/\/api\//, (route) => route.continue({ headers: { ...route.request().headers(), "x-tolmar-key": "a-key-of-an-earlier-start" } }));

const notice = (page) =>
  page.evaluate(() => {
    const card = document.getElementById("keyNotice");
    return card ? { title: card.querySelector("#keyNoticeTitle").textContent, lost: card.querySelector("#keyNoticeLost").textContent, back: card.querySelector("#keyNoticeBack").textContent, folded: card.classList.contains("folded") } : null;
  });

async function setLanguage(language) {
  const set = await held.program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language }) });
  assert.equal(set.status, 200);
}

test("a refused window key is said at once, stops the replay and names what was not saved", { timeout: 120000 }, async () => {
  const tab = await openMarketPage(held, { width: 1000, height: 700 });
  const { page } = tab;
  try {
    await page.evaluate(() => {
      document.getElementById("speed").value = "60";
      window.APP.play();
    });
    assert.equal(await notice(page), null, "no notice while the key is taken");
    await staleKey(page);
    // the heartbeat (every 2 s) meets the refusal first
    assert.ok(await eventually(async () => (await notice(page)) !== null, 8000), "the notice comes at once");
    const first = await notice(page);
    assert.equal(first.title, "This window has lost touch with Tolmar");
    assert.match(first.back, /Open Tolmar from its icon, or open the launch page/);
    assert.equal(await page.evaluate(() => window.APP.S.playing), false, "the replay stopped");

    // A save refused afterwards is named.
    const said = await page.evaluate(async () => {
      try {
        await window.APP.api.setPrefs({ "chart.theme.test": "1" });
        return "saved";
      } catch (e) {
        return (await import("/shell/settingsui.js")).saidOf(e);
      }
    });
    assert.equal(said, "This window's key is out of date: nothing done here is saved.", "no raw answer of the back end");
    assert.ok(await eventually(async () => /^Not saved: .*your settings/.test((await notice(page)).lost), 5000), (await notice(page)).lost);
    await page.screenshot({ path: join(SHOTS, "stale-key-en.png") });

    await page.click("#keyNoticeFold");
    assert.equal((await notice(page)).folded, true);
    // folded, the page under it answers clicks again; the bar stays
    await page.click("#btnJournal");
    assert.equal(await page.isVisible("#keyNotice"), true);
    await page.screenshot({ path: join(SHOTS, "stale-key-folded-en.png") });
  } finally {
    await tab.close();
  }
});

test("the notice in Persian at 1600×1000", { timeout: 120000 }, async () => {
  await setLanguage("fa");
  const tab = await openMarketPage(held, { width: 1600, height: 1000 });
  const { page } = tab;
  try {
    assert.equal(await page.evaluate(() => document.documentElement.lang), "fa");
    await staleKey(page);
    assert.ok(await eventually(async () => (await notice(page)) !== null, 8000));
    await page.evaluate(() => window.APP.api.setPrefs({ "chart.theme.test": "1" }).catch(() => {}));
    assert.ok(await eventually(async () => /ذخیره نشد: .*تنظیماتت/.test((await notice(page)).lost), 5000), (await notice(page)).lost);
    const n = await notice(page);
    assert.equal(n.title, "این پنجره دیگه به تولمار وصل نیست");
    assert.doesNotMatch(`${n.title} ${n.lost}`, /[A-Za-z]/, "no English left in the notice");
    await page.screenshot({ path: join(SHOTS, "stale-key-fa.png") });
  } finally {
    await tab.close();
    await setLanguage("en");
  }
});
