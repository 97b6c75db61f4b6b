// The number-entry rules of every number field: Persian and Arabic-Indic
// digits, the Arabic decimal separator, a decimal comma and pasted figures
// with thousands separators all end up as the plain number the field can
// hold. The listeners are installed when this module is first evaluated.
//
// A typed comma is first taken as a decimal point; the field keeps a "comma
// mark" until it is clear whether that comma separated thousands (1,500 is
// 1500) or decimals (1,5 is 1.5): a point typed after three digits, a second
// comma, or leaving the field settles it.

// ---- Pure rules ------------------------------------------------------------

const FA_DIGITS = /[\u06f0-\u06f9]/g;
const AR_DIGITS = /[\u0660-\u0669]/g;

export function asciiDigits(text) {
  return String(text)
    .replace(FA_DIGITS, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(AR_DIGITS, (d) => String(d.charCodeAt(0) - 0x0660));
}

const SCIENTIFIC = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)[eE][+-]?\d+$/;

// Pasted text read as a number, or null when it holds no digit: Persian
// digits, accounts-style parentheses, a comma or a dot as the thousands
// separator or the decimal mark, as a person would mean them.
export function readPasted(text) {
  let s = asciiDigits(text).replace(/\u066b/g, ".").replace(/\u066c/g, "");
  s = s.replace(/[\u2212\u2012\u2013\ufe63\uff0d]/g, "-");
  s = s.replace(/[\s\u061c\u200b-\u200f\u202a-\u202e\u2066-\u2069]/g, "");
  s = s.replace(/[/\u060c]/g, ".");
  if (SCIENTIFIC.test(s)) return s.replace(/^\+/, "");
  const parenthesised = /^\(.*\)$/.test(s);
  const commas = (s.match(/,/g) || []).length;
  if (commas === 0 && /^[+-]?\d{1,3}(?:\.\d{3}){2,}$/.test(s)) s = s.replace(/\./g, "");
  if (commas === 1) {
    const at = s.indexOf(",");
    const thousands = /^\d{3}(?!\d)/.test(s.slice(at + 1));
    const zerosBefore = /^[+-]?0*$/.test(s.slice(0, at));
    s = !thousands || zerosBefore ? s.replace(/\./g, "").replace(",", ".") : s.replace(/,/g, "");
  } else {
    s = s.replace(/,/g, "");
  }
  const firstFigure = s.search(/[\d.]/);
  const minus = s.indexOf("-");
  const negative = parenthesised || (minus >= 0 && (firstFigure < 0 || minus < firstFigure));
  let kept = s.replace(/[^\d.]/g, "");
  const point = kept.indexOf(".");
  if (point >= 0) kept = kept.slice(0, point + 1) + kept.slice(point + 1).replace(/\./g, "");
  kept = kept.replace(/\.$/, "");
  if (!/\d/.test(kept)) return null;
  return (negative ? "-" : "") + kept;
}

// What one typed text does to a number field, before the browser applies
// it. `value` is the field's value, `marked` its comma mark. The answer:
// null: the browser types it as it is;
// {drop: true}: nothing is typed (`unmark` and `value` may still change);
// {insert, value?, mark?, unmark?}: the browser's typing is replaced by
// `insert` at the caret, after the field's value becomes `value` when given.
// `input` (only with drop) says the value changed and an input event is due.
const POINT = new Set([".", "\u066b"]);
const COMMA = new Set([",", "\u060c", "/"]);
const SPECIAL = /[\u06f0-\u06f9\u0660-\u0669\u066b\u066c/\u060c,]/;
const THOUSAND_GROUP = /^-?\d+\.\d{3}$/;

export function typed(text, value, marked) {
  if (POINT.has(text)) {
    if (marked && THOUSAND_GROUP.test(value)) return { insert: ".", value: value.replace(".", ""), unmark: true };
    if (text === ".") return marked ? { unmark: true } : null;
  }
  if (COMMA.has(text) && !marked && /^-?[1-9]\d{0,2}\.\d{3}$/.test(value)) {
    return { insert: ".", value: value.replace(".", "") };
  }
  const unmark = POINT.has(text) && marked;
  if (!SPECIAL.test(text)) return unmark ? { unmark: true } : null;
  if (COMMA.has(text) && marked && THOUSAND_GROUP.test(value)) {
    return { drop: true, value: value.replace(".", ""), unmark: true, input: true };
  }
  let hasPoint = value.includes(".");
  let commaPoint = false;
  let out = "";
  for (const ch of asciiDigits(text)) {
    if (COMMA.has(ch)) {
      if (!hasPoint) {
        out += ".";
        hasPoint = commaPoint = true;
      }
    } else if (ch === "\u066b") {
      out += ".";
      hasPoint = true;
    } else if (ch !== "\u066c") {
      out += ch;
    }
  }
  if (!out) return { drop: true, unmark };
  return { insert: out, mark: commaPoint && !/^-?0*$/.test(value), unmark };
}

// The value a comma mark settles to when the field is left or stepped: a
// point followed by exactly three digits was a thousands separator.
export function settled(value) {
  return THOUSAND_GROUP.test(value) ? value.replace(".", "") : value;
}

// ---- Listeners ---------------------------------------------------------------

const commaMarked = new WeakSet();

const isNumberField = (el) => el?.tagName === "INPUT" && el.type === "number";

function sendInput(field) {
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

// Text in at the caret as if typed; where the browser will not, at the end.
// (A number field's value may read the same after a good insertion: "1."
// reads as "1" until a digit follows the point.)
function insert(field, text) {
  let done = false;
  try {
    done = globalThis.document.execCommand("insertText", false, text);
  } catch {
    done = false;
  }
  if (!done) {
    field.value += text;
    sendInput(field);
  }
}

function onBeforeInput(e) {
  const field = e.target;
  if (!isNumberField(field) || e.inputType !== "insertText" || !e.data) return;
  const said = typed(e.data, field.value, commaMarked.has(field));
  if (!said) return;
  if (said.unmark) commaMarked.delete(field);
  if (said.insert === undefined && !said.drop) return;
  e.preventDefault();
  if (said.value !== undefined) field.value = said.value;
  if (said.drop) {
    if (said.input) sendInput(field);
    return;
  }
  if (said.mark) commaMarked.add(field);
  insert(field, said.insert);
}

function settle(e) {
  const field = e.target;
  if (!isNumberField(field) || !commaMarked.has(field)) return;
  commaMarked.delete(field);
  const value = settled(field.value);
  if (value === field.value) return;
  field.value = value;
  sendInput(field);
}

function onPaste(e) {
  const field = e.target;
  if (!isNumberField(field)) return;
  const number = readPasted(e.clipboardData?.getData("text/plain") ?? "");
  if (number === null) return;
  e.preventDefault();
  commaMarked.delete(field);
  field.value = number;
  sendInput(field);
}

// On the window in the capture phase, so every page module's own `change`
// listener reads the settled value.
if (globalThis.document) {
  addEventListener("beforeinput", onBeforeInput, true);
  addEventListener("change", settle, true);
  addEventListener("numstep", settle, true);
  addEventListener("paste", onPaste, true);
}
