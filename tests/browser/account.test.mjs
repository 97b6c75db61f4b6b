// The account window against the real program and the fake shop: signing
// in (in one step and with the code step), up and back, signing out, Google
// sign-in through a recording opener and the return page, the again offer,
// the quiet watch, the start prompt and the chip, and the web edition's
// differences. Screenshots of the form, the code step, Google waiting and a
// signed-in sheet, in English and Persian, go to build/browser-shots.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openTab, eventually, noStartPicker, ROOT } from "./harness.mjs";
import { startShop, shopProgram } from "./shop.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
mkdirSync(SHOTS, { recursive: true });

let browser;
let shop;
let held; // { program, opened, failOpening }

before(async () => {
  browser = await launchBrowser();
  shop = await startShop();
  await shop.control("/test/account", { username: "alice", password: "correct horse", email: "alice@example.com", created: 1704067200 });
  await shop.control("/test/account", { username: "bob", password: "battery staple", totp: true });
  await shop.control("/test/account", { username: "dave", password: "old one", key: "ABCD-EFGH-2345", totp: true });
  held = await shopProgram(shop, { config: { language: "en" } });
});

after(async () => {
  await held?.program.stop();
  shop?.stop();
  await browser?.close();
});

const started = (page) =>
  page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });

const shown = (page, id) => page.evaluate((id) => {
  const el = document.getElementById(id);
  return Boolean(el) && el.offsetParent !== null && !el.closest("[hidden], .hidden");
}, id);

const text = (page, id) => page.evaluate((id) => document.getElementById(id)?.textContent ?? null, id);

async function waitShown(page, id, ms = 8000) {
  assert.ok(await eventually(() => shown(page, id), ms), `#${id} is shown`);
}

async function waitText(page, id, want, ms = 8000) {
  const ok = await eventually(async () => {
    const got = await text(page, id);
    return want instanceof RegExp ? want.test(got ?? "") : got === want;
  }, ms);
  assert.ok(ok, `#${id} reads ${want}: «${await text(page, id)}»`);
}

// The bodies the page posted to /api/account, in order, but for the ways
// back that the signed-in sheet asks for by itself.
const posted = (tab) =>
  tab.requests
    .filter((r) => r.method === "POST" && new URL(r.url).pathname === "/api/account")
    .map((r) => JSON.parse(r.postData))
    .filter((b) => b.do !== "ways");

async function openSheet(page) {
  await page.click("#btnProfile");
  await eventually(() => page.evaluate(() => !document.getElementById("welcome").classList.contains("hidden")));
  await eventually(async () => (await shown(page, "acctOut")) || (await shown(page, "acctIn")));
}

async function signIn(page, username, password) {
  await page.click('#acctTabs [data-mode="in"]');
  await page.fill("#acctUser", username);
  await page.fill("#acctPass", password);
  await page.press("#acctPass", "Enter");
}

async function signOut(page) {
  await page.click("#acctSignOut");
  await waitShown(page, "acctOut");
}

async function accountTab(options = {}) {
  const tab = await openTab(browser, held.program.windowUrl, { viewport: { width: 1600, height: 1000 }, ...options });
  await started(tab.page);
  if (!options.welcome) await noStartPicker(tab.page);
  return tab;
}

