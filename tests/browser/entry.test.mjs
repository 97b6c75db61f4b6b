// The entry module's page-wide parts against the real program: tooltips
// after 320 ms with the title moved aside, accessible names (an icon-only
// Close named in Persian), one chip per minimised sheet gone with the
// general close, and the drawings of one market merged between two tabs of
// one browser profile, sent after 1000 ms with their base and retried.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, noStartPicker, closeContext } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const started = async (page) => {
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await noStartPicker(page);
};

test("a tooltip shows after 320 ms, not before, and the title moves to data-tip", async () => {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1280, height: 800 } });
  const { page } = tab;
  await started(page);
  await page.evaluate(() => {
    const b = document.createElement("button");
    b.id = "probe";
    b.textContent = "\u2699";
    b.title = "Chart settings";
    b.style.cssText = "position:fixed;left:300px;top:300px";
    document.body.append(b);
  });
  await page.waitForTimeout(50);
  assert.equal(await page.getAttribute("#probe", "aria-label"), "Chart settings", "named from its title when added");
  await page.hover("#probe");
  await page.waitForTimeout(150);
  assert.equal(await page.evaluate(() => document.getElementById("tooltip").hidden), true, "nothing under 320 ms");
  await page.waitForTimeout(300);
  const tip = await page.evaluate(() => {
    const t = document.getElementById("tooltip");
    const b = document.getElementById("probe").getBoundingClientRect();
    const r = t.getBoundingClientRect();
    return { shown: !t.hidden, text: t.textContent, gap: Math.round(r.top - b.bottom), title: document.getElementById("probe").getAttribute("title"), tip: document.getElementById("probe").dataset.tip };
  });
  assert.deepEqual(tip, { shown: true, text: "Chart settings", gap: 8, title: null, tip: "Chart settings" });
  await page.screenshot({ path: join(SHOTS, "entry-tooltip.png") });
  await page.mouse.down();
  assert.equal(await page.evaluate(() => document.getElementById("tooltip").hidden), true, "a press hides it");
  await tab.close();
});

test("in Persian an icon-only Close is named بستن; a button with its own words keeps them", async () => {
  const fa = await startProgram({ config: { language: "fa" } });
  try {
    const tab = await openTab(browser, fa.windowUrl);
    await started(tab.page);
    const names = await tab.page.evaluate(async () => {
      const x = document.createElement("button");
      x.className = "x";
      x.textContent = "\u2715";
      x.title = "Close";
      const worded = document.createElement("button");
      worded.textContent = "Download it now";
      worded.title = "Close";
      const plain = document.createElement("button");
      plain.className = "x";
      plain.textContent = "\u2715";
      document.body.append(x, worded, plain);
      await new Promise((r) => setTimeout(r, 50));
      return [x.getAttribute("aria-label"), worded.getAttribute("aria-label"), plain.getAttribute("aria-label")];
    });
    assert.deepEqual(names, ["بستن", null, "بستن"]);
    await tab.close();
  } finally {
    await fa.stop();
  }
});

test("one chip per minimised sheet; the chip reopens through the opener; the general close removes every chip", async () => {
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  await started(page);
  const chips = await page.evaluate(async () => {
    const sheet = document.getElementById("journal");
    const opened = [];
    document.getElementById("btnJournal").addEventListener("click", () => opened.push("journal"), true);
    let min = sheet.querySelector(".wmin");
    if (!min) {
      min = document.createElement("button");
      min.className = "wmin";
      sheet.querySelector(".sheet").prepend(min);
    }
    const count = () => document.querySelectorAll("#winbar .winchip").length;
    sheet.classList.remove("hidden");
    min.click();
    sheet.classList.remove("hidden");
    min.click();
    const once = count();
    const hidden = sheet.classList.contains("hidden");
    document.querySelector("#winbar .winchip").click();
    const after = [count(), Boolean(document.getElementById("winbar")), opened.slice()];
    sheet.classList.remove("hidden");
    min.click();
    (await import("/app.js")).closeModals();
    return { once, hidden, after, closed: Boolean(document.getElementById("winbar")) };
  });
  assert.equal(chips.once, 1);
  assert.equal(chips.hidden, true);
  assert.deepEqual(chips.after, [0, false, ["journal"]]);
  assert.equal(chips.closed, false, "closeModals removed the chip bar");
  await tab.close();
});

test("two tabs of one profile merge a move and a delete; sends wait 1000 ms, carry base and are retried", async () => {
  let doc = {};
  const posts = [];
  let refuse = 1;
  const context = await browser.newContext();
  await context.route(/\/api\/drawings(\?|$)/, async (route) => {
    const request = route.request();
    if (request.method() === "POST") {
      if (refuse-- > 0) return route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"busy"}' });
      const batch = JSON.parse(request.postData()).value;
      posts.push({ at: Date.now(), batch });
      for (const [s, e] of Object.entries(batch)) doc[s] = { items: e.items, at: e.at };
      return route.fulfill({ status: 200, contentType: "application/json", body: '{"ok":true}' });
    }
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ value: doc }) });
  });
  const open = async () => {
    const page = await context.newPage();
    await page.goto(program.windowUrl);
    await started(page);
    await page.evaluate(() => {
      window.APP.S.inst = { symbol: "EURUSD", digits: 5, point: 0.00001 };
    });
    return page;
  };
  const a = await open();
  const b = await open();
  const line = (id, p) => ({ id, kind: "hline", points: [{ time: 1717400000, price: p }] });
  const keep = (page) => page.evaluate(async () => (await import("/app.js")).keepOpenMarket());
  const ids = (page) => page.evaluate(() => window.APP.drawings.serialise().map((d) => [d.id, d.points[0].price]));

  await a.evaluate((lines) => window.APP.drawings.restore(lines), [line(1, 1.08), line(2, 1.09)]);
  await keep(a);
  await b.evaluate(async () => window.APP.drawings.restore((await import("/app.js")).keptDrawingsFor("EURUSD")));

  await a.evaluate(() => {
    const [one, two] = window.APP.drawings.serialise();
    window.APP.drawings.restore([{ ...one, points: [{ ...one.points[0], price: 1.085 }] }, two]);
  });
  await b.evaluate(() => window.APP.drawings.restore(window.APP.drawings.serialise().slice(0, 1)));
  const keptAt = Date.now();
  await keep(a);
  await keep(b);
  await eventually(async () => (await ids(a)).length === 1, 3000);
  assert.deepEqual(await ids(a), [[1, 1.085]]);
  assert.deepEqual(await ids(b), [[1, 1.085]]);

  // The first send is refused and kept; the next keep sends it with the rest.
  await eventually(() => refuse < 0 || posts.length > 0, 4000);
  await b.evaluate(() => window.APP.drawings.restore([...window.APP.drawings.serialise(), { id: 3, kind: "hline", points: [{ time: 1717400000, price: 1.1 }] }]));
  const thirdAt = Date.now();
  await keep(b);
  const withThird = () => posts.find((p) => p.batch.EURUSD?.items.some((d) => d.id === 3));
  assert.ok(await eventually(() => Boolean(withThird()), 5000), "the third line was sent");
  assert.ok(withThird().at - thirdAt >= 1000, `sent ${withThird().at - thirdAt} ms after the keep`);
  assert.ok(Array.isArray(withThird().batch.EURUSD.base), "the batch carries the server's ids as its base");
  const stored = doc.EURUSD.items.map((d) => d.id);
  assert.ok(stored.includes(1) && stored.includes(3), `the server holds ${stored}`);
  assert.ok(posts[0].at - keptAt >= 1000, "the first send waited for a quiet second");
  await closeContext(context);
});
