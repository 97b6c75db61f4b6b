// The MetaTrader tab's lines: the years box, the range it asks for, the send
// and check answers as markup with every outside value escaped, and Persian.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../web/core/i18n.js";
import { yearsOf, fromOf, sendLines, checkLines, failedLine, unreachableLine, writingLine, namedStep, YEAR } from "../../web/lab/mt5panel.js";

afterEach(() => setLanguage("en"));

// Markup as the text a reader sees.
const seen = (html) => html.replace(/<br>/g, "\n").replace(/<[^>]+>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, "&");

const HOSTILE = `<img src=x onerror="alert(1)">&'`;

test("the years box: 3 when empty or 0, whole years clamped to 1..30", () => {
  const cases = [
    ["", 3],
    ["0", 3],
    [null, 3],
    ["abc", 3],
    ["  7 ", 7],
    ["50", 30],
    ["30", 30],
    ["1", 1],
    ["-4", 1],
    ["2.9", 2],
  ];
  for (const [box, years] of cases) assert.equal(yearsOf(box), years, JSON.stringify(box));
  const last = 1718236800;
  assert.equal(fromOf(last, 3), last - 3 * 31536000);
  assert.equal(YEAR, 365 * 86400);
  assert.equal(fromOf(5 * YEAR, 30), 0, "never before 1970");
  assert.equal(fromOf(undefined, 3), 0);
});

test("send: installed and not installed, the figure grouped, names escaped", () => {
  const installed = sendLines({ installed: true, bars: 1576800, terminal: HOSTILE, script: "Import_EURUSD.mq5", csv: "EURUSD_M1.csv", placed: ["EURUSD_M1.csv", "Import_EURUSD.mq5"] }, "EURUSD");
  assert.ok(!installed.includes("<img"), installed);
  assert.equal(
    seen(installed),
    `✓ 1,576,800 bars are in ${HOSTILE}.\n` +
      "Open the Navigator, look under Scripts for Import_EURUSD, and drag it onto any chart. It builds the EURUSD.QV symbol; then run your expert on that in the Strategy Tester.",
  );
  assert.match(installed, /^<b class="up">✓ <b>1,576,800<\/b>/);

  const notPut = sendLines({ installed: false, bars: 1200, csv: "EURUSD_M1.csv", placed: [], why: "no MetaTrader 5 found on this computer" }, "EURUSD");
  assert.equal(
    seen(notPut),
    "✓ 1,200 bars written to EURUSD_M1.csv.\nIt could not be put into MetaTrader for you: no MetaTrader 5 found on this computer.\nPress Open it on the folder card below and follow the steps under it.",
  );
  assert.match(notPut, /<span class="down">It could not be put/);
  // A sentence of the back end's that is not ours is escaped as it stands.
  const odd = sendLines({ installed: false, bars: 1, csv: "a.csv", why: "Result: 1 error <x>" }, "EURUSD");
  assert.ok(odd.includes("Result: 1 error &lt;x&gt;."), odd);

  setLanguage("fa");
  const fa = seen(sendLines({ installed: false, bars: 1576800, csv: "EURUSD_M1.csv", why: "this system would not let the files be copied into its folders" }, "EURUSD"));
  assert.match(fa, /۱,۵۷۶,۸۰۰ کندل توی EURUSD_M1\.csv نوشته شد\./, fa);
  assert.match(fa, /این سیستم نذاشت فایل‌ها توی پوشه‌هاش کپی بشن\./, fa);
  assert.equal(seen(writingLine("EURUSD", 30)), "در حال نوشتن EURUSD (۳۰ سال)… ممکنه چند ثانیه طول بکشه. لطفاً صبر کن.");
});

test("check: every line, terminals with and without an editor, failures", () => {
  const none = checkLines("", { version: "", dir: "", writable: false, files: [], terminals: [] });
  assert.equal(
    seen(none),
    ["Instrument open: none — open one first (top-left)", "App version: ?", "MetaTrader 5: none found on this computer", "Export folder: ?", "Folder writable: no — unknown", "Files there now: (none yet)"].join("\n"),
  );
  const full = checkLines("EURUSD", {
    version: "1.2.3",
    dir: `/home/a/<b>Export</b>`,
    writable: false,
    error: "filesystem error: Permission denied",
    files: ["EURUSD_M1.csv", HOSTILE],
    terminals: [
      { id: "A1", name: HOSTILE, editor: true },
      { id: "B2", name: "MetaTrader 5", editor: false },
    ],
  });
  assert.ok(!full.includes("<img") && !full.includes("<b>Export"), full);
  assert.equal(
    seen(full),
    [
      "Instrument open: EURUSD",
      "App version: 1.2.3",
      `MetaTrader 5: ${HOSTILE} · MetaEditor found`,
      "MetaTrader 5: MetaTrader 5 · MetaEditor NOT found — the script cannot be compiled",
      "Export folder: /home/a/<b>Export</b>",
      "Folder writable: no — filesystem error: Permission denied",
      `Files there now: EURUSD_M1.csv, ${HOSTILE}`,
    ].join("\n"),
  );
  assert.match(full, /<b class="down">MetaEditor NOT found/);
  assert.match(checkLines("X", { writable: true, terminals: [] }), /Folder writable: <span class="up">yes<\/span>/);

  assert.equal(seen(failedLine(new Error('400 {"error":"no downloaded bars for that symbol and range"}'))), "It did not work: no downloaded bars for that symbol and range");
  assert.equal(seen(unreachableLine(new Error("Failed to fetch <x>"))), "Backend not reachable: Failed to fetch <x> — you are probably on an older version; install the newest first.");

  setLanguage("fa");
  const fa = seen(checkLines("EURUSD", { version: "1.2.3", dir: "/d", writable: false, error: "boom", files: [], terminals: [] }));
  assert.match(fa, /^نماد باز: EURUSD\n/, fa);
  assert.match(fa, /می‌شه توی پوشه نوشت: نه: boom/, fa);
  assert.match(fa, /متاتریدر ۵: هیچی روی این کامپیوتر پیدا نشد/, fa);
});

test("the steps name the open instrument's script and symbol, in both languages and escaped", () => {
  for (const [symbol, script, name, built] of [
    ["btcusd", "", "Import_BTCUSD", "BTCUSD.QV"],
    ["BTCUSDT.P", "Import_BTCUSDT.P.mq5", "Import_BTCUSDT.P", "BTCUSDT.P.QV"],
  ]) {
    assert.equal(seen(namedStep(symbol, script)), `In the Navigator, under Scripts, drag ${name} onto any chart. It builds the custom symbol ${built}.`);
  }
  assert.ok(!namedStep(HOSTILE).includes("<img"));
  setLanguage("fa");
  const fa = seen(namedStep("EURUSD"));
  assert.ok(fa.includes("Import_EURUSD") && fa.includes("EURUSD.QV") && fa.startsWith("توی"), fa);
  assert.ok(!fa.includes("…"), fa);
});
