// The figures and choices of the prop window, apart from the window: its
// money and percentages, the bars' fills and tones, the verdict, the sizes,
// the worst-excursion function of the odds, the rule-set line, the rules
// form read and written, the saved sets and the "rules checked" month. No
// DOM work; `node --test` loads it.

import { normalise } from "./prop.js";

export const TAG = "TOLMAR-PROP-1:";

export const PROP_SAID = Object.freeze({
  daily: "You went past the daily loss line.",
  maxloss: "You went past the overall loss line.",
  floating: "You had more open risk than the rules allow.",
  time: "The time for this phase ran out.",
  consistency: "One day carried too much of the profit.",
  weekend: "You held a trade over the weekend, and these rules do not allow it.",
  other: "The challenge ended.",
});

const FA_DIGITS = "۰۱۲۳۴۵۶۷۸۹";
const faDigits = (s) => String(s).replace(/\d/g, (d) => FA_DIGITS[d]);

// Money in the prop window: whole, "$", thousands with commas.
export function propMoney(v, { sign = false, lang = "en" } = {}) {
  const n = Math.round(Number(v) || 0);
  const body = "$" + Math.abs(n).toLocaleString("en-US");
  const out = (n < 0 ? "-" : sign && n > 0 ? "+" : "") + body;
  return lang === "fa" ? faDigits(out) : out;
}

// A fraction as a percentage with one decimal (or `decimals`).
export function propPct(f, lang = "en", decimals = 1) {
  const k = 10 ** decimals;
  const v = (Math.round((Number(f) || 0) * (100 * k)) / k).toFixed(decimals);
  // Persian digits with the point kept, as every figure of the page is
  // written (`faNum`), and the Persian percent sign (`pct`).
  return lang === "fa" ? faDigits(v) + "٪" : `${v}%`;
}

// What is used of an allowance (0 to 100) and its tone.
export function usedOf(allow, left) {
  if (!(allow > 0)) return { used: 0, tone: "good" };
  const gone = (allow - left) / allow;
  const used = Math.min(100, Math.max(0, gone * 100));
  return { used, tone: gone >= 0.9 ? "bad" : gone >= 0.66 ? "warn" : "good" };
}

// The verdict of a read: [head, sentence, vals].
export function verdictOf(r, { open = 0 } = {}) {
  if (r.state === "failed") return ["Out", PROP_SAID[r.breach?.rule] ?? PROP_SAID.other, {}];
  if (r.state === "passed") return ["Through", "Target reached and every rule kept.", {}];
  if (r.target > 0 && r.profit >= r.target) {
    const missing = Math.max(0, r.minDays - r.days);
    if (missing > 0)
      return [
        "The profit is made",
        missing === 1 ? "This stage finishes once {n} more day passes on the chart." : "This stage finishes once {n} more days pass on the chart.",
        { n: missing },
      ];
    if (open > 0) return ["The profit is made", "It settles once nothing is left open.", {}];
    return ["The profit is made", "It settles on the next bar.", {}];
  }
  return ["Still in", "Nothing broken yet", {}];
}

// The sizes list with a size added, in order.
export function sizesWith(sizes, size) {
  const list = [...new Set([...(Array.isArray(sizes) ? sizes : []), size].filter((n) => n > 0))];
  return list.sort((a, b) => a - b);
}

// The worst-excursion function of the odds: the money a trade showed at its
// worst price, through the journal's valuation; null when unknown.
export function worstFunction(record, valueOf) {
  if (!record.some((tr) => tr && tr.mae > 0)) return null;
  return (tr) => {
    if (!tr) return 0;
    if (tr.mae === undefined || tr.mae === null || !Number.isFinite(tr.mae)) return null;
    if (tr.mae === 0) return 0;
    const side = tr.isBuy || tr.side > 0 || tr.side === "buy" ? 1 : -1;
    return valueOf(tr, tr.open - tr.mae * side);
  };
}

// ---- The rule-set line -----------------------------------------------------------

const b64 = (s) => (typeof btoa === "function" ? btoa(s) : Buffer.from(s, "latin1").toString("base64"));
const unb64 = (s) => (typeof atob === "function" ? atob(s) : Buffer.from(s, "base64").toString("latin1"));

export function lineOf(rules) {
  return TAG + b64(encodeURIComponent(JSON.stringify(rules)));
}

// A rule set from a line, or null. Only base64, percent-decoding and JSON.
export function readLine(text) {
  let s = String(text ?? "").trim();
  const at = s.indexOf(TAG);
  if (at >= 0) s = s.slice(at + TAG.length);
  try {
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s) || s.length % 4) return null;
    const v = JSON.parse(decodeURIComponent(unb64(s)));
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    if ("phases" in v && !Array.isArray(v.phases)) return null;
    return v;
  } catch {
    return null;
  }
}

// ---- The rules form ----------------------------------------------------------------

export const FIELDS = Object.freeze([
  ["target", "Profit target %"],
  ["daily", "Daily loss %"],
  ["max", "Overall loss %"],
  ["floating", "Floating risk % (0 is off)"],
  ["mindays", "Least days in it (traded on, or passed on the chart)"],
  ["days", "Days allowed (0 is no limit)"],
  ["consistency", "Biggest day, % of profit (0 is off)"],
  ["offset", "The firm's day starts at UTC+, in minutes"],
]);

