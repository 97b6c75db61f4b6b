// The doors of the lab and of the prop challenge, loaded with the page:
// the toolbar's two buttons import their modules when first pressed, and
// the expert runner runs the trader's own code once per closed candle on
// the live replay, trading the very account the trader trades by hand.

import { t, tf } from "../core/i18n.js";
import { toast, retranslate } from "../core/dom.js";
import { escapeHtml, faNum } from "../core/fmt.js";
import { NotBuilt, openOrSay } from "../core/notyet.js";
import { tfSeconds } from "../core/timeframes.js";
import { periodStart } from "../core/replay.js";
import { S } from "../chart/state.js";
import { stepOnce, pause, challengePresent, challengeRunning, barAt, tickPathFor, seam as clockSeam } from "../replay/clock.js";
import { Account } from "../trade/sim.js";
import { closeAll, render, isCrypto } from "../trade/trading.js";
import { moneyText, spreadFor } from "../trade/switching.js";
import { keepSession, putSessionBack, autosave } from "../sessions/sessions.js";
import * as journalui from "../journal/journalui.js";
import * as challengeui from "../challenges/challengeui.js";
import { EXPERT_SAID as X, EXPERT_HELP, LOG_SHOWN, candleTarget, stepCap, newTally, makeContext, faultLine, expertFigures } from "./expertrules.js";

// The lab module once loaded, and the prop window's; none before.
export let lab = null;
export let propui = null;

const LAB_SAID = Object.freeze({
  finishShared: "Finish the shared challenge, blind practice or review first, then start this one.",
  notYet: "{symbol} is not available yet",
});

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const refuse = (text, ms = 6000) => toast(t(text), ms, "refuse");

// A neighbour not built yet does nothing and gives nothing.
async function ifBuilt(fn, ...args) {
  try {
    return await fn(...args);
  } catch (e) {
    if (e instanceof NotBuilt) return undefined;
    throw e;
  }
}

// ---- Loading ---------------------------------------------------------------------

let labLoading = null;

export async function loadLab() {
  if (lab) return lab;
  labLoading ??= import("./lab.js").then((mod) => {
    mod.attach(S);
    lab = mod;
    if (globalThis.window?.APP) globalThis.window.APP.lab = Object.assign(globalThis.window.APP.lab || {}, mod);
    return mod;
  });
  try {
    return await labLoading;
  } catch (e) {
    labLoading = null;
    throw e;
  }
}

// The journal's trades of every saved run, for the prop window's odds.
async function savedTrades() {
  const fn = journalui.tradesForScope;
  if (typeof fn !== "function") return [];
  const got = await ifBuilt(fn, "all");
  return Array.isArray(got) ? got : [];
}

// The prop window as the replay, the sessions and the market switch see it:
// its three states read as properties, its hooks called through.
const propView = Object.freeze({
  get running() {
    return Boolean(propui?.running());
  },
  get present() {
    return Boolean(propui?.present());
  },
  get givingBack() {
    return Boolean(propui?.givingBack());
  },
  onBar: (t) => propui?.onBar(t),
  save: () => propui?.save() ?? null,
  restore: (data) => propui?.restore(data),
});

// Imports the prop window once and hands it the page's hooks.
export async function loadProp() {
  if (propui) return propui;
  const mod = await import("../challenges/propui.js");
  mod.attach(S, {
    toast: (text, ms, kind) => toast(text, ms, kind),
    render: () => render(),
    keepSession: () => keepSession(),
    putSessionBack: (held) => putSessionBack(held),
    autosave: () => autosave(),
    savedTrades,
    heldAside: () => clockSeam.sessionHeldAside?.() ?? null,
  });
  propui = mod;
  return mod;
}

// ---- The buttons -------------------------------------------------------------------

export async function openLab() {
  const mod = await loadLab();
  const symbol = S.inst ? S.inst.symbol : "—";
  for (const id of ["expSym", "mt5Sym"]) {
    const box = byId(id);
    if (box) box.textContent = symbol;
  }
  const frame = byId("expTf");
  if (frame) frame.textContent = S.tf || "";
  await mod.open();
  const sheet = byId("lab");
  if (sheet) retranslate(sheet);
  return mod;
}

export async function openProp() {
  if (S.challenge && !propView.present) {
    refuse(LAB_SAID.finishShared);
    return null;
  }
  // While the prop window is not built the button says so, never nothing.
  return openOrSay(
    async () => {
      const mod = await loadProp();
      await mod.open();
      retranslate(globalThis.document.body);
      return mod;
    },
    () => {
      refuse(tf(LAB_SAID.notYet, { symbol: t("Prop challenge") }), 5000);
      return null;
    },
  );
}

// ---- The expert runner ----------------------------------------------------------------

let running = false;

function write(html) {
  const out = byId("expOut");
  if (out) out.innerHTML = html;
}

