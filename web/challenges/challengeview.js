// The figures and choices of the challenge windows, apart from the windows:
// the stretch and the body a maker sends, the money of a run, what takers
// will face, the verdict and the board of a result, the merge of a posted
// run with the board's answer, the card's size, the start toast and the
// sentences of a session not back yet. No DOM work; `node --test` loads it.

import {
  RULES,
  NAME_MAX,
  TITLE_MAX,
  packTrades,
  unpackTrades,
  score,
  cleanRules,
  runOf,
  words,
  sameName,
  brokeRules,
  drawdownFloor,
  implausible,
} from "./challenge.js";
import { faNum, pct, fixed } from "../core/fmt.js";

export const SAID = Object.freeze({
  playing: "A shared challenge is being played. Play it to its end first.",
  holding: "Close your open trades first, then make the challenge.",
  ready: "It will take the stretch behind you: {sym} {frame}, {hours} and {trades}.",
  nothing: "There is nothing to hand over yet. Play the chart forward, trade the stretch you want somebody else to trade, then come back.",
  hour: "{n} hour",
  hours: "{n} hours",
  trade: "{n} trade",
  trades: "{n} trades",
  noTrades: "no trades",
  markup: "A name or a title cannot hold < or >.",
  couldNotMake: "Could not make it: {why}",
  saved: "Saved as {name}, with your other downloads. Send that file to anyone with this application.",
  made: "Made. The code is {code} — send it to whoever is taking it on.",
  noCode: "No code could be made: {why}. You can still save it as a file.",
  face: "What they will face",
  faceLots: "No position bigger than {v} lots",
  faceTrades: "No more than {v} trades",
  faceDown: "Ends if the drawdown reaches {v}%",
  faceUp: "Ends when the profit reaches {v}%",
  facePlain: "No conditions — a plain stretch of chart",
  // Playing
  shortCode: "Type the code you were given",
  didNotOpen: "That code did not open. Check the six characters, or ask whoever sent it for the file instead.",
  fileDidNotOpen: "That file did not open. It has to be the .qvchallenge file exactly as it was sent, not a copy of its text.",
  startToast: "{title}: trade until it stops. The dates stay hidden until then.",
  itsRules: "Its rules: {rules}.",
  noRules: "It has no rules: a plain stretch of chart.",
  fromWho: "Challenge from {who}",
  challenge: "Challenge",
  atMostLots: "at most {n} lots",
  atMostTrades: "at most {n} trades",
  endsDown: "ends at {n}% down",
  endsUp: "ends at {n}% up",
  onTheWay: "Your own session is still on its way back. Try again in a moment.",
  notBack: "Your own session is not back yet. Close the result of the challenge to bring it back.",
  stranded: "Your own session could not be put back, but it is kept. Press «Bring my session back» on the chart to try again.",
  // The result
  overLots: "Over the size limit: {at} lots, and {limit} was the most.",
  overTrades: "Over the trade limit: {limit} was the most.",
  overDown: "Out at the drawdown limit: {at}% down, and {limit}% ends it.",
  overOther: "The run ended on one of its conditions.",
  target: "Target reached: {n}% up.",
  finishedClosed: "Finished. {n} still open at the bell, closed for you.",
  finished: "Finished.",
  tie: "A tie: you share first place.",
  youWon: "You won it.",
  theyWon: "{who} won it.",
  they: "They",
});

// ---- Making -------------------------------------------------------------------------

// The hours a stretch runs for, at least one.
export function hoursOf(from, now) {
  return Math.max(1, Math.round((now - from) / 3600));
}

// The closed positions of the stretch: opened at or after its start and
// closed at or before the replay's moment.
export function stretchTrades(closed, from, now) {
  return (Array.isArray(closed) ? closed : []).filter((p) => p && p.openTime >= from && p.closeTime <= now);
}

// The account settings a body carries, read from the simulator's account.
export function settingsOf(acc) {
  return {
    balance: acc.startBalance,
    leverage: acc.leverage,
    spread: acc.defaultSpreadPoints,
    stopOut: acc.stopOutLevel,
    commission: acc.commissionPerLot,
    swapLong: acc.swapLong,
    swapShort: acc.swapShort,
    currency: acc.currency || "",
    marginMode: acc.marginMode,
    maintenanceRate: acc.maintenanceRate,
    feeMaker: acc.feeMaker,
    feeTaker: acc.feeTaker,
  };
}

