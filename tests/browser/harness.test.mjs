// The harness itself: a tab closes only after the route handlers still
// reading the program's answers have finished, so no read fails after its
// test has ended; a request a test leaves unanswered on purpose holds
// nothing back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startProgram, launchBrowser, openTab, eventually, closePage } from "./harness.mjs";

let program;
let browser;

before(async () => {
  program = await startProgram({ config: { language: "en" } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// A handler that fetches the real answer and reads it only once it is told
// to, while the page that asked is being closed.
async function heldRead(close, on = browser) {
  let started = false;
  let release;
  const released = new Promise((r) => (release = r));
  const read = [];
  const tab = await openTab(on, null, {
    before: (page) =>
      page.route(/\/api\/config$/, async (route) => {
        started = true;
        const answer = await route.fetch();
        await released;
        read.push(Object.keys(await answer.json()).length > 0);
        await route.fulfill({ response: answer });
      }),
  });
  await tab.page.goto(new URL("no-such-page", program.url).href);
  await tab.page.evaluate((key) => {
    fetch("/api/config", { headers: { "X-Tolmar-Key": key } }).catch(() => {});
  }, program.key);
  assert.ok(await eventually(() => started, 10000), "the handler began");
  const closing = close(tab);
  await new Promise((r) => setTimeout(r, 200));
  release();
  await closing;
  return read;
}

test("closing a tab or the browser waits for the handlers still reading an answer", async (t) => {
  for (const [name, close] of [
    ["the tab", (tab) => tab.close()],
    ["its one page", async (tab) => {
      await closePage(tab.page);
      await tab.context.close();
    }],
  ]) {
    await t.test(name, async () => assert.deepEqual(await heldRead(close), [true]));
  }
  await t.test("the browser, with the tab still open", async () => {
    const own = await launchBrowser();
    assert.deepEqual(await heldRead(() => own.close(), own), [true]);
  });
});

test("a route left unanswered on purpose holds no close back", async () => {
  const tab = await openTab(browser, null, {
    before: (page) => page.route(/\/api\/instruments$/, () => {}),
  });
  await tab.page.goto(new URL("no-such-page", program.url).href);
  await tab.page.evaluate(() => {
    fetch("/api/instruments").catch(() => {});
  });
  await eventually(() => tab.requests.some((r) => r.url.endsWith("/api/instruments")), 10000);
  // A close that waited for its answer would fail after 30 s.
  await tab.close();
});
