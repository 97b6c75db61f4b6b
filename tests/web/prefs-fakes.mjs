// Fakes for the preference mirror's tests: a browser store, and the
// back end's /api/prefs behind a fake fetch.

// Local storage as the browser gives it; `refuse` names keys whose writes
// throw, `drop` makes writes vanish silently (a store that is full).
export class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
    this.refuse = new Set();
    this.drop = false;
    this.broken = false;
  }
  get length() {
    if (this.broken) throw new Error("storage is off");
    return this.map.size;
  }
  key(i) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k) {
    if (this.broken) throw new Error("storage is off");
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    if (this.broken || this.refuse.has(k)) throw new Error("QuotaExceededError");
    if (!this.drop) this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
  entries() {
    return Object.fromEntries(this.map);
  }
}

// The back end's copy: GET answers it (or fails while `readFails` > 0),
// POST records the set sent and answers `answer` (or fails while
// `sendFails` > 0).
export function fakeBackEnd(copy = {}) {
  const server = { copy, reads: 0, sent: [], readFails: 0, sendFails: 0, answer: { ok: true, kept: 0 } };
  globalThis.fetch = async (url, options = {}) => {
    if (!String(url).endsWith("/api/prefs")) throw new TypeError(`unexpected ${url}`);
    const json = (status, value) => new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
    if ((options.method ?? "GET") === "GET") {
      server.reads += 1;
      if (server.readFails > 0) {
        server.readFails -= 1;
        return json(500, { error: "no" });
      }
      return json(200, { prefs: server.copy });
    }
    const set = JSON.parse(options.body).prefs;
    if (server.sendFails > 0) {
      server.sendFails -= 1;
      throw new TypeError("fetch failed");
    }
    server.sent.push(set);
    return json(200, server.answer);
  };
  return server;
}

// Lets every pending promise of the fakes settle.
export async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
}

let loads = 0;
// A fresh copy of the mirror module, with state of its own.
export function freshPrefs() {
  loads += 1;
  return import(`../../web/core/prefs.js?load=${loads}`);
}
