// The segmented control: a select marked `data-seg` with two to four options
// is shown as a row of buttons where they fit on one line in its parent, and
// as the ordinary select where they do not. The select stays the one source
// of truth; a choice sets its index and sends `input` and `change` from it.

const WAIT = 60;

let attached = false;
let watcher = null;
let timer = null;
// The width each select's control wanted at its last measurement.
const wanted = new WeakMap();

const doc = () => globalThis.document;

function takesPart(select) {
  return (
    select?.tagName === "SELECT" &&
    select.hasAttribute("data-seg") &&
    !select.multiple &&
    (select.size || 0) <= 1 &&
    select.options.length >= 2 &&
    select.options.length <= 4
  );
}

// The control right after a select, when it is that select's.
function controlOf(select) {
  const next = select.nextElementSibling;
  return next?.classList.contains("segsel") ? next : null;
}

function build(select) {
  const control = doc().createElement("div");
  control.className = "segsel";
  control.setAttribute("role", "radiogroup");
  const label = select.getAttribute("aria-label");
  if (label) control.setAttribute("aria-label", label);
  [...select.options].forEach((option, i) => {
    const button = doc().createElement("button");
    button.type = "button";
    button.className = "segbtn";
    button.setAttribute("role", "radio");
    button.dataset.i = String(i);
    button.textContent = option.text.trim();
    if (option.title) button.title = option.title;
    control.append(button);
  });
  return control;
}

function showState(select, control) {
  const disabled = select.disabled;
  control.classList.toggle("off", disabled);
  for (const button of control.querySelectorAll(".segbtn")) {
    const i = Number(button.dataset.i);
    const on = i === select.selectedIndex;
    button.classList.toggle("on", on);
    button.setAttribute("aria-checked", on ? "true" : "false");
    button.tabIndex = on ? 0 : -1;
    button.disabled = disabled || Boolean(select.options[i]?.disabled);
  }
}

function remove(select, control) {
  control.remove();
  select.classList.remove("seghidden");
}

function roomOf(select) {
  const parent = select.parentElement;
  if (!parent) return 0;
  const css = getComputedStyle(parent);
  return parent.clientWidth - parseFloat(css.paddingLeft || 0) - parseFloat(css.paddingRight || 0);
}

// The control's natural width on one line.
function naturalWidth(select, control) {
  const kept = control.style.cssText;
  control.style.width = "max-content";
  control.style.maxWidth = "none";
  control.style.flex = "none";
  const width = control.getBoundingClientRect().width;
  control.style.cssText = kept;
  wanted.set(select, width);
  return width;
}

export function dressOne(select) {
  if (!takesPart(select)) return "not marked";
  const room = roomOf(select);
  if (!(room > 0)) return "not measurable";
  let control = controlOf(select);
  if (!control) {
    control = build(select);
    select.classList.add("seghidden");
    select.after(control);
  }
  showState(select, control);
  if (naturalWidth(select, control) > room) {
    remove(select, control);
    return "too wide";
  }
  return "drawn";
}

export function dress(root = doc()) {
  return [...root.querySelectorAll("select[data-seg]")].map((select) => [
    select.id || select.name || "?",
    dressOne(select),
  ]);
}

// A control that no longer matches its select goes before the select is
// dressed again.
function redress() {
  clearTimeout(timer);
  timer = null;
  watcher?.disconnect();
  try {
    for (const select of doc().querySelectorAll("select[data-seg]")) {
      const control = controlOf(select);
      if (!control) continue;
      const buttons = control.querySelectorAll(".segbtn");
      const options = [...select.options];
      const differs =
        buttons.length !== options.length || [...buttons].some((b, i) => b.textContent !== options[i].text.trim());
      if (differs) remove(select, control);
    }
    dress();
  } finally {
    watcher?.observe(doc().body, { childList: true, subtree: true, characterData: true });
  }
}

function choose(select, i) {
  if (!(i >= 0 && i < select.options.length)) return;
  if (select.disabled || select.options[i].disabled || i === select.selectedIndex) return;
  select.selectedIndex = i;
  select.dispatchEvent(new Event("input", { bubbles: true }));
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function selectOf(button) {
  const control = button.closest(".segsel");
  const select = control?.previousElementSibling;
  return select?.tagName === "SELECT" ? select : null;
}

function onClick(e) {
  const button = e.target.closest?.(".segbtn");
  const select = button && selectOf(button);
  if (!select) return;
  button.focus();
  choose(select, Number(button.dataset.i));
}

function onKey(e) {
  const button = e.target.closest?.(".segbtn");
  const select = button && selectOf(button);
  if (!select) return;
  const control = button.parentElement;
  const rtl = getComputedStyle(control).direction === "rtl";
  const back = ["ArrowUp", rtl ? "ArrowRight" : "ArrowLeft"];
  const forward = ["ArrowDown", rtl ? "ArrowLeft" : "ArrowRight"];
  const enabled = [...control.querySelectorAll(".segbtn")].filter((b) => !b.disabled);
  const at = enabled.indexOf(button);
  const picks = e.key === " " || e.key === "Enter";
  let to = null;
  if (back.includes(e.key)) to = enabled[(at - 1 + enabled.length) % enabled.length];
  else if (forward.includes(e.key)) to = enabled[(at + 1) % enabled.length];
  else if (e.key === "Home") to = enabled[0];
  else if (e.key === "End") to = enabled[enabled.length - 1];
  else if (!picks) return;
  // The key is the control's: the page's shortcuts (arrows step the replay)
  // never see it.
  e.preventDefault();
  e.stopPropagation();
  if (picks) {
    choose(select, Number(button.dataset.i));
  } else if (to) {
    to.focus();
    choose(select, Number(to.dataset.i));
  }
}

function onChange(e) {
  const select = e.target;
  if (select?.tagName !== "SELECT") return;
  const control = controlOf(select);
  if (control) showState(select, control);
}

function soon() {
  clearTimeout(timer);
  timer = setTimeout(redress, WAIT);
}

// Installs the listeners and the watchers once and dresses every marked
// select; answers the re-dress function.
export function attach() {
  if (attached) return redress;
  attached = true;
  const d = doc();
  d.addEventListener("click", onClick);
  d.addEventListener("keydown", onKey, true);
  d.addEventListener("change", onChange, true);
  addEventListener("resize", redress);
  watcher = new MutationObserver(soon);
  redress();
  return redress;
}

// For inspection: one record per marked select.
export function showing() {
  return [...doc().querySelectorAll("select[data-seg]")].map((select) => {
    const control = controlOf(select);
    const parent = select.parentElement;
    return {
      of: select.id || select.name || "?",
      drawn: Boolean(control),
      room: parent ? roomOf(select) : -1,
      wants: wanted.get(select) ?? null,
      on: select.selectedIndex,
      labels: control ? [...control.querySelectorAll(".segbtn")].map((b) => b.textContent) : null,
    };
  });
}
