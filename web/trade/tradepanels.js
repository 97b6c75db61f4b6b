// The trade panels: the dock under the chart with its open trades, waiting
// orders, closed trades (their tags and notes) and the report with its
// equity curve, the count on the open tab, and the modify dialog of an open
// trade.
//
// All figures are those of the moment on the chart. A list is rebuilt only
// when its signature changes; the open table otherwise rewrites its changing
// cells, and a cell whose markup would not change is not written at all.
// The redraw of the whole view (trading.js) stands above this module and
// draws the panels each time; a change made here asks for it through the
// page hook `up.render`, which the entry hands down.

import { whenBuilt } from "../core/notyet.js";
import { S } from "../chart/state.js";
import { t, tf, language } from "../core/i18n.js";
import { escapeHtml, faNum, figs, fixed, fixedTone, ltr, pct as fmtPct } from "../core/fmt.js";
import { toast, nothingYet, retranslate, token } from "../core/dom.js";
import { text as askText } from "../widgets/ask.js";
import { clockDate, clockTime } from "../core/tz.js";
import { moneyText, priceText, storedOf, unitOf } from "./switching.js";
import { handsBusy, seam, backToPresent } from "../replay/clock.js";
import { up } from "../core/hooks.js";
import { closeOne, closeHalf } from "./orders.js";
import { countPositions, partsOf } from "./positions.js";
import { fillDataWindow, renderChartTrade } from "./ticketui.js";
import { fitReport } from "./reportfit.js";
import { tagText, halfOf, holdParts, openAtMoment, waitingAtMoment, openSignature, pendingSignature, closedSignature, rMultiple, excursionText } from "./tradeview.js";

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const money = (v) => moneyText(v, S.acc);

const PANEL_NAMES = ["open", "pending", "closed", "stats"];
const CLOSED_SHOWN = 300;
const DASH = "\u2014";
const MINUS = "\u2212";

const panels = {
  tab: "open",
  box: null, // name -> the panel's element
  sig: { open: null, pending: null, closed: null },
  seen: new Set(), // tickets shown in the open table at the last redraw
  acc: null,
};
const shownMarkup = new WeakMap();

let openCount = -1;
let closable = 0;

// The open tab's count blinks when the number of trades open at the moment
// on the chart changed; the close-all buttons follow the trades still open.
export function countOpen(acc) {
  const { all: open, now } = openAtMoment(acc);
  closable = now;
  const cnt = byId("cntOpen");
  if (cnt) {
    if (openCount !== -1 && open !== openCount) {
      cnt.classList.remove("blink");
      void cnt.offsetWidth;
      cnt.classList.add("blink");
    }
  }
  openCount = open;
  showCloseRow();
}

// The close-all buttons stand over the open trades, while there are some.
function showCloseRow() {
  byId("closeRow")?.toggleAttribute("hidden", !(closable > 0) || panels.tab !== "open");
}

// Writes markup into an element unless it already shows exactly that.
function put(el, html) {
  if (!el || shownMarkup.get(el) === html) return;
  el.innerHTML = html;
  shownMarkup.set(el, html);
}

const priceOf = (stored) => priceText(stored, S.inst);
const tone = (v) => (v > 0 ? "up" : v < 0 ? "down" : "");
const moneyTone = (v) => (money(v).startsWith("-") ? "down" : /[1-9]/.test(money(v)) ? "up" : "");
const cryptoShown = () => S.inst?.group === "crypto";
const lvl = (v) => (v > 0 ? priceOf(v) : DASH);
const moment = (at) => (S.blind ? DASH : `${clockTime(at)} <span class="second">${clockDate(at)}</span>`);
const tip = (text) => escapeHtml(t(text));

// A coin amount: 4 decimals from 1 up, 8 below, trailing zeros dropped.
function coinAmount(v) {
  if (!v) return "0";
  const text = Math.abs(v) >= 1 ? v.toFixed(4) : v.toFixed(8);
  return text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
}

// An order kind or close reason as lists show it: translated, and upper-cased
// when it holds Latin letters.
function wordShown(word) {
  const said = t(String(word || "").toLowerCase());
  return /[A-Za-z]/.test(said) ? said.toUpperCase() : said;
}

// "BUY 0.10", or on crypto "LONG 0.5 BTC".
function sideAndSize(p) {
  const acc = S.acc;
  if (cryptoShown()) {
    const coin = acc?.baseCoin || "";
    return `${t(p.side > 0 ? "LONG" : "SHORT")} ${coinAmount(p.lots * (S.inst?.contract || 1))} ${escapeHtml(coin)}`.trim();
  }
  return `${t(p.side > 0 ? "BUY" : "SELL")} ${p.lots.toFixed(2)}`;
}

