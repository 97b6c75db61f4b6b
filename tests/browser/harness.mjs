// The browser tests' harness: the real program on a temporary profile, and
// Debian's Chromium (headless) driven through playwright-core.
//
//   const program = await startProgram();          // tolmar --no-window --port 0
//   const browser = await launchBrowser();
//   const tab = await openTab(browser, program.windowUrl);
//   ... tab.page, tab.requests, tab.consoleErrors, tab.pageErrors ...
//   await tab.close(); await browser.close(); await program.stop();
//
// The program is the test build's executable (build/test/tolmar, or the one
// named by TOLMAR_EXE). Its profile, data root and desktop folders all lie in
// a fresh temporary folder, removed by stop(); QUORVANT_LOG is on, so every
// request the server answered can be read back from `program.served()`.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ROOT = fileURLToPath(new URL("../../", import.meta.url));
export const EXECUTABLE = process.env.TOLMAR_EXE || join(ROOT, "build/test/tolmar");
// Debian's own Chromium; a browser is never downloaded.
export const CHROMIUM = process.env.TOLMAR_CHROMIUM || "/usr/bin/chromium";

const START_WAIT = 30000;

// Starts the program windowless on a port of its own choosing, waits for the
// launch page it prints and reads the page address from it. Options:
//   args    further command-line arguments
//   env     further environment variables (they win over the harness's own)
//   config  an object written as the profile's config.json before the start
//   restartable  started on a port the system picks, off the ladder the
//           other programs search from the preferred port up, so that none
//           of them takes it while `restart` has it free for a moment
// The answer:
//   url        the page address ("http://127.0.0.1:<port>/")
//   key        this run's window key ("" when none is required)
//   windowUrl  the address a window opens: url + "#k=" + key
//   port, base (the temporary folder), profile (its Quorvant folder),
//   data (the data root), process, stdout() and stderr() (all printed so far),
//   served()   the requests the server answered so far, as
//              [{method, target, status}] in order (the window key in a
//              target shows as "<hidden>")
//   api(path, init)  a fetch of the program's own address with the key header
//   restart({gap})  ends the program and starts it again on the same port
//              and profile after `gap` ms (a new key, read into `key`)
//   stop({hold})  ends the program (SIGTERM, then SIGKILL after 5 s), removes
//              the temporary folder and answers the exit code; with `hold`
//              its port is then kept by a listener that drops every
//              connection unanswered, until this test file ends, so that a
//              page left open meets no program of another test file there
export async function startProgram({ args = [], env = {}, config, restartable = false } = {}) {
  if (!existsSync(EXECUTABLE)) throw new Error(`the program is not built: ${EXECUTABLE}`);
  const base = mkdtempSync(join(tmpdir(), "tolmar-browser-"));
  const profile = join(base, "Quorvant");
  const data = join(base, "data-root");
  if (config !== undefined) {
    mkdirSync(profile, { recursive: true, mode: 0o700 });
    writeFileSync(join(profile, "config.json"), JSON.stringify(config));
  }
  mkdirSync(join(base, "xdg-runtime"), { recursive: true, mode: 0o700 });
  const environment = {
    ...process.env,
    HOME: base,
    LOCALAPPDATA: base,
    QUORVANT_DATA: data,
    XDG_DATA_HOME: join(base, "xdg-data"),
    XDG_CONFIG_HOME: join(base, "xdg-config"),
    XDG_RUNTIME_DIR: join(base, "xdg-runtime"),
    QUORVANT_LOG: "1",
    // No test reaches the desktop's keyring.
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    ...env,
  };
  const pinned = restartable ? await systemPort() : 0;
  let run = await launch(base, ["--no-window", "--port", String(pinned), ...args], environment);
  const port = Number(new URL(run.url).port);
  const keyFile = join(profile, "window.key");
  const keyOf = () => (existsSync(keyFile) ? readFileSync(keyFile, "utf8").split(/\r?\n/)[0].trim() : "");

  let stopped = null;
  // Ends the running process (SIGTERM, then SIGKILL after 5 s); answers its exit code.
  const end = async () => {
    const { child, exited } = run;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      const late = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(late);
    }
    return exited;
  };
  const program = {
    url: run.url,
    key: keyOf(),
    port,
    base,
    profile,
    data,
    get windowUrl() {
      return program.key ? `${program.url}#k=${program.key}` : program.url;
    },
    get process() {
      return run.child;
    },
    stdout: () => run.out(),
    stderr: () => run.err(),
    served: () => servedIn(run.err()),
    api: (path, init = {}) =>
      fetch(new URL(path, program.url), { ...init, headers: { ...(init.headers || {}), ...(program.key ? { "X-Tolmar-Key": program.key } : {}) } }),
    // Ends the program and, after `gap` ms in which nothing answers on its
    // port, starts it again on the same port and profile (with a key of its
    // new start, read into `key`); what it printed before is left behind.
    // Through the gap the port is held by a listener that drops every
    // connection unanswered, so that no program of another test file takes
    // it meanwhile.
    async restart({ gap = 0 } = {}) {
      await end();
      if (gap > 0) {
        const holder = await holdPort(port);
        await new Promise((r) => setTimeout(r, gap));
        await new Promise((r) => holder.close(r));
      }
      run = await launch(base, ["--no-window", "--port", String(port), ...args], environment);
      program.key = keyOf();
      return program;
    },
    stop({ hold = false } = {}) {
      if (!stopped) {
        stopped = (async () => {
          const code = await end();
          try {
            if (hold) (await holdPort(port)).unref();
          } finally {
            rmSync(base, { recursive: true, force: true });
          }
          return code;
        })();
      }
      return stopped;
    },
  };
  return program;
}

