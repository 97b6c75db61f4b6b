// Pictures the page draws, kept by the real program: a canvas of known
// colours goes out through the API client as a PNG screenshot and as a JPEG
// share card. The PNG on the disk is read back by a decoder of the tests' own
// (not the program's), and the JPEG comes back through /api/shotfile.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startProgram, launchBrowser, openTab } from "./harness.mjs";
import { readPng } from "./png.mjs";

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
      const { api } = await import("/data.js");
      const picture = new Function(`return (${draw})`)();
      const shot = await api.saveShot("EUR/USD", 1600000000, "exit", picture("image/png"), 42);
      const card = await api.saveCard("journal", "fa", picture("image/jpeg"));
      return { shot, card };
    }, DRAW.toString());

    assert.equal(saved.shot.name, "EUR_USD_2020-09-13_12-26_42_exit.png");
    assert.equal(saved.shot.dir, join(program.base, "Pictures", "Tolmar"));
    const png = readPng(readFileSync(saved.shot.path));
    assert.deepEqual([png.width, png.height], [60, 40]);
    const at = (x, y) => png.pixel(x, y).slice(0, 3);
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
