// The rule builder: the blank rule's text byte for byte, the settings and
// lines of its edge cases, a hostile title kept inside its string, and every
// start and every block and operator inside what the translator takes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { toPine, blankSpec, blankCondition, startFrom, STARTS, BLOCKS, OPS, SOURCES, howManyConditions, condition, byKey } from "../../web/lab/builder.js";
import { convert } from "../../web/pine/pine.js";

const BLANK = `//@version=5
strategy("My rule", overlay=true)

// Built by the form in the laboratory. Every line here is the
// rule as it was stated there; editing it by hand is fine, and
// the form will not read it back.

// The numbers this rule works with. Change them in the
// laboratory, or sweep them in Optimise.
rsi_len = input.int(14, "RSI length", minval=2, maxval=200)
level = input.int(30, "Level", minval=0, maxval=120)
stop_points = input.int(300, "Stop, points", minval=1, maxval=1500, step=10)
target_points = input.int(600, "Target, points", minval=1, maxval=3000, step=10)

enter = (ta.rsi(close, rsi_len) < level)

if enter
    strategy.entry("L", strategy.long)

strategy.exit("XL", from_entry="L", loss=stop_points, profit=target_points)
`;

const num = (value) => ({ kind: "number", value });
const rsi = (len = 14) => ({ kind: "ind", name: "rsi", src: "close", args: { len } });
const spec = (patch) => ({ ...blankSpec(), ...patch });
const lines = (text) => text.split("\n");

test("the blank rule, and a missing start, write the given text exactly", () => {
  assert.equal(toPine(blankSpec()), BLANK);
  assert.equal(toPine(startFrom("blank")), BLANK);
  assert.equal(toPine(startFrom("no such start")), BLANK);
  assert.equal(howManyConditions(), 2650);
  // A start is a copy: changing it leaves the next one as it was.
  startFrom("rsi-low").when[0].right.value = 99;
  assert.equal(startFrom("rsi-low").when[0].right.value, 30);
});

test("edge cases of settings, sides, exits and the title", () => {
  const cases = [
    ["two numbers: level and level_2", spec({ when: [blankCondition(), { left: { kind: "price", name: "high" }, op: "above", right: num(50) }] }), ['level = input.int(30, "Level", minval=0, maxval=120)', 'level_2 = input.int(50, "Level 2", minval=0, maxval=200)', "enter = (ta.rsi(close, rsi_len) < level) and (high > level_2)"]],
    ["two RSI blocks: rsi_len and rsi_len_2", spec({ when: [{ left: rsi(14), op: "crossesAbove", right: rsi(28) }] }), ['rsi_len_2 = input.int(28, "RSI length 2", minval=2, maxval=200)', "enter = (ta.crossover(ta.rsi(close, rsi_len), ta.rsi(close, rsi_len_2)))"]],
    ["a fractional level", spec({ when: [{ left: { kind: "price", name: "close" }, op: "below", right: num(1.105) }] }), ['level = input.float(1.105, "Level", minval=0, maxval=100, step=0.01)']],
    ["a negative level", spec({ when: [{ left: rsi(), op: "above", right: num(-5) }] }), ['level = input.int(-5, "Level", minval=-10, maxval=100)']],
    ["both sides: two entries, two exits, no close line", spec({ side: "both", exit: { stop: 300, target: 600, trail: 0, opposite: true } }), ['    strategy.entry("L", strategy.long)', '    strategy.entry("S", strategy.short)', 'strategy.exit("XL", from_entry="L", loss=stop_points, profit=target_points)', 'strategy.exit("XS", from_entry="S", loss=stop_points, profit=target_points)']],
    ["a cross held for the opposite exit", spec({ when: [{ left: rsi(), op: "crossesAbove", right: num(30) }], exit: { stop: 0, target: 0, trail: 0, opposite: true } }), ["// Out when the rule stops being true.", "stay = (ta.rsi(close, rsi_len) > level)", "if not stay", '    strategy.close("L")']],
    ["an is-below rule out when it no longer enters", spec({ side: "short", exit: { stop: 0, target: 0, trail: 0, opposite: true } }), ["if not enter", '    strategy.close("S")']],
    ["a trail alone", spec({ exit: { stop: 0, target: 0, trail: 250.4, opposite: false } }), ['trail_points = input.int(250, "Trailing stop, points", minval=1, maxval=1250, step=10)', 'strategy.exit("XL", from_entry="L", trail_points=trail_points, trail_offset=trail_points)']],
    ["rising for bars, not a number counts 3", spec({ when: [{ left: rsi(), op: "rising", bars: "x" }] }), ['bars = input.int(3, "Bars in a row", minval=1, maxval=50)', "enter = (ta.rising(ta.rsi(close, rsi_len), bars))"]],
    ["no conditions", spec({ when: [] }), ["// No condition was set, so nothing is ever entered.", "enter = false"]],
    ["an 80-character title is cut to 60", spec({ title: "x".repeat(55) + "😀".repeat(25) }), [`strategy("${"x".repeat(55)}${"😀".repeat(5)}", overlay=true)`]],
  ];
  for (const [what, rule, expected] of cases) {
    const text = lines(toPine(rule));
    for (const line of expected) assert.ok(text.includes(line), `${what}: ${line}\n${text.join("\n")}`);
  }
  // Both sides with the opposite exit asked: no close line at all.
  assert.doesNotMatch(toPine(cases[4][1]), /strategy\.close|if not/);
  // Zero exits: no exit line and no points settings.
  const bare = toPine(spec({ exit: { stop: 0, target: 0, trail: 0, opposite: false } }));
  assert.doesNotMatch(bare, /strategy\.exit|_points/);
  // The first block and the cross, without settings, as the form shows them.
  assert.equal(condition({ left: rsi(), op: "crossesBelow", right: num(70) }), "ta.crossunder(ta.rsi(close, 14), 70)");
  assert.equal(condition({ left: { kind: "ind", name: "nope" }, op: "nope", right: { kind: "price", name: "nope" } }), "close > close");
});

