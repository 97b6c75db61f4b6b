// The prop window (loaded when first opened): a rule profile and a size
// chosen, the rules edited, saved under names and shared as a line, and a
// prop challenge run on the replay from where it stands, checked at every
// quote by the rule engine, with its lines, verdict, phases and odds.

import { t, tf, language, counted, apply as translate } from "../core/i18n.js";
import { escapeHtml, faNum } from "../core/fmt.js";
import * as ask from "../widgets/ask.js";
import { valueOf } from "../journal/journal.js";
import { between } from "../core/news.js";
import * as P from "./prop.js";
import { pause } from "../replay/clock.js";
import {
  PROP_SAID,
  propMoney,
  propPct,
  usedOf,
  verdictOf,
  sizesWith,
  worstFunction,
  lineOf,
  readLine,
  FIELDS,
  formOf,
  rulesOfForm,
  dailyWarns,
  readSets,
  withSet,
  writeSets,
  checkedWhen,
  momentText,
} from "./propview.js";

const SAID = Object.freeze({
  noAccount: "Open an instrument first, then start the challenge.",
  dollars: "The prop challenge is counted in dollars. Start it on an account kept in dollars.",
  finishShared: "Finish the shared challenge, blind practice or review first, then start this one.",
  onTheWay: "Your own session is still on its way back. Try again in a moment.",
  againQ: "Start it again?",
  againBody: "The trades made since the challenge ended go with this account.",
  startQ: "Start the challenge?",
  startBody: "Starting a challenge opens a fresh account. Your own session is kept and comes back when the challenge ends.",
  startIt: "Start it",
  notNow: "Not now",
  shared: "A shared challenge is being played. Play it to its end first.",
  stuck: "Your own session could not be put back, so the challenge is left as it was.",
  back: "Challenge over. Your own session is back.",
  notBack: "Challenge over. Your own session could not be put back.",
  passed: "Target reached, and the rules kept.",
  nextQ: "Start the next phase?",
  nextBody: "The trades made since this phase was passed go with this account.",
  endFirst: "End the challenge first to change its rules.",
  nameQ: "A name for these rules",
  saveThem: "Save them",
  neverMind: "Never mind",
  savedAs: "Saved as {name}.",
  copied: "Copied. Send that line to whoever needs it.",
  copyQ: "Copy this line",
  copyBody: "The clipboard did not take it; select the line and copy it yourself.",
  done: "Done",
  pasteQ: "Paste the line somebody sent you",
  readIt: "Read it",
  notRules: "That is not a set of rules.",
  inForce: "Those rules are in force now.",
  ownRules: "Your own rules",
  warnDaily:
    "The daily loss is bigger than the overall one, so on the first day the overall line is hit first and the daily one cannot end the run. It starts to bite only once the account is far enough ahead.",
});

const BUILT_IN = Object.freeze({
  checked: "",
  sizes: [5000, 10000, 25000, 50000, 100000, 200000],
  presets: [
    {
      id: "custom",
      firm: "",
      plan: "",
      leverage: 100,
      dayOffsetMin: 120,
      daySummer: "eu",
      phases: [{ target: 0.08, days: 30, minDays: 5 }],
      dailyLoss: { percent: 0.05, of: "dayStartBalance" },
      maxLoss: { percent: 0.12, of: "initialBalance", trailing: false },
      newsMinutes: 0,
      weekend: true,
      consistency: 0,
      floating: null,
    },
  ],
});

const M = {
  S: null,
  book: BUILT_IN,
  rules: null,
  presetId: "",
  edited: false,
  size: 100000,
  watch: null,
  giving: false,
  odds: null,
  tab: "run",
  loaded: false,
};
let opts = {
  toast: () => {},
  render: () => {},
  keepSession: () => null,
  putSessionBack: async () => false,
  autosave: () => {},
  savedTrades: async () => [],
  heldAside: () => null,
};
let frame = 0;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const lang = () => language();
// Money and figures stand left to right inside a Persian sentence.
const money = (v, sign = false) => `\u2066${propMoney(v, { sign, lang: lang() })}\u2069`;
const pct = (f, decimals = 1) => propPct(f, lang(), decimals);
const n = (v) => (lang() === "fa" ? faNum(v) : String(v));
// Counts in the verdict and the ended block are words in Persian.
const inWords = (v) => counted(v);
const refuse = (text) => opts.toast(t(text), 6000, "refuse");
const say = (text, ms = 6000) => opts.toast(text, ms);
const iso = (s) => `\u2066${s}\u2069`;
const sheet = () => byId("prop");
const isOpen = () => sheet()?.classList.contains("hidden") === false;

