// Translation of a pasted script into the text of a module the page loads: an
// indicator module (drawn on the chart) or a strategy module (run by the
// backtest and the lab). Each line of the script becomes one expression over
// whole series; only the lines that read their own past are walked bar by
// bar. A construct that cannot be translated faithfully is refused by name,
// never approximated.
//
// The module carries the script's texts only as data: every text goes
// through JSON, every object key is quoted, settings are JSON, and no text
// of the script goes into a comment.
import { Give, textCode, codeTokens } from "./pinebase.js";
import { prescan } from "./pinetables.js";
import { clean, versionOf } from "./pinereader.js";
import { PREAMBLE, usesLine } from "./pinepreamble.js";
import { conversionContext, readLines } from "./pinestatements.js";
import { mergeUnits, writtenValues } from "./pineunits.js";
import { readCode } from "./pinetree.js";
import { walk } from "./pinewalk.js";

export const CONVERT_SAID = Object.freeze({
  notScript: "not a script this can translate",
  noEntry: "never enters a trade",
  noEntryLine: "the strategy has no strategy.entry()",
  nothingDrawn: "draws nothing this can show",
  nothingDrawnLine: "the script has no plot() and marks nothing",
  tooBig: "is {kb} KB once translated, and a file here may be at most {most} KB",
  deep: "has an expression nested too deeply, which this cannot translate",
  chain: "reads names before they are written, one through another, in a chain too long to work out, which this cannot translate",
});

export const ONE_FILE_KB = 512;
export const MAX_DEPTH = 1000;
export const READINGS = 8;

const HEADER = [
  "// Converted from a TradingView script by Tolmar.",
  "//",
  "// The script pasted into Tolmar is the source of this file.",
  "// What follows is a translation of it into Tolmar's own module format.",
  "// Compare what it draws with a chart you know before you trust it.",
];
const IMPORTS = ["import * as I from '/indicators.js';", "import * as R from '/pine-runtime.js';"];

// ---- Keys -----------------------------------------------------------------------------

// The 32-bit FNV-1a hash of a text's UTF-16 code units, as 8 hex digits.
export function fingerprint(text) {
  let h = 0x811c9dc5;
  const s = String(text);
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function slugOf(title) {
  return String(title)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_/, "")
    .replace(/_$/, "")
    .slice(0, 40)
    .replace(/_+$/, "");
}

// A key asked for is taken when it is a plain word of at most KEY_MOST
// letters: with the "_2" of a second copy and the ".js" it stays well within
// the longest file name a file system takes. Any other gives the title's key.
export const KEY_MOST = 200;
const WORD = new RegExp(`^[A-Za-z0-9_]{1,${KEY_MOST}}$`);

export const keyOf = (title, wanted) => (typeof wanted === "string" && WORD.test(wanted) ? wanted : `${slugOf(title) || "script"}_${fingerprint(title)}`);

// The key itself when no file of that name is among the files, else the
// first of key_2, key_3 ... that is free.
export function freeKey(key, files) {
  const taken = new Set(files);
  if (!taken.has(`${key}.js`)) return key;
  for (let n = 2; ; n++) if (!taken.has(`${key}_${n}.js`)) return `${key}_${n}`;
}

// ---- The module text ---------------------------------------------------------------------

const quoted = (key) => JSON.stringify(String(key));
// Lines indented; a flush block ({flush: [...]}) stays at the start of the line.
const indent = (lines, by) => lines.map((l) => (typeof l !== "string" || l === "" ? l : " ".repeat(by) + l));
const flat = (lines) => lines.flatMap((l) => (typeof l === "string" ? [l] : l.flush));

// The code of an output: its captured column when it was captured.
const outCode = (out) => (out.captured ? `out_${out.n}` : out.code);

