// The lab's four ways in for a rule: the form that states it with boxes
// (and writes it as a Pine script), a pasted Pine script translated here, a
// pasted JavaScript module saved as it is, and the prompt that asks an
// assistant for a script. Every way ends in a module file in the indicators
// folder, found again and chosen.
//
// Wired by the lab's `attach` with the lab's own hands (finding the
// strategies again, choosing one, showing a tab).

import { t, tf } from "../core/i18n.js";
import { api } from "../core/data.js";
import { faNum } from "../core/fmt.js";
import { confirm } from "../widgets/ask.js";
import { up } from "../core/hooks.js";
import { blankSpec, blankCondition, startFrom, toPine, howManyConditions, byKey, BLOCKS, SOURCES, OPS, STARTS } from "./builder.js";
import { INTAKE_SAID as S, promptFor, moduleCheck, fromFile, refusalLines, addedNote } from "./intakerules.js";

// The code boxes' examples: code, shown as written in every language.
const PINE_EXAMPLE = [
  "//@version=5",
  'strategy("EMA cross", overlay=true)',
  'fast = input.int(10, "Fast", minval=2, maxval=60)',
  'slow = input.int(40, "Slow", minval=5, maxval=200)',
  "if ta.crossover(ta.ema(close, fast), ta.ema(close, slow))",
  '    strategy.entry("L", strategy.long)',
  "plot(ta.ema(close, fast))",
].join("\n");

const MODULE_EXAMPLE = [
  "export const STRATEGY = {",
  '  key: "my_rule",',
  '  label: "My rule",',
  "  overlay: true,",
  '  params: [{ key: "len", label: "Length", value: 20, min: 2, max: 200 }],',
  "  // bars are rows of t, o, h, l, c, v; p holds the parameters",
  "  build(bars, p) {",
  "    return { entries: [], closes: [], exits: [] };",
  "  },",
  "};",
].join("\n");

let lab = null;
let spec = blankSpec();

const byId = (id) => globalThis.document.getElementById(id);
const isolate = (text) => "\u2068" + text + "\u2069";

function el(tag, props = {}, kids = []) {
  const node = globalThis.document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "text") node.textContent = v;
    else if (k === "className") node.className = v;
    else if (k in node && typeof v !== "string") node[k] = v;
    else node.setAttribute(k, v);
  }
  node.append(...kids.filter(Boolean));
  return node;
}

// One line into a tab's output: an error, a plain note, or several plain lines.
function say(out, text, error = false) {
  if (!out) return;
  out.replaceChildren(el("div", { className: error ? "joberr" : "jobnote", text }));
}

function sayLines(out, lines, error = true) {
  if (!out) return;
  out.replaceChildren(el("div", { className: error ? "joberr" : "jobnote" }, lines.map((line) => el("div", { text: line }))));
}

const messageOf = (e) => (e && e.message ? e.message : String(e));
const whyOf = (e) => {
  try {
    return up.saidOf(e) || messageOf(e);
  } catch {
    return messageOf(e);
  }
};

// ---- The form ----------------------------------------------------------------------

const points = (text) => {
  const n = Number(String(text ?? "").trim() === "" ? NaN : text);
  return Number.isFinite(n) ? n : 0;
};

function kindSelect(side) {
  const select = el("select", { className: "bldKind" });
  const group = (label, items) => el("optgroup", { label: t(label) }, items);
  select.append(
    group(S.anIndicator, BLOCKS.map((b) => el("option", { value: `ind:${b.key}`, text: t(b.label) }))),
    group(S.thePrice, SOURCES.map((s) => el("option", { value: `price:${s.key}`, text: priceName(s) }))),
    el("option", { value: "number:", text: t(S.aNumber) }),
  );
  select.value = side?.kind === "ind" ? `ind:${side.name}` : side?.kind === "price" ? `price:${side.name}` : "number:";
  if (!select.value) select.value = "number:";
  return select;
}

// A price's name in the page's language; English keeps the bare label.
const priceName = (s) => {
  const said = t(s.word);
  return said === s.word ? s.label : said;
};

