// The strategy lab window: the strategies found in the indicators folder,
// the account and test settings, history loaded for a range (with the cross
// rates its money needs), and each run (backtest, noise control, grid, walk
// forward, breakdown) started through one guard, its result drawn with the
// verdicts of the lab's rules, and the report saved as a download.
//
// Loaded when the lab is first opened; `attach` once, then `open` on every
// opening. The window keeps its state while closed.

import { t, tf } from "../core/i18n.js";
import { api, at } from "../core/data.js";
import { stampDate } from "../core/fmt.js";
import { retranslate } from "../core/dom.js";
import { TF_LIST, tfSeconds, cutFor } from "../core/timeframes.js";
import { WEB, saveInBrowser } from "../core/webmode.js";
import { Account } from "../trade/sim.js";
import { backtest, nullControl, optimise, walkForward, dna, CAP } from "./backtest.js";
import { up } from "../core/hooks.js";
import { columnsOf, dropRows } from "./columns.js";
import { openPool } from "./pool.js";
import { attachIntake, drawPrompt } from "./intake.js";
import { attachVersus, runVersus, refreshSessions as refillSessions, selectSession } from "./versus.js";
import { showMt5 } from "./mt5panel.js";
import {
  LAB_SAID as S,
  whole,
  twoDecimals,
  labelText,
  readOptions,
  readRange,
  dateRefusal,
  readParams,
  sweepsChosen,
  sweepStart,
  runsOf,
  windowsOf,
  trainOf,
  minTradesOf,
  gridSize as sizeOfGrid,
  narrowed as narrowedTo,
  loadHistory,
  runLine,
  figuresOf,
  shapeNote,
  costsText,
  noiseVerdict,
  gridView,
  walkVerdict,
  carriedNote,
  dnaView,
  GRID_HEAD,
  WALK_HEAD,
  DNA_HEAD,
  reportTitle,
  reportName,
  reportHtml,
} from "./labrules.js";

export const gridSize = sizeOfGrid;
export const narrowed = narrowedTo;

// The lab's state.
export const L = {
  strategies: [],
  chosen: null,
  rows: null,
  loadedFor: "",
  inst: null,
  rates: null,
  last: null,
  wf: null,
  opt: null,
  busy: false,
  stop: false,
  pool: null,
  workers: 0,
  coin: false,
  balanceSet: "10000",
};

let host = null;
let root = null;

const byId = (id) => globalThis.document.getElementById(id);
const valueOf = (id) => {
  const el = byId(id);
  return el ? el.value : null;
};

// The next turn of the page's event loop, through a message rather than a
// timer, so long runs let the window repaint and see the Stop button.
export function frame() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(0);
  });
}

// ---- Notes ------------------------------------------------------------------

function note(box, text, error = false) {
  if (!box) return;
  const line = globalThis.document.createElement("div");
  line.className = error ? "joberr" : "jobnote";
  line.textContent = t(text);
  box.replaceChildren(line);
}

// Markup made by the lab's rules, its outside values already escaped.
function marked(cls, html) {
  const line = globalThis.document.createElement("div");
  line.className = cls;
  line.innerHTML = html;
  return line;
}

function table(head, rows) {
  const d = globalThis.document;
  const tab = d.createElement("table");
  tab.className = "labtable";
  const top = d.createElement("tr");
  for (const h of head) {
    const th = d.createElement("th");
    th.textContent = t(h);
    top.append(th);
  }
  tab.append(top);
  for (const row of rows) {
    const tr = d.createElement("tr");
    for (const cell of row) {
      const td = d.createElement("td");
      td.textContent = cell.text;
      if (cell.tone) td.classList.add(cell.tone);
      if (cell.bold) td.classList.add("strong");
      tr.append(td);
    }
    tab.append(tr);
  }
  return tab;
}

// ---- Tabs ---------------------------------------------------------------------

const CONTEXT = { vs: ["tf"], expert: [], mt5: [] };
const ALL_CONTEXT = ["sym", "tf", "range"];

