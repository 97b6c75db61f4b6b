// The register of browser-storage keys: every key the page's modules use is
// registered once, and the preference mirror's exceptions are the register's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { STORAGE_KEYS, registered } from "../../web/core/storekeys.js";
import { TICKS_ON, PAUSE_AT } from "../../web/chart/state.js";

const WEB = new URL("../../web/", import.meta.url);

// The storage keys a module's source names: literal arguments of getItem,
// setItem and removeItem, and constants of the module handed to them.
function keysUsedIn(source) {
  const found = new Set();
  const constants = new Map();
  for (const m of source.matchAll(/\bconst\s+([A-Z_][A-Z0-9_]*)\s*=\s*(["'])([^"'\n]+)\2/g)) constants.set(m[1], m[3]);
  for (const m of source.matchAll(/\b(?:getItem|setItem|removeItem)\(\s*(?:(["'])([^"'\n]+)\1|([A-Z_][A-Z0-9_]*)\b)/g)) {
    if (m[2] !== undefined) found.add(m[2]);
    else if (constants.has(m[3])) found.add(constants.get(m[3]));
  }
  return found;
}

test("every storage key a page module uses is registered", () => {
  const unregistered = [];
  for (const file of readdirSync(WEB, { recursive: true }).filter((f) => f.endsWith(".js") && !f.startsWith("node_modules"))) {
    for (const key of keysUsedIn(readFileSync(new URL(file, WEB), "utf8"))) {
      if (!registered(key)) unregistered.push(`${file}: ${key}`);
    }
  }
  for (const key of [TICKS_ON, PAUSE_AT]) if (!registered(key)) unregistered.push(`state.js: ${key}`);
  assert.deepEqual(unregistered, []);
});

test("the register names each key once", () => {
  const names = STORAGE_KEYS.map((r) => r.key);
  assert.deepEqual(names.filter((k, i) => names.indexOf(k) !== i), []);
  for (const r of STORAGE_KEYS) assert.ok(r.storage === "local" || r.storage === "session", r.key);
});

test("a prefixed key is registered by its prefix", () => {
  assert.equal(registered("journal.shot.v2.EURUSD-1709596800")?.key, "journal.shot.v2.");
  assert.equal(registered("journal.shot.v2")?.key, undefined);
  assert.equal(registered("qv.ticks.v1").storage, "local");
  assert.equal(registered("qv.k").storage, "session");
  assert.equal(registered("qv.ticks"), null);
});

test("the keys the preference mirror leaves out", () => {
  const left = STORAGE_KEYS.filter((r) => r.storage === "local" && !r.mirrored).map((r) => r.key);
  assert.deepEqual(left.sort(), [
    "diag.slow.v1",
    "drawings.by.market.v1",
    "journal.diary.v1",
    "journal.shot.v2.",
    "journal.shots.v1",
    "log.v1",
    "profile.avatar.v1",
    "qv.autosave.owner",
    "qv.autosave.v1",
    "qv.can-keep",
    "qv.web.lang.v1",
    "qv.web.owner.v1",
  ]);
  for (const r of STORAGE_KEYS.filter((r) => r.storage === "session")) assert.equal(r.mirrored, false, r.key);
});