// ---- The seams -------------------------------------------------------------------

export function attach(S, given = {}) {
  M.S = S;
  opts = { ...opts, ...Object.fromEntries(Object.entries(given).filter(([, v]) => typeof v === "function")) };
}

export const present = () => Boolean(M.watch);
export const running = () => Boolean(M.watch && !M.watch.breach && !M.watch.passedAt);
export const givingBack = () => M.giving;
export const state = () => M;

export async function load() {
  if (!M.loaded) {
    M.loaded = true;
    try {
      const r = await fetch(new URL("api/props", globalThis.location?.href ?? "http://127.0.0.1/"), { headers: { Accept: "application/json" } });
      const got = r.ok ? await r.json() : null;
      if (got && Array.isArray(got.presets) && got.presets.length) M.book = got;
    } catch {
      M.book = BUILT_IN;
    }
  }
  if (!M.rules) pick(M.book.presets[0]?.id ?? "custom");
  return M.book;
}

function pick(id) {
  M.odds = null;
  let rules = null;
  if (id.startsWith("saved:")) rules = readSets(globalThis.localStorage).find((s) => s.name === id.slice(6))?.rules ?? null;
  if (!rules) rules = M.book.presets.find((p) => p.id === id) ?? M.book.presets[0];
  M.presetId = rules === M.book.presets.find((p) => p.id === id) || id.startsWith("saved:") ? id : M.book.presets[0].id;
  M.rules = P.normalise({ ...rules, balance: M.size });
  M.edited = false;
}

function setSize(size) {
  if (!(size > 0)) return;
  if (size !== M.size) M.odds = null;
  M.size = size;
  M.book = { ...M.book, sizes: sizesWith(M.book.sizes, size) };
  if (M.rules) M.rules = P.normalise({ ...M.rules, balance: size });
  const acc = M.S?.acc;
  if (!M.watch && acc && !acc.open.length && !acc.closed.length && !acc.pending.length) {
    acc.configure({ balance: size });
    acc.reset();
    opts.render();
  }
}

const dollars = (acc) => !acc.countsInCoin && !acc.keptInQuote;

export async function open() {
  await load();
  const acc = M.S?.acc;
  if (acc && !M.watch && dollars(acc)) {
    const size = Math.round(acc.startBalance || acc.balance);
    if (size > 0) {
      M.size = size;
      M.book = { ...M.book, sizes: sizesWith(M.book.sizes, size) };
      M.rules = P.normalise({ ...M.rules, balance: size });
    }
  }
  ask.whenClear(() => {
    sheet()?.classList.remove("hidden");
    draw();
  });
}

// ---- The hooks on the account -------------------------------------------------------

function hook(acc) {
  acc.watch = (a, bid, ask2, at) => {
    const w = M.watch;
    if (!w || w.breach || w.passedAt) return;
    const hit = P.quote(w, a, bid, ask2, at);
    if (hit || w.breach) breached();
  };
  acc.closeWatch = (a, p) => onClosed(p);
}

function unhook(acc) {
  if (!acc) return;
  acc.watch = null;
  acc.closeWatch = null;
}

export function onClosed(p) {
  const w = M.watch;
  if (!w) return;
  const events = w.rules.newsMinutes > 0 ? between(p.openTime - w.rules.newsMinutes * 60, p.closeTime + w.rules.newsMinutes * 60) : null;
  P.closed(w, p, events);
  onBar(p.closeTime);
}

