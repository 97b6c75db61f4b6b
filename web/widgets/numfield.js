// Every number field of the page behaves the same way: small up and down
// spin buttons that repeat while held, optionally a slider rail beside the
// field, and a plain-language hint under a field whose value the browser
// finds invalid. The number-entry rules (numentry.js) come with it.
import "./numentry.js";
import { t, tf } from "../core/i18n.js";
import { faNum } from "../core/fmt.js";

// ---- Pure rules ------------------------------------------------------------

// The step of a field as its text: `data-step`, else `step`, when that reads
// as a number above zero; else "1" (so step="any" steps by 1).
export function stepText(dataStep, step) {
  for (const text of [dataStep, step]) {
    if (text == null) continue;
    const v = Number(String(text).trim());
    if (String(text).trim() !== "" && Number.isFinite(v) && v > 0) return String(text).trim();
  }
  return "1";
}

// Digits kept after a step: those after the point in the step as written.
export function decimalsOf(step) {
  const m = /\.(\d+)/.exec(String(step));
  return m ? m[1].length : 0;
}

const readNumber = (text) => (text == null || String(text).trim() === "" ? null : Number(text));

// The value after one step up (dir 1) or down (dir -1), as the text to
// write, or null when the value does not read as a number. An empty field
// steps from its minimum (0 without one); the result stays within min and
// max and keeps the step's decimals, so 0.1 + 0.01 is 0.11.
export function stepped({ value, min, max, step = "1", dir = 1 }) {
  const low = readNumber(min);
  const high = readNumber(max);
  const current = String(value ?? "").trim() === "" ? (Number.isFinite(low) ? low : 0) : Number(value);
  if (!Number.isFinite(current)) return null;
  const decimals = decimalsOf(step);
  let next = current + dir * Number(step);
  if (Number.isFinite(low) && next < low) next = low;
  if (Number.isFinite(high) && next > high) next = high;
  return next.toFixed(decimals);
}

const HINT_SAID = {
  badInput: "That needs to be a number.",
  rangeUnderflow: "It cannot be less than {min}.",
  rangeOverflow: "It cannot be more than {max}.",
  stepMismatch: "It has to go up in steps of {step}.",
};

// The hint for the first validity problem that has one, or null. `validity`
// is shaped like the browser's ValidityState; figures in Persian digits in
// Persian.
export function hintFor(validity, { min, max, step } = {}) {
  for (const problem of ["badInput", "rangeUnderflow", "rangeOverflow", "stepMismatch"]) {
    if (validity?.[problem]) {
      return tf(HINT_SAID[problem], { min: faNum(min ?? ""), max: faNum(max ?? ""), step: faNum(step ?? "") });
    }
  }
  return null;
}

// Right to left when the text's first letter (Latin, Hebrew or Arabic
// script) is from Hebrew onwards.
export function directionOf(text) {
  const first = /[A-Za-z\u0590-\u08ff\ufb1d-\ufefc]/.exec(String(text));
  return first && first[0].charCodeAt(0) >= 0x0590 ? "rtl" : "ltr";
}

// ---- Dressing ------------------------------------------------------------------

const HOLD_WAIT = 380;
const HOLD_EVERY = 60;
const doc = () => globalThis.document;

const isNumberField = (el) => el?.tagName === "INPUT" && el.type === "number";

function chevron(path) {
  return (
    '<svg viewBox="0 0 10 6" width="10" height="6" aria-hidden="true">' +
    `<path d="${path}" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>`
  );
}

function send(field, type) {
  field.dispatchEvent(new Event(type, { bubbles: true }));
}

function stepField(field, dir) {
  if (field.disabled || field.readOnly) return;
  send(field, "numstep");
  const next = stepped({
    value: field.value,
    min: field.getAttribute("min"),
    max: field.getAttribute("max"),
    step: stepText(field.dataset.step, field.getAttribute("step")),
    dir,
  });
  if (next === null) return;
  field.value = next;
  send(field, "input");
  send(field, "change");
}

// Pressing steps once; held, it steps again after 380 ms and then every
// 60 ms until the pointer lets go, leaves the button or the window loses
// focus.
function holdable(button, field, dir) {
  let wait = null;
  let every = null;
  const stop = () => {
    clearTimeout(wait);
    clearInterval(every);
    wait = every = null;
    removeEventListener("pointerup", stop);
    removeEventListener("pointercancel", stop);
    removeEventListener("blur", stop);
  };
  button.addEventListener("mousedown", (e) => e.preventDefault());
  button.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    stop();
    stepField(field, dir);
    wait = setTimeout(() => {
      every = setInterval(() => stepField(field, dir), HOLD_EVERY);
    }, HOLD_WAIT);
    addEventListener("pointerup", stop);
    addEventListener("pointercancel", stop);
    addEventListener("blur", stop);
  });
  button.addEventListener("pointerleave", stop);
}

function spinButton(kind, label, path) {
  const button = doc().createElement("button");
  button.type = "button";
  button.className = kind;
  button.tabIndex = -1;
  button.setAttribute("aria-label", label);
  button.innerHTML = chevron(path);
  return button;
}