// Builds the four panels once and wires the tabs.
function panelBoxes() {
  if (panels.box) return panels.box;
  const body = byId("dockBody");
  if (!body) return null;
  panels.box = {};
  for (const name of PANEL_NAMES) {
    const box = globalThis.document.createElement("div");
    box.className = "tpanel";
    box.dataset.panel = name;
    box.hidden = name !== panels.tab;
    body.append(box);
    panels.box[name] = box;
  }
  for (const tab of globalThis.document.querySelectorAll("#dockHead .tab[data-tab]")) {
    tab.addEventListener("click", () => showTab(tab.dataset.tab));
  }
  body.addEventListener("click", panelClick);
  return panels.box;
}

// Marks a tab and shows only its panel; the report is built afresh.
export function showTab(name) {
  if (!PANEL_NAMES.includes(name)) return;
  panels.tab = name;
  for (const tab of globalThis.document.querySelectorAll("#dockHead .tab[data-tab]")) tab.classList.toggle("on", tab.dataset.tab === name);
  const boxes = panelBoxes();
  if (!boxes) return;
  for (const [n, box] of Object.entries(boxes)) box.hidden = n !== name;
  showCloseRow();
  if (name === "stats") renderStats();
}

// The panels' part of the redraw: the modify dialog of a trade closed
// meanwhile shuts, the data window shows the last bar unless the pointer is
// over one, the strip and the counts are redrawn, then the lists.
export function renderPanels() {
  const acc = S.acc;
  if (S.editing && acc && !acc.open.includes(S.editing) && modifyShown()) {
    shutModify();
    toast("This trade has already closed.", 0, "refuse");
  }
  if (!S.lastHover) whenBuilt(fillDataWindow, null);
  whenBuilt(renderChartTrade);
  const boxes = panelBoxes();
  if (!boxes) return;
  if (panels.acc !== acc) {
    panels.acc = acc;
    panels.sig = { open: null, pending: null, closed: null };
    panels.seen = new Set();
  }
  const count = (id, n) => put(byId(id), escapeHtml(faNum(n)));
  count("cntOpen", openAtMoment(acc).all);
  count("cntPending", waitingAtMoment(acc).length);
  count("cntClosed", acc ? countPositions(acc.closed) : 0);
  renderOpen(boxes.open, acc);
  renderPending(boxes.pending, acc);
  renderClosed(boxes.closed, acc);
  if (panels.tab === "stats") renderStats();
}

// ---- Open trades ---------------------------------------------------------------------

function openColumns() {
  const crypto = cryptoShown();
  const spot = Boolean(S.acc?.isSpot);
  const perp = Boolean(S.acc?.isPerp);
  const cols = [
    ["col-sym", "Symbol"],
    ["col-vol", crypto ? "Size" : "Volume"],
    ["col-time", "Entry time"],
    ["col-entry", "Entry price"],
  ];
  if (crypto) cols.push(["col-liq", "Liq \u2248"]);
  cols.push(["col-now", crypto ? "Mark" : "Current price"], ["col-sl", "SL"], ["col-tp", "TP"], ["col-pct", crypto ? "ROE" : "%"]);
  if (!spot) cols.push(["col-swap", perp ? "Funding" : "Swap"]);
  cols.push(["col-profit", crypto ? "uPnL" : "Profit"], ["col-act", ""]);
  return cols;
}

// The changing figures of one open trade, as cell markup by column.
function openFigures(acc, p) {
  const later = acc.opensLater(p);
  const levels = acc.levelsNow(p);
  const profit = acc.profitOf(p);
  const out = {
    "col-now": priceOf(p.side > 0 ? acc.bid : acc.ask),
    "col-sl": lvl(levels.sl),
    "col-tp": lvl(levels.tp),
    "col-swap": money(acc.swapAt(p)),
  };
  if (cryptoShown()) {
    const liq = acc.liqPriceOf(p);
    out["col-liq"] = liq > 0 ? priceOf(liq) : DASH;
  }
  let pct = null;
  if (!later) {
    if (cryptoShown()) {
      const base = p.spot ? p.lots * (S.inst?.contract || 1) * acc.toPrice(p.open) : p.margin;
      pct = base > 0 ? (profit / base) * 100 : null;
    } else {
      const balance = acc.balanceNow;
      pct = balance ? (profit / balance) * 100 : 0;
    }
  }
  out["col-pct"] = pct === null ? "" : `<span class="${fixedTone(pct, 2)}">${fixed(pct, 2, "+")}%</span>`;
  out["col-profit"] = later
    ? `<span class="later">${tip("opens later")}</span>`
    : `<b class="${moneyTone(profit)}">${money(profit)}</b>`;
  return out;
}

function openRow(acc, p, cols, fresh) {
  const figures = openFigures(acc, p);
  const fixedCells = {
    "col-sym": escapeHtml(p.symbol),
    "col-vol": `<span class="side ${p.side > 0 ? "buy" : "sell"}">${sideAndSize(p)}</span>`,
    "col-time": moment(p.openTime),
    "col-entry": priceOf(p.open),
    "col-act":
      `<button type="button" class="x" data-act="modify" title="${tip("Modify, partial close, break even")}">\u22EF</button>` +
      `<button type="button" class="x" data-act="half" title="${tip("Close half")}">\u00BD</button>` +
      `<button type="button" class="x" data-act="close" title="${tip("Close")}">\u2715</button>`,
  };
  const cells = cols.map(([c]) => `<td class="${c}">${fixedCells[c] ?? figures[c] ?? ""}</td>`).join("");
  return `<tr data-ticket="${p.ticket}"${fresh ? ' class="fresh"' : ""}>${cells}</tr>`;
}