function showTab(tab) {
  for (const b of root.querySelectorAll("[data-tab]")) b.classList.toggle("on", b.dataset.tab === tab);
  for (const p of root.querySelectorAll("[data-pane]")) p.hidden = p.dataset.pane !== tab;
  const shown = Object.hasOwn(CONTEXT, tab) ? CONTEXT[tab] : ALL_CONTEXT;
  for (const c of root.querySelectorAll("[data-ctx]")) c.hidden = !shown.includes(c.dataset.ctx);
  if (tab === "vs") refillSessions();
  if (tab === "mt5") showMt5(root.querySelector('[data-pane="mt5"]'), host);
}

// ---- Strategies ------------------------------------------------------------------

// A module's address in the indicators folder, fresh on every import.
function addressOf(file) {
  const address = at(`/custom/${encodeURIComponent(file)}?v=${Date.now()}`);
  return globalThis.__qvKeyed ? globalThis.__qvKeyed(address) : address;
}

async function discover() {
  L.strategies = [];
  let listing;
  try {
    listing = await api.customIndicators();
  } catch {
    return;
  }
  const found = [];
  for (const row of Array.isArray(listing?.files) ? listing.files : []) {
    const file = row && row.file;
    if (typeof file !== "string") continue;
    let mod;
    const address = addressOf(file);
    try {
      mod = await import(address);
    } catch {
      continue;
    }
    const s = mod && mod.STRATEGY;
    if (!s || typeof s.build !== "function") continue;
    found.push({ ...s, file, mod, address: new URL(address, globalThis.location.href).href });
  }
  L.strategies = found;
  if (!L.chosen && found.length) L.chosen = found[0];
}

function pick(key) {
  L.chosen = L.strategies.find((s) => s.key === key) || null;
  L.last = null;
  L.wf = null;
  L.opt = null;
  render();
}

const paramsOf = () => (L.chosen && Array.isArray(L.chosen.params) ? L.chosen.params : []);

function numberBox(id, value, step) {
  const box = globalThis.document.createElement("input");
  box.type = "number";
  box.id = id;
  box.value = String(value);
  box.step = String(step);
  return box;
}

function render() {
  const d = globalThis.document;
  const list = byId("labPick");
  list.replaceChildren();
  if (!L.strategies.length) {
    const o = d.createElement("option");
    o.value = "";
    o.textContent = t(S.noneYet);
    list.append(o);
  }
  for (const s of L.strategies) {
    const o = d.createElement("option");
    o.value = s.key;
    // A name a rule started with shows in the page's language; a name of
    // the person's own has no row and stays as written.
    o.textContent = t(s.label ?? s.key);
    o.selected = s === L.chosen;
    list.append(o);
  }
  const params = paramsOf();
  const boxes = byId("labParams");
  boxes.replaceChildren();
  const sweeps = byId("labSweeps");
  sweeps.replaceChildren();
  if (!params.length) {
    const say = (text) => Object.assign(d.createElement("p"), { className: "sub", textContent: t(text) });
    boxes.append(say(S.noSettings));
    sweeps.append(say(S.noSweep));
    return;
  }
  // The sweep boxes' headings, over the columns of every row.
  const head = d.createElement("div");
  head.className = "labsweep labsweephead";
  head.append(d.createElement("span"), d.createElement("span"), ...[S.sweepFrom, S.sweepTo, S.sweepStep].map((w) => Object.assign(d.createElement("span"), { className: "sub", textContent: t(w) })));
  sweeps.append(head);
  for (const p of params) {
    const step = Number(p.step) || 1;
    const label = d.createElement("label");
    label.append(labelText(p.label ?? p.key), numberBox(`labP_${p.key}`, p.value, step));
    boxes.append(label);
    const start = sweepStart(p);
    const row = d.createElement("div");
    row.className = "labsweep";
    const tick = Object.assign(d.createElement("input"), { type: "checkbox", id: `labS_${p.key}` });
    const name = Object.assign(d.createElement("label"), { htmlFor: tick.id, textContent: labelText(p.label ?? p.key) });
    const boxes3 = [numberBox(`labSF_${p.key}`, start.from, step), numberBox(`labST_${p.key}`, start.to, step), numberBox(`labSS_${p.key}`, start.step, step)];
    boxes3.forEach((box, i) => box.setAttribute?.("aria-label", `${labelText(p.label ?? p.key)}: ${t([S.sweepFrom, S.sweepTo, S.sweepStep][i])}`));
    row.append(tick, name, ...boxes3);
    sweeps.append(row);
  }
}