// The money of a run on an account: the value of one price step for one
// lot, the costs every trade pays, and the margin of a position.
export function moneyOf(acc, inst) {
  const coin = inst?.group === "crypto";
  const rate = acc.quoteToAccount;
  const value = inst.point * inst.contract * rate;
  const costs = coin ? { commissionPerLot: 0, feeRate: acc.feeTaker } : { commissionPerLot: acc.commissionPerLot, feeRate: 0 };
  if (!acc.isSpot && (acc.swapLong || acc.swapShort)) {
    costs.swapLong = acc.swapLong;
    costs.swapShort = acc.swapShort;
  }
  let margin = null;
  if (acc.isSpot) margin = (lots, steps) => lots * inst.contract * steps * inst.point * rate;
  else if (typeof acc.marginFor === "function") margin = (lots, steps) => acc.marginFor(lots, steps);
  return { value, costs, margin, coin };
}

// Whether the account's money is simple enough for the drawdown floor.
export function simpleMoney(acc, inst) {
  return acc.quoteToAccount === 1 && !acc.approxFx && inst?.market !== "perp" && !(acc.swapLong > 0) && !(acc.swapShort > 0);
}

// The own run of some closed positions, scored from its packed rows as
// everybody else will score it.
export function ownRun(who, positions, acc, inst) {
  const trades = packTrades(positions);
  const m = moneyOf(acc, inst);
  const stats = score(unpackTrades(trades), { value: m.value, ...m.costs, balance: acc.startBalance });
  return { who, trades, stats };
}

export const hasMarkup = (text) => /[<>]/.test(String(text ?? ""));

// The body a maker sends.
export function makeBody({ acc, inst, from, now, author, title, rules, who }) {
  const body = {
    symbol: inst.symbol,
    from,
    to: now,
    settings: settingsOf(acc),
    author: words(String(author ?? "").trim(), NAME_MAX),
    title: words(String(title ?? "").trim(), TITLE_MAX),
    rules: cleanRules(rules),
  };
  const taken = stretchTrades(acc.closed, from, now);
  if (taken.length) {
    const run = ownRun(who ?? body.author, taken, acc, inst);
    body.runs = [{ who: run.who, trades: run.trades, stats: summaryOf(run.stats) }];
  }
  return body;
}

// A score without its priced trades, as it travels.
export function summaryOf(stats) {
  if (!stats) return null;
  const { priced, ...rest } = stats;
  void priced;
  return rest;
}

// The lines of what takers will face: [sentence, value] pairs.
export function faceLines(rules) {
  const r = cleanRules(rules) || {};
  const lines = [];
  const of = { maxLots: SAID.faceLots, maxTrades: SAID.faceTrades, maxDrawdownPct: SAID.faceDown, targetPct: SAID.faceUp };
  for (const { key } of RULES) if (r[key] !== undefined) lines.push([of[key], r[key]]);
  if (!lines.length) lines.push([SAID.facePlain, null]);
  return lines;
}

// A code as typed: letters and digits only, upper case.
export function cleanCode(text) {
  return String(text ?? "")
    .trim()
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "");
}

// ---- Playing ------------------------------------------------------------------------

// The blind moment: somewhere between 10 % and 85 % of the stored history.
export function blindMoment(first, last, r) {
  return first + (last - first) * (0.1 + r * 0.75);
}

// The start toast's parts: its sentence with the title, and the conditions
// in words (already filled), for the page to translate and join.
export function startParts(body) {
  let title;
  if (body.title) title = { text: null, value: `\u2068${body.title}\u2069` };
  else if (body.author) title = { text: SAID.fromWho, value: `\u2068${body.author}\u2069` };
  else title = { text: SAID.challenge, value: null };
  const rules = cleanRules(body.rules) || {};
  const of = { maxLots: SAID.atMostLots, maxTrades: SAID.atMostTrades, maxDrawdownPct: SAID.endsDown, targetPct: SAID.endsUp };
  const conditions = RULES.filter(({ key }) => rules[key] !== undefined).map(({ key }) => [of[key], rules[key]]);
  return { title, conditions };
}

// The start toast, given the translation functions and the joint.
export function startToast(body, { t = (s) => s, tf = fillIn, num = String, comma = ", " } = {}) {
  const { title, conditions } = startParts(body);
  const named = title.text === null ? title.value : title.value === null ? t(title.text) : tf(title.text, { who: title.value });
  let said = tf(SAID.startToast, { title: named });
  // The conditions, in the Part's words, led into a sentence of their own.
  if (conditions.length) said += "  " + tf(SAID.itsRules, { rules: conditions.map(([text, n]) => tf(text, { n: num(n) })).join(comma) });
  return said;
}

