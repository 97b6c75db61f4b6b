// The account window's own group in Chromium against the real program and
// the fake shop: the ways back with their meter, making and deleting
// recovery keys, saving one to a file (on the desktop and in the web
// edition), the authenticator, the password change and signing out
// everywhere, the Google row's attach and remove, pointing at the ways
// back, the picture sheet, and hostile squares. Screenshots are kept in
// build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";
import { startShop } from "./shop.mjs";
import { openers } from "./openers.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const HOSTILE =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" onload="window.pwned=1">' +
  '<script>window.pwned=2</script><a href="javascript:window.pwned=3"><rect width="10" height="10" fill="#000"/></a>' +
  '<image href="x" onerror="window.pwned=4"/></svg>';
const PASSWORD = "correct horse";

let browser;
let shop;
let bin;
let program;
const cleanups = [];
let made = 0;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  shop = await startShop();
  cleanups.push(() => shop.stop());
  bin = openers();
  cleanups.push(bin.remove);
  program = await startProgram({ config: { language: "en" }, env: { QUORVANT_HOME: shop.url, PATH: bin.path } });
  cleanups.push(() => program.stop());
  // The recovery sheet goes to the home's Documents folder.
  mkdirSync(join(program.base, "Documents"), { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await lastTab?.close();
  for (const undo of cleanups.reverse()) await undo();
  await browser?.close();
});

const post = async (body) => (await program.api("/api/account", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) })).json();

// A fresh account at the shop, signed in here, and the page with the
// account window open on it.
// One page at a time: an earlier test's page still polling would share the
// program's one Google pairing.
let lastTab = null;

async function signedIn({ password = PASSWORD, google = false, email = "", web = false, before: more } = {}) {
  await lastTab?.close();
  const username = `trader${++made}`;
  const { id } = await shop.control("/test/account", { username, password, google, email });
  const status = await post({ do: "in", username, password });
  assert.equal(status.signed_in, true, JSON.stringify(status));
  const tab = await openTab(browser, program.windowUrl, {
    viewport: { width: 1280, height: 900 },
    acceptDownloads: true,
    before: async (page) => {
      await noMarketOpens(page);
      await page.addInitScript(() => {
        window.clipped = [];
        Object.defineProperty(navigator, "clipboard", { value: { writeText: (text) => (window.clipped.push(text), Promise.resolve()) } });
      });
      // The web edition's store already belongs to this account, so the
      // page does not reload to hand it over.
      if (web) {
        await page.addInitScript((id) => {
          window.TOLMAR_WEB = true;
          if (!localStorage.getItem("qv.web.owner.v1")) localStorage.setItem("qv.web.owner.v1", id);
        }, String(id));
      }
      await more?.(page);
    },
  });
  lastTab = tab;
  const { page } = tab;
  await startedAsBefore(page);
  await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  await page.evaluate(() => window.APP.S.account !== undefined || null);
  await page.click("#btnProfile");
  await eventually(async () => page.evaluate(() => !document.getElementById("acctIn").hidden && document.getElementById("waysNow").textContent !== ""));
  return { tab, page, username };
}

// What the ways-back box shows.
const box = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => Boolean($(id)?.checkVisibility());
    return {
      count: $("waysNow").textContent,
      tone: $("waysNow").dataset.tone,
      lit: [...$("waysMeter").children].map((i) => i.className).join(" "),
      open: $("waysBox").open,
      why: $("waysWhy").textContent,
      whyTone: $("waysWhy").className,
      main: shown("waysDo") ? $("waysDo").textContent : null,
      turnOn: shown("totpOn"),
      turnOff: shown("totpOffGo"),
      keyNew: shown("keyNew") ? $("keyNew").textContent : null,
      keys: $("waysKeys").querySelectorAll(".keyrow").length,
      totp: $("totpNow").textContent,
      said: $("waysSaid").textContent,
    };
  });

const sent = async (what) => (await shop.log()).filter((row) => row.path === what).map((row) => row.body);

