// The chart's look on a stand-in page: the built-in look, own colours kept
// apart for each mode, the earlier keys, and brightness and contrast toning
// the neutrals without making writing unreadable.
import { test } from "node:test";
import assert from "node:assert/strict";
import { lookOn, toned, rgbOf, hexOf, luminance, ratioOf, fromEarlierScale, renamed, KEYS, TONED } from "../../web/chart/theme.js";

// The style sheets' built-in values of the two modes.
const SHEET = {
  dark: {
    "--bg": "#0c0d0f", "--panel": "#1b1d20", "--panel-2": "#2d3036", "--line": "#464b54", "--line-soft": "#000000",
    "--line-strong": "#656c77", "--hover": "#2d3036", "--sel": "#2c5177", "--text": "#ebebec", "--dim": "#aeb0b3",
    "--faint": "#94979b", "--up": "#27aa7e", "--down": "#f1866b", "--accent": "#3278bd", "--news": "#b89728",
  },
  light: {
    "--bg": "#e0e2e3", "--chart-bg": "#f3f4f4", "--panel": "#f3f4f4", "--chart-panel": "#e0e2e3", "--panel-2": "#e1e3e4",
    "--line": "#b7babd", "--line-soft": "#eceeef", "--line-strong": "#b4b7bb", "--hover": "#eceeef", "--sel": "#bfcedc",
    "--text": "#212324", "--dim": "#3b3d3f", "--faint": "#5d6064", "--up": "#00734d", "--down": "#b13e22",
    "--accent": "#2667a7", "--news": "#836911",
  },
};

// A page: storage, the root's overrides over the sheet of the current mode.
function page(stored = {}) {
  const store = new Map(Object.entries(stored));
  const inline = new Map();
  let mode = "dark";
  const writes = [];
  const host = {
    storage: { get: (k) => store.get(k) ?? null, set: (k, v) => store.set(k, v), remove: (k) => store.delete(k) },
    style: {
      get: (p) => inline.get(p) ?? SHEET[mode][p] ?? "",
      put: (p, v) => {
        writes.push(p);
        inline.set(p, v);
      },
      drop: (p) => inline.delete(p),
      held: (p) => inline.get(p) ?? "",
    },
    mode: () => mode,
  };
  return { look: lookOn(host), store, inline, writes, setMode: (m) => (mode = m) };
}

test("a fresh profile is in the built-in look and writes no override", () => {
  const p = page();
  p.look.apply();
  assert.equal(p.look.builtin(), true);
  assert.deepEqual([p.look.tone(), p.look.contrast(), p.look.ownLook()], [50, 50, ""]);
  assert.deepEqual(p.writes, []);
  assert.equal(p.look.current("--chart-bg"), "#0c0d0f", "the dark background follows the page's");
  assert.equal(p.look.current("--up-wick"), "");
  p.setMode("light");
  p.look.reapply();
  assert.equal(p.look.current("--chart-bg"), "#f3f4f4", "the light mode has a chart background of its own");
  assert.deepEqual(p.writes, []);
});

test("own colours stay apart for each mode, and come back with the own look", () => {
  const p = page();
  p.look.set("--up", "#112233");
  assert.equal(p.look.builtin(), false);
  assert.equal(p.inline.get("--up"), "#112233");
  assert.equal(p.look.ownLook(), "colours");
  p.setMode("light");
  p.look.reapply();
  assert.equal(p.inline.get("--up"), undefined, "not in the light mode");
  assert.equal(p.look.ownLook(), "");
  p.setMode("dark");
  p.look.setBuiltin(true);
  assert.equal(p.inline.get("--up"), undefined, "ignored while built in");
  assert.equal(p.look.current("--up"), "#27aa7e");
  assert.ok(JSON.parse(p.store.get(KEYS.colours)).dark["--up"], "but kept");
  p.look.setBuiltin(false);
  assert.equal(p.inline.get("--up"), "#112233");

  // A wick follows its body until given a colour, and again once cleared.
  p.look.set("--up-wick", "#445566");
  assert.equal(p.inline.get("--up-wick"), "#445566");
  p.look.clear("--up-wick");
  assert.equal(p.inline.get("--up-wick"), undefined);
  assert.equal(p.look.current("--up-wick"), "");

  const kept = p.look.snapshot();
  p.look.reset();
  assert.equal(p.inline.get("--up"), undefined);
  assert.equal(p.look.ownLook(), "");
  p.look.restore(kept);
  assert.equal(p.inline.get("--up"), "#112233");
  p.look.restore(JSON.stringify({}));
  assert.equal(p.store.size, 0, "an absent text is removed");
});

