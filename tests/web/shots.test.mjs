// The trade pictures against a fake store, API and chart: when one is
// taken, what a refused route and a full store leave, shedding thumbnails,
// the records' way to and from the `shots` document, and sending at once.
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { S, chart } from "../../web/chart/state.js";
import { paintLevels } from "../../web/chart/levels.js";
import * as shots from "../../web/journal/shots.js";
import { sendJournalNow, shedShotThumbs } from "../../web/journal/journalui.js";

const THUMB = "data:image/jpeg;base64,/9j/AAAA";
const PNG = "data:image/png;base64,iVBORw0KGgo=";

// Browser storage with a size limit (characters of keys and values).
class Store {
  constructor(quota = Infinity) {
    this.map = new Map();
    this.quota = quota;
  }
  used() {
    let n = 0;
    for (const [k, v] of this.map) n += k.length + v.length;
    return n;
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    const before = this.map.get(k);
    this.map.set(k, String(v));
    if (this.used() > this.quota) {
      if (before === undefined) this.map.delete(k);
      else this.map.set(k, before);
      throw new Error("QuotaExceededError");
    }
  }
  removeItem(k) {
    this.map.delete(k);
  }
  thumbs() {
    return [...this.map.keys()].filter((k) => k.startsWith(shots.THUMB_PREFIX)).sort();
  }
}

// A page: its store, the API's calls, the timers and the warnings.
function page(store = new Store(), { saveShot, setDoc, doc } = {}) {
  const p = { store, saved: [], sent: [], timers: [], waits: [], warned: [], clock: 1000 };
  shots.useSeam({
    storage: () => store,
    now: () => (p.clock += 10),
    later: (fn, ms) => (p.waits.push(ms), p.timers.push(fn)),
    cancel: () => {},
    whenDrawn: (fn) => fn(),
    grab: () => ({ width: 1300, height: 800 }),
    thumb: () => THUMB,
    encode: async () => PNG,
    warn: (area, msg) => p.warned.push(msg),
    api: {
      saveShot: async (symbol, openTime, which, image, ticket) => {
        p.saved.push({ symbol, openTime, which, image, ticket });
        if (saveShot) return saveShot();
        return { path: `/pics/${symbol}_${ticket}_${which}.png`, name: `${symbol}_${ticket}_${which}.png` };
      },
      setDoc: async (kind, value) => {
        p.sent.push(structuredClone(value));
        if (setDoc) return setDoc();
        return { kept: 1 };
      },
      doc: async () => (doc ? doc() : { value: {} }),
    },
  });
  p.runTimers = () => {
    const now = p.timers;
    p.timers = [];
    for (const fn of now) fn();
  };
  return p;
}

const position = (ticket, more = {}) => ({ symbol: "EURUSD", ticket, openTime: 1717400000, run: "r1", side: 1, lots: 0.1, ...more });
const settle = async () => {
  await shots.picturesSettled();
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  shots.resetShots();
  S.challenge = null;
});
afterEach(() => {
  shots.resetShots();
  S.challenge = null;
});

