// Numbers, times and colours as display text, the same way everywhere:
// Persian digits when the interface is in Persian, no minus sign on a figure
// that rounds to zero, short money, short durations, UTC dates, and the
// escaping of text put into markup.
//
// Pure functions over their arguments and the interface language; nothing
// here touches the document.
import { language, tf, counted } from "./i18n.js";

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Text put into markup: & < > " and the apostrophe written as references, so
// text from outside can sit in an element or in an attribute in either quote.
export function escapeHtml(v) {
  if (v == null) return "";
  return String(v).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// In Persian every ASCII digit becomes its Persian digit; point, comma and
// minus stay.
export function faNum(v) {
  const text = String(v);
  if (language() !== "fa") return text;
  return text.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + d.charCodeAt(0) - 48));
}

export function pct(v) {
  return language() === "fa" ? faNum(v) + "\u066a" : String(v) + "%";
}

function dropZeros(text) {
  return text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
}

// A figure with as many decimals as its size needs, trailing zeros dropped.
export function trimNum(n) {
  const v = Number(n);
  if (!Number.isFinite(v)) return "0";
  const size = Math.abs(v);
  const text = dropZeros(v.toFixed(size >= 100 ? 2 : size >= 1 ? 3 : 6));
  return text === "-0" ? "0" : text;
}

const SHOWS_VALUE = /[1-9]/;

// The figure with its sign decided by the value; a figure that shows no
// digit other than 0 gets no sign at all.
export function signed(value, figure, plus = "", minus = "-") {
  if (!SHOWS_VALUE.test(figure)) return figure;
  return (value < 0 ? minus : plus) + figure;
}

export function toneOf(value, figure, up = "up", down = "down") {
  return value < 0 && SHOWS_VALUE.test(figure) ? down : up;
}

export function fixed(value, decimals, plus, minus) {
  return signed(value, Math.abs(value).toFixed(decimals), plus, minus);
}

export function fixedTone(value, decimals, up, down) {
  return toneOf(value, Math.abs(value).toFixed(decimals), up, down);
}

// Money in few characters: 12k, 1.5k, 0.00046, 250.
export function shortMoney(v) {
  if (v >= 10000) return Math.round(v / 1000) + "k";
  if (v >= 1000) return (v / 1000).toFixed(1).replace(/\.0$/, "") + "k";
  if (v > 0 && v < 1) {
    const places = Math.min(12, 1 - Math.floor(Math.log10(v)));
    return dropZeros(v.toFixed(places));
  }
  return String(Math.round(v));
}

function utc(sec) {
  if (typeof sec !== "number") return null;
  const d = new Date(sec * 1000);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function stampDate(sec) {
  const d = utc(sec);
  return d ? d.toISOString().slice(0, 10) : "—";
}

export function stampTime(sec) {
  const d = utc(sec);
  return d ? d.toISOString().slice(11, 16) : "—";
}

// A spoken date in UTC: 5 Mar 2024, or its Persian form with the Gregorian
// calendar.
export function sayDate(sec) {
  const locale = language() === "fa" ? "fa-IR-u-ca-gregory" : "en-GB";
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" }).format(
    new Date(sec * 1000),
  );
}

// Markup that reads left to right inside Persian text (the style sheets make
// `.figs` an isolate); the markup is not escaped.
export function figs(markup) {
  return `<span class="figs">${markup}</span>`;
}

// Text between the left-to-right isolate and its pop.
export function ltr(text) {
  return "\u2066" + text + "\u2069";
}

// 59s, 2m, 1h 1m, 1d 2h. The unit letters stay Latin; callers that need
// Persian digits run faNum over the result.
export function humanDuration(sec) {
  const s = Number.isFinite(sec) ? Math.max(0, Math.round(sec)) : 0;
  if (s < 60) return s + "s";
  const m = Math.round(s / 60);
  if (m < 60) return m + "m";
  const h = Math.floor(m / 60);
  const rm = m % 60;
  if (h < 24) return rm ? `${h}h ${rm}m` : `${h}h`;
  const d = Math.floor(h / 24);
  const rh = h % 24;
  return rh ? `${d}d ${rh}h` : `${d}d`;
}

const RGB = /^\s*rgba?\(\s*([^,\s)]+)\s*,\s*([^,\s)]+)\s*,\s*([^,\s)]+)/i;

// An rgb or rgba colour without its alpha, as rgb(r, g, b).
export function solid(colour) {
  if (typeof colour !== "string") return colour;
  const m = colour.match(RGB);
  return m ? `rgb(${m[1]}, ${m[2]}, ${m[3]})` : colour;
}

const ALPHA = /rgba\(\s*[^,)]+,\s*[^,)]+,\s*[^,)]+,\s*([^,)\s]+)\s*\)/i;

// A hex colour as rgba with the alpha written in `like`, else 0.08.
export function fade(hex, like) {
  const h = String(hex).replace(/^#/, "");
  const part = (i) => parseInt(h.slice(i, i + 2), 16);
  const m = typeof like === "string" ? like.match(ALPHA) : null;
  return `rgba(${part(0)},${part(2)},${part(4)},${m ? m[1] : "0.08"})`;
}

// A counted sentence: `none` for 0 when given, `one` for 1, else `many`,
// translated and its {n} filled with the count in words (Persian) or digits.
export function countOf(count, one, many, none) {
  const key = count === 0 && none ? none : count === 1 ? one : many;
  return tf(key, { n: counted(count) });
}

const DAY = /^(\d{4})\s*[-/.]\s*(\d{1,2})\s*[-/.]\s*(\d{1,2})$/;

// Unix seconds of 00:00 UTC of a typed day (year first, any of - / . between,
// Persian or Arabic-Indic digits taken), or null for anything else, a day
// that does not exist included.
export function dayStart(text) {
  const typed = String(text ?? "")
    .trim()
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660));
  const m = typed.match(DAY);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const when = new Date(0);
  when.setUTCFullYear(y, mo - 1, d);
  when.setUTCHours(0, 0, 0, 0);
  if (when.getUTCFullYear() !== y || when.getUTCMonth() !== mo - 1 || when.getUTCDate() !== d) return null;
  return when.getTime() / 1000;
}
