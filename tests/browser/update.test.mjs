// The update prompt in Chromium against the real program, whose typed-in
// history server is the fake history server program serving a signed
// release and a small installer script: the Update chip, the update sheet
// with its download and hand-over, "Not now" and its toast, refusals in the
// sheet, and the stopped cards. Screenshots are kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const FAKE_HISTORY = process.env.TOLMAR_FAKE_HISTORY || join(ROOT, "build/test/tests/tolmar_fake_history");
const FAKE_INSTALLER = process.env.TOLMAR_FAKE_INSTALLER || join(ROOT, "build/test/tests/tolmar_fake_installer");

const INSTALL_OPEN = "The installer is open. This window closes when it takes over.";
const UNCHANGED = "Nothing has been changed. You can press it again.";

let browser;
const cleanups = [];

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  for (const undo of cleanups.reverse()) await undo();
});

// A fake history server offering version 1.1.117 with release notes and, by
// default, the installer script (with `signed: false`, a manifest that
// names the file but publishes no digest).
async function release({ signed = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tolmar-release-"));
  const record = join(dir, "record.json");
  const script = `#!/bin/sh\necho started >> '${record}.starts'\nexec '${FAKE_INSTALLER}' --record '${record}' -- "$@"\n`;
  writeFileSync(join(dir, "Setup.sh"), script);
  const installer = { as: "Setup.sh", bytes: script.length };
  if (signed) installer.sha256 = createHash("sha256").update(script).digest("hex");
  const manifest = { version: "1.1.117", released: 100, notes: "Faster charts.", notes_fa: "نمودارهای سریع‌تر.", installer };
  writeFileSync(join(dir, "manifest.json"), JSON.stringify(manifest));
  const child = spawn(FAKE_HISTORY, ["--manifest", join(dir, "manifest.json"), "--file", `Setup.sh=${join(dir, "Setup.sh")}`], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.setEncoding("utf8").on("data", (s) => {
      out += s;
      const line = out.split("\n");
      if (line.length > 1) resolve(line[0].trim());
    });
    exited.then((code) => reject(new Error(`the fake history server ended (${code})`)));
  });
  const server = {
    url,
    port: new URL(url).port,
    starts: () => (existsSync(`${record}.starts`) ? readFileSync(`${record}.starts`, "utf8") : ""),
    stop: async () => {
      child.stdin.end();
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
  cleanups.push(server.stop);
  return server;
}

async function startedPage(server) {
  const program = await startProgram({ config: { language: "en", mirror: server.url } });
  cleanups.push(() => program.stop());
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1280, height: 800 }, before: noMarketOpens });
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return { program, tab, page: tab.page };
}

const sheet = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById("update").classList.contains("hidden"),
    what: document.getElementById("upWhat").textContent,
    notes: document.getElementById("upNotes").hidden ? null : document.getElementById("upNotes").textContent,
    get: !document.getElementById("upGet").hidden,
    say: document.getElementById("upSay").textContent,
    warn: document.getElementById("upSay").classList.contains("warn"),
  }));

const sayIs = (page, text, ms = 15000) =>
  eventually(async () => (await sheet(page)).say === text, ms);

// The page's text holds nothing of the fake server's address.
async function noAddressShown(page, server) {
  const text = await page.evaluate(() => document.body.innerText + " " + [...document.querySelectorAll("[title]")].map((e) => e.title).join(" "));
  assert.ok(!text.includes(server.url) && !text.includes(`:${server.port}`), "the page shows no address of the history server");
}

