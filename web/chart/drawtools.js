// The drawing tool palette beside the chart: the chart settings gear, the
// cursor, the favourites, one button per tool group with a flyout of its
// tools and a remembered last tool, the drawing switches (magnet, lock,
// hide) and the bin. It arms tools on the drawings set; placing a drawing
// is then the chart's business.

import { chart, drawings } from "./state.js";
import { TOOLS, TOOL_GROUPS, toolOf } from "./drawings.js";
import { showStyleBar } from "./drawui.js";
import { openChartSettings } from "./chartsettings.js";
import { t, language } from "../core/i18n.js";
import { retranslate, toast, element as el } from "../core/dom.js";
import { countOf } from "../core/fmt.js";
import * as ask from "../widgets/ask.js";

const doc = () => globalThis.document ?? null;

export const FAV_KEY = "tools.fav.v1";
export const LAST_KEY = "tools.last.v1";

const PEN = "✎";

// The switches' and the bin's faces, drawn so that no font is needed.
const svg = (path) => `<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${path}</svg>`;
const ICONS = Object.freeze({
  magnet: svg('<path d="M3 2v6a5 5 0 0 0 10 0V2"/><path d="M3 5h3M10 5h3M6 2v6a2 2 0 0 0 4 0V2"/>'),
  lock: svg('<rect x="3" y="7" width="10" height="7" rx="1.5"/><path d="M5 7V5a3 3 0 0 1 6 0v2"/>'),
  hide: svg('<path d="M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8 12.1 12.5 8 12.5 1.5 8 1.5 8z"/><circle cx="8" cy="8" r="2"/>'),
  bin: svg('<path d="M2.5 4h11M6 4V2.5h4V4M4 4l.8 9.5h6.4L12 4M6.8 6.5v5M9.2 6.5v5"/>'),
});

export const TOOL_FACES = Object.freeze({
  cursor: ["⌖", "Select and move a drawing; click empty space to pan the chart."],
  trend: ["⟋", "Click two points to draw a straight line between them."],
  ray: ["➚", "A line from the first point through the second, extended forward only."],
  extended: ["⟷", "A line through two points, extended both directions to the edges."],
  arrow: ["↗", "A straight arrow from the first point to the second."],
  hline: ["⎯", "A price level drawn straight across the whole chart."],
  hray: ["⊢", "A level from where you put it, carried forward only."],
  vline: ["⏐", "A time marker drawn straight down the whole chart."],
  channel: ["▤", "Two parallel trend lines; the third click sets the width."],
  pitchfork: ["⋔", "Three clicks: a pivot, then the swing after it. The median runs through the middle of the two, with a parallel on each."],
  fib: ["≡", "The common pullback levels (0.382, 0.5, 0.618…) between two points."],
  fibext: ["≣", "Projected targets beyond a move — where an extension may reach."],
  fibfan: ["◹", "Fibonacci levels drawn as trend lines fanning out from a pivot."],
  fibtime: ["⋮", "Vertical Fibonacci spacings in time, for turning points."],
  rect: ["▭", "Drag a box to mark a zone (supply/demand, a range)."],
  ellipse: ["◯", "Drag to mark a rounded area on the chart."],
  triangle: ["△", "A three-point shape — patterns, flags, wedges."],
  measure: ["↔", "Drag to read the move in points, in price and in time."],
  longpos: ["▲", "Draw a buy: click the entry, drag to the stop. The target lands at twice the risk."],
  shortpos: ["▼", "Draw a sell: click the entry, drag to the stop. The target lands at twice the risk."],
  prange: ["↕", "Measure the distance between two prices."],
  drange: ["↔", "Count the bars and time between two dates."],
  note: [PEN, "Write something on the chart at the bar it is about."],
  markup: ["▲", "A mark under a bar, for the ones worth finding again."],
  markdown: ["▼", "A mark above a bar, for the ones worth finding again."],
});

export const GROUP_FACES = Object.freeze({
  lines: ["⟋", "Trend lines, rays, channels — the freehand lines."],
  fib: ["≡", "Fibonacci retracements, extensions, fans and time zones."],
  shapes: ["▭", "Rectangles, ellipses and triangles to mark areas."],
  analysis: ["⌗", "Measure, long/short position tools, and price/date ranges."],
  notes: [PEN, "Write on the chart, and mark the bars worth finding again."],
});

// ---- Stored lists ---------------------------------------------------------------------------------

function readJson(key) {
  try {
    return JSON.parse(globalThis.localStorage?.getItem(key) ?? "null");
  } catch {
    return null;
  }
}

function writeJson(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // Kept for this page only.
  }
}

// Favourites and last tools, kept here too so they last the page when
// storage refuses.
let favs = null;
let lasts = null;

export function favourites() {
  if (!favs) {
    const v = readJson(FAV_KEY);
    favs = Array.isArray(v) ? v.filter((k) => toolOf(k) && k !== "cursor") : [];
  }
  return favs;
}

export function lastTools() {
  if (!lasts) {
    const v = readJson(LAST_KEY);
    lasts = v && typeof v === "object" && !Array.isArray(v) ? { ...v } : {};
  }
  return lasts;
}