test("signing in in one step and with the code step, up, back with a key or a code, and out", { timeout: 120000 }, async () => {
  const tab = await accountTab();
  const { page } = tab;
  await openSheet(page);
  assert.equal(await shown(page, "acctOut"), true);
  await page.screenshot({ path: join(SHOTS, "account-form-1600.png") });

  // One step.
  await signIn(page, "alice", "correct horse");
  await waitShown(page, "acctIn");
  assert.equal(await text(page, "acctWho"), "alice");
  assert.match(await text(page, "acctSince"), /^With us since \u20662024-01-01\u2069$/);
  assert.equal(await text(page, "barWho"), "alice");
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("profile.chip.v1"))), {
    signed_in: true,
    account: { username: "alice" },
  });
  assert.ok(await page.evaluate(() => document.querySelector("#acctPic svg") !== null), "the name's shape is drawn");
  await page.screenshot({ path: join(SHOTS, "account-signed-in-1600.png") });

  // The picture: the name's shape, a creature, a type; the top bar's mark too.
  const drawn = [];
  for (const choice of ["", "night:owl", "mbti:INTJ"]) {
    await page.keyboard.press("Escape");
    await page.evaluate((v) => (v ? localStorage.setItem("profile.avatar.v1", v) : localStorage.removeItem("profile.avatar.v1")), choice);
    await openSheet(page);
    drawn.push(await page.evaluate(() => [document.getElementById("acctPic").innerHTML, document.getElementById("barAvatar").innerHTML]));
  }
  for (const [sheet, bar] of drawn) assert.ok(sheet.startsWith("<svg") && bar.startsWith("<svg"), "a drawing in the sheet and on the chip");
  assert.equal(new Set(drawn.map(([sheet]) => sheet)).size, 3, "three different drawings");
  await page.evaluate(() => localStorage.removeItem("profile.avatar.v1"));
  await signOut(page);
  assert.equal(await text(page, "barWho"), "Sign in");
  assert.equal(await page.evaluate(() => localStorage.getItem("profile.chip.v1")), null);

  // The code step: the code field instead of the password, focused; a wrong
  // code keeps the step; the next press sends the name and the code only.
  await signIn(page, "bob", "battery staple");
  await waitShown(page, "acctCodeRow");
  assert.equal(await shown(page, "acctPassRow"), false);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "acctCode");
  assert.equal(await text(page, "acctSaid"), "Enter the six-digit code from your authenticator app.");
  await page.screenshot({ path: join(SHOTS, "account-code-step-1600.png") });
  await page.fill("#acctCode", "000000");
  await page.press("#acctCode", "Enter");
  await waitText(page, "acctSaid", /That code is not right/);
  assert.equal(await shown(page, "acctCodeRow"), true, "a wrong code keeps the step");
  assert.equal(await page.inputValue("#acctCode"), "");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "acctCode");

  // A ticket that ran out goes back to the first step.
  await shop.control("/test/tickets", { expire: true });
  await page.fill("#acctCode", "123456");
  await page.press("#acctCode", "Enter");
  await waitText(page, "acctSaid", /^That sign-in took too long/);
  assert.equal(await shown(page, "acctCodeRow"), false);
  assert.equal(await shown(page, "acctPassRow"), true);

  await page.fill("#acctPass", "battery staple");
  await page.press("#acctPass", "Enter");
  await waitShown(page, "acctCodeRow");
  await page.fill("#acctCode", " 123456 ");
  await page.click("#acctGo");
  await waitShown(page, "acctIn");
  assert.equal(await text(page, "acctWho"), "bob");
  assert.deepEqual(posted(tab).filter((b) => b.do === "in").at(-1), { do: "in", username: "bob", code: "123456" });
  await signOut(page);

  // Signing up.
  await page.click('#acctTabs [data-mode="up"]');
  assert.equal(await text(page, "acctGo"), "Create an account");
  await page.fill("#acctUser", "carol");
  await page.fill("#acctPass", "a long password");
  await page.click("#acctGo");
  await waitShown(page, "acctIn");
  assert.equal(await text(page, "acctWho"), "carol");
  await signOut(page);

  // Back with a key: a name and a key pasted together fill both fields;
  // two slashes, or an empty side, are left alone.
  await page.click('#acctTabs [data-mode="lost"]');
  assert.equal(await shown(page, "acctWaySwitch"), true);
  assert.equal(await text(page, "acctPassLabel"), "New password");
  assert.equal(await shown(page, "googleBox"), false, "no Google box while the password is forgotten");
  const split = await page.evaluate(() => {
    const key = document.getElementById("acctKey");
    const user = document.getElementById("acctUser");
    const out = [];
    for (const typed of ["a/b/c", " / ABCD-EFGH-2345", "dave / ABCD-EFGH-2345"]) {
      user.value = "";
      key.value = typed;
      key.dispatchEvent(new Event("input"));
      out.push([user.value, key.value]);
    }
    return out;
  });
  assert.deepEqual(split, [["", "a/b/c"], ["", " / ABCD-EFGH-2345"], ["dave", "ABCD-EFGH-2345"]]);
  await page.fill("#acctPass", "new one");
  await page.click("#acctGo");
  await waitShown(page, "acctIn");
  assert.equal(await text(page, "acctWho"), "dave");
  assert.deepEqual(posted(tab).at(-1), { do: "back-key", username: "dave", key: "ABCD-EFGH-2345", password: "new one" });
  await signOut(page);

  // Back with an authenticator code.
  await page.click('#acctTabs [data-mode="lost"]');
  await page.click('#acctWaySwitch [data-way="totp"]');
  assert.equal(await shown(page, "acctKeyRow"), false);
  assert.equal(await shown(page, "acctCodeRow"), true);
  await page.fill("#acctUser", "dave");
  await page.fill("#acctCode", "123456");
  await page.fill("#acctPass", "newer one");
  await page.press("#acctCode", "Enter");
  await waitShown(page, "acctIn");
  assert.deepEqual(posted(tab).at(-1), { do: "back-code", username: "dave", code: "123456", password: "newer one" });

  // Signing out with the shop gone: the fallback, still signed in.
  await shop.control("/test/answer", { path: "/v1/account/out", status: 500, body: { error: "Traceback (most recent call last): boom" } });
  await page.click("#acctSignOut");
  await waitText(page, "acctOut2", /^Signing out has to reach us, so it needs a connection\./);
  assert.equal(await shown(page, "acctIn"), true);
  await shop.control("/test/answer", { path: "/v1/account/out" });
  await signOut(page);

  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a refusal of a sign-in empties the password; one that did not reach the shop keeps it", async () => {
  const tab = await accountTab();
  const { page } = tab;
  await openSheet(page);
  await signIn(page, "alice", "wrong");
  await waitText(page, "acctSaid", "That password is not right.");
  assert.equal(await page.inputValue("#acctPass"), "");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "acctPass");
  await signIn(page, "nobody", "x");
  await waitText(page, "acctSaid", "There is no account called 'nobody'.");

  // Text from outside is set as text.
  await shop.control("/test/answer", { path: "/v1/account/in", status: 400, body: { error: "<img src=x onerror=alert(1)>" }, times: 1 });
  await signIn(page, "alice", "x");
  await waitText(page, "acctSaid", "<img src=x onerror=alert(1)>");
  assert.equal(await page.evaluate(() => document.querySelector("#acctSaid img")), null);
  await tab.close();
});

