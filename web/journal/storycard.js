// The share card's drawing: a square picture, 1080 by 1080, drawn from a
// plain record of its texts in the theme's colours.
//
// The record: {brand, title, span, rows: [{label, value}], lang}. Nothing
// is read from the page's state here, so a card shows exactly what it is
// given.

export const CARD_SIZE = 1080;

const FALLBACK = Object.freeze({
  bg: "#0c0d0f",
  panel: "#1b1d20",
  line: "#464b54",
  text: "#ebebec",
  dim: "#aeb0b3",
  accent: "#3278bd",
  up: "#27aa7e",
  down: "#f1866b",
});

// The card's colours from the theme in force (fallbacks without a page).
export function cardColours() {
  const doc = globalThis.document;
  if (!doc) return { ...FALLBACK };
  const style = getComputedStyle(doc.documentElement);
  const read = (name, fallback) => {
    const v = style.getPropertyValue(name).trim();
    return v || fallback;
  };
  return {
    bg: read("--bg", FALLBACK.bg),
    panel: read("--panel", FALLBACK.panel),
    line: read("--line", FALLBACK.line),
    text: read("--text", FALLBACK.text),
    dim: read("--dim", FALLBACK.dim),
    accent: read("--accent", FALLBACK.accent),
    up: read("--up", FALLBACK.up),
    down: read("--down", FALLBACK.down),
  };
}

function font(weight, size, lang) {
  const family = lang === "fa" ? '"Vazirmatn Fa", Vazirmatn, sans-serif' : 'Vazirmatn, "Vazirmatn Fa", sans-serif';
  return `${weight} ${size}px ${family}`;
}

// Draws the card into `canvas` (resized to the card's size).
export function drawStoryCard(canvas, texts, colours = cardColours()) {
  const S = CARD_SIZE;
  canvas.width = S;
  canvas.height = S;
  const g = canvas.getContext("2d");
  const fa = texts.lang === "fa";
  g.fillStyle = colours.bg;
  g.fillRect(0, 0, S, S);

  const pad = 84;
  // a panel inside the border, the corners staying the card's own colour
  g.fillStyle = colours.panel;
  roundRect(g, 48, 48, S - 96, S - 96, 36);
  g.fill();
  g.fillStyle = colours.accent;
  g.fillRect(48 + 36, 48, S - 96 - 72, 8);

  g.direction = fa ? "rtl" : "ltr";
  const start = fa ? S - pad : pad;
  const end = fa ? pad : S - pad;
  g.textAlign = "start";
  g.textBaseline = "alphabetic";

  g.fillStyle = colours.accent;
  g.font = font(800, 56, "en");
  g.direction = "ltr";
  g.textAlign = fa ? "right" : "left";
  g.fillText(texts.brand ?? "Tolmar", start, 170);

  g.direction = fa ? "rtl" : "ltr";
  g.textAlign = "start";
  g.fillStyle = colours.text;
  g.font = font(700, 72, texts.lang);
  g.fillText(String(texts.title ?? ""), start, 270);
  // Figures and dates are drawn left to right whatever the card's language,
  // so a span or a signed sum never comes out mirrored.
  const figures = (text, x, y, align) => {
    g.direction = "ltr";
    g.textAlign = align;
    // an override, not an isolate: Persian digits with dashes between them
    // would otherwise still read right to left
    g.fillText(`\u202D${bare(text)}\u202C`, x, y);
    g.direction = fa ? "rtl" : "ltr";
  };
  if (texts.span) {
    g.fillStyle = colours.dim;
    g.font = font(400, 38, texts.lang);
    figures(texts.span, start, 330, fa ? "right" : "left");
  }

  const rows = Array.isArray(texts.rows) ? texts.rows : [];
  const top = 420;
  const step = rows.length ? Math.min(110, (S - 120 - top) / rows.length) : 110;
  rows.forEach((r, i) => {
    const y = top + i * step;
    g.fillStyle = colours.line;
    g.fillRect(pad, y + 34, S - pad * 2, 2);
    // A label that says what its figure is measured from may be long: it
    // is written smaller where it would reach its figure.
    g.font = font(700, 48, texts.lang);
    const room = S - pad * 2 - g.measureText(bare(r.value)).width - 28;
    const label = String(r.label ?? "");
    g.font = font(400, 40, texts.lang);
    const wide = g.measureText(label).width;
    if (wide > room) g.font = font(400, Math.max(24, Math.floor((40 * room) / wide)), texts.lang);
    g.textAlign = "start";
    g.fillStyle = colours.dim;
    g.fillText(label, start, y, room);
    g.fillStyle = r.tone === "down" ? colours.down : r.tone === "up" ? colours.up : colours.text;
    g.font = font(700, 48, texts.lang);
    figures(r.value, end, y, fa ? "left" : "right");
  });
  return canvas;
}

// The text without its direction marks, which a canvas does not keep apart.
function bare(text) {
  return String(text ?? "").replace(/[\u2066-\u2069\u200e\u200f]/g, "");
}

function roundRect(g, x, y, w, h, r) {
  g.beginPath();
  g.moveTo(x + r, y);
  g.arcTo(x + w, y, x + w, y + h, r);
  g.arcTo(x + w, y + h, x, y + h, r);
  g.arcTo(x, y + h, x, y, r);
  g.arcTo(x, y, x + w, y, r);
  g.closePath();
}

// The card as a PNG data address.
export function storyCardUrl(texts, colours = cardColours()) {
  const canvas = globalThis.document.createElement("canvas");
  drawStoryCard(canvas, texts, colours);
  return canvas.toDataURL("image/png");
}
