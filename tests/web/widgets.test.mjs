// The choice widgets', number fields' and date sheet's rules without a page:
// folding and type-ahead of the option list, colour codes and the palette,
// stepping and hints, pasted and typed figures, and the month grid.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import { fold, typedAhead, typeAheadHit, TYPE_AHEAD_MS } from "../../web/widgets/selectlist.js";
import { readHex, hslHex, PALETTE } from "../../web/widgets/picker.js";
import { stepText, decimalsOf, stepped, hintFor, directionOf } from "../../web/widgets/numfield.js";
import { readPasted, typed, settled } from "../../web/widgets/numentry.js";
import { monthCells, monthOf, monthTitle, weekdayNames, readTime, dayText } from "../../web/widgets/datefield.js";

function inPersian(fn) {
  setLanguage("fa");
  try {
    return fn();
  } finally {
    setLanguage("en");
  }
}

// ---- The option list ---------------------------------------------------------

test("fold: Arabic forms to Persian ones, marks and joiners gone, every digit ASCII", () => {
  const cases = [
    ["  EURUSD ", "eurusd"],
    ["علي", "علی"], // ي
    ["مصطفى", "مصطفی"], // ى
    ["كاكائو", "کاکائو"], // ك
    ["طلاة", "طلاه"], // ة
    ["خانۀ", "خانه"], // ۀ
    ["أإآا", "اااا"],
    ["می\u200cخواهم", "میخواهم"], // ZWNJ
    ["\u200fنفت\u200e", "نفت"],
    ["مُحَمَّد", "محمد"], // vowel signs U+064B to U+0652
    ["US۵۰۰", "us500"],
    ["US٥٠٠", "us500"],
  ];
  for (const [text, expected] of cases) assert.equal(fold(text), expected, text);
  // What the search relies on: a Persian digit or an Arabic letter finds the
  // options written the other way.
  assert.ok(fold("US500 index").includes(fold("۵")));
  assert.ok(fold("یورو / دلار").includes(fold("ي")));
  assert.ok(fold("کریپتو").includes(fold("ك")));
});

test("type-ahead: within 900 ms the buffer grows, after it starts again", () => {
  assert.equal(TYPE_AHEAD_MS, 900);
  const cases = [
    // [buffer, last key at, typed, now, expected buffer]
    ["", 0, "e", 10, "e"],
    ["e", 1000, "e", 1500, "ee"],
    ["e", 1000, "u", 1899, "eu"],
    ["e", 1000, "u", 1900, "eu"],
    ["e", 1000, "u", 1901, "u"],
    ["eur", 1000, "e", 3000, "e"],
  ];
  for (const [buffer, at, ch, now, expected] of cases) assert.equal(typedAhead(buffer, at, ch, now), expected, `${buffer}+${ch}`);

  const rows = ["Apple", " euro", "Ether", "Eel", "gold", "Emerald"].map((text) => ({ text, disabled: text === "Ether" }));
  const hits = [
    // [buffer, marked, expected]
    ["e", -1, 1], // from the top
    ["e", 1, 3], // one letter looks past the mark; Ether is disabled
    ["e", 3, 5],
    ["e", 5, 1], // none below: from the top again
    ["ee", 1, 3], // more letters look from the mark
    ["eu", 1, 1],
    ["eu", 3, 1],
    ["E", 0, 1], // case does not matter
    ["x", 2, -1],
    ["eth", 0, -1], // only enabled options
  ];
  for (const [buffer, marked, expected] of hits) assert.equal(typeAheadHit(rows, buffer, marked), expected, `${buffer} from ${marked}`);
});

// ---- The colour sheet --------------------------------------------------------

test("readHex: three or six hex digits, with or without #, around spaces; anything else is null", () => {
  const cases = [
    ["#ABC", "#aabbcc"],
    ["abc", "#aabbcc"],
    ["  3278BD  ", "#3278bd"],
    ["#3278bd", "#3278bd"],
    ["#12345", null],
    ["blue", null],
    ["##abc", null],
    ["#abcd", null],
    ["#1234567", null],
    ["", null],
    [null, null],
  ];
  for (const [text, expected] of cases) assert.equal(readHex(text), expected, String(text));
});