test("which trades get a picture, and what is kept of it", async (t) => {
  const cases = [
    { name: "pictures off: a missing key", on: null, want: 0 },
    { name: "pictures off", on: "0", want: 0 },
    { name: "a challenge (or blind practice, or a review) holds the replay", on: "1", challenge: { to: 1 }, want: 0 },
    { name: "pictures on", on: "1", want: 1, which: ["entry"] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      shots.resetShots();
      const p = page();
      if (c.on !== null) p.store.setItem(shots.SHOTS_ON, c.on);
      S.challenge = c.challenge ?? null;
      shots.tradePicture(position(7), "entry");
      await settle();
      assert.equal(p.saved.length, c.want);
      assert.equal(p.store.thumbs().length, c.want);
      if (c.which) {
        assert.deepEqual(p.saved.map((s) => s.which), c.which);
        assert.deepEqual(p.saved[0], { symbol: "EURUSD", openTime: 1717400000, which: "entry", image: PNG, ticket: 7 });
        const [r] = shots.shotRecords();
        assert.equal(r.path, "/pics/EURUSD_7_entry.png");
        assert.equal(r.name, "EURUSD_7_entry.png");
        assert.equal(r.which, "entry");
      }
    });
  }

  await t.test("a partial close is filed as partial, numbered; each trade of one moment has its own picture, its own time and result", async () => {
    const p = page();
    p.store.setItem(shots.SHOTS_ON, "1");
    // each copy is of the chart as drawn for it: the trade it pictures
    const copies = [];
    shots.useSeam({ grab: () => (copies.push(chart.pictured), { width: 10, height: 10, of: chart.pictured }) });
    shots.useSeam({ encode: async (copy) => `${PNG}#${copy.of.ticket}` });
    const moment = [];
    shots.useSeam({ whenDrawn: (fn) => moment.push(fn) });
    const pieces = [position(7, { reason: "partial", closeTime: 1717400600, profit: 1.5 }), position(7, { reason: "partial", closeTime: 1717401200, profit: -0.5 })];
    const stopped = position(8, { reason: "sl", closeTime: 1717401200, profit: -3 });
    const opened = position(9, { openTime: 1717401200 });
    for (const x of pieces) shots.tradePicture(x, "exit");
    shots.tradePicture(stopped, "exit");
    shots.tradePicture(opened, "entry");
    assert.equal(moment.length, 1, "the moment is waited for once");
    moment[0]();
    await settle();
    assert.deepEqual(copies, [...pieces, stopped, opened], "a copy for each, drawn for its own trade");
    assert.equal(chart.pictured, null);
    assert.deepEqual(p.saved.map((s) => `${s.ticket}:${s.which}:${s.image.split("#")[1]}`), ["7:partial:7", "7:partial:7", "8:exit:8", "9:entry:9"]);
    assert.deepEqual(
      shots.shotRecords().map((r) => [r.key.split("|").pop(), r.time, r.profit]),
      [["partial1", 1717400600, 1.5], ["partial2", 1717401200, -0.5], ["exit", 1717401200, -3], ["entry", 1717401200, undefined]],
    );
  });

  await t.test("a refused route keeps the record without a path, and shedding never takes its thumbnail", async () => {
    const p = page(new Store(), { saveShot: () => Promise.reject(new Error("500 the disk is full")) });
    p.store.setItem(shots.SHOTS_ON, "1");
    assert.doesNotThrow(() => shots.tradePicture(position(9), "entry"));
    await settle();
    const [r] = shots.shotRecords();
    assert.equal(r.path, undefined);
    assert.equal(shots.thumbOfRecord(r.key), THUMB);
    assert.equal(shedShotThumbs(60), 0);
    assert.equal(shots.thumbOfRecord(r.key), THUMB);
    assert.ok(p.warned.some((w) => /not saved/.test(w)));
  });

  await t.test("a picture turned away while the program is busy is sent again later, up to its tries", async () => {
    const busy = () => Promise.reject(Object.assign(new Error('503 {"error": "busy"}'), { answered: true, status: 503 }));
    for (const [refusals, kept] of [
      [1, true],
      [shots.BUSY_TRIES, false],
    ]) {
      shots.resetShots();
      let left = refusals;
      const p = page(new Store(), {
        saveShot: () => (left-- > 0 ? busy() : Promise.resolve({ path: "/pics/a.png", name: "a.png" })),
      });
      p.store.setItem(shots.SHOTS_ON, "1");
      shots.tradePicture(position(5), "entry");
      await settle();
      for (let i = 0; i < shots.BUSY_TRIES; i++) {
        p.runTimers();
        await settle();
      }
      const [r] = shots.shotRecords();
      assert.equal(p.saved.length, kept ? 2 : shots.BUSY_TRIES, `${refusals} refusals`);
      assert.ok(p.saved.every((s) => s.image === PNG));
      assert.equal(r.path, kept ? "/pics/a.png" : undefined);
      assert.equal(p.warned.some((w) => /not saved/.test(w)), !kept);
    }
  });

  await t.test("a full store sheds an old saved thumbnail and tries once more; with nothing to shed, no thumbnail", async () => {
    const p = page();
    p.store.setItem(shots.SHOTS_ON, "1");
    const big = (c, n) => `data:image/jpeg;base64,${c.repeat(n)}`;
    shots.useSeam({ thumb: () => big("P", 400) });
    shots.tradePicture(position(1), "entry");
    await settle();
    const first = shots.shotRecords()[0].key;
    assert.equal(shots.thumbOfRecord(first), big("P", 400));
    // Room for the index to grow, not for a second thumbnail beside the first.
    p.store.quota = p.store.used() + 300;
    shots.useSeam({ thumb: () => big("Q", 400) });
    shots.tradePicture(position(2), "entry");
    await settle();
    const second = shots.shotRecords()[1].key;
    assert.equal(shots.thumbOfRecord(first), "", "the older saved thumbnail made room");
    assert.equal(shots.thumbOfRecord(second), big("Q", 400));
    assert.equal(shots.shotRecords().length, 2, "records stay");

    // Too big even once the second is shed.
    shots.useSeam({ thumb: () => big("R", 2000) });
    shots.tradePicture(position(3), "entry");
    await settle();
    const third = shots.shotRecords()[2].key;
    assert.equal(shots.thumbOfRecord(third), "");
    assert.equal(shots.shotRecords().length, 3);
    assert.equal(p.saved.length, 3, "the full picture goes all the same");
  });

  await t.test("at most 8 moments wait; one beyond gets no picture and the skip is said", async () => {
    const p = page();
    p.store.setItem(shots.SHOTS_ON, "1");
    const release = [];
    shots.useSeam({ encode: () => new Promise((resolve) => release.push(() => resolve(PNG))) });
    for (let i = 1; i <= 10; i++) shots.tradePicture(position(i), "entry");
    assert.equal(shots.shotRecords().length, 8);
    while (release.length || p.saved.length < 8) {
      release.shift()?.();
      await new Promise((r) => setImmediate(r));
    }
    await settle();
    assert.equal(p.saved.length, 8);
    assert.ok(p.warned.some((w) => /^2 trade pictures were skipped/.test(w)), p.warned.join("; "));
  });
});

