// Challenges: what a challenge body holds once read, how a closed trade
// travels as a packed row, scoring and ranking runs, the maker's conditions
// and their live test, names and their comparison form, the shelf of
// challenges made or played here, and the checks of other people's runs
// against what this replay showed.
//
// Plain functions and constant tables. Importing the module touches neither
// the document nor storage; only the shelf functions read and write browser
// storage, through a store handed in (browser storage when none is).
//
// Every run, row and body reaching these functions came from somebody
// else's copy of the program or from the board, so each function answers for
// any JSON value in its place without throwing.

import { nightsHeld } from "../trade/sim.js";
import { packedGroups, positionNumber, positionNumbers } from "../trade/positions.js";

export const TITLE_MAX = 48;
export const NAME_MAX = 24;

export const SHELF_KEY = "challenge.shelf.v1";
export const PLAYED_KEY = "challenge.played.v1";
export const SHELF_MAX = 60;
export const PLAYED_MAX = 500;

// The comparison rows, in display order; `better` says which value wins.
// The drawdown is of closed trades (the balance walked trade by trade), as
// the journal's is, but measured against the starting balance rather than
// the peak, as the board ranks it: its label says both.
export const ROWS = Object.freeze(
  [
    ["net", "Net", "money", "up"],
    ["netPct", "Return", "percent", "up"],
    ["profitFactor", "Profit factor", "ratio", "up"],
    ["maxDrawdown", "Max drawdown (closed trades, of the starting balance)", "percent", "down"],
    ["winRate", "Win rate", "percent", "up"],
    ["expectancy", "Per trade", "money", "up"],
    ["best", "Best trade", "money", "none"],
    ["worst", "Worst trade", "money", "none"],
    ["trades", "Trades", "count", "none"],
    ["avgHoldMinutes", "Average hold", "minutes", "none"],
  ].map(([key, label, kind, better]) => Object.freeze({ key, label, kind, better })),
);

// The maker's conditions, in the order they are listed and tested.
export const RULES = Object.freeze(
  [
    ["maxLots", "Largest position (lots)", "Max size", "lots"],
    ["maxTrades", "Most trades allowed", "Most trades", "count"],
    ["maxDrawdownPct", "Ends at a drawdown of", "Ends at loss", "%"],
    ["targetPct", "Ends at a profit of", "Ends at profit", "%"],
  ].map(([key, label, short, unit]) => Object.freeze({ key, label, short, unit })),
);

// The figures a run's summary may carry.
export const SUMMARY_KEYS = Object.freeze([
  "trades",
  "wins",
  "losses",
  "winRate",
  "net",
  "netPct",
  "profitFactor",
  "expectancy",
  "best",
  "worst",
  "maxDrawdownAbs",
  "maxDrawdown",
  "avgHoldMinutes",
  "longs",
  "shorts",
]);

// Account settings a body may carry: [key, low, high] for numbers, clamped
// into their range; texts as given.
const SETTING_RANGES = [
  ["balance", 0.0001, 1e9],
  ["leverage", 1, 3000],
  ["spread", 0, 1e6],
  ["stopOut", 0, 100],
  ["commission", 0, 1000],
  ["swapLong", -1000, 1000],
  ["swapShort", -1000, 1000],
  ["maintenanceRate", 0, 0.5],
  ["feeMaker", 0, 0.1],
  ["feeTaker", 0, 0.1],
];
const SETTING_TEXTS = ["currency", "marginMode"];

// A size may exceed its limit by this much before it counts as larger.
const LOTS_SLACK = 1e-9;

// ---- Small readers ----------------------------------------------------------

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const numOr = (v, d) => (isNum(v) ? v : d);

// A value as the page's forms give it: a number as it is, a numeric text by
// its value; anything else is not a number.
function formNumber(v) {
  if (typeof v === "number") return v;
  if (typeof v === "string" || typeof v === "boolean") return Number(v);
  return NaN;
}

// The side of a trade: 1 for a buy, -1 for a sell.
function sideOf(t) {
  if (typeof t.side === "number") return t.side;
  return t.isBuy ? 1 : -1;
}

