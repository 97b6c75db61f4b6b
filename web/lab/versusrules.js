// The rule against the trader's own session, apart from the window: the
// account a saved session was traded with turned into the backtest's
// options, the size traded most often, the middle bar spread, the rule's
// trades that belong to the session's stretch, and the comparison laid out
// as a head and four blocks of figures.
//
// No DOM work here. Sentences that carry markup are filled with escaped
// values only.

import { t, tf, joint, counted } from "../core/i18n.js";
import { escapeHtml } from "../core/fmt.js";
import { typicalSpread } from "../trade/sim.js";
import { whole, oneDecimal, money, digits, filled, numberOr } from "./labrules.js";

export const VERSUS_SAID = Object.freeze({
  noStrategy: "Add a strategy in the first tab.",
  noSession: "No saved session to compare against.",
  loading: "Loading the session…",
  noClosed: "That session has no closed trades in it.",
  notHere: "{symbol} is not downloaded here, so its bars cannot be read.",
  reading: "Reading {symbol} bars…",
  tooFew: "Too few bars in that stretch to run anything over.",
  running: "Running the rule over {n} bars…",
  none: "— no saved sessions —",
  unread: "— could not read them —",
  oneTrade: "{symbol}, {n} trade",
  manyTrades: "{symbol}, {n} trades",
  same: "about the same",
  longer: "{h}h longer",
  sooner: "{h}h sooner",
  head: "<b>{symbol}</b> · {name} · {tf} · {lots} lots, spread {spread}, commission {commission} — <b>the session's own settings</b>, so this is your trading against your rule and not against a different account.",
  took: "You took {mine}; the rule took {theirs}.",
  // The blocks.
  missedHead: "What the rule took and you did not",
  missedLead: "The cost of not pulling the trigger — but read both halves: the trades you skipped include the losers you also avoided.",
  missedNone: "Nothing. Every entry the rule found, you took.",
  ownHead: "What you took and the rule would not",
  ownLead: "What your judgement is worth, and the one figure no other tool can give you. Negative over a real sample means the rule on its own is the better trader.",
  ownNone: "Nothing. You took no trade the rule would not have taken.",
  exitsHead: "The same trade, two exits",
  exitsLead: "You both entered, so whatever separates these is how you got out.",
  exitsNone: "You and the rule never took the same trade.",
  totalsHead: "And the totals, last",
  totalsLead: "Deliberately last. Over a few dozen trades this is close to a coin toss, and the three breakdowns above say something it cannot. The shuffle in the journal will show how little a difference of this size means.",
  trades: "Trades",
  winners: "Of those, winners",
  wouldWin: "What they would have won",
  wouldLose: "What they would have lost",
  net: "Net",
  won: "What they won",
  lost: "What they lost",
  discretion: "Net — the value of your discretion",
  bothTook: "Trades you both took",
  youMade: "You made",
  ruleMade: "The rule made",
  difference: "Difference — your exits",
  betterOn: "You did better on",
  ofB: "{a} of {b}",
  stayed: "You stayed in, on average",
  you: "You",
  yourRule: "Your rule",
});

const S = VERSUS_SAID;
const finite = (v) => typeof v === "number" && Number.isFinite(v);

// The warm-up before the session's first trade, in bars of the timeframe.
export const WARM_UP = 400;
// Fewest bars worth running a rule over.
export const FEWEST = 50;

// The session's closed trades: rows with a close time.
export const closedRows = (account) => (Array.isArray(account?.closed) ? account.closed : []).filter((r) => r && finite(Number(r.closeTime)) && Number(r.closeTime) > 0);

// The size traded most often (a tie goes to the larger); 0.1 with none.
export function mostTraded(trades) {
  const counts = new Map();
  for (const p of Array.isArray(trades) ? trades : []) {
    const lots = Number(p?.lots);
    if (lots > 0) counts.set(lots, (counts.get(lots) || 0) + 1);
  }
  let best = null;
  let most = 0;
  for (const [lots, n] of counts) if (n > most || (n === most && lots > best)) [best, most] = [lots, n];
  return best === null ? 0.1 : best;
}

// The middle of the bar spreads above 0 between first and last; null with none.
export function middleSpread(rows, first, last) {
  const spreads = (Array.isArray(rows) ? rows : [])
    .filter((r) => r.t >= first && r.t <= last && r.sp > 0)
    .map((r) => r.sp)
    .sort((a, b) => a - b);
  return spreads.length ? spreads[Math.floor(spreads.length / 2)] : null;
}

// The stretch the session traded: its first entry and its last exit.
export function stretchOf(mine) {
  let first = Infinity;
  let last = -Infinity;
  for (const p of mine) {
    first = Math.min(first, Number(p.openTime));
    last = Math.max(last, Number(p.closeTime));
  }
  return { first, last };
}