test("a new user with no shop named: the picker first, the sheet after it at the first start; signing in keeps the password", { timeout: 60000 }, async () => {
  const alone = await shopProgram(null, { config: { language: "en" } });
  try {
    const tab = await openTab(browser, alone.program.windowUrl, { welcome: true, viewport: { width: 1000, height: 700 } });
    const { page } = tab;
    await started(page);
    // One at a time: the market picker alone, and the sign-in sheet once it is put away.
    const open = () => page.evaluate(() => [...document.querySelectorAll(".modal:not(.hidden)")].map((m) => m.id));
    await page.waitForFunction(() => !document.getElementById("picker").classList.contains("hidden"), null, { timeout: 10000 });
    await page.waitForTimeout(1000);
    assert.deepEqual(await open(), ["picker"], "the picker alone");
    await page.keyboard.press("Escape");
    await waitShown(page, "acctOut", 10000);
    assert.deepEqual(await open(), ["welcome"], "the sheet after the picker");
    await page.fill("#acctUser", "alice");
    await page.fill("#acctPass", "kept");
    await page.click("#acctGo");
    await waitText(page, "acctSaid", "Could not reach the account server: this copy of Tolmar has no address for it.");
    assert.equal(await page.inputValue("#acctPass"), "kept");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "acctGo");
    await page.screenshot({ path: join(SHOTS, "account-no-shop-1000.png") });
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  } finally {
    await alone.program.stop();
  }
});

