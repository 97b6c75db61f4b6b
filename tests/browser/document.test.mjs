// The page document in Chromium against the real program: the window key,
// the heartbeat and the closing beacon, the early errors and the report of a
// start that never came, the failure card, the slow card and the fault bar.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";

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

const isApi = (url) => new URL(url).pathname.startsWith("/api/");
const started = (page) => page.waitForFunction(() => Boolean(window.APP));
// An uncaught error of a script of the page (a script element runs at once,
// whatever the page's clock says).
const throwIn = (page, code) =>
  page.evaluate((code) => {
    const s = document.createElement("script");
    s.textContent = code;
    document.body.append(s);
    s.remove();
  }, code);

test("the key leaves the address, stays for reloads and goes only with the program's own requests", async () => {
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  await started(page);
  assert.equal(page.url(), program.url, "no fragment left");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("qv.k")), program.key);
  assert.equal(tab.consoleErrors.length, 0, tab.consoleErrors.join("\n"));
  assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));

  const other = program.url.replace("127.0.0.1", "localhost");
  await page.evaluate(async (other) => {
    const get = (u, o) => fetch(u, o).catch(() => null);
    await get(new Request("/api/config?probe=request", { headers: { "X-Probe": "kept" } }));
    await get(new URL("/api/config?probe=url", location.href));
    await get("/app.js?probe=file");
    await get(other + "api/config?probe=elsewhere");
    await new Promise((done) => {
      const x = new XMLHttpRequest();
      x.open("GET", "/api/config?probe=xhr");
      x.onloadend = done;
      x.send();
    });
  }, other);
  const byProbe = (probe) => tab.requests.find((r) => r.url.includes(`probe=${probe}`));
  assert.equal(byProbe("request").headers["x-tolmar-key"], program.key);
  assert.equal(byProbe("request").headers["x-probe"], "kept", "a request object keeps its own headers");
  assert.equal(byProbe("url").headers["x-tolmar-key"], program.key);
  assert.equal(byProbe("xhr").headers["x-tolmar-key"], program.key);
  assert.equal(byProbe("file").headers["x-tolmar-key"], undefined);
  assert.equal(byProbe("elsewhere").headers["x-tolmar-key"], undefined, "another origin gets no key");
  for (const r of tab.requests) {
    assert.equal(r.headers["x-tolmar-key"] === program.key, isApi(r.url) && r.url.startsWith(program.url), r.url);
  }

  // Module imports get the key in the query instead.
  assert.deepEqual(
    await page.evaluate(() => [
      window.__qvKeyed("/custom/my%20rsi.js?v=5"),
      window.__qvKeyed(location.origin + "/api/x#part"),
      window.__qvKeyed("https://example.com/custom/a.js"),
      window.__qvKeyed("/app.js"),
    ]),
    [`/custom/my%20rsi.js?v=5&k=${program.key}`, `/api/x?k=${program.key}`, "https://example.com/custom/a.js", "/app.js"],
  );

  // A reload of the tab finds the key in session storage.
  await page.reload();
  await started(page);
  assert.equal(await page.evaluate(async () => (await fetch("/api/config")).status), 200);
  await tab.close();
});

test("a key after other fragment values is found; a fragment without one gives no key", async () => {
  const tab = await openTab(browser, `${program.url}#tab=chart&k=${program.key}`);
  await started(tab.page);
  assert.equal(await tab.page.evaluate(() => window.__qvKey), program.key);
  assert.equal(tab.page.url(), program.url);
  await tab.close();

  const bare = await openTab(browser, `${program.url}#tab=chart`);
  await started(bare.page);
  assert.deepEqual(await bare.page.evaluate(async () => [typeof window.__qvKey, typeof window.__qvKeyed, (await fetch("/api/config")).status]), [
    "undefined",
    "undefined",
    401,
  ]);
  assert.equal(bare.page.url(), `${program.url}#tab=chart`, "the address is left alone");
  await bare.close();
});

test("with session storage refused, the key still serves the page it came with", async () => {
  const tab = await openTab(browser, program.windowUrl, {
    before: (page) =>
      page.addInitScript(() => {
        Object.defineProperty(window, "sessionStorage", {
          get() {
            throw new DOMException("refused", "SecurityError");
          },
        });
      }),
  });
  await started(tab.page);
  assert.equal(await tab.page.evaluate(async () => (await fetch("/api/config")).status), 200);
  assert.equal(tab.page.url(), program.windowUrl, "nothing stored, so the address keeps the key");
  await tab.close();
});

