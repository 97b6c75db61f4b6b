// The modal focus manager, and the crash card shown when the page cannot go
// on.
//
// The focus manager watches every class change in the page and every change
// of the body's children (and acts on those that can matter). It finds the window in front (the open sheet or
// question with the highest z-order), makes everything else in the page
// inert but the floating layers, names the window for assistive technology,
// moves the focus into it, and gives the focus back to the element that
// opened it when it closes.
import { language } from "./i18n.js";
import { Log } from "./log.js";
import { whenServerLost, isUnanswered, serverAnswering } from "./data.js";
import { WEB } from "./webmode.js";
import { retranslate, toast } from "./dom.js";
import { up } from "./hooks.js";

// ---- The modal focus manager -------------------------------------------------

const OPEN = ".modal:not(.hidden), .ask:not([hidden])";

// Never inert: the option list and date sheet, the colour sheet, the toast,
// the tooltip, the crash card, the web-mode move notice, the key and
// connection notices, the notice of trades kept in saved runs (shown over
// the sheet whose change started the account over), and the diagnostics
// notice and overlay (opened over any sheet); and the window's own title
// bar with its edge grips, and the start-up scripts' fault bar and failure
// card, so an open sheet never stops the window being moved or closed, or a
// fault being read, copied and dismissed.
const FLOATING_CLASSES = ["optlist", "pkpop"];
const FLOATING_IDS = new Set(["toast", "tooltip", "crash", "deployOffer", "diagToast", "diagOverlay", "keyNotice", "goneNotice", "keptNotice", "titlebar", "tbgrips", "faultBar", "bootFail"]);
const RECENT = 8;

const doc = () => globalThis.document;

let watcher = null;
let front = null;
const stack = []; // {win, opener}, newest last
const recent = []; // the last elements that took the focus, newest last

function floating(el) {
  return FLOATING_IDS.has(el.id) || FLOATING_CLASSES.some((c) => el.classList.contains(c));
}

// The body's child holding an element.
function topOf(el) {
  const body = doc().body;
  let top = el;
  while (top.parentElement && top.parentElement !== body) top = top.parentElement;
  return top;
}

function zOf(el) {
  const z = parseInt(getComputedStyle(topOf(el)).zIndex, 10);
  return Number.isFinite(z) ? z : 0;
}

// The highest z-order, the later in the document on a tie.
function frontOf(open) {
  if (open.length < 2) return open[0] ?? null;
  let best = open[0];
  let bestZ = zOf(best);
  for (const el of open.slice(1)) {
    const z = zOf(el);
    if (z >= bestZ) {
      best = el;
      bestZ = z;
    }
  }
  return best;
}

function stillOpen(win) {
  return win.isConnected && (win.matches(OPEN) || win.querySelector(OPEN) !== null);
}

// A sheet gets its dialog role and name once; the question names itself.
function name(win) {
  if (!win.classList.contains("modal")) return;
  const dialog = win.querySelector(".sheet") || win;
  if (dialog.getAttribute("role") === "dialog") return;
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  const title = [...win.querySelectorAll("header b, h2, .wctitle")].find((el) => el.textContent.trim() !== "");
  if (!title) return;
  if (!title.id) title.id = `${win.id || "window"}Name`;
  dialog.setAttribute("aria-labelledby", title.id);
}

// Persian windows start at their right-hand end.
function toStart(win) {
  win.scrollTop = 0;
  if (win.scrollWidth > win.clientWidth) win.scrollLeft = win.scrollWidth - win.clientWidth;
}

function openerFor(win) {
  const d = doc();
  const candidates = [d.activeElement, ...[...recent].reverse()];
  for (const el of candidates) {
    if (el && el !== d.body && el.isConnected && !win.contains(el)) return el;
  }
  return null;
}

function canTakeFocus(el) {
  return (
    Boolean(el) &&
    el !== doc().body &&
    el.isConnected &&
    typeof el.focus === "function" &&
    !el.closest("[inert]") &&
    el.checkVisibility()
  );
}

function focusIn(win) {
  return win.contains(doc().activeElement);
}

const NATURAL = /^(A|BUTTON|INPUT|SELECT|TEXTAREA)$/;

function moveInto(win) {
  if (focusIn(win)) return;
  const wanted = win.querySelector("[autofocus]");
  const target = wanted && wanted.checkVisibility() ? wanted : win.querySelector(".sheet") || win;
  if (!NATURAL.test(target.tagName) && !target.hasAttribute("tabindex")) target.tabIndex = -1;
  try {
    target.focus({ preventScroll: true });
  } catch {
    // A target that cannot take the focus is left.
  }
}

