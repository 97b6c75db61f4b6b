// The chart settings' stored choices without a page: sessions and their
// shade read back from storage, the words beside the brightness and
// contrast sliders, and the judgement of whether a reset has anything to do.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadSessions, loadShade, brightnessWords, contrastWords, atDefaults } from "../../web/chart/chartsettings.js";

const onOf = (sessions) => Object.fromEntries(Object.entries(sessions).map(([id, s]) => [id, s.on]));

test("sessions: a fresh profile shades London and New York; 'null' and unreadable text turn all off", () => {
  assert.deepEqual(onOf(loadSessions(null)), { sydney: false, tokyo: false, london: true, newyork: true });
  for (const text of ["null", "{not json", "[1,2]", "7"]) assert.deepEqual(onOf(loadSessions(text)), { sydney: false, tokyo: false, london: false, newyork: false }, text);
  const stored = loadSessions(JSON.stringify({ tokyo: { on: true, colour: "#123456" }, london: { on: "yes" }, mars: { on: true } }));
  assert.deepEqual(onOf(stored), { sydney: false, tokyo: true, london: false, newyork: false });
  assert.equal(stored.tokyo.colour, "#123456");
  assert.equal(stored.london.colour, "#59a5ff", "the table's colour when none is stored");
});

test("shade strength: a stored number held within 1 % and 25 %, else 6 %", () => {
  const cases = [
    [null, 0.06],
    ["", 0.06],
    ["abc", 0.06],
    ["0", 0.06],
    ["-0.1", 0.06],
    ["0.001", 0.01],
    ["0.12", 0.12],
    ["0.9", 0.25],
  ];
  for (const [text, want] of cases) assert.equal(loadShade(text), want, String(text));
});

test("the words beside brightness and contrast", () => {
  const cases = [
    [brightnessWords(50), "as built"],
    [brightnessWords(0), "dimmest"],
    [brightnessWords(100), "brightest"],
    [brightnessWords(30), "40% softer"],
    [brightnessWords(75), "50% brighter"],
    [contrastWords(0), "softest"],
    [contrastWords(100), "hardest"],
    [contrastWords(60), "20% harder"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test("reset judges the defaults: absent options count as default; the type, candles and look must be untouched", () => {
  const plain = { builtin: true, own: "" };
  const cases = [
    [{}, "candle", plain, true],
    [{ grid: true, news: true }, "candle", plain, true],
    [{ grid: false }, "candle", plain, false],
    [{ hollowUp: true }, "candle", plain, false],
    [{ wickWidth: 2 }, "candle", plain, false],
    [{ bodyWidth: 0.72 }, "candle", plain, true],
    [{}, "line", plain, false],
    [{}, "candle", { builtin: false, own: "" }, false],
    [{}, "candle", { builtin: true, own: "colours" }, false],
  ];
  for (const [opts, type, look, want] of cases) assert.equal(atDefaults(opts, type, look), want, JSON.stringify([opts, type, look]));
});
