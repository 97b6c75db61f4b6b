// The lab's "Against your trading" tab: the saved sessions to choose from,
// and the chosen rule run over the stretch a session was traded on by hand,
// through an account set up as that session's was, compared with the
// trader's own trades.

import { t, tf } from "../core/i18n.js";
import { api } from "../core/data.js";
import { tfSeconds } from "../core/timeframes.js";
import { Account } from "../trade/sim.js";
import { positions } from "../journal/journal.js";
import { backtest } from "./backtest.js";
import { compare, readable } from "./against.js";
import { pageBars, crossRates, costsText } from "./labrules.js";
import {
  VERSUS_SAID as S,
  WARM_UP,
  FEWEST,
  closedRows,
  stretchOf,
  versusOptions,
  theirsFrom,
  middleSpread,
  sessionLabel,
  comparisonView,
} from "./versusrules.js";
import { typicalSpread } from "../trade/sim.js";

let lab = null;
const byId = (id) => globalThis.document.getElementById(id);

function el(tag, cls, text) {
  const node = globalThis.document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Refills the list of saved sessions, keeping the chosen one when still there.
export async function refreshSessions() {
  const list = byId("vsSession");
  if (!list) return;
  const was = list.value;
  const option = (value, text) => Object.assign(el("option", "", text), { value });
  let answer;
  try {
    answer = await api.sessions();
  } catch {
    list.replaceChildren(option("", t(S.unread)));
    return;
  }
  const rows = Array.isArray(answer?.sessions) ? answer.sessions : [];
  if (!rows.length) {
    list.replaceChildren(option("", t(S.none)));
    return;
  }
  list.replaceChildren(...rows.map((row) => option(String(row?.name ?? ""), sessionLabel(row))));
  if (rows.some((row) => String(row?.name) === was)) list.value = was;
}

// Selects a session by name in the list (after it was kept from here).
export function selectSession(name) {
  const list = byId("vsSession");
  if (list && [...list.options].some((o) => o.value === name)) list.value = name;
}

// The comparison, run inside the lab's guard: it throws the refusals.
export async function runVersus(out) {
  const chosen = lab.chosen();
  if (!chosen) throw new Error(S.noStrategy);
  const name = byId("vsSession")?.value || "";
  if (!name) throw new Error(S.noSession);
  lab.note(out, S.loading);
  const record = await api.loadSession(name);
  const account = record?.account ?? {};
  const mine = positions(closedRows(account));
  if (!mine.length) throw new Error(S.noClosed);
  const symbol = String(account.symbol ?? record?.symbol ?? "");
  const inst = (lab.host().instruments || []).find((r) => r.symbol === symbol);
  if (!inst) throw new Error(tf(S.notHere, { symbol }));
  const { first, last } = stretchOf(mine);
  const frame = byId("labTf")?.value || "H1";
  const seconds = tfSeconds(frame);
  const warm = WARM_UP * (seconds > 0 ? seconds : 3600);
  lab.note(out, tf(S.reading, { symbol }));
  const fetchPage = (sym, tfName, o) => api.bars(sym, tfName, o);
  const rows = await pageBars(fetchPage, symbol, frame, first - warm, last);
  if (rows.length < FEWEST) throw new Error(S.tooFew);
  const cross = await crossRates(inst, rows[0].t, rows[rows.length - 1].t, { instruments: lab.host().instruments, fetchPage });
  if (cross && cross.error) throw new Error(cross.error);
  let funding = null;
  if (inst.market === "perp") {
    try {
      const got = await api.funding(symbol);
      funding = Array.isArray(got?.stamps) ? got.stamps : null;
    } catch {
      funding = null;
    }
  }
  const options = versusOptions(account.settings, inst, mine, {
    maxOpen: byId("labPyramid")?.value,
    reverse: byId("labReverse")?.checked,
    rates: cross ? cross.rates : null,
    funding,
  });
  lab.note(out, tf(S.running, { n: rows.length.toLocaleString("en-US") }));
  await lab.frame();
  const result = backtest(chosen, lab.params(), rows, inst, options);
  const theirs = theirsFrom(result.trades, first);
  const cmp = compare(mine, theirs);
  const judged = readable(cmp);
  const middle = inst.has_spread ? middleSpread(rows, first, last) : null;
  const coin = new Account(inst, { currency: options.currency }).countsInCoin;
  const view = comparisonView(cmp, judged, {
    symbol,
    name,
    tf: frame,
    lots: options.lots,
    spread: middle ?? options.spread + typicalSpread(inst),
    commission: options.commission,
    coin,
  });
  show(out, view, costsText(inst, options));
}

function show(out, view, costs = "") {
  const head = el("div", view.head.error ? "joberr" : "jobnote");
  head.innerHTML = view.head.html;
  if (costs) head.append(globalThis.document.createElement("br"), costs);
  const parts = [head];
  for (const b of view.blocks) {
    if (b.rule) parts.push(el("hr", "vsrule"));
    const block = el("section", "vsblock");
    block.append(el("h4", "", b.heading), el("p", "sub", b.lead));
    const grid = el("div", "vsgrid");
    for (const r of b.rows) {
      grid.append(el("span", "", r.label));
      grid.append(el("b", r.cls || "", r.value));
    }
    block.append(grid);
    parts.push(block);
  }
  out.replaceChildren(...parts);
}

// `hands`: {chosen, params, host, note, frame}.
export function attachVersus(hands) {
  lab = hands;
}
