// The update module in the hosted web version: the build served at start is
// kept, so a later deployment can be told from it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

let keepBootBuild, deployMoved;
const hadWindow = "window" in globalThis;

before(async () => {
  // The page mode is read once, when the mode module loads.
  globalThis.window = { TOLMAR_WEB: true };
  ({ keepBootBuild } = await import("../../web/shell/update.js"));
  ({ deployMoved } = await import("../../web/core/webmode.js"));
});

after(() => {
  if (!hadWindow) delete globalThis.window;
});

test("the first build served is kept, and a later one is told as a move once", () => {
  assert.equal(keepBootBuild(""), "", "no build named yet");
  assert.equal(keepBootBuild("1.1.116"), "1.1.116");
  assert.equal(keepBootBuild("1.2.0"), "1.1.116", "the first build stays");
  assert.equal(deployMoved("1.1.116"), false);
  assert.equal(deployMoved("1.2.0"), true);
});
