// The chart's controls in the top bar: the timeframe buttons and menu with
// the trader's own timeframes, the folding of the bar into chips and menus,
// the page's menu builder (the chart's trade menu uses it too), dragging a
// floating panel by its head, and the sub-titles of the page's windows.
//
// A timeframe change goes through the replay engine; when its candles do not
// arrive the chart stays on the timeframe, and the clock, it had.

import { S, chart, ctxChart } from "../chart/state.js";
import { t, tf as tfill, language, apply as translate, persianNumber } from "../core/i18n.js";
import { toast } from "../core/dom.js";
import { canonicalTf, tfSeconds } from "../core/timeframes.js";
import { zone, setZone, applyCut } from "../core/tz.js";
import { reloadHistory, rebuildForming } from "../replay/clock.js";
import { buildContextPicker } from "../replay/context.js";
import { setChartType, zoomChart, saveChartOpts, TYPE_ICONS } from "../chart/chartsettings.js";

export { buildTools } from "../chart/drawtools.js";

export const LISTED = Object.freeze(["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"]);
export const TF_KEY = "chart.tf.v1";
export const MINE_KEY = "chart.tf.mine.v1";
export const MINE_MOST = 12;
const DEFAULT_TF = "M15";
const FALLBACK_MS = 6000;
const EDGE = 8;

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;

function read(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // The choice lasts for this page.
  }
}

function el(tag, props = {}, kids = []) {
  const node = Object.assign(doc().createElement(tag), props);
  for (const kid of kids) if (kid != null) node.append(kid);
  return node;
}

// ---- Timeframes ----------------------------------------------------------------------

// The trader's own timeframes from their stored text: canonical names not
// among the listed ones, each once, the first MINE_MOST.
export function readMine(text) {
  let list;
  try {
    list = JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const entry of list) {
    if (typeof entry !== "string" || canonicalTf(entry) !== entry || LISTED.includes(entry) || out.includes(entry)) continue;
    out.push(entry);
    if (out.length === MINE_MOST) break;
  }
  return out;
}

export function myTimeframes() {
  return readMine(read(MINE_KEY));
}

export function lastTimeframe() {
  const kept = read(TF_KEY);
  return kept && canonicalTf(kept) === kept ? kept : DEFAULT_TF;
}

const toAscii = (text) =>
  text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x0660));

// Reads the own-timeframe card: the typed number and its unit against the
// stored list. Answers {error} (a sentence, its values) or {tf, mine} (the
// timeframe to show and the list to store, unchanged when it is listed).
export function ownTimeframe(text, unit, mine) {
  const typed = toAscii(String(text ?? "").trim());
  const hours = unit === "hours";
  const most = hours ? 23 : 1439;
  const n = /^\d{1,4}$/.test(typed) ? Number(typed) : 0;
  if (n < 1 || n > most) {
    return { error: hours ? "Hours go from 1 to 23; a day is D1." : "Minutes go from 1 to 1439; a day is D1." };
  }
  const tf = canonicalTf(`${hours ? "H" : "M"}${n}`);
  if (LISTED.includes(tf)) return { tf, mine };
  const rest = mine.filter((m) => m !== tf);
  if (rest.length >= MINE_MOST) return { error: "There is room for {n} of your own. Take one off the list first.", values: { n: MINE_MOST } };
  return { tf, mine: [...rest, tf] };
}

// Makes `tf` current without loading anything.
export function wearTimeframe(tf) {
  S.tf = tf;
  // Kept only when it changes what a later start reads, so wearing the kept
  // one at start writes nothing.
  if (lastTimeframe() !== tf) write(TF_KEY, tf);
  chart.period = tfSeconds(tf);
  for (const b of doc()?.querySelectorAll("#tfs [data-tf]") ?? []) b.classList.toggle("on", b.dataset.tf === tf);
  const chip = byId("tfChip");
  if (chip) chip.querySelector(".tfname").textContent = tf;
  if (S.context) buildContextPicker();
}