function dressable(field) {
  return (
    isNumberField(field) &&
    !field.hasAttribute("data-spun") &&
    !field.hasAttribute("data-nospin") &&
    !field.closest(".stepper") &&
    field.isConnected
  );
}

function dress(field) {
  if (!dressable(field)) return;
  field.setAttribute("data-spun", "1");
  const d = doc();
  const wrap = d.createElement("span");
  wrap.className = "numfield";
  wrap.dir = "ltr";
  if (field.style.width) {
    wrap.style.width = field.style.width;
    field.style.width = "";
  }
  field.replaceWith(wrap);
  const spin = d.createElement("span");
  spin.className = "numspin";
  const up = spinButton("numup", t("More"), "M1 5 L5 1 L9 5");
  const down = spinButton("numdown", t("Less"), "M1 1 L5 5 L9 1");
  spin.append(up, down);
  wrap.append(field, spin);
  holdable(up, field, 1);
  holdable(down, field, -1);

  const min = readNumber(field.getAttribute("min"));
  const max = readNumber(field.getAttribute("max"));
  if (!field.hasAttribute("data-rail") || !Number.isFinite(min) || !Number.isFinite(max) || !(max > min)) return;
  const row = d.createElement("span");
  row.className = "numrow";
  const rail = d.createElement("input");
  rail.type = "range";
  rail.className = "numrail";
  rail.min = String(min);
  rail.max = String(max);
  rail.step = field.dataset.step || field.getAttribute("step") || "1";
  rail.tabIndex = -1;
  rail.setAttribute("aria-hidden", "true");
  wrap.replaceWith(row);
  row.append(rail, wrap);
  const follow = () => {
    if (field.value !== "") rail.value = field.value;
    paintSlider(rail);
  };
  rail.addEventListener("input", (e) => {
    e.stopPropagation();
    field.value = rail.value;
    send(field, "input");
    send(field, "change");
    paintSlider(rail);
  });
  rail.addEventListener("change", (e) => e.stopPropagation());
  field.addEventListener("input", follow);
  field.addEventListener("change", follow);
  follow();
}

export function dressAll(root = doc()) {
  if (isNumberField(root)) dress(root);
  for (const field of root.querySelectorAll?.('input[type="number"]') ?? []) dress(field);
}

// A range input's filled fraction in `--at`; in right to left the fill
// runs from the right (class `rtl`).
export function paintSlider(rail) {
  if (!rail) return;
  const min = readNumber(rail.min) ?? 0;
  const max = readNumber(rail.max) ?? 100;
  const value = Number(rail.value);
  const f = max > min ? (value - min) / (max - min) : 0;
  const rtl = getComputedStyle(rail).direction === "rtl";
  rail.classList.toggle("rtl", rtl);
  rail.style.setProperty("--at", String(rtl ? 1 - f : f));
}

// ---- The hint ----------------------------------------------------------------

let hint = null;
let hintFor_ = null;

function hintEl() {
  if (hint) return hint;
  hint = doc().createElement("div");
  hint.id = "numhint";
  hint.hidden = true;
  hint.setAttribute("role", "status");
  doc().body.append(hint);
  return hint;
}

function showHint(field, text) {
  const el = hintEl();
  el.textContent = text;
  el.dir = directionOf(text);
  el.hidden = false;
  if (hintFor_ && hintFor_ !== field) hintFor_.classList.remove("numbad");
  hintFor_ = field;
  field.classList.add("numbad");
  const box = field.getBoundingClientRect();
  const size = el.getBoundingClientRect();
  let left = box.left + box.width / 2 - size.width / 2;
  left = Math.max(6, Math.min(left, innerWidth - 6 - size.width));
  let top = box.bottom + 8;
  if (top + size.height > innerHeight) top = Math.max(6, box.top - 8 - size.height);
  el.style.left = `${Math.round(left)}px`;
  el.style.top = `${Math.round(top)}px`;
}

function hideHint() {
  if (hint) hint.hidden = true;
  hintFor_?.classList.remove("numbad");
  hintFor_ = null;
}

function onInput(e) {
  const field = e.target;
  if (!isNumberField(field)) return;
  if (!field.validity.valid) {
    const text = hintFor(field.validity, {
      min: field.getAttribute("min"),
      max: field.getAttribute("max"),
      step: field.getAttribute("step"),
    });
    if (text) {
      showHint(field, text);
      return;
    }
  }
  if (hintFor_ === field) hideHint();
}

function onPress(e) {
  if (!hintFor_) return;
  if (hintFor_.contains(e.target) || e.target.closest?.(".numfield")) return;
  hideHint();
}

let started = false;

// Dresses every number field now and every one added later, and installs
// the hint's listeners.
export function init() {
  if (started) return;
  started = true;
  const d = doc();
  dressAll(d);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) if (node.nodeType === 1) dressAll(node);
    }
  }).observe(d.body, { childList: true, subtree: true });
  d.addEventListener("input", onInput);
  d.addEventListener("focusout", (e) => {
    if (e.target === hintFor_) hideHint();
  });
  d.addEventListener("pointerdown", onPress, true);
  addEventListener("resize", hideHint);
}