test("the start prompt: seen once it stays away, closed by ✕ or by Escape; the chip shows the remembered name first", { timeout: 90000 }, async (t) => {
  // A program of its own: what the other tests' tabs put away is kept in
  // the profile, and a new tab takes it from there.
  const own = await shopProgram(shop, { config: { language: "en" } });
  t.after(() => own.program.stop());
  const ownTab = async (options) => {
    const tab = await openTab(browser, own.program.windowUrl, { viewport: { width: 1600, height: 1000 }, ...options });
    await started(tab.page);
    await noStartPicker(tab.page);
    return tab;
  };

  // Escape, then a reload: the sheet was seen, and does not come by itself again.
  let tab = await ownTab({ welcome: true });
  let { page } = tab;
  await waitShown(page, "acctOut", 10000);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("welcome").classList.contains("hidden")), true);
  assert.equal(await page.evaluate(() => localStorage.getItem("qv.welcome.dismissed")), "1");
  await page.reload();
  await started(page);
  await page.waitForTimeout(1500);
  assert.equal(await page.evaluate(() => document.getElementById("welcome").classList.contains("hidden")), true, "not again after Escape");

  // Opened again by hand (as the profile button does); ✕, then a reload: no sheet (the
  // choice is this computer's: a new window of the program keeps it too).
  await page.evaluate(async () => (await import("/account/account.js")).openWelcome());
  await waitShown(page, "acctOut", 10000);
  await page.click("#welcome header [data-close]");
  assert.equal(await page.evaluate(() => localStorage.getItem("qv.welcome.dismissed")), "1");
  await page.reload();
  await started(page);
  // The prompt decides right after the start; give it the time it takes.
  await page.waitForTimeout(1500);
  assert.equal(await page.evaluate(() => document.getElementById("welcome").classList.contains("hidden")), true);
  await tab.close();

  // The remembered name shows before the first answer; opening the sheet
  // then says it is checking, and the answer follows.
  let release;
  const holding = new Promise((r) => (release = r));
  tab = await ownTab({
    before: async (p) => {
      await p.addInitScript(() => localStorage.setItem("profile.chip.v1", JSON.stringify({ signed_in: true, account: { username: "remembered" } })));
      await p.route(/\/api\/account$/, async (route) => {
        if (route.request().method() === "GET") await holding;
        await route.continue();
      });
    },
  });
  page = tab.page;
  assert.equal(await text(page, "barWho"), "remembered");
  await page.click("#btnProfile");
  await waitText(page, "acctOut2", "Checking your account…");
  assert.equal(await shown(page, "acctIn"), false);
  assert.equal(await shown(page, "acctOut"), false);
  release();
  await waitShown(page, "acctOut");
  assert.equal(await text(page, "barWho"), "Sign in", "the answer (signed out) replaces the memory");
  assert.equal(await page.evaluate(() => localStorage.getItem("profile.chip.v1")), null);
  await page.unrouteAll({ behavior: "wait" });
  await tab.close();
});