test("the palette: four rows of hues and a row of greys, in grid order, as CSS converts them", () => {
  const table = [
    ["#75AEF0", "#75F0C3", "#F0CB75", "#F09E75", "#F07586", "#D775F0"],
    ["#4D8FDB", "#4DDBA7", "#DBB04D", "#DB7C4D", "#DB4D60", "#BE4DDB"],
    ["#3871B2", "#38B286", "#B28E38", "#B26138", "#B23849", "#9A38B2"],
    ["#345479", "#347960", "#796534", "#794B34", "#79343D", "#6C3479"],
    ["#F7F7F8", "#C8CBD0", "#969CA6", "#676D79", "#3F434A", "#1C1E21"],
  ];
  assert.deepEqual(PALETTE, table.flat().map((c) => c.toLowerCase()));
  assert.equal(hslHex(0, 100, 50), "#ff0000");
  assert.equal(hslHex(120, 100, 25), "#008000");
  assert.equal(hslHex(0, 0, 100), "#ffffff");
});

// ---- Number fields -----------------------------------------------------------

test("stepping keeps the step's decimals, stays within the limits and starts an empty field at its minimum", () => {
  const steps = [
    // [data-step, step, expected]
    [null, "0.01", "0.01"],
    ["0.25", "1", "0.25"],
    [null, "any", "1"],
    [null, null, "1"],
    ["0", "0.5", "0.5"],
    [null, "-2", "1"],
    [" 10 ", null, "10"],
  ];
  for (const [data, step, expected] of steps) assert.equal(stepText(data, step), expected, `${data} ${step}`);
  assert.deepEqual(["0.01", "0.5", "10", "1"].map(decimalsOf), [2, 1, 0, 0]);

  const cases = [
    // [field, expected]
    [{ value: "0.1", step: "0.01" }, "0.11"],
    [{ value: "0.3", step: "0.1" }, "0.4"],
    [{ value: "0.3", step: "0.1", dir: -1 }, "0.2"],
    [{ value: "1.005", step: "0.001" }, "1.006"],
    [{ value: "", min: "0.01", step: "0.01" }, "0.02"],
    [{ value: "", step: "1" }, "1"],
    [{ value: "", min: "5", step: "1", dir: -1 }, "5"],
    [{ value: "50", max: "50", step: "1" }, "50"],
    [{ value: "49.5", max: "50", step: "1" }, "50"],
    [{ value: "1", min: "1", step: "0.5", dir: -1 }, "1.0"],
    [{ value: "-3", min: "-5", step: "2", dir: -1 }, "-5"],
    [{ value: "7", step: "10" }, "17"],
    [{ value: "abc", step: "1" }, null],
  ];
  for (const [field, expected] of cases) assert.equal(stepped(field), expected, JSON.stringify(field));
});

test("hints name the first problem, with the field's own figures, in Persian digits in Persian", () => {
  const limits = { min: "1", max: "3", step: "0.5" };
  const cases = [
    [{ badInput: true, rangeOverflow: true }, "That needs to be a number.", "اینجا باید یه عدد باشه."],
    [{ rangeUnderflow: true }, "It cannot be less than 1.", "نمی‌تونه کمتر از ۱ باشه."],
    [{ rangeOverflow: true }, "It cannot be more than 3.", "نمی‌تونه بیشتر از ۳ باشه."],
    [{ stepMismatch: true }, "It has to go up in steps of 0.5.", "باید با گام‌های ۰.۵ بالا و پایین بره."],
    [{ valueMissing: true }, null, null],
    [{}, null, null],
  ];
  for (const [validity, english, persian] of cases) {
    assert.equal(hintFor(validity, limits), english);
    assert.equal(
      inPersian(() => hintFor(validity, limits)),
      persian,
    );
  }
  assert.equal(directionOf("It cannot be more than 3."), "ltr");
  assert.equal(directionOf("۳ نمی‌تونه"), "rtl");
  assert.equal(directionOf("12"), "ltr");
});

test("pasted figures read as a person means them", () => {
  const cases = [
    ["1,234.56", "1234.56"],
    ["1.234,56", "1234.56"],
    ["1,5", "1.5"],
    ["0,125", "0.125"],
    ["1,234", "1234"],
    ["12,345,678", "12345678"],
    ["1.234.567", "1234567"],
    ["1.234", "1.234"],
    ["(12.5)", "-12.5"],
    ["(1,250.00)", "-1250.00"],
    ["۱۲٫۵", "12.5"],
    ["١٬٢٣٤", "1234"],
    ["1 234,5", "1234.5"],
    ["1/2", "1.2"],
    ["  $ 1,250  ", "1250"],
    ["€12.50", "12.50"],
    ["\u22125", "-5"],
    ["- 3", "-3"],
    ["5-", "5"],
    ["2.5E3", "2.5E3"],
    ["+1e-4", "1e-4"],
    ["7.", "7"],
    ["1.2.3", "1.23"],
    ["\u200f۴۵\u200e", "45"],
    ["hello", null],
    ["", null],
    ["-", null],
  ];
  for (const [text, expected] of cases) assert.equal(readPasted(text), expected, text);
});

