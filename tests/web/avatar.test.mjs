// The account picture: the shapes made from a seed, the crests, the
// creatures, which stored value draws what, and what lands in the disc.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeStorage } from "./prefs-fakes.mjs";
import {
  CHOICES, GEO_SEEDS, MARKS, TYPES, NAMES,
  current, choose, resolve, draw, paint, seedHash, mix, geoSvg, crestSvg, svg, pictureOf,
} from "../../web/account/avatar.js";

const KEY = "profile.avatar.v1";

// A disc element, as far as the drawing touches one.
function fakeDisc() {
  const classes = new Set(["avatar"]);
  const props = new Map();
  const el = {
    html: "",
    classList: {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
    },
    style: {
      setProperty: (k, v) => props.set(k, String(v)),
      removeProperty: (k) => props.delete(k),
      getPropertyValue: (k) => props.get(k) ?? "",
    },
    set textContent(v) {
      el.html = String(v);
    },
    insertAdjacentHTML(where, markup) {
      assert.equal(where, "afterbegin");
      el.html = markup + el.html;
    },
    classes,
    props,
  };
  return el;
}

function withStore(entries, body) {
  const store = new FakeStorage(entries);
  globalThis.localStorage = store;
  try {
    return body(store);
  } finally {
    delete globalThis.localStorage;
  }
}

const discsOf = (markup) => [...markup.matchAll(/<circle cx="([^"]+)" cy="([^"]+)" r="([^"]+)" fill="([^"]+)" opacity="([^"]+)"\/>/g)]
  .map((m) => ({ cx: m[1], cy: m[2], r: Number(m[3]), fill: m[4], opacity: m[5] }));

test("the seed hash and the colour mixing", () => {
  for (const [seed, n] of [["", 0], ["a", 97], ["abc", 96354], ["ab", 3105]]) assert.equal(seedHash(seed), n, seed);
  // It wraps at 32 bits and stays unsigned.
  const long = "x".repeat(40);
  let want = 0;
  for (let i = 0; i < long.length; i++) want = Number((BigInt(want) * 31n + 120n) % 2n ** 32n);
  assert.equal(seedHash(long), want);
  for (const [a, b, t, want] of [
    ["#000000", "#ffffff", 0.5, "#808080"], // 127.5 rounds up
    ["#fff", "#000", 0, "#ffffff"], // three digits, each doubled
    ["#102030", "#ffffff", 1, "#ffffff"],
    ["#ffa07a", "#0a0d16", 0.35, "#a96d57"],
    ["#000000", "#ffffff", 1.5, "#ffffff"], // held to 255
    ["#ffffff", "#000000", 1.5, "#000000"], // held to 0
  ]) assert.equal(mix(a, b, t), want, `${a} ${b} ${t}`);
});

