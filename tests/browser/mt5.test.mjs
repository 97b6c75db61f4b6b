// The lab's MetaTrader tab against the real program: the export folder's
// card; Check and Send with no terminal (the files wait in the export
// folder); then a terminal appears in the program's APPDATA and a stand-in
// for wine, first on the program's search path, compiles the script, and
// Send says the bars are in that terminal; the years box in the request's
// `from`; the terminal's name escaped; and the tab in Persian.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { execFileSync } from "node:child_process";
import { ROOT, EXECUTABLE, startProgram, launchBrowser, openTab, startedAsBefore } from "./harness.mjs";
import { SHOTS, minutes } from "./fixture-store.mjs";

const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");
const DAYS = 2;
const BARS = DAYS * 1440;
const YEAR = 31536000;

// A stand-in for wine (the one the C++ tests start too): maps the Windows
// paths it is given back to this system's, records its arguments and prefix
// beside itself, and by the file `mode` there writes the .ex5 and copies
// `log.bin` to the log (exit 1), copies the log alone, sleeps, or does nothing.
const FAKE_WINE = join(ROOT, "tests/mt5/fake_wine.sh");

const utf16 = (s) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(s, "utf16le")]);

// The installation folder's last part, which the panel shows as the
// terminal's name: markup in it must stay text.
const TERMINAL = "Pro <i>5 & Co";
const TERMINAL_ID = "D0E8209F77C8CF37AD8BF550E51FF075";

