// Questions asked in the page instead of the browser's own boxes: one
// yes-or-no, one-of-two-ways or one-line-text question at a time, answered
// through a promise. The markup is built on first use and kept.
import { t } from "../core/i18n.js";

const doc = () => globalThis.document;

let box = null;
let pending = null; // {resolve, text}: the question shown
let opener = null;
let waiting = [];
let pressedOnBackdrop = false;
// The answer of the second way of a question that offers two.
const OTHER = "other";

const $ = (id) => doc().getElementById(id);

// Focus left in one of these is not pulled into the question.
const LEAVE_BE = "#crash, #stopped, #toast, #tooltip, .optlist, #deployOffer";

function build() {
  if (box) return box;
  const d = doc();
  box = d.createElement("div");
  box.id = "ask";
  box.className = "ask";
  box.hidden = true;
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  box.setAttribute("aria-labelledby", "askTitle");
  box.innerHTML =
    '<div class="sheet"><header><b id="askTitle"></b><button type="button" id="askX" class="x">\u2715</button></header>' +
    '<div class="askbody"><p id="askBody"></p><input id="askInput"><div id="askChips" class="askchips"></div></div>' +
    '<footer><button type="button" id="askOk" class="primary"></button><button type="button" id="askOther" class="chip" hidden></button>' +
    '<button type="button" id="askNo" class="chip"></button></footer></div>';
  d.body.append(box);
  $("askX").setAttribute("aria-label", t("Close"));
  $("askX").addEventListener("click", () => finish(null));
  $("askNo").addEventListener("click", () => finish(null));
  $("askOther").addEventListener("click", () => finish(OTHER));
  $("askOk").addEventListener("click", () => finish(pending?.text ? $("askInput").value : true));
  box.addEventListener("mousedown", (e) => {
    pressedOnBackdrop = e.target === box;
    // Only fields, buttons and tabbable parts take the focus.
    if (!e.target.closest("input, textarea, button, select, [tabindex]")) e.preventDefault();
  });
  box.addEventListener("click", (e) => {
    if (e.target === box && pressedOnBackdrop) finish(null);
    pressedOnBackdrop = false;
  });
  box.addEventListener("keydown", keyInside);
  addEventListener("keydown", keyOutside, true);
  return box;
}

function displayed(el) {
  return el.checkVisibility() && !el.disabled;
}

function focusFirst() {
  const input = $("askInput");
  if (!input.hidden) {
    input.focus();
    input.select();
  } else if ($("askOk").classList.contains("danger")) {
    $("askNo").focus();
  } else {
    $("askOk").focus();
  }
}

// Tab and Shift+Tab go round the question's own buttons and fields.
function cycle(back) {
  const stops = [...box.querySelectorAll("button, input, textarea, select, [tabindex]")].filter(
    (el) => displayed(el) && el.tabIndex >= 0,
  );
  if (stops.length === 0) return;
  const at = stops.indexOf(doc().activeElement);
  const next = at < 0 ? 0 : (at + (back ? -1 : 1) + stops.length) % stops.length;
  stops[next].focus();
}

function keyInside(e) {
  // No key pressed in the question reaches the page's own key handling.
  e.stopPropagation();
  if (!pending) return;
  if (e.key === "Escape") {
    e.preventDefault();
    finish(null);
  } else if (e.key === "Tab") {
    e.preventDefault();
    cycle(e.shiftKey);
  } else if (e.key === "Enter" && e.target.id === "askInput") {
    e.preventDefault();
    $("askOk").click();
  }
}

// A key with the focus outside the question, seen before any other handler.
function keyOutside(e) {
  if (!pending) return;
  const target = e.target;
  if (target?.nodeType === 1 && (box.contains(target) || target.closest(LEAVE_BE))) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === "Escape") finish(null);
  else focusFirst();
}

