// The clock chip over the chart, its card of broker clocks, and the prompt,
// once per browser, to a trader who still reads a non-crypto chart in UTC.
//
// Every clock change reloads the candles in the new clock; when they do not
// arrive the chart goes back to the clock its candles were loaded in. Of two
// quick changes the latest wins: an earlier one that fails later changes
// nothing.
//
// Loaded when first needed; the replay engine, the context chart, the
// trading view and the chart settings it reaches are imported when used, so
// it stays out of their import cycles.

import { S } from "../chart/state.js";
import { t, tf, apply as translate } from "../core/i18n.js";
import { promptInTurn, toast } from "../core/dom.js";
import { zone, setZone, applyCut, shortName, offsetNow, parts, BROKERS } from "../core/tz.js";

export const TOLD_KEY = "chart.tz.told.v1";
const TITLE = "Which clock the chart is read in";
const COIN_NOTE = "Coin candles are cut in world time (UTC); only the times are read in this clock.";
const MOST_BROKERS = "Europe/Athens";
const FALLBACK_MS = 6000;
const EDGE = 8;
const BELOW = 12;

let changes = 0;
let handled = false;
let drawn = "";
let card = null;

const doc = () => globalThis.document;
const isCoin = (inst = S.inst) => inst?.group === "crypto";

function told() {
  try {
    return globalThis.localStorage?.getItem(TOLD_KEY) === "1";
  } catch {
    return true; // a browser that refuses storage counts as told
  }
}

function markTold() {
  try {
    globalThis.localStorage?.setItem(TOLD_KEY, "1");
  } catch {
    // Nothing kept: the prompt was handled for this page anyway.
  }
}

// The moment the chip and card speak of: the replay's, else the wall clock's.
const shownAt = () => (S.now > 0 ? S.now : Math.floor(Date.now() / 1000));

// "UTC" for UTC, else "GMT" and the zone's offset at that moment ("GMT" alone
// when it is none or unknown).
export function offsetLabel(id, at) {
  if (id === "UTC") return "UTC";
  const off = offsetNow(id, at * 1000);
  return off === "" || off === "+0" ? "GMT" : `GMT${off}`;
}

// "HH:MM" on a zone's clock at a moment.
export function tileTime(id, at) {
  const p = parts(at, id);
  return `${String(p.h).padStart(2, "0")}:${String(p.mi).padStart(2, "0")}`;
}

// Whether the first prompt may open now: `told` (the key is kept), the
// zone, the open instrument, blind mode, whether a window or the card is
// open, and the chip's laid-out width. "handled" means never again in this
// page; "wait" means try at the next redraw.
export function promptDue({ told: wasTold, zone: id, inst, blind, windowOpen, chipWidth }) {
  if (wasTold || id !== "UTC") return "handled";
  if (!inst || isCoin(inst) || blind || windowOpen || !(chipWidth > 0)) return "wait";
  return "due";
}

const isolate = (text) => Object.assign(doc().createElement("bdi"), { dir: "ltr", textContent: text });

// ---- The chip ------------------------------------------------------------------------

export function drawZoneChip() {
  const chip = doc()?.getElementById("clockZone");
  if (!chip) return;
  const id = zone();
  const at = shownAt();
  const name = t(shortName(id));
  const offset = offsetLabel(id, at);
  const key = [id, name, S.blind ? "" : offset].join("|");
  if (key !== drawn) {
    drawn = key;
    const full = doc().createElement("span");
    full.className = "said";
    const bold = doc().createElement("b");
    bold.textContent = name;
    full.append(bold);
    if (!S.blind) full.append(" ", isolate(offset));
    const short = doc().createElement("span");
    short.className = "cz-short tight";
    short.textContent = S.blind ? name : offset;
    chip.replaceChildren(full, short, Object.assign(doc().createElement("span"), { className: "cz-caret", textContent: "▾" }));
  }
  chip.title = isCoin() && id !== "UTC" ? `${t(TITLE)}. ${t(COIN_NOTE)}` : t(TITLE);
  chip.setAttribute("aria-haspopup", "dialog");
  chip.setAttribute("aria-expanded", card ? "true" : "false");
  if (card) refreshTiles();
}