// Indices 0..n-1 ordered by key(i), ties keeping their order.
function orderBy(n, key) {
  const keys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const k = key(i);
    keys[i] = k === k ? k : Infinity; // NaN sorts last
  }
  const ix = Array.from({ length: n }, (_, i) => i);
  ix.sort((a, b) => keys[a] - keys[b] || a - b);
  return ix;
}

// ---- Packed trade rows ------------------------------------------------------

// Closed positions to rows [openTime, closeTime, entry, exit, side, lots,
// position]. Times are whole seconds cut toward zero; every stored time
// fits 32 bits, so this equals a 32-bit cut without ever turning a late time
// negative. The seventh field numbers the row's position within the run
// (../trade/positions.js), so the pieces of a partial close read back as
// one trade and two trades opened together as two. Copies that read six
// fields pass over it.
export function packTrades(positions) {
  if (!Array.isArray(positions)) return [];
  const kept = positions.filter((p) => p && typeof p === "object");
  const numbers = positionNumbers(kept);
  return kept.map((p, i) => {
    const buy = typeof p.isBuy === "boolean" ? p.isBuy : p.side > 0;
    return [Math.trunc(p.openTime), Math.trunc(p.closeTime), p.open, p.close, buy ? 1 : -1, Math.round(p.lots * 1e8) / 1e8, numbers[i]];
  });
}

// Rows back to trades; a row that is not a list gives a trade with only its
// place, which the run checks then find faulty. A row's position number is
// kept when it is a whole number above 0; rows without one (packed before
// rows carried it) are gathered into positions by their opening instead.
export function unpackTrades(rows) {
  if (!Array.isArray(rows)) return [];
  return rows.map((r, i) => {
    if (!Array.isArray(r)) return { ticket: i + 1 };
    const t = { ticket: i + 1, openTime: r[0], closeTime: r[1], open: r[2], close: r[3], side: r[4], isBuy: r[4] > 0, lots: r[5] };
    if (positionNumber({ position: r[6] }) !== null) t.position = r[6];
    return t;
  });
}

// ---- Scoring ----------------------------------------------------------------

// The score of a run: its figures and the trades priced. Options: `value`
// (money per price step per lot), `commissionPerLot`, `feeRate`, `balance`,
// `swapLong`, `swapShort`.
export function score(trades, opts = {}) {
  const o = isObject(opts) ? opts : {};
  const value = numOr(o.value, 1);
  const perLot = numOr(o.commissionPerLot, 0);
  const feeRate = numOr(o.feeRate, 0);
  const balance = numOr(o.balance, 0);
  const swapLong = numOr(o.swapLong, 0);
  const swapShort = numOr(o.swapShort, 0);
  const list = Array.isArray(trades) ? trades : [];

  const priced = [];
  let net = 0;
  for (const given of list) {
    const t = isObject(given) ? given : {};
    const buy = sideOf(t) > 0;
    const lots = t.lots;
    const gross = (t.close - t.open) * (buy ? 1 : -1) * value * lots;
    const commission = perLot * lots + feeRate * (t.open + t.close) * value * lots;
    const rate = buy ? swapLong : swapShort;
    const swap = rate === 0 ? 0 : rate * lots * nightsHeld(t.openTime, t.closeTime);
    const profit = gross - commission + swap;
    priced.push({ ...t, isBuy: buy, gross, commission, swap, profit });
    net += profit;
  }

  // The figures count positions: the rows of a position closed in parts
  // add up into one trade, held until its last close.
  const groups = [];
  packedGroups(priced).forEach((g, i) => {
    const p = priced[i];
    const q = groups[g];
    if (!q) groups[g] = { profit: p.profit, openTime: p.openTime, closeTime: p.closeTime, isBuy: p.isBuy };
    else {
      q.profit += p.profit;
      if (p.closeTime > q.closeTime) q.closeTime = p.closeTime;
    }
  });
  let wins = 0;
  let losses = 0;
  let won = 0;
  let lost = 0;
  let best = -Infinity;
  let worst = Infinity;
  let held = 0;
  let longs = 0;
  let shorts = 0;
  for (const { profit, openTime, closeTime, isBuy } of groups) {
    if (profit > 0) {
      wins++;
      won += profit;
    } else if (profit < 0) {
      losses++;
      lost -= profit;
    }
    if (profit > best) best = profit;
    if (profit < worst) worst = profit;
    held += (closeTime - openTime) / 60;
    if (isBuy) longs++;
    else shorts++;
  }

  const n = groups.length;
  // The drawdown walks the closed rows in close order from the opening balance and
  // is measured against that balance, not against the peak.
  let bal = balance;
  let peak = balance;
  let ddAbs = 0;
  for (const i of orderBy(priced.length, (i) => priced[i].closeTime)) {
    bal += priced[i].profit;
    if (bal > peak) peak = bal;
    if (peak - bal > ddAbs) ddAbs = peak - bal;
  }

  if (n === 0) {
    return {
      trades: 0, wins: 0, losses: 0, winRate: 0, net: 0, netPct: 0, profitFactor: 0, expectancy: 0, best: 0, worst: 0,
      maxDrawdownAbs: 0, maxDrawdown: 0, avgHoldMinutes: 0, longs: 0, shorts: 0, priced,
    };
  }
  return {
    trades: n,
    wins,
    losses,
    winRate: (wins / n) * 100,
    net,
    netPct: balance > 0 ? (net / balance) * 100 : 0,
    profitFactor: losses > 0 ? won / lost : wins > 0 ? Infinity : 0,
    expectancy: net / n,
    best,
    worst,
    maxDrawdownAbs: ddAbs,
    maxDrawdown: balance > 0 ? (ddAbs / balance) * 100 : 0,
    avgHoldMinutes: held / n,
    longs,
    shorts,
    priced,
  };
}

