// The preference mirror in Chromium against the real program: two copies
// on one profile, on two ports, so two origins with storage of their own;
// what the first page mirrored, the second adopts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";

let first;
let second;
let secondWindow;
let browser;

before(async () => {
  first = await startProgram({ config: { language: "en" } });
  // The same profile and data root, started on a port of its own.
  second = await startProgram({ env: { LOCALAPPDATA: first.base, QUORVANT_DATA: first.data, HOME: first.base } });
  // Its key is in the shared profile's key file, which it wrote last.
  const key = readFileSync(join(first.profile, "window.key"), "utf8").split(/\r?\n/)[0];
  secondWindow = `${second.url}#k=${key}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await second?.stop();
  await first?.stop();
});

// Started, after the one reload of a fresh profile that adopts kept settings.
const started = (page) => page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });

test("a page on another port adopts what the first page mirrored", async () => {
  assert.notEqual(first.port, second.port);
  const one = await openTab(browser, first.windowUrl);
  await started(one.page);
  await one.page.evaluate(async () => {
    localStorage.setItem("chart.tf.v1", "H4");
    localStorage.setItem("chart.type.v1", "\u0634\u0645\u0639");
    localStorage.setItem("journal.diary.v1", '{"2024-01-01": {}}');
    const prefs = await import("/core/prefs.js");
    await prefs.adoptPrefs();
    prefs.startMirroring();
  });
  const mirrored = async () => (await (await first.api("/api/prefs")).json()).prefs;
  assert.ok(await eventually(async () => (await mirrored())["chart.tf.v1"] === "H4", 10000), "the first page mirrored");
  assert.equal((await mirrored())["journal.diary.v1"], undefined, "the diary travels as a document");

  const two = await openTab(browser, secondWindow);
  await started(two.page);
  const got = await two.page.evaluate(async () => {
    const prefs = await import("/core/prefs.js");
    await prefs.adoptPrefs();
    return ["chart.tf.v1", "chart.type.v1", "journal.diary.v1"].map((k) => localStorage.getItem(k));
  });
  assert.deepEqual(got, ["H4", "\u0634\u0645\u0639", null]);
  assert.deepEqual(one.pageErrors, []);
  assert.deepEqual(two.pageErrors, []);
  await one.close();
  await two.close();
});