test("the shape of abc is the one worked out by hand", () => {
  const markup = geoSvg("abc");
  assert.match(markup, /^<svg [^>]*viewBox="0 0 32 32" aria-hidden="true">/);
  assert.match(markup, /<linearGradient id="avg22ci" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ff5f7e"\/><stop offset="1" stop-color="#ffa07a"\/>/);
  assert.match(markup, /<rect width="32" height="32" fill="url\(#avg22ci\)"\/>/);
  assert.match(markup, /<g transform="rotate\(164 16 16\)">/);
  assert.deepEqual(discsOf(markup), [
    { cx: "15.0", cy: "9.1", r: 10, fill: "#9a6bff", opacity: "0.62" },
    { cx: "25.6", cy: "18.8", r: 11, fill: "#ffffff", opacity: "0.26" },
    { cx: "20.6", cy: "18.0", r: 11, fill: "#a96d57", opacity: "0.3" },
  ]);
  assert.equal(geoSvg("abc"), markup, "the same name always gives the same shape");
  assert.notEqual(geoSvg("abd"), markup);
  // Every seed of the picker gives its own shape, with its discs inside the disc.
  const shapes = new Set(GEO_SEEDS.map(geoSvg));
  assert.equal(shapes.size, 12);
  for (const seed of GEO_SEEDS) {
    for (const d of discsOf(geoSvg(seed))) {
      assert.ok(d.r >= 8 && d.r <= 14 && Math.hypot(d.cx - 16, d.cy - 16) <= 10.05, `${seed} ${JSON.stringify(d)}`);
    }
  }
});

test("a crest has its group's colours and ids of its own", () => {
  const want = {
    // Worked channel by channel: light towards white by a tenth, deep towards
    // the night colour by a fifth, halves rounded up.
    INTJ: ["#b097fb", "#3e197a"], // analyst
    INFP: ["#48d7a3", "#064d3b"], // diplomat
    ESTJ: ["#4cc4f9", "#193071"], // sentinel
    ESFP: ["#fbc53a", "#76350e"], // explorer
  };
  for (const [code, [top, bottom]] of Object.entries(want)) {
    const markup = crestSvg(TYPES.find((t) => t.code === code));
    assert.match(markup, new RegExp(`<linearGradient id="avm${code}" x1="0.1" y1="0" x2="0.9" y2="1"><stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/>`), code);
    assert.match(markup, new RegExp(`<radialGradient id="avm${code}s" cx="0.5" cy="-0.06" r="0.8"><stop offset="0" stop-color="#ffffff" stop-opacity="0.34"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/>`));
    assert.match(markup, new RegExp(`fill="url\\(#avm${code}\\)"/><rect width="32" height="32" fill="url\\(#avm${code}s\\)"/><g transform="translate\\(6.1 6.1\\) scale\\(0.825\\)"><`));
  }
  for (const t of TYPES) assert.doesNotMatch(crestSvg(t), /undefined|NaN/, t.code);
});

test("a creature's markup puts every layer in its colour", () => {
  for (const m of MARKS) {
    const ink = mix(m.colour, "#ffffff", 0.44);
    const markup = svg(m, ink);
    assert.match(markup, /^<svg [^>]*viewBox="0 0 24 24" aria-hidden="true">/, m.id);
    assert.doesNotMatch(markup, /undefined|NaN|"CUR"|"PALE"/, m.id);
    const elements = [...markup.matchAll(/<(path|circle|ellipse) [^>]*\/>/g)].map((x) => x[0]);
    const count = ["ink", "pale", "ink2", "ink3"].reduce((n, layer) => n + (m[layer]?.length ?? 0), 0);
    assert.equal(elements.length, count, m.id);
    for (const e of elements) assert.match(e, / (fill|stroke)="/, `${m.id}: ${e}`);
    assert.ok(elements.some((e) => e.includes('fill="var(--avatar-wash)"') || e.includes('stroke="var(--avatar-wash)"')), `${m.id} has cut-outs`);
    if (m.beak) assert.ok(markup.includes(`fill="${m.beak}"`), `${m.id}'s beak`);
  }
  // The owl's pupils are drawn after its pale eyes.
  const owl = svg(MARKS.find((m) => m.id === "owl"), "#123456");
  assert.ok(owl.lastIndexOf('fill="var(--avatar-wash)"') < owl.lastIndexOf('fill="#123456"'));
});

test("which stored value draws what", () => {
  const owl = MARKS.find((m) => m.id === "owl");
  const infp = TYPES.find((t) => t.code === "INFP");
  for (const [value, want] of [
    ["night:owl", { kind: "mark", mark: owl }],
    ["owl", { kind: "mark", mark: owl }],
    ["night:dragon", { kind: "geo", seed: "sam" }],
    ["night:", { kind: "geo", seed: "sam" }],
    ["mbti:INFP", { kind: "type", type: infp }],
    ["mbti:infp", { kind: "geo", seed: "sam" }],
    ["mbti:XXXX", { kind: "geo", seed: "sam" }],
    ["geo:harbour", { kind: "geo", seed: "harbour" }],
    ["geo:", { kind: "geo", seed: "" }],
    ["", { kind: "geo", seed: "sam" }],
    ["img:data:image/webp;base64,AAAA", { kind: "geo", seed: "sam" }],
    ["hello", { kind: "geo", seed: "sam" }],
    [null, { kind: "geo", seed: "sam" }],
  ]) assert.deepEqual(resolve(value, "sam"), want, String(value));
  assert.deepEqual(resolve("nothing"), { kind: "geo", seed: "" });
});

test("the forty picks, in their order", () => {
  assert.equal(CHOICES.length, 40);
  assert.deepEqual(CHOICES.slice(0, 12), GEO_SEEDS.map((s, i) => ({ value: `geo:${s}`, group: "Shapes", number: i + 1 })));
  assert.deepEqual(CHOICES.slice(12, 24).map((c) => [c.value, c.group, c.name]), [
    "bull", "bear", "whale", "shark", "wolf", "owl", "rabbit", "turtle", "eagle", "fox", "cat", "penguin",
  ].map((id) => [`night:${id}`, "Creatures", NAMES[id]]));
  assert.equal(CHOICES[17].name, "Owl · waits for the setup");
  assert.deepEqual(CHOICES.slice(24).map((c) => `${c.letters}/${c.name}/${c.group}`), [
    "INTJ/Architect", "INTP/Logician", "ENTJ/Commander", "ENTP/Debater",
    "INFJ/Advocate", "INFP/Mediator", "ENFJ/Protagonist", "ENFP/Campaigner",
    "ISTJ/Logistician", "ISFJ/Defender", "ESTJ/Executive", "ESFJ/Consul",
    "ISTP/Virtuoso", "ISFP/Adventurer", "ESTP/Entrepreneur", "ESFP/Entertainer",
  ].map((s) => `${s}/Types`));
  assert.ok(CHOICES.slice(24).every((c) => c.value === `mbti:${c.letters}`));
  // Every pick draws what it names.
  for (const c of CHOICES) assert.notEqual(resolve(c.value, "zz").seed, "zz", c.value);
});

test("the choice is kept in this browser, and a refusing store keeps nothing", () => {
  withStore({}, (store) => {
    assert.equal(current(), "");
    choose("night:fox");
    assert.equal(store.getItem(KEY), "night:fox");
    assert.equal(current(), "night:fox");
    choose("");
    assert.equal(store.map.has(KEY), false, "the empty choice removes the key");
    assert.equal(current(), "");
  });
  withStore({ [KEY]: "night:fox" }, (store) => {
    store.broken = true;
    assert.equal(current(), "");
    assert.doesNotThrow(() => choose("night:owl"));
  });
  assert.equal(current(), "", "no storage at all");
  assert.doesNotThrow(() => choose("night:owl"));
});

test("painting the disc: a shape, a creature, a crest and a picture", () => {
  const picture = "data:image/webp;base64,UklGRiQAAABXRUJQ+/9=";
  withStore({}, (store) => {
    const el = fakeDisc();
    el.html = "?";
    paint(el, "abc");
    assert.equal(el.html, geoSvg("abc"), "nothing chosen: the name's shape, the text gone");
    assert.ok(el.classes.has("full"));

    store.setItem(KEY, "night:penguin");
    paint(el, "abc");
    const penguin = MARKS.find((m) => m.id === "penguin");
    assert.equal(el.html, svg(penguin, mix(penguin.colour, "#ffffff", 0.44)));
    assert.ok(!el.classes.has("full"));
    assert.equal(el.props.get("--avatar-wash"), mix(penguin.colour, "#070a12", 0.8));
    assert.equal(el.props.get("background"), `radial-gradient(120% 120% at 50% 118%, ${mix(penguin.colour, "#070a12", 0.58)}, ${mix(penguin.colour, "#070a12", 0.8)} 68%)`);
    assert.equal(el.props.get("border"), `1px solid ${mix(penguin.colour, "#ffffff", 0.34)}`);
    assert.equal(el.props.get("box-shadow"), "0 0 12px -3px #5b7a99");

    store.setItem(KEY, `img:${picture}`);
    paint(el, "abc");
    assert.equal(el.props.get("background-image"), `url("${picture}")`);
    assert.ok(el.classes.has("haspic") && !el.classes.has("full"));
    assert.equal(el.html, "");
    assert.equal(el.props.has("--avatar-wash") || el.props.has("background"), false, "the creature's styles are gone");

    store.setItem(KEY, "mbti:ISTP");
    paint(el, "abc");
    assert.equal(el.html, crestSvg(TYPES.find((t) => t.code === "ISTP")));
    assert.ok(el.classes.has("full") && !el.classes.has("haspic"));
    assert.equal(el.props.size, 0, "no picture, no creature styles");
  });
});

test("only a plain picture address is ever painted as a picture", () => {
  for (const [value, ok] of [
    ["img:data:image/png;base64,iVBORw0KGgo=", true],
    ["img:data:image/jpeg;base64,/9j/4AAQ", true],
    ["img:data:image/webp;base64,UklGRg==", true],
    ["img:data:image/svg+xml;base64,PHN2Zz4=", false],
    ["img:data:text/html;base64,PGI+", false],
    ['img:data:image/png;base64,AAAA"); background: url("https://example.invalid/x', false],
    ["img:data:image/png;base64,AA AA", false],
    ["img:https://example.invalid/me.png", false],
    ["img:javascript:alert(1)", false],
    ["img:", false],
    ["data:image/png;base64,iVBORw0KGgo=", false],
  ]) {
    assert.equal(pictureOf(value) !== "", ok, value);
    withStore({ [KEY]: value }, (store) => {
      const el = fakeDisc();
      paint(el, "abc");
      if (ok) assert.equal(el.props.get("background-image"), `url("${value.slice(4)}")`);
      else {
        assert.equal(el.html, geoSvg("abc"), `${value} draws the default shape`);
        assert.equal(el.props.has("background-image"), false);
        assert.equal(store.getItem(KEY), value, "an unknown value is not rewritten");
      }
    });
  }
});

test("drawing a pick straight into the picker's buttons", () => {
  const el = fakeDisc();
  draw(el, resolve("night:owl"));
  draw(el, resolve("geo:ember"));
  assert.equal(el.html, geoSvg("ember"), "the last drawing replaces the one before");
  assert.equal(el.props.size, 0);
  assert.ok(el.classes.has("full"));
});