function drawingLines(cx) {
  const lines = cx.lines.map((l) => {
    const values = l.offset !== undefined ? `R.shift(${outCode(l.values)}, ${l.offset})` : outCode(l.values);
    const name = l.name ? `${quoted("name")}: ${textCode(l.name)}, ` : "";
    return `{ ${name}${quoted("values")}: R.spread(${values}, bars.length), ${quoted("colour")}: ${outCode(l.colour)}, ${quoted("width")}: ${l.width} },`;
  });
  const out = [`${quoted("lines")}: [`, ...indent(lines, 2), "],"];
  if (cx.marks.length) {
    const dots = cx.marks.map((m) => {
      const cond = outCode(m.cond);
      let values = `R.marks(${cond}, H, L, ${textCode(m.where)}, ${cond})`;
      if (m.offset !== undefined) values = `R.shift(${values}, ${m.offset})`;
      const name = m.name ? `${quoted("name")}: ${textCode(m.name)}, ` : "";
      return `{ ${name}${quoted("values")}: ${values}, ${quoted("colour")}: ${outCode(m.colour)}, ${quoted("size")}: 2 },`;
    });
    out.push(`${quoted("dots")}: [`, ...indent(dots, 2), "],");
  }
  if (cx.levels.length && (cx.lines.length || cx.marks.length)) {
    const levels = cx.levels.map((l) => `{ ${quoted("value")}: ${l.value}, ${quoted("colour")}: ${l.colour} },`);
    out.push(`${quoted("levels")}: [`, ...indent(levels, 2), "],");
  }
  return out;
}

const RULE_FIELDS = ["when", "qty", "stop", "limit", "loss", "profit", "trail"];

function ruleLine(rule) {
  const parts = [`${quoted("id")}: ${textCode(rule.id)}`];
  if (rule.from !== undefined) parts.push(`${quoted("from")}: ${textCode(rule.from)}`);
  parts.push(`${quoted("dir")}: ${rule.dir < 0 ? "-1" : String(rule.dir)}`);
  for (const field of RULE_FIELDS) if (rule[field]) parts.push(`${quoted(field)}: ${outCode(rule[field])}`);
  return `{ ${parts.join(", ")} },`;
}

// A build: its body (the preamble, the lines, what it returns) is written
// from the start of the line, so that every copy of the preamble in it,
// those in higher-timeframe callbacks included, is the preamble as it is.
function buildBody(cx, body, returned) {
  const own = [...flat(body), ...flat(returned)];
  return [
    `${quoted("build")}: (bars, p, env) => {`,
    { flush: ["const PX = R.perPoint(env);", usesLine(own), PREAMBLE.trimEnd(), ...body, "return {", ...indent(returned, 2), "};"] },
    "},",
  ];
}

function moduleText(cx, key, title, body) {
  const text = [...HEADER, ...IMPORTS, ""];
  const drawing = drawingLines(cx);
  const volume = cx.volume ? ["// This script reads volume.", `${quoted("needsVolume")}: true,`] : [];
  const params = JSON.stringify(cx.params, null, 2).split("\n");
  params[0] = `${quoted("params")}: ${params[0]}`;
  params[params.length - 1] += ",";
  if (cx.lines.length || cx.marks.length) {
    const entry = [
      `${quoted("label")}: ${textCode(title)},`,
      `${quoted("separate")}: ${!cx.overlay},`,
      ...volume,
      ...params,
      ...buildBody(cx, body, drawing),
    ];
    text.push("export const INDICATORS = {", `  ${quoted(key)}: {`, ...indent(entry, 4), "  },", "};");
  } else {
    text.push("export const INDICATORS = {};");
  }
  if (cx.kind === "strategy") {
    const settings = JSON.stringify(cx.strategySettings, null, 2).split("\n");
    settings[0] = `${quoted("settings")}: ${settings[0]}`;
    settings[settings.length - 1] += ",";
    const rules = (name, list) => [`${quoted(name)}: [`, ...indent(list.map(ruleLine), 2), "],"];
    const returned = [...rules("entries", cx.entries), ...rules("closes", cx.closes), ...rules("exits", cx.exits), ...drawing];
    const entry = [
      `${quoted("key")}: ${textCode(key)},`,
      `${quoted("label")}: ${textCode(title)},`,
      `${quoted("overlay")}: ${cx.overlay},`,
      ...volume,
      ...settings,
      ...params,
      ...buildBody(cx, body, returned),
    ];
    text.push("", "export const STRATEGY = {", ...indent(entry, 2), "};");
  }
  return flat(text).join("\n") + "\n";
}

// The body worked out over whole series: each output that reads a name
// assigned again later is captured where its line stood.
function columnBody(cx) {
  const assignedAfter = (k, names) => cx.body.slice(k + 1).some((s) => [...s.defines].some((d) => names.has(d)));
  const captures = new Map();
  for (const out of cx.outputs) {
    if (out.inLoop || !assignedAfter(out.at, out.mentions)) continue;
    out.captured = true;
    if (!captures.has(out.at)) captures.set(out.at, []);
    captures.get(out.at).push(`const out_${out.n} = ${out.code};`);
  }
  const lines = [...(captures.get(-1) ?? [])];
  cx.body.forEach((stretch, k) => lines.push(...stretch.lines, ...(captures.get(k) ?? [])));
  return withPlan(lines);
}