test("the page beats every 2 s and says when it closes, unless it reloads itself", async () => {
  const tab = await openTab(browser, program.windowUrl);
  const { page } = tab;
  await started(page);
  const beats = () => tab.requests.filter((r) => r.method === "GET" && new URL(r.url).pathname === "/api/alive");
  assert.ok(beats().length >= 1, "a beat at once");
  const before4s = beats().length;
  await page.waitForTimeout(4100);
  const in4s = beats().length - before4s;
  // Two heartbeats run side by side: this page's and the update module's.
  assert.ok(in4s >= 4 && in4s <= 6, `two beats every 2 s (${in4s} in 4 s)`);
  assert.ok(beats().every((r) => r.headers["x-tolmar-key"] === program.key));

  // Other tabs close too: count what this one adds.
  const closing = () => program.served().filter((r) => r.method === "POST" && r.target.startsWith("/api/alive?closing=1&k="));
  const before = closing().length;
  await page.evaluate(() => {
    window.__qvReloading = true;
    location.reload();
  });
  await started(page);
  await page.waitForTimeout(300);
  assert.equal(closing().length, before, "a reload the page made itself is not a close");

  await page.goto("about:blank");
  assert.ok(await eventually(() => closing().length === before + 1), program.stderr());
  assert.equal(closing().at(-1).status, 200);
  await tab.close();
});