function refreshTiles() {
  const at = shownAt();
  for (const tile of card.querySelectorAll("[data-zone]")) {
    const id = tile.dataset.zone;
    const time = tile.querySelector(".cz-time");
    const off = tile.querySelector(".cz-off");
    if (time) time.textContent = S.blind ? "—" : tileTime(id, at);
    if (off) off.textContent = S.blind ? "" : offsetLabel(id, at);
  }
}

// ---- The card ------------------------------------------------------------------------

function zoneTile(id, label, { tag = "button", on = false } = {}) {
  const d = doc();
  const tile = d.createElement(tag);
  tile.className = `cz-zone${on ? " on" : ""}`;
  tile.dataset.zone = id;
  if (tag === "button") tile.type = "button";
  const name = d.createElement("span");
  name.className = "cz-label";
  name.textContent = t(label);
  const time = d.createElement("b");
  time.className = "cz-time mono";
  const off = d.createElement("span");
  off.className = "cz-off";
  off.dir = "ltr";
  tile.append(name, time, off);
  if (on) tile.setAttribute("aria-pressed", "true");
  return tile;
}

function buildCard(first) {
  const d = doc();
  const box = d.createElement("div");
  box.id = "clockCard";
  box.className = "clockcard";
  box.setAttribute("role", "dialog");
  const arrow = d.createElement("i");
  arrow.className = "cz-arrow";
  box.append(arrow);
  const id = zone();
  const at = shownAt();
  const utc = offsetLabel("UTC", at);
  if (first) {
    box.classList.add("first");
    const head = d.createElement("b");
    head.className = "cz-head";
    const [before, after] = t("This chart is in world time ({utc})").split("{utc}");
    head.append(before, isolate(utc), after ?? "");
    const line = d.createElement("p");
    line.textContent = t("Most brokers are 2 hours ahead (3 in summer). To compare with your MetaTrader, set the chart to your broker's clock.");
    const tiles = d.createElement("div");
    tiles.className = "cz-tiles";
    tiles.append(zoneTile("UTC", "The chart now", { tag: "div" }), zoneTile(MOST_BROKERS, "Most brokers", { tag: "div", on: true }));
    const go = d.createElement("button");
    go.type = "button";
    go.className = "primary";
    go.dataset.choose = MOST_BROKERS;
    go.textContent = t("Set the chart to broker time");
    const keep = d.createElement("button");
    keep.type = "button";
    keep.className = "chip cz-keep";
    keep.dataset.choose = "UTC";
    keep.textContent = tf("Keep {utc}", { utc });
    const note = d.createElement("p");
    note.className = "cz-note";
    note.textContent = t("You can change it later from this clock at the top of the chart.");
    const actions = d.createElement("div");
    actions.className = "cz-actions";
    actions.append(go, keep);
    box.append(head, line, tiles, actions, note);
  } else {
    const head = d.createElement("b");
    head.className = "cz-head";
    head.textContent = t(TITLE);
    const list = d.createElement("div");
    list.className = "cz-list";
    for (const z of BROKERS) {
      const tile = zoneTile(z.id, z.label, { on: z.id === id });
      tile.dataset.choose = z.id;
      list.append(tile);
    }
    box.append(head, list);
    if (isCoin() && id !== "UTC") {
      const note = d.createElement("p");
      note.className = "cz-note";
      note.textContent = t(COIN_NOTE);
      box.append(note);
    }
    const more = d.createElement("button");
    more.type = "button";
    more.className = "chip cz-more";
    more.dataset.settings = "clock";
    more.textContent = t("Other time zones, in chart settings");
    box.append(more);
  }
  return box;
}

function place() {
  const chip = doc().getElementById("clockZone");
  if (!card || !chip) return;
  const c = chip.getBoundingClientRect();
  const width = card.offsetWidth;
  const room = doc().documentElement.clientWidth;
  const centre = c.left + c.width / 2;
  const left = Math.max(EDGE, Math.min(centre - width / 2, room - EDGE - width));
  card.style.left = `${Math.round(left)}px`;
  card.style.top = `${Math.round(c.bottom + BELOW)}px`;
  card.style.setProperty("--cz-arrow", `${Math.round(centre - left)}px`);
}