export function onBar(at) {
  const w = M.watch;
  if (!w || w.breach) return;
  if (w.passedAt && w.passedSaid) return;
  P.bar(w, M.S.acc, at);
  if (w.breach) return breached();
  if (w.passedAt && !w.passedSaid) {
    w.passedSaid = true;
    say(t(SAID.passed));
    sheet()?.classList.remove("hidden");
    draw();
    return;
  }
  if (isOpen()) soon();
}

// The reason of a position closed because a rule of the challenge was broken.
export const PROP_CLOSE = "prop rule";

function breached() {
  const acc = M.S.acc;
  unhook(acc);
  // The replay stops at the failure: the result window stands over a chart
  // that no longer moves.
  pause();
  // The account's own closing: the panels' refuses during a move. What the
  // rule closes says so in the closed lists ("prop rule"), not "manual".
  queueMicrotask(() => {
    for (const p of acc.open.slice()) acc.closePosition(p, null, PROP_CLOSE);
    opts.render();
    opts.autosave();
    say(t(PROP_SAID[M.watch?.breach?.rule] ?? PROP_SAID.other), 8000);
    sheet()?.classList.remove("hidden");
    draw();
  });
}

// ---- Starting, ending, phases -----------------------------------------------------

function blocked() {
  const S = M.S;
  return Boolean(S.challenge || S.blind || S.review || opts.heldAside());
}

const sinceEnd = (acc, at) => acc.open.length + acc.closed.filter((p) => p.closeTime > at).length;

export async function begin() {
  const S = M.S;
  const acc = S?.acc;
  if (!acc) return refuse(SAID.noAccount);
  if (!dollars(acc)) return refuse(SAID.dollars);
  if (blocked()) return refuse(SAID.finishShared);
  if (M.giving) return refuse(SAID.onTheWay);
  const again = M.watch;
  if (again && again.phase > 0) M.odds = null;
  if (again && (again.breach || again.passedAt)) {
    const at = again.breach ? again.breach.at : again.passedAt;
    if (sinceEnd(acc, at) > 0) {
      const yes = await ask.confirm({ title: t(SAID.againQ), body: t(SAID.againBody), ok: t(SAID.startIt), cancel: t(SAID.notNow) });
      if (!yes) return;
    }
  }
  const holds = acc.open.length + acc.closed.length + acc.pending.length > 0;
  if (!again && holds) {
    const yes = await ask.confirm({ title: t(SAID.startQ), body: t(SAID.startBody), ok: t(SAID.startIt), cancel: t(SAID.notNow) });
    if (!yes) return;
  }
  const before = again ? again.before : holds ? opts.keepSession() : { terms: { leverage: acc.leverage } };
  const now = S.acc;
  if (again) unhook(now);
  now.configure({ balance: M.size, leverage: M.rules.leverage });
  now.reset();
  opts.render();
  const w = P.start(M.rules, { balance: now.balance, at: S.now });
  w.before = before;
  w.passedSaid = false;
  M.watch = w;
  hook(now);
  draw();
}

export async function stop() {
  const S = M.S;
  if (S.challenge) return refuse(SAID.shared);
  const w = M.watch;
  if (!w) return;
  const acc = S.acc;
  unhook(acc);
  M.watch = null;
  const before = w.before;
  if (before && before.terms) {
    acc.configure({ leverage: before.terms.leverage });
    opts.render();
    draw();
    return;
  }
  M.giving = true;
  let ok = false;
  try {
    ok = Boolean(await opts.putSessionBack(before));
  } catch {
    ok = false;
  }
  M.giving = false;
  if (!ok && S.acc === acc) {
    M.watch = w;
    hook(acc);
    refuse(SAID.stuck);
  } else say(t(ok ? SAID.back : SAID.notBack));
  draw();
}