// The fake MetaTrader set-up: wine first on the path, a prefix with its C:
// drive, an APPDATA with no terminal yet.
function fakeMt5() {
  const dir = mkdtempSync(join(tmpdir(), "tolmar-mt5-"));
  const bin = join(dir, "bin");
  const prefix = join(dir, "prefix");
  const appdata = join(dir, "appdata");
  mkdirSync(bin);
  mkdirSync(join(prefix, "drive_c"), { recursive: true });
  mkdirSync(join(prefix, "dosdevices"));
  symlinkSync("../drive_c", join(prefix, "dosdevices", "c:"));
  mkdirSync(appdata);
  copyFileSync(FAKE_WINE, join(bin, "wine"));
  chmodSync(join(bin, "wine"), 0o755);
  writeFileSync(join(bin, "mode"), "ok");
  writeFileSync(join(bin, "log.bin"), utf16("Result: 1 errors, 0 warnings\r\nResult: 0 errors, 1 warnings, 41 msec elapsed\r\n"));
  const fake = {
    dir,
    bin,
    env: { APPDATA: appdata, WINEPREFIX: prefix, PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` },
    // A terminal's data folder whose origin.txt (UTF-16, as MetaTrader
    // writes it) names an installation folder in the prefix with MetaEditor.
    install() {
      const data = join(appdata, "MetaQuotes", "Terminal", TERMINAL_ID);
      mkdirSync(join(data, "MQL5"), { recursive: true });
      writeFileSync(join(data, "origin.txt"), utf16(`\ufeffC:\\Program Files\\${TERMINAL}\r\n`));
      const folder = join(prefix, "drive_c", "Program Files", TERMINAL);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "MetaEditor64.exe"), "MZ");
      return data;
    },
    remove: () => rmSync(join(appdata, "MetaQuotes"), { recursive: true, force: true }),
    args: () => readFileSync(join(bin, "args"), "utf8"),
    prefixSeen: () => readFileSync(join(bin, "prefix"), "utf8").trim(),
  };
  return fake;
}

async function mt5Program(language, fake) {
  const program = await startProgram({ config: { language }, env: fake.env });
  const file = join(program.base, "EURUSD.bin");
  writeFileSync(file, minutes(DAYS));
  execFileSync(FILL, ["EURUSD", file], { env: { ...process.env, QUORVANT_DATA: program.data }, encoding: "utf8" });
  return program;
}

let en;
let fa;
let fakeEn;
let fakeFa;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  fakeEn = fakeMt5();
  fakeFa = fakeMt5();
  // One after the other: two programs starting at once may pick the same port.
  en = await mt5Program("en", fakeEn);
  fa = await mt5Program("fa", fakeFa);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await en?.stop();
  await fa?.stop();
  for (const f of [fakeEn, fakeFa]) if (f) rmSync(f.dir, { recursive: true, force: true });
});

async function openMt5(program) {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1400, height: 1100 } });
  await startedAsBefore(tab.page);
  await tab.page.waitForFunction(() => window.APP?.S?.inst?.symbol === "EURUSD", null, { timeout: 20000 });
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    const lab = await import("/lab/lab.js");
    lab.attach(window.APP.S);
    await lab.open();
  });
  await tab.page.click('#lab [data-tab="mt5"]');
  await tab.page.waitForFunction(() => document.querySelector('#lab [data-foldercard="export"]')?.textContent.trim().length > 0);
  return tab;
}

const out = (page) => page.$eval("#mt5Out", (el) => el.innerText);

// Presses a button and waits for the output to settle on something other
// than the in-between line.
async function press(page, id, between) {
  await page.click(`#${id}`);
  await page.waitForFunction(
    ([b, id]) => {
      const o = document.getElementById("mt5Out").textContent;
      return o && !o.startsWith(b) && !document.getElementById(id).disabled;
    },
    [between, id],
    { timeout: 60000 },
  );
}

// The `from` of every mt5send request the page made so far.
const sentFrom = (tab) => tab.requests.filter((r) => r.url.endsWith("/api/mt5send")).map((r) => JSON.parse(r.postData));

test("without MetaTrader: the folder card, the Check lines and the files waiting in the export folder", async () => {
  const tab = await openMt5(en);
  const { page } = tab;
  assert.equal(await page.$eval("#mt5Sym", (e) => e.textContent), "EURUSD");
  const card = await page.$eval('#lab [data-foldercard="export"]', (e) => e.innerText);
  const stateOf = () => page.$eval('#lab [data-foldercard="export"] .fstate', (e) => e.textContent);
  const stateBefore = await stateOf();
  // The steps name the open instrument's script and symbol.
  assert.equal(await page.$eval("#mt5StepNames", (e) => e.textContent), "In the Navigator, under Scripts, drag Import_EURUSD onto any chart. It builds the custom symbol EURUSD.QV.");
  assert.match(card, /The two files MetaTrader needs/);
  assert.match(card, /Tolmar MT5 Export/);
  assert.match(card, /Open it/);

  await press(page, "mt5Diag", "Checking");
  const lines = (await out(page)).split("\n");
  assert.equal(lines[0], "Instrument open: EURUSD");
  assert.match(lines[1], /^App version: \d+\.\d+/);
  assert.equal(lines[2], "MetaTrader 5: none found on this computer");
  assert.match(lines[3], /^Export folder: .*Tolmar MT5 Export$/);
  assert.equal(lines[4], "Folder writable: yes");
  assert.match(lines[5], /^Files there now: /);
  assert.equal(lines.length, 6, lines.join("\n"));

  // The years box is empty: 3 years.
  await page.fill("#mt5Years", "");
  await press(page, "mt5Send", "Writing");
  const said = await out(page);
  assert.equal(
    said,
    `✓ ${BARS.toLocaleString("en-US")} bars written to EURUSD_M1.csv.\n` +
      "It could not be put into MetaTrader for you: no MetaTrader 5 found on this computer.\n" +
      "Press Open it on the folder card below and follow the steps under it.",
  );
  // The files are written: the card no longer waits for a first use.
  await page.waitForFunction(() => document.querySelector('#lab [data-foldercard="export"] .fstate')?.textContent !== "made when first used");
  assert.notEqual(await stateOf(), "made when first used", `was ${stateBefore}`);
  assert.equal(await page.$eval("#mt5Send", (b) => b.textContent), "Send it to MetaTrader");
  const last = await page.evaluate(() => window.APP.S.inst.last);
  const [asked] = sentFrom(tab);
  assert.deepEqual(asked, { symbol: "EURUSD", tf: "M1", from: last - 3 * YEAR, to: 0, terminal: "" });
  const folder = lines[3].replace(/^Export folder: /, "");
  assert.deepEqual(readdirSync(folder).sort(), ["EURUSD_M1.csv", "Import_EURUSD.mq5"]);

  // Checking again lists them.
  await press(page, "mt5Diag", "Checking");
  assert.match(await out(page), /Files there now: EURUSD_M1\.csv, Import_EURUSD\.mq5$/);
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-mt5-none-en.png") });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("with a terminal: Send compiles it in there and says so; the years box sends 30 for 50; the name stays text", async () => {
  const data = fakeEn.install();
  try {
    const tab = await openMt5(en);
    const { page } = tab;
    await press(page, "mt5Diag", "Checking");
    assert.match(await out(page), /^MetaTrader 5: Pro <i>5 & Co · MetaEditor found$/m);

    await page.fill("#mt5Years", "50");
    // While it works, the button waits and says so.
    await page.click("#mt5Send");
    const said = await out(page);
    if (said.startsWith("Writing")) {
      assert.equal(said, "Writing EURUSD (30 years)… this can take a few seconds. Please wait.");
    }
    await page.waitForFunction(() => !document.getElementById("mt5Send").disabled && !document.getElementById("mt5Out").textContent.startsWith("Writing"), null, { timeout: 60000 });
    assert.equal(
      await out(page),
      `✓ ${BARS.toLocaleString("en-US")} bars are in ${TERMINAL}.\n` +
        "Open the Navigator, look under Scripts for Import_EURUSD, and drag it onto any chart. It builds the EURUSD.QV symbol; then run your expert on that in the Strategy Tester.",
    );
    // The name is text, not an element; the figure and the name are bold.
    assert.equal(await page.$$eval("#mt5Out i, #mt5Out img", (els) => els.length), 0);
    const bold = await page.$$eval("#mt5Out b b", (els) => els.map((e) => e.textContent));
    assert.deepEqual(bold, [BARS.toLocaleString("en-US"), TERMINAL]);
    const last = await page.evaluate(() => window.APP.S.inst.last);
    assert.equal(sentFrom(tab).at(-1).from, Math.max(0, last - 30 * YEAR));

    // It went through wine, in the terminal's prefix, into its own folders.
    const args = fakeEn.args().trim().split("\n");
    assert.equal(args[0], `C:\\Program Files\\${TERMINAL}\\MetaEditor64.exe`);
    assert.match(args[1], /^\/compile:Z:\\.*\\MQL5\\Scripts\\Import_EURUSD\.mq5$/);
    assert.match(args[2], /^\/log:Z:\\.*\\MQL5\\Scripts\\Import_EURUSD\.compile\.log$/);
    assert.equal(fakeEn.prefixSeen(), fakeEn.env.WINEPREFIX);
    assert.ok(existsSync(join(data, "MQL5", "Scripts", "Import_EURUSD.ex5")));
    assert.ok(existsSync(join(data, "MQL5", "Files", "EURUSD_M1.csv")));
    await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-mt5-sent-en.png") });

    // A refusal of the back end's comes back as its sentence.
    await page.evaluate(() => {
      window.APP.S.inst = { ...window.APP.S.inst, symbol: "NOSUCH" };
    });
    await press(page, "mt5Send", "Writing");
    assert.match(await out(page), /^It did not work: /);
    assert.deepEqual(tab.pageErrors, []);
    await tab.close();
  } finally {
    fakeEn.remove();
  }
});

test("in Persian the tab, its answers and its steps speak Persian", async () => {
  fakeFa.install();
  const tab = await openMt5(fa);
  const { page } = tab;
  await press(page, "mt5Diag", "در حال بررسی");
  const check = await out(page);
  assert.match(check, /^نماد باز: EURUSD\n/, check);
  assert.match(check, /متاتریدر ۵: Pro <i>5 & Co · متاادیتور پیدا شد/, check);
  assert.match(check, /می‌شه توی پوشه نوشت: بله/, check);
  await press(page, "mt5Send", "در حال نوشتن");
  const said = await out(page);
  assert.match(said, /^✓ ۲,۸۸۰ کندل توی Pro <i>5 & Co هست\.\n/, said);
  const steps = await page.$$eval('#lab [data-pane="mt5"] li', (els) => els.map((e) => e.textContent));
  assert.equal(steps[0], "بفرستش به متاتریدر رو بزن.");
  assert.ok(steps.every((s) => /[\u0600-\u06ff]/.test(s)), JSON.stringify(steps));
  assert.equal(await page.$eval("#mt5Diag", (b) => b.textContent), "بررسی متاتریدر");
  await page.locator("#lab .sheet").screenshot({ path: join(SHOTS, "lab-mt5-sent-fa.png") });
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