// A port free now, as the system picks one for a listener on port 0.
async function systemPort() {
  const probe = createServer();
  await new Promise((resolve, reject) => probe.once("error", reject).listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

// A listener on `port` that drops every connection unanswered: to a page it
// is a program that has gone, and no other program can start there.
async function holdPort(port) {
  const holder = createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => holder.once("error", reject).listen(port, "127.0.0.1", resolve));
  return holder;
}

// Starts the executable in `base` and waits for the launch page it prints;
// answers the process, its page address, what it printed and its exit.
async function launch(base, argv, env) {
  const child = spawn(EXECUTABLE, argv, { cwd: base, stdio: ["ignore", "pipe", "pipe"], env });
  let out = "";
  let err = "";
  child.stdout.setEncoding("utf8").on("data", (s) => (out += s));
  child.stderr.setEncoding("utf8").on("data", (s) => (err += s));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no page address within ${START_WAIT} ms:\n${out}\n${err}`)), START_WAIT);
    const look = () => {
      // The launch page it prints sends a browser to the page's address.
      const found = /^Open this page in a browser: file:\/\/(\S+\.html)\s*$/m.exec(out);
      if (found) {
        const at = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(readFileSync(found[1], "utf8"));
        if (!at) return;
        clearTimeout(timer);
        resolve(at[1]);
      }
    };
    child.stdout.on("data", look);
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code}) before its page address:\n${out}\n${err}`));
    });
    look();
  });
  return { child, url, exited, out: () => out, err: () => err };
}

// The server's access lines (QUORVANT_LOG): '<host>  "<METHOD> <target> HTTP/1.1" <status> ...'.
function servedIn(text) {
  const rows = [];
  for (const m of text.matchAll(/^\S+ {2}"([A-Z]+) (\S+) HTTP\/[\d.]+" (\d{3})/gm)) {
    rows.push({ method: m[1], target: m[2], status: Number(m[3]) });
  }
  return rows;
}