async function shot(page, name) {
  await page.evaluate(() => Promise.all([...document.querySelectorAll("#welcome img")].map((img) => img.decode().catch(() => {}))));
  await page.locator("#welcome .sheet").screenshot({ path: join(SHOTS, `${name}.png`) });
}

// The sheet in Persian for a screenshot, then back in English.
async function inPersian(page, name) {
  const speak = (code) =>
    page.evaluate(async (code) => {
      const i18n = await import("/core/i18n.js");
      i18n.setLanguage(code);
      await (await import("/account/ways.js")).drawWays();
      i18n.apply(document.getElementById("welcome"));
    }, code);
  await speak("fa");
  await shot(page, `${name}-fa`);
  await speak("en");
}

test("a stranded account: the box opens itself, a key behind the password, the authenticator, and the key's guards as the ways change", async () => {
  const { tab, page, username } = await signedIn();
  assert.deepEqual(await box(page), {
    count: "0 of 2 ways back",
    tone: "warn",
    lit: "missing missing",
    open: true,
    why: "There is no way back into this account. If you forget your password it is gone, and we cannot recover it for you.",
    whyTone: "wayswhy warn",
    main: "Make a recovery key",
    turnOn: true,
    turnOff: false,
    keyNew: null,
    keys: 0,
    totp: "Six digits from your phone.",
    said: "",
  });
  await shot(page, "ways-stranded");
  await inPersian(page, "ways-stranded");
  assert.equal((await box(page)).count, "0 of 2 ways back");

  // The main button asks for the password first; a wrong one is refused and
  // the button can be pressed again.
  await page.click("#waysDo");
  assert.equal(await page.evaluate(() => document.activeElement.id), "keyPass");
  assert.equal(await page.textContent("#waysNew .guardwhy"), "A new key is a way into your account, so it takes your password.");
  await page.fill("#keyPass", "wrong");
  await page.press("#keyPass", "Enter");
  await eventually(async () => (await box(page)).said === "That password is not right.");
  assert.equal(await page.isEnabled("#waysNew .guard button"), true);
  await page.fill("#keyPass", PASSWORD);
  await page.press("#keyPass", "Enter");
  await page.waitForSelector("#waysNew .keybox");
  assert.equal(await page.textContent("#waysNew .keybox"), "K001A-BCDE-FG23");
  assert.equal(await page.locator("#waysNew .keyqr img").count(), 1);
  assert.deepEqual((await sent("/v1/account/keys/new")).at(-1), { label: "Recovery key", password: PASSWORD });
  await eventually(async () => (await box(page)).count === "1 of 2 ways back");
  let now = await box(page);
  assert.equal(now.main, "Turn the authenticator on");
  assert.equal(now.turnOn, false, "Turn it on stands only with neither way");
  assert.equal(now.keyNew, "Make another key");
  assert.equal(now.keys, 1);
  assert.equal(now.why, "The key is all you have. Lose it and the account is gone. With the authenticator as well, losing the paper and losing the phone are each survivable.");
  await shot(page, "ways-key-shown");
  await inPersian(page, "ways-key-shown");

  await page.click("#waysNew .keycopy");
  await eventually(async () => (await page.textContent("#waysNew .keycopy")) === "Copied");
  assert.deepEqual(await page.evaluate(() => window.clipped), ["K001A-BCDE-FG23"]);

  // Saved on the desktop: the full path, in bold, of a sheet whose square is a picture.
  await page.click("#waysNew .keysave");
  await page.waitForSelector("#waysNew .keysaid b");
  const where = await page.textContent("#waysNew .keysaid b");
  assert.ok(where.startsWith(join(program.base, "Documents", `Tolmar recovery - ${username} - `)) && where.endsWith(".html"), where);
  assert.equal(await page.textContent("#waysNew .keysaid"), `Saved to ${where}`);
  assert.equal(await page.textContent("#waysNew .keysave"), "Saved");
  const saving = tab.requests.filter((r) => r.postData?.includes('"key-save"')).map((r) => JSON.parse(r.postData));
  assert.equal(saving.length, 1);
  assert.deepEqual([saving[0].username, saving[0].key, Object.keys(saving[0].words).length], [username, "K001A-BCDE-FG23", 9]);
  assert.equal(saving[0].words["Forgot the password"], "Forgot the password");
  assert.ok(existsSync(where));
  const sheetTab = await browser.newPage();
  await sheetTab.goto("file://" + where);
  const sheet = await sheetTab.evaluate(async () => {
    const img = document.querySelector(".qr img");
    await img.decode();
    return { text: document.body.innerText, wide: img.naturalWidth, svg: document.querySelectorAll("svg").length };
  });
  assert.ok(sheet.text.includes("K001A-BCDE-FG23") && sheet.text.includes(username), sheet.text);
  assert.ok(sheet.wide > 0, "the square shows as a picture");
  assert.equal(sheet.svg, 0);
  await sheetTab.close();

  // The only key without the authenticator: its guard says so.
  await page.click("#waysKeys .keydrop");
  assert.equal(await page.textContent("#waysKeys .guard .guardwhy"), "This is your only way back. Delete it and nobody, including us, can return this account to you.");
  assert.equal(await page.evaluate(() => document.activeElement.type), "password");
  await page.click("#waysKeys .keykeep");
  assert.equal(await page.isVisible("#waysKeys .guard"), false);

  // The authenticator: a wrong code refused, then the same secret with the next code.
  await page.click("#waysDo");
  await page.waitForSelector("#totpSetup:not([hidden]) #totpCode");
  const secret = await page.textContent("#totpSetup .keybox");
  assert.match(secret, /^JBSWY3DPEHPK3PX\d$/);
  assert.equal(await page.locator("#totpSetup .keyqr img").count(), 1);
  assert.equal(await page.isVisible("#waysDo"), false);
  await shot(page, "ways-authenticator-setup");
  await inPersian(page, "ways-authenticator-setup");
  await page.fill("#totpCode", "000000");
  await page.fill("#totpSetPass", PASSWORD);
  await page.click("#totpConfirm");
  await eventually(async () => (await box(page)).said === "That code is not right. Try the one your authenticator shows now.");
  assert.equal(await page.isEnabled("#totpConfirm"), true);
  await page.fill("#totpCode", "123456");
  await page.click("#totpConfirm");
  await eventually(async () => (await box(page)).said === "Your authenticator is on.");
  const confirms = await sent("/v1/account/totp/confirm");
  assert.deepEqual(confirms.map((b) => [b.secret, b.code]), [[secret, "000000"], [secret, "123456"]]);
  now = await box(page);
  assert.equal(now.count, "2 of 2 ways back");
  assert.equal(now.tone, "good");
  assert.equal(now.lit, "lit lit");
  assert.equal(now.main, null);
  assert.equal(now.turnOff, true);
  assert.equal(await page.isVisible("#totpSetup"), false);
  await shot(page, "ways-both");

  // With the authenticator on, the ordinary key guard; deleting the key.
  await page.click("#waysKeys .keydrop");
  assert.equal(await page.textContent("#waysKeys .guard .guardwhy"), "Deleting a key cannot be undone. The key itself stops working the moment you do.");
  await page.fill("#waysKeys .guard input", PASSWORD);
  await page.click("#waysKeys .keyyes");
  await eventually(async () => (await box(page)).said === "Key deleted.");
  assert.deepEqual((await sent("/v1/account/keys/drop")).at(-1), { id: 1, password: PASSWORD });
  assert.equal((await box(page)).count, "1 of 2 ways back");

  // Turning the authenticator off, the only way back now.
  await page.click("#totpOffGo");
  assert.equal(await page.textContent("#totpOffWhy"), "This is your only way back.  Turn it off and nobody, including us, can return this account to you.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "totpPass");
  await page.click("#totpOffKeep");
  assert.equal(await page.isVisible("#totpOffRow"), false);
  await page.click("#totpOffGo");
  await page.fill("#totpPass", PASSWORD);
  await page.click("#totpOffYes");
  await eventually(async () => (await box(page)).said === "Your authenticator is off.");
  assert.equal((await box(page)).count, "0 of 2 ways back");
  assert.equal(await page.inputValue("#totpPass"), "");
});

test("an account without a password: no password field anywhere, an empty password sent", async () => {
  const { page } = await signedIn({ password: "" });
  // The new password of the password row is the one password field that stays.
  const fields = () =>
    page.evaluate(() => [...document.querySelectorAll("#acctIn input[type=password]:not(#passNew)")].filter((i) => i.checkVisibility()).length);
  await page.click("#passBox summary");
  assert.equal(await page.isVisible("#passOld"), false);
  await page.click("#waysDo");
  await page.waitForSelector("#waysNew .keybox");
  assert.deepEqual((await sent("/v1/account/keys/new")).at(-1), { label: "Recovery key", password: "" });
  await eventually(async () => (await box(page)).keys === 1);
  await page.click("#waysKeys .keydrop");
  assert.equal(await fields(), 0);
  await page.click("#waysKeys .keyyes");
  await eventually(async () => (await box(page)).said === "Key deleted.");
  assert.deepEqual((await sent("/v1/account/keys/drop")).at(-1), { id: 1, password: "" });
  await page.click("#totpOn");
  await page.waitForSelector("#totpCode");
  assert.equal(await fields(), 0);
  await page.fill("#totpCode", "123456");
  await page.click("#totpConfirm");
  await eventually(async () => (await box(page)).said === "Your authenticator is on.");
  assert.equal((await sent("/v1/account/totp/confirm")).at(-1).password, "");
  await page.click("#totpOffGo");
  assert.equal(await fields(), 0);
  await page.click("#totpOffYes");
  await eventually(async () => (await box(page)).said === "Your authenticator is off.");
  assert.deepEqual((await sent("/v1/account/totp/drop")).at(-1), { password: "" });
});

test("a ways answer without ways draws the stranded warning; a refused one says it is not up to date and changes nothing else", async () => {
  await shop.control("/test/answer", { path: "/v1/account/keys", status: 200, body: { ways: { keys: 1, totp: true, stranded: false } } });
  const { page } = await signedIn();
  const drawn = await box(page);
  assert.equal(drawn.count, "2 of 2 ways back");
  await page.evaluate(() => (document.getElementById("waysBox").open = false));
  await shop.control("/test/answer", { path: "/v1/account/keys", status: 200, body: { keys: [] } });
  await page.evaluate(async () => (await import("/account/ways.js")).drawWays());
  await eventually(async () => (await box(page)).count === "0 of 2 ways back");
  const bare = await box(page);
  assert.equal(bare.open, true);
  assert.equal(bare.whyTone, "wayswhy warn");
  await shop.control("/test/answer", { path: "/v1/account/keys", status: 500, body: { error: "The shop is down." } });
  await page.evaluate(async () => (await import("/account/ways.js")).drawWays());
  await shop.control("/test/answer", { path: "/v1/account/keys" });
  await eventually(async () => (await box(page)).why === "Could not reach the account server, so this is not up to date.");
  const stale = await box(page);
  assert.deepEqual({ ...stale, why: bare.why, whyTone: bare.whyTone }, bare);
  assert.equal(stale.whyTone, "wayswhy quiet");
});

test("the password change and signing out everywhere; a refusal that wants Google again offers it in the row", async () => {
  const { page } = await signedIn();
  await page.click("#passBox summary");
  await shop.control("/test/answer", { path: "/v1/account/password", status: 400, body: { error: "Sign in with Google again first, then change it." }, times: 1 });
  await page.fill("#passOld", PASSWORD);
  await page.fill("#passNew", "a new one here");
  await page.click("#passGo");
  await page.waitForSelector("#passBox .actsaid .again button");
  assert.equal(await page.textContent("#passBox .actsaid .warn"), "Sign in with Google again first, then change it.");
  await shot(page, "ways-again-offer");
  assert.equal(await page.inputValue("#passNew"), "a new one here", "what was typed is kept");
  await page.click("#passBox .actsaid .again button");
  await eventually(async () => (await page.textContent("#passBox .actsaid")) === "Finish signing in with Google in your browser. This window carries on when you have.");

  await page.fill("#passOld", PASSWORD);
  await page.click("#passGo");
  await eventually(async () => (await page.textContent("#passBox .actsaid")) === "Password changed.");
  assert.equal(await page.textContent("#toast"), "Password changed.");
  assert.equal(await page.inputValue("#passOld"), "");
  assert.equal(await page.inputValue("#passNew"), "");
  assert.deepEqual((await sent("/v1/account/password")).at(-1), { old: PASSWORD, password: "a new one here" });

  await page.click("#outAllBox summary");
  await page.click("#outAllGo");
  await eventually(async () => page.evaluate(() => !document.getElementById("acctOut").hidden));
  assert.equal(await page.textContent("#acctOut2"), "Signed out on every machine.");
  assert.equal((await sent("/v1/account/out-all")).length > 0, true);
});

test("the Google row: attaching behind the password through the browser, then removing it", async () => {
  const { page, username } = await signedIn({ email: "me@example.com" });
  const row = () => page.evaluate(() => ({ shown: document.getElementById("googleRow").checkVisibility(), state: document.getElementById("googleState").textContent, button: document.getElementById("googleLink").textContent }));
  await eventually(async () => (await row()).shown);
  assert.deepEqual(await row(), { shown: true, state: "Not attached", button: "Attach" });
  await page.click("#googleLink");
  assert.equal(await page.textContent("#googleGuard .guardwhy"), "Google becomes a way into your account, so attaching it takes your password.");
  bin.forget();
  await page.fill("#googlePass", PASSWORD);
  await page.press("#googlePass", "Enter");
  await eventually(async () => (await row()).state === "Finish it in the browser");
  assert.equal(await page.locator("#googleGuard").count(), 0);
  const pair = (await sent("/v1/account/google/pair")).at(-1);
  assert.deepEqual([pair.join, pair.password], [true, PASSWORD]);
  // The browser comes back: the return page, then the shop says done.
  const opened = bin.opened().at(-1);
  const ref = new URL(opened).searchParams.get("ref");
  await shop.control("/test/google", { outcome: "done", username });
  const back = await browser.newPage();
  await back.goto(`${program.url}google-done?ref=${ref}&proof=p-${ref}`);
  await back.close();
  await eventually(async () => (await row()).button === "Remove", 10000);
  assert.equal((await row()).state, "me@example.com");
  assert.equal(await page.evaluate(async () => (await import("/account/account.js")).googleWaiting), false);

  await page.click("#googleLink");
  assert.equal(await page.textContent("#googleGuard .guardwhy"), "Taking Google off changes how you get in, so it takes your password.");
  await page.fill("#googlePass", PASSWORD);
  await page.click("#googleGuard button");
  await eventually(async () => (await row()).button === "Attach");
  assert.deepEqual(await row(), { shown: true, state: "Not attached", button: "Attach" });
  assert.deepEqual((await sent("/v1/account/google/drop")).at(-1), { password: PASSWORD });
  await shop.control("/test/google", { outcome: "" });
});

test("a Google attach whose browser never finishes stops at the pairing's minutes plus 30 s and cancels it", async () => {
  const { page, tab } = await signedIn({ password: "" });
  await page.clock.install();
  await page.click("#googleLink");
  await eventually(async () => (await page.textContent("#googleState")) === "Finish it in the browser");
  const cancels = () => tab.requests.filter((r) => r.url.endsWith("/api/account") && r.postData?.includes('"google-cancel"')).length;
  const polls = () => tab.requests.filter((r) => r.url.endsWith("/api/account") && r.postData?.includes('"google-poll"')).length;
  await page.clock.runFor(2100);
  await eventually(() => polls() >= 1);
  await page.clock.fastForward(10 * 60000 - 4000);
  await page.clock.runFor(2100);
  await eventually(() => polls() >= 2);
  assert.equal(cancels(), 0, "still waiting before the deadline");
  assert.equal(await page.evaluate(async () => (await import("/account/account.js")).googleWaiting), true);
  await page.clock.fastForward(32000);
  await page.clock.runFor(2100);
  await eventually(() => cancels() === 1);
  assert.equal(await page.textContent("#googleState"), "Not attached");
  const after = polls();
  await page.clock.runFor(6000);
  assert.equal(polls(), after, "the poll has stopped");
});

test("pointing at the way back only for a stranded or only-Google account, the toast held at least 5200 ms", async () => {
  const { page } = await signedIn({ password: "" });
  await page.clock.install();
  await page.evaluate(() => (document.getElementById("waysBox").open = false));
  assert.equal(await page.evaluate(() => window.APP.offerAWayBack()), true);
  assert.equal(await page.evaluate(() => document.getElementById("waysBox").open), true);
  assert.equal(await page.evaluate(() => document.getElementById("waysBox").classList.contains("pointed")), true);
  const toastShown = () => page.evaluate(() => (document.getElementById("toast").hidden ? "" : document.getElementById("toast").textContent));
  assert.equal(await toastShown(), "Your account holds something now. Give yourself a way back into it.");
  await page.clock.runFor(5100);
  assert.equal(await toastShown(), "Your account holds something now. Give yourself a way back into it.");
  await page.clock.runFor(3000);
  assert.equal(await page.evaluate(() => document.getElementById("waysBox").classList.contains("pointed")), false);

  await post({ do: "key-new", label: "Recovery key", password: "" });
  await page.evaluate(() => (document.getElementById("toast").hidden = true));
  assert.equal(await page.evaluate(() => window.APP.offerAWayBack()), false);
  assert.equal(await toastShown(), "");
  await shop.control("/test/answer", { path: "/v1/account/keys", status: 200, body: { ways: { keys: 0, totp: false, google: true, stranded: false, only_google: true }, keys: [] }, times: 1 });
  assert.equal(await page.evaluate(() => window.APP.offerAWayBack()), true);
  assert.equal(await page.evaluate(() => window.APP.showTheWayBackBox()), true);
});

test("the picture sheet: forty choices under their headings, choosing, the given one back, a file, and an unreadable file", async () => {
  const { page, username } = await signedIn();
  await page.clock.install();
  await page.click("#acctPic");
  await page.waitForSelector("#avatarPick:not(.hidden) .avchoice");
  const grid = await page.evaluate(() =>
    [...document.getElementById("avatarGrid").children].map((el) => (el.tagName === "H4" ? `# ${el.textContent}` : `${el.dataset.value} ${el.title}${el.classList.contains("on") ? " *" : ""}`)),
  );
  assert.equal(grid.filter((row) => !row.startsWith("#")).length, 40);
  assert.deepEqual(grid.filter((row) => row.startsWith("#")), [
    "# Shapes · yours is made out of your name",
    "# Creatures · take whichever one is you",
    "# Personality types · if you know yours",
  ]);
  assert.deepEqual([grid[0], grid[1], grid[13], grid[14], grid[26], grid[27], grid[42]], [
    "# Shapes · yours is made out of your name",
    "geo:aster Shape 1",
    "# Creatures · take whichever one is you",
    "night:bull Bull · buys the dip",
    "# Personality types · if you know yours",
    "mbti:INTJ INTJ · Architect",
    "mbti:ESFP ESFP · Entertainer",
  ]);
  assert.equal(grid.filter((row) => row.endsWith(" *")).length, 0, "the given shape is no choice of the grid");
  await page.locator("#avatarPick .sheet").screenshot({ path: join(SHOTS, "picture-sheet.png") });

  const pic = () => page.evaluate(() => ({ own: document.getElementById("acctPic").innerHTML, bar: document.getElementById("barAvatar").innerHTML, kept: localStorage.getItem("profile.avatar.v1") }));
  const given = await pic();
  await page.click('#avatarGrid [data-value="night:owl"]');
  const owl = await pic();
  assert.equal(owl.kept, "night:owl");
  assert.notEqual(owl.own, given.own);
  assert.equal(owl.bar, owl.own, "the top bar shows the same mark");
  assert.equal(await page.getAttribute("#avatarGrid .avchoice.on", "data-value"), "night:owl");
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await page.evaluate(async () => (await import("/account/picture.js")).openPicturePick());
  assert.equal(await page.getAttribute('#avatarGrid [data-value="geo:lantern"]', "title"), "شکل ۱۲");
  await page.locator("#avatarPick .sheet").screenshot({ path: join(SHOTS, "picture-sheet-fa.png") });
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("en"));
  await page.click("#avatarGiven");
  const back = await pic();
  assert.equal(back.kept, null);
  assert.equal(back.own, given.own);
  assert.equal(await page.locator("#avatarGrid .avchoice.on").count(), 0);

  // A picture file: shrunk and kept; the same file can be taken again.
  const png = Buffer.from(
    await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 300;
      canvas.height = 200;
      const pen = canvas.getContext("2d");
      pen.fillStyle = "#c03";
      pen.fillRect(0, 0, 300, 200);
      return canvas.toDataURL("image/png").split(",")[1];
    }),
    "base64",
  );
  await page.setInputFiles("#avatarInput", { name: "me.png", mimeType: "image/png", buffer: png });
  await eventually(async () => (await pic()).kept?.startsWith("img:data:image/webp;base64,"));
  assert.ok((await page.getAttribute("#acctPic", "style")).includes("background-image"));
  assert.equal(await page.inputValue("#avatarInput"), "");
  const kept = (await pic()).kept;
  await page.setInputFiles("#avatarInput", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a picture") });
  await eventually(async () => (await page.textContent("#toast")) === "That file is not a picture this can read.");
  assert.equal((await pic()).kept, kept, "the choice is kept");
  await page.clock.runFor(5900);
  assert.equal(await page.isVisible("#toast"), true, "held at least 6000 ms");
  assert.ok(username);
});