let busy = 0;

// Changes the chart's timeframe, falling back to the one it had when the
// candles do not arrive.
export async function changeTimeframe(tf) {
  if (!tf || tf === S.tf) return;
  const was = S.tf;
  const mine = ++busy;
  const chip = byId("tfChip");
  wearTimeframe(tf);
  rebuildForming();
  chip?.classList.add("busy");
  try {
    if (S.inst && S.inst.bars > 0) await reloadHistory();
  } catch {
    if (S.tf === tf) {
      wearTimeframe(was);
      if (S.histZone && S.histZone !== zone()) {
        // Stored, so the next start shows the clock the chart shows.
        setZone(S.histZone);
        applyCut(S.inst);
      }
      rebuildForming();
      toast(tfill("Those candles did not arrive, so the chart is still on {was}.", { was }), FALLBACK_MS);
    }
  } finally {
    if (mine === busy) chip?.classList.remove("busy");
  }
  redrawTrading();
}

async function redrawTrading() {
  const { render } = await import("../trade/trading.js");
  try {
    render();
  } catch (e) {
    if (e?.name !== "NotBuilt") throw e;
  }
}

export function buildTimeframes() {
  const row = byId("tfs");
  if (!row) return;
  row.replaceChildren(
    ...LISTED.map((tf) => {
      const b = el("button", { type: "button", className: `chip tf${tf === S.tf ? " on" : ""}`, textContent: tf });
      b.dataset.tf = tf;
      b.addEventListener("click", () => changeTimeframe(tf));
      return b;
    }),
  );
}

// ---- Menus ---------------------------------------------------------------------------

let open = null; // {menu, opener, chip}

function entryNode(entry) {
  if (entry === null) return el("div", { className: "mdiv", role: "separator" });
  if (entry.price != null) {
    return el("div", { className: "mprice" }, [
      el("b", { className: "mono", textContent: entry.price }),
      entry.pts != null ? el("span", { className: `mpts ${entry.tone ?? ""}`, textContent: entry.pts }) : null,
      entry.note ? el("span", { className: "mnote", textContent: entry.note }) : null,
    ]);
  }
  if (entry.cap) return el("div", { className: "mcap", textContent: entry.cap });
  if (entry.said) return el("div", { className: "msaid", textContent: entry.said });
  if (entry.head) {
    return el("div", { className: "mhead" }, [
      el("b", { textContent: entry.head }),
      entry.note ? el("span", { className: `mnote ${entry.tone ?? ""}`, textContent: entry.note }) : null,
    ]);
  }
  if (entry.card) {
    const bar = entry.bar
      ? el("div", { className: "mbar" }, [
          el("i", { className: "mfill", style: `inset-inline-start:${entry.bar.from ?? 0}%;width:${Math.max(0, Math.min(100, entry.bar.fill))}%` }),
          entry.bar.mark != null ? el("i", { className: "mmark", style: `inset-inline-start:${Math.max(0, Math.min(100, entry.bar.mark))}%` }) : null,
        ])
      : el("div", { className: "mnone", textContent: entry.none ?? "" });
    return el("div", { className: "mcard" }, [
      el("div", { className: "mcardtop" }, [
        el("span", { className: `mside ${entry.side ?? ""}`, textContent: entry.sideLabel ?? "" }),
        el("span", { className: "mat mono", textContent: entry.at ?? "" }),
        el("b", { className: `mpl mono ${entry.tone ?? ""}`, textContent: entry.pl ?? "" }),
      ]),
      bar,
    ]);
  }
  if (entry.row) {
    return el("div", { className: "mrow" }, entry.row.map((block) => itemNode(block, "mblock")));
  }
  return itemNode(entry, "mi");
}