// The note over the lists while the chart stands before the account's
// present, with the way back to it.
function momentNote(text) {
  return (
    `<p class="cnotice">${escapeHtml(text)} ` +
    `<button type="button" class="chip" data-act="present">${escapeHtml(t("Back to where you were"))}</button></p>`
  );
}

function renderOpen(box, acc) {
  const open = acc ? acc.open : [];
  const then = openAtMoment(acc).then;
  if (!open.length && !then) {
    panels.seen = new Set();
    panels.sig.open = "empty";
    put(box, nothingYet({ mark: "\u25A4", title: "No position open", said: "Buy or sell and it appears here, with what it is doing." }));
    return;
  }
  const sig = `${openSignature(open, S.blind)}|${cryptoShown() ? 1 : 0}|${then}`;
  if (sig !== panels.sig.open) {
    panels.sig.open = sig;
    // "more" only beside trades the table lists.
    const words = open.length ? [OPEN_THEN_ONE, OPEN_THEN] : [OPEN_THEN_ONLY_ONE, OPEN_THEN_ONLY];
    const note = then ? momentNote(tf(then === 1 ? words[0] : words[1], { n: faNum(then) })) : "";
    const cols = openColumns();
    const head = cols.map(([c, label]) => `<th class="${c}">${label ? escapeHtml(t(label)) : ""}</th>`).join("");
    const rows = open.map((p) => openRow(acc, p, cols, !panels.seen.has(p.ticket))).join("");
    put(box, note + (open.length ? `<table class="ttable topen"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>` : ""));
    panels.seen = new Set(open.map((p) => p.ticket));
    return;
  }
  const rows = box.querySelectorAll("tbody tr[data-ticket]");
  open.forEach((p, i) => {
    const row = rows[i];
    if (!row) return;
    row.classList.remove("fresh");
    const figures = openFigures(acc, p);
    for (const [c, html] of Object.entries(figures)) put(row.querySelector(`td.${c}`), html);
  });
}

// What the open tab says of the trades open at the moment that closed
// after it.
const OPEN_THEN_ONE = "1 more trade was open at this moment and closed after it. The account is shown as it stood then; that trade is in the Closed tab.";
const OPEN_THEN = "{n} more trades were open at this moment and closed after it. The account is shown as it stood then; those trades are in the Closed tab.";
const OPEN_THEN_ONLY_ONE = "A trade was open at this moment and closed after it. The account is shown as it stood then; that trade is in the Closed tab.";
const OPEN_THEN_ONLY = "{n} trades were open at this moment and closed after it. The account is shown as it stood then; those trades are in the Closed tab.";

// ---- Waiting orders -------------------------------------------------------------------

function renderPending(box, acc) {
  const list = waitingAtMoment(acc);
  if (!list.length) {
    panels.sig.pending = "empty";
    put(box, nothingYet({ mark: "\u25A4", title: "No order waiting", said: "An order placed away from the market waits here until its price." }));
    return;
  }
  const sig = pendingSignature(list, S.blind);
  if (sig === panels.sig.pending) return;
  panels.sig.pending = sig;
  const rows = list.map((o) => {
    const line = [];
    if (!S.blind) line.push(`${escapeHtml(t("placed"))} ${moment(o.placed)}`);
    if (o.sl > 0) line.push(`SL ${priceOf(o.sl)}`);
    if (o.tp > 0) line.push(`TP ${priceOf(o.tp)}`);
    if (o.reduceOnly) line.push(escapeHtml(t("Reduce position only")));
    const size = cryptoShown() ? `${coinAmount(o.lots * (S.inst?.contract || 1))} ${escapeHtml(S.acc?.baseCoin || "")}` : o.lots.toFixed(2);
    return (
      `<div class="prow" data-ticket="${o.ticket}">` +
      `<span class="side ${o.isBuy ? "buy" : "sell"}">${escapeHtml(wordShown(o.type))} ${size}</span>` +
      `<b class="mono">${priceOf(o.price)}</b>` +
      `<button type="button" class="x" data-act="cancel" title="${tip("Cancel")}">\u2715</button>` +
      `<div class="pline">${line.join(" \u00B7 ")}</div></div>`
    );
  });
  put(box, rows.join(""));
}

// ---- Closed trades ----------------------------------------------------------------------

