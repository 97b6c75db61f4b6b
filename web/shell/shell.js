// The shell: which panes are shown, the heights of the dock and the watch
// list, the dock's folding, the rail's switches, the top bar's groups, the
// bin button's icon and the watch list with its search.
//
// It reaches the rest of the page only through the host record handed to
// `mount`; its own state lives in three storage keys and survives reloads.
import { escapeHtml } from "../core/fmt.js";
import { instrumentName } from "../core/i18n.js";

const LAYOUT_KEY = "shell.layout.v1";
const WATCH_KEY = "shell.watch.v1";
const SEEDED_KEY = "shell.watch.seeded.v1";

export const PANES = Object.freeze(["tools", "watch", "trade", "dock"]);
const DEFAULTS = Object.freeze({ tools: 1, watch: 1, trade: 1, dock: 1, dockH: 210, watchH: 240 });
const RIVAL = { watch: "trade", trade: "watch" };
const OLD_SEED = ["EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "US30", "BTCUSD"];
const SEARCH_ROWS = 40;
const MIN_DRAG = 90;

const BIN_ICON =
  '<svg width="18" height="18" viewBox="0 0 18 18" fill="none" stroke="currentColor" stroke-width="1.5" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M4 5h10M7.5 5V3.5h3V5M5.5 5l.7 9h5.6l.7-9"/></svg>';

const TOPBAR_GROUPS = [["symbolBtn", "tfs", "tfChip", "btnIndicators", "btnContext", "btnType"], ["btnJump"], ["btnSettings", "btnUpdate"]];

// Category of an instrument group, by the first test its lower-cased name
// passes.
const CATEGORIES = [
  [["forex", "ارز"], "forex"],
  [["metal", "فلز"], "metal"],
  [["ind", "شاخص"], "index"],
  [["crypto", "رمز"], "crypto"],
  [["energy", "انرژی"], "energy"],
];

export function categoryOf(group) {
  const name = String(group || "").toLowerCase();
  for (const [marks, cat] of CATEGORIES) if (marks.some((m) => name.includes(m))) return cat;
  return "other";
}

// ---- Storage, every access guarded -----------------------------------------

function read(key) {
  try {
    return { ok: true, value: globalThis.localStorage?.getItem(key) ?? null };
  } catch {
    return { ok: false, value: null };
  }
}

function write(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // The page goes on with what it holds in memory.
  }
}