function settle() {
  const gone = [];
  for (let i = stack.length - 1; i >= 0; i--) {
    if (!stillOpen(stack[i].win)) gone.push(...stack.splice(i, 1));
  }
  if (gone.length) {
    // `gone` runs newest first.
    const back = gone.map((s) => s.opener).find(canTakeFocus);
    if (back && !(front && focusIn(front)) && (!front || front.contains(back))) {
      back.focus({ preventScroll: true });
    } else if (front && !focusIn(front)) {
      moveInto(front);
    }
  } else if (front && stack[stack.length - 1]?.win === front) {
    moveInto(front);
  }
}

function look() {
  const d = doc();
  const body = d.body;
  if (!body) return;
  const open = [...d.querySelectorAll(OPEN)];
  const now = frontOf(open);
  const stale = stack.some((s) => !stillOpen(s.win));
  const changed = now !== front || stale;
  const fresh = now !== null && now !== front;
  if (changed && now) {
    name(now);
    if (fresh && language() === "fa") toStart(now);
    if (!stack.some((s) => s.win === now)) stack.push({ win: now, opener: openerFor(now) });
  }
  const keep = now ? topOf(now) : null;
  for (const child of body.children) {
    const inert = now !== null && child !== keep && !floating(child);
    if (child.inert !== inert) child.inert = inert;
  }
  if (changed) {
    front = now;
    try {
      settle();
    } catch (e) {
      console.error(e);
    }
  }
}

// Only some changes can change the picture: the body's children, a class or
// `hidden` of a sheet or the question (or a class they just lost), and the
// classes of the root and the body, which the style sheets' z-orders may
// follow. The chart's and the trade panel's frequent class changes are let
// go at the cost of one look at each record.
const OVERLAY_CLASS = /(?:^|\s)(?:modal|ask)(?:\s|$)/;

function matters(records) {
  const d = doc();
  for (const r of records) {
    if (r.type === "childList") return true;
    const el = r.target;
    if (el === d.documentElement || el === d.body) return true;
    if (el.classList.contains("modal") || el.classList.contains("ask")) return true;
    if (r.attributeName === "class" && OVERLAY_CLASS.test(r.oldValue || "")) return true;
  }
  return false;
}

function onChanges(records) {
  if (matters(records)) look();
}

function remember(e) {
  const el = e.target;
  if (!el || el.nodeType !== 1) return;
  const at = recent.indexOf(el);
  if (at >= 0) recent.splice(at, 1);
  recent.push(el);
  if (recent.length > RECENT) recent.shift();
}

function watch() {
  const d = doc();
  watcher.observe(d.documentElement, {
    attributes: true,
    attributeFilter: ["class", "hidden"],
    attributeOldValue: true,
    subtree: true,
  });
  watcher.observe(d.body, { childList: true });
}

// Starts the focus manager (once), or with `on` false stops its watcher
// and gives the page back, until it is started again; answers whether it is
// watching.
export function holdFocusInWindows(on = true) {
  const d = doc();
  if (!d?.body) return false;
  if (!watcher) {
    watcher = new MutationObserver(onChanges);
    d.addEventListener("focusin", remember, true);
  }
  watcher.disconnect();
  if (!on) {
    for (const child of d.body.children) child.inert = false;
    front = null;
    stack.length = 0;
    return false;
  }
  watch();
  look();
  return true;
}

holdFocusInWindows();

// ---- The crash card ------------------------------------------------------------
//
// When something fails that nothing else handled, the fault is written to the
// page's event log and sent at once (never awaited), and a card in front of
// everything says so and offers a reload. At most one card at a time; faults
// while it shows, and faults once the page has begun to unload, are logged
// and sent but show nothing new. The card never shows the fault's own words:
// those are in the log, the console line and the diagnostics overlay.

const CRASH_SAID = Object.freeze({
  title: "Sorry — something went wrong",
  first: "The application hit a problem it did not expect, so part of it may have stopped responding.",
  close: "Close the application and open it again.",
  reloadPage: "Reload the page.",
  untouched: "That clears the problem, and your history, sessions and drawings are all untouched.",
  webUntouched: "That clears the problem, and your sessions and drawings are all untouched.",
  tryReload: "Try reloading first",
  webReload: "Reload the page",
  keepLooking: "Keep looking around",
  tellUs: "If it keeps happening, tell us — and run the diagnostic tool from the download page so we can see where it stops.",
  webTellUs: "If it keeps happening, tell us.",
  notThrough: "That did not go through. Check your connection and try again — nothing here has changed.",
  unreachable: "The server could not be reached. Check your connection and try again. Nothing here has changed.",
});

// How long the toasts of a refused request and a lost server stay, at least.
export const REFUSED_FOR = 7000;
export const LOST_FOR = 9000;

let crashShown = false;
let leaving = false;