// Heat and reach of a closed trade: in R with a risk, else in points.
function excursions(p) {
  if (!(p.mae > 0 || p.mfe > 0)) return "";
  // Points in Persian are the word, after the figure standing in its isolate.
  const say = (v, sign) => {
    const text = excursionText(v, p.risk, sign);
    return text.endsWith("p") && language() === "fa" ? tf("{n} pts", { n: figs(text.slice(0, -1)) }) : figs(text);
  };
  return (
    `<span class="cheat" title="${tip("How far it went against you, and how far your way")}">` +
    `${escapeHtml(t("Heat"))} ${say(p.mae, MINUS)} \u00B7 ${escapeHtml(t("Reach"))} ${say(p.mfe, "+")}</span>`
  );
}

function heldFor(p) {
  const [n, unit] = holdParts((p.closeTime - p.openTime) / 60);
  return `${faNum(n)}${unit === "d" ? t("d") : unit === "h" ? t("h") : t("min")}`;
}

function closedDetail(p) {
  const crypto = cryptoShown();
  const acc = S.acc;
  const contract = S.inst?.contract || 1;
  const rows = [
    ["Ticket", `#${p.ticket}`],
    ["Symbol", escapeHtml(p.symbol)],
    ["Side", escapeHtml(t(crypto ? (p.side > 0 ? "Long" : "Short") : p.side > 0 ? "Buy" : "Sell"))],
    crypto
      ? ["Quantity", `${coinAmount(p.lots * contract)} ${escapeHtml(acc?.baseCoin || "")}`]
      : ["Volume", escapeHtml(tf("{n} lots", { n: p.lots.toFixed(2) }))],
    ["Entry price", priceOf(p.open)],
    ["Exit price", priceOf(p.close)],
    ["Stop loss", lvl(p.sl)],
    ["Take profit", lvl(p.tp)],
    ["Opened", moment(p.openTime)],
    ["Closed", moment(p.closeTime)],
    ["Held for", heldFor(p)],
    ["Closed by", escapeHtml(wordShown(p.reason))],
    ["Commission", money(-p.commission)],
    ["Swap", money(p.swap)],
  ];
  if (crypto) {
    const quote = String(S.inst?.quote || "").toUpperCase();
    const notional = p.lots * contract * acc.toPrice(p.open);
    const coinQuote = ["BTC", "ETH", "BNB", "TRX", "XRP", "DOT", "SOL", "DOGE"].includes(quote);
    const said = coinQuote ? coinAmount(notional) : notional.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    rows.push(["Notional", `${said} ${escapeHtml(quote)}`]);
    const base = p.spot ? notional : p.margin;
    rows.push(["ROE", base > 0 ? `${fixed((p.profit / base) * 100, 2, "+")}%` : DASH]);
  }
  rows.push(["Net P/L", `<b class="${moneyTone(p.profit)}">${money(p.profit)}</b>`]);
  const r = rMultiple(p);
  if (r !== null) rows.push(["R multiple", fixed(r, 2, "+")]);
  rows.push(["Against you", `${faNum(Math.round(p.mae))} ${escapeHtml(t("pts"))}`], ["In favour", `${faNum(Math.round(p.mfe))} ${escapeHtml(t("pts"))}`]);
  return `<div class="cgrid">${rows.map(([k, v]) => `<span>${escapeHtml(t(k))}</span><b>${v}</b>`).join("")}</div>`;
}

// The piece of a position closed in parts: "part 1 of 2"; empty for a
// position closed at once.
export function partText(part) {
  return part && part.of > 1 ? tf("part {at} of {of}", { at: faNum(part.at), of: faNum(part.of) }) : "";
}

function closedRow(p, i, later, part) {
  const open = S.jClosedOpen === i;
  const piece = partText(part);
  const when = S.blind ? "" : ` \u00B7 ${figs(`${clockDate(p.closeTime)} ${clockTime(p.closeTime)}`)}`;
  const heat = excursions(p);
  const tag = p.tag
    ? `<div class="ctag"><span class="chip">#<span data-raw></span></span><button type="button" class="x" data-act="untag" title="${tip("Remove tag")}">\u2715</button></div>`
    : "";
  const note = p.note
    ? `<div class="cnote"><span data-raw></span><button type="button" class="x" data-act="unnote" title="${tip("Remove note")}">\u2715</button></div>`
    : "";
  return (
    `<div class="crow ${moneyTone(p.profit) || "flat"}${later ? " later" : ""}" data-i="${i}">` +
    `<div class="chead"><span class="side ${p.side > 0 ? "buy" : "sell"}">${sideAndSize(p)}</span>` +
    `<b class="cpl">${money(p.profit)}</b>` +
    `<button type="button" class="x" data-act="detail" title="${tip("Full trade detail")}">${open ? "\u25BE" : "\u25B8"}</button>` +
    `<button type="button" class="x" data-act="again" title="${tip("Watch this trade again")}">\u21BA</button>` +
    `<button type="button" class="x" data-act="tag" title="${tip("Tag this setup")}">#</button>` +
    `<button type="button" class="x" data-act="note" title="${tip("Note")}">\u270E</button></div>` +
    `<div class="cline">${figs(`${priceOf(p.open)} \u2192 ${priceOf(p.close)}`)} \u00B7 ${escapeHtml(wordShown(p.reason))}${piece ? ` \u00B7 <span class="cpart">${escapeHtml(piece)}</span>` : ""}${when}${heat ? ` \u00B7 ${heat}` : ""}</div>` +
    tag +
    note +
    (open ? closedDetail(p) : "") +
    `</div>`
  );
}

