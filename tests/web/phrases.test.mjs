// The Persian table against the texts the page shows: every shown English
// text has its row, every row keeps its placeholders, no key is written twice.
//
// Shown texts are gathered from
// - the page modules (web/*.js): literal texts given to t, tf, toast,
//   countOf and nothingYet, and the sentence tables named SAID (or ending
//   in _SAID);
// - the page document (web/index.html, once it exists): the body's text, the
//   title, placeholder and aria-label attributes, and the markup of elements
//   marked data-whole, skipping the text inside data-raw elements;
// - the back end's sentences for the user (app/): literal sentences given to
//   Refusal, and sentence constants (string_view constants whose text starts
//   with a capital letter and ends a sentence).
// A text with no Latin letter (a figure, a dash, an arrow) needs no row.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { FA_ROWS, keyOf } from "../../web/core/i18n.js";

const ROOT = new URL("../../", import.meta.url);
const read = (rel) => readFileSync(new URL(rel, ROOT), "utf8");

// ---- Literals ----------------------------------------------------------

// A JavaScript or C++ string literal's text (without its quotes).
function unquote(body) {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/gs, (_, e) => {
    if (e[0] === "u") return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ""), 16));
    if (e[0] === "x") return String.fromCharCode(parseInt(e.slice(1), 16));
    return { n: "\n", t: "\t", r: "\r", 0: "\0" }[e] ?? e;
  });
}

const LITERAL = /"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'/g;

function literalsIn(code) {
  return [...code.matchAll(LITERAL)].map((m) => unquote(m[1] ?? m[2]));
}

// The text from `open` (just after an opening bracket) to its closing
// bracket, skipping brackets inside string literals.
function bracketed(source, open) {
  let depth = 1;
  for (let i = open; i < source.length; i++) {
    const c = source[i];
    if (c === '"' || c === "'" || c === "`") {
      for (i++; i < source.length && source[i] !== c; i++) if (source[i] === "\\") i++;
    } else if ("([{".includes(c)) depth++;
    else if (")]}".includes(c) && --depth === 0) return source.slice(open, i);
  }
  return source.slice(open);
}

// ---- Page modules -----------------------------------------------------------

