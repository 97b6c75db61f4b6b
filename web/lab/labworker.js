// One of the lab's workers (see pool.js): it keeps the history's columns it
// was handed at its start and the strategy module it imported, and works
// out the tasks of each job with the same functions the page runs one after
// another: a cell of a grid over a stretch of the history, or a run on a
// shuffled history. The series of a job's builds are kept for its later
// cells (see SignalMemo).
//
// Started as a module worker by the page; `serve` takes any scope with
// postMessage and onmessage, so the same code runs under other hosts.

import { fromArrays, sliceOf } from "./columns.js";
import { cellRow, noiseRun, SignalMemo } from "./backtest.js";

export function serve(scope) {
  let bars = null;
  let instrument = null;
  let strategy = null;
  let job = null;

  const answer = (m) => scope.postMessage(m);

  async function init(m) {
    try {
      const mod = await import(m.address);
      strategy = mod && mod.STRATEGY;
      if (!strategy || typeof strategy.build !== "function") throw new Error("the module has no strategy");
      bars = fromArrays(m.cols, m.length);
      instrument = m.instrument;
      answer({ type: "ready" });
    } catch (e) {
      answer({ type: "failed", message: e && e.message ? e.message : String(e) });
    }
  }

  function startJob(m) {
    const s = m.shared || {};
    const from = Number.isInteger(s.from) ? s.from : 0;
    const to = Number.isInteger(s.to) ? s.to : bars.length;
    job = { id: m.job, kind: m.kind, shared: s, bars: sliceOf(bars, from, to), memo: new SignalMemo() };
  }

  function task(m) {
    if (!job || job.id !== m.job) return;
    const s = job.shared;
    try {
      let value;
      if (job.kind === "cell") value = cellRow(strategy, m.item.params, job.bars, instrument, s.options, s.score, s.minTrades, job.memo);
      else if (job.kind === "noise") value = noiseRun(strategy, s.params, job.bars, instrument, s.options, m.item.seed);
      else throw new Error(`no such task: ${job.kind}`);
      answer({ type: "done", job: m.job, id: m.id, value });
    } catch (e) {
      answer({ type: "error", job: m.job, id: m.id, message: e && e.message ? e.message : String(e) });
    }
  }

  scope.onmessage = (e) => {
    const m = e && e.data;
    if (!m) return;
    if (m.type === "init") init(m);
    else if (m.type === "job") startJob(m);
    else if (m.type === "task") task(m);
  };
}

if (typeof globalThis.WorkerGlobalScope === "function" && globalThis instanceof globalThis.WorkerGlobalScope) serve(globalThis);
