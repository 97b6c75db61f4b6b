// Display text of numbers, times and colours.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPersian } from "./lang-fixture.mjs";
import * as fmt from "../../web/core/fmt.js";

test("escapeHtml writes the five markup characters as references", () => {
  assert.equal(fmt.escapeHtml(`<a href="x" title='y'>&</a>`), "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  assert.equal(fmt.escapeHtml(null), "");
  assert.equal(fmt.escapeHtml(undefined), "");
  assert.equal(fmt.escapeHtml(0), "0");
  assert.equal(fmt.escapeHtml("&amp;"), "&amp;amp;", "text is escaped as it is, never taken as markup");
});

test("faNum and pct turn digits only in Persian", () => {
  assert.equal(fmt.faNum("-12.50"), "-12.50");
  assert.equal(fmt.pct(12.5), "12.5%");
  inPersian(() => {
    assert.equal(fmt.faNum("-12.50"), "-۱۲.۵۰");
    assert.equal(fmt.faNum(1234567890), "۱۲۳۴۵۶۷۸۹۰");
    assert.equal(fmt.faNum("1,000 lots"), "۱,۰۰۰ lots");
    assert.equal(fmt.faNum(null), "null");
    assert.equal(fmt.pct(12.5), "۱۲.۵\u066a");
  });
});

test("trimNum keeps decimals by size and never shows -0", () => {
  const cases = [
    [1234.5678, "1234.57"],
    [12.34567, "12.346"],
    [0.000123456, "0.000123"],
    [100, "100"],
    [1.5, "1.5"],
    [-2.5, "-2.5"],
    [-0.0000001, "0"],
    [0, "0"],
    [Infinity, "0"],
    [-Infinity, "0"],
    [NaN, "0"],
  ];
  for (const [n, text] of cases) assert.equal(fmt.trimNum(n), text, String(n));
});

test("signs and tones come from the value, and only a figure that shows a value gets them", () => {
  assert.equal(fmt.signed(-3, "3.00"), "-3.00");
  assert.equal(fmt.signed(3, "3.00"), "3.00");
  assert.equal(fmt.signed(3, "3.00", "+"), "+3.00");
  assert.equal(fmt.signed(-0.001, "0.00", "+"), "0.00");
  assert.equal(fmt.toneOf(-3, "3"), "down");
  assert.equal(fmt.toneOf(0, "0"), "up");
  assert.equal(fmt.toneOf(-0.001, "0.00"), "up");
  assert.equal(fmt.toneOf(-3, "3", "gain", "loss"), "loss");

  assert.equal(fmt.fixed(-0.004, 2), "0.00");
  assert.equal(fmt.fixedTone(-0.004, 2), "up");
  assert.equal(fmt.fixed(-1.5, 2, "", "− "), "− 1.50");
  assert.equal(fmt.fixed(1.5, 2, "+"), "+1.50");
  assert.equal(fmt.fixedTone(-1.5, 2, "up", "down"), "down");
});

test("shortMoney", () => {
  const cases = [
    [12345, "12k"],
    [15500, "16k"],
    [10000, "10k"],
    [1500, "1.5k"],
    [1049, "1k"],
    [1000, "1k"],
    [999.6, "1000"],
    [250.5, "251"],
    [0.0004567, "0.00046"],
    [0.05, "0.05"],
    [0.5, "0.5"],
    [0, "0"],
    [-1500, "-1500"],
    [-0.4, "0"],
  ];
  for (const [v, text] of cases) assert.equal(fmt.shortMoney(v), text, String(v));
});

test("UTC stamps of dates and times", () => {
  assert.equal(fmt.stampDate(0), "1970-01-01");
  assert.equal(fmt.stampDate(1709596800 + 86399), "2024-03-05");
  assert.equal(fmt.stampTime(3600), "01:00");
  assert.equal(fmt.stampTime(1709596800 + 13 * 3600 + 7 * 60 + 59), "13:07");
  for (const bad of ["x", null, undefined, NaN, "3600", 1e20]) {
    assert.equal(fmt.stampDate(bad), "—", String(bad));
    assert.equal(fmt.stampTime(bad), "—", String(bad));
  }
});

test("sayDate speaks the UTC day in the interface language", () => {
  const late = 1709596800 + 23 * 3600; // still 5 March in UTC
  assert.equal(fmt.sayDate(late), "5 Mar 2024");
  inPersian(() => {
    const said = fmt.sayDate(late);
    assert.match(said, /۵/);
    assert.match(said, /۲۰۲۴/, "the Gregorian year, in Persian digits");
    assert.doesNotMatch(said, /[0-9]/);
  });
});

test("figs and ltr keep figures left to right inside Persian text", () => {
  assert.equal(fmt.figs("1.2345"), '<span class="figs">1.2345</span>');
  assert.equal(fmt.ltr("EURUSD 1.08"), "\u2066EURUSD 1.08\u2069");
});

test("humanDuration", () => {
  const cases = [
    [0, "0s"],
    [-5, "0s"],
    [59, "59s"],
    [59.6, "1m"],
    [89, "1m"],
    [90, "2m"],
    [3599, "1h"],
    [3660, "1h 1m"],
    [86399, "1d"],
    [93784, "1d 2h"],
    [NaN, "0s"],
  ];
  for (const [s, text] of cases) assert.equal(fmt.humanDuration(s), text, String(s));
});

test("solid drops the alpha; fade takes it from another colour", () => {
  assert.equal(fmt.solid("rgba(12, 34, 56, 0.5)"), "rgb(12, 34, 56)");
  assert.equal(fmt.solid("rgb(1,2,3)"), "rgb(1, 2, 3)");
  assert.equal(fmt.solid("#123456"), "#123456");
  assert.equal(fmt.solid(undefined), undefined);
  assert.equal(fmt.fade("#3278bd", "rgba(1,2,3,.25)"), "rgba(50,120,189,.25)");
  assert.equal(fmt.fade("3278bd"), "rgba(50,120,189,0.08)");
  assert.equal(fmt.fade("#3278bd", "rgb(1,2,3)"), "rgba(50,120,189,0.08)");
  assert.equal(fmt.fade("#000000", "rgba(1, 2, 3, 0.4)"), "rgba(0,0,0,0.4)");
});

test("countOf chooses the sentence by the count and writes the count in words in Persian", () => {
  const one = "{n} trade";
  const many = "{n} trades";
  const none = "No trades";
  assert.equal(fmt.countOf(0, one, many, none), "No trades");
  assert.equal(fmt.countOf(0, one, many), "0 trades");
  assert.equal(fmt.countOf(1, one, many, none), "1 trade");
  assert.equal(fmt.countOf(3, one, many, none), "3 trades");
  inPersian(() => {
    // No rows for these sentences: the English stays, the count is in words.
    assert.equal(fmt.countOf(3, "{n} widget", "{n} widgets"), "سه widgets");
    assert.equal(fmt.countOf(3, one, many), "سه معامله");
    assert.equal(fmt.countOf(21, "{n} MB", "{n} MB"), "بیست و یک مگابایت");
  });
});

test("dayStart reads a typed day, year first", () => {
  const march5 = 1709596800;
  for (const typed of ["2024-3-5", "2024 / 03 / 05", "2024.03.05", "  2024-03-05 ", "۲۰۲۴-۰۳-۰۵", "٢٠٢٤/٣/٥", "2024-03.5"]) {
    assert.equal(fmt.dayStart(typed), march5, typed);
  }
  assert.equal(fmt.dayStart("2024-02-29"), 1709164800);
  for (const refused of ["2023-02-29", "2024-13-01", "2024-04-31", "2024-03-00", "24-03-05", "2024-03-05 10:00", "2024-003-05", "", null, undefined]) {
    assert.equal(fmt.dayStart(refused), null, String(refused));
  }
});
