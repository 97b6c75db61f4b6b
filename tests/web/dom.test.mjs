// The nothing-yet card and the queue of start-up prompts.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import { nothingYet, promptInTurn, holdPrompts, promptUp, toastTime } from "../../web/core/dom.js";

test("the nothing-yet card: mark unchanged, texts translated and escaped, the button only with an action", () => {
  const bare = nothingYet({ mark: "<i>★</i>", title: "Nothing <here>", said: `Try "this"` });
  assert.equal(
    bare,
    '<div class="nowt" data-tone="accent"><span class="nowtmark"><i>★</i></span><b>Nothing &lt;here&gt;</b>' +
      '<span class="nowtsaid">Try &quot;this&quot;</span></div>',
  );
  assert.doesNotMatch(bare, /<button/);

  const acting = nothingYet({ mark: "⌕", title: "T", said: "S", tone: "gold", action: "Open", does: "wnothingAdd" });
  assert.match(acting, /data-tone="gold"/);
  assert.match(acting, /<button type="button" class="chip" id="wnothingAdd">Open<\/button><\/div>$/);
  assert.doesNotMatch(nothingYet({ title: "T", said: "S", action: "Open" }), / id=/);

  setLanguage("fa");
  try {
    assert.match(nothingYet({ title: "Close", said: "Open", action: "Close" }), /<b>بستن<\/b><span class="nowtsaid">باز<\/span><button[^>]*>بستن</);
  } finally {
    setLanguage("en");
  }
});

// A document with just what the prompt queue looks at: whether a sheet is
// open and whether the clock card is in the page.
function fakeDocument() {
  const page = { sheetOpen: false, clockCard: false };
  globalThis.document = {
    querySelector: (sel) => (sel === ".modal:not(.hidden)" && page.sheetOpen ? {} : null),
    getElementById: (id) => (id === "clockCard" && page.clockCard ? {} : null),
  };
  return page;
}

test("prompts open one at a time, in their fixed order, never over a sheet or while held", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const page = fakeDocument();
  t.after(() => delete globalThis.document);
  const opened = [];
  const opener = (name) => () => {
    opened.push(name);
    page.sheetOpen = true;
  };

  page.sheetOpen = true;
  assert.equal(promptUp(), true);
  promptInTurn("clock", opener("clock"));
  promptInTurn("signin", opener("signin"));
  promptInTurn("picker", opener("picker"));
  t.mock.timers.tick(2000);
  assert.deepEqual(opened, [], "nothing opens over a sheet");

  page.sheetOpen = false;
  t.mock.timers.tick(400);
  assert.deepEqual(opened, ["picker"], "the picker goes before the sign-in sheet and the clock");
  t.mock.timers.tick(2000);
  assert.deepEqual(opened, ["picker"], "the sign-in sheet waits while the picker sheet is open");
  page.sheetOpen = false;
  t.mock.timers.tick(400);
  assert.deepEqual(opened, ["picker", "signin"], "and comes after it");
  page.sheetOpen = false;
  page.clockCard = true;
  t.mock.timers.tick(800);
  assert.deepEqual(opened, ["picker", "signin"], "nothing over the clock card");
  page.clockCard = false;
  t.mock.timers.tick(400);
  assert.deepEqual(opened, ["picker", "signin", "clock"]);
  page.sheetOpen = false;

  // A hold keeps everything back until released; a later call of the same
  // name replaces the function and keeps its place.
  const release = holdPrompts("signin");
  promptInTurn("custom", opener("custom-1"));
  promptInTurn("journal", opener("journal"));
  promptInTurn("custom", opener("custom-2"));
  t.mock.timers.tick(5000);
  assert.deepEqual(opened.slice(3), []);
  release();
  assert.deepEqual(opened.slice(3), ["journal"], "a named prompt goes before one of another name");
  page.sheetOpen = false;
  t.mock.timers.tick(400);
  assert.deepEqual(opened.slice(3), ["journal", "custom-2"]);
  release(); // a second release changes nothing
});

test("a hold never released lapses after its time; a prompt that throws is dropped", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  fakeDocument();
  t.after(() => delete globalThis.document);
  const errors = mock.method(console, "error", () => {});
  t.after(() => errors.mock.restore());
  const opened = [];
  holdPrompts("signin");
  promptInTurn("picker", () => {
    throw new Error("picker broke");
  });
  promptInTurn("clock", () => opened.push("clock"));
  t.mock.timers.tick(14999);
  assert.deepEqual(opened, []);
  t.mock.timers.tick(1);
  assert.equal(errors.mock.callCount(), 1, "the broken prompt is written to the console");
  t.mock.timers.tick(400);
  assert.deepEqual(opened, ["clock"]);
});

test("toast times: a floor, a rate per character and a ceiling, longer for refusals; an asked time only lengthens", () => {
  const cases = [
    // [text, kind, asked, ms]
    ["x".repeat(100), "say", 0, 5500],
    ["x".repeat(100), "refuse", 0, 8000],
    ["x".repeat(100), "say", 20000, 20000],
    ["x".repeat(100), "say", 1000, 5500],
    ["Saved it.", "say", 0, 2400],
    ["Saved it.", "refuse", 0, 4500],
    ["x".repeat(400), "say", 0, 9000],
    ["x".repeat(400), "refuse", 0, 14000],
    ["x".repeat(400), "say", 12000, 12000],
    ["", "say", 0, 2400],
    // Characters, not code units: an emoji counts once.
    ["\u{1F600}".repeat(60), "say", 0, 3300],
  ];
  for (const [text, kind, asked, ms] of cases) assert.equal(toastTime(text, kind, asked), ms, `${text.length} ${kind} ${asked}`);
});