test("colours of the earlier key are the dark mode's, renamed to the chart's own", () => {
  const p = page({ [KEYS.oldColours]: JSON.stringify({ "--bg": "#202020", "--text": "#eeeeee", "--chart-text": "#dddddd" }), [KEYS.builtin]: "0" });
  p.look.apply();
  assert.deepEqual([p.inline.get("--chart-bg"), p.inline.get("--chart-text"), p.inline.get("--bg")], ["#202020", "#dddddd", undefined]);
  p.setMode("light");
  p.look.reapply();
  assert.equal(p.inline.get("--chart-bg"), undefined, "not in the light mode");
  p.setMode("dark");
  p.look.set("--down", "#aa0000");
  const all = JSON.parse(p.store.get(KEYS.colours));
  assert.deepEqual(all.dark, { "--chart-bg": "#202020", "--chart-text": "#dddddd", "--down": "#aa0000" }, "carried into the newer key");
  assert.deepEqual(renamed("nonsense"), {});
});

test("brightness on the earlier scale, and its first write on today's", () => {
  const cases = [[32, "dark", 50], [0, "dark", 0], [100, "dark", 100], [16, "dark", 25], [86, "light", 50], [93, "light", 75], [43, "light", 25]];
  for (const [v, mode, want] of cases) assert.equal(fromEarlierScale(v, mode), want, `${v} ${mode}`);
  const p = page({ [KEYS.tone]: JSON.stringify({ dark: 16, light: 86, v: 2 }), [KEYS.builtin]: "0" });
  assert.deepEqual([p.look.tone("dark"), p.look.tone("light")], [25, 50]);
  p.look.setTone(60, "light");
  assert.deepEqual(JSON.parse(p.store.get(KEYS.tone)), { dark: 25, light: 60 });
  p.look.setTone(140);
  assert.equal(p.look.tone(), 100);
});

const lightness = (hex) => {
  const [r, g, b] = rgbOf(hex).map((v) => v / 255);
  return (Math.max(r, g, b) + Math.min(r, g, b)) / 2;
};

test("brightness moves the ground within its span, never below black's edge", () => {
  const dark = { ...SHEET.dark };
  const dimmest = toned(dark, 0, 50, "dark");
  const home = lightness(dark["--bg"]);
  assert.ok(lightness(dimmest["--bg"]) >= 0.004 - 1 / 510, `${lightness(dimmest["--bg"])}`);
  assert.ok(home - lightness(dimmest["--bg"]) <= 0.04 + 1 / 255);
  const brightest = toned(dark, 100, 50, "dark");
  assert.ok(Math.abs(lightness(brightest["--bg"]) - (home + 0.223)) < 2 / 255);
  const lightest = toned({ ...SHEET.light }, 0, 50, "light");
  assert.ok(Math.abs(lightness(lightest["--bg"]) - (lightness(SHEET.light["--bg"]) - 0.22)) < 2 / 255);
  assert.equal(toned({ ...dark, "--bg": "transparent" }, 0, 50, "dark"), null, "an unreadable ground");
});

test("contrast 0 softens the neutrals and keeps writing at 4.5:1 where it had it", () => {
  for (const mode of ["dark", "light"]) {
    const start = { ...SHEET[mode] };
    for (const brightness of [0, 50, 100]) {
      const out = toned(start, brightness, 0, mode);
      const ground = luminance(rgbOf(out["--bg"]));
      const wasGround = luminance(rgbOf(start["--bg"]));
      for (const prop of TONED.filter((p) => p !== "--bg")) {
        const before = ratioOf(luminance(rgbOf(start[prop])), wasGround);
        const after = ratioOf(luminance(rgbOf(out[prop])), ground);
        if (brightness === 50) assert.ok(after <= before + 0.02, `${mode} ${prop} softened: ${before} -> ${after}`);
        if (["--text", "--dim", "--faint"].includes(prop)) {
          const floor = Math.min(before, 4.5);
          // A colour held against a panel that came out short answers to the panel instead.
          assert.ok(after >= floor - 0.05, `${mode} ${brightness} ${prop}: ${after} below ${floor}`);
        }
      }
    }
  }
  const sharp = toned({ ...SHEET.dark }, 50, 100, "dark");
  const before = ratioOf(luminance(rgbOf(SHEET.dark["--line"])), luminance(rgbOf(SHEET.dark["--bg"])));
  const after = ratioOf(luminance(rgbOf(sharp["--line"])), luminance(rgbOf(sharp["--bg"])));
  assert.ok(Math.abs(after - (1 + (before - 1) * 1.5)) < 0.05, `contrast 100 sharpens: ${before} -> ${after}`);
});

test("toning keeps each colour's hue", () => {
  const out = toned({ ...SHEET.dark }, 80, 70, "dark");
  const hue = (hex) => {
    const [r, g, b] = rgbOf(hex);
    return Math.atan2(Math.sqrt(3) * (g - b), 2 * r - g - b);
  };
  assert.ok(Math.abs(hue(out["--sel"]) - hue(SHEET.dark["--sel"])) < 0.05);
  assert.deepEqual(rgbOf("rgb(12, 13, 15)"), [12, 13, 15]);
  assert.equal(hexOf(rgbOf("#abc")), "#aabbcc");
  assert.equal(rgbOf("red"), null);
});
