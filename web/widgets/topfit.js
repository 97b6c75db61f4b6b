// Keeps the top bar on one line at any window width: when its controls do
// not fit, it steps through six ever tighter styles of the bar (classes on
// #topbar, drawn by the style sheet) until they do, and back as it widens.

// In the order they are applied. The replay's date goes only after the
// words of labels and chips: it is the one thing that says which day the
// replay stands on.
export const STEPS = Object.freeze(["fitgap", "fitword", "fitchip", "fitdate", "fitclock", "fitmore"]);

const WAIT = 50;

let bar = null;
let watching = false;
let running = false;
let timer = null;
let sizes = null;
let changes = null;

function fits() {
  return bar.scrollWidth <= bar.clientWidth + 1 && bar.scrollHeight <= bar.clientHeight + 1;
}

// One fitting pass: every step off, then on one by one until the bar fits.
// Answers the number of steps applied, or -1 when not attached.
export function fit() {
  if (!bar) return -1;
  running = true;
  try {
    bar.classList.remove(...STEPS);
    if (fits()) return 0;
    for (let i = 0; i < STEPS.length; i++) {
      bar.classList.add(STEPS[i]);
      if (fits()) return i + 1;
    }
    return STEPS.length;
  } finally {
    running = false;
  }
}

// The bar's outer box does not change with its steps (its height is fixed,
// its width is the window's), so the size watcher stays on; the content
// watcher is paused during a pass, which drops the records of the pass's
// own changes.
function watch() {
  changes.observe(bar, { childList: true, subtree: true, characterData: true });
  watching = true;
}

function unwatch() {
  changes.disconnect();
  watching = false;
}

function pass() {
  timer = null;
  unwatch();
  try {
    fit();
  } finally {
    watch();
  }
}

function later() {
  if (running) return;
  clearTimeout(timer);
  timer = setTimeout(pass, WAIT);
}

// Starts fitting #topbar (once) and answers `fit`.
export function attach() {
  if (bar) return fit;
  const found = globalThis.document?.getElementById("topbar");
  if (!found) return fit;
  bar = found;
  sizes = new ResizeObserver(later);
  changes = new MutationObserver(later);
  pass();
  sizes.observe(bar, { box: "border-box" });
  return fit;
}

// For inspection: null when not attached.
export function showing() {
  if (!bar) return null;
  return {
    given: STEPS.filter((step) => bar.classList.contains(step)),
    fits: fits(),
    client: bar.clientWidth,
    scroll: bar.scrollWidth,
    watching,
  };
}
