// Pictures the page draws, kept by the real program: a canvas of known
// colours goes out through the API client as a PNG screenshot and as a JPEG
// share card. The PNG on the disk is read back by a decoder of the tests' own
// (not the program's), and the JPEG comes back through /api/shotfile. On a
// virtual X display, a card put on the clipboard by the program in its own
// window is read back by xclip, another program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { EXECUTABLE, startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";
import { startDisplay } from "./xdisplay.mjs";
import { readPng } from "./png.mjs";

const MODULE = join(dirname(EXECUTABLE), "tolmar-webview.so");
const have = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
const missing = ["Xvfb", "openbox", "xclip", "xprop"].find((p) => !have(p));
const NO_DISPLAY = missing ? `${missing} is not installed` : !existsSync(MODULE) ? `the window's module is not built: ${MODULE}` : false;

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

// A 60 by 40 canvas: red on the left half, blue on the right, a green square
// of 10 at the top left and a white pixel at (59, 39); its data URL.
const DRAW = (type) => {
  const canvas = document.createElement("canvas");
  canvas.width = 60;
  canvas.height = 40;
  const g = canvas.getContext("2d");
  g.fillStyle = "#ff0000";
  g.fillRect(0, 0, 30, 40);
  g.fillStyle = "#0000ff";
  g.fillRect(30, 0, 30, 40);
  g.fillStyle = "#00ff00";
  g.fillRect(0, 0, 10, 10);
  g.fillStyle = "#ffffff";
  g.fillRect(59, 39, 1, 1);
  return canvas.toDataURL(type, 0.92);
};

test("a canvas goes out as a PNG screenshot and a JPEG card, whole", { timeout: 90000 }, async () => {
  const tab = await openTab(browser, program.windowUrl);
  try {
    const saved = await tab.page.evaluate(async (draw) => {
      const { api } = await import("/core/data.js");
      const picture = new Function(`return (${draw})`)();
      const shot = await api.saveShot("EUR/USD", 1600000000, "exit", picture("image/png"), 42);
      const card = await api.saveCard("journal", "fa", picture("image/jpeg"));
      return { shot, card };
    }, DRAW.toString());

    assert.equal(saved.shot.name, "EUR_USD_2020-09-13_12-26_42_exit.png");
    assert.equal(saved.shot.dir, join(program.base, "Pictures", "Tolmar"));
    const png = readPng(readFileSync(saved.shot.path));
    assert.deepEqual([png.width, png.height], [60, 40]);
    const at = (x, y) => png.at(x, y);
    assert.deepEqual(at(5, 5), [0, 255, 0]);
    assert.deepEqual(at(20, 20), [255, 0, 0]);
    assert.deepEqual(at(45, 20), [0, 0, 255]);
    assert.deepEqual(at(59, 39), [255, 255, 255]);

    assert.match(saved.card.name, /^Tolmar_journal_fa_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.jpg$/);
    const size = await tab.page.evaluate(async (path) => {
      const answer = await fetch(`/api/shotfile?path=${encodeURIComponent(path)}`, {
        headers: { "X-Tolmar-Key": sessionStorage.getItem("qv.k") },
      });
      if (!answer.ok) return [answer.status, await answer.text()];
      const bitmap = await createImageBitmap(await answer.blob());
      return [bitmap.width, bitmap.height];
    }, saved.card.path);
    assert.deepEqual(size, [60, 40]);
    // Nothing but the two pictures is left in the folder.
    assert.deepEqual(readdirSync(saved.shot.dir).sort(), [saved.card.name, saved.shot.name].sort());
    assert.deepEqual(tab.pageErrors, []);
  } finally {
    await tab.close();
  }
});

test("a card put on the clipboard in the program's window reads back as the same PNG", { skip: NO_DISPLAY, timeout: 180000 }, async () => {
  const display = await startDisplay();
  const base = mkdtempSync(join(tmpdir(), "tolmar-cardclip-"));
  mkdirSync(join(base, "xdg-runtime"), { recursive: true, mode: 0o700 });
  const child = spawn(EXECUTABLE, ["--port", "0"], {
    cwd: base,
    stdio: ["ignore", "ignore", "pipe"],
    env: {
      ...display.env,
      HOME: base,
      LOCALAPPDATA: base,
      QUORVANT_DATA: join(base, "data-root"),
      XDG_DATA_HOME: join(base, "xdg-data"),
      XDG_CONFIG_HOME: join(base, "xdg-config"),
      XDG_RUNTIME_DIR: join(base, "xdg-runtime"),
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      GTK_USE_PORTAL: "0",
      // The web engine's threads cannot be stopped for the leak checker.
      ASAN_OPTIONS: "detect_leaks=0:abort_on_error=0",
    },
  });
  let err = "";
  child.stderr.setEncoding("utf8").on("data", (t) => (err += t));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    const keyFile = join(base, "Quorvant", "window.key");
    assert.ok(await eventually(() => existsSync(keyFile) && readFileSync(keyFile, "utf8").split("\n").length > 2, 60000), err);
    const [key, port] = readFileSync(keyFile, "utf8").split("\n");
    const card = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]), Buffer.from("IHDR"), Buffer.alloc(200, 7)]);
    let answer;
    assert.ok(
      await eventually(async () => {
        const r = await fetch(`http://127.0.0.1:${port}/api/cardclip`, {
          method: "POST",
          headers: { "X-Tolmar-Key": key, "Content-Type": "application/json" },
          body: JSON.stringify({ from: "journal", lang: "en", image: "data:image/png;base64," + card.toString("base64") }),
        });
        answer = await r.json();
        return answer.ok === true;
      }, 60000),
      JSON.stringify(answer),
    );
    assert.equal(answer.picture, true);
    assert.equal(answer.name, "Tolmar_journal_en.png");
    const read = execFileSync("xclip", ["-selection", "clipboard", "-o", "-t", "image/png"], { env: display.env, timeout: 10000 });
    assert.ok(Buffer.compare(read, card) === 0, `the clipboard held ${read.length} bytes`);
  } finally {
    child.kill("SIGTERM");
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
    child.kill("SIGKILL");
    display.stop();
    rmSync(base, { recursive: true, force: true });
  }
});
