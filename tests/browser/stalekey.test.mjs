// A tab whose window key the program no longer takes (it was started again
// while the tab stayed open): the back end's refusal is said at once over the
// page, the replay stops, what was not saved is listed, the way back is
// given, and the notice folds into a bar that stays. In English at 1000×700
// and in Persian at 1600×1000. From the refusal on the tab writes nothing and
// asks the program nothing, reloaded or not, and the window of the program's
// new start keeps the session beside it. Screenshots in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { eventually, closePage } from "./harness.mjs";
import { SHOTS, chartProgram, openMarketPage, marketOpened } from "./fixture-store.mjs";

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

// Whether the autosave's owner record names the window of `page`.
const owns = (page) =>
  page.evaluate(() => {
    const owner = JSON.parse(localStorage.getItem("qv.autosave.owner") ?? "null");
    return Boolean(owner?.tab) && owner.tab === sessionStorage.getItem("qv.tab");
  });

// The origin's whole local storage, as the browser keeps it.
async function storageOf(context, origin) {
  const found = (await context.storageState()).origins.find((o) => o.origin === origin);
  return JSON.stringify((found?.localStorage ?? []).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)));
}

// The number of requests of `tab` the browser has issued so far, every one
// issued before this call included: a request to a file of the page after
// them is waited for.
async function requestsSoFar(tab) {
  const mark = `/favicon.ico?so-far=${tab.requests.length}-${Date.now()}`;
  await tab.page.evaluate((m) => fetch(m).then(() => {}, () => {}), mark);
  assert.ok(await eventually(() => tab.requests.some((r) => r.url.endsWith(mark)), 5000));
  return tab.requests.length;
}

const closeWithItsUnload = async (page) => {
  const closed = page.waitForEvent("close");
  await closePage(page, { runBeforeUnload: true });
  await closed;
};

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
// window, and asks the program nothing and writes nothing from its first
// script on. The program keeps its new key after it.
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
    const asked = await requestsSoFar(tab);
    const kept = await storageOf(tab.context, new URL(held.program.url).origin);
    const reloaded = page.waitForEvent("load", { timeout: 15000 });
    assert.equal(await page.evaluate(async () => (await import("/shell/update.js")).safeReload()), true);
    await reloaded;
    const title = () => page.evaluate(() => document.getElementById("noDataTitle")?.textContent ?? "");
    assert.ok(await eventually(async () => (await title()) === "This page opens in Tolmar's own window", 15000), "the reloaded page, with its old key, gives the way back");
    assert.equal((await shown()).crash, false, "and shows no crash card");
    assert.deepEqual(
      tab.requests.slice(asked, await requestsSoFar(tab)).map((r) => new URL(r.url).pathname).filter((p) => p.startsWith("/api/")),
      [],
      "the reloaded window asks the program nothing",
    );
    assert.equal(await storageOf(tab.context, new URL(held.program.url).origin), kept, "nor writes to the browser's storage");
    await page.screenshot({ path: join(SHOTS, "restart-reloaded-en.png") });
  } finally {
    await restarted?.catch(() => {});
    await tab.close();
  }
});

