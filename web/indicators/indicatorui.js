// The indicator window, the legend over the chart, the setup dialog of one
// indicator, and the user's own indicator modules.
//
// The window shows shelves of kinds (favourites, what is on the chart, every
// kind, the five groups, the rest, the user's own) and a paste box that
// translates a trading script into a module in the indicators folder. The
// user's modules are imported from the folder into `CATALOGUE`, beside (or in
// place of) the built-in kinds; an indicator whose kind is not there waits in
// `S.indicatorsWaiting` until a load brings it back. A module is the user's
// own code and runs in the page; one that fails is named with its error and
// stops no other.

import { CATALOGUE, catalogued, defaultsFor, GROUPS, ungrouped } from "./catalogue.js";
import { normalSpec, pieceKeys } from "../chart/indnormal.js";
import { S, chart } from "../chart/state.js";
import { indicatorSwatches, forgetBuild, traceSeries, SWATCH_DEFAULT } from "../chart/chart.js";
import { COLOURS, WIDTHS, DASHES } from "../chart/drawings.js";
import { api, at } from "../core/data.js";
import { up } from "../core/hooks.js";
import { t, tf, joint } from "../core/i18n.js";
import { countOf, faNum, fade } from "../core/fmt.js";
import { retranslate, toast, element as el } from "../core/dom.js";
import { confirm } from "../widgets/ask.js";
import { dressAll } from "../widgets/numfield.js";

const doc = () => globalThis.document ?? null;
const byId = (id) => doc()?.getElementById(id) ?? null;

// The window's, the legend's and the dialog's own words.
const INDICATOR_SAID = Object.freeze({
  fav: "Favourites",
  chart: "On the chart",
  all: "All indicators",
  other: "Everything else",
  mine: "My own indicators",
  pine: "TradingView script",
  search: "Search indicators",
  noMatch: "Nothing here by that name",
  noFav: "Star an indicator to keep it here",
  noMine: "None added yet",
  empty: "Nothing here yet",
  favourite: "Favourite",
  yours: "yours",
  redraws: "redraws",
  redrawsTip: "The last leg moves as new candles arrive, so what it shows today is not what it showed yesterday.",
  add: "Add to the chart",
  noVolume: "no volume",
  noVolumeTip: "This instrument has no volume over this stretch, so this one has nothing to draw.",
  stop: "Stop drawing it",
  again: "Draw it again",
  settings: "Settings",
  remove: "Remove from the chart",
  removeAll: "Remove all",
  nothingOn: "Nothing on the chart yet",
  pick: "Pick a shelf on the left and add one.",
  readAgain: "Read the folder again",
  unreadable: "This file name cannot be read. Rename it with English letters, digits, spaces, dots, dashes or underscores only.",
  noExport: "no INDICATORS export",
  late: "it did not finish loading within 10 seconds",
  dialog: "Indicator",
  inputs: "Inputs",
  style: "Style",
  settingsHead: "Settings",
  nothingToSet: "This one has nothing to set",
  colour: "Colour",
  thickness: "Thickness",
  lineStyle: "Line style",
  solid: "Solid",
  dashed: "Dashed",
  dotted: "Dotted",
  marks: "Marks",
  band: "Band",
  tipHead: "Telling two lines apart",
  tip: "A line style separates lines that share a colour, and it survives a screenshot in a way a colour does not.",
  reset: "Back to the first settings",
  close: "Close",
  pasteSays:
    "Open an open-source script on TradingView, copy its code, and paste it here. It is translated on this computer, nothing is sent anywhere. Scripts that draw objects or read something this simulator cannot give them are refused rather than half-translated.",
  convert: "Convert it",
  cancel: "Cancel",
  nothingPasted: "Nothing pasted",
  cannot: "This script cannot be translated",
  replaceBody: "Replace it with this one, or keep both side by side?",
  replace: "Replace it",
  keepBoth: "Keep both",
  settingsWord: "settings",
  checkIt: "Check it against a chart you know.",
});
const SAID = INDICATOR_SAID;

// The paste box's example: a version 5 overlay of a 20-bar average.
const EXAMPLE = '//@version=5\nindicator("My average", overlay=true)\nlen = input.int(20, "Length")\nplot(ta.sma(close, len))';

// The translator's general refusal, which says nothing the heading does not.
const GENERAL_REFUSAL = "not a script this can translate";

const FAVOURITES = "indfav";
const IMPORT_WAIT = 10000;
const ROW_TEXT = 70;

// The built-in definitions as they were before any module of the user's
// replaced one.
const BUILT_IN = { ...CATALOGUE };

// ---- Favourites ------------------------------------------------------------------------

function readFavourites() {
  try {
    const kept = JSON.parse(globalThis.localStorage?.getItem(FAVOURITES) ?? "[]");
    return new Set(Array.isArray(kept) ? kept.filter((k) => typeof k === "string") : []);
  } catch {
    return new Set();
  }
}

function toggleFavourite(kind) {
  const favs = readFavourites();
  if (favs.has(kind)) favs.delete(kind);
  else favs.add(kind);
  try {
    globalThis.localStorage?.setItem(FAVOURITES, JSON.stringify([...favs]));
  } catch {
    // Not kept: the star shows for this page only.
  }
}

// ---- Saved form ---------------------------------------------------------------------------

// An indicator as a saved run keeps it.
export function savedIndicator(i) {
  const styles = i.styles && Object.keys(i.styles).length ? structuredClone(i.styles) : null;
  return { kind: i.kind, params: { ...(i.params ?? {}) }, colour: i.colour, width: i.width, styles };
}