// ---- The pass plan -------------------------------------------------------------------------

const LOOP_LINE = /^for \(const (_\w*) of R\.steps\((.*), LOOPS\)\) \{$/;
const CHARGE_LINE = /^R\.charge\(LOOPS, (\[.*\]), bars\.length\);$/;
const PLAIN_CALLS = new Set(["R.add", "R.sub", "R.mul", "R.div", "R.mod", "R.neg", "R.max", "R.min", "R.abs", "R.floor", "R.ceil", "R.round", "R.points"]);

// The body with the budget judged before its first loop or charge (see
// R.plan): the loops and charges met first whose bounds and windows are
// settled by then, in their order, up to the first that is not.
function withPlan(lines) {
  const first = lines.findIndex((l) => l.includes("R.steps(") || l.includes("R.charge("));
  if (first < 0) return lines;
  // Loops or charges anywhere but at the top or in loops (in a function) leave the order unknown.
  const stack = [];
  for (const line of lines) {
    const t = line.trim();
    const loop = LOOP_LINE.test(t);
    if ((t.includes("R.steps(") && !loop) || (t.includes("R.charge(") && !CHARGE_LINE.test(t))) return lines;
    if ((loop || CHARGE_LINE.test(t)) && stack.some((b) => b !== "loop")) return lines;
    if (t.startsWith("}")) stack.pop();
    if (t.endsWith("{")) stack.push(loop ? "loop" : "other");
  }
  const counters = new Set(lines.flatMap((l) => [...l.matchAll(/for \(const (_\w*) of /g)].map((m) => m[1])));
  const later = lines.slice(first).join("\n");
  const settled = (name) => !counters.has(name) && !new RegExp(`(?:^|[^\\w$.])${name.replace(/\$/g, "\\$")}(?: = |, |\\] = |\\])`, "m").test(later);
  const fixed = (node) => {
    if (node.k === "num" || node.k === "lit") return true;
    if (node.k === "name") return node.v.startsWith("p.") || node.v === "bars.length" || node.v === "PX" || (node.v[0] === "_" && settled(node.v));
    if (node.k === "list") return node.items.every(fixed);
    return node.k === "call" && PLAIN_CALLS.has(node.f) && node.args.every(fixed);
  };
  const entries = [];
  const open = [];
  for (const line of lines.slice(first)) {
    const t = line.trim();
    const outer = open.length ? open[open.length - 1] : -1;
    const loop = LOOP_LINE.exec(t);
    const charge = CHARGE_LINE.exec(t);
    if (loop) {
      const bounds = readCode(`[${loop[2]}]`);
      if (!bounds || bounds.items.length !== 3 || !fixed(bounds)) break;
      entries.push(`[${outer}, ${loop[2]}]`);
      open.push(entries.length - 1);
    } else if (charge) {
      const windows = readCode(charge[1]);
      if (!windows || !fixed(windows)) break;
      entries.push(`[${outer}, ${charge[1]}]`);
    } else if (t.startsWith("}")) {
      open.pop();
    }
  }
  if (!entries.length) return lines;
  return [...lines.slice(0, first), `R.plan(LOOPS, bars.length, [${entries.join(", ")}]);`, ...lines.slice(first)];
}

// The deepest nesting of ( and [ in a text, strings and comments left out.
function deepest(text) {
  let most = 0;
  let depth = 0;
  for (const tok of codeTokens(text)) {
    if (tok.k !== "op") continue;
    if (tok.v === "(" || tok.v === "[") most = Math.max(most, ++depth);
    else if (tok.v === ")" || tok.v === "]") depth--;
  }
  return most;
}

// ---- Readings ------------------------------------------------------------------------------

const problemOf = (give, lines) => ({ why: give.why, key: give.key, values: give.values, line: give.line, ...(give.line > 0 ? { text: (lines[give.line - 1] ?? "").trim() } : {}) });

const refused = (give, lines) => ({ ok: false, reason: give.why, key: give.key, values: give.values, problems: [problemOf(give, lines)] });

// Names whose written units fold to a unit the seed does not hold yet.
function settled(cx) {
  const seed = new Map(cx.seed);
  let added = false;
  for (const [name, units] of cx.written) {
    // Written at least once with a free unit (a number, or nothing yet).
    if (!units.includes("F") && !units.includes("Z")) continue;
    const fold = units.reduce((a, u) => mergeUnits(a, u, true), undefined);
    if (fold === "F" || fold === "Z" || fold === "?" || seed.get(name) === fold) continue;
    seed.set(name, fold);
    added = true;
  }
  return added ? seed : null;
}

function convertOnce(source, opts, seed) {
  const text = clean(source);
  const lines = text.split("\n");
  const problems = prescan(text);
  if (problems.length) {
    return { answer: { ok: false, reason: CONVERT_SAID.notScript, key: CONVERT_SAID.notScript, values: null, problems: problems.map((p) => ({ ...p, text: (lines[p.line - 1] ?? "").trim() })) } };
  }
  const cx = conversionContext(versionOf(text), seed);
  try {
    readLines(cx, text);
    if (cx.kind === "strategy" && cx.entries.length === 0) throw new Give(CONVERT_SAID.noEntryLine, 0);
    if (cx.kind !== "strategy" && cx.lines.length === 0 && cx.marks.length === 0) throw new Give(CONVERT_SAID.nothingDrawnLine, 0);
    pricePane(cx);
    const body = cx.walk || opts.walk === true ? walk(cx) : columnBody(cx);
    const title = cx.title ?? (cx.kind === "strategy" ? "Converted strategy" : "Converted script");
    const key = keyOf(title, opts.key);
    const code = moduleText(cx, key, title, body);
    const kb = Math.ceil(new TextEncoder().encode(code).length / 1024);
    if (kb > ONE_FILE_KB) throw new Give(CONVERT_SAID.tooBig, 0, { kb, most: ONE_FILE_KB });
    if (deepest(code) > MAX_DEPTH) throw new Give(CONVERT_SAID.deep, 0);
    const answer = {
      ok: true,
      kind: cx.kind,
      key,
      title,
      overlay: cx.overlay,
      params: cx.params,
      code,
      settings: cx.kind === "strategy" ? cx.strategySettings : {},
      entries: cx.entries.length,
      exits: cx.exits.length,
      closes: cx.closes.length,
      dropped: [...new Set(cx.dropped)],
      ignored: cx.ignored,
      needsVolume: cx.volume,
    };
    return { answer, seed: settled(cx) };
  } catch (e) {
    if (!(e instanceof Give)) throw e;
    if (e.key === CONVERT_SAID.noEntryLine) return { answer: { ...refused(e, lines), reason: new Give(CONVERT_SAID.noEntry).why, key: CONVERT_SAID.noEntry }, refusal: true, seed: settled(cx) };
    if (e.key === CONVERT_SAID.nothingDrawnLine) return { answer: { ...refused(e, lines), reason: new Give(CONVERT_SAID.nothingDrawn).why, key: CONVERT_SAID.nothingDrawn }, refusal: true, seed: settled(cx) };
    return { answer: refused(e, lines), refusal: true, seed: settled(cx) };
  }
}

// On a price pane (an overlay, or a script that draws a price) a line or
// level of a written number is put in points.
function pricePane(cx) {
  const onPrice = cx.overlay || cx.lines.some((l) => l.unit === "P") || cx.levels.some((l) => l.unit === "P");
  if (!onPrice) return;
  const written = (code) => {
    const tree = readCode(code);
    return tree !== null && writtenValues(tree, cx) !== null;
  };
  for (const l of cx.lines) if (l.unit === "F" && written(l.values.code)) l.values.code = `R.points(${l.values.code}, PX)`;
  for (const l of cx.levels) if (l.unit === "F" && written(l.value)) l.value = `R.points(${l.value}, PX)`;
}

// Translates a script. Refusals are answers ({ok: false, ...}), never throws;
// an unexpected fault inside a reading is thrown to the caller.
export function convert(source, opts = {}) {
  let seed = new Map();
  for (let reading = 1; ; reading++) {
    const once = convertOnce(String(source ?? ""), opts, seed);
    if (!once.seed) return once.answer;
    if (reading === READINGS) {
      if (once.refusal) return once.answer;
      const give = new Give(CONVERT_SAID.chain, 0);
      return { ok: false, reason: give.why, key: give.key, values: null, problems: [{ why: give.why, key: give.key, values: null, line: 0 }] };
    }
    seed = once.seed;
  }
}
