// The chart's look: the built-in look of the light and dark modes, the user's
// own look (five chart colours, the candle colours, brightness and contrast,
// each mode apart), and the page's neutral colours re-derived from
// brightness and contrast so that writing stays readable.
//
// Colours live in the page's style properties; this module writes overrides
// on the page root and the chart reads the properties at each draw. The
// arithmetic (colours, luminance, the toning of the neutrals) is plain
// functions; the look itself is bound to a host (storage, the root's style,
// the mode), the page's own unless a test hands another.

// ---- The properties -------------------------------------------------------------

export const SWATCHES = Object.freeze(
  [
    ["--chart-bg", "--bg", "Background"],
    ["--chart-line", "--line", "Grid lines"],
    ["--chart-text", "--text", "Text"],
    ["--chart-accent", "--accent", "Highlight"],
    ["--chart-news", "--news", "News marks"],
  ].map(([prop, follows, label]) => Object.freeze({ prop, follows, label })),
);

export const CANDLE_PARTS = Object.freeze([
  Object.freeze({ side: "up", label: "Bullish candle", body: "--up", wick: "--up-wick", edge: "--up-edge", hollow: "hollowUp" }),
  Object.freeze({ side: "down", label: "Bearish candle", body: "--down", wick: "--down-wick", edge: "--down-edge", hollow: "hollowDown" }),
]);

export const MANAGED = Object.freeze([
  ...SWATCHES.map((s) => s.prop),
  ...CANDLE_PARTS.flatMap((p) => [p.body, p.wick, p.edge]),
]);
export const TONED = Object.freeze(["--bg", "--panel", "--panel-2", "--hover", "--sel", "--line", "--line-soft", "--line-strong", "--text", "--dim", "--faint"]);
const WRITING = new Set(["--text", "--dim", "--faint"]);

export const KEYS = Object.freeze({
  colours: "chart.colours.v2",
  oldColours: "chart.colours.v1",
  tone: "chart.tone.v1",
  contrast: "chart.contrast.v1",
  builtin: "chart.builtin.v1",
});

// ---- Colour arithmetic ----------------------------------------------------------

