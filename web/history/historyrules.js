// The rules of the instrument picker and the downloads panel that need no
// page: search folding, the picker's groups, the texts of a row, sizes,
// times and estimates, the panel's rows and where the panel may stand.
// history.js draws with them (and passes them on under its own name).
import { t, tf, SEARCH_FA } from "../core/i18n.js";
import { faNum, ltr } from "../core/fmt.js";

// The most rows one group of the picker shows.
export const PICK_LIMIT = 60;

// ---- Search ---------------------------------------------------------------

const NOT_LETTER_OR_NUMBER = /[^\p{L}\p{N}]/gu;

// Lower case, Persian and Arabic-Indic digits as ASCII, Arabic yeh and kaf
// as their Persian letters, and nothing but letters and numbers.
export function folded(text) {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[\u06f0-\u06f9\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) & 15))
    .replace(/\u064a/g, "\u06cc")
    .replace(/\u0643/g, "\u06a9")
    .replace(NOT_LETTER_OR_NUMBER, "");
}

// What a search is held against: the symbol, the name, the group in English
// and in the interface's language, and the Persian word of every code the
// symbol holds (or that is the group).
export function searchText(row) {
  const symbol = String(row?.symbol ?? "");
  const group = String(row?.group ?? "");
  const upper = symbol.toUpperCase();
  const words = SEARCH_FA.filter(([code]) => upper.includes(code) || code === group).map(([, word]) => word);
  return folded([symbol, row?.name ?? "", group, t(group), ...words].join(" "));
}

export function matches(row, filter) {
  const want = folded(filter);
  return want === "" || searchText(row).includes(want);
}

// ---- The picker's groups ----------------------------------------------------

// The matching rows by group, groups in the order they first occur; in a
// group the downloaded rows first when there are any (each part keeping
// catalogue order), at most PICK_LIMIT shown. Each: {group, count, rows}.
export function shelves(list, filter = "") {
  const byGroup = new Map();
  for (const row of Array.isArray(list) ? list : []) {
    if (!row || !matches(row, filter)) continue;
    const group = String(row.group ?? "");
    if (!byGroup.has(group)) byGroup.set(group, []);
    byGroup.get(group).push(row);
  }
  return [...byGroup].map(([group, rows]) => {
    const held = rows.filter((r) => r.bars > 0);
    const ordered = held.length ? [...held, ...rows.filter((r) => !(r.bars > 0))] : rows;
    return { group, count: rows.length, rows: ordered.slice(0, PICK_LIMIT) };
  });
}

// A whole number grouped in thousands with commas, in the interface's digits.
export function grouped(n) {
  const whole = String(Math.round(Number(n) || 0));
  return faNum(whole.replace(/\B(?=(\d{3})+(?!\d))/g, ","));
}

// ---- A row's texts -----------------------------------------------------------

const two = (n) => String(n).padStart(2, "0");

function monthOf(sec) {
  if (sec == null || sec === "") return "—";
  const d = new Date(Number(sec) * 1000);
  return Number.isFinite(d.getTime()) ? `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}` : "—";
}

const spanOf = (first, last) => ltr(faNum(`${monthOf(first)} → ${monthOf(last)}`));

// The waiting text of a row with nothing on this computer and nothing on
// offer (in English, as the key of its translation), by what the picker
// knows of the history servers' offer.
export function waitingKey(listing, web = false) {
  if (web || listing === "here") return "not available yet";
  return listing === "failed" ? "not known yet" : "Checking…";
}

// The history a row has here, else what is on offer, else the waiting text.
export function coverText(row, listing, web = false) {
  if (row.bars > 0) {
    return `${spanOf(row.first, row.last)}  ${tf("{n}k bars", { n: grouped(row.bars / 1000) })}`;
  }
  if (row.offered) return `${spanOf(row.offered_first, row.offered_last)}  ${humanSize(row.offered_bytes / 1e6)}`;
  return t(waitingKey(listing, web));
}

