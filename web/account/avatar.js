// The account picture: the disc beside the person's name, in the account
// sheet and on the top bar's profile chip.
//
// The choice belongs to this browser alone: it is kept in local storage under
// one key that the preference mirror leaves out, and is never sent anywhere.
// A value is one text: empty (the shape of the account name), "geo:" and a
// seed word, "night:" and a creature id (or the bare id), "mbti:" and a type
// code, or "img:" and the data address of a small picture.
//
// No imports and no work at import: node's tests load it.

const KEY = "profile.avatar.v1";

// The side, in pixels, of a stored picture: whatever the file, the stored
// value is one small WebP image.
export const STORED = 128;

// A stored picture is only ever painted when it is one of these, so nothing
// but a plain image address reaches the style's url().
const SAFE_PICTURE = /^data:image\/(?:png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

export const GEO = Object.freeze([
  ["#ff7a5c", "#ffc14d"], ["#2fd0a5", "#1780ff"], ["#a06bff", "#ff5fa8"], ["#ff9f43", "#ffd93d"],
  ["#22c9e8", "#4a7bff"], ["#4ade80", "#c0f24d"], ["#ff5f7e", "#ffa07a"], ["#7a7dff", "#3ee0ff"],
  ["#f45fe0", "#9a6bff"], ["#22b8f0", "#25d9b8"], ["#ffb020", "#ff5f52"], ["#9be049", "#20d4a0"],
].map((pair) => Object.freeze(pair)));

export const GEO_SEEDS = Object.freeze([
  "aster", "beacon", "cinder", "delta", "ember", "fathom",
  "gable", "harbour", "indigo", "jasper", "kestrel", "lantern",
]);

// Creatures, drawn on a 24 by 24 grid. `ink` is drawn in the ink colour,
// `pale` in the disc's wash (so it reads as cut out), `ink2` in ink again on
// top, `ink3` in the beak colour. "CUR" is the ink colour, "PALE" the wash.
const shape = (tag, attrs) => Object.freeze([tag, Object.freeze(attrs)]);
const P = (d, more = {}) => shape("path", { d, ...more });
const C = (cx, cy, r, more = {}) => shape("circle", { cx, cy, r, ...more });
const E = (cx, cy, rx, ry, more = {}) => shape("ellipse", { cx, cy, rx, ry, ...more });
const line = (d, width = 1.2) => P(d, { fill: "none", stroke: "PALE", "stroke-width": width, "stroke-linecap": "round", "stroke-linejoin": "round" });

const mark = (id, name, colour, layers) => Object.freeze({ id, name, colour, ...layers });

export const MARKS = Object.freeze([
  mark("bull", "Bull", "#e0663a", {
    ink: [
      P("M2.5 4.5c.6 3.4 2.6 5.4 5.5 5.5h8c2.9-.1 4.9-2.1 5.5-5.5 1 4-1 7-3.5 8v3.5c0 3.3-2.7 5.5-6 5.5s-6-2.2-6-5.5V12.5C3.5 11.5 1.5 8.5 2.5 4.5z"),
      P("M6 10.5L3.5 12 6 13.5zM18 10.5l2.5 1.5-2.5 1.5z"),
    ],
    pale: [C(9.3, 13.2, 1.1), C(14.7, 13.2, 1.1), E(12, 18.3, 3.6, 2.2), ],
  }),
  mark("bear", "Bear", "#a0522d", {
    ink: [C(6, 6.5, 3.2), C(18, 6.5, 3.2), C(12, 13.5, 8.2)],
    pale: [C(6, 6.5, 1.4), C(18, 6.5, 1.4), C(9, 11.5, 1.1), C(15, 11.5, 1.1), E(12, 16.6, 3.8, 3), ],
  }),
  mark("whale", "Whale", "#2f6bc3", {
    ink: [
      P("M2 13.5C2 9 6 6.5 11 6.5c4.8 0 8 2.6 8.8 6.2l1.7-2.7c.4-.7 1.5-.4 1.4.4l-.5 4.4.9 3.6c.2.8-.8 1.2-1.3.6l-2.4-2.4c-1.6 3-5 4.4-8.8 4.4C5.6 19 2 17 2 13.5z"),
      P("M9 6.3c0-1.6-1-2.6-2.2-3 1.5-.1 2.6.3 3.2 1.1.6-.8 1.7-1.2 3.2-1.1-1.2.4-2.2 1.4-2.2 3z"),
    ],
    pale: [C(6.5, 12, 1.1), line("M4 15.5c2.5 1.8 7 2 10.5.6")],
  }),
  mark("shark", "Shark", "#64748b", {
    ink: [
      P("M1.5 14c3-3.4 7-5 11-5.1L15.5 3.5l1.2 5.9c2.3.7 4 1.9 5.8 3.4-1.6 2.5-5.2 4.6-10 4.7l-2.2 3-.6-3.2C6.2 16.9 3.5 15.8 1.5 14z"),
    ],
    pale: [C(6, 12.6, 1), line("M9.2 11.6v3M10.8 11.4v3.2M12.4 11.4v3.2", 0.9), line("M3.2 14.6c2.4 1 5 1.3 7.6 1.1", 0.9)],
  }),
  mark("wolf", "Wolf", "#64748b", {
    ink: [
      P("M4 2.5l4.2 5h7.6L20 2.5l.8 8.5c.2 2.6-.6 4.5-2.2 6L12 22l-6.6-5C3.8 15.5 3 13.6 3.2 11z"),
    ],
    pale: [
      P("M7 11.2l3 1-.3 1.3-2.7-.8zM17 11.2l-3 1 .3 1.3 2.7-.8z"),
      P("M9.5 16.5h5L12 19.6z"),
      P("M5.4 5.4l1.6 2-1.8 1.3zM18.6 5.4l-1.6 2 1.8 1.3z"),
    ],
  }),
  mark("owl", "Owl", "#7c3aed", {
    ink: [
      P("M4.5 3l3.6 2.6h7.8L19.5 3 19 10c1 2 1.5 3.6 1.5 5.4 0 4-3.8 6.6-8.5 6.6s-8.5-2.6-8.5-6.6c0-1.8.5-3.4 1.5-5.4z"),
    ],
    pale: [C(8.5, 11, 3.3), C(15.5, 11, 3.3), line("M8.5 18.2l1 1 1-1M13.5 18.2l1 1 1-1", 0.9)],
    ink2: [C(8.5, 11, 1.5), C(15.5, 11, 1.5), P("M11 13.6h2L12 15.8z")],
  }),
  mark("rabbit", "Rabbit", "#ec4899", {
    ink: [E(8.6, 6.6, 2.3, 5.4, { transform: "rotate(-10 8.6 6.6)" }), E(15.4, 6.6, 2.3, 5.4, { transform: "rotate(10 15.4 6.6)" }), E(12, 15.8, 6.8, 6)],
    pale: [
      E(8.6, 6.4, 1, 3.6, { transform: "rotate(-10 8.6 6.4)" }), E(15.4, 6.4, 1, 3.6, { transform: "rotate(10 15.4 6.4)" }),
      C(9.4, 14.6, 1), C(14.6, 14.6, 1), P("M10.9 17.3h2.2L12 18.6z"),
    ],
  }),
  mark("turtle", "Turtle", "#16a34a", {
    ink: [
      P("M3.5 15.5C3.5 10.3 7.3 6.5 12 6.5s8.5 3.8 8.5 9z"),
      P("M20 13.2c.6-2 2.2-2.7 3-1.7.6.8.2 2.6-1.3 3.6z"),
      P("M5 15.5h3.4l-.6 3.2H5.2zM15.6 15.5H19l-.2 3.2h-2.6zM2.6 15.5h18.8v1.3H2.6z"),
    ],
    pale: [line("M12 8.6l3.3 2.4-1.2 3.6H9.9L8.7 11zM12 8.6V6.8M15.3 11l2.6-1.3M14.1 14.6l1.4 1M9.9 14.6l-1.4 1M8.7 11L6.1 9.7", 1)],
  }),
  mark("eagle", "Eagle", "#8a6a3a", {
    ink: [
      P("M2 21c0-6.4 2.8-11 6.2-13.4C9.4 5 11.3 3 14.5 3c3.6 0 6 2.6 6 5.8 0 2.2-1 3.6-2.4 4.6L19 21z"),
    ],
    pale: [P("M8.6 9c.9-3 3.1-4.8 5.9-4.8 2.9 0 4.8 2 4.8 4.6 0 1.7-.7 2.9-1.8 3.7-2.4-.8-5.1-2-8.9-3.5z")],
    ink2: [C(14.9, 7.6, 1.1), line("M5 16.5c2 .6 4 .6 6 0M5.8 19.2c2 .5 4 .5 6 0", 0.9)],
    beak: "#f0b429",
    ink3: [P("M17.6 8.3c2.2-.2 3.9.8 4.4 2.9-.9-.6-1.8-.8-2.7-.6l-.5 1.6c-.7-1-1.2-2.2-1.2-3.9z")],
  }),
  mark("fox", "Fox", "#f97316", {
    ink: [P("M3 3l5.4 4.2h7.2L21 3l-.6 8.2c-.3 2.2-1.3 3.9-3 5.2L12 21l-5.4-4.6c-1.7-1.3-2.7-3-3-5.2z")],
    pale: [
      P("M4.6 11.6c2.2.2 4.7 1.3 6.2 3.6L12 21l-5.4-4.6c-1.2-1-1.8-2.6-2-4.8zM19.4 11.6c-2.2.2-4.7 1.3-6.2 3.6L12 21l5.4-4.6c1.2-1 1.8-2.6 2-4.8z"),
      E(8.8, 11.3, 1.1, 0.8), E(15.2, 11.3, 1.1, 0.8),
      P("M5 5.2L7.4 7 5.6 8.8zM19 5.2L16.6 7l1.8 1.8z"),
    ],
  }),
  mark("cat", "Cat", "#d97706", {
    ink: [P("M4 3.5l4.4 4.3h7.2L20 3.5l.4 9c0 5-3.8 8.4-8.4 8.4s-8.4-3.4-8.4-8.4z")],
    pale: [
      E(8.8, 12.4, 1.3, 1.7), E(15.2, 12.4, 1.3, 1.7), P("M10.8 15.6h2.4L12 17z"),
      line("M3 15.2l4.4.4M3.2 17.6l4.2-.8M21 15.2l-4.4.4M20.8 17.6l-4.2-.8", 0.8),
    ],
  }),
  mark("penguin", "Penguin", "#5b7a99", {
    ink: [P("M12 2.5c3.8 0 6.3 3 6.3 7.2v5.6c1.4.7 2.4 1.7 2.7 3-1.2-.3-2.1-.3-2.8 0-.8 2-3.1 3.2-6.2 3.2s-5.4-1.2-6.2-3.2c-.7-.3-1.6-.3-2.8 0 .3-1.3 1.3-2.3 2.7-3V9.7c0-4.2 2.5-7.2 6.3-7.2z")],
    pale: [P("M12 7.4c2.8 0 4.4 2 4.4 4.8v4.3c0 2.2-1.9 3.7-4.4 3.7s-4.4-1.5-4.4-3.7v-4.3c0-2.8 1.6-4.8 4.4-4.8z")],
    ink2: [C(10.1, 9.8, 0.9), C(13.9, 9.8, 0.9)],
    beak: "#f0b429",
    ink3: [P("M10.4 11.6h3.2L12 13.8z"), E(9.4, 21.6, 1.8, 0.7), E(14.6, 21.6, 1.8, 0.7)],
  }),
]);

export const NAMES = Object.freeze({
  bull: "Bull · buys the dip",
  bear: "Bear · sells the rip",
  whale: "Whale · moves the price alone",
  shark: "Shark · feeds on the move",
  wolf: "Wolf · hunts in the open",
  owl: "Owl · waits for the setup",
  rabbit: "Rabbit · in and out",
  turtle: "Turtle · compounds slowly",
  eagle: "Eagle · watches from above",
  fox: "Fox · takes the other side",
  cat: "Cat · lands on its feet",
  penguin: "Penguin · never trades alone",
});

export const TEMPER = Object.freeze({
  analyst: Object.freeze({ light: "#a78bfa", deep: "#4c1d95" }),
  diplomat: Object.freeze({ light: "#34d399", deep: "#065f46" }),
  sentinel: Object.freeze({ light: "#38bdf8", deep: "#1e3a8a" }),
  explorer: Object.freeze({ light: "#fbbf24", deep: "#92400e" }),
});

// The crests' white emblems on a 24 by 24 grid; their dark parts are black
// at a low opacity.
const W = 'fill="#fff"';
const DARK = 'fill="#000" fill-opacity="0.3"';
const WS = (width) => `fill="none" stroke="#fff" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"`;
export const EMBLEM = Object.freeze({
  INTJ: `<circle cx="12" cy="4.5" r="2.5" ${W}/><path d="M12 7.5L6 21M12 7.5L18 21M8.6 15h6.8" ${WS(2)}/>`,
  INTP: `<circle cx="10" cy="10" r="5.5" ${WS(2.4)}/><circle cx="10" cy="10" r="4.3" fill="#000" fill-opacity="0.28"/><path d="M14.2 14.2L20 20" ${WS(3)}/>`,
  ENTJ: `<path d="M3.5 16L2.5 6l5.2 4.4L12 4l4.3 6.4L21.5 6l-1 10z" ${W}/><rect x="3.5" y="17.5" width="17" height="3" rx="1" ${W}/>`,
  ENTP: `<path d="M14 2L5 13.5h6L9.5 22 19 10h-6.2z" ${W}/>`,
  INFJ: `<path d="M9 2.5h6M12 2.5v2" ${WS(1.8)}/><path d="M7 6h10l-1 13H8z" ${W}/><rect x="6" y="19" width="12" height="2.5" rx="1" ${W}/><path d="M12 9.5c1.6 1.8 2.2 3.3 2.2 4.5a2.2 2.2 0 0 1-4.4 0c0-1.2.6-2.7 2.2-4.5z" ${DARK}/>`,
  INFP: `<path d="M20 2.5C12.5 4 7.5 9 6 17l2 .6C11 16 14 14.5 16 12l-3-.5 4.4-1.5C19 7.8 19.9 5.4 20 2.5z" ${W}/><path d="M8 17.6L4 22" ${WS(1.8)}/>`,
  ENFJ: `<circle cx="12" cy="12" r="4.6" ${W}/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" ${WS(2)}/>`,
  ENFP: `<path d="M12 1.5c.9 5.3 2.2 6.6 7.5 7.5h0c-5.3.9-6.6 2.2-7.5 7.5h0c-.9-5.3-2.2-6.6-7.5-7.5 5.3-.9 6.6-2.2 7.5-7.5z" transform="translate(0 3)" ${W}/>`,
  ISTJ: `<circle cx="12" cy="12" r="9" ${WS(2.2)}/><rect x="8" y="8" width="8" height="8" rx="0.8" ${W}/>`,
  ISFJ: `<path d="M12 2l8.5 3.2v6.3c0 5-3.6 8.9-8.5 10.5-4.9-1.6-8.5-5.5-8.5-10.5V5.2z" ${W}/><path d="M8 12l3 3 5.2-6" fill="none" stroke="#000" stroke-opacity="0.3" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>`,
  ESTJ: `<path d="M9 7V5.2C9 4.5 9.5 4 10.2 4h3.6c.7 0 1.2.5 1.2 1.2V7" ${WS(1.8)}/><rect x="2.5" y="7" width="19" height="13" rx="2" ${W}/><rect x="2.5" y="12" width="19" height="1.4" ${DARK}/><rect x="10.5" y="11" width="3" height="3.4" rx="0.6" ${W}/>`,
  ESFJ: `<path d="M12 21C5.5 16.4 2.5 13 2.5 9a4.8 4.8 0 0 1 9.5-1.2A4.8 4.8 0 0 1 21.5 9c0 4-3 7.4-9.5 12z" ${W}/>`,
  ISTP: `<path d="${gearPath()}" ${W}/><circle cx="12" cy="12" r="3.2" fill="#000" fill-opacity="0.28"/>`,
  ISFP: `<path d="M7 16.5C6 9.5 10.5 4 19.5 3.5c.6 8.6-3.6 13.6-12.5 13z" ${W}/><path d="M8.6 15L16 7.6" fill="none" stroke="#000" stroke-opacity="0.28" stroke-width="1.2" stroke-linecap="round"/><path d="M7.6 16.2C6.2 18 5 19.8 4.5 21.5" ${WS(1.8)}/>`,
  ESTP: `<path d="M12 2c.8 3.6 3.2 5.4 4.8 7.6 1.4 2 2.2 3.8 2.2 5.9 0 3.8-3 6.5-7 6.5s-7-2.7-7-6.5c0-2.6 1.2-4.6 2.8-6.2.2 1.6.8 2.7 2 3.4C9.6 9.6 10 5.4 12 2z" ${W}/><path d="M12 12.5c1.8 2 2.8 3.5 2.8 5a2.8 2.8 0 0 1-5.6 0c0-1.5 1-3 2.8-5z" ${DARK}/>`,
  ESFP: `<path d="M12 2.2l2.9 6.2 6.6.7-5 4.6 1.4 6.6L12 17l-5.9 3.3 1.4-6.6-5-4.6 6.6-.7z" ${W}/>`,
});

// Eight teeth around a disc, as one outline.
function gearPath() {
  const points = [];
  for (let k = 0; k < 8; k++) {
    const at = (k * 45 * Math.PI) / 180;
    for (const [turn, r] of [[-13, 7.2], [-9, 9.8], [9, 9.8], [13, 7.2]]) {
      const a = at + (turn * Math.PI) / 180;
      points.push(`${(12 + Math.cos(a) * r).toFixed(2)} ${(12 + Math.sin(a) * r).toFixed(2)}`);
    }
  }
  return `M${points.join("L")}z`;
}

const type = (code, role, group) => Object.freeze({ code, role, group });
export const TYPES = Object.freeze([
  type("INTJ", "Architect", "analyst"), type("INTP", "Logician", "analyst"),
  type("ENTJ", "Commander", "analyst"), type("ENTP", "Debater", "analyst"),
  type("INFJ", "Advocate", "diplomat"), type("INFP", "Mediator", "diplomat"),
  type("ENFJ", "Protagonist", "diplomat"), type("ENFP", "Campaigner", "diplomat"),
  type("ISTJ", "Logistician", "sentinel"), type("ISFJ", "Defender", "sentinel"),
  type("ESTJ", "Executive", "sentinel"), type("ESFJ", "Consul", "sentinel"),
  type("ISTP", "Virtuoso", "explorer"), type("ISFP", "Adventurer", "explorer"),
  type("ESTP", "Entrepreneur", "explorer"), type("ESFP", "Entertainer", "explorer"),
]);

export const CHOICES = Object.freeze([
  ...GEO_SEEDS.map((seed, i) => Object.freeze({ value: `geo:${seed}`, group: "Shapes", number: i + 1 })),
  ...MARKS.map((m) => Object.freeze({ value: `night:${m.id}`, group: "Creatures", name: NAMES[m.id] })),
  ...TYPES.map((t) => Object.freeze({ value: `mbti:${t.code}`, group: "Types", name: t.role, letters: t.code })),
]);

const MARK_BY_ID = new Map(MARKS.map((m) => [m.id, m]));
const TYPE_BY_CODE = new Map(TYPES.map((t) => [t.code, t]));

// ---- the stored choice -------------------------------------------------

export function current() {
  try {
    return globalThis.localStorage.getItem(KEY) || "";
  } catch {
    return "";
  }
}

export function choose(value) {
  try {
    if (value) globalThis.localStorage.setItem(KEY, String(value));
    else globalThis.localStorage.removeItem(KEY);
  } catch {
    // A store that refuses keeps nothing; the default shape shows.
  }
}

// ---- arithmetic ---------------------------------------------------------

export function seedHash(seed) {
  const text = String(seed ?? "");
  let n = 0;
  for (let i = 0; i < text.length; i++) n = (Math.imul(n, 31) + text.charCodeAt(i)) >>> 0;
  return n;
}

function channels(colour) {
  let hex = String(colour).replace(/^#/, "");
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

export function mix(a, b, t) {
  const from = channels(a);
  const to = channels(b);
  return "#" + from.map((x, i) => {
    const v = Math.min(255, Math.max(0, Math.floor(x + (to[i] - x) * t + 0.5)));
    return v.toString(16).padStart(2, "0");
  }).join("");
}

// ---- markup -------------------------------------------------------------

const OPEN = (box) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${box}" aria-hidden="true">`;

export function geoSvg(seed) {
  const n = seedHash(seed);
  const [first, second] = GEO[n % 12];
  const third = GEO[(n >>> 7) % 12][1];
  const turn = (n >>> 3) % 360;
  const id = "avg" + n.toString(36);
  const disc = (i) => {
    const angle = (((n >>> (4 * i)) % 360) * Math.PI) / 180;
    const distance = 5 + ((n >>> (5 * i + 2)) % 6);
    return {
      cx: (16 + Math.cos(angle) * distance).toFixed(1),
      cy: (16 + Math.sin(angle) * distance).toFixed(1),
      r: 8 + ((n >>> (3 * i + 1)) % 7),
    };
  };
  const [d1, d2, d3] = [disc(1), disc(2), disc(3)];
  const circle = (d, fill, opacity) => `<circle cx="${d.cx}" cy="${d.cy}" r="${d.r}" fill="${fill}" opacity="${opacity}"/>`;
  return OPEN("0 0 32 32")
    + `<defs><linearGradient id="${id}" x1="0" y1="0" x2="1" y2="1">`
    + `<stop offset="0" stop-color="${first}"/><stop offset="1" stop-color="${second}"/></linearGradient></defs>`
    + `<rect width="32" height="32" fill="url(#${id})"/>`
    + `<g transform="rotate(${turn} 16 16)">`
    + circle(d1, third, 0.62) + circle(d2, "#ffffff", 0.26) + circle(d3, mix(second, "#0a0d16", 0.35), 0.3)
    + `</g></svg>`;
}

export function crestSvg(t) {
  const group = TEMPER[t.group];
  const top = mix(group.light, "#ffffff", 0.10);
  const bottom = mix(group.deep, "#05070d", 0.20);
  const id = "avm" + t.code;
  return OPEN("0 0 32 32")
    + `<defs><linearGradient id="${id}" x1="0.1" y1="0" x2="0.9" y2="1">`
    + `<stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/></linearGradient>`
    + `<radialGradient id="${id}s" cx="0.5" cy="-0.06" r="0.8">`
    + `<stop offset="0" stop-color="#ffffff" stop-opacity="0.34"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient></defs>`
    + `<rect width="32" height="32" fill="url(#${id})"/><rect width="32" height="32" fill="url(#${id}s)"/>`
    + `<g transform="translate(6.1 6.1) scale(0.825)">${EMBLEM[t.code]}</g></svg>`;
}

const inkOf = (m) => mix(m.colour, "#ffffff", 0.44);
const WASH = "var(--avatar-wash)";

export function svg(m, cur = m.colour) {
  const layers = [["ink", cur], ["pale", WASH], ["ink2", cur], ["ink3", m.beak || cur]];
  let out = OPEN("0 0 24 24");
  for (const [layer, colour] of layers) {
    for (const [tag, attrs] of m[layer] || []) {
      let element = `<${tag}`;
      for (const [name, raw] of Object.entries(attrs)) {
        const value = raw === "CUR" ? cur : raw === "PALE" ? WASH : raw;
        element += ` ${name}="${value}"`;
      }
      if (!("fill" in attrs) && !("stroke" in attrs)) element += ` fill="${colour}"`;
      out += element + "/>";
    }
  }
  return out + "</svg>";
}

// ---- choosing what to draw ---------------------------------------------

export function resolve(value, seed = "") {
  const text = String(value ?? "");
  if (text.startsWith("geo:")) return { kind: "geo", seed: text.slice(4) };
  if (text.startsWith("mbti:") && TYPE_BY_CODE.has(text.slice(5))) return { kind: "type", type: TYPE_BY_CODE.get(text.slice(5)) };
  const id = text.startsWith("night:") ? text.slice(6) : text;
  if (MARK_BY_ID.has(id)) return { kind: "mark", mark: MARK_BY_ID.get(id) };
  return { kind: "geo", seed: String(seed ?? "") };
}

// ---- drawing into an element -------------------------------------------

function undress(el) {
  el.style.removeProperty("--avatar-wash");
  el.style.removeProperty("background");
  el.style.removeProperty("border");
  el.style.removeProperty("box-shadow");
}

export function dress(el, m) {
  const deep = mix(m.colour, "#070a12", 0.80);
  const lift = mix(m.colour, "#070a12", 0.58);
  el.style.setProperty("--avatar-wash", deep);
  el.style.setProperty("background", `radial-gradient(120% 120% at 50% 118%, ${lift}, ${deep} 68%)`);
  el.style.setProperty("border", `1px solid ${mix(m.colour, "#ffffff", 0.34)}`);
  el.style.setProperty("box-shadow", `0 0 12px -3px ${m.colour}`);
}

export function draw(el, what) {
  el.classList.remove("haspic");
  el.textContent = "";
  el.style.removeProperty("background-image");
  if (what.kind === "mark") {
    el.classList.remove("full");
    dress(el, what.mark);
    el.insertAdjacentHTML("afterbegin", svg(what.mark, inkOf(what.mark)));
    return;
  }
  el.classList.add("full");
  undress(el);
  el.insertAdjacentHTML("afterbegin", what.kind === "type" ? crestSvg(what.type) : geoSvg(what.seed));
}

// The stored picture's address when it is one this paints, else "".
export function pictureOf(value) {
  const text = String(value ?? "");
  if (!text.startsWith("img:")) return "";
  const address = text.slice(4);
  return SAFE_PICTURE.test(address) ? address : "";
}

export function paint(el, seed) {
  const value = current();
  const picture = pictureOf(value);
  if (picture) {
    el.classList.remove("full");
    el.classList.add("haspic");
    el.textContent = "";
    undress(el);
    el.style.setProperty("background-image", `url("${picture}")`);
    return;
  }
  draw(el, resolve(value.startsWith("img:") ? "" : value, seed));
}

// ---- a picture from the computer ---------------------------------------

export function shrink(file) {
  return new Promise((done, refuse) => {
    const reader = new FileReader();
    reader.onerror = () => refuse(new Error("unreadable"));
    reader.onload = () => {
      const image = new Image();
      image.onerror = () => refuse(new Error("not a picture"));
      image.onload = () => {
        const width = image.naturalWidth;
        const height = image.naturalHeight;
        if (!width || !height) return refuse(new Error("not a picture"));
        const side = Math.min(width, height);
        const canvas = document.createElement("canvas");
        canvas.width = STORED;
        canvas.height = STORED;
        const pen = canvas.getContext("2d");
        pen.imageSmoothingQuality = "high";
        pen.drawImage(image, (width - side) / 2, (height - side) / 2, side, side, 0, 0, STORED, STORED);
        done(canvas.toDataURL("image/webp", 0.86));
      };
      image.src = String(reader.result);
    };
    try {
      reader.readAsDataURL(file);
    } catch {
      refuse(new Error("unreadable"));
    }
  });
}