async function nextPhase() {
  if (blocked()) return refuse(SAID.finishShared);
  const w = M.watch;
  const acc = M.S.acc;
  if (!w || !w.passedAt) return;
  if (sinceEnd(acc, w.passedAt) > 0) {
    const yes = await ask.confirm({ title: t(SAID.nextQ), body: t(SAID.nextBody), ok: t(SAID.startIt), cancel: t(SAID.notNow) });
    if (!yes || M.watch !== w || M.S.acc !== acc) return;
  }
  const next = P.nextPhase(w, M.S.now);
  next.passedSaid = false;
  M.watch = next;
  M.odds = null;
  acc.configure({ balance: next.initial || M.size, leverage: w.rules.leverage });
  acc.reset();
  opts.render();
  hook(acc);
  draw();
}

// ---- Saving -------------------------------------------------------------------------

export function save() {
  return M.watch ? JSON.parse(JSON.stringify(P.serialise(M.watch))) : null;
}

export async function restore(data) {
  const w = P.revive(data);
  if (!w) return false;
  M.watch = w;
  M.rules = w.rules;
  M.size = w.rules.balance;
  if (M.S?.acc && !w.breach) hook(M.S.acc);
  await load();
  M.book = { ...M.book, sizes: sizesWith(M.book.sizes, M.size) };
  if (isOpen()) draw();
  return true;
}

// ---- The odds -----------------------------------------------------------------------

async function deal() {
  let saved = [];
  try {
    saved = (await opts.savedTrades()) ?? [];
  } catch {
    saved = [];
  }
  const mine = M.S.acc?.closed ?? [];
  const record = [...saved.filter((r) => r && r.session !== "this one" && !r.real && !r.imported), ...mine].sort((a, b) => a.closeTime - b.closeTime);
  const w = M.watch;
  const got = P.odds(record, M.rules, {
    runs: 200,
    seed: 7,
    balance: w ? w.initial : M.size,
    phaseAt: w ? w.phase : 0,
    worstOf: worstFunction(record, valueOf),
  });
  M.odds = got ?? "thin";
  draw();
}

// ---- Drawing ------------------------------------------------------------------------

function soon() {
  if (frame) return;
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 16));
  frame = raf(() => {
    frame = 0;
    draw();
  });
}

function ruleLine(r) {
  const p = r.phases[0];
  const parts = [];
  if (p.target > 0) parts.push(`${t("Profit target")} ${pct(p.target)}`);
  if (r.dailyLoss.percent > 0)
    parts.push(`${t("Daily loss")} ${pct(r.dailyLoss.percent)} ${t(r.dailyLoss.of === "initialBalance" ? "of the opening balance" : "of the day's opening balance")}`);
  if (r.maxLoss.percent > 0) parts.push(`${t("Overall loss")} ${pct(r.maxLoss.percent)} ${t(r.maxLoss.trailing ? "trailing" : "fixed")}`);
  if (p.minDays > 0) parts.push(tf(p.minDays === 1 ? "at least {n} day in it" : "at least {n} days in it", { n: n(p.minDays) }));
  if (p.days > 0) parts.push(tf(p.days === 1 ? "{n} day to do it in" : "{n} days to do it in", { n: n(p.days) }));
  if (r.floating) parts.push(`${t("Floating risk")} ${pct(r.floating.percent)}`);
  const mark = editedMark(r);
  if (mark) parts.push(mark);
  return parts.map(escapeHtml).join(" · ");
}

function editedMark(r) {
  if (M.edited) return t("edited by you");
  if (r.checked) return tf("rules checked {when}", { when: checkedWhen(r.checked, lang()) });
  return "";
}

function barHtml(label, allow, left, figure, note, tone) {
  const u = usedOf(allow, left);
  return `<div class="pr-bar ${tone ?? u.tone}"><b>${escapeHtml(t(label))}</b><div class="pr-fill"><i style="width:${u.used.toFixed(1)}%"></i></div><span data-raw>${escapeHtml(figure)}</span><small data-raw>${escapeHtml(note)}</small></div>`;
}

const toLine = (left) => (left < 0 ? `${money(-left)} ${t("past the line")}` : `${money(left)} ${t("to the line")}`);

