// What the widget tests share: the program and the browser for a test file,
// recording stand-ins of page modules served through the browser's request
// routing in place of the real files, the start of the page's widgets as the
// boot will start them, and keys as another keyboard layout sends them.
//
//   const run = programForTests();                 // run.program, run.browser
//
//   await recordWith(page, { "clock.js": ["togglePlay", "pause"], ... });
//
// A module is named by its file name; its folder is found from the address.
//
// Each stand-in re-exports everything of the real module (fetched under
// "?real") and puts its own function in place of each name listed. A call is
// pushed to `window.__calls` as [name, ...arguments]; it answers what
// `window.__answers[name]` gives (a function is called with the arguments).
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser } from "./harness.mjs";

// Screenshots kept for a look.
export const SHOTS = join(ROOT, "build/browser-shots");

// The program in English and a browser, started before the file's tests and
// stopped after them.
export function programForTests() {
  const run = { program: null, browser: null };
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    run.program = await startProgram({ config: { language: "en" } });
    run.browser = await launchBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.program?.stop();
  });
  return run;
}

// What the page has kept in the list `window[name]` since the last look,
// which empties it.
export function drain(page, name) {
  return page.evaluate((name) => {
    const seen = window[name] ?? [];
    window[name] = [];
    return seen;
  }, name);
}

export function noErrors(tab) {
  assert.deepEqual(tab.consoleErrors, [], "console errors");
  assert.deepEqual(tab.pageErrors, [], "uncaught errors");
}

// A key as another keyboard layout sends it: a Persian letter or digit on
// the physical key's code.
export async function pressAs(page, key, code, keyCode = 0) {
  const cdp = await page.context().newCDPSession(page);
  const base = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
  await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", text: key, unmodifiedText: key, ...base });
  await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
  await cdp.detach();
}

const standIn = (file, names) =>
  `export * from "/${file}?real";\n` +
  "const record = (name, args) => {\n" +
  "  (window.__calls ||= []).push([name, ...args]);\n" +
  "  const answer = window.__answers?.[name];\n" +
  '  return typeof answer === "function" ? answer(...args) : answer;\n' +
  "};\n" +
  names.map((name) => `export function ${name}(...args) { return record(${JSON.stringify(name)}, args); }\n`).join("");

export async function recordWith(page, modules) {
  await page.route(
    (url) => Object.hasOwn(modules, url.pathname.split("/").pop()) && url.search === "",
    (route) => {
      const path = new URL(route.request().url()).pathname.slice(1);
      const file = path.split("/").pop();
      return route.fulfill({ status: 200, contentType: "text/javascript", body: standIn(path, modules[file]) });
    },
  );
}

// The widgets, as the boot starts them before any sheet is shown.
export function startWidgets(page) {
  return page.evaluate(async () => {
    const [numfield, selectlist, segselect, datefield] = await Promise.all(
      ["/widgets/numfield.js", "/widgets/selectlist.js", "/widgets/segselect.js", "/widgets/datefield.js"].map((m) => import(m)),
    );
    numfield.init();
    selectlist.attach();
    // Attached already by the boot, it dresses markup added since at once.
    segselect.attach()?.();
    datefield.attach();
  });
}
