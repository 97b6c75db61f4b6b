// Doors to parts that may not be built: an entry point a module lacks
// throws NotBuilt, and a door says so instead of failing silently, whether
// the part refuses at once or through its promise; other errors go on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { entryOf, openOrSay, notBuilt, NotBuilt } from "../../web/core/notyet.js";

test("a door opens what is built, says what is not, and lets other failures through", async () => {
  const said = [];
  const unbuilt = () => said.push("not yet");
  const built = { open: async () => "opened" };
  assert.equal(await openOrSay(() => entryOf(built, "open")(), unbuilt), "opened");
  assert.throws(() => entryOf({}, "open")(), NotBuilt);
  assert.throws(() => entryOf({ open: 3 }, "open")(), NotBuilt, "a name that is not a function is not an entry");
  await openOrSay(() => entryOf({}, "open")(), unbuilt);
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