function runHtml() {
  const w = M.watch;
  const acc = M.S.acc;
  const r = P.read(w, acc);
  const [head, sentence, vals] = verdictOf(r, { open: acc?.open.length ?? 0 });
  const vv = "n" in vals ? { n: inWords(vals.n) } : vals;
  const out = [`<p class="pr-verdict ${r.state}" data-raw>${escapeHtml(t(head))} <span class="figs">${escapeHtml(money(r.profit, true))}</span></p><p data-raw>${escapeHtml(tf(sentence, vv))}</p>`];
  if (r.state === "passed") {
    out.push(`<div class="pr-ended"><p data-raw>${escapeHtml(tf(r.days === 1 ? "Through on {when}, after {n} day in it." : "Through on {when}, after {n} days in it.", { when: momentText(r.endedAt, lang()), n: inWords(r.days) }))}</p>`);
    if (r.phase + 1 < r.phases) out.push(`<button class="primary" data-do="next">${escapeHtml(tf("Start phase {n}", { n: inWords(r.phase + 2) }))}</button>`);
    out.push(closeButton() + `</div>`);
  } else if (r.state === "failed") {
    const b = r.breach;
    out.push(`<div class="pr-ended"><p data-raw>${escapeHtml(tf("{when}, with the account at {equity}.", { when: momentText(b.at, lang()), equity: money(b.equity) }))}</p>`);
    if (b.rule === "daily" || b.rule === "maxloss") {
      const line = Number.isFinite(b.line) && b.line ? b.line : b.rule === "daily" ? r.dayFloor : r.maxFloor;
      out.push(`<p data-raw>${escapeHtml(tf("The line was {line}, so you went {past} past it.", { line: money(line), past: money(Math.abs(line - b.equity)) }))}</p>`);
    }
    out.push(`<p data-raw>${escapeHtml(tf(r.days === 1 ? "You had been in it {n} day." : "You had been in it {n} days.", { n: inWords(r.days) }))}</p>`);
    out.push(`<button class="primary" data-do="again">${escapeHtml(t("Try it again"))}</button>${closeButton()}</div>`);
  }
  if (r.target > 0) {
    const fill = Math.max(0, (r.profit / r.target) * 100);
    out.push(
      `<div class="pr-bar good"><b>${escapeHtml(t("Profit target"))}</b><div class="pr-fill"><i style="width:${Math.min(100, fill).toFixed(1)}%"></i></div><span data-raw>${escapeHtml(`${money(r.profit, true)} / ${money(r.target)}`)}</span><small data-raw>${escapeHtml(tf("{n} of the way", { n: pct(fill / 100) }))}</small></div>`,
    );
  }
  if (w.rules.dailyLoss.percent > 0) out.push(barHtml("Today's loss", r.dayAllow, r.dayLeft, toLine(r.dayLeft), tf("lowest today {n}", { n: money(r.dayLow) })));
  if (w.rules.maxLoss.percent > 0) out.push(barHtml("Overall loss", r.maxAllow, r.maxLeft, toLine(r.maxLeft), tf("your lowest was {n}", { n: money(r.lowEquity) })));
  if (w.rules.floating) {
    const fill = r.floatingCap > 0 ? (r.floating / r.floatingCap) * 100 : 0;
    const note = r.naked > 0 ? tf("{n} open with no stop, which cannot be counted", { n: n(r.naked) }) : tf("{n} on the table now", { n: money(r.floating) });
    out.push(barHtml("Floating risk", r.floatingCap, r.floatingCap - r.floating, toLine(r.floatingLeft), note, fill > 70 ? "bad" : "warn"));
  }
  const chips = [];
  const phase = w.rules.phases[w.phase] ?? w.rules.phases[0];
  if (phase.minDays > 0) chips.push(`${r.days >= phase.minDays ? "✓" : "!"} ${t("Days in it")} ${n(r.days)}/${n(phase.minDays)}`);
  if (phase.days > 0 && Number.isFinite(r.daysLeft)) chips.push(tf(r.daysLeft === 1 ? "{n} day left" : "{n} days left", { n: n(r.daysLeft) }));
  chips.push(w.rules.weekend ? `✓ ${t("Holding over the weekend is allowed")}` : `✓ ${t("Nothing may be held over the weekend")}`);
  if (w.rules.newsMinutes > 0) chips.push(`? ${tf("No trading {n} minutes either side of news. We cannot check this for dates the calendar has no record of.", { n: n(w.rules.newsMinutes) })}`);
  if (!(w.rules.consistency > 0)) chips.push(`– ${t("No consistency rule on this one")}`);
  if (r.newsHits > 0) chips.push(`! ${tf("{n} trades inside a news window", { n: n(r.newsHits) })}`);
  out.push(`<div class="pr-chips">${chips.map((c) => `<span data-raw>${escapeHtml(c)}</span>`).join("")}</div>`);
  return out.join("");
}