function sourceSelect(name) {
  const select = el("select", { className: "bldSrc" }, SOURCES.map((s) => el("option", { value: s.key, text: priceName(s) })));
  select.value = byKey(SOURCES, name) ? name : "close";
  return select;
}

const ARG_WORD = { Length: S.withLength, Offset: S.andOffset };

function operandControls(side) {
  const box = el("span", { className: "bldOperand" }, [kindSelect(side)]);
  if (side?.kind === "number" || !side) {
    box.append(el("input", { type: "number", className: "bldNum", step: "any", value: String(side?.value ?? 0) }));
  } else if (side.kind === "ind") {
    const b = byKey(BLOCKS, side.name);
    for (const a of b ? b.args : []) {
      if (ARG_WORD[a.label]) box.append(el("span", { className: "sub", text: t(ARG_WORD[a.label]) }));
      const v = side.args && Number(side.args[a.key]) ? side.args[a.key] : a.def;
      box.append(el("input", { type: "number", className: "bldArg", step: "1", min: String(a.min), max: String(a.max), title: t(a.label), value: String(v), "data-arg": a.key }));
    }
    if (b && b.src) box.append(el("span", { className: "sub", text: t(S.onPrice) }), sourceSelect(side.src));
  }
  return box;
}

function readOperand(box) {
  const [kind, name] = String(box.querySelector(".bldKind")?.value || "number:").split(":");
  if (kind === "price") return { kind: "price", name: name || "close" };
  if (kind === "ind") {
    const b = byKey(BLOCKS, name) || byKey(BLOCKS, "ema");
    const args = {};
    for (const a of b.args) {
      const input = box.querySelector(`[data-arg="${a.key}"]`);
      const v = points(input?.value);
      args[a.key] = v ? Math.round(v) : a.def;
    }
    const src = box.querySelector(".bldSrc")?.value;
    return { kind: "ind", name: b.key, src: byKey(SOURCES, src) ? src : "close", args };
  }
  return { kind: "number", value: points(box.querySelector(".bldNum")?.value) };
}

// Every row read again from its controls.
function readRows() {
  const rows = [...byId("bldWhen").querySelectorAll(".bldrow")];
  spec.when = rows.map((row) => {
    const [left, right] = row.querySelectorAll(".bldOperand");
    const op = byKey(OPS, row.querySelector(".bldOp")?.value) ? row.querySelector(".bldOp").value : "above";
    const bars = Math.round(points(row.querySelector(".bldBars")?.value)) || 3;
    const c = { left: readOperand(left), op, bars };
    if (byKey(OPS, op).pair) c.right = right ? readOperand(right) : { kind: "number", value: 0 };
    return c;
  });
}

function conditionRow(c, i) {
  const op = byKey(OPS, c.op) || byKey(OPS, "above");
  const select = el("select", { className: "bldOp" }, OPS.map((o) => el("option", { value: o.key, text: t(o.label) })));
  select.value = op.key;
  const gone = el("button", { type: "button", className: "x bldGone", title: t(S.remove), text: "\u00d7" });
  gone.addEventListener("click", () => {
    spec.when.splice(i, 1);
    drawForm();
  });
  const row = el("div", { className: "bldrow" }, [el("span", { className: "bldNo", text: faNum(i + 1) }), el("span", { className: "sub", text: t(S.when) }), operandControls(c.left), select]);
  if (op.pair) row.append(operandControls(c.right ?? { kind: "number", value: 0 }));
  else {
    row.append(
      el("input", { type: "number", className: "bldBars", min: "1", max: "200", step: "1", value: String(c.bars || 3) }),
      el("span", { className: "sub", text: t(S.bars) }),
    );
  }
  row.append(gone);
  return row;
}

// A rule as it starts: its title in the page's language, as the person
// would have named it.
function started(rule) {
  rule.title = t(rule.title);
  return rule;
}

