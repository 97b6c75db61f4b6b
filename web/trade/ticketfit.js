// Keeps the order ticket whole in the room its pane has: when the ticket's
// form and account panel do not fit, the panel sheds its parts one at a time
// (classes on #paneTrade, drawn by the shell's style sheet) until they do,
// and takes them back as the room grows.
//
// The room is measured, not guessed from the window's height: what the pane
// holds differs by market (the forex-style form or the longer crypto one),
// by the rows the ticket shows (a pending price, the risk box, a spot or
// perpetual switch), by the language and by the watch list above it. A pass
// runs when the pane's size or the size of one of its parts changes; a
// figure rewritten by the replay leaves every size as it was, so the replay's
// steps never start one.

// In the order they are applied: the rings give way to one equity row, then
// the floating and drawdown rows, the balance, the pane's head (the account
// rows then stand side by side), the keys of a crypto ticket (it has its own
// order button at its foot), and last the quote's type grows smaller. The
// buy and sell keys of the forex ticket are never shed: a ticket that cannot
// buy or sell is of no use. Where even the last step leaves the ticket too
// long for its pane, it scrolls (`SCROLLS`), its keys kept at the foot of its
// view, as the crypto ticket keeps its order button.
export const STEPS = Object.freeze(["fitdials", "fitfloat", "fitdd", "fitbal", "fithead", "fitkeys", "fitquote"]);
export const SCROLLS = "fitscroll";

let pane = null;
let body = null;
let queued = false;
// Each watched element's border box as the last pass left it, so that the
// watcher's report of the pass's own changes starts no pass.
const left = new Map();

function fits() {
  return body.scrollHeight <= body.clientHeight + 1;
}

function watched() {
  return [pane, body, ...body.children];
}

function boxOf(el) {
  const r = el.getBoundingClientRect();
  return [r.width, r.height];
}

function same(a, b) {
  return Boolean(a && b) && Math.abs(a[0] - b[0]) < 0.5 && Math.abs(a[1] - b[1]) < 0.5;
}

// One fitting pass: every step off, then on one by one until the ticket
// fits. Answers the number of steps applied (all of them when even the last
// leaves the ticket to scroll), or -1 when not attached.
export function fit() {
  if (!pane) return -1;
  pane.classList.remove(...STEPS, SCROLLS);
  let given = 0;
  while (!fits() && given < STEPS.length) pane.classList.add(STEPS[given++]);
  if (!fits()) pane.classList.add(SCROLLS);
  for (const el of watched()) left.set(el, boxOf(el));
  return given;
}

function pass() {
  queued = false;
  fit();
}

// A part that changed its size asks for a pass in the next frame: run
// there rather than in the watcher's report, the pass's own changes are
// reported once, match what it left, and start none.
function changed(entries) {
  if (queued) return;
  const moved = entries.some((e) => !same(left.get(e.target), boxOf(e.target)));
  if (!moved) return;
  queued = true;
  requestAnimationFrame(pass);
}

// Starts fitting the ticket (once; nothing happens without its pane).
export function attach() {
  if (pane || typeof ResizeObserver !== "function") return;
  const found = globalThis.document?.getElementById("paneTrade");
  const inside = found?.querySelector("#ticketBody");
  if (!inside) return;
  pane = found;
  body = inside;
  fit();
  const sizes = new ResizeObserver(changed);
  for (const el of watched()) sizes.observe(el, { box: "border-box" });
}