// Waits until `test` (a function) answers true, trying every 50 ms for up to
// `ms`; answers whether it did.
export async function eventually(test, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    if (await test()) return true;
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Debian's Chromium, headless; --no-sandbox only when running as root.
// Every context it makes has the account window's start prompt put away (as
// by its ✕) unless made with the option `welcome: true`, so a fresh profile
// starts as the page's other tests were written for; and its route handlers
// watched (see watchRoutes),
// and its close() first lets the handlers still running finish, so that a
// test that failed half-way leaves no answer being read behind it.
export async function launchBrowser(options = {}) {
  const args = [...(options.args || [])];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, ...options, args });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async ({ welcome = false, ...rest } = {}) => {
    const context = watchRoutes(await newContext(rest));
    if (!welcome) await putWelcomeAway(context);
    return context;
  };
  const close = browser.close.bind(browser);
  browser.close = async (...rest) => {
    try {
      for (const context of browser.contexts()) await settleRoutes(context);
    } finally {
      await close(...rest);
    }
  };
  return browser;
}

// How long a route handler may still be running when its page closes.
const SETTLE_WAIT = 30000;

// The route handlers running now, per context: each run and the context or
// page it was routed on.
const running = new WeakMap();

// Watches the route handlers of `context` and of its pages, present and
// future: each call of a handler is kept until it has finished. A handler
// that reads the real answer (route.fetch, then answer.json()) must not see
// its page closed under it: Playwright disposes the answer and the read
// fails after the test has ended, as an unhandled rejection that fails the
// whole file. What is waited for is the handler's own work, not the answer
// of its request: a route a test leaves unanswered on purpose holds no
// close back.
export function watchRoutes(context) {
  if (running.has(context)) return context;
  const runs = new Map();
  running.set(context, runs);
  const watch = (target) => {
    const route = target.route.bind(target);
    const unroute = target.unroute.bind(target);
    const wrappers = new Map();
    target.route = (url, handler, options) => {
      const wrapper = (r, request) => {
        const run = (async () => handler(r, request))();
        runs.set(run, target);
        run.then(
          () => runs.delete(run),
          () => runs.delete(run),
        );
        return run;
      };
      wrappers.set(handler, wrapper);
      return route(url, wrapper, options);
    };
    target.unroute = (url, handler) => unroute(url, handler && (wrappers.get(handler) ?? handler));
  };
  watch(context);
  for (const page of context.pages()) watch(page);
  context.on("page", watch);
  return context;
}

// Takes every route of `context` and its pages away, then waits until the
// handlers still running have finished; one still running after SETTLE_WAIT
// fails the test that closes the page.
export async function settleRoutes(context) {
  await Promise.all([context.unrouteAll({ behavior: "ignoreErrors" }), ...context.pages().map(unrouted)]);
  await finished(context, () => true);
}

// Closes a context, or one page of it, once their route handlers have
// finished.
export async function closeContext(context) {
  try {
    await settleRoutes(context);
  } finally {
    await context.close();
  }
}
export async function closePage(page, options) {
  try {
    await unrouted(page);
    await finished(page.context(), (owner) => owner === page);
  } finally {
    if (!page.isClosed()) await page.close(options);
  }
}

// Playwright's "ignoreErrors": a route left unanswered fails quietly when
// its page closes.
const unrouted = (page) =>
  page.unrouteAll({ behavior: "ignoreErrors" }).catch((e) => {
    if (!page.isClosed()) throw e;
  });

async function finished(context, mine) {
  const runs = running.get(context);
  if (!runs) return;
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`a route handler was still running ${SETTLE_WAIT} ms after its page was asked to close`)),
      SETTLE_WAIT,
    );
  });
  try {
    for (;;) {
      const left = [...runs].filter(([, owner]) => mine(owner)).map(([run]) => run);
      if (left.length === 0) break;
      await Promise.race([Promise.allSettled(left), late]);
    }
  } finally {
    clearTimeout(timer);
  }
}

// Puts the account window's start prompt away in every page of a context,
// as its ✕ does; a test that closes it otherwise keeps its own choice.
export async function putWelcomeAway(context) {
  await context.addInitScript(() => {
    try {
      if (localStorage.getItem("qv.welcome.dismissed") === null) localStorage.setItem("qv.welcome.dismissed", "1");
    } catch {
      // a page without storage is asked nothing it could remember
    }
  });
}