function itemNode(entry, className) {
  const b = el("button", { type: "button", className: `${className} ${entry.tone ?? ""}`.trim(), role: "menuitem" }, [
    entry.icon ? el("span", { className: "micon", textContent: entry.icon }) : null,
    el("span", { className: "mlabel", textContent: entry.label ?? "" }),
    entry.hint ? el("span", { className: "mhint", textContent: entry.hint }) : null,
  ]);
  if (entry.disabled) b.disabled = true;
  if (entry.checked) b.setAttribute("aria-checked", "true");
  if (entry.marked) b.classList.add("on");
  b.addEventListener("click", (event) => {
    event.stopPropagation();
    closeMenu();
    entry.onClick?.();
  });
  return b;
}

function buildMenu(entries, className = "") {
  const menu = el("div", { className: `topmenu ${className}`.trim(), role: "menu", tabIndex: -1 });
  for (const entry of entries) menu.append(entryNode(entry));
  menu.addEventListener("keydown", onMenuKey);
  if (language() !== "en") translate(menu);
  return menu;
}

const items = (menu) => [...menu.querySelectorAll("button")].filter((b) => !b.disabled && b.checkVisibility?.() !== false);

function onMenuKey(event) {
  const menu = event.currentTarget;
  const inField = event.target.matches?.("input, textarea, select");
  if (inField && event.key !== "Escape") return;
  const list = items(menu);
  const at = list.indexOf(doc().activeElement);
  const go = (i) => {
    event.preventDefault();
    list[(i + list.length) % list.length]?.focus();
  };
  switch (event.key) {
    case "ArrowDown":
      return go(at + 1);
    case "ArrowUp":
      return go(at < 0 ? -1 : at - 1);
    case "Home":
      return go(0);
    case "End":
      return go(list.length - 1);
    case "Escape":
    case "Tab":
      event.preventDefault();
      event.stopPropagation();
      closeMenu();
      return undefined;
    case "Enter":
    case " ":
      if (at >= 0) {
        event.preventDefault();
        list[at].click();
      }
      return undefined;
    case "ArrowLeft":
    case "ArrowRight":
      event.preventDefault();
      return undefined;
    default:
      return undefined;
  }
}

function onPressOutside(event) {
  if (!open) return;
  if (open.menu.contains(event.target) || open.card?.contains(event.target)) return;
  if (event.target.closest?.(".menuchip")) return; // its own click decides
  closeMenu(false);
}

function focusFirst(menu) {
  const list = items(menu);
  (list.find((b) => b.getAttribute("aria-checked") === "true" || b.classList.contains("on")) ?? list[0])?.focus();
}

function show(menu, opener, chip = null) {
  closeMenu(false);
  doc().body.append(menu);
  open = { menu, opener, chip, card: null };
  chip?.setAttribute("aria-expanded", "true");
  doc().addEventListener("pointerdown", onPressOutside, true);
}

// Closes the open menu; focus goes back where it was unless `refocus` is false.
export function closeMenu(refocus = true) {
  if (!open) return false;
  const { menu, opener, chip, card } = open;
  open = null;
  menu.remove();
  card?.remove();
  chip?.setAttribute("aria-expanded", "false");
  doc().removeEventListener("pointerdown", onPressOutside, true);
  if (refocus && opener && typeof opener.focus === "function" && opener.isConnected) opener.focus();
  return true;
}

export function escapeTopMenu() {
  return closeMenu();
}

// Where a box of `w` by `h` goes at a point, held 6 px from the window's top
// and left and 8 px from its right and bottom.
export function menuSpot(x, y, w, h, room) {
  return {
    left: Math.max(6, Math.min(x, room.width - EDGE - w)),
    top: Math.max(6, Math.min(y, room.height - EDGE - h)),
  };
}

const room = () => ({ width: doc().documentElement.clientWidth, height: doc().documentElement.clientHeight });

export function openMenuAt(x, y, entries) {
  const opener = doc().activeElement;
  const menu = buildMenu(entries);
  show(menu, opener);
  const box = menu.getBoundingClientRect();
  const spot = menuSpot(x, y, box.width, box.height, room());
  menu.style.left = `${spot.left}px`;
  menu.style.top = `${spot.top}px`;
  focusFirst(menu);
  return menu;
}

