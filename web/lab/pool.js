// The lab's workers: as many module workers as the machine has cores less
// one for the page, each handed the history's columns once when it starts
// (a copy of each column, its buffer transferred), then the runs of a grid,
// of shuffled histories or of a walk forward's windows one task at a time,
// the next going to whichever worker is free. Results come back in the
// order of the tasks whatever order they finish in.
//
// A pool that cannot start (no Worker here, a worker that fails to load the
// strategy, settings that cannot be sent) is null, and the lab runs the same
// work on the page one run after another. `stop` ends a run at once: the
// workers are terminated and the run rejects with the reason given.
//
// No DOM work.

import { arraysOf, FIELDS } from "./columns.js";

const READY_WAIT = 30000;

// The workers a pool starts: the cores less one, at least one.
export function workerCount() {
  const n = Math.floor(Number(globalThis.navigator && globalThis.navigator.hardwareConcurrency)) || 1;
  return Math.max(1, n - 1);
}

function browserWorker() {
  return new globalThis.Worker(new URL("./labworker.js", import.meta.url), { type: "module" });
}

const canStart = () => typeof globalThis.Worker === "function";

// openPool(address, bars, instrument, {size, make}): a started pool, or null.
// `address` is the strategy module's address the workers import (its export
// STRATEGY is the strategy); `make` starts one worker (the page's module
// worker by default).
export async function openPool(address, bars, instrument, { size = workerCount(), make = null } = {}) {
  if (typeof address !== "string" || !address || !bars || !(bars.length > 0)) return null;
  if (!make && !canStart()) return null;
  const start = make || browserWorker;
  const count = Math.max(1, Math.floor(size) || 1);
  const workers = [];
  try {
    for (let k = 0; k < count; k++) workers.push(start());
  } catch {
    for (const w of workers) w.terminate();
    return null;
  }
  const arrays = arraysOf(bars);
  const ready = workers.map(
    (w) =>
      new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), READY_WAIT);
        w.onmessage = (e) => {
          const m = e && e.data;
          if (m && (m.type === "ready" || m.type === "failed")) {
            clearTimeout(timer);
            resolve(m.type === "ready");
          }
        };
        w.onerror = (e) => {
          if (e && typeof e.preventDefault === "function") e.preventDefault();
          clearTimeout(timer);
          resolve(false);
        };
        try {
          const cols = {};
          for (const k of FIELDS) cols[k] = arrays[k].slice();
          w.postMessage(
            { type: "init", address, cols, length: bars.length, instrument },
            FIELDS.map((k) => cols[k].buffer),
          );
        } catch {
          clearTimeout(timer);
          resolve(false);
        }
      }),
  );
  const up = await Promise.all(ready);
  const live = workers.filter((w, k) => up[k]);
  for (const [k, w] of workers.entries()) if (!up[k]) w.terminate();
  if (!live.length) return null;
  return new Pool(live, bars);
}

let jobs = 0;

class Pool {
  constructor(workers, bars) {
    this.workers = workers;
    this.bars = bars;
    this.closed = false;
    this.fail = null;
  }

  get size() {
    return this.workers.length;
  }

  // run(kind, shared, items, onDone): each item worked out by the kind's
  // task with the shared settings; answers their results in the items'
  // order, or null when the settings cannot be sent (nothing has run then).
  // onDone(done, index, result) is awaited in the order results come in; a
  // throw there stops the run and rejects it.
  run(kind, shared, items, onDone = null) {
    if (this.closed) return Promise.reject(new Error("the lab's workers are closed"));
    try {
      structuredClone(shared);
      structuredClone(items);
    } catch {
      return Promise.resolve(null);
    }
    const job = ++jobs;
    const n = items.length;
    const results = new Array(n);
    let next = 0;
    let done = 0;
    let queue = Promise.resolve();
    return new Promise((resolve, reject) => {
      this.fail = (e) => {
        this.fail = null;
        reject(e);
      };
      const failed = (e) => {
        if (!this.fail) return;
        this.close();
        const f = this.fail;
        this.fail = null;
        f(e);
      };
      const feed = (w) => {
        if (next >= n || !this.fail) return;
        const id = next++;
        w.postMessage({ type: "task", job, id, item: items[id] });
      };
      if (n === 0) {
        this.fail = null;
        resolve(results);
        return;
      }
      for (const w of this.workers) {
        w.onmessage = (e) => {
          const m = e && e.data;
          if (!m || m.job !== job) return;
          if (m.type === "error") {
            failed(new Error(m.message));
            return;
          }
          if (m.type !== "done") return;
          results[m.id] = m.value;
          feed(w);
          queue = queue.then(async () => {
            if (!this.fail) return;
            done++;
            try {
              if (onDone) await onDone(done, m.id, m.value);
            } catch (err) {
              failed(err);
              return;
            }
            if (done === n && this.fail) {
              this.fail = null;
              resolve(results);
            }
          });
        };
        w.onerror = (e) => {
          if (e && typeof e.preventDefault === "function") e.preventDefault();
          failed(new Error((e && e.message) || "a lab worker failed"));
        };
        w.postMessage({ type: "job", job, kind, shared });
      }
      for (const w of this.workers) feed(w);
    });
  }

  // Ends the run under way with the reason, and the workers with it.
  stop(reason) {
    const f = this.fail;
    this.fail = null;
    this.close();
    if (f) f(reason);
  }

  // Terminates the workers; answers when every one has ended where the
  // host tells (the page's workers end at once).
  close() {
    if (this.closed) return Promise.resolve();
    this.closed = true;
    return Promise.all(this.workers.map((w) => w.terminate())).then(() => undefined);
  }
}