// The backtest's options from the session's settings and the lab's boxes
// (`maxOpen`, `reverse`), with the rates and funding given.
export function versusOptions(settings, inst, mine, { maxOpen, reverse, rates = null, funding = null } = {}) {
  const s = settings && typeof settings === "object" ? settings : {};
  const num = (v, d) => (finite(Number(v)) && v !== null && v !== "" ? Number(v) : d);
  const typical = typicalSpread(inst);
  const spread = inst?.has_spread ? 0 : num(s.spread, typical) - typical;
  const options = {
    balance: num(s.balance, 10000),
    leverage: num(s.leverage, 100),
    commission: num(s.commission, 0),
    swapLong: num(s.swapLong, 0),
    swapShort: num(s.swapShort, 0),
    spread,
    lots: mostTraded(mine),
    sizing: "fixed",
    maxOpen: numberOr(maxOpen, 1),
    reverse: Boolean(reverse),
    rates,
    funding,
  };
  for (const k of ["currency", "feeMaker", "feeTaker", "marginMode", "maintenanceRate", "stopOut"]) {
    if (s[k] !== undefined && s[k] !== null) options[k] = s[k];
  }
  return options;
}

// The rule's trades that belong to the stretch: those opened at or after
// the session's first entry (the warm-up's are dropped).
export const theirsFrom = (trades, first) => (Array.isArray(trades) ? trades : []).filter((p) => Number(p.openTime) >= first);

// A holding difference in seconds, in words.
export function heldText(s) {
  if (!finite(s) || Math.abs(s) < 60) return t(S.same);
  const h = digits((Math.abs(s) / 3600).toFixed(1));
  return tf(s > 0 ? S.longer : S.sooner, { h });
}

// A session's line in the list.
export function sessionLabel(row) {
  const name = String(row?.name ?? "");
  const n = Number(row?.trades) || 0;
  return `${name}${joint(" · ")}${tf(n === 1 ? S.oneTrade : S.manyTrades, { symbol: String(row?.symbol || "?"), n: counted(n) })}`;
}

// A money figure's class: down when it shows a minus, up when a non-zero digit.
function toneOf(text) {
  const plain = String(text).replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0));
  if (/^\u2212/.test(plain) && /[1-9]/.test(plain)) return "down";
  return /[1-9]/.test(plain) ? "up" : "";
}

// The comparison as markup pieces: {head: {html, error}, blocks: [{heading,
// lead, rows: [{label, value, cls}], rule}]}.
export function comparisonView(cmp, judged, { symbol, name, tf: frame, lots, spread, commission, coin = false }) {
  const m = (v) => {
    const value = money(v, coin);
    return { value, cls: toneOf(value) };
  };
  const count = (v) => ({ value: whole(v), cls: "" });
  const row = (label, fig, cls) => ({ label: t(label), value: fig.value, cls: cls ?? fig.cls });
  let head = filled(S.head, {
    symbol,
    name,
    tf: frame,
    lots: digits(String(lots)),
    spread: finite(spread) ? whole(spread) : "—",
    commission: digits(String(commission)),
  });
  head += "<br>" + filled(S.took, { mine: whole(cmp.totals.mineTrades), theirs: whole(cmp.totals.theirsTrades) });
  if (!judged.enough) head += "<br><b>" + escapeHtml(t(judged.why)) + "</b>";
  const x = cmp.exits;
  const blocks = [
    {
      heading: t(S.missedHead),
      lead: t(cmp.missed.trades ? S.missedLead : S.missedNone),
      rows: [row(S.trades, count(cmp.missed.trades)), row(S.winners, count(cmp.missed.wins)), row(S.wouldWin, m(cmp.missed.wonBy), "up"), row(S.wouldLose, m(cmp.missed.lostBy), "down"), row(S.net, m(cmp.missed.net))],
    },
    {
      heading: t(S.ownHead),
      lead: t(cmp.discretion.trades ? S.ownLead : S.ownNone),
      rows: [row(S.trades, count(cmp.discretion.trades)), row(S.winners, count(cmp.discretion.wins)), row(S.won, m(cmp.discretion.wonBy), "up"), row(S.lost, m(cmp.discretion.lostBy), "down"), row(S.discretion, m(cmp.discretion.net))],
    },
    {
      heading: t(S.exitsHead),
      lead: t(x.trades ? S.exitsLead : S.exitsNone),
      rows: [
        row(S.bothTook, count(x.trades)),
        row(S.youMade, m(x.mine)),
        row(S.ruleMade, m(x.theirs)),
        row(S.difference, m(x.difference)),
        row(S.betterOn, { value: tf(S.ofB, { a: whole(x.betterCount), b: whole(x.trades) }), cls: "" }),
        row(S.stayed, { value: heldText(x.heldLonger), cls: "" }),
      ],
    },
    {
      heading: t(S.totalsHead),
      lead: t(S.totalsLead),
      rule: true,
      rows: [row(S.you, m(cmp.totals.mine)), row(S.yourRule, m(cmp.totals.theirs))],
    },
  ];
  return { head: { html: head, error: !judged.enough }, blocks };
}