test("the watch: two focuses ask once; a signed-in or unchecked answer redraws nothing; an ended session draws signed out; a late answer is dropped", { timeout: 90000 }, async () => {
  const tab = await accountTab();
  const { page } = tab;
  await openSheet(page);
  await signIn(page, "alice", "correct horse");
  await waitShown(page, "acctIn");
  const gets = () => tab.requests.filter((r) => r.method === "GET" && new URL(r.url).pathname === "/api/account").length;

  // Two focus events within 5 s ask once; the signed-in answer redraws nothing.
  await page.waitForTimeout(5100);
  await page.evaluate(() => (document.getElementById("acctWho").textContent = "as drawn"));
  const before = gets();
  await page.evaluate(() => {
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
  });
  assert.ok(await eventually(() => gets() === before + 1));
  await page.waitForTimeout(300);
  assert.equal(gets(), before + 1);
  assert.equal(await text(page, "acctWho"), "as drawn");
  assert.equal(await page.evaluate(() => window.APP.S.account.account.username), "alice");

  // An unchecked answer never replaces the known account.
  await page.route(/\/api\/account$/, (route) =>
    route.request().method() === "GET"
      ? route.fulfill({ contentType: "application/json", body: JSON.stringify({ signed_in: true, unchecked: true, account: { username: "stale" } }) })
      : route.continue(),
  );
  await page.waitForTimeout(5100);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  assert.ok(await eventually(() => gets() === before + 2));
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.APP.S.account.account.username), "alice");
  await page.unrouteAll({ behavior: "wait" });

  // A slow signed-out answer that arrives after a newer drawing is dropped.
  let release;
  const holding = new Promise((r) => (release = r));
  await page.route(/\/api\/account$/, async (route) => {
    if (route.request().method() !== "GET") return route.continue();
    await holding;
    return route.fulfill({ contentType: "application/json", body: JSON.stringify({ signed_in: false }) });
  });
  await page.waitForTimeout(5100);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  assert.ok(await eventually(() => gets() === before + 3));
  await page.evaluate(() => window.APP.drawAccount({ signed_in: true, account: { username: "newer" } }));
  release();
  await page.waitForTimeout(500);
  assert.equal(await shown(page, "acctIn"), true, "the late answer drew nothing");
  assert.equal(await text(page, "acctWho"), "newer");
  await page.unrouteAll({ behavior: "wait" });

  // The session ended at the shop: the watch draws signed out.
  await page.evaluate(() => window.APP.drawAccount({ signed_in: true, account: { username: "alice" } }));
  await shop.control("/test/sessions", { end: true });
  await page.waitForTimeout(5100);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await waitShown(page, "acctOut");
  assert.equal(await text(page, "barWho"), "Sign in");
  await waitText(page, "acctSaid", /signed in somewhere else/);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("a failed refresh keeps a signed-in sheet, with its quiet note", async () => {
  const tab = await accountTab();
  const { page } = tab;
  await openSheet(page);
  await signIn(page, "alice", "correct horse");
  await waitShown(page, "acctIn");
  await page.keyboard.press("Escape");
  await page.route(/\/api\/account$/, (route) => (route.request().method() === "GET" ? route.abort() : route.continue()));
  await openSheet(page);
  await waitText(page, "acctOut2", "Could not reach the account server just now, so this is what it last said. You are still signed in.");
  assert.equal(await shown(page, "acctIn"), true);
  await page.unrouteAll({ behavior: "wait" });
  await signOut(page);
  await tab.close();
});

// The pairing's address the program handed to the opener, and the return
// page opened from it as the system browser would.
async function comeBack(tab) {
  assert.ok(await eventually(() => held.opened().length > 0), "the opener was asked");
  const ref = new URL(held.opened().at(-1)).searchParams.get("ref");
  const back = await tab.context.newPage();
  await back.goto(`${held.program.url}google-done?ref=${encodeURIComponent(ref)}&proof=proof-${ref}`);
  await back.close();
}