export function drawForm() {
  const starts = byId("bldStarts");
  if (!starts) return;
  starts.replaceChildren(
    ...STARTS.map((s) => {
      const b = el("button", { type: "button", className: "chip", text: t(s.label), "data-start": s.key });
      b.addEventListener("click", () => {
        spec = started(startFrom(s.key));
        fillExits();
        drawForm();
      });
      return b;
    }),
  );
  const when = byId("bldWhen");
  when.replaceChildren(...(spec.when.length ? spec.when.map(conditionRow) : [el("p", { className: "sub bldNone", text: t(S.noCondition) })]));
  byId("bldCount").textContent = tf(S.counted, { n: faNum(howManyConditions().toLocaleString("en-US")) });
  for (const b of byId("bldSide").querySelectorAll("[data-side]")) b.classList.toggle("on", b.dataset.side === spec.side);
  byId("bldPine").value = toPine(spec);
}

// The title, exit boxes, checkbox and side from the rule.
function fillExits() {
  byId("bldTitle").value = spec.title;
  byId("bldStop").value = String(spec.exit.stop);
  byId("bldTarget").value = String(spec.exit.target);
  byId("bldTrail").value = String(spec.exit.trail);
  byId("bldOpposite").checked = Boolean(spec.exit.opposite);
}

function wireForm() {
  byId("bldAdd").addEventListener("click", () => {
    spec.when.push(blankCondition());
    drawForm();
  });
  for (const b of byId("bldSide").querySelectorAll("[data-side]")) {
    b.addEventListener("click", () => {
      spec.side = b.dataset.side;
      drawForm();
    });
  }
  const exit = (id, key) =>
    byId(id).addEventListener("input", (e) => {
      spec.exit[key] = points(e.target.value);
      drawForm();
    });
  exit("bldStop", "stop");
  exit("bldTarget", "target");
  exit("bldTrail", "trail");
  byId("bldOpposite").addEventListener("change", (e) => {
    spec.exit.opposite = e.target.checked;
    drawForm();
  });
  byId("bldTitle").addEventListener("input", (e) => {
    spec.title = e.target.value;
    byId("bldPine").value = toPine(spec);
  });
  const when = byId("bldWhen");
  // A kind or operator changed: the row's controls change, so it is drawn again.
  when.addEventListener("change", (e) => {
    readRows();
    if (e.target.matches(".bldKind, .bldOp")) drawForm();
    else byId("bldPine").value = toPine(spec);
  });
  when.addEventListener("input", (e) => {
    if (e.target.matches("input")) {
      readRows();
      byId("bldPine").value = toPine(spec);
    }
  });
  const copy = byId("bldCopy");
  copy.addEventListener("click", async () => {
    try {
      await globalThis.navigator.clipboard.writeText(toPine(spec));
    } catch {
      // The clipboard may refuse; the script is in the box below.
    }
    copy.textContent = t(S.copied);
    setTimeout(() => (copy.textContent = t(S.copyPine)), 1600);
  });
  byId("bldAddStrategy").addEventListener("click", () => addFromForm());
  fillExits();
}

async function addFromForm() {
  const out = byId("bldOut");
  if (!spec.when.length) return say(out, t(S.needOne), true);
  const text = toPine(spec);
  byId("labSrc").value = text;
  const added = await convertPasted({ keepBox: true });
  if (added) say(out, t(S.added));
}

// ---- A pasted Pine script ------------------------------------------------------------

let P = null;
const pine = async () => (P ??= await import("../pine/pine.js"));

async function filesHere() {
  const listing = await api.customIndicators();
  return (Array.isArray(listing?.files) ? listing.files : []).map((f) => f && f.file).filter((f) => typeof f === "string");
}

// Asks whether to replace the module of that title or keep both.
function askReplace(title, keepLabel) {
  return confirm({
    title: `${t(S.already)} "${isolate(title)}"`,
    body: t(S.replaceBody),
    ok: t(S.replaceIt),
    cancel: t(keepLabel),
  });
}

