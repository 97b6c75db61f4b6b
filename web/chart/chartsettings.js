// The chart settings sheet: the chart type, the candle look, the colours,
// what is drawn, session shading, the clock's time zone and the fault-report
// switch, over a live preview of the last candles. It also keeps the
// browser-storage keys of these choices, applies them to both charts at
// start, and holds the crosshair switch and the zoom buttons' target.
// Nothing here touches the account: it changes only what is seen.

import { S, chart, ctxChart } from "./state.js";
import { DEFAULT_OPTS, SESSIONS, SHADE_DEFAULT, SHADE_MIN, SHADE_MAX, CHART_TYPES, candleStyle, paintCandle, sessionColour } from "./chart.js";
import * as theme from "./theme.js";
import { ZONES, BROKERS, OFFSETS, zone, setZone, applyCut, offsetNow, parts } from "../core/tz.js";
import { api, toRows } from "../core/data.js";
import { wireSwatch } from "../widgets/picker.js";
import { up } from "../core/hooks.js";
import { t } from "../core/i18n.js";
import { retranslate, toast, element as el } from "../core/dom.js";
import { dressAll } from "../widgets/numfield.js";

const doc = () => globalThis.document ?? null;

export const KEYS = Object.freeze({
  opts: "chart.opts.v1",
  sessions: "chart.sessions.v1",
  shade: "chart.shade.v1",
  type: "chart.type.v1",
  mode: "chart.mode.v1",
  crosshair: "chart.crosshair",
  told: "chart.tz.told.v1",
});

export const TYPE_ICONS = Object.freeze({ candle: "🕯", bar: "📊", line: "📈", heikin: "◧" });
const TYPE_LABELS = Object.freeze({ candle: "Candles", bar: "Bars", line: "Line chart", heikin: "Heikin Ashi" });