// Types `text` key by key into a field's value as the rules say (what the
// browser would type itself is added as it is), then leaves the field.
function typeInto(text) {
  let value = "";
  let marked = false;
  for (const ch of text) {
    const said = typed(ch, value, marked);
    if (!said) {
      value += ch;
      continue;
    }
    if (said.unmark) marked = false;
    if (said.value !== undefined) value = said.value;
    if (said.insert !== undefined) value += said.insert;
    if (said.mark) marked = true;
  }
  return marked ? settled(value) : value;
}

test("typed figures: decimal commas, thousands separators and Persian digits", () => {
  const cases = [
    ["1,500", "1500"],
    ["1,5", "1.5"],
    ["0,500", "0.500"],
    ["1,500.25", "1500.25"],
    ["1.234,5", "1234.5"],
    ["1,500,000", "1500000"],
    ["1.5,", "1.5"],
    ["1.5,,2", "1.52"],
    ["12.5", "12.5"],
    ["۱۲٫۵", "12.5"],
    ["۱۲,۵", "12.5"],
    ["١٢٫٥", "12.5"],
    ["۱٬۲۳۴", "1234"],
    ["1،5", "1.5"],
    ["-1,500", "-1500"],
    ["1,50", "1.50"],
  ];
  for (const [keys, expected] of cases) assert.equal(typeInto(keys), expected, keys);
  // What reaches the browser unchanged.
  for (const ch of ["1", "-", "e"]) assert.equal(typed(ch, "12", false), null, ch);
  assert.deepEqual(typed(".", "1.500", true), { insert: ".", value: "1500", unmark: true });
});

// ---- The date sheet ----------------------------------------------------------

test("February 2024's grid: Sunday first, four empty cells, the chosen day, days past the maximum off", () => {
  const feb = monthOf(Date.UTC(2024, 1, 10, 15) / 1000);
  assert.equal(dayText(feb), "2024-02-01");
  const cells = monthCells(feb, { chosen: "2024-02-10", today: "2024-02-14", max: "2024-02-20" });
  assert.deepEqual(cells.slice(0, 4), [null, null, null, null]);
  const days = cells.slice(4);
  assert.equal(days.length, 29);
  assert.deepEqual(days.map((c) => c.n), Array.from({ length: 29 }, (_, i) => i + 1));
  assert.equal(days[0].day, "2024-02-01");
  assert.equal(days[28].day, "2024-02-29");
  assert.deepEqual(days.filter((c) => c.on).map((c) => c.day), ["2024-02-10"]);
  assert.deepEqual(days.filter((c) => c.today).map((c) => c.day), ["2024-02-14"]);
  assert.deepEqual(days.filter((c) => c.off).map((c) => c.n), [21, 22, 23, 24, 25, 26, 27, 28, 29]);

  // Limits count only when written YYYY-MM-DD.
  assert.equal(monthCells(feb, { min: "2024-2-5", max: "tomorrow" }).filter((c) => c?.off).length, 0);
  assert.deepEqual(
    monthCells(feb, { min: "2024-02-27" })
      .filter((c) => c && !c.off)
      .map((c) => c.n),
    [27, 28, 29],
  );
  // A month starting on a Sunday has no empty cell; the months move by one.
  assert.equal(monthCells(Date.UTC(2024, 8, 1) / 1000)[0].day, "2024-09-01");
  assert.equal(dayText(monthOf(feb, -2)), "2023-12-01");
  assert.equal(dayText(monthOf(feb, 11)), "2025-01-01");
});

test("month and weekday names in the interface language, the year in ASCII digits; times read as HH:MM", () => {
  const feb = Date.UTC(2024, 1, 1) / 1000;
  assert.equal(monthTitle(feb), "February 2024");
  assert.deepEqual(weekdayNames(), ["S", "M", "T", "W", "T", "F", "S"]);
  assert.equal(
    inPersian(() => monthTitle(feb)),
    "فوریه 2024",
  );
  const persianDays = inPersian(weekdayNames);
  assert.equal(persianDays.length, 7);
  assert.equal(persianDays[0], "ی");
  assert.ok(persianDays.every((d) => /^[\u0600-\u06ff]+$/.test(d)), persianDays.join(" "));

  const times = [
    ["14:35", { h: 14, mi: 35 }],
    ["09:05:30", { h: 9, mi: 5 }],
    ["9:05", null],
    ["24:00", null],
    ["", null],
  ];
  for (const [value, expected] of times) assert.deepEqual(readTime(value), expected, value);
});
