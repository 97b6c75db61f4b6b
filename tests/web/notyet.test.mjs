// Doors to parts that may not be built: a door says what is not built
// instead of failing silently, whether the part refuses at once or through
// its promise; other errors go on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openOrSay, notBuilt } from "../../web/core/notyet.js";

test("a door opens what is built, says what is not, and lets other failures through", async () => {
  const said = [];
  const unbuilt = () => said.push("not yet");
  assert.equal(await openOrSay(async () => "opened", unbuilt), "opened");
  await openOrSay(() => notBuilt("now"), unbuilt);
  await openOrSay(async () => notBuilt("later"), unbuilt);
  assert.deepEqual(said, ["not yet", "not yet"]);
  await assert.rejects(
    openOrSay(() => {
      throw new TypeError("broken");
    }, unbuilt),
    TypeError,
  );
  assert.equal(said.length, 2);
});