// A colour as [r, g, b] in 0..255: "#rgb", "#rrggbb" or "rgb(r, g, b)"; null
// for anything else.
export function rgbOf(text) {
  const s = String(text ?? "").trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(s);
  if (m) return [...m[1]].map((d) => parseInt(d + d, 16));
  m = /^#([0-9a-f]{6})$/.exec(s);
  if (m) return [0, 2, 4].map((k) => parseInt(m[1].slice(k, k + 2), 16));
  m = /^rgba?\(\s*(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/.exec(s);
  if (m) return [m[1], m[2], m[3]].map((v) => Math.min(255, Number(v)));
  return null;
}

export function hexOf([r, g, b]) {
  return `#${[r, g, b].map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0")).join("")}`;
}

// WCAG relative luminance of an sRGB colour.
export function luminance([r, g, b]) {
  const lin = (v) => {
    const c = v / 255;
    return c < 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// WCAG contrast ratio of two luminances.
export function ratioOf(a, b) {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// Hue (0..6, in sixths of the circle), chroma (0..1) and HSL lightness.
function hueChroma([r, g, b]) {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const chroma = max - min;
  let hue = 0;
  if (chroma > 0) {
    if (max === R) hue = ((G - B) / chroma + 6) % 6;
    else if (max === G) hue = (B - R) / chroma + 2;
    else hue = (R - G) / chroma + 4;
  }
  return { hue, chroma, lightness: (max + min) / 2 };
}

// The colour of a hue and chroma at an HSL lightness; the saturation that
// keeps the chroma is held at 1.
function atLightness({ hue, chroma }, lightness) {
  const room = 1 - Math.abs(2 * lightness - 1);
  const s = room < 0.0001 ? 0 : Math.min(1, chroma / room);
  const c = room * s;
  const x = c * (1 - Math.abs((hue % 2) - 1));
  const m = lightness - c / 2;
  const k = Math.floor(hue) % 6;
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][k];
  return [(r + m) * 255, (g + m) * 255, (b + m) * 255];
}

// The colour of the same hue and chroma whose luminance is `wanted`.
function withLuminance(rgb, wanted) {
  const hc = hueChroma(rgb);
  let lo = 0;
  let hi = 1;
  for (let k = 0; k < 20; k++) {
    const mid = (lo + hi) / 2;
    if (luminance(atLightness(hc, mid)) < wanted) lo = mid;
    else hi = mid;
  }
  return atLightness(hc, (lo + hi) / 2);
}

// Holds a colour against an anchor whose luminance moved from `was` to
// `now`: its contrast ratio is scaled by `factor` (writing never below the
// lesser of its old ratio and 4.5), on its own side of the anchor. Answers
// the new colour and whether the wanted luminance had to be cut.
function hold(rgb, was, now, factor, writing) {
  const lum = luminance(rgb);
  const old = ratioOf(lum, was);
  let ratio = 1 + (old - 1) * factor;
  if (writing) ratio = Math.max(ratio, Math.min(old, 4.5));
  const raw = lum >= was ? ratio * (now + 0.05) - 0.05 : (now + 0.05) / ratio - 0.05;
  const wanted = Math.min(1, Math.max(0, raw));
  return { rgb: withLuminance(rgb, wanted), short: raw - wanted > 0.0001 || wanted - raw > 0.0001 };
}

// Brightness moves the ground by at most these HSL lightness steps.
const SPAN = Object.freeze({ light: { down: 0.22, up: 0.048 }, dark: { down: 0.04, up: 0.223 } });

// The toned neutrals for brightness and contrast (0..100, 50 at home):
// `start` maps each toned property to its colour before toning (built in,
// with own colours over it). Answers a map of property to colour, or null
// when nothing can be toned (an unreadable ground).
export function toned(start, brightness, contrast, mode) {
  const step = (brightness - 50) / 50;
  const c = (contrast - 50) / 50;
  const factor = c < 0 ? 1 + c * 0.34 : 1 + c * 0.5;
  if (step === 0 && factor === 1) return { ...start };
  const ground = rgbOf(start["--bg"]);
  if (!ground) return null;
  const span = SPAN[mode === "light" ? "light" : "dark"];
  const hc = hueChroma(ground);
  const down = Math.min(span.down, Math.max(0, hc.lightness - 0.004));
  const lightness = Math.min(1, Math.max(0, hc.lightness + step * (step < 0 ? down : span.up)));
  const newGround = atLightness(hc, lightness);
  const was = luminance(ground);
  const now = luminance(newGround);
  const out = { "--bg": hexOf(newGround) };

  const panel = rgbOf(start["--panel"]);
  let panelHeld = null;
  if (panel) {
    panelHeld = hold(panel, was, now, factor, false);
    out["--panel"] = hexOf(panelHeld.rgb);
  }
  const panelSide = panel ? luminance(panel) >= was : null;
  for (const prop of TONED) {
    if (prop === "--bg" || prop === "--panel") continue;
    const rgb = rgbOf(start[prop]);
    if (!rgb) continue;
    const lum = luminance(rgb);
    const onPanel = panelHeld?.short && (lum >= was) === panelSide;
    const held = onPanel
      ? hold(rgb, luminance(panel), luminance(panelHeld.rgb), factor, WRITING.has(prop))
      : hold(rgb, was, now, factor, WRITING.has(prop));
    out[prop] = hexOf(held.rgb);
  }
  return out;
}

// Brightness kept on the earlier scale (home at 32 dark, 86 light) on
// today's scale (home at 50).
export function fromEarlierScale(value, mode) {
  const home = mode === "light" ? 86 : 32;
  const v = value < home ? (50 * value) / Math.max(1, home) : 50 + (50 * (value - home)) / Math.max(1, 100 - home);
  return Math.min(100, Math.max(0, Math.round(v)));
}

// Own colours as read from storage: an entry under a swatch's page-wide name
// moves to its chart-scoped name unless that is already there.
export function renamed(colours) {
  const out = {};
  if (!colours || typeof colours !== "object" || Array.isArray(colours)) return out;
  for (const [k, v] of Object.entries(colours)) if (typeof v === "string") out[k] = v;
  for (const s of SWATCHES) {
    if (out[s.follows] !== undefined) {
      if (out[s.prop] === undefined) out[s.prop] = out[s.follows];
      delete out[s.follows];
    }
  }
  return out;
}

// ---- The look on a host -----------------------------------------------------------

const clamp100 = (v) => Math.min(100, Math.max(0, Math.round(Number(v))));

// A look bound to a host: {storage: get(key), set(key, text), remove(key);
// style: get(name) (the computed value), put(name, value), drop(name),
// held(name) (the root's own override, "" when none); mode() "dark" or
// "light"}.
export function lookOn(host) {
  const noted = {};

  const read = (key) => {
    try {
      return host.storage.get(key);
    } catch {
      return null;
    }
  };
  const write = (key, text) => {
    try {
      if (text === null) host.storage.remove(key);
      else host.storage.set(key, text);
    } catch {
      // A failed write leaves the look as it is for this page load.
    }
  };
  const readJson = (key) => {
    const text = read(key);
    if (text == null) return null;
    try {
      const v = JSON.parse(text);
      return v && typeof v === "object" && !Array.isArray(v) ? v : null;
    } catch {
      return null;
    }
  };

  const mode = () => (host.mode() === "light" ? "light" : "dark");
  const builtin = () => read(KEYS.builtin) !== "0";

  function allColours() {
    const v2 = readJson(KEYS.colours);
    if (v2) return { dark: renamed(v2.dark), light: renamed(v2.light) };
    return { dark: renamed(readJson(KEYS.oldColours)), light: {} };
  }
  const ownColours = (m = mode()) => allColours()[m];
  function storeColours(m, colours) {
    const all = allColours();
    all[m] = colours;
    write(KEYS.colours, JSON.stringify(all));
  }

  function storedTone(m) {
    const v = readJson(KEYS.tone);
    if (!v || !Number.isFinite(v[m])) return 50;
    return v.v === 2 ? fromEarlierScale(v[m], m) : clamp100(v[m]);
  }
  function storedContrast(m) {
    const v = readJson(KEYS.contrast);
    return v && Number.isFinite(v[m]) ? clamp100(v[m]) : 50;
  }

  // The built-in values of the managed and toned properties in a mode, read
  // once with the overrides lifted.
  function builtins(m) {
    if (!noted[m]) {
      const props = [...MANAGED, ...TONED];
      const held = props.map((p) => [p, host.style.held(p)]).filter(([, v]) => v !== "");
      for (const [p] of held) host.style.drop(p);
      noted[m] = Object.fromEntries(props.map((p) => [p, host.style.get(p)]));
      for (const [p, v] of held) host.style.put(p, v);
    }
    return noted[m];
  }

  const set = (p, v) => {
    if (v) host.style.put(p, v);
    else host.style.drop(p);
  };

  function applyTone() {
    const m = mode();
    const base = builtins(m);
    const own = builtin() ? {} : ownColours(m);
    for (const p of MANAGED) if (!TONED.includes(p)) set(p, own[p] ?? "");
    const start = {};
    for (const p of TONED) start[p] = own[p] ?? base[p];
    const b = builtin() ? 50 : storedTone(m);
    const c = builtin() ? 50 : storedContrast(m);
    if (b === 50 && c === 50) {
      for (const p of TONED) set(p, own[p] ?? "");
      return;
    }
    const out = toned(start, b, c, m);
    if (!out) return;
    for (const p of TONED) set(p, out[p] ?? own[p] ?? "");
  }

  const look = {
    builtin,
    setBuiltin(on) {
      write(KEYS.builtin, on ? "1" : "0");
      look.reapply();
    },
    // Which own settings this mode holds: "colours", "brightness",
    // "contrast", or "" for none.
    ownLook() {
      const m = mode();
      if (Object.keys(ownColours(m)).length) return "colours";
      if (storedTone(m) !== 50) return "brightness";
      if (storedContrast(m) !== 50) return "contrast";
      return "";
    },
    tone: (m = mode()) => (builtin() ? 50 : storedTone(m)),
    contrast: (m = mode()) => (builtin() ? 50 : storedContrast(m)),
    setTone(value, m = mode()) {
      const v = readJson(KEYS.tone) ?? {};
      const out = { dark: storedTone("dark"), light: storedTone("light") };
      for (const k of ["dark", "light"]) if (!Number.isFinite(v[k])) delete out[k];
      out[m] = clamp100(value);
      write(KEYS.builtin, "0");
      write(KEYS.tone, JSON.stringify(out));
      look.apply();
    },
    setContrast(value, m = mode()) {
      const v = readJson(KEYS.contrast) ?? {};
      v[m] = clamp100(value);
      write(KEYS.builtin, "0");
      write(KEYS.contrast, JSON.stringify({ dark: v.dark, light: v.light }));
      look.apply();
    },
    current(prop) {
      const m = mode();
      if (!builtin()) {
        const own = ownColours(m)[prop];
        if (own) return own;
      }
      const swatch = SWATCHES.find((s) => s.prop === prop);
      if (swatch && !builtins(m)[prop]) return host.style.get(swatch.follows);
      return builtins(m)[prop] ?? "";
    },
    set(prop, colour) {
      const m = mode();
      write(KEYS.builtin, "0");
      storeColours(m, { ...ownColours(m), [prop]: colour });
      look.apply();
    },
    clear(prop) {
      const m = mode();
      const own = ownColours(m);
      if (own[prop] === undefined) return;
      delete own[prop];
      storeColours(m, own);
      host.style.drop(prop);
      look.apply();
    },
    reset() {
      storeColours(mode(), {});
      for (const p of MANAGED) host.style.drop(p);
      look.apply();
    },
    apply() {
      builtins(mode());
      applyTone();
    },
    reapply() {
      for (const p of [...MANAGED, ...TONED]) host.style.drop(p);
      look.apply();
    },
    snapshot() {
      return JSON.stringify({
        colours: read(KEYS.colours),
        tone: read(KEYS.tone),
        contrast: read(KEYS.contrast),
        builtin: read(KEYS.builtin),
      });
    },
    restore(text) {
      let kept = {};
      try {
        kept = JSON.parse(text) ?? {};
      } catch {
        kept = {};
      }
      for (const name of ["colours", "tone", "contrast", "builtin"]) write(KEYS[name], typeof kept[name] === "string" ? kept[name] : null);
      look.reapply();
    },
  };
  return look;
}

// The page's own host: local storage, the root element's style, and the
// root's class "light".
function pageHost() {
  const root = () => globalThis.document.documentElement;
  return {
    storage: {
      get: (key) => globalThis.localStorage.getItem(key),
      set: (key, text) => globalThis.localStorage.setItem(key, text),
      remove: (key) => globalThis.localStorage.removeItem(key),
    },
    style: {
      get: (name) => getComputedStyle(root()).getPropertyValue(name).trim(),
      put: (name, value) => root().style.setProperty(name, value),
      drop: (name) => root().style.removeProperty(name),
      held: (name) => root().style.getPropertyValue(name).trim(),
    },
    mode: () => (root().classList.contains("light") ? "light" : "dark"),
  };
}

let page = null;
const onPage = () => (page ??= lookOn(pageHost()));

export const builtin = () => onPage().builtin();
export const setBuiltin = (on) => onPage().setBuiltin(on);
export const ownLook = () => onPage().ownLook();
export const tone = (mode) => onPage().tone(mode);
export const contrast = (mode) => onPage().contrast(mode);
export const setTone = (value, mode) => onPage().setTone(value, mode);
export const setContrast = (value, mode) => onPage().setContrast(value, mode);
export const current = (prop) => onPage().current(prop);
export const set = (prop, colour) => onPage().set(prop, colour);
export const clear = (prop) => onPage().clear(prop);
export const reset = () => onPage().reset();
export const apply = () => onPage().apply();
export const reapply = () => onPage().reapply();
export const snapshot = () => onPage().snapshot();
export const restore = (text) => onPage().restore(text);
