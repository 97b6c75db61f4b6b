// The update module's words: the check's problem in words for people, the
// megabytes of the sheet, and a check that does not answer in time.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { whyNot, sizeText, progressText, askAboutUpdate, ASK_WITHIN, keepBootBuild } from "../../web/shell/update.js";
import { bootedWith } from "../../web/core/webmode.js";
import { S } from "../../web/chart/state.js";
import { inPersian } from "./lang-fixture.mjs";

test("whyNot words each piece of the problem", () => {
  const cases = [
    ["world: did not answer", "the server abroad: did not answer"],
    ["ir update.json: not there", "the server in Iran: not there"],
    ["ir: refused (HTTP 403)", "the server in Iran: refused"],
    ["world: some other words", "the server abroad: it did not work"],
    ["did not answer in time", "it did not work"],
    ["custom: the secure connection failed", "a server: the secure connection failed"],
    ["no mirror is set", "no mirror is set"],
    ["world: did not answer; ; ir update-early.json: that update was not signed by this publisher",
      "the server abroad: did not answer; the server in Iran: it did not work"],
    ["", ""],
  ];
  for (const [problem, said] of cases) assert.equal(whyNot(problem), said, problem);
  inPersian(() => {
    assert.equal(whyNot("world: did not answer; ir: refused"), "سرور خارج: جواب نداد؛ سرور داخل ایران: رد کرد");
  });
});

test("the sheet's megabytes, to one decimal", () => {
  assert.equal(sizeText(12_345_678), "12.3 MB");
  assert.equal(sizeText(0), "0.0 MB");
  assert.deepEqual(progressText({ done: 2_500_000, total: 10_000_000 }), { fill: 25, said: "2.5 of 10.0 MB" });
  assert.deepEqual(progressText({ done: 12_000_000, total: 10_000_000 }).fill, 100, "never past full");
  assert.deepEqual(progressText({ done: 1_250_000, total: 0 }), { fill: null, said: "1.3 MB" });
  inPersian(() => assert.equal(sizeText(1_500_000), "۱.۵ مگابایت"));
});

test("a check that does not answer in time gives the last answer, marked not current", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const never = () => new Promise(() => {});
  const realFetch = globalThis.fetch;
  globalThis.fetch = mock.fn(never);
  try {
    S.update = null;
    S.version = "1.1.116";
    let asked = askAboutUpdate(true);
    t.mock.timers.tick(ASK_WITHIN);
    assert.deepEqual(await asked, { ok: false, newer: false, current: "1.1.116", not_now: true, problem: "did not answer in time" });
    assert.equal(S.update, null, "a late answer is not kept");
    assert.equal(globalThis.fetch.mock.calls[0].arguments[0].endsWith("/api/update?force=1"), true);

    S.update = { ok: true, newer: true, version: "1.1.117", current: "1.1.116" };
    asked = askAboutUpdate();
    t.mock.timers.tick(ASK_WITHIN - 1);
    let settled = false;
    asked.then(() => (settled = true));
    await Promise.resolve();
    assert.equal(settled, false, "it waits the whole time");
    t.mock.timers.tick(1);
    assert.deepEqual(await asked, { ...S.update, not_now: true });
  } finally {
    globalThis.fetch = realFetch;
  }
});

test("outside the web version the served build is not kept", () => {
  assert.equal(keepBootBuild("1.1.116"), "");
  assert.equal(bootedWith(""), "");
});
