// The prop window's figures: money and percentages in both languages, the
// bars' tones, the verdicts, the sizes, the worst-excursion function, the
// rule-set line, the rules form, the warning, the saved sets and the
// "rules checked" month.
import { test } from "node:test";
import assert from "node:assert/strict";
import { normalise } from "../../web/challenges/prop.js";
import { valueOf } from "../../web/journal/journal.js";
import {
  propMoney, propPct, usedOf, verdictOf, sizesWith, worstFunction, lineOf, readLine, TAG, formOf, rulesOfForm, dailyWarns,
  withSet, readSets, writeSets, SETS_KEY, checkedWhen,
} from "../../web/challenges/propview.js";

test("money and percentages in English and Persian", () => {
  const cases = [
    [[1234.5, {}], "$1,235"],
    [[-98765, {}], "-$98,765"],
    [[250, { sign: true }], "+$250"],
    [[0, { sign: true }], "$0"],
    [[10005, { lang: "fa" }], "$۱۰,۰۰۵"],
  ];
  for (const [[v, o], text] of cases) assert.equal(propMoney(v, o), text, `${v}`);
  assert.equal(propPct(0.05), "5.0%");
  assert.equal(propPct(0.1234), "12.3%");
  assert.equal(propPct(0.05, "fa"), "۵.۰٪"); // the point kept, as `faNum` keeps it
  // Whole shares of the odds, in the digits of the sentence they open.
  assert.deepEqual([propPct(0.4, "en", 0), propPct(0.4, "fa", 0), propPct(0.125, "fa", 0), propPct(-0.001, "en", 0)], ["40%", "۴۰٪", "۱۳٪", "0%"]);
});

test("the bars' fill and tone follow what is used of the allowance", () => {
  const cases = [[0, 0, 0, "good"], [1000, 1000, 0, "good"], [1000, 400, 60, "good"], [1000, 340, 66, "warn"], [1000, 100, 90, "bad"], [1000, -50, 100, "bad"]];
  for (const [allow, left, used, tone] of cases) {
    const u = usedOf(allow, left);
    assert.ok(Math.abs(u.used - used) < 1e-9, `used ${allow}/${left}`);
    assert.equal(u.tone, tone, `tone ${allow}/${left}`);
  }
});

test("the verdicts", () => {
  const base = { state: "live", profit: 0, target: 800, days: 2, minDays: 5 };
  const cases = [
    [{ ...base, state: "failed", breach: { rule: "daily" } }, {}, "Out", "You went past the daily loss line."],
    [{ ...base, state: "failed", breach: { rule: "??" } }, {}, "Out", "The challenge ended."],
    [{ ...base, state: "passed" }, {}, "Through", "Target reached and every rule kept."],
    [{ ...base, profit: 900, days: 4 }, {}, "The profit is made", "This stage finishes once {n} more day passes on the chart."],
    [{ ...base, profit: 900 }, {}, "The profit is made", "This stage finishes once {n} more days pass on the chart."],
    [{ ...base, profit: 900, days: 5 }, { open: 1 }, "The profit is made", "It settles once nothing is left open."],
    [{ ...base, profit: 900, days: 5 }, {}, "The profit is made", "It settles on the next bar."],
    [base, {}, "Still in", "Nothing broken yet"],
  ];
  for (const [r, o, head, said] of cases) assert.deepEqual(verdictOf(r, o).slice(0, 2), [head, said], said);
});

test("an odd size joins the list in order", () => {
  assert.deepEqual(sizesWith([5000, 10000, 25000], 10005), [5000, 10000, 10005, 25000]);
  assert.deepEqual(sizesWith([5000, 10000], 10000), [5000, 10000]);
});

