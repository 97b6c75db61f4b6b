// The hooks through which lower page modules reach higher ones: the entry
// must hand every one of them down, since a hook left alone does nothing and
// the feature behind it would fail silently.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { up, handDown } from "../../web/core/hooks.js";

test("the entry hands down every hook, and only hooks that exist", () => {
  const entry = readFileSync(new URL("../../web/app.js", import.meta.url), "utf8");
  const block = entry.match(/^handDown\(\{\n([\s\S]*?)\n\}\);/m);
  assert.ok(block, "app.js calls handDown at its top level");
  const given = block[1]
    .split("\n")
    .map((line) => line.trim().match(/^([\w$]+)\s*[,:]/)?.[1])
    .filter(Boolean);
  assert.deepEqual([...given].sort(), Object.keys(up).sort());
});

test("a hook does nothing until handed down; a name not listed or a value that is no function is refused", () => {
  assert.equal(up.sessionAt(0), undefined);
  const before = up.sessionAt;
  try {
    handDown({ sessionAt: (time) => `at ${time}` });
    assert.equal(up.sessionAt(5), "at 5");
  } finally {
    up.sessionAt = before;
  }
  assert.throws(() => handDown({ sesionAt: () => "" }), /no page hook is named sesionAt/);
  assert.throws(() => handDown({ render: "render" }), /handed no function/);
  assert.throws(() => {
    up.newHook = () => {};
  }, TypeError);
});
