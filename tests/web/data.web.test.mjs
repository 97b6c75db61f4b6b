// The API client in the hosted web version: a bars request the server refuses
// for want of an account or for speed says why, and is marked refused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

let api;
const realFetch = globalThis.fetch;
const hadWindow = "window" in globalThis;

before(async () => {
  // The page mode is read once, when the mode module loads.
  globalThis.window = { TOLMAR_WEB: true };
  ({ api } = await import("../../web/core/data.js"));
});

after(() => {
  globalThis.fetch = realFetch;
  if (!hadWindow) delete globalThis.window;
});

test("refused bars in web mode carry the server's sentence and the refusal", async () => {
  const cases = [
    [401, '{"error": "Sign in to see this history."}', "Sign in to see this history."],
    [403, '{"error": 42}', "42"],
    [429, "Slow down", "Slow down"],
    [429, '{"said": "no error member"}', '{"said": "no error member"}'],
  ];
  for (const [status, body, message] of cases) {
    globalThis.fetch = async () => new Response(body, { status });
    const e = await api.bars("EURUSD", "M1").catch((e) => e);
    assert.equal(e.message, message, body);
    assert.equal(e.answered, true);
    assert.equal(e.refused, true);
    assert.equal(e.status, status);
  }
  globalThis.fetch = async () => new Response('{"error": "inside"}', { status: 500 });
  const e = await api.bars("EURUSD", "M1").catch((e) => e);
  assert.equal(e.message, '{"error": "inside"}');
  assert.equal(e.refused, undefined);
});