// A saved indicator on the chart again, its saved values over the defaults.
// Whether the catalogue knows a kind now (a saved run's indicator can go on
// the chart, else it waits for its module).
export function knowsIndicator(kind) {
  return Boolean(catalogued(kind));
}

// Puts an indicator kept in a saved run on the chart.
export function wearIndicator(saved) {
  chart.indicators.push(revived(saved));
}

function revived(saved) {
  const ind = { kind: saved.kind, def: CATALOGUE[saved.kind], params: { ...defaultsFor(saved.kind), ...(saved.params ?? {}) } };
  if (saved.colour != null) ind.colour = saved.colour;
  if (saved.width != null) ind.width = saved.width;
  if (saved.styles) ind.styles = structuredClone(saved.styles);
  return ind;
}

// ---- Loading the user's modules --------------------------------------------------------------

// The window key as module addresses carry it, so that no message kept or
// shown repeats it.
function windowKey() {
  try {
    const keyed = globalThis.__qvKeyed?.(at("/custom/x")) ?? "";
    return new URL(keyed, globalThis.location?.href).searchParams.get("k") || "";
  } catch {
    return "";
  }
}

function unkeyed(message) {
  const key = windowKey();
  const text = String(message ?? "");
  return key ? text.split(key).join("") : text;
}

const messageOf = (e) => unkeyed(e?.message ?? e);

// A failure kept for the own-kinds shelf: the English sentence, or a
// sentence key with its values.
const failure = (file, error, key, values) => ({ file, error: unkeyed(error), ...(key ? { key, values } : {}) });
const failureText = (f) => (f.key ? tf(f.key, f.values) : t(f.error));

// The last failure shown for each kind of the user's, so a build that keeps
// failing the same way is shown once.
const lastFailure = new Map();

// A user's definition as the catalogue keeps it: a label and a parameter
// list always, and its build reporting failures once per message. The
// module's own build stays as `ownBuild` for a trial run.
function adopted(kind, def) {
  const own = def.build;
  const label = def.label ?? kind;
  const build = function (bars, params, env) {
    try {
      const out = own.call(this, bars, params, env);
      lastFailure.delete(kind);
      return out;
    } catch (e) {
      const why = messageOf(e);
      if (lastFailure.get(kind) !== why) {
        lastFailure.set(kind, why);
        toast(tf('"{name}" could not be drawn: {why}', { name: t(label), why: t(why) }), 8000, "refuse");
      }
      throw e;
    }
  };
  return { ...def, label, params: Array.isArray(def.params) ? def.params : [], build, ownBuild: own };
}