test("shedding thumbnails: the oldest saved first, never an unsaved one, within the bound", () => {
  const store = new Store();
  page(store);
  const records = {
    "a|entry": { trade: "a", which: "entry", at: 1, path: "/p/a.png" },
    "b|entry": { trade: "b", which: "entry", at: 2 },
    "c|entry": { trade: "c", which: "entry", at: 3, path: "/p/c.png" },
    "d|entry": { trade: "d", which: "entry", at: 4, path: "/p/d.png" },
    "e|entry": { trade: "e", which: "entry", at: 5, path: "/p/e.png" },
  };
  store.setItem(shots.INDEX_KEY, JSON.stringify({ records, unsent: {} }));
  for (const k of ["a|entry", "b|entry", "c|entry", "e|entry"]) store.setItem(shots.THUMB_PREFIX + k, THUMB);
  assert.equal(shedShotThumbs(2), 2);
  assert.deepEqual(store.thumbs(), [shots.THUMB_PREFIX + "b|entry", shots.THUMB_PREFIX + "e|entry"]);
  assert.equal(shedShotThumbs(), 1, "d had none to shed");
  assert.equal(shedShotThumbs(), 0);
  assert.deepEqual(store.thumbs(), [shots.THUMB_PREFIX + "b|entry"]);
  assert.equal(shots.shotRecords().length, 5, "every record stays");
});