const CLOSED_LATER_ONE = "1 of these trades closed after the moment on the chart. The account is shown as it stood then, and keeps every trade.";
const CLOSED_LATER = "{n} of these trades closed after the moment on the chart. The account is shown as it stood then, and keeps every trade.";

function renderClosed(box, acc) {
  const closed = acc ? acc.closed : [];
  if (!closed.length) {
    panels.sig.closed = "empty";
    put(box, nothingYet({ mark: "\u21BA", title: "Nothing closed yet", said: "Every trade you close lands here, with its picture and its reason." }));
    return;
  }
  const later = acc.closedLater();
  const laterTrades = countPositions(later);
  const sig = `${closedSignature(closed, S.blind, later.length)}|${S.jClosedOpen}`;
  if (sig === panels.sig.closed) return;
  panels.sig.closed = sig;
  const laterSet = new Set(later);
  const parts = [];
  if (laterTrades) {
    parts.push(momentNote(tf(laterTrades === 1 ? CLOSED_LATER_ONE : CLOSED_LATER, { n: faNum(laterTrades) })));
  }
  const from = Math.max(0, closed.length - CLOSED_SHOWN);
  const pieces = partsOf(closed);
  for (let i = closed.length - 1; i >= from; i--) parts.push(closedRow(closed[i], i, laterSet.has(closed[i]), pieces[i]));
  if (from > 0) {
    const all = closed.length.toLocaleString("en-US");
    parts.push(`<p class="cnotice">${escapeHtml(tf("The newest {n} of {all} closed trades are here. The journal has every one.", { n: faNum(CLOSED_SHOWN), all: faNum(all) }))}</p>`);
  }
  put(box, parts.join(""));
  // Tags and notes come back from saved runs: they are set as text.
  for (const row of box.querySelectorAll(".crow[data-i]")) {
    const p = closed[Number(row.dataset.i)];
    const tagAt = row.querySelector(".ctag [data-raw]");
    if (tagAt) tagAt.textContent = p.tag;
    const noteAt = row.querySelector(".cnote [data-raw]");
    if (noteAt) noteAt.textContent = p.note;
  }
  retranslate(box);
}

// Sets a note or a tag on every closed and open row of a ticket.
function markTicket(ticket, field, value) {
  const acc = S.acc;
  if (!acc) return;
  for (const r of [...acc.closed, ...acc.open]) if (r.ticket === ticket) r[field] = value;
  panels.sig.closed = null;
  up.render();
  whenBuilt(up.autosave);
}

function usedTags() {
  const acc = S.acc;
  const seen = new Set();
  for (const r of acc ? [...acc.closed, ...acc.open] : []) if (r.tag) seen.add(r.tag);
  return [...seen];
}

async function askNote(p) {
  const typed = await askText({
    title: t("Note for this trade"),
    body: t("Leave it empty to remove the note."),
    value: p.note || "",
    ok: t("Keep the note"),
    cancel: t("Never mind"),
  });
  if (typed === null) return;
  markTicket(p.ticket, "note", String(typed).trim());
}

async function askTag(p) {
  const typed = await askText({
    title: t("Which setup was this?"),
    body: t("Leave it empty to remove the setup."),
    value: p.tag || "",
    chips: usedTags(),
    chipsSay: t("Used so far:"),
    ok: t("Keep the setup"),
    cancel: t("Never mind"),
  });
  if (typed === null) return;
  markTicket(p.ticket, "tag", tagText(typed));
}

function closedAction(act, i) {
  const acc = S.acc;
  const p = acc?.closed[i];
  if (!p) return;
  if (act === "detail") {
    S.jClosedOpen = S.jClosedOpen === i ? null : i;
    renderClosed(panels.box.closed, acc);
  } else if (act === "again") {
    whenBuilt(up.replayTrade, p);
  } else if (act === "tag") {
    askTag(p);
  } else if (act === "note") {
    askNote(p);
  } else if (act === "untag") {
    markTicket(p.ticket, "tag", "");
  } else if (act === "unnote") {
    markTicket(p.ticket, "note", "");
  }
}

function panelClick(e) {
  const button = e.target.closest?.("button[data-act]");
  if (!button) return;
  const acc = S.acc;
  if (!acc) return;
  const act = button.dataset.act;
  if (act === "present") {
    backToPresent().then(
      () => up.render(),
      (e) => seam.fault(e),
    );
    return;
  }
  const closedRowEl = button.closest(".crow[data-i]");
  if (closedRowEl) {
    closedAction(act, Number(closedRowEl.dataset.i));
    return;
  }
  const ticket = Number(button.closest("[data-ticket]")?.dataset.ticket);
  if (act === "cancel") {
    const order = acc.pending.find((o) => o.ticket === ticket);
    if (order) acc.cancelOrder(order);
    up.render();
  } else if (act === "modify") openModify(ticket);
  else if (act === "half") whenBuilt(closeHalf, ticket);
  else if (act === "close") whenBuilt(closeOne, ticket);
}