// ---- Conditions -------------------------------------------------------------

// The conditions kept from any object (form values may be texts): each only
// as a positive finite number; null when none is set.
export function cleanRules(given) {
  if (!isObject(given)) return null;
  let rules = null;
  for (const { key } of RULES) {
    const v = formNumber(given[key]);
    if (Number.isFinite(v) && v > 0) (rules ??= {})[key] = v;
  }
  return rules;
}

function limitOf(rules, key) {
  const v = rules[key];
  return isNum(v) && v > 0 ? v : null;
}

// The live test of the conditions against the simulator's account, after
// every replay step: {end: "over" | "done", why, at, limit} or null.
export function checkRules(rules, account) {
  if (!isObject(rules) || !account || typeof account !== "object") return null;
  const open = Array.isArray(account.open) ? account.open : [];
  const closed = Array.isArray(account.closed) ? account.closed : [];

  const maxLots = limitOf(rules, "maxLots");
  if (maxLots !== null) {
    let largest = 0;
    for (const p of open) if (p && p.lots > largest) largest = p.lots;
    if (largest > maxLots + LOTS_SLACK) return { end: "over", why: "maxLots", at: largest, limit: maxLots };
  }

  const maxTrades = limitOf(rules, "maxTrades");
  if (maxTrades !== null) {
    // A position closed in parts leaves several closed rows under one ticket.
    const tickets = new Set();
    for (const p of closed) if (p) tickets.add(p.ticket);
    for (const p of open) if (p) tickets.add(p.ticket);
    if (tickets.size > maxTrades) return { end: "over", why: "maxTrades", at: tickets.size, limit: maxTrades };
  }

  const start = account.startBalance;
  if (isNum(start) && start > 0) {
    const maxDown = limitOf(rules, "maxDrawdownPct");
    if (maxDown !== null) {
      const down = Math.max(numOr(account.maxDrawdown, 0), numOr(account.worstDrawdown, 0)) * 100;
      if (down >= maxDown) return { end: "over", why: "maxDrawdownPct", at: down, limit: maxDown };
    }
    const target = limitOf(rules, "targetPct");
    if (target !== null) {
      const up = ((account.equity - start) / start) * 100;
      if (up >= target) return { end: "done", why: "targetPct", at: up, limit: target };
    }
  }
  return null;
}

// ---- Bodies, runs and settings ----------------------------------------------