// The program really stopped and started again under an open window, and
// the window of its new start opened beside it in the same browser (one
// local storage): the refused window hands the autosave over at the
// refusal and from then on writes nothing and asks the program nothing,
// whatever the trader does in it and when; the new window keeps the
// session at once, without a word of another window, and its trade is
// there when the program's window is opened again after both closed.
test("a refused window writes nothing, and the window of the new start keeps the session", { timeout: 180000 }, async () => {
  const old = await openMarketPage(held, { width: 1000, height: 700 });
  const origin = new URL(held.program.url).origin;
  const refusedByProgram = () => held.program.served().filter((r) => r.status === 401).length;
  let fresh = null;
  try {
    assert.ok(await eventually(() => owns(old.page), 10000), "the first window keeps the session");
    await held.program.restart();
    assert.ok(await eventually(async () => (await notice(old.page)) !== null, 15000), "the key notice");
    assert.equal(await old.page.evaluate(() => localStorage.getItem("qv.autosave.owner")), null, "handed over at the refusal");
    // The program's own words to a key it does not take, once its line of
    // that answer is in: every refusal before it is counted.
    const counted = refusedByProgram();
    const refusal = await (await fetch(new URL("/api/config", held.program.url), { headers: { "X-Tolmar-Key": "a-key-of-an-earlier-start" } })).text();
    assert.ok(await eventually(() => refusedByProgram() > counted, 5000));
    const refusals = refusedByProgram();
    const asked = await requestsSoFar(old);

    // The window of the new start, its ears on every write another window makes.
    fresh = await old.context.newPage();
    await fresh.addInitScript(() => {
      window.__heard = [];
      window.__toasts = [];
      addEventListener("storage", (e) => window.__heard.push(e.key));
      document.addEventListener("DOMContentLoaded", () => {
        const box = document.getElementById("toast");
        new MutationObserver(() => window.__toasts.push(box.textContent)).observe(box, { childList: true, characterData: true, subtree: true });
      });
    });
    await fresh.goto(held.program.windowUrl);
    await marketOpened(fresh);
    assert.ok(await eventually(() => owns(fresh), 8000), "the new window keeps the session at once");

    // The trader goes on in the refused window: steps and a trade.
    await old.page.click("#keyNoticeFold");
    const now = () => old.page.evaluate(() => window.APP.S.now);
    const at = await now();
    for (let i = 0; i < 3; i++) await old.page.keyboard.press("ArrowRight");
    assert.ok(await eventually(async () => (await now()) > at, 5000), "the replay steps there");
    await old.page.evaluate(() => window.APP.trade(1, { lots: 5 }));
    // ... and buys 0.10 in the new one, which keeps it.
    await fresh.evaluate(() => window.APP.trade(1, { lots: 0.1 }));
    const kept = () =>
      fresh.evaluate(() => JSON.parse(localStorage.getItem("qv.autosave.v1") ?? "null")?.account?.open?.map((p) => p.lots) ?? []);
    assert.ok(await eventually(async () => (await kept()).join() === "0.1", 8000), JSON.stringify(await kept()));
    assert.deepEqual(await fresh.evaluate(() => window.__heard), [], "the refused window wrote nothing meanwhile");
    assert.deepEqual(
      (await fresh.evaluate(() => window.__toasts)).filter((text) => /Another window/.test(text)),
      [],
      "no word of another window",
    );
    await closeWithItsUnload(fresh);
    fresh = null;

    // Long after, the trader still steps, trades and turns the chart's grid
    // over there (a chart option kept in the browser), and closes it.
    const before = await storageOf(old.context, origin);
    for (let i = 0; i < 2; i++) await old.page.keyboard.press("ArrowRight");
    const grid = () => old.page.evaluate(() => window.APP.chart.opts.grid);
    const gridWas = await grid();
    await old.page.keyboard.press("Control+g");
    assert.equal(await grid(), !gridWas, "the grid turned over");
    await old.page.evaluate(() => window.APP.trade(-1, { lots: 2 }));
    // Every other way to the program is answered in the page too, with the
    // program's own words.
    const others = await old.page.evaluate(async () => {
      const xhr = await new Promise((done) => {
        const x = new XMLHttpRequest();
        x.open("POST", "/api/log");
        x.onload = () => done([x.status, x.responseText]);
        x.send("{}");
      });
      const beacon = navigator.sendBeacon("/api/alive?closing=1");
      const imported = await import(window.__qvKeyed("/custom/mine.js")).then(() => "imported", (e) => e.message);
      return { xhr, beacon, imported };
    });
    assert.deepEqual(others, { xhr: [401, refusal], beacon: false, imported: `401 ${refusal}` });
    const seen = old.page.evaluate(() => new Promise((r) => addEventListener("pagehide", () => r(true))));
    await closeWithItsUnload(old.page);
    assert.equal(await seen.catch(() => "closed before it was told"), true, "its pagehide ran");
    assert.equal(await storageOf(old.context, origin), before, "the origin's local storage byte for byte as it was");
    assert.deepEqual(
      old.requests.slice(asked).map((r) => new URL(r.url).pathname).filter((p) => p.startsWith("/api/") || p.startsWith("/custom/")),
      [],
      "no request of the refused window after the refusal",
    );

    // The program's window opened again: the new window's trade is there.
    const again = await old.context.newPage();
    await again.goto(held.program.windowUrl);
    await marketOpened(again);
    assert.deepEqual(await again.evaluate(() => window.APP.S.acc.open.map((p) => [p.side, p.lots])), [[1, 0.1]]);
    await again.screenshot({ path: join(SHOTS, "stale-key-reopened-en.png") });
    assert.equal(refusedByProgram(), refusals, "nothing of the refused window reached the program, its closing beacon included");
  } finally {
    if (fresh && !fresh.isClosed()) await fresh.close();
    await old.close();
  }
});