function onPressOutside(event) {
  const chip = doc().getElementById("clockZone");
  if (card && !card.contains(event.target) && !chip?.contains(event.target)) closeClockCard();
}

function onKey(event) {
  if (event.key !== "Escape" || !card) return;
  if (doc().querySelector(".modal:not(.hidden)")) return; // the open window takes the key
  event.preventDefault();
  event.stopPropagation();
  closeClockCard();
  doc().getElementById("clockZone")?.focus();
}

async function onCardClick(event) {
  const settings = event.target.closest("[data-settings]");
  if (settings) {
    closeClockCard();
    const { openChartSettings } = await import("../chart/chartsettings.js");
    openChartSettings("clock");
    return;
  }
  const choice = event.target.closest("[data-choose]");
  if (!choice) return;
  markTold();
  closeClockCard();
  await clockChanged(choice.dataset.choose);
}

export function closeClockCard() {
  if (!card) return;
  card.remove();
  card = null;
  doc().removeEventListener("pointerdown", onPressOutside, true);
  doc().removeEventListener("keydown", onKey, true);
  globalThis.removeEventListener?.("resize", place);
  doc().getElementById("clockZone")?.setAttribute("aria-expanded", "false");
}

export function openClockCard({ first = false } = {}) {
  closeClockCard();
  const chip = doc()?.getElementById("clockZone");
  if (!chip) return;
  card = buildCard(first);
  doc().body.append(card);
  refreshTiles();
  translate(card);
  place();
  card.addEventListener("click", onCardClick);
  doc().addEventListener("pointerdown", onPressOutside, true);
  doc().addEventListener("keydown", onKey, true);
  globalThis.addEventListener?.("resize", place);
  chip.setAttribute("aria-expanded", "true");
  if (!first) (card.querySelector(".cz-zone.on") ?? card.querySelector("button"))?.focus();
}

// The chip's own click: opens the card, or closes the open one.
export function toggleClockCard() {
  if (card) closeClockCard();
  else openClockCard();
}

// ---- Changing the clock --------------------------------------------------------------

function showZoneInSettings(id) {
  const select = doc()?.querySelector("#chartSettings .cs-zone");
  if (select) select.value = id;
}

export async function clockChanged(id) {
  const mine = ++changes;
  const before = zone();
  setZone(id);
  applyCut(S.inst);
  drawZoneChip();
  const { reloadHistory, rebuildForming } = await import("../replay/clock.js");
  if (S.inst && S.inst.bars > 0) {
    try {
      await reloadHistory();
    } catch {
      if (mine === changes) {
        const was = S.histZone || before;
        // Stored, so the next start shows the clock the chart shows.
        setZone(was);
        applyCut(S.inst);
        rebuildForming();
        showZoneInSettings(zone());
        toast(tf("The candles in that clock did not arrive, so the chart stays on {was}.", { was: t(shortName(zone())) }), FALLBACK_MS);
      }
    }
  }
  if (mine !== changes) return;
  if (S.context) (await import("../replay/context.js")).reloadContext();
  const { render } = await import("../trade/trading.js");
  try {
    render();
  } catch (e) {
    if (e?.name !== "NotBuilt") throw e;
  }
}

// ---- The first prompt ----------------------------------------------------------------

function readyNow() {
  const chip = doc()?.getElementById("clockZone");
  return promptDue({
    told: false,
    zone: zone(),
    inst: S.inst,
    blind: S.blind,
    windowOpen: Boolean(doc()?.querySelector(".modal:not(.hidden)")) || card !== null,
    chipWidth: chip ? chip.getBoundingClientRect().width : 0,
  });
}

export function maybeTell() {
  if (handled) return;
  if (told() || zone() !== "UTC") {
    handled = true;
    return;
  }
  if (readyNow() !== "due") return;
  promptInTurn("clock", () => {
    if (handled || told() || readyNow() !== "due") return;
    handled = true;
    markTold();
    openClockCard({ first: true });
  });
}