// ---- The report ---------------------------------------------------------------------------

// A card of figures; its rows stand in one column until `fitReport` spreads
// them over as many as the dock's height needs and lays the cards out.
function card(title, rows) {
  // A figure without words (an amount, a signed percentage, "3 / 0") reads
  // left to right in a Persian card too; one with words keeps the card's
  // direction.
  const shown = (v) => (/[\u0620-\u064a\u0671-\u06d3]/.test(String(v)) ? v : figs(v));
  const body = rows.map(([k, v, cls]) => `<div class="rrow"><span>${escapeHtml(k)}</span><b${cls ? ` class="${cls}"` : ""}>${shown(v)}</b></div>`).join("");
  return `<section class="rcard"><h4>${escapeHtml(t(title))}</h4><div class="rgrid" style="--rrows: ${rows.length}">${body}</div></section>`;
}

function averageHold(minutes) {
  const [n, unit] = holdParts(minutes);
  return `${faNum(n)} ${t(unit === "d" ? "days" : unit === "h" ? "hours" : "minutes")}`;
}

function conversionNote(acc) {
  if (acc.approxFx) return tf("These figures are not converted yet. Until the rate for this day is here, {sym}\u2019s money is counted one for one as the account\u2019s.", { sym: acc.inst.symbol });
  if (acc.inCoin && acc.coinRate > 0) return tf("Converted to {unit} at the rates of the day being replayed.", { unit: unitOf(acc) });
  if (S.crossVia) return tf("Converted to US dollars at the {pair} rate of the day being replayed.", { pair: S.crossVia });
  return "";
}

// Every figure of the report is written in the interface's digits (money
// included), so no cell mixes Latin and Persian digits.
function reportCards(acc, s) {
  const money = (v) => faNum(moneyText(v, S.acc));
  const pf = s.profitFactor === Infinity ? "\u221E" : faNum(s.profitFactor.toFixed(2));
  const pct = (v) => fmtPct(v.toFixed(1));
  const pct1 = (v) => fmtPct(fixed(v, 1, "+"));
  const cards = [];
  cards.push(
    card("Result", [
      [t("Net profit"), `${money(s.net)} (${pct1(s.netPct)})`, moneyTone(s.net)],
      [t("Gross profit"), money(s.grossProfit)],
      [t("Gross loss"), money(-s.grossLoss)],
      [t("Profit factor"), pf],
      // The account's drawdown walks equity, open trades included; the
      // analysis' walks closed trades only, so each says which it is.
      [t("Max drawdown (equity)"), `${pct(s.maxDrawdown)} \u00B7 ${money(s.maxDrawdownAbs)}`],
    ]),
  );
  cards.push(
    card("Trades", [
      [t("Total"), faNum(s.trades)],
      [t("Won / lost"), `${faNum(s.wins)} / ${faNum(s.losses)}`],
      [t("Win rate"), pct(s.winRate)],
      [t("Expectancy"), money(s.expectancy), moneyTone(s.expectancy)],
      [t("Average win"), money(s.avgWin)],
      [t("Average loss"), money(-s.avgLoss)],
      [t("Payoff ratio"), s.payoff > 0 ? faNum(s.payoff.toFixed(2)) : DASH],
      [t("Best / worst"), `${money(s.best)} / ${money(s.worst)}`],
      [t("Longest run won / lost"), `${faNum(s.bestRun)} / ${faNum(s.worstRun)}`],
      [t("Average hold"), averageHold(s.avgHoldMinutes)],
    ]),
  );
  const share = (n, won) => tf("{n} ({pct}% won)", { n: faNum(n), pct: faNum(n ? ((won / n) * 100).toFixed(0) : "0") });
  cards.push(
    card("Direction", [
      [t("Long"), share(s.longs, s.longWins)],
      [t("Short"), share(s.shorts, s.shortWins)],
    ]),
  );
  cards.push(card("Closed by", Object.entries(s.byReason).map(([reason, n]) => [wordShown(reason), faNum(n)])));
  if (s.commission || s.swap) {
    cards.push(
      card("Costs", [
        [t("Commission"), money(-s.commission)],
        [t("Swap"), money(s.swap)],
      ]),
    );
  }
  const note = conversionNote(acc);
  if (note) cards.push(`<p class="rnote">${escapeHtml(note)}</p>`);
  const risked = acc.closedPositions().filter((p) => p.risk > 0);
  const ran = [
    [t("Against, on winners"), `${faNum(Math.round(s.maeOfWins))} ${t("pts")}`],
    [t("In favour, on losers"), `${faNum(Math.round(s.mfeOfLosses))} ${t("pts")}`],
  ];
  if (risked.length) {
    ran.push([t("Worst heat"), faNum(`${Math.max(...risked.map((p) => p.mae / p.risk)).toFixed(2)}R`)]);
    ran.push([t("Best reach"), faNum(`${Math.max(...risked.map((p) => p.mfe / p.risk)).toFixed(2)}R`)]);
  }
  if (s.capture !== null) ran.push([t("Captured of the best price"), fmtPct(Math.round(s.capture))]);
  cards.push(card("How far trades ran", ran));
  if (s.byTag.length > 1) {
    const head = ["Tag", "Trades", "Win", "Net", "Expectancy"].map((h) => `<th>${escapeHtml(t(h))}</th>`).join("");
    const rows = s.byTag
      .map(
        (g) =>
          `<tr><td data-raw>${escapeHtml(g.tag)}</td><td>${faNum(g.trades)}</td><td>${fmtPct(g.winRate.toFixed(0))}</td>` +
          `<td class="${moneyTone(g.net)}">${money(g.net)}</td><td>${money(g.expectancy)}</td></tr>`,
      )
      .join("");
    cards.push(`<section class="rcard rtags"><h4>${escapeHtml(t("By tag"))}</h4><table class="ttable"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table></section>`);
  }
  return cards.join("");
}

