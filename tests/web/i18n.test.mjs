// The translation lookups, Persian number words and the storage substitute.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  t,
  tf,
  joint,
  counted,
  persianNumber,
  setLanguage,
  language,
  keyOf,
  SEARCH_FA,
  memoryStorage,
  keepStorageWorking,
} from "../../web/core/i18n.js";
import { inPersian } from "./lang-fixture.mjs";

test("t finds exactly the English text, in Persian only", () => {
  assert.equal(t("Close"), "Close");
  inPersian(() => {
    assert.equal(t("Close"), "بستن");
    assert.equal(t("Close "), "Close ", "a trailing space is another key");
    assert.equal(t("close"), "close", "case counts");
    assert.equal(t("no row for this"), "no row for this");
    assert.equal(t("no row for this", "fallback"), "fallback");
    assert.equal(t("Close", "fallback"), "بستن");
    assert.equal(t(null), null);
    assert.equal(t(undefined), undefined);
    assert.equal(t("constructor"), "constructor", "the table has no inherited rows");
  });
});

test("tf fills the placeholders it has values for and keeps the others", () => {
  assert.equal(tf("Restore {name}", { name: "Journal" }), "Restore Journal");
  assert.equal(tf("{n} MB"), "{n} MB");
  assert.equal(tf("{n} MB", {}), "{n} MB");
  assert.equal(tf("{who}: {why}", { who: "A", why: 0 }), "A: 0");
  assert.equal(tf("{a}{a}{b}", { a: 1 }), "11{b}");
  assert.equal(tf("{toString}", {}), "{toString}", "only the values' own keys fill");
  inPersian(() => {
    assert.equal(tf("Restore {name}", { name: "Journal" }), "برگردوندن Journal");
    assert.equal(tf("At {k} of {b}, you said you would stay out.", { k: 2, b: 5 }), "از 5 تا، 2 تا رو گفتی وارد نمیشم.");
  });
});

test("a sentence the program writes with a figure in it is said in Persian with its figure", () => {
  const room = (figure, unit) =>
    `This download needs ${figure} ${unit} more free space on the disk. Free at least that much and press Download again; everything fetched so far is kept.`;
  const persian = (figure, unit) =>
    `این دانلود ${figure} ${unit} دیگه جای خالی روی دیسک لازم داره. دست‌کم همین‌قدر جا باز کن و دوباره «دانلود» رو بزن؛ هر چی تا الان رسیده نگه داشته می‌شه.`;
  const cases = [
    [room("494", "MB"), persian("۴۹۴", "مگابایت")],
    [room("1", "MB"), persian("۱", "مگابایت")],
    [room("12.5", "GB"), persian("۱۲.۵", "گیگابایت")],
    // Only a figure fills the place, and only the whole sentence matches.
    [room("many", "MB"), room("many", "MB")],
    [room("4 94", "MB"), room("4 94", "MB")],
    [room("494", "TB"), room("494", "TB")],
    [`${room("494", "MB")} `, `${room("494", "MB")} `],
    [`Note: ${room("494", "MB")}`, `Note: ${room("494", "MB")}`],
  ];
  for (const [english] of cases) assert.equal(t(english), english, "English stays as written");
  inPersian(() => {
    for (const [english, said] of cases) assert.equal(t(english), said, english);
    assert.equal(t(room("many", "MB"), "fallback"), "fallback", "a sentence that matches no row takes the fallback");
  });
});

test("setLanguage takes only languages it has a table for", () => {
  assert.equal(setLanguage("de"), "en");
  assert.equal(language(), "en");
  assert.equal(setLanguage(undefined), "en");
  assert.equal(setLanguage("toString"), "en");
  assert.equal(setLanguage("fa"), "fa");
  assert.equal(language(), "fa");
  assert.equal(setLanguage("en"), "en");
});

test("joint and counted follow the language", () => {
  assert.equal(joint(), " — ");
  assert.equal(joint(" و "), " — ");
  assert.equal(counted(21), "21");
  inPersian(() => {
    assert.equal(joint(), "، ");
    assert.equal(joint(" و "), " و ");
    assert.equal(counted(21), "بیست و یک");
    assert.equal(counted(-1), "-1");
  });
});