function parsed(text) {
  try {
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

// The stored layout over the defaults, field by field; when both side panes
// are shown the watch list gives way.
export function layoutFrom(text) {
  const stored = parsed(text);
  const layout = { ...DEFAULTS };
  if (stored && typeof stored === "object" && !Array.isArray(stored)) {
    for (const key of Object.keys(DEFAULTS)) if (key in stored) layout[key] = stored[key];
  }
  for (const pane of PANES) layout[pane] = layout[pane] ? 1 : 0;
  for (const size of ["dockH", "watchH"]) {
    const n = Number(layout[size]);
    layout[size] = Number.isFinite(n) ? n : DEFAULTS[size];
  }
  if (layout.watch && layout.trade) layout.watch = 0;
  return layout;
}

export function watchFrom(text) {
  const list = parsed(text);
  return Array.isArray(list) ? list : [];
}

// The old automatic seed: exactly the six symbols, in any order.
export function isOldSeed(list) {
  return Array.isArray(list) && list.length === OLD_SEED.length && OLD_SEED.every((s) => list.includes(s));
}

// Shown heights after the window's clamps.
export function dockHeight(stored, windowHeight) {
  return Math.min(stored, Math.max(90, windowHeight - 240));
}

export function watchHeight(stored, windowHeight) {
  return Math.min(stored, Math.max(104, windowHeight - 571));
}

// A grip's height while dragged: pointer travel upwards adds height, and for
// the watch grip (which sits below its list) downwards does.
export function draggedHeight(atPress, yPress, yNow, grows = "up") {
  const travel = grows === "up" ? yPress - yNow : yNow - yPress;
  return Math.max(MIN_DRAG, atPress + travel);
}

// ---- Coverage ----------------------------------------------------------------

const yearOf = (sec) => new Date(sec * 1000).getUTCFullYear();

function spanOf(row) {
  const [first, last] = row.bars > 0 ? [row.first, row.last] : [row.offered_first, row.offered_last];
  return first > 0 && last > 0 ? [first, last] : null;
}

function years([first, last]) {
  const a = yearOf(first);
  const b = yearOf(last);
  return a === b ? String(a) : `${a}\u2013${b}`;
}

export function coverageText(row) {
  const span = spanOf(row);
  if (row.bars > 0) return span ? years(span) : "\u2014";
  if (row.offered) return span ? `\u21e9 ${years(span)}` : "\u21e9";
  return "\u2014";
}

// The smallest and largest history time over all rows, or null.
export function catalogueSpan(list) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const row of list) {
    for (const v of [row.first || row.offered_first, row.last || row.offered_last]) {
      if (!(v > 0)) continue;
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
  }
  return hi > lo ? [lo, hi] : null;
}

export function coverageBar(row, catalogue) {
  if (!catalogue) return "";
  const span = spanOf(row);
  if (!span) return '<span class="wspan"></span>';
  const [lo, hi] = catalogue;
  const left = Math.max(0, (span[0] - lo) / (hi - lo));
  const width = Math.max(0.02, Math.min(1, (span[1] - lo) / (hi - lo)) - left);
  const pc = (v) => (v * 100).toFixed(1);
  return `<span class="wspan"><i style="left:${pc(left)}%;width:${pc(width)}%"></i></span>`;
}

// ---- Module state --------------------------------------------------------------

let layout = layoutFrom(read(LAYOUT_KEY).value);
let watch = watchFrom(read(WATCH_KEY).value);
let host = null;
let lastKey = null;
const docOf = () => globalThis.document;
const byId = (id) => docOf()?.getElementById(id);

(function oldSeedCheck() {
  const seeded = read(SEEDED_KEY);
  if (!seeded.ok || seeded.value === "1") return;
  if (isOldSeed(watch)) {
    watch = [];
    write(WATCH_KEY, "[]");
  }
  write(SEEDED_KEY, "1");
})();

function storeLayout() {
  write(LAYOUT_KEY, JSON.stringify(layout));
}

function storeWatch() {
  write(WATCH_KEY, JSON.stringify(watch));
}

function applyLayout() {
  const doc = docOf();
  if (!doc?.body) return;
  for (const pane of PANES) doc.body.classList.toggle(`no-${pane}`, !layout[pane]);
  const h = globalThis.innerHeight;
  doc.documentElement.style.setProperty("--dock", `${dockHeight(layout.dockH, h)}px`);
  doc.documentElement.style.setProperty("--watch", `${watchHeight(layout.watchH, h)}px`);
  for (const button of doc.querySelectorAll("#rail button[data-pane]")) {
    button.classList.toggle("on", Boolean(layout[button.dataset.pane]));
  }
}

// ---- Exports -------------------------------------------------------------------

export function showPane(pane, on) {
  if (!PANES.includes(pane)) return;
  const want = on ? 1 : 0;
  if (layout[pane] === want) return;
  layout[pane] = want;
  applyLayout();
  storeLayout();
}

export function isWatched(symbol) {
  return watch.includes(symbol);
}

function pin(symbol) {
  watch = [symbol, ...watch.filter((s) => s !== symbol)];
  storeWatch();
}

function unpin(symbol) {
  watch = watch.filter((s) => s !== symbol);
  storeWatch();
}

export function toggleWatch(symbol) {
  if (isWatched(symbol)) unpin(symbol);
  else pin(symbol);
  draw();
}

export function noteDownloaded(symbol) {
  if (!symbol || isWatched(symbol)) return;
  pin(symbol);
  draw();
}

export function sync() {
  try {
    if (!host) return;
    const list = valueOf(host.list) || [];
    const key = `${currentSymbol()}|${list.length}|${list.filter((r) => r.bars > 0).length}`;
    if (key === lastKey) return;
    draw();
  } catch {
    // The render loop goes on.
  }
}

// Host members may be plain values or functions giving the value now.
const valueOf = (member) => (typeof member === "function" ? member() : member);

function currentSymbol() {
  return valueOf(host?.current) || "";
}

// ---- The watch list --------------------------------------------------------------

function nothingYet({ tone, mark, title, said, action }) {
  const button = action ? `<button type="button" class="chip" id="wnothingAdd">${escapeHtml(action)}</button>` : "";
  return (
    `<div class="nowt" data-tone="${tone}"><span class="nowtmark">${mark}</span>` +
    `<b>${escapeHtml(title)}</b><span class="nowtsaid">${escapeHtml(said)}</span>${button}</div>`
  );
}

export function watchRows(list, pins, filter) {
  const q = String(filter || "")
    .trim()
    .toLowerCase();
  if (q) {
    return list
      .filter((r) => String(r.symbol).toLowerCase().includes(q) || String(r.name || "").toLowerCase().includes(q))
      .slice(0, SEARCH_ROWS);
  }
  const bySymbol = new Map(list.map((r) => [r.symbol, r]));
  return pins.map((s) => bySymbol.get(s)).filter(Boolean);
}

function rowMarkup(row, pins, current, catalogue) {
  const cat = categoryOf(row.group);
  const pinned = pins.includes(row.symbol);
  const classes = ["wrow", row.symbol === current ? "on" : "", row.bars > 0 ? "" : "empty"].filter(Boolean).join(" ");
  const sym = escapeHtml(row.symbol);
  return (
    `<div class="${classes}" data-sym="${sym}" data-cat="${cat}">` +
    `<span class="cdot"></span><span class="sym">${sym}</span>` +
    `<span class="cov">${escapeHtml(coverageText(row))}</span>` +
    `<button type="button" class="wpin${pinned ? " on" : ""}" data-pin="${sym}" tabindex="-1" ` +
    `title="${pinned ? "Remove from watchlist" : "Add to watchlist"}">${pinned ? "\u2605" : "\u2606"}</button>` +
    `<span class="nm">${escapeHtml(instrumentName(row.name || ""))}</span>${coverageBar(row, catalogue)}</div>`
  );
}

export function watchMarkup(list, pins, filter, current) {
  const searching = Boolean(String(filter || "").trim());
  const rows = watchRows(list, pins, filter);
  if (!rows.length) {
    return searching
      ? nothingYet({ tone: "accent", mark: "\u2315", title: "Nothing matches", said: "Try a shorter piece of the name." })
      : nothingYet({
          tone: "gold",
          mark: "\u2605",
          title: "Your instruments live here",
          said: "Open the list and star the ones you trade.",
          action: "Open the instrument list",
        });
  }
  const catalogue = catalogueSpan(list);
  const groups = new Map();
  for (const row of rows) {
    const name = row.group || "other";
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(row);
  }
  let html = "";
  for (const [name, members] of groups) {
    html += `<div class="wgroup" data-cat="${categoryOf(name)}"><span class="gdot"></span>${escapeHtml(name)}</div>`;
    for (const row of members) html += rowMarkup(row, pins, current, catalogue);
  }
  return html;
}

function draw(filter = byId("watchFilter")?.value ?? "") {
  if (!host) return;
  const box = byId("watchList");
  if (!box) return;
  const list = valueOf(host.list) || [];
  const current = currentSymbol();
  lastKey = `${current}|${list.length}|${list.filter((r) => r.bars > 0).length}`;
  box.innerHTML = watchMarkup(list, watch, filter, current);
  host.translate?.(box);
}

function onListClick(e) {
  const pinButton = e.target.closest("button[data-pin]");
  if (pinButton) {
    e.stopPropagation();
    toggleWatch(pinButton.dataset.pin);
    return;
  }
  if (e.target.closest("#wnothingAdd")) {
    host.add?.("");
    return;
  }
  const row = e.target.closest(".wrow");
  if (!row) return;
  const symbol = row.dataset.sym;
  const searching = Boolean(String(byId("watchFilter")?.value || "").trim());
  if (searching && !isWatched(symbol)) pin(symbol);
  const inst = (valueOf(host.list) || []).find((r) => r.symbol === symbol);
  if (inst && inst.bars > 0) host.select?.(symbol);
  else host.add?.(symbol);
  draw();
}

// ---- Wiring --------------------------------------------------------------------

function groupTopbar() {
  const bar = byId("topbar");
  if (!bar || bar.dataset.grouped) return;
  bar.dataset.grouped = "1";
  for (const ids of TOPBAR_GROUPS) {
    const members = ids.map(byId).filter(Boolean);
    if (!members.length) continue;
    const group = docOf().createElement("div");
    group.className = "grp";
    members[0].before(group);
    group.append(...members);
  }
}

function dressBin() {
  const bin = byId("tools")?.querySelector('[data-tool="__clear"]');
  if (!bin || bin.dataset.iconed) return;
  bin.dataset.iconed = "1";
  bin.innerHTML = BIN_ICON;
  if (!bin.previousElementSibling?.classList.contains("sep")) {
    const sep = docOf().createElement("div");
    sep.className = "sep";
    bin.before(sep);
  }
}

function pressRail(pane) {
  if (pane === "trade" && layout.trade && valueOf(host.tradeFolded)) {
    host.unfoldTrade?.();
    applyLayout();
    return;
  }
  layout[pane] = layout[pane] ? 0 : 1;
  if (layout[pane] && RIVAL[pane]) layout[RIVAL[pane]] = 0;
  applyLayout();
  storeLayout();
}

function wireGrip(grip, field, grows) {
  if (!grip) return;
  grip.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    grip.setPointerCapture?.(e.pointerId);
    const y0 = e.clientY;
    const h0 = layout[field];
    const move = (m) => {
      layout[field] = draggedHeight(h0, y0, m.clientY, grows);
      applyLayout();
    };
    const up = () => {
      grip.removeEventListener("pointermove", move);
      grip.removeEventListener("pointerup", up);
      grip.removeEventListener("pointercancel", up);
      storeLayout();
    };
    grip.addEventListener("pointermove", move);
    grip.addEventListener("pointerup", up);
    grip.addEventListener("pointercancel", up);
  });
}