// Answers the journal's set-up in every page of a context, so it does not
// take the start's prompt turn from what a test is about.
export async function answerJournalSetup(context) {
  await context.addInitScript(() => {
    try {
      if (localStorage.getItem("journal.setup.done") === null) localStorage.setItem("journal.setup.done", "1");
    } catch {
      // a page without storage has no set-up to answer
    }
  });
}

// A page in a fresh browser context, watched from before its first request:
//   requests       every request the page made: {method, url, headers, postData}
//   consoleErrors  the texts of console messages of type error
//   pageErrors     the messages of errors nothing in the page caught
// Options: `before(page)` runs before the page is opened (routes, clocks,
// init scripts); `goto: false` leaves the page blank; `journalSetup: true`
// lets the journal's set-up ask at the start (every other tab has it
// answered already); `welcome: true` lets the account window ask at the
// start; other options go to browser.newContext.
export async function openTab(browser, url, { before, goto = true, journalSetup = false, ...contextOptions } = {}) {
  const context = await browser.newContext(contextOptions);
  if (!journalSetup) await answerJournalSetup(context);
  const page = await context.newPage();
  const tab = { context, page, requests: [], consoleErrors: [], pageErrors: [] };
  page.on("request", (r) =>
    tab.requests.push({ method: r.method(), url: r.url(), headers: r.headers(), postData: r.postData() }),
  );
  page.on("console", (m) => {
    if (m.type() === "error") tab.consoleErrors.push(m.text());
  });
  page.on("pageerror", (e) => tab.pageErrors.push(e.message));
  tab.close = () => closeContext(context);
  if (before) await before(page);
  if (goto && url) await page.goto(url);
  return tab;
}

// A started page in the state the page's tests were written for: boot done
// and both side panes shown.
export async function startedAsBefore(page) {
  await page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await noStartPicker(page);
  await bothSidePanes(page);
}

// The start opens the instrument picker when nothing is downloaded; the
// page's other tests were written for a start that opened none, so a
// started page with no history has it closed again.
export const noStartPicker = (page) =>
  page.evaluate(async () => {
    const S = window.APP?.S;
    if (!S || S.inst || S.instruments.some((row) => row.bars > 0)) return;
    const picker = document.getElementById("picker");
    for (let i = 0; i < 40 && picker.classList.contains("hidden"); i++) await new Promise((r) => setTimeout(r, 25));
    if (!picker.classList.contains("hidden")) picker.querySelector("[data-close]").click();
  });

// The page module <name>.js in its folder of web/ (module names are unique
// across the folders).
function moduleFile(name) {
  const found = readdirSync(join(ROOT, "web"), { recursive: true }).filter((f) => f === `${name}.js` || f.endsWith(`/${name}.js`));
  if (found.length !== 1) throw new Error(`${name}.js: ${found.length} page modules have that name`);
  return join(ROOT, "web", found[0]);
}

// Serves a stand-in in place of the page module web/<folder>/<name>.js: every
// exported function of the real file, recording its calls in
// `window.__standIn` as [name, ...arguments] and doing nothing else, unless
// `bodies` gives its body (source text; the arguments are `args`).
export async function standIn(page, name, bodies = {}) {
  const real = readFileSync(moduleFile(name), "utf8");
  if (/^export\s+(const|let|var|class|default|\{|\*)/m.test(real)) throw new Error(`${name}.js exports more than functions`);
  const source = [...real.matchAll(/^export\s+(async\s+)?function\s+([\w$]+)/gm)]
    .map(
      ([, async, fn]) =>
        `export ${async || ""}function ${fn}(...args) {\n` +
        `  (window.__standIn ||= []).push(["${fn}", ...args]);\n` +
        `  ${bodies[fn] || ""}\n}`,
    )
    .join("\n");
  await page.route(new RegExp(`/${name}\\.js(\\?|$)`), (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript", body: source }),
  );
}

// A page whose start opens no market: its autosave counts as restored.
export const noMarketOpens = (page) => standIn(page, "sessions", { restoreAutosave: "return true;" });

// Both side panes shown, as the shell leaves them when asked for the trade
// pane while the watch list shows.
export const bothSidePanes = (page) => page.evaluate(async () => (await import("/shell/shell.js")).showPane("watch", true));