let curveWatch = null;

// The report tab, only while it is shown.
export function renderStats() {
  const box = panelBoxes()?.stats;
  if (!box || panels.tab !== "stats") return;
  const acc = S.acc;
  const s = acc ? acc.stats() : null;
  if (!s || !s.trades) {
    put(box, nothingYet({ mark: "\u2261", title: "No report yet", said: "Close a few trades and the figures and the equity curve fill in here." }));
    return;
  }
  put(box, `<div class="report"><div class="rcards">${reportCards(acc, s)}</div><canvas class="rcurve"></canvas></div>`);
  fitReport(box);
  const canvas = box.querySelector("canvas.rcurve");
  drawCurve(canvas, acc);
  if (typeof ResizeObserver === "function" && canvas && curveWatch?.canvas !== canvas) {
    curveWatch?.observer.disconnect();
    // The fit itself changes the cards' sizes: it runs in the next frame,
    // once for all that changed, so no watcher is woken within its own frame.
    let queued = false;
    const observer = new ResizeObserver(() => {
      if (queued) return;
      queued = true;
      requestAnimationFrame(() => {
        queued = false;
        fitReport(box);
        drawCurve(canvas, S.acc);
      });
    });
    observer.observe(canvas);
    observer.observe(box);
    for (const el of box.querySelectorAll(".rcard, .rnote")) observer.observe(el);
    curveWatch = { canvas, observer };
  }
}

// The equity curve: y from the lowest to the highest equity, x spread evenly,
// a dashed line at the start balance, the highest and lowest written left.
function drawCurve(canvas, acc) {
  if (!canvas || !acc) return;
  const ratio = globalThis.devicePixelRatio || 1;
  const w = canvas.clientWidth || 280;
  const h = canvas.clientHeight || 110;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const dim = token("--dim") || "#8a93a5";
  g.font = "11px sans-serif";
  const points = acc.equityCurve.map((p) => p[1]);
  if (points.length < 2) {
    g.fillStyle = dim;
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(t("The curve appears once you trade, or the replay runs"), w / 2, h / 2);
    return;
  }
  let lo = Math.min(...points);
  let hi = Math.max(...points);
  if (hi === lo) {
    lo -= 1;
    hi += 1;
  }
  const top = 10;
  const bottom = 8;
  const y = (v) => top + ((hi - v) / (hi - lo)) * (h - top - bottom);
  const x = (i) => (i / (points.length - 1)) * w;
  const start = acc.startBalance;
  if (start >= lo && start <= hi) {
    g.strokeStyle = dim;
    g.setLineDash([3, 3]);
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(0, y(start));
    g.lineTo(w, y(start));
    g.stroke();
    g.setLineDash([]);
  }
  const rising = points[points.length - 1] >= start;
  g.strokeStyle = (rising ? token("--up") : token("--down")) || (rising ? "#26a67b" : "#e04f5f");
  g.lineWidth = 1.6;
  g.beginPath();
  points.forEach((v, i) => (i ? g.lineTo(x(i), y(v)) : g.moveTo(x(i), y(v))));
  g.stroke();
  g.fillStyle = dim;
  g.textAlign = "left";
  g.textBaseline = "top";
  g.fillText(money(hi), 4, 1);
  g.textBaseline = "bottom";
  g.fillText(money(lo), 4, h - 1);
}

// ---- The modify dialog --------------------------------------------------------------------

const modifyShown = () => byId("modify") && !byId("modify").classList.contains("hidden");

function shutModify() {
  byId("modify")?.classList.add("hidden");
  S.editing = null;
  S.editingWas = null;
}