export function shownInModule(source) {
  const shown = [];
  // The first argument of t, tf and toast, when it is a literal.
  for (const m of source.matchAll(/(?<![\w$.])(?:t|tf|toast)\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')/g)) {
    shown.push(unquote(m[1] ?? m[2]));
  }
  // Every literal sentence given to countOf (after the count).
  for (const m of source.matchAll(/(?<![\w$.])countOf\(/g)) {
    const args = bracketed(source, m.index + m[0].length);
    shown.push(...literalsIn(args));
  }
  // The title, sentence and action of a nothing-yet card.
  for (const m of source.matchAll(/(?<![\w$.])nothingYet\(\s*\{/g)) {
    const record = bracketed(source, m.index + m[0].length);
    for (const p of record.matchAll(/\b(?:title|said|action)\s*:\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')/g)) {
      shown.push(unquote(p[1] ?? p[2]));
    }
  }
  // Sentence tables.
  for (const m of source.matchAll(/\bconst\s+(?:SAID|[A-Z][A-Z0-9_]*_SAID)\s*=\s*(?:Object\.freeze\(\s*)?([{[])/g)) {
    const table = bracketed(source, m.index + m[0].length);
    for (const p of table.matchAll(/(?:^|[,{[]|:)\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')\s*(?=[,}\]]|$)/gm)) {
      shown.push(unquote(p[1] ?? p[2]));
    }
  }
  return shown;
}

// ---- The page document ----------------------------------------------------

const VOID = new Set("area base br col embed hr img input link meta source track wbr".split(" "));
const NOT_WORDS = new Set(["script", "style", "textarea", "template", "noscript"]);

function decode(text) {
  const named = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, e) => {
    if (e[0] === "#") return String.fromCodePoint(e[1] === "x" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return named[e] ?? whole;
  });
}

function attributesOf(tag) {
  const attrs = new Map();
  for (const m of tag.matchAll(/([^\s"'<>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g)) {
    attrs.set(m[1].toLowerCase(), decode(m[2] ?? m[3] ?? m[4] ?? ""));
  }
  return attrs;
}

// What `apply` would look up in the body of a page document.
export function shownInDocument(html) {
  const shown = [];
  const start = html.search(/<body[\s>]/i);
  const body = start < 0 ? html : html.slice(start);
  const stack = []; // open elements: {name, raw, whole, from}
  const quiet = () => stack.some((e) => e.raw || e.whole || NOT_WORDS.has(e.name));
  const TAG = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][a-zA-Z0-9-]*)((?:"[^"]*"|'[^']*'|[^'">])*)>/g;
  let at = 0;
  for (let m = TAG.exec(body); m; m = TAG.exec(body)) {
    const text = body.slice(at, m.index);
    if (!quiet() && keyOf(text) !== "") shown.push(keyOf(decode(text)));
    at = TAG.lastIndex;
    if (m[0].startsWith("<!--")) continue;
    const name = m[2].toLowerCase();
    if (m[1]) {
      const i = stack.map((e) => e.name).lastIndexOf(name);
      if (i < 0) continue;
      const el = stack[i];
      stack.length = i;
      if (el.whole && !quiet()) shown.push(keyOf(body.slice(el.from, m.index)));
      continue;
    }
    const attrs = attributesOf(m[3]);
    for (const a of ["title", "placeholder", "aria-label"]) if (attrs.has(a)) shown.push(attrs.get(a));
    if (VOID.has(name) || m[3].trim().endsWith("/")) continue;
    stack.push({ name, raw: attrs.has("data-raw"), whole: attrs.has("data-whole"), from: TAG.lastIndex });
    if (NOT_WORDS.has(name)) {
      // Skip to the end of a script or style: its text is not markup.
      const close = body.toLowerCase().indexOf(`</${name}`, TAG.lastIndex);
      TAG.lastIndex = at = close < 0 ? body.length : close;
    }
  }
  return shown;
}

// ---- The back end -----------------------------------------------------------

function sourcesUnder(rel, ext) {
  const dir = new URL(rel, ROOT);
  if (!existsSync(dir)) return [];
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = rel + name;
    if (statSync(new URL(path, ROOT)).isDirectory()) found.push(...sourcesUnder(path + "/", ext));
    else if (ext.some((e) => name.endsWith(e))) found.push(path);
  }
  return found;
}

// Adjacent C++ literals make one text.
const CXX_LITERALS = /((?:"(?:[^"\\\n]|\\.)*"\s*)+)/;

export function shownInBackEnd(source) {
  const shown = [];
  const joined = (lits) => literalsIn(lits).join("");
  for (const m of source.matchAll(new RegExp(/\bRefusal\s*[({]\s*/.source + CXX_LITERALS.source + /(?=[),}])/.source, "g"))) {
    // A single word is the kind's name that a kind of refusal passes on, not a sentence.
    const text = joined(m[1]);
    if (!/^[A-Za-z]+$/.test(text)) shown.push(text);
  }
  for (const m of source.matchAll(new RegExp(/\bconstexpr\s+std::string_view\s+\w+\s*=\s*/.source + CXX_LITERALS.source + /;/.source, "g"))) {
    const text = joined(m[1]);
    if (/^[A-Z]/.test(text) && text.includes(" ") && /[.?!]$/.test(text)) shown.push(text);
  }
  return shown;
}

// ---- Gathering ---------------------------------------------------------------

function everythingShown() {
  const where = new Map(); // text -> first place it is shown
  const note = (texts, file) => {
    for (const text of texts) if (/[A-Za-z]/.test(text) && !where.has(text)) where.set(text, file);
  };
  for (const file of sourcesUnder("web/", [".js"])) note(shownInModule(read(file)), file);
  if (existsSync(new URL("web/index.html", ROOT))) note(shownInDocument(read("web/index.html")), "web/index.html");
  for (const file of sourcesUnder("app/", [".hpp", ".cpp"])) note(shownInBackEnd(read(file)), file);
  return where;
}

const placeholders = (text) => [...String(text).matchAll(/\{([^{}]+)\}/g)].map((m) => m[1]).sort();

test("every text the page shows has its Persian row", () => {
  const keys = new Set(FA_ROWS.map(([en]) => en));
  const missing = [...everythingShown()].filter(([text]) => !keys.has(text)).map(([text, file]) => `${file}: ${JSON.stringify(text)}`);
  assert.deepEqual(missing, [], "texts without a Persian row");
});

test("every row keeps the placeholders of its English", () => {
  const wrong = FA_ROWS.filter(([en, fa]) => placeholders(en).join() !== placeholders(fa).join()).map(([en, fa]) => `${en} -> ${fa}`);
  assert.deepEqual(wrong, []);
});

test("no English key is written twice, and every row is two texts", () => {
  const seen = new Set();
  const twice = [];
  for (const row of FA_ROWS) {
    assert.ok(Array.isArray(row) && row.length === 2 && typeof row[0] === "string" && typeof row[1] === "string" && row[1] !== "", JSON.stringify(row));
    if (seen.has(row[0])) twice.push(row[0]);
    seen.add(row[0]);
  }
  assert.deepEqual(twice, []);
});

test("the gathering finds what it is meant to find", () => {
  const module = `
    toast(t("Saved."), 3000); tf('Restore {name}', { name }); split("no");
    countOf(n, "{n} trade", "{n} trades", "No trades");
    nothingYet({ mark: "★", title: "Nothing matches", said: "Try a shorter piece of the name." });
    const SAID = Object.freeze({ a: "First sentence.", b: "Second, with a comma." });
    const NOT_SHOWN = "plain";`;
  assert.deepEqual(shownInModule(module), [
    "Saved.",
    "Restore {name}",
    "{n} trade",
    "{n} trades",
    "No trades",
    "Nothing matches",
    "Try a shorter piece of the name.",
    "First sentence.",
    "Second, with a comma.",
  ]);

  const page = `<html><head><title>Tolmar</title><script>var a = "<b>x</b>";</script></head>
    <body><button title="Close" aria-label="Close the sheet">  Open &amp; go </button>
    <input placeholder="Search"><p data-whole>Read <b>this</b>
       first.</p><span data-raw title="kept">EURUSD</span><script>t("nope")</script>
    <select><option>1×</option><option>Daily</option></select><br/>After</body></html>`;
  assert.deepEqual(shownInDocument(page), [
    "Close",
    "Close the sheet",
    "Open & go",
    "Search",
    "Read <b>this</b> first.",
    "kept",
    "1×",
    "Daily",
    "After",
  ]);

  const cpp = `inline constexpr std::string_view NO_ROOM =
      "There is no room "
      "left.";
    inline constexpr std::string_view NAME = "config.json";
    throw Refusal("That was not readable.");
    throw Refusal("unknown language " + quoted);`;
  assert.deepEqual(shownInBackEnd(cpp), ["That was not readable.", "There is no room left."]);
});