function finish(answer) {
  if (!pending) return;
  const { resolve, text } = pending;
  pending = null;
  box.hidden = true;
  const back = opener;
  opener = null;
  if (back?.isConnected && typeof back.focus === "function") {
    let top = back;
    while (top.parentElement && top.parentElement !== doc().body) top = top.parentElement;
    top.inert = false;
    try {
      back.focus({ preventScroll: true });
    } catch {
      // The element can no longer take the focus.
    }
  }
  resolve(answer === null ? (text ? null : false) : answer);
  const after = waiting;
  waiting = [];
  for (const fn of after) {
    try {
      fn();
    } catch (e) {
      console.error(e);
    }
  }
}

// The body: its sentence, then the name in bold (`strong`), then what
// follows (`after`), set apart from the name by `between` (a space when not
// given; a separator that brings its own spacing replaces it).
function fillBody(o) {
  const body = $("askBody");
  body.textContent = "";
  if (!o.body) {
    body.hidden = true;
    return;
  }
  body.hidden = false;
  body.append(String(o.body));
  if (o.strong) {
    const b = doc().createElement("b");
    b.textContent = String(o.strong);
    body.append(" ", b);
  }
  if (o.after) body.append(o.strong && o.between ? String(o.between) : " ", String(o.after));
}

// A fresh text field, so no handler a caller added to the last one stays.
function freshInput(o, text) {
  const input = doc().createElement("input");
  input.id = "askInput";
  input.type = "text";
  input.spellcheck = false;
  input.autocomplete = "off";
  if (o.code) {
    input.dir = "ltr";
    input.style.textAlign = "left";
  }
  if (text) {
    input.value = o.value ?? "";
    input.placeholder = o.placeholder ?? "";
  } else {
    input.hidden = true;
  }
  $("askInput").replaceWith(input);
  return input;
}

function fillChips(o, text, input) {
  const row = $("askChips");
  row.textContent = "";
  const words = text && Array.isArray(o.chips) ? o.chips : [];
  row.hidden = words.length === 0;
  if (row.hidden) return;
  if (o.chipsSay) {
    const say = doc().createElement("span");
    say.textContent = String(o.chipsSay);
    row.append(say);
  }
  for (const word of words) {
    const chip = doc().createElement("button");
    chip.type = "button";
    chip.className = "askchip";
    chip.textContent = String(word);
    chip.addEventListener("click", () => {
      input.value = String(word);
      input.focus();
    });
    row.append(chip);
  }
}

function show(o = {}, text) {
  build();
  // A question already shown ends as cancelled first.
  if (pending) finish(null);
  return new Promise((resolve) => {
    pending = { resolve, text };
    opener = doc().activeElement;
    $("askTitle").textContent = String(o.title ?? "");
    fillBody(o);
    const input = freshInput(o, text);
    fillChips(o, text, input);
    const ok = $("askOk");
    ok.textContent = o.ok ?? t("Yes");
    ok.classList.toggle("danger", Boolean(o.danger));
    $("askNo").textContent = o.cancel ?? t("Never mind");
    const other = $("askOther");
    other.hidden = !o.other;
    other.textContent = o.other ? String(o.other) : "";
    box.inert = false;
    box.hidden = false;
    focusFirst();
  });
}

// Resolves true when confirmed, false for every other ending.
export function confirm(options) {
  return show({ ...options, other: null }, false);
}

// A question with two ways forward (`ok` and `other`) and a way out:
// resolves "ok", "other", or null for every other ending.
export async function choose(options) {
  const answer = await show(options, false);
  return answer === true ? "ok" : answer === OTHER ? OTHER : null;
}

// Resolves the field's text as typed when confirmed, null otherwise.
export function text(options) {
  return show({ ...options, other: null }, true);
}

export function isUp() {
  return pending !== null;
}

// Runs `fn` now when no question is shown, else once it is answered.
export function whenClear(fn) {
  if (!pending) fn();
  else waiting.push(fn);
}

// Ends the question shown as cancelled; with `drop`, the functions waiting
// for it are forgotten first.
export function dismiss(drop = false) {
  if (drop) waiting = [];
  if (pending) finish(null);
}