// ---- Range --------------------------------------------------------------------

// The timeframes of the user's own, as the toolbar keeps them.
function mine() {
  const list = up.myTimeframes();
  return Array.isArray(list) ? list : [];
}

function fillRange() {
  const list = byId("labTf");
  const was = list.value;
  const names = [...new Set([...TF_LIST, ...mine()])].filter((n) => tfSeconds(n) > 0).sort((a, b) => tfSeconds(a) - tfSeconds(b));
  list.replaceChildren(...names.map((n) => Object.assign(globalThis.document.createElement("option"), { value: n, textContent: n })));
  list.value = names.includes(was) ? was : "H1";
  const inst = host && host.inst;
  byId("labSym").textContent = inst ? inst.symbol : "—";
  if (!inst) return;
  const balance = byId("labBalance");
  if (balance.value === L.balanceSet) {
    balance.value = new Account(inst).countsInCoin ? "1" : "10000";
    L.balanceSet = balance.value;
  }
  const from = byId("labFrom");
  if (from.value.trim() === "") {
    const end = Number(inst.last) > 0 ? Number(inst.last) : Math.floor(Date.now() / 1000);
    byId("labTo").value = stampDate(end);
    from.value = stampDate(Math.max(Number(inst.first) || 0, end - 5 * 365 * 86400));
  }
}

// ---- Reading ---------------------------------------------------------------------

function takeOptions() {
  const acc = host && host.acc;
  const funding = acc && acc.isPerp && L.inst && acc.inst && acc.inst.symbol === L.inst.symbol ? acc.funding : null;
  const read = readOptions(
    {
      balance: valueOf("labBalance"),
      leverage: valueOf("labLeverage"),
      lots: valueOf("labLots"),
      sizing: valueOf("labSizing"),
      riskPct: valueOf("labRisk"),
      spread: valueOf("labSpread"),
      commission: valueOf("labComm"),
      maxOpen: valueOf("labPyramid"),
      reverse: byId("labReverse")?.checked,
    },
    { coin: L.coin, funding, rates: L.rates },
  );
  if (read.error) throw new Error(read.error);
  return read.options;
}

const takeParams = () => readParams(paramsOf(), (key) => valueOf(`labP_${key}`));

const takeSweeps = () =>
  sweepsChosen(paramsOf(), (key) => ({
    ticked: Boolean(byId(`labS_${key}`)?.checked),
    from: valueOf(`labSF_${key}`),
    to: valueOf(`labST_${key}`),
    step: valueOf(`labSS_${key}`),
  }));

// The bars of the chosen range, read once per symbol, timeframe, clock and dates.
async function loadBars() {
  const inst = host && host.inst;
  if (!inst) throw new Error(S.noInst);
  const typed = dateRefusal(valueOf("labFrom")) || dateRefusal(valueOf("labTo"));
  if (typed) throw new Error(typed);
  const range = readRange(valueOf("labFrom"), valueOf("labTo"));
  if (range.error) throw new Error(range.error);
  const frameName = valueOf("labTf");
  const key = [inst.symbol, frameName, cutFor(frameName), range.from, range.to].join("|");
  if (key === L.loadedFor && L.rows) return L.rows;
  const fetchPage = (symbol, name, o) => api.bars(symbol, name, o);
  const got = await loadHistory(fetchPage, { inst, tf: frameName, from: range.from, to: range.to, instruments: host.instruments, web: WEB });
  if (got.error) throw new Error(got.error);
  L.rows = columnsOf(got.rows);
  L.inst = inst;
  L.coin = new Account(inst).countsInCoin;
  L.rates = got.rates;
  L.loadedFor = key;
  return L.rows;
}

// The workers for a run of many backtests of the strategy over the bars,
// or null to run them on the page (see pool.js).
async function poolFor(strategy, rows, inst) {
  if (!strategy || typeof strategy.address !== "string") return null;
  let pool = null;
  try {
    pool = await openPool(strategy.address, rows, inst);
  } catch {
    pool = null;
  }
  if (pool && L.stop) {
    pool.close();
    throw new Error(S.stopped);
  }
  return pool;
}