test("the web edition saves the key as a text file with a byte-order mark", async () => {
  const { page, username } = await signedIn({ password: "", web: true });
  await page.click("#waysDo");
  await page.waitForSelector("#waysNew .keybox");
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#waysNew .keysave")]);
  assert.equal(download.suggestedFilename(), `Tolmar recovery - ${username}.txt`);
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(
    bytes.subarray(3).toString("utf8"),
    `Tolmar recovery key\r\n\r\nUsername: ${username}\r\nRecovery key: K001A-BCDE-FG23\r\n\r\n` +
      "With your username and this key you can get back into your account whenever you forget your password. Keep this file where only you can reach it.\r\n",
  );
  assert.equal(await page.textContent("#waysNew .keysaid"), `Saved as Tolmar recovery - ${username}.txt, with your other downloads.`);
  assert.equal((await sent("/v1/account/keys/new")).length > 0, true);
});

test("hostile squares are only pictures: the new key's, the authenticator's and the saved sheet's", async () => {
  await shop.control("/test/square", { qr: HOSTILE });
  try {
    const { page } = await signedIn({ password: "" });
    await page.click("#waysDo");
    await page.waitForSelector("#waysNew .keyqr img");
    await eventually(async () => (await page.textContent("#waysDo")) === "Turn the authenticator on");
    await page.click("#waysDo");
    await page.waitForSelector("#totpSetup .keyqr img");
    await page.click("#waysNew .keysave");
    await page.waitForSelector("#waysNew .keysaid b");
    const where = await page.textContent("#waysNew .keysaid b");
    await page.click("#waysNew .keyqr img");
    await page.click("#totpSetup .keyqr img");
    const here = await page.evaluate(() => ({
      pwned: window.pwned,
      inline: document.querySelectorAll("#welcome svg[onload], #welcome script, #welcome a[href^=javascript]").length,
      pictures: [...document.querySelectorAll("#welcome .keyqr img")].map((img) => img.src.startsWith("data:image/svg+xml")),
    }));
    assert.deepEqual(here, { pwned: undefined, inline: 0, pictures: [true, true] });
    const sheetTab = await browser.newPage();
    await sheetTab.goto("file://" + where);
    await sheetTab.click(".qr img");
    const there = await sheetTab.evaluate(() => ({ pwned: window.pwned, scripts: document.querySelectorAll("script, svg").length, img: document.querySelectorAll(".qr img").length }));
    assert.deepEqual(there, { pwned: undefined, scripts: 0, img: 1 });
    await sheetTab.close();
  } finally {
    await shop.control("/test/square", { qr: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0h2v2H0z"/></svg>' });
  }
});