// What a trader takes on, for the question asked before a challenge starts:
// its name and its rules as one sentence (or that it has none).
export function joinParts(body, { t = (s) => s, tf = fillIn, num = String, comma = ", " } = {}) {
  const { title, conditions } = startParts(body || {});
  const name = title.text === null ? title.value : title.value === null ? t(title.text) : tf(title.text, { who: title.value });
  const rules = conditions.length ? tf(SAID.itsRules, { rules: conditions.map(([text, n]) => tf(text, { n: num(n) })).join(comma) }) : t(SAID.noRules);
  return { name, rules };
}

export function fillIn(text, vals) {
  return String(text).replace(/\{(\w+)\}/g, (m, k) => (k in vals ? String(vals[k]) : m));
}

// The sentence a module that would disturb the chart is refused with, or
// null when the own session is back. The state: `playing`, `beginning`,
// `kept` (with `stranded`), `returning`, `propGiving`.
export function notBackSaid(s) {
  if (s.playing) return null;
  if (s.beginning) return SAID.playing;
  if (s.returning || s.propGiving) return SAID.onTheWay;
  if (s.kept) return s.kept.stranded ? SAID.stranded : SAID.notBack;
  return null;
}

// Why the own session cannot be put aside for a new challenge, or null.
export function asideRefusal(s) {
  if (s.returning) return SAID.onTheWay;
  if (s.kept && s.kept.stranded) return SAID.stranded;
  if (s.kept && !s.resultOpen) return SAID.notBack;
  return null;
}

// ---- The result ---------------------------------------------------------------------

const two = (n) => Math.round(n * 100) / 100;

// The sentence of a condition that ended a run: [text, values].
export function conditionSaid(hit) {
  if (hit.why === "maxLots") return [SAID.overLots, { at: two(hit.at), limit: two(hit.limit) }];
  if (hit.why === "maxTrades") return [SAID.overTrades, { limit: two(hit.limit) }];
  if (hit.why === "maxDrawdownPct") return [SAID.overDown, { at: two(hit.at), limit: two(hit.limit) }];
  return [SAID.overOther, {}];
}

const clean = (r) => !r.broke && !r.implausible && !r.stats?.unverified;

// Whether the player shares first place on a ranked board.
export function sharedFirst(board) {
  const first = board[0];
  if (!first || !clean(first)) return false;
  const same = board.filter((r) => clean(r) && r.stats.net === first.stats.net && r.stats.maxDrawdown === first.stats.maxDrawdown);
  return same.length > 1 && same.some((r) => r.me);
}

// The verdict: {text, vals, style}.
export function verdictOf({ hit, others, board, closedAtBell = 0 }) {
  if (hit && hit.end === "over") {
    const [text, vals] = conditionSaid(hit);
    return { text, vals, style: "over" };
  }
  if (hit && hit.end === "done") return { text: SAID.target, vals: { n: (Math.round(hit.at * 10) / 10).toFixed(1) }, style: "win" };
  if (!others.length) {
    return closedAtBell > 0 ? { text: SAID.finishedClosed, vals: { n: closedAtBell }, style: "" } : { text: SAID.finished, vals: {}, style: "" };
  }
  if (sharedFirst(board)) return { text: SAID.tie, vals: {}, style: "win" };
  const first = board[0];
  if (!first || first.me) return { text: SAID.youWon, vals: {}, style: "win" };
  return { text: SAID.theyWon, vals: { who: first.who || null }, style: "lose" };
}

// A figure of the comparison as text; `money` formats money, `min` is the
// word for minutes in the reader's language. A figure that rounds to
// nothing carries no minus.
export function cellText(kind, v, money = (x) => fixed(x, 2), min = "min") {
  if (typeof v !== "number" || !Number.isFinite(v)) return v === Infinity ? "∞" : "–";
  if (kind === "money") return faNum(money(v));
  if (kind === "percent") return pct(fixed(v, 1));
  if (kind === "ratio") return faNum(fixed(v, 2));
  if (kind === "minutes") return `${faNum(Math.round(v))} ${min}`;
  return faNum(Math.round(v));
}

// The marks of one comparison row: [mine, theirs], each "win", "lose" or "".
export function marksOf(row, mine, theirs) {
  if (row.better === "none") return ["", ""];
  if (!Number.isFinite(mine) || !Number.isFinite(theirs) || mine === theirs) return ["", ""];
  const iWin = row.better === "up" ? mine > theirs : mine < theirs;
  return iWin ? ["win", "lose"] : ["lose", "win"];
}

// The opponent shown beside the player: the first other run that made a
// trade, else the first other run, else none.
export function opponentOf(others) {
  return others.find((r) => r.stats && r.stats.trades > 0) ?? others[0] ?? null;
}

// Whether the board shows: more than one other run, or a body with a code.
export const boardShows = (others, code) => others.length > 1 || Boolean(code);