// A run of many backtests, through the workers when they start.
async function pooled(strategy, rows, inst, run) {
  const pool = await poolFor(strategy, rows, inst);
  L.pool = pool;
  L.workers = pool ? pool.size : 0;
  try {
    return await run(pool);
  } finally {
    L.pool = null;
    if (pool) pool.close();
  }
}

function check() {
  if (L.stop) throw new Error(S.stopped);
}

// The grid as it will run: narrowed to the cap when larger.
async function underCap(sweeps, out) {
  const full = gridSize(sweeps);
  if (full <= CAP) return { sweeps, cut: false, full };
  const cut = narrowed(sweeps, CAP);
  note(out, tf(S.capped, { cells: whole(full), cap: whole(gridSize(cut)) }));
  await frame();
  return { sweeps: cut, cut: true, full };
}

// ---- The guard -----------------------------------------------------------------

async function guard(outId, stoppable, run) {
  if (L.busy) return;
  const out = byId(outId);
  L.busy = true;
  L.stop = false;
  const stopButton = byId("labStopRun");
  stopButton.hidden = !stoppable;
  const primaries = [...root.querySelectorAll("button.primary")];
  for (const b of primaries) b.disabled = true;
  try {
    await run(out);
  } catch (e) {
    const message = e && e.message ? e.message : String(e);
    note(out, message, message !== S.stopped);
    // A refused run leaves the earlier run's figures below: say whose they are.
    if (EARLIER[outId]) markEarlier(out, EARLIER[outId]);
  } finally {
    L.busy = false;
    L.stop = false;
    stopButton.hidden = true;
    for (const b of primaries) b.disabled = false;
  }
}

// ---- Runs ------------------------------------------------------------------------

async function runBacktest(out) {
  if (!L.chosen) throw new Error(S.noStrategy);
  note(out, S.loading);
  const rows = await loadBars();
  note(out, tf(S.running, { n: whole(rows.length) }));
  await frame();
  const options = takeOptions();
  const params = takeParams();
  const began = performance.now();
  let result;
  try {
    result = backtest(L.chosen, params, rows, L.inst, options);
  } finally {
    dropRows(rows);
  }
  const secs = (performance.now() - began) / 1000;
  L.last = Object.assign(result, {
    ran: { strategy: L.chosen, params, options, rows },
    inst: L.inst,
    tf: valueOf("labTf"),
    balanceAt: options.balance,
    leverage: options.leverage,
  });
  if (!result.stats.trades) throw new Error(S.never);
  showRun(out, secs);
}

async function runNoise(out) {
  if (!L.last) throw new Error(S.runFirst);
  const runs = runsOf(valueOf("labNullRuns"));
  const ran = L.last.ran || {};
  const rows = ran.rows || (await loadBars());
  const strategy = ran.strategy || L.chosen;
  const inst = L.last.inst || L.inst;
  const nc = await pooled(strategy, rows, inst, (pool) =>
    nullControl(strategy, ran.params || takeParams(), rows, inst, ran.options || takeOptions(), {
      runs,
      pool,
      onStep: async (i, n) => {
        check();
        note(out, tf(S.shuffling, { i: whole(i), n: whole(n) }));
        await frame();
      },
    }),
  );
  const v = noiseVerdict(nc);
  out.replaceChildren(marked(v.cls, v.html));
}

