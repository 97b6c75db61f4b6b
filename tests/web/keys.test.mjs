// The keyboard's rules without a page: the layout-free key, the test for
// typing, and which shortcut a key press asks for.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pressedKey, typingInto, shortcutFor } from "../../web/widgets/keymap.js";

test("pressedKey: named keys by name, Latin letters as typed, other characters by their physical key", () => {
  const cases = [
    // [key, code, expected]
    ["Escape", "Escape", "escape"],
    ["ArrowRight", "ArrowRight", "arrowright"],
    ["F9", "F9", "f9"],
    ["PageDown", "PageDown", "pagedown"],
    [" ", "Space", " "],
    ["b", "KeyB", "b"],
    ["B", "KeyB", "b"],
    // A Persian layout: the letter printed on the key, whatever it types.
    ["ذ", "KeyB", "b"],
    ["ز", "KeyC", "c"],
    ["س", "KeyS", "s"],
    ["۵", "Digit5", "5"],
    // A Latin letter wins over its key: an AZERTY "a" lies on KeyQ.
    ["a", "KeyQ", "a"],
    // No letter or digit key to fall back on.
    ["+", "Equal", "+"],
    ["ی", "", "ی"],
    ["", "", ""],
  ];
  for (const [key, code, expected] of cases) assert.equal(pressedKey({ key, code }), expected, `${key} on ${code}`);
});

test("typingInto: fields, selects and editable content take typing; buttons and nothing do not", () => {
  const cases = [
    [{ tagName: "INPUT" }, true],
    [{ tagName: "TEXTAREA" }, true],
    [{ tagName: "SELECT" }, true],
    [{ tagName: "DIV", isContentEditable: true }, true],
    [{ tagName: "DIV", isContentEditable: false }, false],
    [{ tagName: "BUTTON" }, false],
    [null, false],
    [undefined, false],
  ];
  for (const [el, expected] of cases) assert.equal(typingInto(el), expected, JSON.stringify(el));
});

const press = (key, code, more = {}) => ({ key, code, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, repeat: false, ...more });

test("shortcutFor: the table, and when the keys are held back", () => {
  const cases = [
    // [what, event, page state, expected action or null, taken]
    ["space plays", press(" ", "Space"), {}, "play", true],
    ["right steps on", press("ArrowRight", "ArrowRight"), {}, "forward", true],
    ["left steps back", press("ArrowLeft", "ArrowLeft"), {}, "back", true],
    ["a held right arrow keeps stepping", press("ArrowRight", "ArrowRight", { repeat: true }), {}, "forward", true],
    ["B buys", press("b", "KeyB"), {}, "buy", false],
    ["L buys too", press("l", "KeyL"), {}, "buy", false],
    ["Shift+B buys", press("B", "KeyB", { shiftKey: true }), {}, "buy", false],
    ["the physical B buys on a Persian layout", press("ذ", "KeyB"), {}, "buy", false],
    ["S sells", press("s", "KeyS"), {}, "sell", false],
    ["C closes everything", press("c", "KeyC"), {}, "closeAll", false],
    ["the physical C on a Persian layout", press("ز", "KeyC"), {}, "closeAll", false],
    ["no second trade from a held B", press("b", "KeyB", { repeat: true }), {}, null],
    ["nor from a held S", press("s", "KeyS", { repeat: true }), {}, null],
    ["nor a second close-all from a held C", press("c", "KeyC", { repeat: true }), {}, null],
    ["F9 opens the ticket", press("F9", "F9"), {}, "ticket", true],
    ["F8 the chart settings", press("F8", "F8"), {}, "chartSettings", true],
    ["F11 full screen", press("F11", "F11"), {}, "fullScreen", true],
    ["Home", press("Home", "Home"), {}, "oldest", true],
    ["End", press("End", "End"), {}, "newest", true],
    ["Page Up", press("PageUp", "PageUp"), {}, "older", true],
    ["Page Down", press("PageDown", "PageDown"), {}, "newer", true],
    ["Ctrl+G the grid", press("g", "KeyG", { ctrlKey: true }), {}, "grid", true],
    ["Ctrl+Shift+G too", press("G", "KeyG", { ctrlKey: true, shiftKey: true }), {}, "grid", true],
    ["Ctrl+I the indicators", press("i", "KeyI", { ctrlKey: true }), {}, "indicators", true],
    ["Ctrl+D the data window", press("d", "KeyD", { ctrlKey: true }), {}, "dataWindow", true],
    ["Ctrl+G on a Persian layout", press("گ", "KeyG", { ctrlKey: true }), {}, "grid", true],
    ["Ctrl+B is the browser's", press("b", "KeyB", { ctrlKey: true }), {}, null],
    ["Alt+S is the browser's", press("s", "KeyS", { altKey: true }), {}, null],
    ["Ctrl+Alt+G is the browser's", press("g", "KeyG", { ctrlKey: true, altKey: true }), {}, null],
    ["Meta+G is the browser's", press("g", "KeyG", { metaKey: true }), {}, null],
    ["Ctrl+Meta+D is the browser's", press("d", "KeyD", { ctrlKey: true, metaKey: true }), {}, null],
    ["G alone is nothing", press("g", "KeyG"), {}, null],
    ["Delete with nothing selected", press("Delete", "Delete"), {}, null],
    ["Delete removes the selected drawing", press("Delete", "Delete"), { selected: true }, "removeDrawing", true],
    ["Backspace too", press("Backspace", "Backspace"), { selected: true }, "removeDrawing", true],
    ["space while typing types", press(" ", "Space"), { typing: true }, null],
    ["B while typing types", press("b", "KeyB"), { typing: true }, null],
    ["Ctrl+G while typing", press("g", "KeyG", { ctrlKey: true }), { typing: true }, null],
    ["space with a sheet open", press(" ", "Space"), { sheet: true }, null],
    ["F9 with a sheet open", press("F9", "F9"), { sheet: true }, null],
    ["Delete with a sheet open", press("Delete", "Delete"), { sheet: true, selected: true }, null],
    ["Escape", press("Escape", "Escape"), {}, "escape", false],
    ["Escape while typing", press("Escape", "Escape"), { typing: true }, "escape", false],
    ["Escape with a sheet open", press("Escape", "Escape"), { sheet: true }, "escape", false],
    ["Escape already taken", press("Escape", "Escape", { defaultPrevented: true }), { sheet: true }, null],
    ["Ctrl+Escape", press("Escape", "Escape", { ctrlKey: true }), {}, null],
    ["Alt+Escape", press("Escape", "Escape", { altKey: true }), {}, null],
    ["a letter with no shortcut", press("x", "KeyX"), {}, null],
  ];
  for (const [what, e, now, action, taken] of cases) {
    const chosen = shortcutFor(e, now);
    assert.deepEqual(chosen, action === null ? null : { action, taken }, what);
  }
});