test("a title with quotes, a backslash and a line break stays the title", () => {
  const title = 'He said "buy" \\ then\nsold';
  const text = toPine(spec({ title }));
  assert.equal(lines(text)[1], 'strategy("He said \\"buy\\" \\\\ then sold", overlay=true)');
  const made = convert(text);
  assert.ok(made.ok, made.reason);
  assert.equal(made.title, 'He said "buy" \\ then sold');
  assert.equal(made.kind, "strategy");
});

test("every start, and a rule using every block, source and operator, translates", () => {
  for (const s of STARTS) {
    const made = convert(toPine(startFrom(s.key)));
    assert.ok(made.ok, `${s.key}: ${made.reason}`);
  }
  const when = [];
  BLOCKS.forEach((b, i) => {
    const op = OPS[i % OPS.length];
    const src = SOURCES[i % SOURCES.length].key;
    const left = { kind: "ind", name: b.key, src, args: Object.fromEntries(b.args.map((a) => [a.key, a.def])) };
    when.push({ left, op: op.key, right: op.pair ? (i % 2 ? num(i) : { kind: "price", name: src }) : undefined, bars: 2 });
  });
  for (const s of SOURCES) when.push({ left: { kind: "price", name: s.key }, op: "above", right: num(1.5) });
  const rule = spec({ side: "both", when, exit: { stop: 100, target: 200, trail: 50, opposite: false } });
  const made = convert(toPine(rule));
  assert.ok(made.ok, made.reason);
  assert.equal(made.entries, 2);
  assert.ok(made.params.some((p) => p.key === "linreg_off"));
  const shortOut = convert(toPine({ ...rule, side: "short", exit: { stop: 0, target: 0, trail: 0, opposite: true } }));
  assert.ok(shortOut.ok, shortOut.reason);
  assert.equal(byKey(BLOCKS, "wpr").src, false);
});

test("in Persian, every setting the form writes, the names a rule starts with and the prices read in Persian", async () => {
  const { setLanguage, t } = await import("../../web/core/i18n.js");
  const { labelText } = await import("../../web/lab/labrules.js");
  // Each block twice, so the numbered second settings ("... 2") come too.
  const when = [...BLOCKS, ...BLOCKS].map((b) => ({ left: { kind: "ind", name: b.key, src: "close", args: {} }, op: "rising", bars: 2 }));
  when.push({ left: rsi(), op: "above", right: num(5) }, { left: rsi(), op: "below", right: num(9) });
  const made = convert(toPine(spec({ when, exit: { stop: 100, target: 200, trail: 50, opposite: false } })));
  assert.ok(made.ok, made.reason);
  // Latin left only in the indicators' own abbreviations.
  const latin = (text) => text.replace(/RSI|CCI|%R/g, "").match(/[A-Za-z]+/g);
  setLanguage("fa");
  try {
    for (const p of made.params) assert.equal(latin(labelText(p.label)), null, `${p.label} -> ${labelText(p.label)}`);
    for (const title of [blankSpec().title, ...STARTS.filter((s) => s.spec).map((s) => s.spec.title)]) assert.equal(latin(t(title)), null, title);
    const words = SOURCES.map((s) => t(s.word));
    for (const [i, w] of words.entries()) assert.equal(latin(w), null, SOURCES[i].label);
    // The price Close is not the button Close.
    assert.notEqual(t(byKey(SOURCES, "close").word), t("Close"));
  } finally {
    setLanguage("en");
  }
});