// The account settings of a body: typed keys kept, numbers clamped into
// their ranges, anything else dropped.
export function settingsOf(given) {
  const out = {};
  if (!isObject(given)) return out;
  for (const [key, low, high] of SETTING_RANGES) {
    const v = given[key];
    if (isNum(v)) out[key] = Math.min(high, Math.max(low, v));
  }
  for (const key of SETTING_TEXTS) if (typeof given[key] === "string") out[key] = given[key];
  return out;
}

// A run as read from a body or a board, or null when it is no run.
export function runOf(given) {
  if (!isObject(given)) return null;
  const run = { who: words(given.who, NAME_MAX) };
  if (Array.isArray(given.trades)) run.trades = given.trades;
  if (isNum(given.at)) run.at = given.at;
  if (typeof given.maker === "boolean") run.maker = given.maker;
  if (typeof given.you === "boolean") run.you = given.you;
  const from = isObject(given.summary) ? given.summary : isObject(given.stats) ? given.stats : null;
  if (from) {
    const summary = {};
    for (const key of SUMMARY_KEYS) if (typeof from[key] === "number") summary[key] = from[key];
    run.summary = summary;
  }
  return run;
}

// A cleaned shallow copy of a challenge body.
export function adopt(given) {
  const body = isObject(given) ? { ...given } : {};
  delete body.seen;
  delete body.judge;
  body.symbol = marketLike(body.symbol) ? body.symbol : "";
  body.from = isNum(body.from) ? body.from : null;
  body.to = isNum(body.to) ? body.to : null;
  body.title = words(body.title, TITLE_MAX);
  body.author = words(body.author, NAME_MAX);
  body.rules = cleanRules(body.rules);
  body.settings = settingsOf(body.settings);
  let runs = body.runs;
  if (runs === undefined) {
    // The older form: one run held as the body's own result and trades.
    const result = isObject(body.result) ? body.result : null;
    const trades = Array.isArray(body.trades) ? body.trades : null;
    runs = result || trades ? [{ who: body.author, trades, summary: result }] : [];
  }
  body.runs = [];
  if (Array.isArray(runs)) {
    for (const r of runs) {
      const run = runOf(r);
      if (run) body.runs.push(run);
    }
  }
  return body;
}

// ---- Text and names ---------------------------------------------------------

// Controls, format characters, private use, lone surrogates, line and
// paragraph separators and U+2060..U+206F; the two joiners stay, since
// Persian writing needs them.
const UNSEEN = /[\p{Cc}\p{Cf}\p{Co}\p{Cs}\p{Zl}\p{Zp}\u2060-\u206F]/gu;
const JOINERS = new Set(["\u200C", "\u200D"]);

// Text cleaned of what nobody should see, cut to `most` code points.
export function words(text, most = Infinity) {
  if (typeof text !== "string") return "";
  const clean = text.replace(UNSEEN, (c) => (JOINERS.has(c) ? c : ""));
  if (!(most >= 0)) return "";
  let out = "";
  let n = 0;
  for (const c of clean) {
    if (n++ >= most) break;
    out += c;
  }
  return out;
}

// Characters nobody sees, removed from names before they are compared; the
// same set as the board's in the back end. [first, last] code points.
export const IGNORED = Object.freeze([
  [0x00ad, 0x00ad], [0x034f, 0x034f], [0x061c, 0x061c], [0x115f, 0x1160], [0x17b4, 0x17b5],
  [0x180b, 0x180f], [0x200b, 0x200f], [0x202a, 0x202e], [0x2060, 0x206f], [0x2800, 0x2800],
  [0x3164, 0x3164], [0xfe00, 0xfe0f], [0xfeff, 0xfeff], [0xffa0, 0xffa0], [0xfff0, 0xfff8],
  [0x1bca0, 0x1bca3], [0x1d173, 0x1d17a], [0xe0000, 0xe0fff],
].map((r) => Object.freeze(r)));