// Whether "Put mine on the board" shows.
export const canPost = (result) =>
  Boolean(result.body.code) && !result.practice && !result.own.broke && Array.isArray(result.own.trades) && result.own.trades.length > 0;

// A board row's place and net as the result card writes them: in the
// page's digits, as the board in the result window shows them; `money`
// formats money.
export function cardFigures(row, money = (x) => fixed(x, 2)) {
  const net = Number.isFinite(row?.stats?.net) ? row.stats.net : 0;
  return { place: faNum(row?.place ?? ""), net: faNum(money(net)) };
}

// The card's height in CSS pixels.
export function cardHeight(rows, code) {
  return 150 + 34 * Math.max(1, rows) + (code ? 60 : 20);
}

// The own run's name for the board, as the post sends it (null to stop).
export function postName(name) {
  return words(String(words(name ?? "", NAME_MAX)).trim(), NAME_MAX);
}

const sameRun = (a, b) => sameName(a.who, b.who) && JSON.stringify(a.trades ?? null) === JSON.stringify(b.trades ?? null);

// The board after a post: which of the answer's runs are the player's, the
// others to keep, and the sealed runs kept beside them.
export function mergePost(answer, { posted, author, sealed }) {
  const runs = (Array.isArray(answer?.runs) ? answer.runs : []).filter((r) => r && typeof r === "object" && !Array.isArray(r));
  const kept = answer?.kept !== false;
  const marked = runs.some((r) => "you" in r);
  const mine = [];
  const others = [];
  for (const r of runs) {
    if (r.maker === false && sameName(r.who, author)) continue;
    const isMine = marked ? r.you === true : sameRun(r, posted);
    (isMine ? mine : others).push(r);
  }
  const makerOn = runs.some((r) => r.maker === true);
  const extra = makerOn ? [] : (sealed ?? []).filter((s) => !runs.some((r) => sameRun(r, s)));
  return { kept, why: answer?.why ?? "", mine, others, extra };
}

// ---- Judging ------------------------------------------------------------------------

// Judges another run against what this replay showed. `ctx`: the body, the
// seen record, the account and instrument, and whether the money is simple.
export function judgeRun(given, ctx) {
  const run = runOf(given);
  if (!run) return null;
  const { body, seen, acc, inst } = ctx;
  const money = moneyOf(acc, inst);
  const rules = body.rules;
  if (Array.isArray(run.trades)) {
    const list = unpackTrades(run.trades);
    let broke = brokeRules(rules, list);
    let bad = false;
    const until = seen?.until;
    if (seen?.pending && Number.isFinite(until)) {
      bad = list.some((t) => t.openTime > until || t.closeTime > until);
    }
    if (!bad) {
      bad = implausible(list, {
        from: body.from,
        to: body.to,
        low: seen?.low,
        high: seen?.high,
        until: seen?.until,
        bars: seen?.bars,
        sides: money.coin ? seen?.sides : undefined,
        margin: money.margin,
        balance: acc.startBalance,
        value: money.value,
      });
    }
    let fell = false;
    const down = rules?.maxDrawdownPct;
    if (down && simpleMoney(acc, inst)) {
      const floor = drawdownFloor(list, { balance: acc.startBalance, value: money.value });
      if (floor >= down) fell = true;
    }
    if (!broke && fell) broke = "maxDrawdownPct";
    const stats = score(list, { value: money.value, ...money.costs, balance: acc.startBalance });
    if (bad) stats.unverified = true;
    const out = { ...run, list, stats };
    if (broke) out.broke = broke;
    if (bad) out.implausible = true;
    return out;
  }
  if (run.summary) return { ...run, list: [], stats: { ...run.summary, unverified: true } };
  return { ...run, list: [], stats: null };
}

// Adds to a seen record's minute map the minutes of a block of bars after
// `until` and not after `to`; answers the block's reach (its last bar time),
// or null for an empty block. `bars` are rows {t, l, h, sp}.
export function takeMinutes(seen, rows, { to, spread }) {
  if (!rows.length) return null;
  const map = seen.bars;
  for (const b of rows) {
    if (b.t <= seen.until || b.t > to) continue;
    const has = map instanceof Map ? map.has(b.t) : b.t in map;
    if (has) continue;
    const sp = b.sp > 0 ? b.sp : spread;
    const pair = [b.l, b.h + sp];
    if (map instanceof Map) map.set(b.t, pair);
    else map[b.t] = pair;
  }
  return rows[rows.length - 1].t;
}

// The new `until` after a block whose reach is given; `end` is the smaller
// of `to` and the last stored minute.
export function untilAfter(until, reach, { to, end, asked = false }) {
  if (reach === null) return asked ? to : until;
  if (reach >= end) return to;
  if (reach > until) return reach + 59;
  return until;
}