test("a broken entry module shows the failure card at once and reports the start that never came", async () => {
  const broken = "\nthrow new Error('the entry broke at ' + location.origin + '/app.js:2');";
  const tab = await openTab(browser, program.windowUrl, {
    before: async (page) => {
      await page.clock.install();
      await page.route("**/app.js", (route) => route.fulfill({ contentType: "text/javascript", body: broken }));
    },
  });
  const { page } = tab;
  await page.locator("#bootFail").waitFor();
  const card = await page.evaluate(() => {
    const c = document.getElementById("bootFail");
    return {
      slow: c.hasAttribute("data-slow"),
      booting: document.documentElement.hasAttribute("data-booting"),
      text: c.innerText,
      pre: c.querySelector("pre").textContent,
      cards: document.querySelectorAll("#bootFail").length,
    };
  });
  assert.equal(card.slow, false);
  assert.equal(card.booting, false, "the splash goes");
  assert.equal(card.cards, 1, "one card, for the first error");
  assert.match(card.text, /The interface did not start/);
  assert.match(card.text, /تولمار درست باز نشد/);
  assert.match(card.text, /دوباره امتحان کن · Try again/);
  assert.match(card.pre, /^Uncaught Error: the entry broke at app\.js:2\napp\.js:2\n\nMozilla\//, "the page's address is tidied away");

  // More errors than the buffer keeps.
  await page.evaluate(() => {
    for (let i = 0; i < 45; i++) {
      const error = new TypeError(`later ${i}`);
      dispatchEvent(new ErrorEvent("error", { message: error.message, filename: `${location.origin}/app.js`, lineno: 1, error }));
    }
  });
  await page.clock.fastForward(8000);
  const posted = await eventually(() => tab.requests.some((r) => r.method === "POST" && r.url.endsWith("/api/log")));
  assert.ok(posted);
  const sent = tab.requests.find((r) => r.method === "POST" && r.url.endsWith("/api/log"));
  assert.equal(sent.headers["x-tolmar-key"], program.key);
  const { events } = JSON.parse(sent.postData);
  assert.equal(events.length, 42, "41 early rows, then the one that says the start never came");
  assert.deepEqual(
    { msg: events[0].msg, lvl: events[0].lvl, area: events[0].area, mark: events[0].d.mark, file: events[0].d.file, line: events[0].d.line },
    { msg: `Uncaught Error: the entry broke at ${program.url}app.js:2`, lvl: "error", area: "early", mark: "Error@app.js:2", file: "app.js", line: 2 },
  );
  assert.equal(events[1].d.mark, "TypeError@app.js:1");
  assert.deepEqual(events[41].d, { mark: "NeverStarted@boot:0", ua: (await page.evaluate(() => navigator.userAgent)).slice(0, 120) });
  assert.equal(events[41].msg, "the interface never started");

  // The rows reached the event log.
  assert.ok(
    await eventually(async () => {
      const log = await (await program.api("/api/log?lines=100")).json();
      return log.events.some((e) => e.msg === "the interface never started");
    }),
  );

  // Try again reloads without a closing beat.
  const closings = () => program.served().filter((r) => r.target.startsWith("/api/alive?closing=1")).length;
  const before = closings();
  await page.unroute("**/app.js");
  await page.getByText("دوباره امتحان کن · Try again").click();
  await started(page);
  assert.equal(await page.locator("#bootFail").count(), 0);
  await page.waitForTimeout(300);
  assert.equal(closings(), before);
  await tab.close();
});

test("a module that cannot be fetched also shows the failure card", async () => {
  const tab = await openTab(browser, program.windowUrl, {
    before: (page) => page.route("**/app.js", (route) => route.fulfill({ status: 404, body: "" })),
  });
  await tab.page.locator("#bootFail").waitFor();
  assert.match(await tab.page.locator("#bootFail pre").textContent(), /^could not load app\.js/);
  await tab.close();
});

// A page whose start never ends: the instrument list never comes.
async function neverStarts(page) {
  await page.clock.install();
  await page.route(/\/api\/instruments$/, () => {});
}

test("the slow card comes after 30 s without a start, not counting the time spent asking, and goes with the start", async () => {
  const tab = await openTab(browser, program.windowUrl, { before: neverStarts });
  const { page } = tab;
  await started(page);
  const root = (name) => page.evaluate((name) => document.documentElement.hasAttribute(name), name);

  // Asking for a minute counts nothing.
  await page.evaluate(() => document.documentElement.setAttribute("data-asking", "1"));
  await page.clock.runFor(60000);
  assert.equal(await page.locator("#bootFail").count(), 0);
  assert.equal(await root("data-booting"), false, "the splash goes after 20 s whatever the state");
  await page.evaluate(() => document.documentElement.removeAttribute("data-asking"));
  await page.clock.runFor(29000);
  assert.equal(await page.locator("#bootFail").count(), 0);
  await page.clock.runFor(3000);
  assert.equal(await page.locator('#bootFail[data-slow="1"]').count(), 1);
  assert.match(await page.locator("#bootFail pre").textContent(), /^The application loaded but did not finish starting\./);

  // The entry module ends its start: the slow card goes, later faults go to the fault bar.
  await page.evaluate(() => {
    document.documentElement.setAttribute("data-started", "1");
    document.querySelector('#bootFail[data-slow="1"]')?.remove();
  });
  await throwIn(page, "throw new Error(`first at ${location.origin}/chart.js:10`)");
  await throwIn(page, "throw new Error('second')");
  await page.locator("#faultBar").waitFor();
  assert.equal(await page.locator("#bootFail").count(), 0);
  assert.equal(await page.locator("#faultBar").count(), 1, "one fault bar at a time");
  const bar = await page.locator("#faultBar").innerText();
  assert.match(bar, /Something went wrong\. Your work is still here; if it happens again, send this to @\w+\./);
  assert.match(bar, /first at chart\.js:10/);
  assert.doesNotMatch(bar, /second/);

  // Closed, the next fault shows a new bar; in Persian, right to left.
  await page.locator("#faultBar button").click();
  assert.equal(await page.locator("#faultBar").count(), 0);
  await page.evaluate(() => {
    document.documentElement.lang = "fa";
    Promise.reject(new RangeError("third"));
  });
  await page.locator("#faultBar").waitFor();
  const persian = await page.evaluate(() => {
    const p = document.querySelector("#faultBar p");
    return [p.dir, p.textContent, document.querySelector("#faultBar div").textContent];
  });
  assert.equal(persian[0], "rtl");
  assert.match(persian[1], /^یه خطا پیش اومد\./);
  assert.match(persian[1], /\u2068@\w+\u2069 بفرست\.$/);
  assert.equal(persian[2], "Unhandled: third");
  await tab.close();
});

test("an error while the language is being asked still shows the failure card", async () => {
  const tab = await openTab(browser, program.windowUrl, { before: neverStarts });
  const { page } = tab;
  await started(page);
  await page.evaluate(() => document.documentElement.setAttribute("data-asking", "1"));
  await page.clock.runFor(60000);
  assert.equal(await page.locator("#bootFail").count(), 0, "waiting at the choice is no fault");
  await throwIn(page, "throw new Error('while asking')");
  await page.locator("#bootFail").waitFor();
  assert.equal(await page.locator("#bootFail").getAttribute("data-slow"), null);
  await tab.close();
});

test("the program's own window marks the page native", async () => {
  const tab = await openTab(browser, `${program.url}?window=native#k=${program.key}`);
  await started(tab.page);
  const classes = await tab.page.evaluate(() => [...document.documentElement.classList]);
  assert.ok(classes.includes("native") && !classes.includes("web"), classes.join(" "));
  assert.equal(tab.page.url(), `${program.url}?window=native`);
  await tab.close();
});