// ---- Sizes, times and estimates ------------------------------------------------

export function humanSize(mb) {
  const v = Number(mb) || 0;
  if (v >= 1000) return `${faNum((v / 1000).toFixed(1))} ${t("GB")}`;
  return `${faNum(Math.round(v))} ${t("MB")}`;
}

export function humanTime(sec) {
  const v = Number(sec) || 0;
  if (v < 90) return tf("{n} seconds", { n: faNum(Math.round(v)) });
  if (v < 5400) return tf("{n} minutes", { n: faNum(Math.round(v / 60)) });
  return tf("{n} hours", { n: faNum((v / 3600).toFixed(1)) });
}

// The seconds a download of the row is expected to take: a direct one by the
// archive's pace over its years, one from a history server at 1.5 MB a second.
export function estimate(row) {
  if (row.direct) return Math.max(Number(row.seconds_floor) || 0, (Number(row.seconds_per_year) || 0) * (Number(row.years_available) || 0));
  return (Number(row.offered_bytes) || 0) / 1.5e6;
}

// ---- Jobs and the downloads panel ------------------------------------------------

// A job's share done as a whole percentage, or null while its total is
// unknown. Only what came counts: a unit that failed is not done.
export function percentOf(job) {
  const total = Number(job?.total) || 0;
  if (total <= 0) return null;
  const failures = Array.isArray(job.failed) ? job.failed.length : 0;
  return Math.round((Math.max(0, (Number(job.done) || 0) - failures) / total) * 100);
}

export const running = (job) => Boolean(job) && !job.finished;
export const failed = (job) => Boolean(job) && Boolean(job.finished) && job.ok === false;

// The words a finished job ends with when it was cancelled by the trader
// (cancelled with no sentence of its own: a stop the download decided
// itself, for the disk or the connection, says why), with the minutes that
// are ready; null for any other end.
export function cancelledSaid(job) {
  if (!job?.finished || !job.cancelled || job.message) return null;
  const symbol = ltr(job.symbol);
  const bars = Number(job.bars) || 0;
  return bars > 0
    ? tf("{symbol}: the download was cancelled; {n} minutes are ready", { symbol, n: grouped(bars) })
    : tf("{symbol}: the download was cancelled", { symbol });
}

// The panel's rows: the running jobs, then the failed ones not dismissed.
export function dlRows(jobs, dismissed = new Set()) {
  const all = Object.values(jobs || {}).filter(Boolean);
  return [...all.filter(running), ...all.filter((j) => failed(j) && !dismissed.has(j.symbol))];
}

// The bar's width in per cent: the share that came, at least a sliver once
// known; a failed row shows what came, nothing when no minute came at all;
// nothing while the total is unknown.
export function barWidth(job) {
  const p = percentOf(job);
  if (failed(job)) return p === null || !(Number(job.bars) > 0) ? 0 : Math.min(100, p);
  return p === null ? 0 : Math.max(2, Math.min(100, p));
}

const EDGE_SIDE = 12;
const EDGE_BOTTOM = 14;

// Where the panel stands against the area it floats over ({left, top,
// right, bottom} of each, in the same coordinates): the first time at the
// area's lower left; later moved back up when it sinks below the area's
// bottom margin, down when it rises above the top one (and fits), and left
// when it passes the right one. Answers {left, top}.
export function dlKeepInside(panel, area, first = false) {
  const width = panel.right - panel.left;
  const height = panel.bottom - panel.top;
  if (first) return { left: area.left + EDGE_SIDE, top: area.bottom - EDGE_BOTTOM - height };
  let { left, top } = panel;
  if (panel.bottom > area.bottom - EDGE_BOTTOM) top = area.bottom - EDGE_BOTTOM - height;
  else if (panel.top < area.top + EDGE_SIDE && height < area.bottom - area.top) top = area.top + EDGE_SIDE;
  if (panel.right > area.right - EDGE_SIDE) left = area.right - EDGE_SIDE - width;
  return { left, top };
}