function closeButton() {
  const held = M.watch?.before && !M.watch.before.terms && M.watch.before.account;
  return `<button class="chip" data-do="stop">${escapeHtml(t(held ? "Close it and go back to your own session" : "Close the challenge"))}</button>`;
}

function oddsHtml() {
  const o = M.odds;
  if (!o) return `<div class="pr-odds"><button class="chip" data-do="deal">${escapeHtml(t("Deal this trading again"))}</button><p class="pr-say">${escapeHtml(t("Takes the days you actually traded, deals them into other orders, and runs these same rules over each one."))}</p></div>`;
  if (o === "thin") return `<div class="pr-odds"><p class="pr-say">${escapeHtml(t("There are not enough days of trading to deal from yet. Three is the least."))}</p></div>`;
  const rows = [
    ["pass", "Passed"],
    ["daily", "Hit the daily line"],
    ["maxloss", "Hit the overall line"],
    ["consistency", "Failed on consistency"],
    ["time", "Ran out of days"],
  ]
    .filter(([k]) => o.why[k] > 0)
    .map(([k, label]) => barHtml(label, 1, 1 - o.why[k] / o.runs, pct(o.why[k] / o.runs, 0), "", "good"));
  // whole percentages, in the digits of the sentence they stand in
  const share = pct(o.pass, 0);
  const reached = o.median > 0 ? tf("of them reached the target, in {n} days at the middle", { n: n(o.median) }) : t("of them reached the target");
  const notes = [];
  if (!o.priced) notes.push(t("Read on closed trades only: these runs cannot see a floating loss that touched a line and came back, so the real number is lower than this one."));
  if (M.rules.floating || !M.rules.weekend) notes.push(t("These runs leave out the floating-risk and weekend rules: days of closed trades cannot show them."));
  return `<div class="pr-odds"><b>${escapeHtml(t("The same trading, dealt again"))}</b><p data-raw class="pr-say">${escapeHtml(tf("{runs} runs, from the {days} days you have traded", { runs: n(o.runs), days: n(o.from) }))}</p><p data-raw><b>${escapeHtml(share)}</b> ${escapeHtml(reached)}</p>${rows.join("")}${notes.map((x) => `<p class="pr-say">${escapeHtml(x)}</p>`).join("")}<button class="chip" data-do="deal">${escapeHtml(t("Again"))}</button></div>`;
}