// A chip's menu: 4 px under the chip, on its start side, 8 px inside the window.
function placeUnder(menu, chip) {
  const r = chip.getBoundingClientRect();
  const { width, height } = room();
  const rtl = doc().documentElement.dir === "rtl" || doc().body.classList.contains("fa");
  const w = menu.offsetWidth;
  let left = rtl ? r.right - w : r.left;
  left = Math.max(EDGE, Math.min(left, width - EDGE - w));
  const top = r.bottom + 4;
  menu.style.left = `${Math.round(left)}px`;
  menu.style.top = `${Math.round(top)}px`;
  const list = menu.querySelector(".mlist");
  if (list) list.style.maxHeight = `${Math.max(96, height - EDGE - top - (menu.offsetHeight - list.offsetHeight))}px`;
}

function openChipMenu(chip, entries, className) {
  if (open?.chip === chip) {
    closeMenu();
    return null;
  }
  const menu = buildMenu(entries, className);
  show(menu, chip, chip);
  placeUnder(menu, chip);
  focusFirst(menu);
  return menu;
}

// ---- The timeframe menu and the own-timeframe card -------------------------------------

function timeframeRows() {
  const mine = myTimeframes();
  return [...LISTED, ...mine]
    .map((name) => ({ name, own: mine.includes(name) }))
    .sort((a, b) => tfSeconds(a.name) - tfSeconds(b.name));
}

function openTimeframeMenu({ scroll = 0, withCard = false } = {}) {
  const chip = byId("tfChip");
  if (!chip) return;
  if (open?.chip === chip) closeMenu(false);
  const list = el("div", { className: "mlist" });
  for (const { name, own } of timeframeRows()) {
    const row = el("div", { className: `tfrow${name === S.tf ? " on" : ""}` });
    const pick = el("button", { type: "button", className: "mi", role: "menuitemradio" }, [
      el("span", { className: "mlabel mono", textContent: name }),
      own ? el("span", { className: "mhint", textContent: t("your own") }) : null,
    ]);
    if (name === S.tf) pick.setAttribute("aria-checked", "true");
    pick.addEventListener("click", () => {
      closeMenu();
      changeTimeframe(name);
    });
    row.append(pick);
    if (own) {
      const drop = el("button", { type: "button", className: "x tfdrop", textContent: "✕", title: tfill("Remove {tf}", { tf: name }) });
      drop.setAttribute("aria-label", drop.title);
      drop.addEventListener("click", (event) => {
        event.stopPropagation();
        const hadCard = Boolean(open?.card);
        const at = list.scrollTop;
        write(MINE_KEY, JSON.stringify(myTimeframes().filter((m) => m !== name)));
        openTimeframeMenu({ scroll: at, withCard: hadCard });
      });
      row.append(drop);
    }
    list.append(row);
  }
  const chevron = el("span", { className: "tfchev", textContent: language() === "fa" ? "‹" : "›" });
  const more = el("button", { type: "button", className: "mi tfmore" }, [el("span", { className: "mlabel", textContent: t("A timeframe of your own") }), chevron]);
  more.addEventListener("click", (event) => {
    event.stopPropagation();
    if (open?.card) {
      open.card.remove();
      open.card = null;
    } else openOwnCard();
  });
  const menu = el("div", { className: "topmenu tfmenu", role: "menu", tabIndex: -1 }, [list, el("div", { className: "mdiv", role: "separator" }), more]);
  menu.addEventListener("keydown", onMenuKey);
  if (language() !== "en") translate(menu);
  show(menu, chip, chip);
  placeUnder(menu, chip);
  list.scrollTop = scroll;
  focusFirst(menu);
  if (withCard) openOwnCard();
}