export function mount(record) {
  try {
    host = record || {};
    layout = layoutFrom(read(LAYOUT_KEY).value);
    watch = watchFrom(read(WATCH_KEY).value);
    applyLayout();
    groupTopbar();
    dressBin();
    const tools = byId("tools");
    if (tools) new MutationObserver(dressBin).observe(tools, { childList: true });
    byId("watchFilter")?.addEventListener("input", (e) => draw(e.target.value));
    byId("watchAdd")?.addEventListener("click", () => host.add?.(""));
    byId("watchList")?.addEventListener("click", onListClick);
    byId("dockToggle")?.addEventListener("click", () => {
      docOf().body.classList.remove("dock-full");
      docOf().body.classList.toggle("dock-shut");
    });
    const full = byId("dockFull");
    full?.addEventListener("click", () => {
      docOf().body.classList.remove("dock-shut");
      const on = docOf().body.classList.toggle("dock-full");
      full.classList.toggle("on", on);
      full.title = on ? "Back to the chart" : "Fill the window";
    });
    for (const button of docOf().querySelectorAll("#rail button[data-pane]")) {
      button.addEventListener("click", () => pressRail(button.dataset.pane));
    }
    wireGrip(byId("dockGrip"), "dockH", "up");
    wireGrip(byId("watchGrip"), "watchH", "down");
    new ResizeObserver(applyLayout).observe(docOf().body);
    draw();
  } catch (error) {
    console.error("shell: " + error.message);
  }
}