const sig12 = (v) => Number(Number(v).toPrecision(12));
const numOr0 = (v) => {
  const n = typeof v === "number" ? v : String(v ?? "").trim() === "" ? 0 : Number(v);
  return Number.isFinite(n) ? n : 0;
};

// The form's values of a rule set.
export function formOf(rules) {
  const r = normalise(rules);
  const p = r.phases[0];
  return {
    target: sig12(p.target * 100),
    daily: sig12(r.dailyLoss.percent * 100),
    max: sig12(r.maxLoss.percent * 100),
    floating: r.floating ? sig12(r.floating.percent * 100) : 0,
    mindays: p.minDays,
    days: p.days,
    consistency: sig12(r.consistency * 100),
    offset: r.dayOffsetMin,
    summer: r.daySummer,
    dailyOf: r.dailyLoss.of,
    floatMode: r.floating ? r.floating.mode : "loss",
    trailing: r.maxLoss.trailing,
  };
}

// A rule set from the form's values over the rules in force.
export function rulesOfForm(form, base, size) {
  const r = normalise(base);
  const phases = r.phases.map((p) => ({ ...p }));
  phases[0] = { target: numOr0(form.target) / 100, days: numOr0(form.days), minDays: numOr0(form.mindays) };
  const fl = numOr0(form.floating) / 100;
  return normalise({
    ...r,
    balance: size,
    phases,
    dailyLoss: { percent: numOr0(form.daily) / 100, of: form.dailyOf },
    maxLoss: { percent: numOr0(form.max) / 100, of: "initialBalance", trailing: Boolean(form.trailing) },
    floating: fl > 0 ? { percent: fl, of: "initialBalance", mode: form.floatMode } : null,
    consistency: numOr0(form.consistency) / 100,
    dayOffsetMin: numOr0(form.offset),
    daySummer: form.summer,
  });
}

// Whether the daily-larger-than-overall warning shows.
export const dailyWarns = (daily, max) => numOr0(daily) > 0 && numOr0(max) > 0 && !(numOr0(daily) < numOr0(max));

// ---- Saved sets -------------------------------------------------------------------

export const SETS_KEY = "prop.sets.v1";

export function readSets(store) {
  try {
    const v = JSON.parse(store?.getItem(SETS_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((s) => s && typeof s.name === "string" && s.rules && typeof s.rules === "object") : [];
  } catch {
    return [];
  }
}

// The list with a set of that name replaced, at the end.
export function withSet(list, name, rules) {
  return [...list.filter((s) => s.name !== name), { name, rules }];
}

export function writeSets(store, list) {
  try {
    store?.setItem(SETS_KEY, JSON.stringify(list));
  } catch {
    // A store that refuses is ignored.
  }
}

// ---- "rules checked" ----------------------------------------------------------------

const FA_MONTHS = ["فروردین", "اردیبهشت", "خرداد", "تیر", "مرداد", "شهریور", "مهر", "آبان", "آذر", "دی", "بهمن", "اسفند"];

// The month a stamp YYYY-MM names, as the reader reads it.
export function checkedWhen(stamp, lang = "en") {
  const m = /^(\d{4})-(\d{1,2})$/.exec(String(stamp ?? "").trim());
  if (!m) return String(stamp ?? "");
  const year = Number(m[1]);
  const month = Number(m[2]);
  if (month < 1 || month > 12) return String(stamp);
  let date;
  if (year > 1700) date = new Date(Date.UTC(year, month - 1, 15));
  else {
    const fmt = new Intl.DateTimeFormat("en-u-ca-persian-nu-latn", { year: "numeric", month: "numeric", timeZone: "UTC" });
    const from = Date.UTC(year + 621, 0, 1);
    const to = Date.UTC(year + 623, 0, 1);
    for (let at = from; at < to; at += 5 * 86400000) {
      const parts = Object.fromEntries(fmt.formatToParts(new Date(at)).map((p) => [p.type, p.value]));
      if (Number(parts.year) === year && Number(parts.month) === month) {
        date = new Date(at + 10 * 86400000);
        break;
      }
    }
    if (!date) return String(stamp);
  }
  if (lang === "fa") {
    const parts = Object.fromEntries(
      new Intl.DateTimeFormat("en-u-ca-persian-nu-latn", { year: "numeric", month: "numeric", timeZone: "UTC" })
        .formatToParts(date)
        .map((p) => [p.type, p.value]),
    );
    return `${FA_MONTHS[Number(parts.month) - 1]} ${faDigits(parts.year)}`;
  }
  return new Intl.DateTimeFormat("en-GB", { month: "long", year: "numeric", timeZone: "UTC" }).format(date);
}

// A moment in UTC for the window.
export function momentText(sec, lang = "en") {
  const d = new Date(sec * 1000);
  return new Intl.DateTimeFormat(lang === "fa" ? "fa-IR" : "en-GB", {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    timeZone: "UTC",
  }).format(d);
}