// Beside the menu on the side with room (the end side first), else the
// other, else under it; 8 px inside the window and up from its bottom.
export function cardSpot(menuBox, w, h, view, rtl) {
  const fitsRight = menuBox.right + 16 + w <= view.width - EDGE;
  const fitsLeft = menuBox.left - 16 - w >= EDGE;
  const order = rtl ? ["left", "right"] : ["right", "left"];
  const side = order.find((s) => (s === "right" ? fitsRight : fitsLeft)) ?? "under";
  let left;
  let top;
  if (side === "right") [left, top] = [menuBox.right + 8, menuBox.top];
  else if (side === "left") [left, top] = [menuBox.left - 8 - w, menuBox.top];
  else [left, top] = [menuBox.left, menuBox.bottom + 8];
  left = Math.max(EDGE, Math.min(left, view.width - EDGE - w));
  top = Math.max(EDGE, Math.min(top, view.height - EDGE - h));
  return { side, left, top };
}

function openOwnCard() {
  if (!open) return;
  const field = el("input", { type: "text", inputMode: "numeric", className: "tfnum", value: "3", maxLength: 4 });
  field.setAttribute("aria-label", t("A timeframe of your own"));
  const units = el("div", { className: "seg tfunits" });
  let unit = "minutes";
  for (const u of ["minutes", "hours"]) {
    const b = el("button", { type: "button", className: `chip${u === unit ? " on" : ""}`, textContent: t(u) });
    b.dataset.unit = u;
    b.addEventListener("click", () => {
      unit = u;
      for (const other of units.children) other.classList.toggle("on", other.dataset.unit === u);
    });
    units.append(b);
  }
  const error = el("div", { className: "tferr", role: "alert" });
  const add = el("button", { type: "button", className: "primary", textContent: t("Add it and show it") });
  const card = el("div", { className: "topmenu tfcard" }, [
    el("b", { textContent: t("A timeframe of your own") }),
    el("p", { textContent: t("Any number of minutes or hours: 3 minutes, 2 hours. It goes on the list above, beside the others.") }),
    el("div", { className: "tfinput" }, [field, units]),
    error,
    add,
  ]);
  const submit = () => {
    const got = ownTimeframe(field.value, unit, myTimeframes());
    if (got.error) {
      const values = got.values ? { n: language() === "fa" ? persianNumber(got.values.n) : got.values.n } : {};
      error.textContent = tfill(got.error, values);
      field.focus();
      return;
    }
    write(MINE_KEY, JSON.stringify(got.mine));
    closeMenu();
    changeTimeframe(got.tf);
  };
  add.addEventListener("click", submit);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      submit();
    }
  });
  card.addEventListener("keydown", onMenuKey);
  doc().body.append(card);
  open.card = card;
  const rtl = language() === "fa";
  const spot = cardSpot(open.menu.getBoundingClientRect(), card.offsetWidth, card.offsetHeight, room(), rtl);
  card.style.left = `${Math.round(spot.left)}px`;
  card.style.top = `${Math.round(spot.top)}px`;
  const chev = open.menu.querySelector(".tfchev");
  if (chev) chev.textContent = spot.side === "right" ? "›" : spot.side === "left" ? "‹" : "⌄";
  field.focus();
  field.select();
}

// ---- Folding the top bar ---------------------------------------------------------------

const TYPES = Object.freeze([
  ["candle", "Candles"],
  ["bar", "Bars"],
  ["line", "Line"],
  ["heikin", "Heikin Ashi"],
]);

function chipButton(id, text, title, className = "chip") {
  const b = el("button", { type: "button", id, className, textContent: text, title: t(title) });
  b.setAttribute("aria-label", t(title));
  return b;
}

function flipOption(name, button) {
  const on = !chart.opts[name];
  for (const c of [chart, ctxChart]) c.opts = { ...c.opts, [name]: on };
  saveChartOpts();
  button.classList.toggle("on", on);
  button.setAttribute("aria-pressed", String(on));
  chart.draw();
  if (S.context) ctxChart.draw();
}