// Settles with the import, or fails after the wait; a late answer is dropped.
function importWithin(address, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(SAID.late)), ms);
    import(address).then(
      (m) => {
        clearTimeout(timer);
        resolve(m);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

async function importFile(file) {
  const address = at(`/custom/${encodeURIComponent(file)}?v=${Date.now()}`);
  let module;
  try {
    module = await importWithin(globalThis.__qvKeyed ? globalThis.__qvKeyed(address) : address, IMPORT_WAIT);
  } catch (e) {
    S.customErrors.push(failure(file, messageOf(e)));
    return;
  }
  try {
    const table = module.INDICATORS ?? module.default;
    if (!table || typeof table !== "object") {
      S.customErrors.push(failure(file, SAID.noExport));
      return;
    }
    for (const [kind, def] of Object.entries(table)) {
      if (!def || typeof def.build !== "function") {
        S.customErrors.push(failure(file, `"${kind}" has no build function`, '"{kind}" has no build function', { kind }));
        return;
      }
      CATALOGUE[kind] = adopted(kind, def);
      S.customKinds.add(kind);
    }
  } catch (e) {
    S.customErrors.push(failure(file, messageOf(e)));
  }
}

// Puts back what the last load replaced and forgets what it added.
function undoLoad() {
  for (const kind of S.customKinds) {
    if (Object.hasOwn(BUILT_IN, kind)) CATALOGUE[kind] = BUILT_IN[kind];
    else delete CATALOGUE[kind];
  }
  S.customKinds.clear();
  S.customErrors = [];
}

async function loadOnce() {
  let listing;
  try {
    listing = await api.customIndicators();
  } catch (e) {
    return { failed: e };
  }
  undoLoad();
  for (const name of Array.isArray(listing?.unreadable) ? listing.unreadable : []) S.customErrors.push(failure(name, SAID.unreadable));
  for (const row of Array.isArray(listing?.files) ? listing.files : []) await importFile(row.file);
  // Indicators on the chart take their kind's new definition.
  for (const ind of chart.indicators) {
    const def = catalogued(ind.kind);
    if (def && def !== ind.def) {
      ind.def = def;
      ind.params = { ...defaultsFor(ind.kind), ...(ind.params ?? {}) };
      forgetBuild(ind);
    }
  }
  // Those waiting for their kind join the chart once it is there.
  const still = [];
  for (const saved of S.indicatorsWaiting) {
    if (catalogued(saved?.kind)) chart.indicators.push(revived(saved));
    else still.push(saved);
  }
  S.indicatorsWaiting = still;
  return { failed: null };
}

// Loads run one after another, never two at once. Answers {failed}: the
// listing's error, or null. A failed listing changes nothing loaded.
let loads = Promise.resolve();
export function loadCustomIndicators() {
  const run = loads.then(loadOnce);
  loads = run.catch(() => {});
  return run;
}

// "Read the folder again": load, then every indicator takes its kind's
// definition, or waits for it in its saved form.
async function readFolderAgain() {
  const { failed } = await loadCustomIndicators();
  if (failed) {
    toast(up.saidOf(failed), 6000, "refuse");
    return;
  }
  for (const ind of [...chart.indicators]) {
    const def = catalogued(ind.kind);
    if (def) {
      ind.def = def;
      forgetBuild(ind);
    } else {
      takeOff(ind);
      S.indicatorsWaiting.push(savedIndicator(ind));
    }
  }
  chart.draw();
  renderIndicators();
  let said = countOf(S.customKinds.size, "One of your own loaded", "{n} of your own loaded", "None of your own loaded");
  const bad = S.customErrors.length;
  if (bad) said += ", " + countOf(bad, "{n} file could not be read", "{n} files could not be read");
  toast(said, bad ? 6000 : 0, bad ? "refuse" : "say");
}

// ---- Changing the chart's list -------------------------------------------------------------

function takeOff(ind) {
  const where = chart.indicators.indexOf(ind);
  if (where >= 0) chart.indicators.splice(where, 1);
  if (setup.ind === ind) closeSetup();
}

function redraw() {
  chart.draw();
  renderIndicatorLegend();
  if (setup.ind) drawSide();
  if (isOpen()) drawList();
}

function addKind(kind) {
  const ind = { kind, def: CATALOGUE[kind], params: defaultsFor(kind) };
  chart.indicators.push(ind);
  redraw();
  buildIndicatorPicker();
  openSetup(ind);
}

function removeIndicator(ind) {
  takeOff(ind);
  redraw();
  buildIndicatorPicker();
}

// ---- The window ----------------------------------------------------------------------------

const win = { shelf: "fav", search: "" };

const isOpen = () => byId("indicators")?.classList.contains("hidden") === false;
const labelOf = (kind) => t(CATALOGUE[kind]?.label ?? kind);
const byLabel = (a, b) => labelOf(a).localeCompare(labelOf(b));
const present = (kinds) => kinds.filter((k) => catalogued(k));

// The shelves in order: key, label, the kinds on it (null for those that
// show something else) and whether a count is shown.
function shelves() {
  const favs = readFavourites();
  const mine = [...S.customKinds].filter((k) => catalogued(k));
  const others = ungrouped(CATALOGUE).filter((k) => !S.customKinds.has(k));
  const list = [
    { key: "fav", label: SAID.fav, kinds: present([...favs]) },
    { key: "chart", label: SAID.chart, kinds: null, count: chart.indicators.length },
    { key: "all", label: SAID.all, kinds: Object.keys(CATALOGUE) },
    ...GROUPS.map((g) => ({ key: g.key, label: g.label, kinds: present([...g.kinds]) })),
  ];
  if (others.length) list.push({ key: "other", label: SAID.other, kinds: others });
  list.push({ key: "mine", label: SAID.mine, kinds: mine });
  list.push({ key: "pine", label: SAID.pine, kinds: null, count: null });
  for (const s of list) if (s.count === undefined) s.count = s.kinds.length;
  return list;
}

// Draws the shelf buttons (and the window's frame the first time).
export function buildIndicatorPicker() {
  const body = byId("indicators")?.querySelector(".sheet > div");
  if (!body) return;
  if (!body.querySelector(".ind-win")) {
    // The placeholder in English, translated by the page's pass over it (and
    // again by any later one, when the language changes in place).
    const search = el("input", { type: "search", className: "ind-search", placeholder: SAID.search, spellcheck: false });
    retranslate(search);
    search.addEventListener("input", () => {
      win.search = search.value;
      drawList();
    });
    body.replaceChildren(
      el("div", { className: "ind-win" }, [
        el("nav", { className: "ind-shelves" }),
        el("div", { className: "ind-main" }, [search, el("div", { className: "ind-list" })]),
      ]),
    );
  }
  const nav = body.querySelector(".ind-shelves");
  const all = shelves();
  if (!all.some((s) => s.key === win.shelf)) win.shelf = "fav";
  nav.replaceChildren(
    ...all.map((s) => {
      const b = el("button", { type: "button", className: `ind-shelf${s.key === win.shelf ? " on" : ""}`, dataset: { shelf: s.key } }, [
        el("span", { textContent: t(s.label) }),
        s.count === null ? null : el("span", { className: "ind-count", textContent: faNum(s.count) }),
      ]);
      b.addEventListener("click", () => {
        win.shelf = s.key;
        win.search = "";
        body.querySelector(".ind-search").value = "";
        buildIndicatorPicker();
        drawList();
      });
      return b;
    }),
  );
}

// The own-kinds list: the loaded kinds with their keys and the failures.
export function renderCustomIndicators() {
  const place = byId("indicators")?.querySelector(".ind-own");
  if (!place) return;
  const loaded = [...S.customKinds].filter((k) => catalogued(k));
  place.replaceChildren(
    ...loaded.map((k) => el("div", { className: "ind-ownrow" }, [el("b", { textContent: labelOf(k) }), el("code", { textContent: k, dir: "ltr" })])),
    ...S.customErrors.map((f) =>
      el("div", { className: "ind-ownfail", dir: "auto" }, [el("code", { textContent: f.file, dir: "ltr" }), `: ${failureText(f)}`]),
    ),
  );
}

// The legend, the shelves and the list when the window is open.
export function renderIndicators() {
  renderIndicatorLegend();
  buildIndicatorPicker();
  if (isOpen()) drawList();
}

// The top bar's Indicators button opens it.
globalThis.document?.getElementById("btnIndicators")?.addEventListener("click", () => openIndicators());

// Opens the window: shelves, list, and the focus in the search box.
export function openIndicators() {
  const sheet = byId("indicators");
  if (!sheet) return;
  buildIndicatorPicker();
  sheet.classList.remove("hidden");
  drawList();
  sheet.querySelector(".ind-search")?.focus();
}

// Whether the chart's shown rows carry volume.
function shownVolume() {
  const rows = chart.all;
  if (!rows.length) return true;
  const { first, end } = chart.shownWindow();
  for (let i = first; i < end; i++) if (rows[i].v) return true;
  return false;
}

function star(kind, favs) {
  const on = favs.has(kind);
  const b = el("button", { type: "button", className: `ind-star${on ? " on" : ""}`, title: t(SAID.favourite), textContent: on ? "\u2605" : "\u2606" });
  b.addEventListener("click", () => {
    toggleFavourite(kind);
    buildIndicatorPicker();
    drawList();
  });
  return b;
}

function kindRow(kind, favs, volume) {
  const def = CATALOGUE[kind];
  const starved = def.needsVolume && !volume;
  const row = el("div", { className: `ind-row${starved ? " dim" : ""}`, dataset: { kind } }, [
    star(kind, favs),
    el("span", { className: "ind-label", textContent: labelOf(kind) }),
    S.customKinds.has(kind) ? el("span", { className: "ind-mark", textContent: t(SAID.yours) }) : null,
    def.hindsight ? el("span", { className: "ind-mark", textContent: t(SAID.redraws), title: t(SAID.redrawsTip) }) : null,
  ]);
  if (starved) {
    row.append(el("span", { className: "ind-mark", textContent: t(SAID.noVolume), title: t(SAID.noVolumeTip) }));
  } else {
    const add = el("button", { type: "button", className: "chip ind-add", textContent: t(SAID.add) });
    add.addEventListener("click", () => addKind(kind));
    row.append(add);
  }
  return row;
}

function paramText(ind) {
  return (ind.def?.params ?? []).map((p) => faNum(ind.params?.[p.key]));
}

function chartCard(ind, favs) {
  const onOff = el("button", {
    type: "button",
    className: `ind-switch${ind.off ? "" : " on"}`,
    title: t(ind.off ? SAID.again : SAID.stop),
    role: "switch",
    ariaChecked: String(!ind.off),
  });
  onOff.addEventListener("click", () => {
    ind.off = !ind.off;
    redraw();
  });
  const gear = el("button", { type: "button", className: "x ind-gear", title: t(SAID.settings), textContent: "\u2699" });
  gear.addEventListener("click", () => openSetup(ind));
  const cross = el("button", { type: "button", className: "x ind-remove", title: t(SAID.remove), textContent: "\u2715" });
  cross.addEventListener("click", () => removeIndicator(ind));
  const values = (ind.def?.params ?? []).map((p) =>
    el("span", { className: "ind-param" }, [el("span", { textContent: t(p.label ?? p.key) }), " ", el("b", { textContent: faNum(ind.params?.[p.key]) })]),
  );
  return el("div", { className: `ind-card${ind.off ? " off" : ""}` }, [
    el("div", { className: "ind-cardhead" }, [onOff, el("b", { textContent: labelOf(ind.kind) }), star(ind.kind, favs), gear, cross]),
    values.length ? el("div", { className: "ind-params" }, values) : null,
  ]);
}

function emptyLine(text) {
  return el("p", { className: "ind-empty", textContent: t(text) });
}

// The kinds a search finds: every kind whose key or a label contains the
// needle, those the needle names exactly (the key, a whole label, or the
// abbreviation in a label's brackets) first, each group in label order, so
// "sma" puts the plain average above the regression whose abbreviation
// merely contains it.
export function searchKinds(keys, needle, labelsOf, order) {
  const said = (k) => [k, ...labelsOf(k)].map((s) => String(s).toLowerCase());
  const names = (k) =>
    said(k).some((s) => s === needle || [...s.matchAll(/\(([^)]*)\)/g)].some((m) => m[1].trim() === needle));
  const found = keys.filter((k) => said(k).some((s) => s.includes(needle)));
  const exact = found.filter(names).sort(order);
  return [...exact, ...found.filter((k) => !exact.includes(k)).sort(order)];
}

// The list for the shelf or the search.
function drawList() {
  const list = byId("indicators")?.querySelector(".ind-list");
  if (!list) return;
  // The script shelf shows the paste box alone.
  const search = byId("indicators").querySelector(".ind-search");
  if (search) search.hidden = win.shelf === "pine" && !win.search.trim();
  const favs = readFavourites();
  const volume = shownVolume();
  const needle = win.search.trim().toLowerCase();
  const parts = [];
  if (needle) {
    const kinds = searchKinds(Object.keys(CATALOGUE), needle, (k) => [CATALOGUE[k].label ?? k, labelOf(k)], byLabel);
    parts.push(...(kinds.length ? kinds.map((k) => kindRow(k, favs, volume)) : [emptyLine(SAID.noMatch)]));
  } else if (win.shelf === "chart") {
    if (chart.indicators.length) {
      parts.push(...chart.indicators.map((ind) => chartCard(ind, favs)));
      const all = el("button", { type: "button", className: "chip ind-removeall", textContent: t(SAID.removeAll) });
      all.addEventListener("click", () => {
        chart.indicators.length = 0;
        closeSetup();
        redraw();
        buildIndicatorPicker();
      });
      parts.push(all);
    } else {
      parts.push(el("div", { className: "ind-none" }, [el("b", { textContent: t(SAID.nothingOn) }), el("span", { textContent: t(SAID.pick) })]));
    }
  } else if (win.shelf === "pine") {
    parts.push(pasteBox());
  } else {
    const shelf = shelves().find((s) => s.key === win.shelf);
    const kinds = [...(shelf?.kinds ?? [])].sort(byLabel);
    const none = win.shelf === "fav" ? SAID.noFav : win.shelf === "mine" ? SAID.noMine : SAID.empty;
    parts.push(...(kinds.length ? kinds.map((k) => kindRow(k, favs, volume)) : [emptyLine(none)]));
    if (win.shelf === "mine") {
      const again = el("button", { type: "button", className: "chip ind-readagain", textContent: t(SAID.readAgain) });
      again.addEventListener("click", () => readFolderAgain());
      parts.push(el("div", { className: "ind-own" }), again, el("div", { className: "ind-folder", dataset: { foldercard: "indicators" } }));
    }
  }
  list.replaceChildren(...parts);
  if (win.shelf === "mine" && !needle) {
    renderCustomIndicators();
    up.drawFolders(list);
  }
}

// ---- The paste box -------------------------------------------------------------------------

let paste = null;

function pasteBox() {
  if (paste) return paste.root;
  const box = el("textarea", { className: "ind-paste", placeholder: EXAMPLE, spellcheck: false, dir: "ltr" });
  const answer = el("div", { className: "ind-answer", dir: "auto" });
  const go = el("button", { type: "button", className: "primary ind-convert", textContent: t(SAID.convert) });
  const cancel = el("button", { type: "button", className: "chip ind-cancel", textContent: t(SAID.cancel) });
  go.addEventListener("click", async () => {
    go.disabled = true;
    try {
      await convertPasted(box, answer);
    } finally {
      go.disabled = false;
    }
  });
  cancel.addEventListener("click", () => {
    box.value = "";
    answer.replaceChildren();
  });
  const root = el("div", { className: "ind-pastebox" }, [
    el("p", { className: "ind-pastesays", textContent: t(SAID.pasteSays) }),
    box,
    el("div", { className: "ind-pasterow" }, [go, cancel]),
    answer,
  ]);
  paste = { root, box, answer };
  return root;
}

function say(answer, lines, warn = false) {
  answer.classList.toggle("warn", warn);
  answer.replaceChildren(...lines.map((line) => el("p", { textContent: line })));
}

const sayValues = (values) => values ?? {};

// The refusal as the user reads it: the heading, the reason when it adds
// something, and one line per problem.
export function refusalLines(result) {
  const reason = String(result.reason ?? "");
  let head = t(SAID.cannot);
  if (reason && reason.toLowerCase() !== SAID.cannot.toLowerCase() && reason !== GENERAL_REFUSAL) {
    head += ": " + (result.key ? tf(result.key, sayValues(result.values)) : t(reason));
  }
  const lines = [head];
  for (const p of Array.isArray(result.problems) ? result.problems : []) {
    let line = p.line ? `${tf("line {n}", { n: faNum(p.line) })}: ` : "";
    line += p.key ? tf(p.key, sayValues(p.values)) : t(String(p.why ?? ""));
    if (p.text) line += `: ${[...String(p.text)].slice(0, ROW_TEXT).join("")}`;
    lines.push(line);
  }
  return lines;
}

async function convertPasted(box, answer) {
  answer.replaceChildren();
  const source = box.value.trim();
  if (!source) return say(answer, [t(SAID.nothingPasted)], true);
  let P = null;
  let result;
  try {
    P = await import("../pine/pine.js");
    result = P.convert(source);
  } catch (e) {
    result = { ok: false, reason: messageOf(e), problems: [] };
  }
  if (!result?.ok) return say(answer, refusalLines(result), true);

  let replacing = false;
  try {
    const files = ((await api.customIndicators())?.files ?? []).map((f) => f.file);
    if (files.includes(`${result.key}.js`)) {
      replacing = await confirm({
        title: tf('There is already one called "{title}"', { title: result.title }),
        body: t(SAID.replaceBody),
        ok: t(SAID.replace),
        cancel: t(SAID.keepBoth),
      });
      if (!replacing) result = P.convert(source, { key: P.freeKey(result.key, files) });
    }
    // A replacement is written over the old file in one step, so a save
    // that fails leaves the old module whole.
    const file = `${result.key}.js`;
    if (replacing) await api.customIndicators({ save: file, text: result.code, replace: true });
    else await api.saveIndicator(file, result.code);
  } catch (e) {
    return say(answer, [up.saidOf(e)], true);
  }

  const file = `${result.key}.js`;
  const { failed: unlisted } = await loadCustomIndicators();
  buildIndicatorPicker();
  if (unlisted) return say(answer, [up.saidOf(unlisted)], true);
  const failed = S.customErrors.find((f) => f.file === file);
  const def = catalogued(result.key);
  if (failed || (result.kind === "indicator" && !def)) {
    return say(answer, [tf("It was saved, but it does not load: {why}", { why: failed ? failureText(failed) : t(SAID.noExport) })], true);
  }
  if (replacing) {
    chart.draw();
    renderIndicatorLegend();
  }
  let trial = null;
  if (def && chart.all.length) {
    try {
      normalSpec((def.ownBuild ?? def.build)(chart.all, defaultsFor(result.key), { point: chart.point }));
    } catch (e) {
      trial = messageOf(e);
    }
  }
  let said;
  if (result.kind === "strategy" && !def) {
    said = tf("Saved: {title}. It is a strategy that draws nothing, so nothing is added to the chart. Run it in the Lab.", { title: result.title });
  } else if (trial !== null) {
    said = tf("Added, but it could not be drawn on this chart: {why}", { why: t(trial) });
  } else {
    const count = Array.isArray(result.params) ? result.params.length : 0;
    said = `${tf("Added: {title}", { title: result.title })}${joint()}${faNum(count)} ${t(SAID.settingsWord)}. ${t(SAID.checkIt)}`;
    const dropped = Array.isArray(result.dropped) ? result.dropped : [];
    if (dropped.length) said += ` ${tf("Ignored (they only change how it looks): {what}.", { what: dropped.join(", ") })}`;
  }
  say(answer, [said], trial !== null);
  box.value = "";
}

// ---- The legend ----------------------------------------------------------------------------

let legendSignature = null;

function signatureOf() {
  return JSON.stringify(
    chart.indicators.map((i) => [i.kind, i.colour, paramText(i), indicatorSwatches(i), Boolean(i.off), t(i.def?.label ?? i.kind)]),
  );
}

// The legend's box over the chart's canvas, handed to the chart so that its
// candles start below the legend and its level labels keep clear of it.
function measureLegend(place) {
  const canvas = chart.canvas ?? byId("chart");
  const rows = place.children.length > 0;
  const was = chart.legendBox;
  let box = null;
  if (rows && canvas) {
    const a = place.getBoundingClientRect();
    const c = canvas.getBoundingClientRect();
    box = { x: a.left - c.left, y: a.top - c.top, w: a.width, h: a.height };
  }
  const same = (p, q) => (!p && !q) || (p && q && ["x", "y", "w", "h"].every((k) => Math.abs(p[k] - q[k]) < 0.5));
  if (same(was, box)) return;
  chart.legendBox = box;
  chart.draw();
}

let legendWatch = null;

function watchLegend(place) {
  if (legendWatch || typeof ResizeObserver !== "function") return;
  legendWatch = new ResizeObserver(() => measureLegend(place));
  legendWatch.observe(place);
}

export function renderIndicatorLegend() {
  // The setup dialog follows its indicator, and goes when it leaves the chart.
  if (setup.ind && !chart.indicators.includes(setup.ind)) closeSetup();
  const place = byId("indLegend");
  if (!place) return;
  watchLegend(place);
  const signature = signatureOf();
  if (signature === legendSignature) return;
  legendSignature = signature;
  place.replaceChildren(
    ...chart.indicators.map((ind) => {
      const gear = el("button", { type: "button", className: "x", title: t(SAID.settings), textContent: "\u2699" });
      gear.addEventListener("click", () => openSetup(ind));
      const cross = el("button", { type: "button", className: "x", title: t(SAID.remove), textContent: "\u2715" });
      cross.addEventListener("click", () => removeIndicator(ind));
      const values = paramText(ind);
      return el("div", { className: `ind-legrow${ind.off ? " off" : ""}`, dataset: { kind: ind.kind } }, [
        ...indicatorSwatches(ind).map((c) => {
          const dot = el("i", { className: "ind-dot" });
          dot.style.background = c;
          return dot;
        }),
        el("span", { className: "ind-leglabel", textContent: labelOf(ind.kind) }),
        values.length ? el("span", { className: "ind-legvalues", textContent: values.join(", "), dir: "ltr" }) : null,
        gear,
        cross,
      ]);
    }),
  );
  // Measured at once, so the chart's next draw already leaves it room.
  measureLegend(place);
}

// ---- The setup dialog ----------------------------------------------------------------------

const setup = { ind: null, tab: "inputs", piece: null };

// The drawn pieces of an indicator's last drawing: lines, dot sets, band.
export function piecesOf(ind) {
  const full = ind.full ?? {};
  const keys = pieceKeys(full);
  const label = labelOf(ind.kind);
  return [
    ...(full.lines ?? []).map((l, i) => ({ type: "line", key: keys.lines[i], label: keys.lines[i] === `#${i}` ? label : String(l.name), built: l })),
    ...(full.dots ?? []).map((d, i) => ({ type: "dots", key: keys.dots[i], label: d.name ? String(d.name) : t(SAID.marks), built: d })),
    ...(full.band ? [{ type: "band", key: keys.band, label: full.band.name ? String(full.band.name) : t(SAID.band), built: full.band }] : []),
  ];
}

function oneColour(colour) {
  if (!Array.isArray(colour)) return colour || null;
  for (let i = colour.length - 1; i >= 0; i--) if (colour[i]) return colour[i];
  return null;
}

// The name of a built dash list: one of the patterns exactly, else dotted
// for short dashes and dashed for long ones.
export function dashName(dash) {
  if (!Array.isArray(dash) || !dash.length) return "solid";
  for (const [name, pattern] of Object.entries(DASHES)) {
    if (pattern.length === dash.length && pattern.every((v, i) => v === dash[i])) return name;
  }
  return dash[0] <= 3 ? "dotted" : "dashed";
}

// A piece's style as drawn now.
export function currentStyle(ind, piece) {
  const own = ind.styles?.[piece.key] ?? {};
  const colour = own.colour ?? (piece.type === "band" ? null : ind.colour) ?? oneColour(piece.built.colour) ?? SWATCH_DEFAULT;
  const width = own.width ?? ind.width ?? piece.built.width ?? 1;
  const dash = own.dash ?? dashName(piece.built.dash);
  return { colour, width, dash };
}

// Red, green and blue of a colour written in hex or rgb()/rgba(), or null.
function rgbOf(colour) {
  const c = String(colour ?? "").trim().toLowerCase();
  let m = /^#([0-9a-f]{3,4})$/.exec(c);
  if (m) return [0, 1, 2].map((i) => parseInt(m[1][i] + m[1][i], 16));
  m = /^#([0-9a-f]{6})(?:[0-9a-f]{2})?$/.exec(c);
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
  m = /^rgba?\(\s*(\d+)\s*[, ]\s*(\d+)\s*[, ]\s*(\d+)/.exec(c);
  return m ? [m[1], m[2], m[3]].map(Number) : null;
}

export function sameColour(a, b) {
  if (String(a ?? "").toLowerCase() === String(b ?? "").toLowerCase()) return true;
  const x = rgbOf(a);
  const y = rgbOf(b);
  return Boolean(x && y && x.every((v, i) => v === y[i]));
}

// A piece styled by the user: the indicator-wide colour and width give way.
function stylePiece(piece, change) {
  const ind = setup.ind;
  delete ind.colour;
  delete ind.width;
  ind.styles = { ...(ind.styles ?? {}), [piece.key]: { ...(ind.styles?.[piece.key] ?? {}), ...change } };
  redraw();
  drawSetup();
}

function sample(ind, piece) {
  const s = currentStyle(ind, piece);
  const line = el("i", { className: `is-sample ${piece.type}` });
  if (piece.type === "band") line.style.background = s.colour;
  else if (piece.type === "dots") line.style.color = s.colour;
  else {
    line.style.borderTopColor = s.colour;
    line.style.borderTopWidth = `${Math.max(1, Math.round(s.width))}px`;
    line.style.borderTopStyle = s.dash === "solid" ? "solid" : s.dash;
  }
  return line;
}

function numberBox(ind, p) {
  const input = el("input", { type: "number", value: String(ind.params?.[p.key] ?? p.value ?? ""), step: String(p.step ?? 1), dataset: { param: p.key } });
  if (Number.isFinite(p.min)) input.min = String(p.min);
  if (Number.isFinite(p.max)) input.max = String(p.max);
  input.addEventListener("input", () => {
    const v = input.value.trim() === "" ? NaN : Number(input.value);
    if (!Number.isFinite(v)) return;
    ind.params = { ...ind.params, [p.key]: v };
    redraw();
  });
  return el("label", { className: "is-param" }, [el("span", { textContent: t(p.label ?? p.key) }), input]);
}

function choiceRow(label, options) {
  return el("div", { className: "is-choice" }, [el("span", { textContent: t(label) }), el("div", { className: "is-options" }, options)]);
}

function styleCard(ind, piece) {
  const s = currentStyle(ind, piece);
  const colours = COLOURS.map((c) => {
    const b = el("button", { type: "button", className: `is-colour${sameColour(c, s.colour) ? " on" : ""}`, title: c, dataset: { colour: c } });
    b.style.background = c;
    b.addEventListener("click", () => stylePiece(piece, { colour: piece.type === "band" ? fade(c, oneColour(piece.built.colour) ?? "") : c }));
    return b;
  });
  const rows = [choiceRow(SAID.colour, colours)];
  if (piece.type !== "band") {
    rows.push(
      choiceRow(
        SAID.thickness,
        WIDTHS.map((w) => {
          const b = el("button", { type: "button", className: `chip is-width${w === s.width ? " on" : ""}`, dataset: { width: String(w) }, textContent: faNum(w) });
          b.addEventListener("click", () => stylePiece(piece, { width: w }));
          return b;
        }),
      ),
      choiceRow(
        SAID.lineStyle,
        Object.keys(DASHES).map((d) => {
          const b = el("button", { type: "button", className: `chip is-dash${d === s.dash ? " on" : ""}`, dataset: { dash: d }, textContent: t(SAID[d]) });
          b.addEventListener("click", () => stylePiece(piece, { dash: d }));
          return b;
        }),
      ),
    );
  }
  return el("div", { className: `is-card${setup.piece === piece.key ? " on" : ""}`, dataset: { piece: piece.key } }, [
    el("div", { className: "is-cardhead" }, [sample(ind, piece), el("b", { textContent: piece.label })]),
    ...rows,
  ]);
}

function drawSetup() {
  const sheet = byId("indSetup");
  const ind = setup.ind;
  if (!sheet || !ind) return;
  sheet.querySelector("header b").textContent = labelOf(ind.kind);
  const pieces = piecesOf(ind);
  if (!pieces.some((p) => p.key === setup.piece)) setup.piece = pieces[0]?.key ?? null;
  const list = el(
    "div",
    { className: "is-pieces" },
    pieces.map((piece) => {
      const b = el("button", { type: "button", className: `is-piece${piece.key === setup.piece ? " on" : ""}`, dataset: { piece: piece.key } }, [
        sample(ind, piece),
        el("span", { textContent: piece.label }),
      ]);
      b.addEventListener("click", () => {
        setup.piece = piece.key;
        const wasStyle = setup.tab === "style";
        setup.tab = "style";
        drawSetup();
        if (wasStyle) sheet.querySelector(`.is-card[data-piece="${CSS.escape(piece.key)}"]`)?.scrollIntoView({ block: "nearest" });
      });
      return b;
    }),
  );
  const tabs = el(
    "div",
    { className: "is-tabs" },
    ["inputs", "style"].map((tab) => {
      const b = el("button", { type: "button", className: `tab${setup.tab === tab ? " on" : ""}`, dataset: { tab }, textContent: t(SAID[tab]) });
      b.addEventListener("click", () => {
        setup.tab = tab;
        drawSetup();
      });
      return b;
    }),
  );
  let body;
  if (setup.tab === "inputs") {
    const params = ind.def?.params ?? [];
    body = el("div", { className: "is-inputs" }, [
      el("b", { textContent: t(SAID.settingsHead) }),
      ...(params.length ? params.map((p) => numberBox(ind, p)) : [el("p", { className: "ind-empty", textContent: t(SAID.nothingToSet) })]),
    ]);
  } else {
    body = el("div", { className: "is-styles" }, pieces.map((piece) => styleCard(ind, piece)));
  }
  const reset = el("button", { type: "button", className: "chip is-reset", textContent: t(SAID.reset) });
  reset.addEventListener("click", () => {
    ind.params = defaultsFor(ind.kind);
    delete ind.colour;
    delete ind.width;
    ind.styles = null;
    redraw();
    drawSetup();
  });
  const remove = el("button", { type: "button", className: "chip danger is-remove", textContent: t(SAID.remove) });
  remove.addEventListener("click", () => removeIndicator(ind));
  const close = el("button", { type: "button", className: "primary is-close", textContent: t(SAID.close) });
  close.addEventListener("click", closeSetup);
  // Drawn afresh after every choice, the list keeps its scroll.
  const kept = sheet.querySelector(setup.tab === "inputs" ? ".is-inputs" : ".is-styles")?.scrollTop ?? 0;
  sheet.querySelector(".sheet > div").replaceChildren(
    el("div", { className: "is-wrap" }, [list, el("div", { className: "is-main" }, [tabs, body]), el("aside", { className: "is-side" })]),
    el("footer", { className: "is-foot" }, [reset, remove, close]),
  );
  dressAll(body);
  body.scrollTop = kept;
  drawSide();
}

// The side panel: the last 100 values of each line on one scale, and a row
// per piece with its last value.
function drawSide() {
  const side = byId("indSetup")?.querySelector(".is-side");
  const ind = setup.ind;
  if (!side || !ind) return;
  const pieces = piecesOf(ind);
  const canvas = el("canvas", { className: "is-spark", width: 220, height: 90 });
  const rows = pieces.map((piece) => {
    let last = "";
    if (piece.type === "line") {
      const values = piece.built.values;
      for (let i = values.length - 1; i >= 0; i--) {
        if (Number.isFinite(values[i])) {
          last = !ind.def?.separate && S.inst ? chart.fmt(values[i]) : String(Math.round(values[i] * 1e4) / 1e4);
          break;
        }
      }
    }
    const dot = el("i", { className: "ind-dot" });
    dot.style.background = currentStyle(ind, piece).colour;
    return el("div", { className: "is-siderow", dataset: { piece: piece.key } }, [
      dot,
      el("span", { textContent: piece.label }),
      sample(ind, piece),
      el("b", { className: "is-last", textContent: faNum(last), dir: "ltr" }),
    ]);
  });
  side.replaceChildren(
    el("b", { textContent: t(SAID.chart) }),
    canvas,
    ...rows,
    el("div", { className: "is-tip" }, [el("b", { textContent: t(SAID.tipHead) }), el("span", { textContent: t(SAID.tip) })]),
  );
  paintSpark(canvas, ind, pieces.filter((p) => p.type === "line"));
}

function paintSpark(canvas, ind, lines) {
  const g = canvas.getContext?.("2d");
  if (!g) return;
  const tails = lines.map((p) => Array.from(p.built.values.slice(-100)));
  const finite = tails.flat().filter(Number.isFinite);
  if (!finite.length) return;
  let lo = Math.min(...finite);
  let hi = Math.max(...finite);
  if (hi === lo) {
    hi += 1;
    lo -= 1;
  }
  const { width: w, height: h } = canvas;
  lines.forEach((piece, k) => {
    const values = tails[k];
    const s = currentStyle(ind, piece);
    g.strokeStyle = s.colour;
    g.lineWidth = s.width;
    g.setLineDash([...(DASHES[s.dash] ?? [])]);
    g.beginPath();
    traceSeries(
      g,
      values,
      (i) => (i / Math.max(1, values.length - 1)) * (w - 4) + 2,
      (v) => h - 4 - ((v - lo) / (hi - lo)) * (h - 8),
    );
    g.stroke();
  });
}

// Opens the dialog on an indicator, on its inputs with the first piece.
export function openSetup(ind) {
  const sheet = byId("indSetup");
  if (!sheet || !chart.indicators.includes(ind)) return;
  setup.ind = ind;
  setup.tab = "inputs";
  setup.piece = null;
  const cross = sheet.querySelector("header [data-close]");
  if (cross) cross.onclick = closeSetup;
  drawSetup();
  sheet.classList.remove("hidden");
}

export function closeSetup() {
  setup.ind = null;
  byId("indSetup")?.classList.add("hidden");
}
