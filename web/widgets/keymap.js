// Which key press asks for which shortcut: the layout-free reading of a key,
// the test for typing, and the shortcut table itself. Pure functions over a
// key event (or a record shaped like one), so the rules can be checked
// without a page; `keys` does what the chosen shortcut says.

// True for a field the person types into: an input, a text area, a select,
// or editable content.
export function typingInto(el) {
  if (!el || typeof el !== "object") return false;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  return el.isContentEditable === true;
}

// The key of a keyboard event as lower-case text that does not depend on the
// keyboard layout: a named key is its name ("escape", "arrowright", "f9"); a
// Latin letter is itself; any other single character (a Persian letter, a
// digit, a sign) is the letter or digit printed on the physical key when the
// key code names one, else the character itself.
export function pressedKey(e) {
  const key = typeof e?.key === "string" ? e.key : "";
  if ([...key].length > 1) return key.toLowerCase();
  if (/^[A-Za-z]$/.test(key)) return key.toLowerCase();
  const code = typeof e?.code === "string" ? e.code : "";
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return key.toLowerCase();
}

// The plain keys: [action, taken, once]. "taken" keys have the browser's own
// action prevented; "once" keys do nothing on auto-repeat, so holding B opens
// one trade, not a row of them.
const PLAIN = Object.freeze({
  " ": ["play", true, false],
  arrowright: ["forward", true, false],
  arrowleft: ["back", true, false],
  b: ["buy", false, true],
  l: ["buy", false, true],
  s: ["sell", false, true],
  c: ["closeAll", false, true],
  f9: ["ticket", true, false],
  f8: ["chartSettings", true, false],
  f11: ["fullScreen", true, false],
  home: ["oldest", true, false],
  end: ["newest", true, false],
  pageup: ["older", true, false],
  pagedown: ["newer", true, false],
  delete: ["removeDrawing", true, false],
  backspace: ["removeDrawing", true, false],
});

// Ctrl with one of these, and neither Alt nor Meta (Shift is not looked at).
const WITH_CTRL = Object.freeze({
  g: "grid",
  i: "indicators",
  d: "dataWindow",
});

// The shortcut a key press asks for, or null for none. `now` says what the
// page is doing: `typing` (the event's target takes typing), `sheet` (a sheet
// is open) and `selected` (a drawing is selected). The answer is
// {action, taken}: `taken` when the browser's own action is to be prevented.
// Escape answers "escape" whenever no other handler has taken it and no
// modifier is held; it works while typing and with a sheet open.
export function shortcutFor(e, now = {}) {
  const key = pressedKey(e);
  const modified = Boolean(e.ctrlKey || e.altKey || e.metaKey);
  if (key === "escape") {
    if (e.defaultPrevented || modified) return null;
    return { action: "escape", taken: false };
  }
  if (now.typing || now.sheet) return null;
  if (modified) {
    if (!e.ctrlKey || e.altKey || e.metaKey) return null;
    const action = WITH_CTRL[key];
    return action ? { action, taken: true } : null;
  }
  const row = PLAIN[key];
  if (!row) return null;
  const [action, taken, once] = row;
  if (once && e.repeat) return null;
  if (action === "removeDrawing" && !now.selected) return null;
  return { action, taken };
}
