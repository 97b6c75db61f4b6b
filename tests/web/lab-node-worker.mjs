// The lab's worker module under node's worker threads, for the tests and
// the benchmarks: this file run as a worker serves the lab's tasks; imported
// on the main thread, `nodeWorker` starts one, shaped as the page's Worker.
import { Worker, isMainThread, parentPort } from "node:worker_threads";
import { serve } from "../../web/lab/labworker.js";

if (!isMainThread && parentPort) {
  const scope = { postMessage: (m) => parentPort.postMessage(m), onmessage: null };
  serve(scope);
  parentPort.on("message", (data) => scope.onmessage && scope.onmessage({ data }));
}

export function nodeWorker() {
  const w = new Worker(new URL(import.meta.url));
  const shaped = {
    onmessage: null,
    onerror: null,
    postMessage: (m, transfer) => w.postMessage(m, transfer),
    terminate: () => w.terminate(),
  };
  w.on("message", (data) => shaped.onmessage && shaped.onmessage({ data }));
  w.on("error", (e) => shaped.onerror && shaped.onerror(e));
  return shaped;
}