test("the chip, the sheet, Not now with its toast, a refused run, and the hand-over", async () => {
  const server = await release();
  const { program, page } = await startedPage(server);

  // The start-up check found the newer version.
  assert.ok(await eventually(() => page.evaluate(() => !document.getElementById("btnUpdate").hidden), 15000), "the chip shows");
  assert.equal(await page.evaluate(() => document.getElementById("btnUpdate").dataset.version), "1.1.117");

  // A later answer with nothing newer hides it; the next one shows it again.
  await page.route(/\/api\/update\?force=1$/, (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, newer: false, current: "1.1.116", version: "1.1.116" }) }),
  );
  await page.evaluate(async () => (await import("/shell/update.js")).askAboutUpdate(true));
  assert.equal(await page.evaluate(() => document.getElementById("btnUpdate").hidden), true, "nothing newer: no chip");

  // An offer without an address: the sheet opens without the button.
  await page.unroute(/\/api\/update\?force=1$/);
  await page.route(/\/api\/update\?force=1$/, (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, newer: true, current: "1.1.116", version: "1.1.117", url: "" }) }),
  );
  await page.evaluate(async () => (await import("/shell/update.js")).openUpdateSheet());
  let s = await sheet(page);
  assert.equal(s.shown, true);
  assert.equal(s.get, false, "no address, no Download and install");
  await page.click("#upLater");
  await page.unroute(/\/api\/update\?force=1$/);

  // The real offer, from the chip.
  await page.evaluate(async () => (await import("/shell/update.js")).askAboutUpdate(true));
  await page.click("#btnUpdate");
  await eventually(async () => (await sheet(page)).shown);
  s = await sheet(page);
  assert.equal(s.what, "You have \u20661.1.116\u2069. The newest is \u20661.1.117\u2069 — 0.0 MB.");
  assert.equal(s.notes, "Faster charts.");
  assert.equal(s.get, true);
  await noAddressShown(page, server);
  await page.locator("#update .sheet").screenshot({ path: join(SHOTS, "update-sheet.png") });

  // The same sheet in Persian.
  await page.click("#upLater");
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await page.click("#btnUpdate");
  await eventually(async () => (await sheet(page)).shown);
  s = await sheet(page);
  assert.equal(s.notes, "نمودارهای سریع‌تر.");
  assert.ok(s.what.includes("جدیدترین"), s.what);
  await page.locator("#update .sheet").screenshot({ path: join(SHOTS, "update-sheet-fa.png") });
  await page.click("#upLater");
  await page.evaluate(async () => {
    const i18n = await import("/core/i18n.js");
    i18n.setLanguage("en");
    i18n.apply(document.getElementById("update"));
  });

  // "Not now" while it downloads: the sheet stays hidden, and a toast says
  // when the installer has been checked.
  await page.click("#btnUpdate");
  await eventually(async () => (await sheet(page)).get);
  await page.click("#upGet");
  await page.click("#upLater");
  assert.ok(
    await eventually(
      () => page.evaluate(() => document.getElementById("toast").textContent === "The new version is downloaded and checked. Press Update when you want it installed."),
      15000,
    ),
    "the toast says the download was checked",
  );
  assert.equal((await sheet(page)).shown, false);
  assert.equal(server.starts(), "", "nothing was started");

  // Opened again: the checked download is ready at once.
  await page.click("#btnUpdate");
  assert.ok(await sayIs(page, "Downloaded and checked. Press the button to install it."));

  // A run refused as busy says so, and nothing changes.
  await page.route(/\/api\/update$/, (route) => {
    const body = route.request().postDataJSON();
    if (body?.do === "run") return route.fulfill({ contentType: "application/json", body: JSON.stringify({ started: false, problem: "busy" }) });
    return route.continue();
  });
  await page.click("#upGet");
  assert.ok(await sayIs(page, `A download is still running. Let it finish, then press this again. ${UNCHANGED}`));
  assert.equal((await sheet(page)).warn, true);
  assert.equal(await page.evaluate(() => document.getElementById("upGet").disabled), false, "the button can be pressed again");
  await page.unroute(/\/api\/update$/);

  // The hand-over: the installer starts and the program ends.
  await page.click("#upGet");
  assert.ok(await sayIs(page, INSTALL_OPEN), (await sheet(page)).say);
  await page.locator("#update .sheet").screenshot({ path: join(SHOTS, "update-handed-over.png") });
  assert.ok(await eventually(() => program.process.exitCode !== null, 10000), "the program ended");
  assert.equal(program.process.exitCode, 0);
  assert.ok(await eventually(() => server.starts() === "started\n", 10000), "the installer started once");
  assert.equal(existsSync(join(program.profile, "window.key")), false);
});