// Cyrillic and Greek letters that look like Latin ones, and the Latin letter
// each stands for; the same table as the board's in the back end.
export const LOOK = Object.freeze({
  // Cyrillic capitals
  "\u0410": "A", "\u0412": "B", "\u0415": "E", "\u041A": "K", "\u041C": "M", "\u041D": "H", "\u041E": "O",
  "\u0420": "P", "\u0421": "C", "\u0422": "T", "\u0425": "X", "\u0423": "Y", "\u0406": "I", "\u0408": "J",
  "\u0405": "S", "\u051A": "Q", "\u051C": "W",
  // Cyrillic small letters
  "\u0430": "a", "\u0435": "e", "\u043E": "o", "\u0440": "p", "\u0441": "c", "\u0443": "y", "\u0445": "x",
  "\u0456": "i", "\u0458": "j", "\u0455": "s", "\u0501": "d", "\u04BB": "h", "\u04CF": "l", "\u051B": "q",
  "\u051D": "w", "\u04AF": "y",
  // Greek capitals
  "\u0391": "A", "\u0392": "B", "\u0395": "E", "\u0396": "Z", "\u0397": "H", "\u0399": "I", "\u039A": "K",
  "\u039C": "M", "\u039D": "N", "\u039F": "O", "\u03A1": "P", "\u03A4": "T", "\u03A5": "Y", "\u03A7": "X",
  // Greek small letters
  "\u03BF": "o", "\u03BD": "v",
});

const hex = (cp) => `\\u{${cp.toString(16)}}`;
const IGNORED_RE = new RegExp(`[${IGNORED.map(([a, b]) => (a === b ? hex(a) : `${hex(a)}-${hex(b)}`)).join("")}]`, "gu");
const LOOK_RE = new RegExp(`[${Object.keys(LOOK).join("")}]`, "gu");

// A value as the text a name is folded from: anything that counts as false is
// empty, a text is itself, and any other value is its JSON text.
function nameText(v) {
  if (!v) return "";
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  try {
    return JSON.stringify(v) ?? "";
  } catch {
    return "";
  }
}

// The comparison form of a name: two names fold alike when the same person
// could have meant them, however disguised with look-alike letters, unseen
// characters or spacing.
export function foldName(value) {
  return words(nameText(value).normalize("NFKC"))
    .replace(IGNORED_RE, "")
    .replace(LOOK_RE, (c) => LOOK[c])
    .trim()
    .toLowerCase();
}

export function sameName(a, b) {
  const f = foldName(a);
  return f !== "" && f === foldName(b);
}