function modifyBody() {
  const body = byId("modify")?.querySelector(".sheet > div");
  if (!body) return null;
  if (!body.querySelector("#modSL")) {
    body.innerHTML =
      `<p id="modTitle" class="modtitle"></p>` +
      `<div class="modgrid">` +
      `<label>${escapeHtml(t("Stop loss"))}<input id="modSL" type="number" inputmode="decimal"></label>` +
      `<label>${escapeHtml(t("Take profit"))}<input id="modTP" type="number" inputmode="decimal"></label>` +
      `<label>${escapeHtml(t("Trailing stop (pts)"))}<input id="modTrail" type="number" min="0" step="1"></label>` +
      `</div>` +
      `<div class="modgo"><button type="button" id="modApply" class="primary">${escapeHtml(t("Apply"))}</button>` +
      `<button type="button" id="modBE" class="chip">${escapeHtml(t("Break even"))}</button></div>` +
      `<div class="modpart"><label>${escapeHtml(t("Volume to close"))}<input id="modLots" type="number"></label>` +
      `<button type="button" id="modPartial" class="chip">${escapeHtml(t("Close part"))}</button></div>` +
      `<p id="modInfo" class="modinfo"></p>`;
    byId("modApply").addEventListener("click", applyModify);
    byId("modBE").addEventListener("click", modifyBreakEven);
    byId("modPartial").addEventListener("click", modifyPartial);
  }
  return body;
}

// Opens the dialog for an open trade.
export function openModify(ticket) {
  const acc = S.acc;
  const p = acc?.open.find((q) => q.ticket === Number(ticket));
  if (!p || !modifyBody()) return;
  const crypto = cryptoShown();
  const levels = acc.levelsNow(p);
  S.editing = p;
  byId("modTitle").textContent = tf("{type} at {price}", { type: sideAndSize(p), price: ltr(priceOf(p.open)) });
  const sl = byId("modSL");
  const tp = byId("modTP");
  for (const box of [sl, tp]) box.step = String(S.inst?.point || 0.00001);
  sl.value = levels.sl > 0 ? priceOf(levels.sl) : "";
  tp.value = levels.tp > 0 ? priceOf(levels.tp) : "";
  S.editingWas = { sl: sl.value, tp: tp.value };
  byId("modTrail").value = String(levels.trail || 0);
  const lots = byId("modLots");
  lots.step = crypto ? "any" : "0.01";
  lots.min = crypto ? "0" : "0.01";
  lots.max = String(p.lots);
  lots.value = String(halfOf(p.lots, crypto));
  // The date, the time and the signed amount read left to right in Persian.
  const when = S.blind ? DASH : ltr(`${clockDate(p.openTime)} ${clockTime(p.openTime)}`);
  byId("modInfo").textContent = tf("Floating {pl} \u00B7 opened {when}", { pl: ltr(money(acc.profitOf(p))), when });
  byId("modify").classList.remove("hidden");
}

// The trade in the dialog, or null once it has closed: the dialog then shuts.
function editedTrade() {
  const p = S.editing;
  if (p && S.acc?.open.includes(p)) return p;
  shutModify();
  toast("This trade has already closed.", 0, "refuse");
  up.render();
  return null;
}

function applyModify() {
  const p = editedTrade();
  if (!p) return;
  const acc = S.acc;
  const fields = {};
  const was = S.editingWas || {};
  for (const which of ["sl", "tp"]) {
    const typed = byId(which === "sl" ? "modSL" : "modTP").value.trim();
    if (typed === was[which]) continue;
    fields[which] = typed === "" ? 0 : storedOf(typed, S.inst);
  }
  fields.trail = Math.max(0, Math.trunc(Number(byId("modTrail").value) || 0));
  const out = acc.modify(p, fields);
  if (out?.error) {
    toast(t(out.error), 6000, "refuse");
    return;
  }
  shutModify();
  up.render();
  whenBuilt(up.autosave);
}

function modifyBreakEven() {
  const p = editedTrade();
  if (!p) return;
  const out = S.acc.breakEven(p);
  if (out?.error) {
    toast(t(out.error), 6000, "refuse");
    return;
  }
  shutModify();
  up.render();
  toast("Stop moved to entry");
  whenBuilt(up.autosave);
}

function modifyPartial() {
  const p = editedTrade();
  if (!p) return;
  const acc = S.acc;
  if (handsBusy()) {
    toast("The replay is still moving. Trade once it has landed.", 0, "refuse");
    return;
  }
  if (acc.opensLater(p)) {
    toast("This trade opens later than the moment on the chart. Step forward to it, then close it.", 6000, "refuse");
    return;
  }
  const out = acc.partialClose(p, Number(byId("modLots").value) || 0);
  if (out?.error) {
    toast(t(out.error), 6000, "refuse");
    return;
  }
  if (!out) {
    toast("Set a volume to close, no smaller than the smallest size.", 0, "refuse");
    return;
  }
  shutModify();
  up.render();
  seam.picture(out, "exit");
  whenBuilt(up.autosave);
}