// Translates the Pine box and saves it as a strategy; whether it was added.
export async function convertPasted({ keepBox = false } = {}) {
  const out = byId("labConvOut");
  const box = byId("labSrc");
  const source = box.value;
  if (!source.trim()) {
    say(out, t(S.nothing), true);
    return false;
  }
  let result;
  try {
    result = (await pine()).convert(source);
  } catch (e) {
    result = { ok: false, reason: messageOf(e), problems: [] };
  }
  if (!result?.ok) {
    sayLines(out, refusalLines(result));
    return false;
  }
  if (result.kind !== "strategy") {
    say(out, t(S.indicator), true);
    return false;
  }
  const files = await filesHere();
  let replace = false;
  if (files.includes(`${result.key}.js`)) {
    replace = await askReplace(result.title, S.keepBoth);
    if (!replace) result = P.convert(source, { key: P.freeKey(result.key, files) });
  }
  const file = `${result.key}.js`;
  // A replacement is written over the old file in one step: a save that is
  // refused leaves the old module whole.
  await api.customIndicators({ save: file, text: result.code, replace });
  await lab.rediscover();
  lab.pick(result.key);
  if (lab.chosenKey() !== result.key) {
    let why = result.key;
    try {
      const mod = await import(lab.address(file));
      if (!mod?.STRATEGY) why = t(S.noStrategy);
    } catch (e) {
      why = messageOf(e);
    }
    say(out, tf(S.notLoading, { why }), true);
    return false;
  }
  const line = el("div", { className: "jobnote" });
  line.innerHTML = addedNote(result);
  out.replaceChildren(line);
  if (!keepBox) box.value = "";
  lab.showTab("run");
  return true;
}

// ---- A pasted JavaScript module ----------------------------------------------------------

export async function addModule() {
  const out = byId("jsOut");
  const text = byId("jsCode").value;
  const checked = moduleCheck(text);
  if (checked.error) return say(out, t(checked.error), true);
  const file = `${checked.key}.js`;
  try {
    const files = await filesHere();
    let replace = false;
    if (files.includes(file)) {
      replace = await askReplace(checked.key, S.keepOld);
      if (!replace) return say(out, t(S.keptOld));
    }
    await api.customIndicators({ save: file, text, replace });
    await lab.rediscover();
    const found = fromFile(lab.strategies(), file, checked.key);
    if (!found) throw new Error(t(S.noStrategy));
    lab.pick(found.key);
    say(out, tf(S.addedJs, { title: isolate(String(found.label ?? found.key)) }));
  } catch (e) {
    say(out, tf(S.didNotLoad, { why: whyOf(e) }), true);
  }
}

// ---- The prompt -------------------------------------------------------------------------

export function drawPrompt() {
  const box = byId("labPrompt");
  if (box) box.value = promptFor(byId("labIdea")?.value);
}

async function copyPrompt() {
  const button = byId("labPromptCopy");
  const box = byId("labPrompt");
  drawPrompt();
  const clip = globalThis.navigator?.clipboard;
  if (!clip || typeof clip.writeText !== "function") {
    box.select();
    globalThis.document.execCommand?.("copy");
    return;
  }
  try {
    await clip.writeText(box.value);
    button.textContent = t(S.copied);
    setTimeout(() => (button.textContent = t(S.copyPrompt)), 1600);
  } catch {
    box.focus();
    box.select();
  }
}

// ---- Wiring ---------------------------------------------------------------------------------

// `hands`: {rediscover, pick, chosenKey, strategies, showTab, address}.
export function attachIntake(hands) {
  lab = hands;
  if (!byId("bldWhen")) return;
  spec = started(spec);
  byId("labSrc").placeholder = PINE_EXAMPLE;
  byId("jsCode").placeholder = MODULE_EXAMPLE;
  wireForm();
  drawForm();
  byId("labConvert").addEventListener("click", async (e) => {
    e.currentTarget.disabled = true;
    try {
      await convertPasted();
    } catch (err) {
      say(byId("labConvOut"), whyOf(err), true);
    } finally {
      byId("labConvert").disabled = false;
    }
  });
  byId("jsAdd").addEventListener("click", () => addModule());
  byId("labIdea").addEventListener("input", drawPrompt);
  byId("labPromptCopy").addEventListener("click", () => copyPrompt());
  drawPrompt();
}