function read(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// A failed write leaves the choice in force for this page only.
function write(key, value) {
  try {
    if (value == null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // Kept for this page only.
  }
}

const charts = () => [chart, ctxChart];

// Hands both charts their data again and draws them.
function redraw() {
  up.render();
  for (const c of charts()) c.draw();
  previewSoon();
}

// ---- Stored choices ---------------------------------------------------------------------------

export function loadChartOpts() {
  let stored = null;
  try {
    stored = JSON.parse(read(KEYS.opts) ?? "null");
  } catch {
    stored = null;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return;
  for (const c of charts()) c.opts = { ...c.opts, ...stored };
}

export function saveChartOpts() {
  write(KEYS.opts, JSON.stringify(chart.opts));
}

// Every session off in its table colour; a stored object turns on those it
// names; nothing stored: London and New York.
export function loadSessions(text = read(KEYS.sessions)) {
  const out = Object.fromEntries(SESSIONS.map((s) => [s.id, { on: false, colour: s.colour }]));
  if (text == null) {
    out.london.on = true;
    out.newyork.on = true;
    return out;
  }
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    return out;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out;
  for (const s of SESSIONS) {
    const v = stored[s.id];
    if (!v || typeof v !== "object") continue;
    out[s.id] = { on: v.on === true, colour: typeof v.colour === "string" && v.colour ? v.colour : s.colour };
  }
  return out;
}

export function loadShade(text = read(KEYS.shade)) {
  const v = Number(text);
  if (text == null || text === "" || !Number.isFinite(v) || v <= 0) return SHADE_DEFAULT;
  return Math.min(SHADE_MAX, Math.max(SHADE_MIN, v));
}

function storeSessions() {
  write(KEYS.sessions, JSON.stringify(chart.sessions));
}

export function setChartType(type) {
  if (!CHART_TYPES.includes(type)) return;
  for (const c of charts()) c.type = type;
  write(KEYS.type, type);
  const button = doc()?.getElementById("btnType");
  if (button) button.textContent = TYPE_ICONS[type];
  redraw();
}

// ---- Theme -------------------------------------------------------------------------------------

export function themeMode() {
  return read(KEYS.mode) === "light" ? "light" : "dark";
}

export function applyThemeMode() {
  const root = doc()?.documentElement;
  if (!root) return;
  root.classList.toggle("light", themeMode() === "light");
  theme.reapply();
}

export function setThemeMode(mode) {
  const m = mode === "light" ? "light" : "dark";
  write(KEYS.mode, m);
  api.setTheme(m).catch(() => {});
  applyThemeMode();
  if (sheet) {
    markTheme();
    drawLookRows();
  }
  redraw();
}

// ---- Crosshair ---------------------------------------------------------------------------------

let temporaryCrosshair = false;

const crosshairStored = () => read(KEYS.crosshair) !== "0";

export function applyCrosshair() {
  const on = crosshairStored() || temporaryCrosshair;
  for (const c of charts()) c.crosshair = on;
  doc()?.documentElement.classList.toggle("nocross", !on);
  const button = doc()?.getElementById("btnCross");
  if (button) button.title = t(on ? "Turn the crosshair off" : "Turn the crosshair on");
}

// The toolbar's crosshair button.
export function toggleCrosshair() {
  write(KEYS.crosshair, crosshairStored() ? "0" : "1");
  temporaryCrosshair = false;
  applyCrosshair();
  redraw();
}

// The crosshair key on the chart while the crosshair is off: one shows
// until the next click on the main chart.
export function raiseCrosshair() {
  if (crosshairStored() || temporaryCrosshair) return false;
  temporaryCrosshair = true;
  applyCrosshair();
  chart.draw();
  return true;
}

function dropTemporaryCrosshair() {
  if (!temporaryCrosshair) return;
  temporaryCrosshair = false;
  applyCrosshair();
  chart.draw();
}

// ---- Zoom buttons ------------------------------------------------------------------------------

let touched = null;

const contextShown = () => Boolean(S.context);

export function zoomChart(factor) {
  const target = touched === ctxChart && contextShown() ? ctxChart : chart;
  target.zoomAt(factor);
}

// Notes which chart the user touched last, and lets a click on the main
// chart take a temporary crosshair away.
export function watchTouches() {
  for (const c of charts()) {
    const canvas = c.canvas;
    if (!canvas?.addEventListener) continue;
    for (const type of ["pointerdown", "wheel", "pointermove"]) canvas.addEventListener(type, () => (touched = c), { passive: true });
  }
  chart.canvas?.addEventListener?.("pointerdown", (e) => {
    if (e.button === 1) {
      if (raiseCrosshair()) e.preventDefault();
      return;
    }
    dropTemporaryCrosshair();
  });
  chart.onCrosshairKey = () => raiseCrosshair();
}

// ---- The sheet ---------------------------------------------------------------------------------

let sheet = null;
let shownTab = "candle";
let snap = null;
let previewRows = null;
let faultsFirst = null;

const TABS = Object.freeze([
  ["candle", "Candle style", "🕯"],
  ["colours", "Colours", "🎨"],
  ["drawn", "What is drawn", "▦"],
  ["sessions", "Sessions", "◷"],
  ["clock", "Clock", "🕒"],
  ["faults", "Faults", "⚠"],
]);

const DRAWN = Object.freeze([
  ["grid", "Grid", ""],
  ["daySep", "Daily separators", "A line at the start of each day, the way MetaTrader draws it."],
  ["bidask", "Bid / ask lines", ""],
  ["sessionLight", "Sessions", "Draw the trading sessions as bands of light that rise and fade into each other, instead of columns with hard edges. Where two sessions overlap the light adds."],
  ["autoscroll", "Follow the newest candle", "While the replay is playing, keep the newest candle in view."],
  ["shift", "Margin on the right", "Leave empty space between the newest candle and the right edge."],
  ["news", "Mark high-impact news", "Put a mark on the chart where a high-impact economic release lands."],
]);

const toggle = (checked, onChange, props = {}) => {
  const input = el("input", { type: "checkbox", className: "tg", checked, ...props });
  input.addEventListener("change", () => onChange(input.checked));
  return input;
};

const row = (label, control, tip = "") => el("label", { className: "cs-row", title: tip }, [el("span", { textContent: label }), control]);

function setOpt(key, value) {
  for (const c of charts()) c.opts = { ...c.opts, [key]: value };
  saveChartOpts();
  redraw();
}

// A colour cell for a style property.
function cell(name, get, set) {
  const c = el("button", { type: "button", className: "cs-swatch", title: name });
  c.style.background = get();
  wireSwatch(c, { name, get, set });
  return c;
}

const heldOwn = (prop) => doc().documentElement.style.getPropertyValue(prop).trim() !== "";

export function resetCandles() {
  for (const part of theme.CANDLE_PARTS) for (const p of [part.body, part.wick, part.edge]) theme.clear(p);
  for (const c of charts()) {
    const o = { ...c.opts, hollowUp: false, hollowDown: false };
    delete o.wickWidth;
    delete o.bodyWidth;
    c.opts = o;
  }
  saveChartOpts();
  buildCandleWindow();
  redraw();
}

export function afterCandleChange() {
  redraw();
}

export function buildCandleWindow() {
  const body = tabBody("candle");
  if (!body) return;
  body.textContent = "";
  const tiles = el(
    "div",
    { className: "cs-tiles" },
    CHART_TYPES.map((type) => {
      const b = el("button", { type: "button", className: `cs-tile${chart.type === type ? " on" : ""}`, dataset: { type } }, [el("span", { textContent: TYPE_ICONS[type] }), el("span", { textContent: TYPE_LABELS[type] })]);
      b.onclick = () => {
        setChartType(type);
        buildCandleWindow();
      };
      return b;
    }),
  );
  body.append(el("b", { textContent: "How a candle is drawn" }), tiles);
  for (const part of theme.CANDLE_PARTS) {
    const own = (prop) => (heldOwn(prop) ? theme.current(prop) : "");
    const colourOf = (prop) => own(prop) || theme.current(part.body);
    const partRow = (label, prop, follows) => {
      const controls = [cell(label, () => colourOf(prop), (c) => (theme.set(prop, c), afterCandleChange(), buildCandleWindow()))];
      if (follows) {
        const back = el("button", { type: "button", className: `x cs-follow${own(prop) ? " on" : ""}`, title: "Follow the body again", textContent: "↺" });
        back.onclick = () => {
          theme.clear(prop);
          afterCandleChange();
          buildCandleWindow();
        };
        controls.push(back);
      }
      return el("div", { className: "cs-row" }, [el("span", { textContent: label }), el("span", {}, controls)]);
    };
    body.append(
      el("div", { className: "cs-block" }, [
        el("b", { textContent: part.label }),
        partRow("Body", part.body, false),
        partRow("Wick", part.wick, true),
        partRow("Outline", part.edge, true),
        row("Hollow body", toggle(Boolean(chart.opts[part.hollow]), (on) => setOpt(part.hollow, on))),
      ]),
    );
  }
  const slider = (label, min, max, value, shown, onInput) => {
    const input = el("input", { type: "range", min: String(min), max: String(max), step: "1", value: String(value) });
    const said = el("span", { className: "mono", textContent: shown(value) });
    input.addEventListener("input", () => {
      said.textContent = shown(Number(input.value));
      onInput(Number(input.value));
    });
    return row(label, el("span", { className: "cs-slider" }, [input, said]));
  };
  body.append(
    slider("Wick thickness", 1, 3, chart.opts.wickWidth ?? 1, (v) => `${v}px`, (v) => setOpt("wickWidth", v)),
    slider("Candle width", 30, 95, Math.round((chart.opts.bodyWidth ?? 0.72) * 100), (v) => `${v}%`, (v) => setOpt("bodyWidth", v / 100)),
    el("p", { className: "cs-said", textContent: "A hollow candle is drawn as its outline alone, which is how MetaTrader draws a rising one. The wick and the outline follow the body's colour until you give them one of their own." }),
  );
  finishTab(body);
}

const toneWords = (v, low, high, lowWord, highWord) => {
  if (v === 50) return t("as built");
  if (v === 0) return t(low);
  if (v === 100) return t(high);
  return `${Math.abs(v - 50) * 2}% ${t(v < 50 ? lowWord : highWord)}`;
};

export const brightnessWords = (v) => toneWords(v, "dimmest", "brightest", "softer", "brighter");
export const contrastWords = (v) => toneWords(v, "softest", "hardest", "softer", "harder");

function drawLookRows() {
  const body = tabBody("colours");
  if (!body) return;
  body.textContent = "";
  if (theme.builtin()) {
    const own = el("button", { type: "button", className: "primary", textContent: "Use my own colours…" });
    own.onclick = () => {
      const held = theme.ownLook();
      theme.setBuiltin(false);
      if (held === "colours") toast(t("Your own colours are back."), 7000);
      else if (held) toast(t("Your own colours and brightness are back. Everything here moves them, and the button above puts ours back."), 7000);
      drawLookRows();
      redraw();
    };
    body.append(el("div", { className: "cs-block" }, [el("b", { textContent: "The default look" }), el("p", { className: "cs-said", textContent: "Brightness, contrast and every colour are the defaults. Nothing here can be nudged by accident." }), own]));
  } else {
    const back = el("button", { type: "button", textContent: "Use the default colours" });
    back.onclick = () => {
      theme.setBuiltin(true);
      drawLookRows();
      redraw();
    };
    const slide = (label, value, words, set) => {
      const input = el("input", { type: "range", min: "0", max: "100", step: "1", value: String(value) });
      const said = el("span", { className: "mono", textContent: words(value) });
      input.addEventListener("input", () => {
        set(Number(input.value));
        said.textContent = words(Number(input.value));
        redraw();
      });
      return row(label, el("span", { className: "cs-slider" }, [input, said]));
    };
    const reset = el("button", { type: "button", textContent: "Reset these five" });
    reset.onclick = () => {
      theme.reset();
      drawLookRows();
      redraw();
    };
    body.append(
      el("div", { className: "cs-banner" }, [el("span", { textContent: "You are using your own colours." }), back]),
      slide("Brightness", theme.tone(), brightnessWords, (v) => theme.setTone(v)),
      slide("Contrast", theme.contrast(), contrastWords, (v) => theme.setContrast(v)),
      ...theme.SWATCHES.map((s) => row(s.label, cell(s.label, () => theme.current(s.prop), (c) => (theme.set(s.prop, c), redraw())))),
      reset,
    );
  }
  finishTab(body);
}

export function buildChartAppearance() {
  const body = tabBody("drawn");
  if (!body) return;
  body.textContent = "";
  for (const [key, label, tip] of DRAWN) body.append(row(label, toggle(chart.opts[key] ?? DEFAULT_OPTS[key], (on) => setOpt(key, on)), tip));
  // The trade strip is shown by the ticket; while it is not there the
  // switch says so by being disabled.
  let shown = false;
  let ready = true;
  try {
    shown = Boolean(up.tradeShown());
  } catch {
    ready = false;
  }
  const strip = toggle(shown, (on) => {
    try {
      up.setTradeShown(on);
    } catch {
      // Not there yet.
    }
    redraw();
  });
  strip.disabled = !ready;
  body.append(row("Buy and sell on the chart", strip, "Put Buy and Sell, and the account, across the top of the chart."));
  finishTab(body);
}

const hours = (s) => `${String(s.from).padStart(2, "0")}:00–${String(s.to).padStart(2, "0")}:00 UTC`;
const FLAGS = Object.freeze({ sydney: "🇦🇺", tokyo: "🇯🇵", london: "🇬🇧", newyork: "🇺🇸" });

export function buildSessionShading() {
  const body = tabBody("sessions");
  if (!body) return;
  body.textContent = "";
  const setSession = (id, change) => {
    for (const c of charts()) c.sessions = { ...c.sessions, [id]: { ...(c.sessions?.[id] ?? {}), ...change } };
    storeSessions();
    redraw();
  };
  for (const s of SESSIONS) {
    const now = chart.sessions?.[s.id] ?? { on: false, colour: s.colour };
    body.append(
      el("div", { className: "cs-row cs-session", dataset: { session: s.id } }, [
        toggle(Boolean(now.on), (on) => setSession(s.id, { on })),
        el("span", { textContent: FLAGS[s.id] }),
        el("span", { textContent: s.label }),
        el("span", { className: "mono", textContent: hours(s) }),
        cell(s.label, () => sessionColour(chart.sessions?.[s.id]?.colour ?? s.colour), (colour) => setSession(s.id, { colour })),
      ]),
    );
  }
  const value = Math.round((chart.shadeAlpha ?? SHADE_DEFAULT) * 100);
  const input = el("input", { type: "range", min: "1", max: "25", step: "1", value: String(value) });
  const said = el("span", { className: "mono", textContent: `${value}%` });
  input.addEventListener("input", () => {
    const v = Number(input.value);
    said.textContent = `${v}%`;
    for (const c of charts()) c.shadeAlpha = v / 100;
    write(KEYS.shade, String(v / 100));
    redraw();
  });
  body.append(
    row("Shade strength", el("span", { className: "cs-slider" }, [input, said])),
    el("p", { className: "cs-said", textContent: "Hours are UTC and never move with daylight saving, so the same time of day looks the same all the way through a replay." }),
  );
  finishTab(body);
}

// Hands the zone to the clock chip when it is there, else sets it here.
async function changeZone(id) {
  try {
    const clock = await up.clockCard();
    if (typeof clock.clockChanged === "function") {
      await clock.clockChanged(id);
      return;
    }
  } catch {
    // The clock chip is not there: set the zone here.
  }
  setZone(id);
  applyCut(S.inst);
  redraw();
}

function buildClock() {
  const body = tabBody("clock");
  if (!body) return;
  body.textContent = "";
  const select = el("select", { className: "cs-zone" });
  const now = zone();
  let marked = false;
  const option = (id, label) => {
    const o = el("option", { value: id, textContent: label });
    if (id === now && !marked) {
      o.selected = true;
      marked = true;
    }
    return o;
  };
  const brokerLabel = (b) => `${t(b.label)} · ${b.id === "UTC" ? "UTC" : `${t("winter")} GMT+2, ${t("summer")} GMT+3`}`;
  select.append(
    el("optgroup", { label: t("Your broker's clock") }, BROKERS.map((b) => option(b.id, brokerLabel(b)))),
    el("optgroup", { label: t("Cities") }, ZONES.map((z) => option(z.id, `${t(z.label)} ${offsetNow(z.id) ? `(${offsetNow(z.id)})` : ""}`.trim()))),
    el("optgroup", { label: t("Fixed offset") }, OFFSETS.map((z) => option(z.id, z.label))),
  );
  select.addEventListener("change", () => {
    write(KEYS.told, "1");
    changeZone(select.value);
  });
  body.append(row("Time zone", select), el("p", { className: "cs-said", textContent: "Nothing here touches the account, only what you see." }));
  finishTab(body);
}

const REFUSED = "That did not go through. Check your connection and try again — nothing here has changed.";

function buildFaults() {
  const body = tabBody("faults");
  if (!body) return;
  body.textContent = "";
  const sw = toggle(true, async (on) => {
    sw.disabled = true;
    try {
      await api.setSendFaults(on);
    } catch {
      sw.checked = !on;
      toast(t(REFUSED), 0, "error");
    } finally {
      sw.disabled = false;
    }
  });
  sw.disabled = true;
  api
    .sendFaults()
    .then((answer) => {
      sw.checked = answer?.on !== false;
      if (faultsFirst === null) faultsFirst = sw.checked;
    })
    .catch(() => {})
    .finally(() => (sw.disabled = false));
  body.append(el("b", { textContent: "When something goes wrong" }), row("Tell us when the program hits a fault", sw));
  finishTab(body);
}

function finishTab(body) {
  dressAll(body);
  retranslate(body);
}

const tabBody = (name) => sheet?.querySelector(`.cs-tab[data-tab="${name}"]`) ?? null;

function markTheme() {
  const mode = themeMode();
  for (const b of sheet.querySelectorAll(".cs-theme button")) b.classList.toggle("on", b.dataset.mode === mode);
}

function showTab(name) {
  shownTab = TABS.some(([k]) => k === name) ? name : "candle";
  for (const b of sheet.querySelectorAll(".cs-tabs button")) b.classList.toggle("on", b.dataset.tab === shownTab);
  for (const body of sheet.querySelectorAll(".cs-tab")) body.hidden = body.dataset.tab !== shownTab;
}

function buildSheet() {
  const root = doc()?.querySelector("#chartSettings .sheet > div:not(header)");
  if (!root) return null;
  root.textContent = "";
  root.className = "cs";
  const canvas = el("canvas", { className: "cs-preview" });
  const tabs = el(
    "div",
    { className: "cs-tabs" },
    TABS.map(([key, label, icon]) => el("button", { type: "button", className: "tab", dataset: { tab: key } }, [el("i", { textContent: icon }), el("span", { textContent: label })])),
  );
  const themeRow = el("div", { className: "cs-theme" }, [
    el("span", { textContent: "Theme" }),
    el("button", { type: "button", dataset: { mode: "dark" }, textContent: "Dark" }),
    el("button", { type: "button", dataset: { mode: "light" }, textContent: "Light" }),
  ]);
  const bodies = TABS.map(([key]) => el("div", { className: "cs-tab", dataset: { tab: key } }));
  const foot = el("div", { className: "cs-foot" }, [
    el("button", { type: "button", className: "cs-reset", textContent: "Reset to defaults" }),
    el("span", { className: "spacer" }),
    el("button", { type: "button", className: "cs-cancel", textContent: "Cancel" }),
    el("button", { type: "button", className: "cs-done primary", textContent: "Done" }),
  ]);
  root.append(el("figure", { className: "cs-figure" }, [canvas, el("figcaption", { textContent: "Preview" })]), el("div", { className: "cs-head" }, [tabs, themeRow]), ...bodies, foot);
  tabs.onclick = (e) => {
    const k = e.target.closest?.("button")?.dataset.tab;
    if (k) showTab(k);
  };
  themeRow.onclick = (e) => {
    const m = e.target.closest?.("button")?.dataset.mode;
    if (m) setThemeMode(m);
  };
  foot.querySelector(".cs-reset").onclick = resetToDefaults;
  foot.querySelector(".cs-cancel").onclick = cancel;
  foot.querySelector(".cs-done").onclick = close;
  for (const type of ["input", "change", "click"]) root.addEventListener(type, previewSoon);
  const fit = () => fitTabs(tabs);
  if (globalThis.ResizeObserver) new ResizeObserver(fit).observe(tabs);
  return root;
}

// A tighter look, then icons only, while the tab row is wider than its room.
function fitTabs(tabs) {
  tabs.classList.remove("tight", "bare");
  if (tabs.scrollWidth <= tabs.clientWidth) return;
  tabs.classList.add("tight");
  if (tabs.scrollWidth <= tabs.clientWidth) return;
  tabs.classList.add("bare");
}

function rebuildTabs() {
  buildCandleWindow();
  drawLookRows();
  buildChartAppearance();
  buildSessionShading();
  buildClock();
  buildFaults();
  markTheme();
  showTab(shownTab);
}

function takeSnapshot() {
  return {
    mode: themeMode(),
    look: theme.snapshot(),
    opts: { ...chart.opts },
    sessions: structuredClone(chart.sessions ?? {}),
    shade: chart.shadeAlpha,
    zone: zone(),
    type: chart.type,
  };
}

export function openChartSettings(tab = "candle") {
  sheet = buildSheet()?.closest("#chartSettings") ?? null;
  if (!sheet) return;
  faultsFirst = null;
  shownTab = tab;
  rebuildTabs();
  snap = takeSnapshot();
  sheet.classList.remove("hidden");
  retranslate(sheet);
  fitTabs(sheet.querySelector(".cs-tabs"));
  loadChartPreview();
}

function close() {
  sheet?.classList.add("hidden");
}

async function cancel() {
  if (!snap) return close();
  const was = snap;
  write(KEYS.mode, was.mode);
  api.setTheme(was.mode).catch(() => {});
  theme.restore(was.look);
  applyThemeMode();
  for (const c of charts()) {
    c.opts = { ...was.opts };
    c.sessions = structuredClone(was.sessions);
    c.shadeAlpha = was.shade;
    c.type = was.type;
  }
  saveChartOpts();
  storeSessions();
  write(KEYS.shade, String(was.shade));
  write(KEYS.type, was.type);
  const faults = sheet.querySelector('.cs-tab[data-tab="faults"] input');
  if (faultsFirst !== null && faults && faults.checked !== faultsFirst) api.setSendFaults(faultsFirst).catch(() => {});
  if (zone() !== was.zone) await changeZone(was.zone);
  rebuildTabs();
  redraw();
}

// Whether everything the reset touches is already at its default.
export function atDefaults(opts, type, look = { builtin: theme.builtin(), own: theme.ownLook() }) {
  if (!look.builtin || look.own) return false;
  for (const [k, v] of Object.entries(DEFAULT_OPTS)) if (k in opts && opts[k] !== v) return false;
  if (opts.hollowUp || opts.hollowDown) return false;
  if ((opts.wickWidth ?? 1) !== 1 || (opts.bodyWidth ?? 0.72) !== 0.72) return false;
  return type === "candle";
}

function resetToDefaults() {
  const already = atDefaults(chart.opts, chart.type);
  theme.setBuiltin(true);
  theme.reset();
  resetCandles();
  for (const c of charts()) c.opts = { ...DEFAULT_OPTS };
  saveChartOpts();
  setChartType("candle");
  rebuildTabs();
  redraw();
  toast(t(already ? "Everything here is already the default." : "Back to the defaults."), 4000);
}

// ---- Preview -------------------------------------------------------------------------------------

let previewFrame = 0;

function previewSoon() {
  if (!sheet || sheet.classList.contains("hidden") || previewFrame) return;
  previewFrame = (globalThis.requestAnimationFrame ?? setTimeout)(() => {
    previewFrame = 0;
    drawChartPreview();
  });
}

export async function loadChartPreview() {
  previewRows = null;
  drawChartPreview();
  const inst = S.inst;
  if (!inst || !S.now) return;
  try {
    const bars = await api.bars(inst.symbol, S.tf, { to: S.now, limit: 120 });
    previewRows = toRows(bars);
  } catch {
    previewRows = null;
  }
  drawChartPreview();
}

const styleOf = (name, fallback) => chart.colour(name) || fallback;

export function drawChartPreview(rows = previewRows) {
  const canvas = sheet?.querySelector(".cs-preview");
  if (!canvas) return;
  const ratio = globalThis.devicePixelRatio || 1;
  const w = Math.max(80, canvas.clientWidth || 0);
  const h = Math.max(40, canvas.clientHeight || 0);
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  chart._colours = null;
  g.fillStyle = styleOf("--bg", "#0b0b0b");
  g.fillRect(0, 0, w, h);
  const n = rows?.length ?? 0;
  if (!n) return;
  const want = Math.min(n, Math.max(30, Math.floor(w / 5)));
  const samples = Array.from({ length: want }, (_, i) => rows[Math.floor((i * n) / want)]);
  let lo = Infinity;
  let hi = -Infinity;
  for (const r of samples) {
    lo = Math.min(lo, r.l);
    hi = Math.max(hi, r.h);
  }
  const span = hi - lo || 1;
  const y = (v) => h * 0.16 + ((hi - v) / span) * h * 0.68;
  const slot = w / want;
  const shade = chart.shadeAlpha ?? 0;
  if (shade > 0) {
    for (const s of SESSIONS) {
      const on = chart.sessions?.[s.id];
      if (!on?.on) continue;
      g.fillStyle = sessionColour(on.colour ?? s.colour) || "#888";
      g.globalAlpha = shade;
      samples.forEach((r, i) => {
        const hour = new Date(r.t * 1000).getUTCHours();
        const inside = s.from < s.to ? hour >= s.from && hour < s.to : hour >= s.from || hour < s.to;
        if (inside) g.fillRect(i * slot, 0, slot, h);
      });
      g.globalAlpha = 1;
    }
  }
  if (chart.opts.grid) {
    g.strokeStyle = styleOf("--line", "#3a3a3a");
    g.globalAlpha = 0.5;
    g.lineWidth = 1;
    for (const f of [0.25, 0.5, 0.75]) {
      g.beginPath();
      g.moveTo(0, Math.round(h * f) + 0.5);
      g.lineTo(w, Math.round(h * f) + 0.5);
      g.stroke();
    }
    g.globalAlpha = 1;
  }
  if (chart.opts.daySep) {
    g.strokeStyle = styleOf("--line-strong", "#97a1ae");
    g.globalAlpha = 0.7;
    let day = null;
    samples.forEach((r, i) => {
      const p = parts(r.t);
      const d = `${p.year}-${p.month}-${p.day}`;
      if (day !== null && d !== day) {
        g.beginPath();
        g.moveTo(Math.round(i * slot) + 0.5, 0);
        g.lineTo(Math.round(i * slot) + 0.5, h);
        g.stroke();
      }
      day = d;
    });
    g.globalAlpha = 1;
  }
  const look = candleStyle(chart.opts, (name) => chart.colour(name));
  const body = Math.max(1.4, Math.min(7, slot * look.width));
  samples.forEach((r, i) => {
    const box = { x: i * slot + slot / 2, w: body, hi: y(r.h), lo: y(r.l), open: y(r.o), close: y(r.c) };
    paintCandle(g, box, r.c >= r.o ? look.up : look.down, look);
  });
  if (chart.opts.bidask && chart.priceLine) {
    g.strokeStyle = styleOf("--accent", "#1473e6");
    g.setLineDash([3, 3]);
    g.beginPath();
    g.moveTo(0, y(chart.priceLine));
    g.lineTo(w, y(chart.priceLine));
    g.stroke();
    g.setLineDash([]);
  }
}