test("Google from the form: waiting, the return tab, naming, the code step, Cancel and closing the sheet", { timeout: 120000 }, async () => {
  const tab = await accountTab();
  const { page } = tab;
  await openSheet(page);
  await waitShown(page, "googleBox");

  // The waiting box, and the poll ending signed in.
  await shop.control("/test/google", { outcome: "done", username: "alice" });
  await page.click("#googleGo");
  await waitShown(page, "googleWait");
  assert.equal(await shown(page, "acctTabs"), false);
  assert.equal(await shown(page, "acctGo"), false);
  assert.equal(await shown(page, "googleWaitLink"), false, "a browser opened");
  assert.equal(await page.evaluate(() => window.APP.S.googleReady), true);
  await page.screenshot({ path: join(SHOTS, "account-google-waiting-1600.png") });
  await comeBack(tab);
  await waitShown(page, "acctIn", 10000);
  assert.equal(await text(page, "acctWho"), "alice");
  await signOut(page);

  // Naming a new account.
  await shop.control("/test/google", { outcome: "name", email: "erin@example.com" });
  await page.click("#googleGo");
  await waitShown(page, "googleWait");
  await comeBack(tab);
  await waitShown(page, "googleName", 10000);
  assert.equal(await text(page, "googleNameWho"), "Signed in to Google as erin@example.com. Now pick a name for your account here.");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "googleNameField");
  await page.fill("#googleNameField", "ab");
  await page.press("#googleNameField", "Enter");
  await waitText(page, "googleNameNote", "A username needs at least 3 characters.");
  await page.fill("#googleNameField", " erin ");
  await page.click("#googleNameGo");
  await waitShown(page, "acctIn");
  assert.equal(await text(page, "acctWho"), "erin");
  assert.deepEqual(posted(tab).filter((b) => b.do === "google-name").at(-1), { do: "google-name", username: "erin" });
  await signOut(page);

  // An account with the authenticator goes to the code step.
  await shop.control("/test/google", { outcome: "code", username: "bob" });
  await page.click("#googleGo");
  await waitShown(page, "googleWait");
  await comeBack(tab);
  await waitShown(page, "acctCodeRow", 10000);
  assert.equal(await shown(page, "acctPassRow"), false);
  await page.fill("#acctCode", "123456");
  await page.click("#acctGo");
  await waitShown(page, "acctIn");
  assert.equal(await text(page, "acctWho"), "bob");
  await signOut(page);

  // Cancel, and closing the sheet: "google-cancel", and the poll stops.
  const polls = () => posted(tab).filter((b) => b.do === "google-poll").length;
  for (const stop of [() => page.click("#googleCancel"), () => page.keyboard.press("Escape")]) {
    const cancels = posted(tab).filter((b) => b.do === "google-cancel").length;
    if (await page.evaluate(() => document.getElementById("welcome").classList.contains("hidden"))) await openSheet(page);
    await page.click("#googleGo");
    await waitShown(page, "googleWait");
    await stop();
    assert.ok(await eventually(() => posted(tab).filter((b) => b.do === "google-cancel").length === cancels + 1));
    const after = polls();
    await page.waitForTimeout(2500);
    assert.ok(polls() <= after + 1, "the poll stopped");
    assert.equal(await page.evaluate(async () => (await import("/account/account.js")).googleWaiting), false);
  }
  await openSheet(page);
  await waitShown(page, "googleGo");

  // An opener that fails: the address to open by hand.
  held.failOpening(true);
  try {
    await page.click("#googleGo");
    await waitShown(page, "googleWaitLink");
    assert.match(await text(page, "googleWaitLink"), /^No browser opened\. Open this address yourself: http:\/\/127\.0\.0\.1:\d+\/google\/auth\?ref=/);
    await page.click("#googleCancel");
  } finally {
    held.failOpening(false);
  }
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the again offer: a refusal that wants Google again, its own poll and its own code step", { timeout: 90000 }, async () => {
  const tab = await accountTab();
  const { page } = tab;
  await openSheet(page);
  await signIn(page, "bob", "battery staple");
  await waitShown(page, "acctCodeRow");
  await page.fill("#acctCode", "123456");
  await page.click("#acctGo");
  await waitShown(page, "acctIn");

  await shop.control("/test/answer", {
    path: "/v1/account/password",
    status: 400,
    body: { error: "Sign in with Google again first, then try this again." },
    times: 1,
  });
  await page.evaluate(async () => {
    const account = await import("/account/account.js");
    const row = document.createElement("div");
    row.className = "setrow";
    row.id = "testRow";
    const button = document.createElement("button");
    button.id = "testAct";
    row.append(button);
    document.getElementById("acctIn").append(row);
    account.accountAction(button, { do: "password", old: "a", password: "b" });
  });
  await page.waitForSelector("#testRow .actsaid .again button");
  assert.match(await page.textContent("#testRow .actsaid"), /^Sign in with Google again first/);
  await shop.control("/test/google", { outcome: "code", username: "bob" });
  await page.click("#testRow .actsaid .again button");
  assert.ok(await eventually(async () => /^Finish signing in with Google in your browser/.test(await page.textContent("#testRow .actsaid"))));
  assert.deepEqual(posted(tab).filter((b) => b.do === "google-start").at(-1), { do: "google-start", again: true });
  await comeBack(tab);
  await page.waitForSelector("#testRow .actsaid input.againcode", { timeout: 10000 });
  await page.fill("#testRow .actsaid input.againcode", "111111");
  await page.press("#testRow .actsaid input.againcode", "Enter");
  assert.ok(await eventually(async () => /That code is not right/.test(await page.textContent("#testRow .actsaid"))));
  await page.fill("#testRow .actsaid input.againcode", "123456");
  await page.press("#testRow .actsaid input.againcode", "Enter");
  assert.ok(await eventually(async () => (await page.textContent("#testRow .actsaid")) === "Signed in with Google again. Do it now, within ten minutes."));
  assert.deepEqual(posted(tab).filter((b) => b.do === "in").at(-1), { do: "in", username: "", code: "123456" });
  await signOut(page);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the web edition: no Google sign-in, no quiet watch, and the preferences sent before signing out, without the picture", { timeout: 90000 }, async () => {
  // Alice (the shop's first account) signed in, in a browser store she has
  // claimed already, so the page starts without handing the store over.
  const signedIn = await held.program.api("/api/account", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ do: "in", username: "alice", password: "correct horse" }),
  });
  assert.equal((await signedIn.json()).account.id, 1);
  const tab = await accountTab({
    before: (p) =>
      p.addInitScript(() => {
        window.TOLMAR_WEB = true;
        if (performance.getEntriesByType("navigation")[0]?.type !== "reload") localStorage.setItem("qv.web.owner.v1", "1");
      }),
  });
  const { page } = tab;
  await openSheet(page);
  await waitShown(page, "acctIn");
  assert.equal(await page.evaluate(() => window.APP.S.googleReady), false);
  assert.equal(posted(tab).filter((b) => b.do === "google-ready").length, 0, "Google is never asked about");
  await page.keyboard.press("Escape");

  // No watch: a focus asks nothing.
  const gets = () => tab.requests.filter((r) => r.method === "GET" && new URL(r.url).pathname === "/api/account").length;
  await page.waitForTimeout(500);
  const before = gets();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForTimeout(500);
  assert.equal(gets(), before);

  await openSheet(page);
  await waitShown(page, "acctIn");
  await page.evaluate(() => {
    localStorage.setItem("profile.avatar.v1", "night:owl");
    localStorage.setItem("chart.crosshair", "0");
  });
  const from = tab.requests.length;
  await page.click("#acctSignOut");
  assert.ok(await eventually(() => posted(tab).some((b) => b.do === "out"), 10000));
  const later = tab.requests.slice(from).filter((r) => r.method === "POST");
  const paths = later.map((r) => new URL(r.url).pathname + (r.postData?.includes('"do":"out"') ? ":out" : ""));
  const prefsAt = paths.indexOf("/api/prefs");
  assert.ok(prefsAt >= 0 && prefsAt < paths.indexOf("/api/account:out"), `the preferences go first: ${paths}`);
  for (const r of tab.requests.filter((r) => r.method === "POST" && new URL(r.url).pathname === "/api/prefs")) {
    assert.ok(!r.postData.includes("profile.avatar.v1"), "the picture stays in the browser");
  }
  // Signed out, the web edition hands the browser store over empty and loads
  // the page again, which asks its language afresh (this copy's language is
  // not one the web edition kept). Closing the tab while that load is under
  // way can hold headless Chromium for a minute and more.
  const loadedAfresh = async () => {
    try {
      return await page.evaluate(() => !window.__qvReloading && document.getElementById("pickLang")?.checkVisibility() === true);
    } catch {
      return false; // the page is between loads
    }
  };
  assert.ok(await eventually(loadedAfresh, 40000), "the page loaded again, empty");
  await tab.close();
});

