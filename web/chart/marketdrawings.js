// The drawings kept per market: in browser storage by symbol, and mirrored
// into the server document "drawings", so that a market's lines come back
// in this window, in another window of this browser and on the next start.
//
// Both copies can change apart, so every write is a three-way merge by
// drawing id against the version the change started from; a drawing's `at`
// stamp decides between two edits of the same drawing.

import { tooBusy } from "../core/data.js";

export const STORE_KEY = "drawings.by.market.v1";
export const SEND_AFTER = 1000;
export const PULL_AGAIN = 60000;
// A batch the program was too busy to take is sent again after this long.
export const BUSY_AGAIN = 5000;

// ---- Comparing and merging ----------------------------------------------------

// Canonical text: lists in order, object keys sorted, every `at` left out at
// any depth, undefined as null.
function canonical(v) {
  if (v === undefined || v === null) return "null";
  if (Array.isArray(v)) return `[${v.map(canonical).join(",")}]`;
  if (typeof v === "object") {
    const keys = Object.keys(v)
      .filter((k) => k !== "at")
      .sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(",")}}`;
  }
  return JSON.stringify(v) ?? "null";
}

export function same(a, b) {
  return canonical(a) === canonical(b);
}

const hasId = (d) => d != null && typeof d === "object" && (typeof d.id === "string" || Number.isFinite(d.id));
const keyOf = (d) => `${typeof d.id}:${d.id}`;

function byId(list) {
  const map = new Map();
  for (const d of list) map.set(keyOf(d), d);
  return map;
}

// Drawings that differ from their namesake in `base` (or have none there)
// take the stamp `now`; the rest are kept as they are.
export function stampChanged(list, base, now) {
  const old = byId((base || []).filter(hasId));
  return (list || []).map((d) => {
    if (!hasId(d)) return d;
    const was = old.get(keyOf(d));
    return was && same(was, d) ? d : { ...d, at: now };
  });
}

// The three-way merge of one market's drawings: `mine` changed here since
// `base`, `theirs` as the other side has it now.
export function mergeLines(base, mine, theirs) {
  base = base || [];
  mine = mine || [];
  theirs = theirs || [];
  if (![...base, ...mine, ...theirs].every(hasId)) return mine.slice();
  const b = byId(base);
  const m = byId(mine);
  const out = new Map(byId(theirs));

  for (const [key, was] of b) {
    if (!m.has(key) && out.has(key) && same(out.get(key), was)) out.delete(key);
  }
  for (const [key, d] of m) {
    const was = b.get(key);
    if (was && same(was, d)) continue;
    const their = out.get(key);
    const bothChanged = their && !same(their, d) && (!was || !same(their, was));
    if (bothChanged && (Number(their.at) || 0) > (Number(d.at) || 0)) continue;
    out.set(key, d);
  }
  return [...out.values()];
}

// ---- The store -------------------------------------------------------------------

// A stored entry, whatever page wrote it: {items, at}; a bare list from an
// older page has the stamp 0.
function entryOf(v) {
  if (Array.isArray(v)) return { items: v, at: 0 };
  if (v && typeof v === "object") return { items: Array.isArray(v.items) ? v.items : [], at: Number(v.at) || 0 };
  return null;
}

function documentOf(v) {
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const out = {};
  for (const [symbol, raw] of Object.entries(v)) {
    const entry = entryOf(raw);
    if (entry) out[symbol] = entry;
  }
  return out;
}

function defaultStorage() {
  return {
    read() {
      try {
        return globalThis.localStorage?.getItem(STORE_KEY) ?? null;
      } catch {
        return null;
      }
    },
    write(text) {
      try {
        globalThis.localStorage?.setItem(STORE_KEY, text);
      } catch {
        // The drawings still go to the server from what is unsent.
      }
    },
  };
}

// One page's keeper. What it needs of the page:
//   storage        {read() -> text or null, write(text)} (local storage by default)
//   fetchDoc()     the server document's answer {value}; rejects on failure
//   sendDoc(batch) stores a batch on the server; rejects on failure
//   openSymbol()   the open market's symbol, or nothing
//   chartItems()   the drawings on the chart now
//   showItems(list) puts a list on the chart and renders
//   canShow()      whether the chart may take a list now (nothing half drawn,
//                  no drag)
//   own()          whether the chart's drawings are the market's own (none
//                  from a run, none pending)
//   showsRun()     whether the chart shows a run's drawings, all of them there
//   mine()         whether the browser store is this account's
//   ready          whether sends may run before the first pull
//   now(), setTimer(fn, ms), clearTimer(id)
export function makeKeeper(deps) {
  const storage = deps.storage || defaultStorage();
  const now = deps.now || (() => Date.now());
  const setTimer = deps.setTimer || ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer || ((id) => clearTimeout(id));
  const mine = deps.mine || (() => true);

  const bases = {};
  const synced = {};
  let unsent = {};
  let timer = null;
  let ready = deps.ready !== false;

  const readStore = () => {
    try {
      return documentOf(JSON.parse(storage.read() ?? "null"));
    } catch {
      return {};
    }
  };
  const writeStore = (store) => storage.write(JSON.stringify(store));

  function keepDrawingsFor(symbol, items) {
    const store = readStore();
    const list = items || [];
    const cur = store[symbol] ? store[symbol].items : null;
    const base = bases[symbol];
    let next;
    if (!base) {
      if (cur && same(cur, list)) {
        bases[symbol] = cur;
        return cur;
      }
      next = stampChanged(list, cur || [], now());
    } else {
      if (same(list, base)) {
        if (cur) bases[symbol] = cur;
        return cur || list;
      }
      next = mergeLines(base, stampChanged(list, base, now()), cur || []);
      if (cur && same(cur, next)) {
        bases[symbol] = cur;
        return cur;
      }
    }
    const entry = { items: next, at: Math.max(now(), (store[symbol]?.at || 0) + 1) };
    store[symbol] = entry;
    writeStore(store);
    bases[symbol] = next;
    unsent[symbol] = entry;
    if (timer != null) clearTimer(timer);
    timer = setTimer(() => {
      timer = null;
      sendDrawings();
    }, SEND_AFTER);
    return next;
  }

  // The drawings a run put on the chart of a market, by key, while the chart
  // shows them. A run's drawings are not the market's own: a change to one
  // stays in the run. But one the trader deletes is gone for them, and the
  // market's own copy of it (the same drawing, kept when the run was saved
  // from the market) goes too, or it would come back the next time the
  // market's drawings are read.
  const runShown = {};

  function runDrawingsShown(symbol, items) {
    runShown[symbol] = new Set((items || []).filter(hasId).map(keyOf));
  }

  function keepRunDeletions(symbol) {
    const shown = runShown[symbol];
    if (!shown || !deps.showsRun?.()) return;
    const onChart = new Set(deps.chartItems().filter(hasId).map(keyOf));
    const gone = new Set([...shown].filter((key) => !onChart.has(key)));
    for (const key of gone) shown.delete(key);
    if (!gone.size) return;
    const cur = readStore()[symbol]?.items;
    if (!cur) return;
    const left = cur.filter((d) => !hasId(d) || !gone.has(keyOf(d)));
    if (left.length === cur.length) return;
    bases[symbol] = cur;
    keepDrawingsFor(symbol, left);
  }

  function keepOpenMarket() {
    const symbol = deps.openSymbol();
    if (!symbol || !mine()) return;
    if (!deps.own()) {
      keepRunDeletions(symbol);
      return;
    }
    const onChart = deps.chartItems();
    const result = keepDrawingsFor(symbol, onChart);
    if (!same(result, onChart) && deps.canShow()) deps.showItems(result);
  }

  function keptDrawingsFor(symbol) {
    const entry = readStore()[symbol];
    const items = entry ? entry.items : [];
    bases[symbol] = items;
    return items;
  }

  function hasKeptDrawings(symbol) {
    return Object.prototype.hasOwnProperty.call(readStore(), symbol);
  }

  // Another window changed the store: merge it in when this page has a base
  // for the open market.
  function followStore() {
    const symbol = deps.openSymbol();
    if (symbol && bases[symbol]) keepOpenMarket();
  }

  function putBack(batch) {
    unsent = { ...batch, ...unsent };
  }

  async function sendDrawings() {
    if (!ready || !mine() || !Object.keys(unsent).length) return;
    const batch = unsent;
    unsent = {};
    try {
      let server = null;
      try {
        const answer = await deps.fetchDoc();
        server = documentOf(answer?.value);
      } catch {
        server = null;
      }
      if (server) {
        const store = readStore();
        let replaced = false;
        for (const [symbol, entry] of Object.entries(batch)) {
          const theirs = server[symbol];
          const seen = synced[symbol];
          if (theirs && theirs.at > (seen ? seen.at : 0) && !same(theirs.items, entry.items)) {
            const merged = {
              items: mergeLines(seen ? seen.items : [], entry.items, theirs.items),
              at: Math.max(now(), theirs.at + 1),
            };
            if (store[symbol] && same(store[symbol].items, entry.items)) {
              store[symbol] = merged;
              replaced = true;
            }
            batch[symbol] = merged;
          }
        }
        if (replaced) {
          writeStore(store);
          followStore();
        }
        for (const [symbol, entry] of Object.entries(batch)) {
          batch[symbol] = { ...entry, base: (server[symbol]?.items || []).filter(hasId).map((d) => d.id) };
        }
      }
      await deps.sendDoc(batch);
      for (const [symbol, entry] of Object.entries(batch)) synced[symbol] = { items: entry.items, at: entry.at };
    } catch (e) {
      const back = {};
      for (const [symbol, entry] of Object.entries(batch)) back[symbol] = { items: entry.items, at: entry.at };
      putBack(back);
      if (tooBusy(e)) setTimer(sendDrawings, BUSY_AGAIN);
    }
  }

  async function pullDrawings() {
    let server;
    try {
      server = documentOf((await deps.fetchDoc())?.value);
    } catch {
      setTimer(pullDrawings, PULL_AGAIN);
      return;
    }
    const store = readStore();
    let changed = false;
    for (const [symbol, theirs] of Object.entries(server)) {
      synced[symbol] = theirs;
      const here = store[symbol];
      if (here && !(theirs.at > here.at)) continue;
      if (here && unsent[symbol]) {
        const merged = { items: mergeLines([], here.items, theirs.items), at: Math.max(now(), theirs.at + 1) };
        store[symbol] = merged;
        unsent[symbol] = merged;
      } else {
        store[symbol] = { items: theirs.items, at: theirs.at };
      }
      changed = true;
    }
    for (const [symbol, here] of Object.entries(store)) {
      if (!server[symbol] || here.at > server[symbol].at) unsent[symbol] = here;
    }
    if (changed) writeStore(store);
    ready = true;
    if (changed) followStore();
    if (Object.keys(unsent).length) await sendDrawings();
  }

  async function sendDrawingsNow() {
    keepOpenMarket();
    if (timer != null) clearTimer(timer);
    timer = null;
    await sendDrawings();
  }

  return {
    keepDrawingsFor,
    keepOpenMarket,
    runDrawingsShown,
    keptDrawingsFor,
    hasKeptDrawings,
    followStore,
    pullDrawings,
    sendDrawings,
    sendDrawingsNow,
  };
}