function rulesHtml() {
  const f = formOf(M.rules);
  const opt = (v, label, cur) => `<option value="${v}"${v === cur ? " selected" : ""}>${escapeHtml(t(label))}</option>`;
  return (
    `<div class="pr-form">${FIELDS.map(([k, label]) => `<label for="pf-${k}">${escapeHtml(t(label))}</label><input id="pf-${k}" type="number" step="any" value="${f[k]}">`).join("")}` +
    `<label>${escapeHtml(t("Summer time on the firm's clock"))}</label><select id="pf-summer">${opt("", "None, the same offset all year", f.summer)}${opt("eu", "An hour ahead in summer, on the European calendar", f.summer)}${opt("us", "An hour ahead in summer, on the American calendar", f.summer)}</select>` +
    `<label>${escapeHtml(t("What the daily loss is measured from"))}</label><select id="pf-dailyOf">${opt("dayStartBalance", "the balance the day opened with", f.dailyOf)}${opt("initialBalance", "the balance the challenge opened with", f.dailyOf)}</select>` +
    `<p class="pr-warn" id="pf-warn"${dailyWarns(f.daily, f.max) ? "" : " hidden"}>${escapeHtml(t(SAID.warnDaily))}</p>` +
    `<label>${escapeHtml(t("What the floating-risk rule counts"))}</label><select id="pf-floatMode">${opt("loss", "how far under water the open trades are", f.floatMode)}${opt("risk", "what the stops would cost if they all hit", f.floatMode)}</select>` +
    `<label><input type="checkbox" id="pf-trailing"${f.trailing ? " checked" : ""}> ${escapeHtml(t("The overall line follows the highest the account has been"))}</label><span></span></div>` +
    `<div class="ch-buttons"><button class="primary" data-do="use">${escapeHtml(t("Use these"))}</button><button class="chip" data-do="saveset">${escapeHtml(t("Save with a name"))}</button><button class="chip" data-do="copy" title="${escapeHtml(t("Copy these rules as a line of text, to send to somebody"))}">${escapeHtml(t("Copy"))}</button><button class="chip" data-do="paste">${escapeHtml(t("Paste"))}</button></div>`
  );
}

function readForm() {
  const v = (id) => byId(`pf-${id}`);
  const form = {};
  for (const [k] of FIELDS) form[k] = v(k)?.value;
  form.summer = v("summer")?.value ?? "";
  form.dailyOf = v("dailyOf")?.value;
  form.floatMode = v("floatMode")?.value;
  form.trailing = Boolean(v("trailing")?.checked);
  M.rules = rulesOfForm(form, M.rules, M.size);
  M.edited = true;
}