test("a release that publishes no digest, both stopped cards, and Check again with the program gone", async () => {
  const server = await release({ signed: false });
  const { program, page } = await startedPage(server);
  await eventually(() => page.evaluate(() => !document.getElementById("btnUpdate").hidden), 15000);
  await page.click("#btnUpdate");
  await eventually(async () => (await sheet(page)).get);
  await page.click("#upGet");
  assert.ok(await sayIs(page, `This release has no installer to fetch just now. Try again later. ${UNCHANGED}`), (await sheet(page)).say);
  await page.click("#upLater");
  assert.equal(server.starts(), "");

  // The account window's version row, which shows only signed in (this
  // copy names no shop): lifted out onto the page, its button is wired
  // wherever the row appears.
  await page.evaluate(() => {
    const row = document.getElementById("verCheck").closest(".setrow");
    row.before(Object.assign(document.createElement("i"), { id: "verRowHome", hidden: true }));
    row.id = "verRow";
    document.body.append(row);
  });
  await page.click("#verCheck");
  assert.ok(await eventually(() => page.evaluate(() => document.getElementById("verSay").textContent === "\u20661.1.117\u2069 is out"), 15000));
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById("verState").textContent, document.getElementById("verSay").className, document.getElementById("verCheck").disabled]),
    ["1.1.116", "versay good", false],
  );
  await page.route(/\/api\/update\?force=1$/, (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, newer: false, current: "1.1.116", problem: "world: did not answer; ir update.json: not there" }) }),
  );
  await page.click("#verCheck");
  assert.ok(await eventually(() => page.evaluate(() => document.getElementById("verSay").textContent === "Could not ask")));
  assert.equal(await page.evaluate(() => document.getElementById("verSay").title), "the server abroad: did not answer; the server in Iran: not there");
  await page.unroute(/\/api\/update\?force=1$/);
  await page.evaluate(() => {
    const home = document.getElementById("verRowHome");
    home.replaceWith(document.getElementById("verRow"));
  });

  const card = () =>
    page.evaluate(() => ({
      title: document.querySelector("#stopped .stoptitle")?.textContent,
      buttons: [...document.querySelectorAll("#stopped .stoprow button")].map((b) => [b.id, b.className]),
      version: document.getElementById("stopVer")?.textContent,
      z: getComputedStyle(document.getElementById("stopped")).zIndex,
    }));
  const show = (standing) => page.evaluate(async (standing) => (await import("/history/history.js")).showStopped(standing), standing);

  await show({ state: "stale", current: "1.1.116", days: 30 });
  assert.deepEqual(await card(), { title: "Please connect once", buttons: [["stopRetry", "primary"]], version: "1.1.116", z: "95" });
  await page.screenshot({ path: join(SHOTS, "update-stopped-stale.png") });

  await show({ state: "blocked", current: "1.1.116", version: "1.1.117", url: `${server.url}/Setup.sh` });
  assert.deepEqual(await card(), {
    title: "This version has been withdrawn",
    buttons: [["stopUpdate", "primary"], ["stopRetry", "chip"]],
    version: "1.1.116",
    z: "95",
  });
  await noAddressShown(page, server);
  await page.screenshot({ path: join(SHOTS, "update-stopped-withdrawn.png") });

  // The install button opens the sheet over the card.
  await page.click("#stopUpdate");
  await eventually(async () => (await sheet(page)).shown);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("update")).zIndex), "96");
  await page.click("#upLater");

  for (const [state, name] of [["stale", "stale"], ["blocked", "withdrawn"]]) {
    await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
    await show({ state, current: "1.1.116", url: state === "blocked" ? "x" : "" });
    const title = await page.evaluate(() => document.querySelector("#stopped .stoptitle").textContent);
    assert.equal(title, state === "stale" ? "لطفاً یه بار وصل شو" : "این نسخه کنار گذاشته شده");
    await page.screenshot({ path: join(SHOTS, `update-stopped-${name}-fa.png`) });
  }
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("en"));
  await show({ state: "stale", current: "1.1.116" });

  // With the program gone, Check again tells so and does not reload.
  await page.evaluate(() => (window.__stillHere = true));
  await program.stop({ hold: true });
  await page.click("#stopRetry");
  assert.ok(
    await eventually(() => page.evaluate(() => document.getElementById("toast").textContent === "The background part of the program has stopped. Close it and open it again."), 10000),
  );
  assert.equal(await page.evaluate(() => window.__stillHere), true, "no reload");
});