test("the worst-excursion function over the journal's valuation", () => {
  const tr = (mae, isBuy = true) => ({ open: 100, close: 110, gross: 50, commission: 1, swap: 0, isBuy, mae });
  assert.equal(worstFunction([tr(0), tr(undefined)], valueOf), null, "no excursion above 0: no function");
  const f = worstFunction([tr(4), tr(0)], valueOf);
  assert.equal(f(null), 0);
  assert.equal(f(tr(undefined)), null);
  assert.equal(f(tr(0)), 0);
  assert.equal(f(tr(4)), (50 * -4) / 10 - 1, "a buy's worst price is below its entry");
  assert.equal(f({ ...tr(4, false), open: 110, close: 100 }), (50 * 4) / -10 - 1, "a sell's worst price is above its entry");
});

test("the rule-set line round trips, with text before its tag, and refuses what is not a set", () => {
  const rules = normalise({ firm: "Ünïcode firm ✓", phases: [{ target: 0.1, days: 0, minDays: 3 }, { target: 0.05 }] });
  const line = lineOf(rules);
  assert.ok(line.startsWith(TAG));
  assert.deepEqual(readLine(line), rules);
  assert.deepEqual(readLine(`  here you go: ${line}\n`), rules);
  const list = TAG + btoa(encodeURIComponent(JSON.stringify([1, 2])));
  const badPhases = TAG + btoa(encodeURIComponent(JSON.stringify({ phases: 3 })));
  for (const text of ["hello there", "", list, badPhases, TAG + "%%%", TAG + btoa("not json")]) assert.equal(readLine(text), null, text);
});

test("the rules form reads back what it shows, keeps later phases, and warns on a daily line not below the overall one", () => {
  const rules = normalise({ phases: [{ target: 0.08, days: 30, minDays: 5 }, { target: 0.05, days: 60, minDays: 5 }], dailyLoss: { percent: 0.05 }, maxLoss: { percent: 0.1 } });
  const form = formOf(rules);
  assert.deepEqual([form.target, form.daily, form.max, form.floating, form.mindays, form.days], [8, 5, 10, 0, 5, 30]);
  const back = rulesOfForm({ ...form, target: "10", floating: "3", floatMode: "risk", trailing: true, days: "abc" }, rules, 50000);
  assert.equal(back.balance, 50000);
  assert.equal(back.phases[0].target, 0.1);
  assert.equal(back.phases[0].days, 0, "a field that is not a number counts 0");
  assert.deepEqual(back.phases[1], rules.phases[1]);
  assert.deepEqual(back.floating, { percent: 0.03, of: "initialBalance", mode: "risk" });
  assert.equal(back.maxLoss.trailing, true);
  for (const [daily, max, warns] of [[5, 5, true], [4, 5, false], [6, 5, true], [5, 0, false], [0, 5, false]]) assert.equal(dailyWarns(daily, max), warns, `${daily}/${max}`);
});

test("a set saved under a name it had replaces it and moves last; a refusing store is ignored", () => {
  const list = withSet(withSet(withSet([], "A", { a: 1 }), "B", { b: 1 }), "A", { a: 2 });
  assert.deepEqual(list, [{ name: "B", rules: { b: 1 } }, { name: "A", rules: { a: 2 } }]);
  const kept = new Map();
  const store = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, v) };
  writeSets(store, list);
  assert.deepEqual(readSets(store), list);
  assert.doesNotThrow(() => writeSets({ setItem: () => { throw new Error("full"); } }, list));
  kept.set(SETS_KEY, "{nonsense");
  assert.deepEqual(readSets(store), []);
});

test("the month a rules stamp names", () => {
  const cases = [
    ["2026-09", "en", "September 2026"],
    ["2026-9", "en", "September 2026"],
    ["1405-06", "fa", "شهریور ۱۴۰۵"],
    ["1405-06", "en", "September 2026"],
    ["2026-13", "en", "2026-13"],
    ["soon", "en", "soon"],
  ];
  for (const [stamp, lang, said] of cases) assert.equal(checkedWhen(stamp, lang), said, `${stamp} ${lang}`);
});
