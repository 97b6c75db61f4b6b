// The clipboard and the folder picker through the real toolkit, on a virtual
// X display (Xvfb, with openbox as the window manager): a small window of the
// web-view host puts a file on the clipboard, and xclip, another program,
// reads it back; the folder chooser opened through the picker takes a folder
// typed with xdotool, and Escape cancels it. Skipped, with the reason, where
// Xvfb, xclip, xdotool or the window's module is missing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ROOT, EXECUTABLE, eventually } from "./harness.mjs";
import { startDisplay, x } from "./xdisplay.mjs";

const CHILD = join(dirname(EXECUTABLE), "tolmar_desktop_child");
const MODULE = join(dirname(EXECUTABLE), "tolmar-webview.so");
const SHOTS = join(ROOT, "build/browser-shots");
const have = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
const missing = ["Xvfb", "openbox", "xclip", "xdotool", "xprop"].find((p) => !have(p));
const SKIP = missing
  ? `${missing} is not installed`
  : !existsSync(MODULE)
    ? `the window's module is not built: ${MODULE}`
    : !existsSync(CHILD)
      ? `the desktop test program is not built: ${CHILD}`
      : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The clipboard's content under `target` as bytes, read by xclip.
function clipboard(env, target) {
  return execFileSync("xclip", ["-selection", "clipboard", "-o", "-t", target], { env, timeout: 10000 });
}

// The test program, with its answer line.
function startChild(env, base, ...args) {
  const child = spawn(CHILD, args, {
    cwd: base,
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...env,
      HOME: base,
      LOCALAPPDATA: base,
      QUORVANT_DATA: join(base, "data-root"),
      XDG_CONFIG_HOME: join(base, "xdg-config"),
      XDG_DATA_HOME: join(base, "xdg-data"),
      XDG_RUNTIME_DIR: join(base, "xdg-runtime"),
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      GTK_USE_PORTAL: "0",
      // The web engine's threads cannot be stopped for the leak checker.
      ASAN_OPTIONS: "detect_leaks=0:abort_on_error=0",
    },
  });
  mkdirSync(join(base, "xdg-runtime"), { recursive: true, mode: 0o700 });
  let out = "";
  let err = "";
  child.stdout.setEncoding("utf8").on("data", (s) => (out += s));
  child.stderr.setEncoding("utf8").on("data", (s) => (err += s));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  return {
    child,
    exited,
    stderr: () => err,
    async answer(ms = 60000) {
      assert.ok(await eventually(() => out.includes("\n"), ms), `an answer; the program said: ${err.slice(-2000)}`);
      return JSON.parse(out.slice(0, out.indexOf("\n")));
    },
  };
}

// A PNG's bytes: the signature and a few chunks, every byte value present.
function pictureBytes() {
  const bytes = Buffer.alloc(300);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
  for (let i = 8; i < bytes.length; i++) bytes[i] = i % 256;
  return bytes;
}

test("files go on the real clipboard: their address, the copy effect and the picture", { skip: SKIP, timeout: 180000 }, async () => {
  const display = await startDisplay();
  const { env } = display;
  const base = mkdtempSync(join(tmpdir(), "tolmar-clip-"));
  const runs = [];
  try {
    const picture = pictureBytes();
    const png = join(base, "card.png");
    writeFileSync(png, picture);
    for (const [name, address] of [
      ["card.png", `file://${base}/card.png`],
      ["a b#1\nend.png", `file://${base}/a%20b%231%0Aend.png`],
    ]) {
      const file = join(base, name);
      writeFileSync(file, picture);
      const run = startChild(env, base, "clip", file, png);
      runs.push(run);
      const said = await run.answer();
      assert.deepEqual(said, { ok: true, files: [file], picture: true });
      const targets = clipboard(env, "TARGETS").toString("utf8");
      for (const t of ["text/uri-list", "x-special/gnome-copied-files", "image/png"]) assert.match(targets, new RegExp(t));
      assert.equal(clipboard(env, "text/uri-list").toString("utf8"), `${address}\r\n`, "one escaped address");
      assert.equal(clipboard(env, "x-special/gnome-copied-files").toString("utf8"), `copy\n${address}`);
      assert.ok(clipboard(env, "image/png").equals(picture), "the picture's bytes unchanged");
      run.child.kill();
      await run.exited;
    }
  } finally {
    for (const r of runs) {
      r.child.kill();
      await r.exited;
    }
    await display.stop();
    rmSync(base, { recursive: true, force: true });
  }
});

test("the toolkit's folder chooser, opened through the picker: a typed folder, then Escape", { skip: SKIP, timeout: 180000 }, async () => {
  mkdirSync(SHOTS, { recursive: true });
  const display = await startDisplay();
  const { env } = display;
  const base = mkdtempSync(join(tmpdir(), "tolmar-pick-"));
  const runs = [];
  try {
    const start = join(base, "start");
    const target = join(base, "Chosen Folder");
    mkdirSync(start);
    mkdirSync(target);

    const dialog = async () => {
      let id = "";
      await eventually(() => (id = x(env, "xdotool", "search", "--name", "^Where should this go\\?$").trim().split("\n")[0]) !== "", 60000);
      assert.ok(id, "the chooser is on the screen");
      await sleep(1500);
      x(env, "xdotool", "windowactivate", "--sync", id);
      await sleep(300);
      return id;
    };

    let run = startChild(env, base, "pick", start, "Where should this go?", "Keep it here");
    runs.push(run);
    await dialog();
    x(env, "python3", join(ROOT, "tests/browser/xshot.py"), join(SHOTS, "folder-chooser.png"));
    x(env, "xdotool", "key", "--clearmodifiers", "ctrl+l");
    await sleep(400);
    x(env, "xdotool", "type", "--delay", "20", `${target}/`);
    await sleep(600);
    x(env, "xdotool", "key", "Return");
    let said = await run.answer();
    assert.deepEqual(said, { path: target }, "the typed folder is taken");
    assert.equal(await run.exited, 0);

    run = startChild(env, base, "pick", start, "Where should this go?", "Keep it here");
    runs.push(run);
    await dialog();
    x(env, "xdotool", "key", "Escape");
    said = await run.answer();
    assert.deepEqual(said, { path: "" }, "Escape cancels");
    assert.equal(await run.exited, 0);
  } finally {
    for (const r of runs) {
      r.child.kill();
      await r.exited;
    }
    await display.stop();
    rmSync(base, { recursive: true, force: true });
  }
});
