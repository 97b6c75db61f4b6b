// The colour sheet: a small floating sheet at an anchor with a fixed palette
// of 30 colours and a field for a typed hex code. The caller keeps the
// colour; the sheet tells it every change through `onPick`.
import { t } from "../core/i18n.js";

// ---- Pure rules ------------------------------------------------------------

// CSS's HSL to RGB (h in degrees, s and l in percent), each channel rounded
// to the nearest of 0 to 255, as "#" and six lower-case hex digits.
export function hslHex(h, s, l) {
  const sat = s / 100;
  const light = l / 100;
  const channel = (n) => {
    const k = (n + h / 30) % 12;
    const a = sat * Math.min(light, 1 - light);
    const v = light - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(v * 255)
      .toString(16)
      .padStart(2, "0");
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

const HUES = [212, 158, 42, 20, 352, 288];
const ROWS = [
  [70, 80],
  [58, 66],
  [46, 52],
  [34, 40],
];
const GREYS = [97, 80, 62, 44, 27, 12];

// In grid order: four rows of six hues, then a row of six greys.
export const PALETTE = Object.freeze([
  ...ROWS.flatMap(([l, s]) => HUES.map((h) => hslHex(h, s, l))),
  ...GREYS.map((l) => hslHex(220, 8, l)),
]);

// A typed colour code as "#" and six lower-case hex digits, or null: three
// hex digits (each doubled) or six, with or without one leading "#".
export function readHex(text) {
  let code = String(text ?? "").trim();
  if (code.startsWith("#")) code = code.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(code)) code = [...code].map((c) => c + c).join("");
  return /^[0-9a-fA-F]{6}$/.test(code) ? `#${code.toLowerCase()}` : null;
}

// ---- The sheet -------------------------------------------------------------

const EDGE = 8;

let sheet = null;
let undo = [];

const doc = () => globalThis.document;

function listen(target, type, fn, options) {
  target.addEventListener(type, fn, options);
  undo.push(() => target.removeEventListener(type, fn, options));
}

export function closePicker() {
  if (!sheet) return;
  for (const off of undo) off();
  undo = [];
  sheet.remove();
  sheet = null;
}

function place(el, anchor) {
  const a = anchor.getBoundingClientRect();
  const box = el.getBoundingClientRect();
  let top = a.bottom + EDGE;
  if (top + box.height > innerHeight - EDGE) top = Math.max(EDGE, a.top - EDGE - box.height);
  const rtl = getComputedStyle(el).direction === "rtl";
  let left = rtl ? a.right - box.width : a.left;
  left = Math.max(EDGE, Math.min(left, innerWidth - EDGE - box.width));
  el.style.top = `${Math.round(top)}px`;
  el.style.left = `${Math.round(left)}px`;
}

// Opens the sheet at `anchor` with `value` as the current colour and
// answers the sheet element.
export function openPicker(anchor, { name = "", value, onPick } = {}) {
  closePicker();
  const d = doc();
  let current = readHex(value) || "#000000";
  const el = d.createElement("div");
  el.className = "pkpop";
  el.setAttribute("role", "dialog");
  el.tabIndex = -1;

  const head = d.createElement("div");
  head.className = "pkhead";
  const now = d.createElement("span");
  now.className = "pknow";
  const label = d.createElement("span");
  label.className = "pkname";
  label.textContent = name;
  const code = d.createElement("span");
  code.className = "pkcode";
  head.append(now, label, code);

  const grid = d.createElement("div");
  grid.className = "pkgrid";
  for (const colour of PALETTE) {
    const chip = d.createElement("button");
    chip.type = "button";
    chip.className = "pkchip";
    chip.style.background = colour;
    // The colour rides in its own attribute: the title becomes a tooltip.
    chip.dataset.colour = colour.toUpperCase();
    chip.title = colour.toUpperCase();
    grid.append(chip);
  }

  const foot = d.createElement("div");
  foot.className = "pkfoot";
  const words = d.createElement("span");
  words.textContent = t("or type a code");
  const hex = d.createElement("input");
  hex.className = "pkhex";
  hex.type = "text";
  hex.dir = "ltr";
  hex.spellcheck = false;
  hex.setAttribute("aria-label", t("or type a code"));
  hex.value = current.toUpperCase();
  foot.append(words, hex);

  el.append(head, grid, foot);
  d.body.append(el);
  sheet = el;

  const show = (colour) => {
    now.style.background = colour;
    code.textContent = colour.toUpperCase();
    for (const chip of grid.children) chip.classList.toggle("on", chip.dataset.colour === colour.toUpperCase());
  };
  const settle = (colour) => {
    current = colour;
    show(colour);
    onPick?.(colour);
  };
  show(current);
  place(el, anchor);

  grid.addEventListener("click", (e) => {
    const chip = e.target.closest?.(".pkchip");
    if (!chip) return;
    settle(chip.dataset.colour.toLowerCase());
    closePicker();
  });
  hex.addEventListener("input", () => {
    const read = readHex(hex.value);
    hex.classList.toggle("bad", read === null && hex.value.trim() !== "");
    if (read) settle(read);
  });
  hex.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    closePicker();
  });

  listen(
    d,
    "mousedown",
    (e) => {
      if (!el.contains(e.target) && !anchor.contains(e.target)) closePicker();
    },
    true,
  );
  // Escape is caught on its way down and stopped there, so the sheet behind
  // the colour sheet stays open.
  listen(
    globalThis,
    "keydown",
    (e) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      closePicker();
    },
    true,
  );
  listen(globalThis, "resize", () => closePicker());
  listen(
    globalThis,
    "scroll",
    (e) => {
      if (!el.contains(e.target)) closePicker();
    },
    true,
  );
  el.focus({ preventScroll: true });
  return el;
}

// Makes a colour cell open the colour sheet on a click, Enter or Space, with
// its name and current colour; a pick sets the cell's glow and calls `set`.
export function wireSwatch(cell, { name = "", get, set }) {
  const open = () =>
    openPicker(cell, {
      name,
      value: get?.(),
      onPick: (colour) => {
        cell.style.background = colour;
        cell.style.setProperty("--glow", colour);
        set?.(colour);
      },
    });
  cell.addEventListener("click", open);
  cell.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    open();
  });
}