// Foldable buttons: their ids, in the order the ⋯ menu lists them.
const FOLDABLE = Object.freeze(["btnCross", "btnContext", "btnZoomOut", "btnZoomIn", "btnAutoScroll", "btnShift", "btnJump"]);

const nameOf = (b) => b.getAttribute("aria-label") || b.title || b.textContent.trim();
const iconOf = (b) => [...b.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim())?.textContent.trim() ?? "";
const isOn = (b) => b.classList.contains("on") || b.getAttribute("aria-pressed") === "true";

let folded = false;

export function consolidateTopbar() {
  if (folded) return;
  const bar = byId("topbar");
  const row = byId("tfs");
  if (!bar || !row) return;
  folded = true;

  // 1. The timeframe chip in place of the buttons.
  row.hidden = true;
  const tfChip = el("button", { type: "button", id: "tfChip", className: "chip menuchip", title: t("Timeframe") }, [
    el("span", { className: "tfname mono", textContent: S.tf || lastTimeframe() }),
    el("span", { className: "caret", textContent: " ▾" }),
  ]);
  tfChip.setAttribute("aria-haspopup", "menu");
  tfChip.addEventListener("click", () => (open?.chip === tfChip ? closeMenu() : openTimeframeMenu()));
  row.after(tfChip);

  // 2. The chart type chip after the context chart button.
  const context = byId("btnContext");
  const typeChip = chipButton("btnType", TYPE_ICONS[chart.type] ?? TYPE_ICONS.candle, "Chart type", "chip menuchip");
  typeChip.setAttribute("aria-haspopup", "menu");
  typeChip.addEventListener("click", () =>
    openChipMenu(
      typeChip,
      TYPES.map(([type, label]) => ({ label, icon: TYPE_ICONS[type], marked: chart.type === type, onClick: () => setChartType(type) })),
    ),
  );

  // 3. Zoom, auto scroll and chart shift.
  const out = chipButton("btnZoomOut", "−", "Zoom out");
  out.addEventListener("click", () => zoomChart(1.25));
  const inn = chipButton("btnZoomIn", "+", "Zoom in");
  inn.addEventListener("click", () => zoomChart(1 / 1.25));
  const auto = chipButton("btnAutoScroll", "⇥", "Auto scroll");
  auto.addEventListener("click", () => flipOption("autoscroll", auto));
  const shift = chipButton("btnShift", "⇤", "Chart shift");
  shift.addEventListener("click", () => flipOption("shift", shift));
  for (const [b, name] of [
    [auto, "autoscroll"],
    [shift, "shift"],
  ]) {
    b.classList.toggle("on", Boolean(chart.opts[name]));
    b.setAttribute("aria-pressed", String(Boolean(chart.opts[name])));
  }

  // 4. The ⋯ menu of the buttons the fitting folds away.
  const more = chipButton("btnMore", "⋯", "More chart controls", "chip menuchip foldmore");
  more.setAttribute("aria-haspopup", "menu");
  more.addEventListener("click", () =>
    openChipMenu(
      more,
      FOLDABLE.map(byId)
        .filter(Boolean)
        .map((b) => ({ label: nameOf(b), icon: iconOf(b), hint: isOn(b) ? "✓" : "", checked: isOn(b), onClick: () => b.click() })),
    ),
  );
  (context ?? tfChip).after(typeChip, out, inn, auto, shift, more);

  // 6. The go-to button beside the clock, as an icon.
  const jump = byId("btnJump");
  const zoneChip = byId("clockZone");
  if (jump && zoneChip) {
    jump.querySelector(".lbl")?.remove();
    jump.setAttribute("aria-label", t("Jump to a date"));
    zoneChip.after(jump);
  }
  for (const id of FOLDABLE) byId(id)?.classList.add("canfold");

  // 5. The windows' buttons go to the start of the side rail.
  const rail = byId("rail");
  if (rail) {
    const moved = [
      ["btnJournal", "Journal"],
      ["btnAnalysis", "Trade Analysis"],
      ["btnLab", "Lab"],
      ["btnSessions", "Keep this moment"],
      ["btnChallenge", "Challenge"],
      ["btnProp", "Prop challenge"],
      ["btnBlind", "Blind"],
    ]
      .map(([id, title]) => {
        const b = byId(id);
        if (!b) return null;
        b.querySelector(".lbl")?.remove();
        b.className = "railbtn";
        b.title = t(title);
        b.setAttribute("aria-label", t(title));
        return b;
      })
      .filter(Boolean);
    rail.prepend(...moved, el("div", { className: "raildiv" }));
  }
}