test("the records and the shots document", async (t) => {
  await t.test("an unsent record is sent once, as one entry per trade", async () => {
    const p = page();
    p.store.setItem(shots.SHOTS_ON, "1");
    shots.tradePicture(position(7), "entry");
    await settle();
    assert.ok(p.timers.length >= 1, "a send is due within a second");
    p.runTimers();
    await settle();
    assert.equal(p.sent.length, 1);
    const [name] = Object.keys(p.sent[0]);
    assert.equal(name, "EURUSD|7|1717400000|r1");
    assert.equal(p.sent[0][name].ed, 1);
    assert.equal(p.sent[0][name].shots.entry.path, "/pics/EURUSD_7_entry.png");
    p.runTimers();
    await sendJournalNow();
    assert.equal(p.sent.length, 1, "nothing is left to send");
  });

  await t.test("a send that failed goes at the next start", async () => {
    const store = new Store();
    const p = page(store, { setDoc: () => Promise.reject(new Error("400 That could not be read just now. Try again.")) });
    store.setItem(shots.SHOTS_ON, "1");
    shots.tradePicture(position(7), "entry");
    await settle();
    await sendJournalNow();
    assert.equal(p.sent.length, 1);
    // The page closes and opens again on the same store.
    shots.resetShots();
    const again = page(store);
    shots.resumeSending();
    assert.equal(again.timers.length, 1);
    again.runTimers();
    await settle();
    assert.equal(again.sent.length, 1);
    assert.ok(again.sent[0]["EURUSD|7|1717400000|r1"].shots.entry);
  });

  await t.test("an index the program was too busy to take goes again on its own; one refused otherwise waits", async () => {
    const busy = Object.assign(new Error('503 {"error": "busy"}'), { answered: true, status: 503 });
    for (const [refusal, again] of [
      [busy, true],
      [new Error("400 That could not be read just now. Try again."), false],
    ]) {
      shots.resetShots();
      let refuse = true;
      const p = page(new Store(), { setDoc: () => (refuse ? Promise.reject(refusal) : Promise.resolve({ kept: 1 })) });
      p.store.setItem(shots.SHOTS_ON, "1");
      shots.tradePicture(position(7), "entry");
      await settle();
      p.waits.length = 0;
      p.timers.length = 0;
      await sendJournalNow();
      assert.equal(p.sent.length, 1);
      refuse = false;
      assert.deepEqual(p.waits, again ? [shots.BUSY_AGAIN] : [], refusal.message);
      p.runTimers();
      await settle();
      assert.equal(p.sent.length, again ? 2 : 1, refusal.message);
    }
  });

  await t.test("an empty store is filled from the document's entries, without thumbnails", async () => {
    const p = page(new Store(), {
      doc: () => ({
        value: {
          "EURUSD|7|1717400000|r1": { at: 5, shots: { entry: { which: "entry", at: 100, path: "/p/e.png", name: "e.png", symbol: "EURUSD", openTime: 1717400000, ticket: 7 }, partial1: { which: "partial", at: 200 } } },
          "EURUSD|8|1717400000|r1": { gone: 1, at: 6 },
          junk: "not an entry",
        },
      }),
    });
    await shots.readShotsDocument();
    const got = shots.shotRecords().map((r) => [r.key, r.which, r.path ?? null]);
    assert.deepEqual(got, [
      ["EURUSD|7|1717400000|r1|entry", "entry", "/p/e.png"],
      ["EURUSD|7|1717400000|r1|partial1", "partial", null],
    ]);
    assert.deepEqual(p.store.thumbs(), []);
    assert.equal(p.sent.length, 0, "what came from the document is not sent back");
  });

  await t.test("a tombstone removes the record; a change here not yet sent wins", async () => {
    const store = new Store();
    store.setItem(
      shots.INDEX_KEY,
      JSON.stringify({
        records: {
          "x|entry": { trade: "x", which: "entry", at: 1, path: "/p/x.png" },
          "y|entry": { trade: "y", which: "entry", at: 2, path: "/p/y.png" },
        },
        unsent: { y: 1 },
      }),
    );
    store.setItem(shots.THUMB_PREFIX + "x|entry", THUMB);
    page(store, { doc: () => ({ value: { x: { gone: 1 }, y: { gone: 1 } } }) });
    await shots.readShotsDocument();
    assert.deepEqual(shots.shotRecords().map((r) => r.key), ["y|entry"]);
    assert.deepEqual(store.thumbs(), []);
  });

  await t.test("the last picture of a trade deleted sends a tombstone", async () => {
    const p = page();
    p.store.setItem(shots.SHOTS_ON, "1");
    shots.tradePicture(position(7), "entry");
    await settle();
    await sendJournalNow();
    shots.forgetRecord(shots.shotRecords()[0].key);
    await sendJournalNow();
    const last = p.sent.at(-1)["EURUSD|7|1717400000|r1"];
    assert.equal(last.gone, 1);
    assert.equal(last.ed, 1);
  });

  await t.test("sendJournalNow resolves when its request fails, and keeps the mark", async () => {
    const p = page(new Store(), { setDoc: () => Promise.reject(new TypeError("Failed to fetch")) });
    p.store.setItem(shots.SHOTS_ON, "1");
    shots.tradePicture(position(7), "entry");
    await settle();
    assert.equal(await sendJournalNow(), undefined);
    assert.equal(await sendJournalNow(), undefined);
    assert.equal(p.sent.length, 2, "each call asked again");
    const kept = JSON.parse(p.store.getItem(shots.INDEX_KEY));
    assert.ok(kept.unsent["EURUSD|7|1717400000|r1"] > 0);
  });
});

