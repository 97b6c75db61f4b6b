// The real program in its own window on a virtual X display (Xvfb, with
// openbox as the window manager, and once with none): xdotool drives the
// pointer, xprop and xwininfo read the window back. The first start, the
// title bar's buttons and presses, the grips, the state asked from outside,
// the close with its box kept and the next start there, and a second launch.
// Skipped, with the reason, where Xvfb or the window's module is missing.
//
// Screenshots are kept in build/browser-shots/ for a look.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, eventually } from "./harness.mjs";
import { startDisplay, x } from "./xdisplay.mjs";
import { readPng } from "./png.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const MODULE = join(dirname(EXECUTABLE), "tolmar-webview.so");
const have = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
const missing = ["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl"].find((p) => !have(p));
const SKIP = missing
  ? `${missing} is not installed`
  : !existsSync(MODULE)
    ? `the window's module is not built: ${MODULE}`
    : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a wait for the window manager, the window or its page may last:
// each wait ends as soon as what it waits for is seen, and a machine with
// every core busy several times over can take this long to paint.
const WAIT = 120000;

// The program with its own window on `display`, in the profile under `base`.
function startProgram(display, base) {
  const child = spawn(EXECUTABLE, ["--port", "0"], {
    cwd: base,
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...display.env,
      HOME: base,
      LOCALAPPDATA: base,
      QUORVANT_DATA: join(base, "data-root"),
      XDG_DATA_HOME: join(base, "xdg-data"),
      XDG_CONFIG_HOME: join(base, "xdg-config"),
      XDG_RUNTIME_DIR: join(base, "xdg-runtime"),
      QUORVANT_LOG: "1",
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      // The leak checker cannot stop the web engine's threads to look at
      // them and fails the run at its end; the window's own code is checked
      // for leaks by the C++ tests.
      ASAN_OPTIONS: "detect_leaks=0:abort_on_error=0",
    },
  });
  mkdirSync(join(base, "xdg-runtime"), { recursive: true, mode: 0o700 });
  let err = "";
  child.stdout.resume();
  child.stderr.setEncoding("utf8").on("data", (s) => (err += s));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  return { child, exited, stderr: () => err, beats: () => (err.match(/"GET \/api\/alive/g) || []).length };
}

// The program's top-level window: titled "Tolmar" and owned by `pid`.
async function findWindow(env, pid) {
  let found = "";
  await eventually(() => {
    for (const id of x(env, "xdotool", "search", "--name", "^Tolmar$").split("\n").filter(Boolean)) {
      const props = x(env, "xprop", "-id", id, "_NET_WM_PID", "WM_NAME");
      if (props.includes(`= ${pid}`) && props.includes('"Tolmar"')) found = id;
    }
    return found !== "";
  }, 60000);
  return found;
}

function geometry(env, id) {
  const info = x(env, "xwininfo", "-id", id);
  const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
  return { x: n("Absolute upper-left X"), y: n("Absolute upper-left Y"), width: n("Width"), height: n("Height") };
}

const states = (env, id) => x(env, "xprop", "-id", id, "_NET_WM_STATE");
const maximised = (env, id) => /MAXIMIZED_VERT/.test(states(env, id)) && /MAXIMIZED_HORZ/.test(states(env, id));
const pointer = (env, ...steps) => x(env, "xdotool", ...steps);
const shot = (env, name) => x(env, "python3", join(ROOT, "tests/browser/xshot.py"), join(SHOTS, name));

// The colour on the screen at (px, py) now.
function screenAt(env, px, py) {
  const file = join(SHOTS, "desktop-probe.png");
  shot(env, "desktop-probe.png");
  try {
    return readPng(readFileSync(file)).at(px, py).join(",");
  } catch {
    return "";
  }
}

test("the program's own window: frameless, driven by its title bar, its box kept", { skip: SKIP, timeout: 900000 }, async () => {
  mkdirSync(SHOTS, { recursive: true });
  const display = await startDisplay();
  const { env } = display;
  const base = mkdtempSync(join(tmpdir(), "tolmar-desktop-"));
  const programs = [];
  try {
    const run = startProgram(display, base);
    programs.push(run);
    const id = await findWindow(env, run.child.pid);
    assert.ok(id, "the window is on the screen");
    assert.match(x(env, "xprop", "-id", id, "WM_NAME"), /"Tolmar"/);
    assert.ok(await eventually(() => /0x2, 0x0/.test(x(env, "xprop", "-id", id, "_MOTIF_WM_HINTS")), WAIT), "no frame");
    assert.ok(await eventually(() => maximised(env, id), WAIT), "a first start opens maximised");
    assert.ok(await eventually(() => run.beats() > 0, WAIT), "the page's heartbeat");
    // The bar painted in its own colour (the panel's, #1b1d20) before it is
    // pressed: a loaded machine can paint the page well after it runs.
    const bar = "27,29,32";
    assert.ok(await eventually(() => screenAt(env, 400, 16) === bar, WAIT), "the bar is painted");
    await sleep(500);
    shot(env, "desktop-first-start.png");

    // The maximise button restores the default box, fitted and centred.
    let g = geometry(env, id);
    pointer(env, "mousemove", String(g.x + g.width - 69), String(g.y + 16), "click", "1");
    assert.ok(await eventually(() => !maximised(env, id), WAIT), "restored");
    await eventually(() => geometry(env, id).width === 1500, WAIT);
    assert.deepEqual(geometry(env, id), { x: 210, y: 70, width: 1500, height: 940 });
    await sleep(500);
    shot(env, "desktop-restored.png");

    // A double press on the bar maximises, another restores.
    const double = () => {
      const b = geometry(env, id);
      pointer(env, "mousemove", String(b.x + 400), String(b.y + 16), "click", "--repeat", "2", "--delay", "120", "1");
    };
    double();
    assert.ok(await eventually(() => maximised(env, id), WAIT), "a double press maximises");
    await sleep(400);
    double();
    assert.ok(await eventually(() => !maximised(env, id), WAIT), "and restores");
    await eventually(() => geometry(env, id).x === 210, WAIT);
    await sleep(500);

    // A press and travel on the bar move the window by the travel, once the
    // page has painted its bar at the window's new box (a loaded machine
    // can take a while after the restore).
    g = geometry(env, id);
    assert.ok(await eventually(() => screenAt(env, g.x + 400, g.y + 16) === bar, WAIT), "the bar is painted");
    // The system's move loop starts once the page has told the program of
    // the press, which a loaded machine can delay past any fixed pause; it
    // starts from wherever the pointer is by then. So the pointer rocks by
    // two pixels until the window follows, which tells where the loop
    // started, and travels (100, 50) from there.
    const press = { x: g.x + 400, y: g.y + 16 };
    pointer(env, "mousemove", String(press.x), String(press.y), "mousedown", "1");
    let start = null;
    const until = Date.now() + WAIT;
    for (let k = 1; start === null && Date.now() < until; k++) {
      const px = press.x + 2 * (k % 2);
      pointer(env, "mousemove", String(px), String(press.y));
      await sleep(100);
      const now = geometry(env, id);
      if (Number.isFinite(now.x) && (now.x !== g.x || now.y !== g.y)) start = { x: px - (now.x - g.x), y: press.y - (now.y - g.y) };
    }
    assert.ok(start, "the move loop began");
    pointer(env, "mousemove", String(start.x + 50), String(start.y + 25), "sleep", "0.2",
      "mousemove", String(start.x + 100), String(start.y + 50), "sleep", "0.3", "mouseup", "1");
    assert.ok(await eventually(() => geometry(env, id).x === g.x + 100, WAIT), "moved");
    assert.deepEqual(geometry(env, id), { ...g, x: g.x + 100, y: g.y + 50 });
    await sleep(500);

    // The top-left grip sizes from that corner, never below 900 by 560. As
    // with the move, the sizing loop starts once the page has told of the
    // press: the pointer rocks on the grip until the window follows it, and
    // only then travels and lets go.
    g = geometry(env, id);
    pointer(env, "mousemove", String(g.x + 3), String(g.y + 3), "mousedown", "1");
    let sizing = false;
    const sizingUntil = Date.now() + WAIT;
    for (let k = 1; !sizing && Date.now() < sizingUntil; k++) {
      pointer(env, "mousemove", String(g.x + 3 + 2 * (k % 2)), String(g.y + 3 + 2 * (k % 2)));
      await sleep(100);
      const now = geometry(env, id);
      sizing = Number.isFinite(now.width) && (now.width !== g.width || now.height !== g.height);
    }
    assert.ok(sizing, "the sizing loop began");
    pointer(env, "mousemove", String(g.x + 300), String(g.y + 200), "sleep", "0.2",
      "mousemove", String(g.x + 803), String(g.y + 603), "sleep", "0.3", "mouseup", "1");
    assert.ok(await eventually(() => geometry(env, id).width === 900, WAIT), "sized");
    const sized = geometry(env, id);
    assert.deepEqual({ width: sized.width, height: sized.height }, { width: 900, height: 560 });
    assert.equal(sized.x + sized.width, g.x + g.width, "the right edge stays");
    assert.equal(sized.y + sized.height, g.y + g.height, "the bottom edge stays");
    // The picture once the page has painted its bar at the new size.
    assert.ok(await eventually(() => screenAt(env, sized.x + 400, sized.y + 16) === bar, WAIT), "the bar is painted at the new size");
    await sleep(500);
    shot(env, "desktop-sized.png");

    // A maximise asked from outside reaches the window; the bar's button then restores.
    x(env, "wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz");
    assert.ok(await eventually(() => maximised(env, id), WAIT), "maximised from outside");
    await sleep(800);
    shot(env, "desktop-maximised-outside.png");
    g = geometry(env, id);
    pointer(env, "mousemove", String(g.x + g.width - 69), String(g.y + 16), "click", "1");
    assert.ok(await eventually(() => !maximised(env, id), WAIT), "restored by the bar");
    await sleep(500);

    // Minimise; a second launch brings the window forward at once.
    g = geometry(env, id);
    pointer(env, "mousemove", String(g.x + g.width - 115), String(g.y + 16), "click", "1");
    assert.ok(await eventually(() => /HIDDEN/.test(states(env, id)), WAIT), "minimised");
    const second = startProgram(display, base);
    programs.push(second);
    assert.equal(await second.exited, 0, "the second launch ends at once");
    assert.ok(await eventually(() => !/HIDDEN/.test(states(env, id)), WAIT), "brought back");
    assert.ok(await eventually(() => x(env, "xprop", "-root", "_NET_ACTIVE_WINDOW").includes(`0x${Number(id).toString(16)}`), WAIT), "in front");
    await sleep(500);

    // The close button ends the run with status 0 and keeps the box.
    const box = geometry(env, id);
    pointer(env, "mousemove", String(box.x + box.width - 23), String(box.y + 16), "click", "1");
    assert.equal(await run.exited, 0);
    const kept = JSON.parse(readFileSync(join(base, "Quorvant", "config.json"), "utf8")).window_box;
    assert.deepEqual(kept, { x: box.x, y: box.y, w: box.width, h: box.height, maximized: false });

    // The next start opens there.
    const next = startProgram(display, base);
    programs.push(next);
    const again = await findWindow(env, next.child.pid);
    const same = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
    await eventually(() => same(geometry(env, again), box), WAIT);
    assert.deepEqual(geometry(env, again), box);
    assert.ok(!maximised(env, again));
    next.child.kill("SIGTERM");
    assert.equal(await next.exited, 0, "a stop signal closes the window the ordinary way");
  } finally {
    for (const p of programs) {
      if (p.child.exitCode === null) p.child.kill("SIGKILL");
      await p.exited;
    }
    await display.stop();
    rmSync(base, { recursive: true, force: true });
  }
});

test("without a window manager the window still opens and its page reports in", { skip: SKIP, timeout: 120000 }, async () => {
  const display = await startDisplay({ wm: false });
  const base = mkdtempSync(join(tmpdir(), "tolmar-desktop-"));
  const run = startProgram(display, base);
  try {
    const id = await findWindow(display.env, run.child.pid);
    // What the program said, so a window that never came shows why.
    assert.ok(id, `no window of the program (exit ${run.child.exitCode}); it said:\n${run.stderr().slice(-3000)}`);
    assert.ok(await eventually(() => run.beats() > 0, 60000), "the page's heartbeat");
    await sleep(1000);
    shot(display.env, "desktop-no-manager.png");
    run.child.kill("SIGTERM");
    assert.equal(await run.exited, 0);
  } finally {
    if (run.child.exitCode === null) run.child.kill("SIGKILL");
    await run.exited;
    await display.stop();
    rmSync(base, { recursive: true, force: true });
  }
});
