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

// Restarted on its own port below.
const held = chartProgram({ restartable: true });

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

    // The program gone after that: the key notice says more, and stays alone.
    const beside = await page.evaluate(async () => {
      (await import("/shell/keynotice.js")).reachChanged(false);
      return document.getElementById("goneNotice") !== null;
    });
    assert.equal(beside, false, "no connection notice beside the key notice");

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
    // the connection notice, drawn as while the program is away
    const gone = await page.evaluate(async () => {
      const { reachChanged } = await import("/shell/keynotice.js");
      reachChanged(false);
      const card = document.getElementById("goneNotice");
      return card.textContent;
    });
    assert.match(gone, /^تولمار جواب نمی‌ده/);
    assert.doesNotMatch(gone, /[A-Za-z]/, "no English left in the connection notice");
    await page.screenshot({ path: join(SHOTS, "restart-gap-fa.png") });
    await page.evaluate(async () => (await import("/shell/keynotice.js")).reachChanged(true));
    assert.equal(await page.isVisible("#goneNotice"), false, "it goes at the first answer");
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

// The program really stopped and started again under the open page: during
// the gap only the connection notice shows (no crash card), saying at once
// that this window (it holds a key) will not be taken back, the background
// calls wait while the heartbeat asks, and once the program answers (with a
// key of its new start) the key notice takes the notice's place and the page
// asks nothing more. A reload
// then reloads, to the page's word that it opens in the program's own
// window. Last in the file: the program keeps its new key after it.
test("a restart of the program under the page is no crash", { timeout: 120000 }, async () => {
  const tab = await openMarketPage(held, { width: 1000, height: 700 });
  const { page } = tab;
  const shown = () =>
    page.evaluate(() => ({
      crash: document.getElementById("crash") !== null,
      gone: document.getElementById("goneNotice")?.querySelector("#goneNoticeTitle")?.textContent ?? null,
      goneWhy: document.getElementById("goneNotice")?.querySelector("#goneNoticeWhy")?.textContent ?? null,
      goneBack: document.getElementById("goneNotice")?.querySelector("#goneNoticeBack")?.textContent ?? null,
      key: document.getElementById("keyNotice") !== null,
      faultBar: document.getElementById("faultBar") !== null,
    }));
  let restarted = null;
  try {
    await page.evaluate(() => {
      document.getElementById("speed").value = "60";
      window.APP.play();
    });
    restarted = held.program.restart({ gap: 12000 });
    assert.ok(await eventually(async () => (await shown()).gone !== null, 15000), "the connection notice comes");
    // A request the page left uncaught while the program is away is no fault of the page.
    await page.evaluate(() => {
      window.APP.api.jobs();
    });
    const since = tab.requests.length;
    await new Promise((r) => setTimeout(r, 4500));
    const during = tab.requests.slice(since).map((r) => new URL(r.url).pathname);
    assert.ok(during.includes("/api/alive"), "the heartbeat goes on asking");
    assert.deepEqual(
      during.filter((p) => p.startsWith("/api/") && p !== "/api/alive"),
      [],
      "no background call while the program is away",
    );
    const gap = await shown();
    assert.deepEqual(
      gap,
      {
        crash: false,
        gone: "Tolmar is not answering",
        // this window holds a key: it is told at once that a new start will not take it back
        goneWhy: "It may have been closed, or be starting again. A new start does not take this window back, so it cannot carry on by itself.",
        goneBack: "Open Tolmar from its icon, or open the launch page it printed when it was started without a window. The address alone is not enough.",
        key: false,
        faultBar: false,
      },
      "the connection notice alone, promising nothing that will not happen",
    );
    await page.screenshot({ path: join(SHOTS, "restart-gap-en.png") });

    await restarted;
    assert.ok(await eventually(async () => (await shown()).key, 15000), "the key notice follows the new start");
    assert.deepEqual(await shown(), { crash: false, gone: null, goneWhy: null, goneBack: null, key: true, faultBar: false }, "the key notice takes the connection notice's place");
    assert.equal((await notice(page)).title, "This window has lost touch with Tolmar");
    // Refused, the page asks the program nothing more: no heartbeat, no
    // settings sent every few seconds; it waits for the trader.
    const after = tab.requests.length;
    await new Promise((r) => setTimeout(r, 6500));
    assert.deepEqual(
      tab.requests.slice(after).map((r) => new URL(r.url).pathname).filter((p) => p.startsWith("/api/")),
      [],
      "nothing asked once the key is refused",
    );
    assert.deepEqual(tab.pageErrors, ["Failed to fetch"], "only the request left uncaught above");
    await page.screenshot({ path: join(SHOTS, "restart-after-en.png") });

    // The reload the crash card and the update offer use reloads: the program runs.
    const reloaded = page.waitForEvent("load", { timeout: 15000 });
    assert.equal(await page.evaluate(async () => (await import("/shell/update.js")).safeReload()), true);
    await reloaded;
    const title = () => page.evaluate(() => document.getElementById("noDataTitle")?.textContent ?? "");
    assert.ok(await eventually(async () => (await title()) === "This page opens in Tolmar's own window", 15000), "the reloaded page, with its old key, gives the way back");
    assert.equal((await shown()).crash, false, "and shows no crash card");
    await page.screenshot({ path: join(SHOTS, "restart-reloaded-en.png") });
  } finally {
    await restarted?.catch(() => {});
    await tab.close();
  }
});