// Thumbnails a browser lacks (another profile's pictures, or shed ones)
// drawn from the pictures on disk.
test("a thumbnail this browser lacks is drawn from the picture on disk", async (t) => {
  const DISK = "data:image/jpeg;base64,/9j/DISK";
  const busy = Object.assign(new Error('503 {"error": "busy"}'), { answered: true, status: 503 });
  const noSuch = Object.assign(new Error('404 {"error": "no such screenshot"}'), { answered: true, status: 404 });
  // A browser holding records of pictures on disk and no thumbnails; `more` per record.
  const holding = (store, more = {}) => {
    const records = {};
    for (const [i, key] of ["a", "b", "c", "d", "e"].entries()) records[`${key}|entry`] = { trade: key, which: "entry", at: i + 1, path: `/pics/${key}.png`, ...more[key] };
    store.setItem(shots.INDEX_KEY, JSON.stringify({ records, unsent: {} }));
    return store;
  };
  // The program answers each picture as `answer` says once the test lets it:
  // the bytes, or the failure to reject with. The thumbnail maker refuses
  // bytes that are no picture.
  function disk(store, answer = () => "png") {
    const p = page(store);
    Object.assign(p, { asked: [], open: 0, most: 0, held: [] });
    shots.useSeam({
      api: {
        ...shots.seam.api,
        shotFile: (path) => {
          p.asked.push(path);
          p.most = Math.max(p.most, ++p.open);
          return new Promise((resolve, reject) =>
            p.held.push(() => {
              p.open -= 1;
              const got = answer(path);
              return got instanceof Error ? reject(got) : resolve({ bytes: got });
            }),
          );
        },
      },
      thumbOfPicture: async (picture) => {
        if (picture.bytes !== "png") throw new Error("no picture");
        return DISK;
      },
    });
    p.answerAll = async () => {
      while (p.held.length) {
        p.held.shift()();
        await settle();
      }
    };
    return p;
  }
  const ask = (look, key) => {
    const said = [];
    look.want(key, (answer) => said.push(answer));
    return said;
  };

  await t.test("drawn, kept like the browser's own, found by the next look without asking; shedding still frees it", async () => {
    const p = disk(holding(new Store()));
    const said = ask(shots.thumbLook(), "a|entry");
    assert.deepEqual(said, [], "it waits for the picture");
    await p.answerAll();
    assert.deepEqual(said, [{ url: DISK }]);
    assert.deepEqual(p.asked, ["/pics/a.png"]);
    assert.equal(shots.thumbOfRecord("a|entry"), DISK);
    assert.deepEqual(ask(shots.thumbLook(), "a|entry"), [{ url: DISK }], "the next look finds it at once");
    assert.equal(p.asked.length, 1);
    assert.equal(shedShotThumbs(60), 1, "its picture is on disk, so it may go for room");
  });

  await t.test("why there is none; not asked again in the same look, asked again in the next", async (tt) => {
    const cases = [
      { name: "no picture on disk", more: { path: undefined }, why: "unsaved", asks: 0 },
      { name: "the file is gone", answer: noSuch, why: "gone", asks: 1 },
      { name: "the program too busy", answer: busy, why: "refused", asks: 1 },
      { name: "the program out of reach", answer: new TypeError("Failed to fetch"), why: "refused", asks: 1 },
      { name: "the file holds no picture", answer: "<html>", why: "unreadable", asks: 1 },
    ];
    for (const c of cases) {
      await tt.test(c.name, async () => {
        shots.resetShots();
        const p = disk(holding(new Store(), { a: c.more }), () => c.answer);
        const look = shots.thumbLook();
        const said = ask(look, "a|entry");
        await p.answerAll();
        assert.deepEqual(said, [{ why: c.why }]);
        assert.deepEqual(ask(look, "a|entry"), [{ why: c.why }], "known at once in this look");
        assert.equal(p.asked.length, c.asks, "not asked again in this look");
        ask(shots.thumbLook(), "a|entry");
        await p.answerAll();
        assert.equal(p.asked.length, 2 * c.asks, "the next look asks again");
        assert.deepEqual(p.store.thumbs(), []);
      });
    }
  });

  await t.test("two pictures at a time; one asked for twice is read once; one dropped before its turn is never read", async () => {
    const p = disk(holding(new Store()));
    const look = shots.thumbLook();
    const heard = [];
    const callers = {};
    for (const k of ["a", "b", "c", "d", "e"]) {
      callers[k] = () => heard.push(k);
      look.want(`${k}|entry`, callers[k]);
    }
    look.want("a|entry", () => heard.push("a, drawn again"));
    assert.deepEqual(p.asked, ["/pics/a.png", "/pics/b.png"]);
    look.drop("d|entry", callers.d); // scrolled out of view before its turn
    look.drop("a|entry", callers.a); // being read already: read on for the other
    await p.answerAll();
    assert.equal(p.most, shots.THUMB_FETCHES);
    assert.deepEqual(p.asked, ["/pics/a.png", "/pics/b.png", "/pics/c.png", "/pics/e.png"]);
    assert.deepEqual(heard.sort(), ["a, drawn again", "b", "c", "e"]);
    assert.equal(shots.thumbOfRecord("a|entry"), DISK);
    assert.equal(shots.thumbOfRecord("d|entry"), "");
  });

  await t.test("a look whose window is gone keeps and says nothing, and reads no more", async () => {
    const p = disk(holding(new Store()));
    let open = true;
    const look = shots.thumbLook({ alive: () => open });
    const said = ["a", "b", "c"].map((k) => ask(look, `${k}|entry`));
    open = false;
    await p.answerAll();
    assert.deepEqual(said, [[], [], []]);
    assert.deepEqual(p.asked, ["/pics/a.png", "/pics/b.png"], "the third was never read");
    assert.deepEqual(p.store.thumbs(), []);
  });

  await t.test("a record deleted while its picture is read keeps no thumbnail", async () => {
    const p = disk(holding(new Store()));
    const said = ask(shots.thumbLook(), "a|entry");
    shots.forgetRecord("a|entry");
    await p.answerAll();
    assert.deepEqual(said, [{ url: DISK }], "this look still shows what it read");
    assert.deepEqual(p.store.thumbs(), []);
  });

  await t.test("a full store shows the drawn thumbnail without keeping it, and sheds none of the others for it", async () => {
    const store = holding(new Store());
    store.setItem(shots.THUMB_PREFIX + "b|entry", THUMB);
    store.quota = store.used() + 10;
    const p = disk(store);
    const said = ask(shots.thumbLook(), "a|entry");
    await p.answerAll();
    assert.deepEqual(said, [{ url: DISK }]);
    assert.equal(shots.thumbOfRecord("a|entry"), "", "not kept");
    assert.equal(shots.thumbOfRecord("b|entry"), THUMB, "nothing shed for it");
  });
});