async function runGrid(out) {
  if (!L.chosen) throw new Error(S.noStrategy);
  const sweeps = takeSweeps();
  if (!Object.keys(sweeps).length) throw new Error(S.tick);
  const rows = await loadBars();
  const grid = await underCap(sweeps, out);
  const options = takeOptions();
  const strategy = L.chosen;
  const params = takeParams();
  const opt = await pooled(strategy, rows, L.inst, (pool) =>
    optimise(strategy, params, grid.sweeps, rows, L.inst, options, {
      score: valueOf("labScore"),
      minTrades: minTradesOf(valueOf("labMinTrades"), 30),
      pool,
      onStep: async (i, n) => {
        check();
        if (i % 5 === 0 || i === n) note(out, tf(S.tested, { i: whole(i), n: whole(n) }));
        await frame();
      },
    }),
  );
  if (grid.cut) {
    opt.truncated = true;
    opt.dropped = grid.full - opt.tested;
  }
  L.opt = opt;
  const view = gridView(opt, L.coin);
  out.replaceChildren(...view.boxes.map((b) => marked(b.cls, b.html)));
  const shown = byId("labOptTable");
  shown.replaceChildren(...(view.rows.length ? [table(GRID_HEAD, view.rows)] : []));
  shown.classList.remove("lab-earlier");
}

async function runWalk(out) {
  if (!L.chosen) throw new Error(S.noStrategy);
  const sweeps = takeSweeps();
  if (!Object.keys(sweeps).length) throw new Error(S.tickWalk);
  const rows = await loadBars();
  const grid = await underCap(sweeps, out);
  const options = takeOptions();
  const strategy = L.chosen;
  const params = takeParams();
  const walkOptions = {
    windows: windowsOf(valueOf("labWindows")),
    trainShare: trainOf(valueOf("labTrain")),
    score: valueOf("labScore"),
    minTrades: minTradesOf(valueOf("labMinTrades"), 10),
    onStep: async (i, n) => {
      check();
      note(out, tf(S.window, { i: whole(i), n: whole(n) }));
      await frame();
    },
    onLet: async () => {
      check();
      await frame();
    },
  };
  // Too short a history is refused before any worker starts.
  const windowLength = Math.floor(rows.length / Math.max(1, walkOptions.windows));
  const wf =
    windowLength < 200
      ? await walkForward(strategy, params, grid.sweeps, rows, L.inst, options, walkOptions)
      : await pooled(strategy, rows, L.inst, (pool) => walkForward(strategy, params, grid.sweeps, rows, L.inst, options, { ...walkOptions, pool }));
  wf.rows = rows;
  wf.balanceAt = options.balance;
  L.wf = wf;
  const v = walkVerdict(wf, L.coin);
  out.replaceChildren(marked(v.cls, v.html));
  byId("labWfTable").replaceChildren(...(v.rows.length ? [table(WALK_HEAD, v.rows)] : []));
  const canvas = byId("labWfCurve");
  canvas.hidden = !v.rows.length;
  if (v.rows.length) drawCurve(canvas, wf.curve, wf.balanceAt);
}

async function runDna(out) {
  const fromWalk = Boolean(L.wf && Array.isArray(L.wf.trades) && L.wf.trades.length);
  const trades = fromWalk ? L.wf.trades : L.last ? L.last.trades : null;
  if (!trades || !trades.length) throw new Error(S.btFirst);
  const rows = fromWalk ? L.wf.rows : (L.last.ran && L.last.ran.rows) || (await loadBars());
  const balance = fromWalk ? L.wf.balanceAt : L.last.balanceAt;
  const view = dnaView(dna(trades, rows, { balance }), fromWalk ? "out-of-sample" : "backtest", L.coin);
  const carried = fromWalk ? carriedNote(trades) : "";
  out.replaceChildren(marked("jobnote", carried ? `${view.html}<br>${carried}` : view.html));
  const d = globalThis.document;
  const parts = [];
  for (const x of view.tables) {
    parts.push(Object.assign(d.createElement("h4"), { textContent: x.heading }), table(DNA_HEAD, x.rows));
  }
  byId("labDnaTables").replaceChildren(...parts);
}

// ---- Showing the backtest ----------------------------------------------------------