function textOf(detail) {
  try {
    if (detail && typeof detail === "object" && typeof detail.message === "string") return detail.message;
    return String(detail);
  } catch {
    return "";
  }
}

// Noise is logged but never shows a card.
export function crashIsNoise(detail) {
  return leaving || /resizeobserver loop/i.test(textOf(detail));
}

// Whether a card is on screen.
export function crashCardShown() {
  return crashShown;
}

function cardOf() {
  const d = doc();
  const make = (tag, props = {}, kids = []) => {
    const el = d.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (k === "text") el.textContent = v;
      else el.setAttribute(k, v);
    }
    for (const kid of kids) el.append(kid);
    return el;
  };
  const layer = make("div", { id: "crash" });
  const bold = make("b", { text: WEB ? CRASH_SAID.reloadPage : CRASH_SAID.close });
  const second = make("p", {}, [bold, d.createTextNode(" "), d.createTextNode(WEB ? CRASH_SAID.webUntouched : CRASH_SAID.untouched)]);
  const reload = make("button", { id: "crashReload", class: "primary", text: WEB ? CRASH_SAID.webReload : CRASH_SAID.tryReload });
  const hide = make("button", { id: "crashHide", class: "chip", text: CRASH_SAID.keepLooking });
  const card = make("div", { class: "crashcard", role: "alertdialog", "aria-labelledby": "crashTitle" }, [
    make("div", { class: "crashtitle", id: "crashTitle", text: CRASH_SAID.title }),
    make("p", { text: CRASH_SAID.first }),
    second,
    make("div", { class: "crashrow" }, [reload, hide]),
    make("div", { class: "sub", text: WEB ? CRASH_SAID.webTellUs : CRASH_SAID.tellUs }),
  ]);
  layer.append(card);
  reload.addEventListener("click", () => {
    Promise.resolve()
      .then(() => up.safeReload())
      .catch(() => {});
  });
  hide.addEventListener("click", () => {
    layer.remove();
    crashShown = false;
  });
  return layer;
}

// Writes the fault to the log (unless `already`), sends the log, and shows
// the card unless one is showing or the fault is noise.
export function showCrash(detail, already) {
  try {
    if (!already) {
      Log.error("crash", textOf(detail), detail instanceof Error ? detail : undefined);
      Log.flush(true);
    }
    if (crashShown || crashIsNoise(detail)) return;
    const body = doc()?.body;
    if (!body) return;
    crashShown = true;
    // The maker's diagnostic tool reads this line from the window's console.
    if (detail instanceof Error) console.error(`Quorvant: ${textOf(detail)}`, detail);
    else console.error(`Quorvant: ${textOf(detail)}`);
    const layer = cardOf();
    body.append(layer);
    if (language() !== "en") retranslate(layer);
  } catch (e) {
    console.error(e);
  }
}

function onWindowError(e) {
  const message = typeof e?.message === "string" ? e.message : "";
  if (message.includes("ResizeObserver loop")) {
    Log.warn("window", message);
    return;
  }
  Log.error("window", message || "an error with no message", e?.error, { file: e?.filename ?? "", line: e?.lineno ?? 0 });
  Log.flush(true);
  showCrash(message || e?.error, true);
}

function onRejection(e) {
  const reason = e?.reason;
  const message = typeof reason?.message === "string" ? reason.message : textOf(reason);
  Log.error("promise", message, reason);
  Log.flush(true);
  if (reason && reason.answered) {
    const said = up.saidOrElse(reason, CRASH_SAID.notThrough);
    toast(typeof said === "string" && said ? said : CRASH_SAID.notThrough, REFUSED_FOR);
    return;
  }
  // A request that got no answer is no fault of the page: the program may be
  // starting again. Once it counts as gone, the connection notice says so.
  if (isUnanswered(reason)) {
    if (serverAnswering()) toast(CRASH_SAID.notThrough, REFUSED_FOR);
    return;
  }
  showCrash(reason?.message || reason, true);
}

// The API client's third request in a row that got no answer. The desktop's
// connection notice (in the shell) says it over the page; the web version
// says it in a toast.
function onServerLost() {
  Log.warn("net", WEB ? "the server stopped answering" : "the local server stopped answering");
  if (WEB) toast(CRASH_SAID.unreachable, LOST_FOR);
}

// The page-wide hooks, registered once where there is a window to hear them.
function hook() {
  const win = globalThis;
  if (typeof win.addEventListener !== "function" || !doc()) return;
  whenServerLost(onServerLost);
  win.addEventListener("error", onWindowError);
  win.addEventListener("unhandledrejection", onRejection);
  const away = () => (leaving = true);
  win.addEventListener("pagehide", away);
  win.addEventListener("beforeunload", away);
}

hook();