function toggleFavourite(key) {
  const list = favourites();
  favs = list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
  writeJson(FAV_KEY, favs);
}

const lastOf = (group) => {
  const key = lastTools()[group];
  return toolOf(key)?.group === group ? key : null;
};

// ---- Titles --------------------------------------------------------------------------------------

const titleOf = (key) => `${t(toolOf(key).label)} — ${t(TOOL_FACES[key][1])}`;

// A group's title: its own until a tool of it was picked, then that tool's
// with the hint about the arrow.
export function groupTitle(group) {
  const last = lastOf(group.key);
  if (!last) return `${t(group.label)} — ${t(GROUP_FACES[group.key][1])}`;
  const joint = language() === "fa" ? " " : " — ";
  return `${titleOf(last)}${joint}${t("press the arrow for the rest")}`;
}

// ---- The palette -----------------------------------------------------------------------------------

let root = null;
let flyout = null;
let flyoutGroup = null;
let shelf = null;

const button = (props, kids) => el("button", { type: "button", ...props }, kids);

export function buildTools() {
  root = doc()?.getElementById("tools");
  if (!root) return;
  root.textContent = "";
  const gear = button({ className: "tl-gear", title: "Chart settings — background, candle colours, grid, time zone", textContent: "⚙" });
  gear.onclick = () => openChartSettings();
  const cursor = button({ className: "tl-tool tl-cursor on", title: titleOf("cursor"), textContent: TOOL_FACES.cursor[0], dataset: { tool: "cursor" } });
  cursor.onclick = () => pick("cursor");
  const fav = button({ className: "tl-fav", title: "Favourites — your starred drawing tools", textContent: "★" });
  fav.onclick = () => toggleShelf();
  const groups = TOOL_GROUPS.map((g) => {
    const b = button({ className: "tl-group", dataset: { group: g.key } }, [el("span", { className: "tl-face" }), el("span", { className: "tl-caret", textContent: "▸" })]);
    b.onclick = (e) => pressGroup(g, b, Boolean(e.target.closest?.(".tl-caret")));
    return b;
  });
  const magnet = button({ className: "tl-switch tl-magnet", title: "Magnet — Snap a drawing to the nearest open, high, low or close.", innerHTML: ICONS.magnet });
  magnet.onclick = () => {
    chart.magnet = !chart.magnet;
    magnet.classList.toggle("on", chart.magnet);
  };
  const lock = button({ className: "tl-switch tl-lock", title: "Lock the drawings — Keep them where they are, so a pan cannot drag one.", innerHTML: ICONS.lock });
  lock.onclick = () => {
    drawings.setLocked(!drawings.locked);
    lock.classList.toggle("on", drawings.locked);
    showStyleBar(null);
    chart.draw();
  };
  const hide = button({ className: "tl-switch tl-hide", title: "Hide the drawings — Take them off the chart without deleting them.", innerHTML: ICONS.hide });
  hide.onclick = () => {
    const on = !drawings.hidden;
    drawings.setHidden(on);
    hide.classList.toggle("on", on);
    if (on) pick("cursor");
    showStyleBar(null);
    chart.draw();
  };
  const bin = button({ className: "tl-bin", title: "Remove all drawings from the chart", innerHTML: ICONS.bin });
  bin.onclick = () => emptyBin();
  root.append(gear, el("hr"), cursor, fav, ...groups, el("hr"), magnet, lock, hide, bin);
  refreshFaces();
  retranslate(root);
  doc().addEventListener("pointerdown", (e) => {
    if (!flyout || flyout.hidden) return;
    if (flyout.contains(e.target) || e.target.closest?.(".tl-group")) return;
    closeFlyout();
  });
}

function refreshFaces() {
  for (const b of root.querySelectorAll(".tl-group")) {
    const g = TOOL_GROUPS.find((x) => x.key === b.dataset.group);
    const last = lastOf(g.key);
    b.querySelector(".tl-face").textContent = last ? TOOL_FACES[last][0] : GROUP_FACES[g.key][0];
    b.title = groupTitle(g);
  }
}

function pressGroup(group, b, onCaret) {
  const active = b.classList.contains("on");
  if (active && !onCaret) return pick("cursor");
  const last = lastOf(group.key);
  if (onCaret || !last) {
    if (flyout && !flyout.hidden && flyoutGroup === group.key) return closeFlyout();
    return openFlyout(group, b);
  }
  pick(last);
}

function openFlyout(group, b) {
  if (!flyout) {
    flyout = el("div", { className: "tl-flyout" });
    doc().body.append(flyout);
  }
  flyoutGroup = group.key;
  drawFlyout();
  flyout.hidden = false;
  const box = b.getBoundingClientRect();
  flyout.style.left = `${box.right + 4}px`;
  flyout.style.top = `${box.top}px`;
  if (language() !== "en") retranslate(flyout);
}