test("only base64 JPEG and PNG addresses are shown as pictures", () => {
  for (const ok of [THUMB, PNG]) assert.equal(shots.safeImage(ok), ok);
  for (const bad of ["javascript:alert(1)", "data:image/svg+xml;base64,PHN2Zz4=", "data:image/png,<svg>", "https://x/y.png", null, 5]) {
    assert.equal(shots.safeImage(bad), "", String(bad));
  }
});

// A canvas context that records nothing but measures text.
const quietContext = () => new Proxy({}, { get: (o, k) => (k in o ? o[k] : k === "measureText" ? (text) => ({ width: 6 * String(text).length }) : () => {}), set: (o, k, v) => ((o[k] = v), true) });

// The label texts a chart of these levels paints.
function labelsOf(levels) {
  const fake = {
    colour: () => "#123456",
    yOfPrice: (v) => 500 - (v - 445000) / 10,
    _figuresFont: () => "10px sans-serif",
    fmt: (v) => (v / 10).toFixed(1),
    sizeOf: (lots) => lots.toFixed(2),
    moneyOf: (v) => `${v.toFixed(2)} USD`,
    positions: [],
    orders: [],
    markers: [],
    ...levels,
  };
  const L = { main: { bottom: 1000 }, plotW: 4000, mainAreaBottom: 1000 };
  paintLevels(fake, quietContext(), L);
  // (figures stand in isolates of their own)
  return L.labels.map((b) => b.text.replace(/[\u2066\u2069]/g, ""));
}