const MARKET = /^[A-Za-z0-9][A-Za-z0-9._#+\-/!^]{0,31}$/;

export function marketLike(text) {
  return typeof text === "string" && MARKET.test(text);
}

// ---- Ranking ----------------------------------------------------------------

// The runs that carry figures, best first, each a copy with its place.
export function rank(runs) {
  if (!Array.isArray(runs)) return [];
  const kept = runs.filter((r) => isObject(r) && isObject(r.stats));
  const standing = (r) => (r.broke || r.implausible || r.stats.unverified ? 1 : 0);
  const net = (r) => (isNum(r.stats.net) ? r.stats.net : -Infinity);
  const down = (r) => (isNum(r.stats.maxDrawdown) ? r.stats.maxDrawdown : Infinity);
  const keyed = kept.map((r, i) => ({ r, i, s: standing(r), n: net(r), d: down(r) }));
  keyed.sort((a, b) => a.s - b.s || (a.n === b.n ? 0 : a.n > b.n ? -1 : 1) || (a.d === b.d ? 0 : a.d < b.d ? -1 : 1) || a.i - b.i);
  return keyed.map((k, i) => ({ ...k.r, place: i + 1 }));
}

// ---- The shelf --------------------------------------------------------------

function storeOf(store) {
  if (store) return store;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readList(store, key) {
  try {
    const v = JSON.parse(storeOf(store)?.getItem(key) ?? "null");
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// A store that refuses the write (full, switched off) is ignored.
function writeList(store, key, list) {
  try {
    storeOf(store)?.setItem(key, JSON.stringify(list));
  } catch {
    // nothing to do: the list stays as it was
  }
}

const codeOf = (e) => (typeof e.code === "string" && e.code ? e.code : "");

// The key of a shelf entry: its code, else its id, else symbol:from:to.
export function shelfKey(entry) {
  if (!isObject(entry)) return "";
  const code = codeOf(entry);
  if (code) return code;
  if (entry.id) return String(entry.id);
  return `${entry.symbol ?? ""}:${entry.from ?? ""}:${entry.to ?? ""}`;
}

function cutTitle(e) {
  if (typeof e.title !== "string") return e;
  const cut = [...e.title].slice(0, TITLE_MAX).join("");
  return cut === e.title ? e : { ...e, title: cut };
}

// The challenges made or played here, newest first.
export function shelf(store) {
  return readList(store, SHELF_KEY).filter(isObject).map(cutTitle);
}

// Merges an entry into the shelf (in place when its key is there, else at
// the front) and answers the new list.
export function remember(entry, store) {
  if (!isObject(entry)) return shelf(store);
  const code = codeOf(entry);
  if (code && (entry.done || entry.mine || entry.started)) markPlayed(code, store);
  const list = shelf(store);
  const key = shelfKey(entry);
  const at = list.findIndex((e) => shelfKey(e) === key);
  if (at >= 0) list[at] = { ...list[at], ...entry };
  else list.unshift({ ...entry });
  const kept = list.slice(0, SHELF_MAX);
  writeList(store, SHELF_KEY, kept);
  return kept;
}

export function forget(entry, store) {
  const key = shelfKey(entry);
  const list = shelf(store).filter((e) => shelfKey(e) !== key);
  writeList(store, SHELF_KEY, list);
  return list;
}

// Puts a code at the front of the codes played here.
export function markPlayed(code, store) {
  if (typeof code !== "string" || !code) return;
  const list = readList(store, PLAYED_KEY).filter((c) => typeof c === "string" && c !== code);
  list.unshift(code);
  writeList(store, PLAYED_KEY, list.slice(0, PLAYED_MAX));
}

// Whether a challenge counts as already played here.
export function played(entry, store) {
  if (!isObject(entry)) return false;
  const code = codeOf(entry);
  if (!code) return Boolean(entry.done || entry.mine);
  const onShelf = shelf(store).find((e) => codeOf(e) === code);
  if (onShelf && (onShelf.done || onShelf.mine)) return true;
  return readList(store, PLAYED_KEY).includes(code);
}

// ---- Checks of a finished run -----------------------------------------------

const lotsOf = (v) => (typeof v === "number" && !Number.isNaN(v) ? v : 0);

// Whether finished trades broke the size or the count condition: "maxLots",
// "maxTrades" or null. Board rows carry no tickets, so their rows are gathered
// into positions as the score gathers them, by their position numbers
// (../trade/positions.js); with `byTicket` the rows' own tickets say which
// position each is.
export function brokeRules(rules, trades, opts = {}) {
  if (!isObject(rules) || !Array.isArray(trades) || trades.length === 0) return null;
  const byTicket = isObject(opts) && opts.byTicket === true;
  const rows = trades.map((t) => (isObject(t) ? t : {}));
  const tickets = new Map();
  const groupOf = byTicket ? rows.map((t) => tickets.get(String(t.ticket)) ?? tickets.set(String(t.ticket), tickets.size).get(String(t.ticket))) : packedGroups(rows);
  const sums = [];
  groupOf.forEach((g, i) => {
    sums[g] = (sums[g] ?? 0) + lotsOf(rows[i].lots);
  });
  const maxLots = limitOf(rules, "maxLots");
  const maxTrades = limitOf(rules, "maxTrades");
  const count = sums.length;
  let largest = 0;
  for (const sum of sums) if (sum > largest) largest = sum;
  if (maxLots !== null && largest > maxLots + LOTS_SLACK) return "maxLots";
  if (maxTrades !== null && count > maxTrades) return "maxTrades";
  return null;
}

// The least drawdown, in percent, that closed trades must have gone
// through: gross results only, looked at only when nothing was open.
export function drawdownFloor(trades, opts = {}) {
  const o = isObject(opts) ? opts : {};
  const balance = o.balance;
  const value = o.value;
  if (!(typeof balance === "number" && balance > 0) || !isNum(value) || !Array.isArray(trades) || trades.length === 0) return 0;
  const list = trades.map((t) => (isObject(t) ? t : {}));
  const n = list.length;
  const byClose = orderBy(n, (i) => list[i].closeTime);
  const opens = Float64Array.from(list, (t) => (typeof t.openTime === "number" ? t.openTime : NaN)).sort();
  let bal = balance;
  let peak = balance;
  let worst = 0;
  let opened = 0; // trades opened at or before the moment
  for (let i = 0; i < n; ) {
    const at = list[byClose[i]].closeTime;
    let j = i;
    // Every trade closing at this moment (a close time that is not a number
    // is a moment of its own).
    do {
      const t = list[byClose[j]];
      bal += (t.close - t.open) * sideOf(t) * value * t.lots;
      j++;
    } while (j < n && list[byClose[j]].closeTime === at);
    i = j;
    while (opened < n && opens[opened] <= at) opened++;
    if (opened > i) continue; // something was still open
    if (!Number.isFinite(bal)) return 0;
    if (bal > peak) peak = bal;
    else if (peak > 0 && (peak - bal) / peak > worst) worst = (peak - bal) / peak;
  }
  return worst * 100;
}

// The lookup of a minute's pair in a seen record's map (a Map, or a plain
// object keyed by the minute), or null when the map holds nothing.
function pairsOf(m) {
  if (m instanceof Map) return m.size > 0 ? (minute) => m.get(minute) : null;
  if (isObject(m)) {
    for (const _ in m) return (minute) => (Object.hasOwn(m, minute) ? m[minute] : undefined);
  }
  return null;
}

const isPair = (p) => Array.isArray(p) && p.length >= 2;

function shapeFault(t, from, to) {
  if (!isObject(t)) return true;
  if (t.side !== 1 && t.side !== -1) return true;
  if (!(isNum(t.lots) && t.lots > 0)) return true;
  if (!isNum(t.openTime) || !isNum(t.closeTime) || !isNum(t.open) || !isNum(t.close)) return true;
  if (!(t.open > 0) || !(t.close > 0)) return true;
  if (t.closeTime < t.openTime) return true;
  if (isNum(from) && t.openTime < from) return true;
  if (isNum(to) && t.closeTime > to) return true;
  return false;
}

// Whether a run could not have been traded on the prices this replay showed
// and with the account the player had. Options: `from`, `to` (the stretch),
// `low`, `high`, `until`, `bars`, `sides` (the seen record), `margin`,
// `balance`, `value` (the account); any may be missing.
export function implausible(trades, opts = {}) {
  if (!Array.isArray(trades) || trades.length === 0) return false;
  const o = isObject(opts) ? opts : {};
  for (const t of trades) if (shapeFault(t, o.from, o.to)) return true;

  const seen = isNum(o.until) ? (at) => at <= o.until : () => true;
  const minuteOf = (at) => Math.floor(at / 60) * 60;

  const bars = pairsOf(o.bars);
  if (bars) {
    const off = (price, at) => {
      if (!seen(at)) return false;
      const pair = bars(minuteOf(at));
      if (!isPair(pair)) return true;
      const [low, high] = pair;
      const room = Math.max(1, high * 0.0005);
      return price < low - room || price > high + room;
    };
    for (const t of trades) if (off(t.open, t.openTime) || off(t.close, t.closeTime)) return true;
  }

  const sides = pairsOf(o.sides);
  if (sides) {
    // paid: a price paid at the ask (a buy's entry, a sell's exit); else got at the bid
    const off = (price, at, paid) => {
      if (!seen(at)) return false;
      const pair = sides(minuteOf(at));
      if (!isPair(pair)) return false;
      const room = 1 + Math.abs(price) * 1e-9;
      return paid ? price < pair[0] - room : price > pair[1] + room;
    };
    for (const t of trades) {
      const buy = t.side > 0;
      if (off(t.open, t.openTime, buy) || off(t.close, t.closeTime, !buy)) return true;
    }
  }

  if (typeof o.margin === "function" && typeof o.balance === "number" && o.balance > 0 && isNum(o.value)) {
    if (overMargin(trades, o.margin, o.balance, o.value)) return true;
  }

  if (bars) return false;

  const { low, high } = o;
  if (isNum(low) && isNum(high) && high >= low) {
    const room = high * 0.002;
    const out = (p) => p < low - room || p > high + room;
    for (const t of trades) {
      if ((seen(t.openTime) && out(t.open)) || (seen(t.closeTime) && out(t.close))) return true;
    }
  }
  return false;
}

// Whether at some moment a trade opened the account could not have carried
// every position open then. Trades of well-formed shape; runs of the board
// may hold tens of thousands of rows, so this sorts and searches and never
// compares trades pairwise.
function overMargin(trades, margin, balance, value) {
  const n = trades.length;
  const over = (need, equity) => !Number.isFinite(need) || need > 1.1 * Math.max(0, equity);
  const pl = (u, p) => (p - u.open) * u.side * value * u.lots;

  const byOpen = orderBy(n, (i) => trades[i].openTime);
  const byClose = orderBy(n, (i) => trades[i].closeTime);
  const closeTimes = new Float64Array(n);
  // Running sums (before index i) of lots, side x lots, entry x side x lots,
  // and, over the close order, the result at the trade's own exit.
  const oL = new Float64Array(n + 1);
  const oS = new Float64Array(n + 1);
  const oE = new Float64Array(n + 1);
  const cL = new Float64Array(n + 1);
  const cS = new Float64Array(n + 1);
  const cE = new Float64Array(n + 1);
  const cP = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) {
    const u = trades[byOpen[i]];
    oL[i + 1] = oL[i] + u.lots;
    oS[i + 1] = oS[i] + u.side * u.lots;
    oE[i + 1] = oE[i] + u.open * u.side * u.lots;
    const c = trades[byClose[i]];
    closeTimes[i] = c.closeTime;
    cL[i + 1] = cL[i] + c.lots;
    cS[i + 1] = cS[i] + c.side * c.lots;
    cE[i + 1] = cE[i] + c.open * c.side * c.lots;
    cP[i + 1] = cP[i] + pl(c, c.close);
  }
  // The number of trades closed at or before a moment.
  const closedBy = (at) => {
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (closeTimes[mid] <= at) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };

  for (let g = 0; g < n; ) {
    const at = trades[byOpen[g]].openTime;
    let end = g;
    while (end < n && trades[byOpen[end]].openTime === at) end++;
    const k = closedBy(at);
    // The group's trades that close at the moment they open (inside) and
    // those that close later (after).
    let inL = 0, inS = 0, inE = 0, inP = 0, gains = 0;
    let afL = 0, afS = 0, afE = 0, after = 0;
    for (let i = g; i < end; i++) {
      const u = trades[byOpen[i]];
      if (u.closeTime <= at) {
        const r = pl(u, u.close);
        inL += u.lots;
        inS += u.side * u.lots;
        inE += u.open * u.side * u.lots;
        inP += r;
        if (r > 0) gains += r;
      } else {
        afL += u.lots;
        afS += u.side * u.lots;
        afE += u.open * u.side * u.lots;
        after++;
      }
    }
    // Held through the moment: opened before it and not closed by it.
    const heldL = oL[g] - cL[k] + inL;
    const heldS = oS[g] - cS[k] + inS;
    const heldE = oE[g] - cE[k] + inE;
    const base = balance + cP[k] - inP;

    for (let i = g; i < end; i++) {
      const t = trades[byOpen[i]];
      if (t.closeTime > at) continue;
      const own = pl(t, t.close);
      const equity = base + gains - (own > 0 ? own : 0) + value * (t.open * heldS - heldE);
      if (over(margin(heldL + t.lots, t.open), equity)) return true;
    }
    if (after > 0) {
      const L = heldL + afL;
      const S = heldS + afS;
      const E = heldE + afE;
      let every = true;
      for (let i = g; i < end && every; i++) {
        const t = trades[byOpen[i]];
        if (t.closeTime <= at) continue;
        if (!over(margin(L, t.open), base + gains + value * (t.open * S - E))) every = false;
      }
      if (every) return true;
    }
    g = end;
  }
  return false;
}