// A new account for the open instrument, as the Reset account button gives.
export async function resetAccount() {
  if (!S.inst) return false;
  if (await ifBuilt(challengeui.sessionNotBack)) return false;
  if (challengePresent()) {
    refuse(X.challengeOpen);
    return false;
  }
  const probe = new Account(S.inst, { currency: S.acc?.currency });
  const balance = probe.countsInCoin ? 1 : 10000;
  const leverage = isCrypto() ? S.acc?.leverage || 10 : 100;
  S.acc = new Account(S.inst, {
    balance,
    leverage,
    spread: spreadFor(S.inst),
    commission: 0,
    swapLong: 0,
    swapShort: 0,
    currency: S.acc?.currency,
  });
  if (S.m1 && S.m1.n) {
    const bar = barAt(Math.max(0, Math.min(S.m1i, S.m1.n - 1)));
    S.acc.quoteFrom(bar, tickPathFor(bar));
  }
  render();
  write(escapeHtml(tf(X.startsAgain, { balance: moneyText(S.acc.startBalance || 10000, S.acc) })));
  return true;
}

// A translated sentence with markup put in its places (the markup made
// here, every outside value in it escaped).
function marked(key, parts) {
  return escapeHtml(t(key)).replace(/\{(\w+)\}/g, (w, k) => (Object.hasOwn(parts, k) ? parts[k] : w));
}

const later = () => new Promise((resolve) => setTimeout(resolve, 0));

// Runs the code box once per closed candle on the replay.
export async function runExpert() {
  if (running) return;
  if (S.challenge) return refuse(X.shared);
  if (!S.inst || !S.acc) return refuse(X.openFirst);
  let rule;
  try {
    rule = new Function("ctx", byId("expCode")?.value ?? "");
  } catch (e) {
    write(`<span class="down">${escapeHtml(tf(X.codeError, { why: e.message }))}</span>`);
    return;
  }
  const target = candleTarget(byId("expBars")?.value);
  const button = byId("expRun");
  running = true;
  pause();
  if (button) button.disabled = true;
  const acc = S.acc;
  const closedBefore = acc.closed.length;
  const tally = newTally();
  const seconds = tfSeconds(S.tf) || 60;
  const cap = stepCap(target, seconds);
  const challenged = challengeRunning();
  let done = 0;
  let steps = 0;
  try {
    let period = periodStart(S.now, S.tf);
    while (done < target && steps < cap) {
      steps++;
      if (!(await stepOnce())) break;
      if (challenged && !challengeRunning()) break;
      const now = periodStart(S.now, S.tf);
      if (now === period) continue;
      period = now;
      done++;
      const ctx = makeContext({ i: done, hist: S.hist, point: S.inst.point, acc: S.acc, now: S.now, tally, closeAll: () => closeAll() });
      try {
        rule(ctx);
      } catch (e) {
        render();
        write(escapeHtml(tf(X.threw, { n: faNum(done), why: e && e.message ? e.message : String(e) })));
        return;
      }
      if (done % 40 === 0) {
        if (button) button.textContent = tf(X.running, { pct: faNum(Math.round((done / target) * 100)) });
        await later();
      }
    }
    render();
    const stats = acc.stats();
    const took = acc.closed.length - closedBefore;
    const fig = expertFigures(stats, acc.countsInCoin);
    let html = marked(X.done, { n: `<b>${faNum(done)}</b>`, took: `<b>${faNum(took)}</b>` });
    html += " " + marked(X.figures, {
      net: `<b class="${fig.netCls}">${escapeHtml(fig.net)}</b>`,
      win: escapeHtml(fig.win),
      pf: escapeHtml(fig.pf),
      dd: escapeHtml(fig.dd),
    });
    html += `<br>${escapeHtml(t(X.history))}`;
    const fault = faultLine(tally, { candles: done, took, open: acc.open.length });
    if (fault) html += `<div class="sub whosefault">${escapeHtml(fault)}</div>`;
    if (tally.log.length) html += `<div class="explog">${tally.log.slice(-LOG_SHOWN).map(escapeHtml).join("<br>")}</div>`;
    write(html);
  } catch (e) {
    write(escapeHtml(tf(X.stopped, { why: e && e.message ? e.message : String(e) })));
  } finally {
    running = false;
    if (button) {
      button.disabled = false;
      button.textContent = t(X.runExpert);
    }
  }
}

// ---- Wiring ---------------------------------------------------------------------------

function wire() {
  const on = (id, fn) => byId(id)?.addEventListener("click", fn);
  on("btnLab", () => openLab());
  on("btnProp", () => openProp());
  on("expReset", () => resetAccount());
  on("expRun", () => runExpert());
  const code = byId("expCode");
  if (code && !code.value) code.value = EXPERT_HELP;
  // The prop watcher, as the replay sees it, once loaded.
  const before = clockSeam.prop;
  clockSeam.prop = () => (propui ? propView : before?.() ?? null);
}

const doc = globalThis.document;
if (doc) {
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", wire, { once: true });
  else wire();
}