function drawFlyout() {
  flyout.textContent = "";
  const favs = favourites();
  for (const tool of TOOLS.filter((k) => k.group === flyoutGroup)) {
    const star = el("span", { className: `tl-star${favs.includes(tool.key) ? " on" : ""}`, title: t("Favourite"), textContent: "★" });
    const row = button({ className: `tl-item${drawings.tool === tool.key ? " on" : ""}`, dataset: { tool: tool.key }, title: titleOf(tool.key) }, [
      el("span", { className: "tl-face", textContent: TOOL_FACES[tool.key][0] }),
      el("span", { className: "tl-label", textContent: t(tool.label) }),
      star,
    ]);
    row.onclick = (e) => {
      if (e.target.closest?.(".tl-star")) {
        toggleFavourite(tool.key);
        drawFlyout();
        drawShelf();
        return;
      }
      pick(tool.key);
    };
    flyout.append(row);
  }
}

function closeFlyout() {
  if (flyout) flyout.hidden = true;
  flyoutGroup = null;
}

// Arms a tool on the set and marks its buttons.
export function pick(key) {
  if (!toolOf(key)) return;
  if (key !== "cursor" && drawings.hidden) {
    drawings.setHidden(false);
    root?.querySelector(".tl-hide")?.classList.remove("on");
    toast(t("Your drawings are shown again, so you can see what you place."), 4000);
  }
  drawings.begin(key);
  const group = toolOf(key).group;
  if (key !== "cursor") {
    lasts = { ...lastTools(), [group]: key };
    writeJson(LAST_KEY, lasts);
    if (root) refreshFaces();
  }
  if (shelf && !shelf.hidden) drawShelf();
  if (root) {
    for (const b of root.querySelectorAll(".tl-tool, .tl-group")) {
      b.classList.toggle("on", b.dataset.tool ? b.dataset.tool === key : b.dataset.group === group && key !== "cursor");
    }
  }
  closeFlyout();
  chart.draw();
}

// ---- Favourites shelf ------------------------------------------------------------------------------

function toggleShelf() {
  if (shelf && !shelf.hidden) {
    shelf.hidden = true;
    return;
  }
  const first = !shelf;
  if (first) {
    shelf = el("div", { className: "tl-shelf" });
    (doc().querySelector("main") ?? doc().body).append(shelf);
  }
  shelf.hidden = false;
  drawShelf();
  if (first) placeShelf();
}

function placeShelf() {
  const canvas = chart.canvas?.getBoundingClientRect?.();
  const parent = shelf.offsetParent?.getBoundingClientRect?.() ?? { left: 0, top: 0 };
  if (!canvas) return;
  shelf.style.left = `${Math.max(8, canvas.right - parent.left - shelf.offsetWidth - 74)}px`;
  shelf.style.top = `${canvas.top - parent.top + 12}px`;
}

function drawShelf() {
  if (!shelf) return;
  shelf.textContent = "";
  const close = button({ className: "x", title: "Close", textContent: "✕" });
  close.onclick = () => (shelf.hidden = true);
  const head = el("div", { className: "tl-shelfhead" }, [el("span", { textContent: "★" }), el("b", { textContent: "Favourites" }), close]);
  const list = favourites();
  const tools = el(
    "div",
    { className: "tl-shelftools" },
    list.map((key) => {
      const b = button({ className: `tl-item${drawings.tool === key ? " on" : ""}`, dataset: { tool: key }, title: titleOf(key), textContent: TOOL_FACES[key][0] });
      b.onclick = () => pick(key);
      return b;
    }),
  );
  const foot = el("div", { className: "tl-shelffoot", textContent: list.length ? "Drag the bar to move this" : "Star a tool to keep it here" });
  shelf.append(head, tools, foot);
  dragByHead(head);
  retranslate(shelf);
}

function dragByHead(head) {
  head.addEventListener("pointerdown", (e) => {
    if (e.target.closest?.("button")) return;
    const startX = e.clientX - shelf.offsetLeft;
    const startY = e.clientY - shelf.offsetTop;
    const move = (m) => {
      shelf.style.left = `${m.clientX - startX}px`;
      shelf.style.top = `${m.clientY - startY}px`;
    };
    const up = () => {
      doc().removeEventListener("pointermove", move);
      doc().removeEventListener("pointerup", up);
    };
    doc().addEventListener("pointermove", move);
    doc().addEventListener("pointerup", up);
  });
}

// ---- The bin -------------------------------------------------------------------------------------

// Locked, it refuses; another trader's trades go without asking; drawings
// are asked about first, and go with those trades.
export async function emptyBin() {
  if (drawings.locked) {
    toast(t("The drawings are locked. Unlock them first."), 4000);
    return false;
  }
  const n = drawings.items.length;
  const dropGhosts = () => {
    chart.ghosts = [];
    chart.ghostName = "";
  };
  if (n === 0) {
    if (chart.ghosts?.length) {
      dropGhosts();
      chart.draw();
    }
    return false;
  }
  const yes = await ask.confirm({
    title: t("Remove every drawing?"),
    body: countOf(n, "The drawing on this chart is removed. This cannot be undone.", "{n} drawings on this chart are removed. This cannot be undone."),
    ok: t("Remove them"),
    cancel: t("Keep them"),
    danger: true,
  });
  if (!yes) return false;
  drawings.clear();
  dropGhosts();
  showStyleBar(null);
  chart.draw();
  return true;
}