test("each picture shows its own trade's lines and result alone, never the ticket's draft", async () => {
  const p = page();
  p.store.setItem(shots.SHOTS_ON, "1");
  const draft = { entry: 445000, sl: 444000, tp: 445656, showEntry: false, sayStop: () => "SL 44400.00 -0.50 USD", sayTarget: () => "TP 44565.60 +0.78 USD" };
  chart.plan = draft;
  const seen = [];
  shots.useSeam({ grab: () => (seen.push({ plan: chart.plan, pictured: chart.pictured }), { width: 10, height: 10 }) });
  // bought at 44,450.0 with a stop at 44,350.0 and a target at 44,650.0; the target was hit
  const closed = position(9, { side: 1, isBuy: true, open: 444500, sl: 443500, tp: 446500, close: 446500, profit: 19.8, reason: "tp" });
  const opened = position(10, { side: 1, isBuy: true, open: 446500 });
  const moment = [];
  shots.useSeam({ whenDrawn: (fn) => moment.push(fn) });
  shots.tradePicture(closed, "exit");
  shots.tradePicture(opened, "entry");
  for (const fn of moment.splice(0)) fn();
  await settle();
  assert.deepEqual(seen.map((s) => [s.plan, s.pictured]), [[null, closed], [null, opened]], "a copy each, without the draft");
  assert.equal(chart.plan, draft, "the ticket's draft comes back after the pictures");
  assert.equal(chart.pictured, null);

  // Drawn on a chart that also holds another open trade and an order: the
  // exit shows the closed trade's entry, result, stop and target; the entry
  // shows the new trade alone.
  const other = position(11, { side: -1, isBuy: false, open: 447000, sl: 448000, tp: 0 });
  const order = { isBuy: true, type: "buy limit", lots: 0.2, price: 443000 };
  const around = { positions: [opened, other], orders: [order], profitOf: () => 0 };
  assert.deepEqual(labelsOf({ ...around, pictured: seen[0].pictured }), ["BUY  +19.80 USD 0.10", "SL 0.10  44350.0", "TP 0.10  44650.0"]);
  // The entry of a trade without a stop or target carries no "drag to set"
  // lines, which the chart itself still offers.
  assert.deepEqual(labelsOf({ ...around, pictured: seen[1].pictured }), ["BUY  0.00 USD 0.10"]);
  const all = labelsOf(around);
  assert.ok(all.includes("BUY LIMIT 0.20") && all.includes("SELL  0.00 USD 0.10"), all.join(" | "));
  assert.deepEqual(all.filter((text) => text.endsWith("drag to set")), ["SL ⇕ drag to set", "TP ⇕ drag to set", "TP ⇕ drag to set"], "the chart's own offers");
  const shown = labelsOf({ plan: draft });
  assert.ok(shown.includes("TP 44565.60 +0.78 USD"), "the chart itself still shows the draft");
  chart.plan = null;
});