test("Persian number words", () => {
  const cases = [
    [0, "صفر"],
    [1, "یک"],
    [9, "نه"],
    [10, "ده"],
    [13, "سیزده"],
    [19, "نوزده"],
    [20, "بیست"],
    [21, "بیست و یک"],
    [99, "نود و نه"],
    [100, "صد"],
    [105, "صد و پنج"],
    [110, "صد و ده"],
    [118, "صد و هجده"],
    [250, "دویست و پنجاه"],
    [999, "نهصد و نود و نه"],
    [1000, "هزار"],
    [1001, "هزار و یک"],
    [2005, "دو هزار و پنج"],
    [12000, "دوازده هزار"],
    [100100, "صد هزار و صد"],
    [999999, "نهصد و نود و نه هزار و نهصد و نود و نه"],
  ];
  for (const [n, words] of cases) assert.equal(persianNumber(n), words, String(n));
  for (const other of [1000000, -1, 1.5, NaN, "12", null]) assert.equal(persianNumber(other), String(other));
});

test("keys collapse whitespace runs and trim the ends", () => {
  assert.equal(keyOf("  Open\n   the  list \t"), "Open the list");
  assert.equal(keyOf(" "), "");
});

test("the search words pair twelve instrument words with Persian", () => {
  assert.equal(SEARCH_FA.length, 12);
  assert.deepEqual(SEARCH_FA[0], ["EUR", "یورو"]);
  assert.deepEqual(Object.fromEntries(SEARCH_FA).crypto, "کریپتو");
});

test("the in-memory store behaves as local storage", () => {
  const s = memoryStorage();
  assert.equal(s.getItem("a"), null);
  s.setItem("a", 1);
  s.setItem("b", "two");
  s.setItem("a", "one");
  assert.equal(s.getItem("a"), "one");
  assert.equal(s.length, 2);
  assert.deepEqual([s.key(0), s.key(1), s.key(2), s.key(-1)], ["a", "b", null, null]);
  assert.deepEqual(Object.keys(s), ["a", "b"], "keys are listed as own properties");
  s.setItem("getItem", "x");
  assert.equal(s.getItem("getItem"), "x", "a key named like an operation does not replace it");
  s.removeItem("a");
  assert.equal(s.getItem("a"), null);
  assert.deepEqual(Object.keys(s), ["b"]);
  s.clear();
  assert.equal(s.length, 0);
  assert.deepEqual(Object.keys(s), []);
});

test("refused storage is replaced for the page load; working storage is left alone", () => {
  const refusing = {};
  Object.defineProperty(refusing, "localStorage", {
    configurable: true,
    get() {
      throw new Error("SecurityError");
    },
  });
  assert.equal(keepStorageWorking(refusing), true);
  refusing.localStorage.setItem("qv.ticks.v1", "1");
  assert.equal(refusing.localStorage.getItem("qv.ticks.v1"), "1");
  // A new page load starts with a fresh substitute: nothing kept survives.
  const reloaded = {};
  Object.defineProperty(reloaded, "localStorage", {
    configurable: true,
    get() {
      throw new Error("SecurityError");
    },
  });
  keepStorageWorking(reloaded);
  assert.equal(reloaded.localStorage.getItem("qv.ticks.v1"), null);

  const own = memoryStorage();
  const working = { localStorage: own };
  assert.equal(keepStorageWorking(working), false);
  assert.equal(working.localStorage, own);
  assert.equal(keepStorageWorking(undefined), false);
});

test("no English left in the Persian page's captions and reasons: instrument names and close reasons", async () => {
  const { setLanguage, instrumentName, wordShown } = await import("../../web/core/i18n.js");
  const cases = [
    [instrumentName, "Bitcoin", "Bitcoin", "بیت‌کوین"],
    [instrumentName, "Euro / US Dollar", "Euro / US Dollar", "یورو / دلار آمریکا"],
    [instrumentName, "Gold / US Dollar", "Gold / US Dollar", "طلا / دلار آمریکا"],
    [instrumentName, "S&P 500", "S&P 500", "اس‌اندپی ۵۰۰"],
    [instrumentName, "Hang Seng", "Hang Seng", "هانگ‌سنگ"],
    [instrumentName, "Bitcoin / US Dollar perpetual", "Bitcoin / US Dollar perpetual", "بیت‌کوین / دلار آمریکا دائمی"],
    [wordShown, "sl", "SL", "حد ضرر"],
    [wordShown, "tp", "TP", "حد سود"],
    [wordShown, "manual", "MANUAL", "دستی"],
    [wordShown, "stopout", "STOPOUT", "استاپ اوت"],
    [wordShown, "partial", "PARTIAL", "بخشی"],
  ];
  try {
    for (const [fn, given, en, fa] of cases) {
      setLanguage("en");
      assert.equal(fn(given), en, given);
      setLanguage("fa");
      assert.equal(fn(given), fa, given);
      assert.doesNotMatch(fn(given), /[A-Za-z]/, given);
    }
  } finally {
    setLanguage("en");
  }
});