test("Persian: the form, the code step, Google waiting and the signed-in sheet, at two sizes", { timeout: 120000 }, async () => {
  const fa = await shopProgram(shop, { config: { language: "fa" } });
  try {
    for (const [width, height] of [[1600, 1000], [1000, 700]]) {
      const tab = await openTab(browser, fa.program.windowUrl, { viewport: { width, height } });
      const { page } = tab;
      await started(page);
      await noStartPicker(page);
      await openSheet(page);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(SHOTS, `account-fa-form-${width}.png`) });
      await signIn(page, "bob", "battery staple");
      await waitShown(page, "acctCodeRow");
      await page.screenshot({ path: join(SHOTS, `account-fa-code-step-${width}.png`) });
      await page.fill("#acctCode", "123456");
      await page.click("#acctGo");
      await waitShown(page, "acctIn");
      await page.screenshot({ path: join(SHOTS, `account-fa-signed-in-${width}.png`) });
      await page.click("#acctSignOut");
      await waitShown(page, "acctOut");
      await page.click("#googleGo");
      await waitShown(page, "googleWait");
      await page.screenshot({ path: join(SHOTS, `account-fa-google-waiting-${width}.png`) });
      await page.click("#googleCancel");
      assert.deepEqual(tab.pageErrors, []);
      await tab.close();
    }
  } finally {
    await fa.program.stop();
  }
});