export function draw() {
  const box = sheet()?.querySelector(".sheet > div");
  if (!box || !M.rules) return;
  const w = M.watch;
  const acc = M.S?.acc;
  const sets = readSets(globalThis.localStorage);
  const profiles = M.book.presets
    .map((p) => {
      const name = p.firm ? t(p.firm) : t(SAID.ownRules);
      const label = p.plan ? `${name} · ${p.plan}` : name;
      return `<option value="${escapeHtml(p.id)}"${p.id === M.presetId ? " selected" : ""}>${escapeHtml(label)}</option>`;
    })
    .concat(sets.map((s) => `<option value="saved:${escapeHtml(s.name)}"${"saved:" + s.name === M.presetId ? " selected" : ""}>${escapeHtml(s.name)}</option>`));
  const sizes = M.book.sizes.map((s) => `<option value="${s}"${s === M.size ? " selected" : ""}>${escapeHtml(money(s))}</option>`);
  const dis = w ? ` disabled title="${escapeHtml(t(SAID.endFirst))}"` : "";
  const head = [`<div class="pr-tabs"><button data-tab="run" class="${M.tab === "run" ? "on" : ""}">${escapeHtml(t("The challenge"))}</button><button data-tab="rules" class="${M.tab === "rules" ? "on" : ""}">${escapeHtml(t("Rules"))}</button></div>`];
  head.push(`<div class="pr-head"><label>${escapeHtml(t("Rule profile"))}<select id="prProfile"${dis}>${profiles.join("")}</select></label><label>${escapeHtml(t("Account"))}<select id="prSize"${dis}>${sizes.join("")}</select></label>`);
  if (M.tab === "rules") head.push(`<span class="pr-say" data-raw>${escapeHtml(editedMark(M.rules))}</span>`);
  else {
    if (M.rules.phases.length > 1) head.push(`<span class="pr-say" data-raw>${escapeHtml(t("Phase"))} ${n((w?.phase ?? 0) + 1)}/${n(M.rules.phases.length)}</span>`);
    const held = w?.before && !w.before.terms && w.before.account && acc;
    head.push(`<button class="${w ? "chip" : "primary"}" data-do="${w ? "stop" : "start"}">${escapeHtml(t(!w ? "Start" : held ? "End it and go back" : "End it"))}</button>`);
  }
  head.push(`</div>`);
  const parts = [head.join("")];
  if (M.tab === "rules") parts.push(rulesHtml());
  else {
    if (!w && acc && Math.round(acc.balance) !== Math.round(M.size)) {
      parts.push(`<p class="pr-say" data-raw>${escapeHtml(tf("This account holds {now}. Starting opens a fresh {want} one; your own session is kept and comes back when the challenge ends.", { now: iso(money(acc.balance)), want: iso(money(M.size)) }))}</p>`);
    }
    parts.push(`<p class="pr-line" data-raw>${ruleLine(M.rules)}</p>`);
    if (!w) {
      parts.push(`<p class="pr-say">${escapeHtml(t("Trade the replay under these rules and see how far you get. Nothing here is sent anywhere, and nothing is a certificate."))}</p>`);
      // Start opens a fresh account of the chosen size, whatever this one holds.
      parts.push(`<p class="pr-say" data-raw>${escapeHtml(tf("It starts from where the replay is now, on a fresh account of {size}. The rules are read every quote inside the bar, not just at its close, which is where people really lose these.", { size: iso(money(M.size)) }))}</p>`);
    } else parts.push(runHtml());
    parts.push(oddsHtml());
  }
  box.innerHTML = parts.join("");
  const on = (what, fn) => box.querySelectorAll(`[data-do="${what}"]`).forEach((b) => (b.onclick = fn));
  box.querySelectorAll("[data-tab]").forEach((b) => (b.onclick = () => ((M.tab = b.dataset.tab), draw())));
  const prof = box.querySelector("#prProfile");
  if (prof) prof.onchange = () => (pick(prof.value), draw());
  const size = box.querySelector("#prSize");
  if (size) size.onchange = () => (setSize(Number(size.value)), draw());
  on("start", () => begin());
  on("stop", () => stop());
  on("again", () => begin());
  on("next", () => nextPhase());
  on("deal", () => deal());
  on("use", () => useThese());
  on("saveset", () => saveSet());
  on("copy", () => copyLine());
  on("paste", () => paste());
  const warn = () => {
    const wn = box.querySelector("#pf-warn");
    if (wn) wn.hidden = !dailyWarns(byId("pf-daily")?.value, byId("pf-max")?.value);
  };
  for (const id of ["pf-daily", "pf-max"]) {
    const f = box.querySelector(`#${id}`);
    if (f) f.oninput = warn;
  }
  translate(sheet());
}

// ---- The rules tab's buttons -------------------------------------------------------

function useThese() {
  if (running()) return refuse(SAID.endFirst);
  readForm();
  M.odds = null;
  M.tab = "run";
  draw();
}

async function saveSet() {
  const name = await ask.text({ title: t(SAID.nameQ), ok: t(SAID.saveThem), cancel: t(SAID.neverMind) });
  const trimmed = String(name ?? "").trim();
  if (!trimmed) return;
  readForm();
  writeSets(globalThis.localStorage, withSet(readSets(globalThis.localStorage), trimmed, M.rules));
  M.presetId = "saved:" + trimmed;
  M.edited = false;
  say(tf(SAID.savedAs, { name: `\u2068${trimmed}\u2069` }));
  draw();
}

async function copyLine() {
  readForm();
  const line = lineOf(M.rules);
  try {
    await globalThis.navigator.clipboard.writeText(line);
    say(t(SAID.copied));
  } catch {
    await ask.text({ title: t(SAID.copyQ), body: t(SAID.copyBody), value: line, ok: t(SAID.done), cancel: t(SAID.neverMind) });
  }
  draw();
}

async function paste() {
  if (running()) return refuse(SAID.endFirst);
  const text = await ask.text({ title: t(SAID.pasteQ), ok: t(SAID.readIt), cancel: t(SAID.neverMind) });
  if (text === null) return;
  const got = readLine(text);
  if (!got) return refuse(SAID.notRules);
  M.rules = P.normalise({ ...got, balance: M.size });
  M.edited = true;
  M.odds = null;
  say(t(SAID.inForce));
  draw();
}