// ---- Window sub-titles -----------------------------------------------------------------

const SUBTITLES = Object.freeze({
  settings: ["⚙", "The account you practise against: the money, the leverage and the costs."],
  chartSettings: ["🕯", "Customise the look of your chart and the behaviour of the candles."],
  journal: ["☰", "Every trade you have taken, in the order you took them."],
  analysis: ["∑", "What the record means: the statistics, the luck, and the exits you did not take."],
  indicators: ["ƒ", "What is drawn over the price, and what each one is set to."],
  sessions: ["⚑", "Runs you have saved, and what each one takes up."],
  lab: ["⚗", "Write a rule, run it over the history, and try to disprove it."],
  picker: ["◎", "Every market this can practise on, and what history each one has"],
  indSetup: ["ƒ", "How it is drawn on the chart"],
  jump: ["⇥", "Move the replay to a moment, without trading the way there."],
  pine: ["⎘", "Paste a TradingView script and it is turned into one of ours."],
  chalMake: ["⚔", "Seal the stretch you just traded and hand it to somebody else."],
  chalJoin: ["⚔", "Somebody sent you a code. This is where it goes."],
  chalResult: ["⚔", "What the chart was, who won, and by how much."],
  chalShelf: ["⚔", "Everything you have made and everything you have played."],
});

export function dressWindows() {
  for (const [id, [icon, line]] of Object.entries(SUBTITLES)) {
    const header = doc()?.querySelector(`#${id} > .sheet > header`);
    if (!header || header.querySelector(".wtitle")) continue;
    const title = header.querySelector("b");
    if (!title) continue;
    const block = el("div", { className: "wtitle" });
    title.replaceWith(block);
    block.append(title, el("span", { className: "wsub", textContent: line }));
    header.prepend(el("span", { className: "wicon", textContent: icon, ariaHidden: "true" }));
  }
  translate();
}

// ---- Dragging a panel ------------------------------------------------------------------

const dragged = new WeakSet();

// Pure: the panel's place for a pointer travel, held within the main area.
export function dragSpot(start, dx, dy, area) {
  return {
    left: Math.max(0, Math.min(start.left + dx, area.width - 40)),
    top: Math.max(0, Math.min(start.top + dy, area.height - 20)),
  };
}

export function dragBy(handle, panel) {
  if (!handle || !panel || dragged.has(handle)) return;
  dragged.add(handle);
  handle.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    event.preventDefault();
    try {
      handle.setPointerCapture?.(event.pointerId);
    } catch {
      // Followed without capture.
    }
    const start = { left: panel.offsetLeft, top: panel.offsetTop, x: event.clientX, y: event.clientY };
    const mainArea = doc().querySelector("main") ?? doc().documentElement;
    const move = (e) => {
      const spot = dragSpot(start, e.clientX - start.x, e.clientY - start.y, { width: mainArea.clientWidth, height: mainArea.clientHeight });
      panel.style.left = `${spot.left}px`;
      panel.style.top = `${spot.top}px`;
    };
    const stop = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", stop);
      handle.removeEventListener("pointercancel", stop);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", stop);
    handle.addEventListener("pointercancel", stop);
  });
}