function showRun(out, secs) {
  const r = L.last;
  note(out, runLine(r, secs, { needsVolume: Boolean(L.chosen && L.chosen.needsVolume), rows: r.ran && r.ran.rows }));
  showSave();
  const d = globalThis.document;
  const figs = byId("labFigs");
  figs.replaceChildren(
    ...figuresOf(r, L.coin).map((f) => {
      const cell = d.createElement("div");
      const label = Object.assign(d.createElement("span"), { textContent: f.label });
      const value = Object.assign(d.createElement("b"), { textContent: f.value });
      if (f.tone) value.className = f.tone;
      cell.append(label, value);
      return cell;
    }),
  );
  // Which costs the run was charged, under its figures.
  let costs = byId("labCosts");
  if (!costs) {
    costs = Object.assign(d.createElement("p"), { id: "labCosts", className: "sub labcosts" });
    figs.after(costs);
  }
  costs.textContent = costsText(r.inst, r.ran && r.ran.options);
  byId("labHero").hidden = true;
  for (const id of EARLIER.labRunOut) byId(id)?.classList.remove("lab-earlier");
  const curve = byId("labCurve");
  curve.hidden = false;
  drawCurve(curve, r.curve, r.balanceAt);
  byId("labShape").hidden = false;
  drawHistogram(byId("labHist"), r.distribution);
  byId("labShapeNote").innerHTML = shapeNote(r, L.coin);
  note(byId("labNullOut"), S.curveAlone);
}

// What a run leaves on screen, by the id of its output line: the backtest's
// figures, curve and shape; the grid's table. The first holds children once
// a run has shown its own.
const EARLIER = Object.freeze({
  labRunOut: ["labFigs", "labCosts", "labCurve", "labShape"],
  labOptOut: ["labOptTable"],
});

// A run's results on screen while a later run was refused: marked as the
// earlier run's until a run shows its own.
function markEarlier(out, ids) {
  const first = byId(ids[0]);
  if (!first || !first.children.length) return;
  const line = globalThis.document.createElement("div");
  line.className = "jobnote lab-earlier-note";
  line.textContent = t(S.earlier);
  out.append(line);
  for (const id of ids) byId(id)?.classList.add("lab-earlier");
}

// A date box that holds no date says so as it is left, in the trader's words.
function checkDate(box) {
  const why = dateRefusal(box.value);
  box.classList.toggle("bad", Boolean(why));
  box.setAttribute("aria-invalid", why ? "true" : "false");
  box.title = why || "";
  const said = byId("labDateSaid");
  if (said) {
    said.textContent = why || "";
    said.hidden = !why;
  }
}

function showSave() {
  const row = byId("labSaveRow");
  if (row) row.hidden = false;
}

function saveReport() {
  if (!L.last) return;
  const name = reportTitle(valueOf("labSaveName"), L.chosen);
  const html = reportHtml(L.last, { name, chosen: L.chosen, coin: L.coin });
  const href = URL.createObjectURL(new Blob([html], { type: "text/html;charset=utf-8" }));
  saveInBrowser(reportName(name), href);
  setTimeout(() => URL.revokeObjectURL(href), 60000);
  note(byId("labRunOut"), S.saved);
}

// ---- Canvases ----------------------------------------------------------------------

function sized(canvas, w0, h0) {
  const ratio = globalThis.devicePixelRatio || 1;
  const w = canvas.clientWidth || w0;
  const h = canvas.clientHeight || h0;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  return { g, w, h };
}

function drawCurve(canvas, curve, balance) {
  const { g, w, h } = sized(canvas, 560, 120);
  const points = Array.isArray(curve) ? curve : [];
  const n = points.length;
  if (n < 2) return;
  const start = Number(balance) || 0;
  let low = start;
  let high = start;
  for (const p of points) {
    low = Math.min(low, p.equity);
    high = Math.max(high, p.equity);
  }
  const span = high - low || 1;
  const x = (i) => (i / (n - 1)) * (w - 2) + 1;
  const y = (v) => h - 4 - ((v - low) / span) * (h - 8);
  g.strokeStyle = "#2b3242";
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(0, y(start));
  g.lineTo(w, y(start));
  g.stroke();
  // The deepest fall, from its peak to its trough.
  let peak = 0;
  let worst = 0;
  let from = -1;
  let to = -1;
  for (let i = 0; i < n; i++) {
    if (points[i].equity > points[peak].equity) peak = i;
    const fall = points[peak].equity - points[i].equity;
    if (fall > worst) {
      worst = fall;
      from = peak;
      to = i;
    }
  }
  if (from >= 0) {
    g.fillStyle = "rgba(224,79,95,0.10)";
    g.fillRect(x(from), 0, Math.max(1, x(to) - x(from)), h);
  }
  g.strokeStyle = points[n - 1].equity >= start ? "#26a67b" : "#e04f5f";
  g.lineWidth = 1.4;
  g.beginPath();
  points.forEach((p, i) => (i ? g.lineTo(x(i), y(p.equity)) : g.moveTo(x(i), y(p.equity))));
  g.stroke();
}

function drawHistogram(canvas, d) {
  const { g, w, h } = sized(canvas, 560, 90);
  const bins = (d && d.bins) || [];
  if (!bins.length) return;
  const tallest = Math.max(...bins.map((b) => b.count), 1);
  const each = w / bins.length;
  bins.forEach((b, i) => {
    const tall = (b.count / tallest) * (h - 14);
    g.fillStyle = b.to <= 0 ? "#e04f5f" : b.from >= 0 ? "#26a67b" : "#6b7484";
    g.fillRect(i * each + 1, h - 12 - tall, Math.max(1, each - 2), tall);
  });
  const lo = bins[0].from;
  const hi = bins[bins.length - 1].to;
  if (lo < 0 && hi > 0) {
    const zx = ((0 - lo) / (hi - lo)) * w;
    g.strokeStyle = "#8a93a5";
    g.beginPath();
    g.moveTo(zx, 0);
    g.lineTo(zx, h - 12);
    g.stroke();
  }
  const unit = d.unit === "money" ? t(S.money) : String(d.unit ?? "");
  g.font = '10px "Vazirmatn Fa", ui-monospace, monospace';
  g.fillStyle = "#6b7484";
  g.textBaseline = "bottom";
  g.textAlign = "left";
  g.fillText(`${twoDecimals(lo)} ${unit}`, 2, h);
  g.textAlign = "right";
  g.fillText(`${twoDecimals(hi)} ${unit}`, w - 2, h);
}

// ---- Entry points ------------------------------------------------------------------

export function attach(shared) {
  host = shared;
  root = byId("lab");
  root.addEventListener("click", (e) => {
    const b = e.target.closest?.("[data-tab]");
    if (b && root.contains(b)) showTab(b.dataset.tab);
  });
  const on = (id, fn) => {
    const el = byId(id);
    if (el) el.addEventListener("click", fn);
  };
  on("labRun", () => guard("labRunOut", false, runBacktest));
  on("labNull", () => guard("labNullOut", true, runNoise));
  on("labOptimise", () => guard("labOptOut", true, runGrid));
  on("labWalk", () => guard("labWfOut", true, runWalk));
  on("labDna", () => guard("labDnaOut", false, runDna));
  on("labStopRun", () => {
    L.stop = true;
    if (L.pool) L.pool.stop(new Error(S.stopped));
  });
  on("labSave", saveReport);
  on("vsRun", () => guard("vsOut", false, runVersus));
  attachIntake({
    rediscover: async () => {
      await discover();
      render();
    },
    pick,
    chosenKey: () => (L.chosen ? L.chosen.key : null),
    strategies: () => L.strategies,
    showTab,
    address: addressOf,
  });
  attachVersus({ chosen: () => L.chosen, params: takeParams, host: () => host, note, frame });
  byId("labPick").addEventListener("change", (e) => pick(e.target.value));
  for (const id of ["labFrom", "labTo"]) {
    const box = byId(id);
    if (box) box.addEventListener("change", () => checkDate(box));
  }
  showTab("run");
  if (globalThis.window?.APP) globalThis.window.APP.lab = { open, forProbe, frame, gridSize, narrowed };
}

export async function open() {
  root.classList.remove("hidden");
  if (!L.strategies.length) await discover();
  fillRange();
  render();
  drawPrompt();
  retranslate(root);
}

// The saved-session list of the versus tab, refilled (after a save or a
// delete in the sessions window); with a name, that session is selected.
export async function refreshSessions(name) {
  await refillSessions();
  if (typeof name === "string" && name) selectSession(name);
}

// A result made elsewhere, adopted as the last backtest so it can be saved.
export function forProbe(result) {
  L.last = result;
  if (!L.chosen) L.chosen = { name: (result && result.name) || t(S.aRule), params: [] };
  showSave();
}

