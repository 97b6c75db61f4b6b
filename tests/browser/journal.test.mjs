// The journal in Chromium against the real program: trade pictures at entry,
// exit, partial close, a stop hit while playing and a reversal, written to
// the screenshots folder as the chart's layer (no crosshair); the gate and a
// refused route; the set-up asked once; the journal window over a saved run
// and this run; the picture player; the records found again through the
// `shots` document in a new browser. Screenshots in build/browser-shots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { openTab, eventually, startedAsBefore } from "./harness.mjs";
import { SHOTS, MONDAY, chartProgram, openMarketPage, marketOpened } from "./fixture-store.mjs";
import { readPng } from "./png.mjs";
import * as T from "../../web/trade/ticket.js";

const held = chartProgram();
const ON = { "journal.shots.on": "1" };

const folder = () => join(held.program.base, "Pictures", "Tolmar");
const files = () => (existsSync(folder()) ? readdirSync(folder()).sort() : []);
const emptyFolder = () => rmSync(folder(), { recursive: true, force: true });
const shotRequests = (tab) => tab.requests.filter((r) => r.method === "POST" && new URL(r.url).pathname === "/api/shot");

// "%Y-%m-%d_%H-%M" of a unix time, UTC.
const stamp = (t) => new Date(t * 1000).toISOString().slice(0, 16).replace("T", "_").replace(":", "-");

const inPage = (page, fn, arg) => page.evaluate(fn, arg);
const trading = (page, fn, ...args) => page.evaluate(async ([fn, args]) => (await import("/trade/trading.js"))[fn](...args), [fn, args]);

// The records of the picture index, in the order taken.
const records = (page) => inPage(page, async () => (await import("/journal/shots.js")).shotRecords());

// Buys at the market and, in the same task, reads points of the chart's
// layer and of what is shown (the layer with the crosshair's parts laid over
// it); answers them with the new trade's ticket and open time.
async function buyAndSample(page, points) {
  return inPage(
    page,
    ([points]) => {
      const { S, chart, trade } = window.APP;
      trade(1);
      const p = S.acc.open.at(-1);
      const layer = chart.layer.getContext("2d");
      const over = Object.assign(document.createElement("canvas"), { width: chart.layer.width, height: chart.layer.height });
      const shown = over.getContext("2d");
      shown.drawImage(chart.layer, 0, 0);
      const ratio = chart._size.ratio;
      const origin = chart.canvas.getBoundingClientRect();
      for (const part of chart._pieces) {
        if (!part || part.style.visibility === "hidden") continue;
        const at = part.getBoundingClientRect();
        shown.drawImage(part, Math.round((at.left - origin.left) * ratio), Math.round((at.top - origin.top) * ratio));
      }
      const read = (g, [x, y]) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)];
      return {
        ticket: p.ticket,
        openTime: p.openTime,
        size: [chart.canvas.width, chart.canvas.height],
        layer: points.map((pt) => read(layer, pt)),
        shown: points.map((pt) => read(shown, pt)),
      };
    },
    [points],
  );
}

// Buys at the market with a stop and a target (distances in points, as the
// ticket's fields take them), then sells with its own.
async function buyAndSell(page, buy, sell = buy) {
  for (const [side, [sl, tp]] of [[1, buy], [-1, sell]]) {
    await page.fill("#inSL", sl);
    await page.fill("#inTP", tp);
    await inPage(page, (s) => window.APP.trade(s), side);
    // a second press within half a second of the first would be dropped
    if (side > 0) await page.waitForTimeout(T.DOUBLE_PRESS_MS + 100);
  }
}

// First, while the screenshots folder was never used.
test("the set-up asks at the first start, goes on Escape and comes back through the journal", { timeout: 90000 }, async () => {
  // The other tabs answered the set-up, and the settings mirror keeps that
  // answer for every new browser: a first start has none.
  const program = held.program;
  const mirrored = (await (await program.api("/api/prefs")).json()).prefs ?? {};
  delete mirrored["journal.setup.done"];
  await program.api("/api/prefs", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ prefs: mirrored }) });
  const tab = await openTab(held.browser, program.windowUrl, { viewport: { width: 1300, height: 800 }, journalSetup: true });
  const { page } = tab;
  try {
    await marketOpened(page);
    await page.waitForSelector("#jrSetup:not(.hidden)", { timeout: 10000 });
    await page.waitForFunction(() => /made when first used/.test(document.getElementById("jrSetup").textContent), null, { timeout: 10000 });
    await page.screenshot({ path: join(SHOTS, "journal-setup-en.png") });
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#jrSetup"), true);
    assert.equal(await inPage(page, () => localStorage.getItem("journal.setup.done")), "1");
    assert.equal(await inPage(page, () => window.APP.journalSetup()), false, "asked once");
    await page.click("#btnJournal");
    await page.waitForSelector("#jrSetupBtn");
    await page.click("#jrSetupBtn");
    assert.equal(await page.isVisible("#jrSetup"), true);
    // Pictures start off, and the folder card under the switch says a
    // picture is kept every time only while it is on.
    const kept = page.locator("#jrSetup .fwhat span", { hasText: "a picture of the chart is kept here" });
    assert.equal(await page.isChecked("#jrShotsOn"), false);
    assert.equal(await kept.isVisible(), false, "off: the card does not say a picture is kept");
    await page.setChecked("#jrShotsOn", true);
    assert.equal(await inPage(page, () => localStorage.getItem("journal.shots.on")), "1");
    assert.equal(await kept.isVisible(), true, "on: it says so");
    await page.screenshot({ path: join(SHOTS, "journal-setup-on-en.png") });
    await page.setChecked("#jrShotsOn", false);
    assert.equal(await inPage(page, () => localStorage.getItem("journal.shots.on")), "0");
    assert.equal(await kept.isVisible(), false);
    await page.click("#jrSetup footer [data-close]");
    assert.equal(await page.isHidden("#jrSetup"), true);
    assert.equal(await page.isVisible("#journal"), true, "the set-up closes only itself");
  } finally {
    await tab.close();
  }
});

test("an entry and an exit are written as the chart's layer at its backing size, without the crosshair", { timeout: 90000 }, async () => {
  emptyFolder();
  const tab = await openMarketPage(held, { kept: ON });
  const { page } = tab;
  try {
    const box = await page.locator("#chart").boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
    await page.waitForTimeout(150);
    // A grid of points, and a run along the crosshair's level line.
    const { size, mouse, ratio } = await inPage(page, () => {
      const c = window.APP.chart;
      return { size: [c.canvas.width, c.canvas.height], mouse: c.mouse, ratio: c._size.ratio };
    });
    assert.ok(mouse, "the pointer is over the chart");
    const points = [];
    for (let i = 1; i < 6; i++) for (let j = 1; j < 5; j++) points.push([Math.floor((size[0] * i) / 6), Math.floor((size[1] * j) / 5)]);
    const line = [];
    for (let k = -12; k <= 12; k++) line.push([Math.round((mouse.x + k) * ratio), Math.floor(Math.round(mouse.y) * ratio)]);
    points.push(...line);
    const entry = await buyAndSample(page, points);
    const from = points.length - line.length;
    const crossed = line.filter((_, k) => String(entry.shown[from + k]) !== String(entry.layer[from + k]));
    assert.ok(crossed.length > 0, "the crosshair is shown over the layer");

    const name = `EURUSD_${stamp(entry.openTime)}_${entry.ticket}_entry.png`;
    assert.ok(await eventually(() => files().includes(name), 15000), `${name} in ${files()}`);
    const png = readPng(readFileSync(join(folder(), name)));
    assert.deepEqual([png.width, png.height], entry.size);
    points.forEach((pt, i) => assert.deepEqual(png.at(...pt), entry.layer[i], `point ${pt}`));

    await trading(page, "closeAll");
    const exit = `EURUSD_${stamp(entry.openTime)}_${entry.ticket}_exit.png`;
    assert.ok(await eventually(() => files().includes(exit), 15000), `${exit} in ${files()}`);
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }
});

test("a half close, a stop hit while playing and a reversal from the trade menu file theirs", { timeout: 240000 }, async () => {
  emptyFolder();
  const tab = await openMarketPage(held, { kept: ON });
  const { page } = tab;
  try {
    await inPage(page, () => window.APP.trade(1));
    await page.waitForTimeout(300);
    const [half] = await inPage(page, () => window.APP.S.acc.open.map((p) => p.ticket));
    await trading(page, "closeHalf", half);
    assert.ok(await eventually(async () => (await records(page)).some((r) => r.which === "partial" && r.path), 30000));
    assert.ok(files().some((f) => f.endsWith(`_${half}_partial.png`)), files().join(", "));

    await trading(page, "closeAll");
    // A second Buy within half a second of the first counts as the same
    // press and is dropped; a fast machine gets here sooner than that.
    await page.waitForTimeout(T.DOUBLE_PRESS_MS + 100);
    // A stop 15 points away (the spread is 8) is hit within minutes played.
    await page.fill("#inSL", "15");
    await inPage(page, () => window.APP.trade(1));
    assert.ok(await eventually(() => inPage(page, () => window.APP.S.acc.open.length === 1), 15000), "the trade opened");
    const stopped = await inPage(page, () => {
      const p = window.APP.S.acc.open[0];
      document.getElementById("speed").value = "600";
      window.APP.play();
      return p.ticket;
    });
    assert.ok(await eventually(() => inPage(page, () => window.APP.S.acc.open.length === 0), 60000), "the stop was hit");
    await inPage(page, () => window.APP.pause());
    assert.ok(await eventually(() => files().some((f) => f.endsWith(`_${stopped}_exit.png`)), 30000), files().join(", "));
    assert.equal(await inPage(page, (t) => window.APP.S.acc.closed.find((p) => p.ticket === t).reason, stopped), "sl");

    await page.fill("#inSL", "0");
    await inPage(page, () => window.APP.trade(1));
    await page.waitForTimeout(300);
    const before = await inPage(page, () => window.APP.S.acc.open[0].ticket);
    await inPage(page, async () => (await import("/shell/chartmenu.js")).reverseTrade(window.APP.S.acc.open[0]));
    const after = await inPage(page, () => window.APP.S.acc.open[0].ticket);
    assert.notEqual(after, before);
    assert.ok(await eventually(() => files().some((f) => f.endsWith(`_${before}_exit.png`)) && files().some((f) => f.endsWith(`_${after}_entry.png`)), 30000), files().join(", "));
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }
});

test("each kind of order files its pictures: market, limit fill, stop fill, stopped out, target", { timeout: 240000 }, async () => {
  emptyFolder();
  const tab = await openMarketPage(held, { kept: ON });
  const { page } = tab;
  try {
    // A buy and a sell with a stop and a target 15 points away (the spread
    // is 8), and pending orders 2 points past either side with targets.
    await buyAndSell(page, ["15", "15"]);
    const orders = await inPage(page, () => {
      const { S, PENDING } = window.APP;
      const acc = S.acc;
      const at = [
        ["limit", PENDING.BUY_LIMIT, 1, acc.ask - 2],
        ["limit", PENDING.SELL_LIMIT, -1, acc.bid + 2],
        ["stop", PENDING.BUY_STOP, 1, acc.ask + 2],
        ["stop", PENDING.SELL_STOP, -1, acc.bid - 2],
      ];
      // each with a target 12 points on
      for (const [, type, side, price] of at) acc.placeOrder(type, 0.1, price, 0, price + side * 12);
      return at.map(([kind, , side, price]) => ({ kind, side, price }));
    });
    const market = await inPage(page, () => window.APP.S.acc.open.map((p) => p.ticket));
    assert.equal(market.length, 2, "both market trades opened");
    await inPage(page, () => {
      document.getElementById("speed").value = "600";
      window.APP.play();
    });
    const kinds = () =>
      inPage(
        page,
        ([orders, market]) => {
          const acc = window.APP.S.acc;
          const all = [...acc.open, ...acc.closed];
          const rows = [];
          for (const p of all) {
            const kind = market.includes(p.ticket) ? "market" : orders.find((o) => o.side === p.side && o.price === p.open)?.kind;
            if (kind) rows.push({ kind, ticket: p.ticket, closed: acc.closed.includes(p), reason: p.reason });
          }
          return rows;
        },
        [orders, market],
      );
    const seen = (rows) => ["limit", "stop"].every((k) => rows.some((r) => r.kind === k)) && rows.some((r) => r.reason === "sl") && rows.some((r) => r.reason === "tp");
    assert.ok(await eventually(async () => seen(await kinds()), 90000), `every kind met: ${JSON.stringify(await kinds())}`);
    await inPage(page, () => window.APP.pause());
    const rows = await kinds();
    const table = [
      ["market", (r) => r.kind === "market"],
      ["limit fill", (r) => r.kind === "limit"],
      ["stop fill", (r) => r.kind === "stop"],
      ["stopped out", (r) => r.reason === "sl"],
      ["target", (r) => r.reason === "tp"],
    ];
    for (const [name, pick] of table) {
      const r = rows.find(pick);
      assert.ok(r, name);
      const want = [`_${r.ticket}_entry.png`, ...(r.closed ? [`_${r.ticket}_exit.png`] : [])];
      assert.ok(await eventually(() => want.every((w) => files().some((f) => f.endsWith(w))), 30000), `${name}: ${want} in ${files().join(", ")}`);
    }
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }
});

test("two trades closed in one step: each exit its own picture, captioned with its own close", { timeout: 120000 }, async () => {
  emptyFolder();
  const tab = await openMarketPage(held, { kept: ON });
  const { page } = tab;
  try {
    // A buy with a stop and a target, then a sell without; a few candles on,
    // both closed at once.
    await buyAndSell(page, ["600", "800"], ["0", "0"]);
    assert.equal(await inPage(page, () => window.APP.S.acc.open.length), 2);
    await inPage(page, async () => {
      for (let i = 0; i < 3; i++) await window.APP.stepCandle();
      window.APP.render();
    });
    await trading(page, "closeAll");
    const closed = await inPage(page, async () => {
      const { tradeKey } = await import("/journal/shots.js");
      return window.APP.S.acc.closed.map((p) => ({ trade: tradeKey(p), ticket: p.ticket, openTime: p.openTime, closeTime: p.closeTime, profit: p.profit }));
    });
    assert.equal(closed.length, 2);
    assert.equal(closed[0].closeTime, closed[1].closeTime, "closed in one step");
    assert.ok(closed[0].closeTime > closed[0].openTime);
    const exitOf = (c) => files().find((f) => f.endsWith(`_${c.ticket}_exit.png`));
    assert.ok(await eventually(() => closed.every(exitOf), 30000), files().join(", "));
    const [one, two] = closed.map((c) => readFileSync(join(folder(), exitOf(c))));
    assert.notEqual(Buffer.compare(one, two), 0, "two pictures, not one copy twice");
    for (const c of closed) copyFileSync(join(folder(), exitOf(c)), join(SHOTS, `journal-exit-${c.ticket === closed[0].ticket ? "buy" : "sell"}.png`));

    const kept = (await records(page)).filter((r) => r.which === "exit" && closed.some((c) => c.trade === r.trade));
    assert.deepEqual(
      kept.map((r) => [r.ticket, r.time, r.profit]).sort(),
      closed.map((c) => [c.ticket, c.closeTime, c.profit]).sort(),
      "each record keeps its own close",
    );

    // The player's caption of each exit: its close's date and time, not its entry's.
    const said = await inPage(page, async (times) => {
      const { clockDate, clockTime } = await import("/core/tz.js");
      return times.map((t) => `${clockDate(t)} ${clockTime(t)}`);
    }, [closed[0].closeTime, closed[0].openTime]);
    const key = kept.find((r) => r.trade === closed[1].trade).key;
    await inPage(page, async (k) => (await import("/journal/journalui.js")).showShots(k), key);
    await page.waitForSelector("#shotShow:not(.hidden) #shotImg[src^='blob:']", { timeout: 10000 });
    const caption = (await page.textContent("#shotCap")).replace(/[\u2066-\u2069]/g, "");
    assert.ok(caption.includes(`Exit · ${said[0]} · `), caption);
    if (said[1] !== said[0]) assert.ok(!caption.includes(said[1]), caption);
    await page.screenshot({ path: join(SHOTS, "journal-player-exit-en.png") });
    await page.click("#shotShow header [data-close]");
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }
});

test("pictures off or a challenge: no picture; a refused route keeps the trade and its thumbnail", { timeout: 90000 }, async (t) => {
  for (const [name, kept, challenge] of [
    ["pictures off", { "journal.shots.on": "0" }, false],
    ["a challenge", ON, true],
  ]) {
    await t.test(name, async () => {
      const tab = await openMarketPage(held, { kept });
      try {
        if (challenge) await inPage(tab.page, () => (window.APP.S.challenge = { from: 0, to: Infinity }));
        await inPage(tab.page, () => window.APP.trade(1));
        await tab.page.waitForTimeout(800);
        assert.equal(shotRequests(tab).length, 0);
        assert.deepEqual(await inPage(tab.page, () => Object.keys(localStorage).filter((k) => k.startsWith("journal.shot.v2."))), []);
      } finally {
        await tab.close();
      }
    });
  }
  await t.test("the route answering 500", async () => {
    const tab = await openTab(held.browser, held.program.windowUrl, {
      viewport: { width: 1300, height: 800 },
      before: async (page) => {
        await page.addInitScript(() => localStorage.setItem("journal.shots.on", "1"));
        await page.route("**/api/shot", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error": "The disk is full."}' }));
      },
    });
    try {
      await marketOpened(tab.page);
      await inPage(tab.page, () => window.APP.trade(1));
      assert.ok(await eventually(() => shotRequests(tab).length === 1, 10000));
      await tab.page.waitForTimeout(300);
      const state = await inPage(tab.page, async () => {
        const shots = await import("/journal/shots.js");
        const r = shots.shotRecords().at(-1);
        const shed = shots.shedShotThumbs(60);
        return { open: window.APP.S.acc.open.length, path: r.path ?? null, shed, thumb: shots.thumbOfRecord(r.key).slice(0, 23) };
      });
      assert.deepEqual(state, { open: 1, path: null, shed: 0, thumb: "data:image/jpeg;base64," });
    } finally {
      await tab.close();
    }
  });
});

test("the journal, the player and the pictures found again in a new browser", { timeout: 180000 }, async () => {
  emptyFolder();
  const program = held.program;
  // A saved run of another account, with one trade.
  const other = { symbol: "EURUSD", side: -1, lots: 0.2, open: 108100, close: 108050, openTime: MONDAY + 3600, closeTime: MONDAY + 7200, profit: 10, reason: "tp", ticket: 1, run: "elsewhere", tag: "<b>fade</b>", note: "note <i>one</i>" };
  const answer = await program.api("/api/sessions", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Older run", data: { symbol: "EURUSD", tf: "M15", now: MONDAY + 7200, account: { closed: [other], settings: { balance: 10000, currency: "USD" } } } }),
  });
  assert.equal(answer.status, 200);

  // This browser starts with no picture records (the settings mirror's copy of the index is not read).
  const tab = await openTab(held.browser, program.windowUrl, {
    viewport: { width: 1300, height: 800 },
    before: (p) =>
      p.addInitScript(() => {
        localStorage.removeItem("journal.shots.index.v2");
        localStorage.setItem("journal.shots.on", "1");
      }),
  });
  await marketOpened(tab.page);
  const { page } = tab;
  try {
    // Two trades of this run, closed; the run is saved too, so its first trade is a copy.
    for (let i = 0; i < 2; i++) {
      await inPage(page, (side) => window.APP.trade(side), i % 2 ? -1 : 1);
      await page.waitForTimeout(300);
      await inPage(page, async () => {
        await window.APP.stepCandle();
        window.APP.render();
      });
      await trading(page, "closeAll");
      if (i === 0) await inPage(page, async () => (await import("/core/data.js")).api.saveSession("This run kept", window.APP.snapshot()));
    }
    assert.ok(await eventually(async () => (await records(page)).filter((r) => r.path).length === 4, 20000), "four pictures saved");

    await page.click("#btnJournal");
    await page.waitForSelector("#journal .jr-row");
    const rows = await page.$$eval("#journal .jr-row", (trs) => trs.map((tr) => [tr.querySelector(".jr-run").textContent, tr.querySelector(".jr-tag").textContent, tr.querySelectorAll(".jr-thumb img").length, tr.querySelectorAll(".jr-again").length]));
    assert.deepEqual(rows, [
      ["Older run", "<b>fade</b>", 0, 0],
      ["This run", "", 2, 1],
      ["This run", "", 2, 1],
    ]);
    assert.equal(await page.$$eval("#journal .jr-tag b", (b) => b.length), 0, "a tag is text, never markup");
    await page.screenshot({ path: join(SHOTS, "journal-en.png") });

    // The player: step, play, stop on ✕; Escape leaves the journal.
    await page.click("#journal .jr-row:nth-child(2) .jr-thumb");
    await page.waitForSelector("#shotShow:not(.hidden) #shotImg[src^='blob:']", { timeout: 10000 });
    const caption = () => page.textContent("#shotCap");
    // "k / n": the player runs over every record the browser and the document hold.
    const place = async () => (/(\d+) \/ (\d+)/.exec(await caption()) ?? []).slice(1).map(Number);
    const [k, n] = await place();
    // the moment with its time, and a close with its result
    assert.match(await caption(), /Entry · \u2066?\d{4}-\d{2}-\d{2} \d{2}:\d{2}\u2069? · /);
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await place(), [(k % n) + 1, n]);
    assert.match(await caption(), /Exit · \u2066?\d{4}-\d{2}-\d{2} \d{2}:\d{2}\u2069? · \u2066?[+-]?\d[\d,]*\.\d{2} USD\u2069? · /);
    // the bar closes the sheet: no empty band under the picture
    const gap = await inPage(page, () => {
      const sheet = document.querySelector("#shotShow .sheet").getBoundingClientRect();
      const bar = document.querySelector("#shotShow .shot-bar").getBoundingClientRect();
      return sheet.bottom - bar.bottom;
    });
    assert.ok(gap < 4, `${gap} px under the player's bar`);
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await place(), [k, n]);
    await page.waitForSelector("#shotImg[src^='blob:']");
    await page.screenshot({ path: join(SHOTS, "journal-player-en.png") });
    await page.keyboard.press(" ");
    assert.ok(await eventually(async () => (await place())[0] === (k % n) + 1, 5000), "playing steps every 3 s");
    await page.click("#shotShow header [data-close]");
    assert.equal(await page.isHidden("#shotShow"), true);
    const still = await caption();
    await page.waitForTimeout(3300);
    assert.equal(await caption(), still, "✕ stopped the player");
    assert.equal(await page.isVisible("#journal"), true);
    await page.click("#journal .jr-row:nth-child(2) .jr-thumb");
    await page.waitForSelector("#shotShow:not(.hidden)");
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#shotShow"), true);
    assert.equal(await page.isVisible("#journal"), true, "Escape closed the player alone");

    // Delete asks first, then the file is gone from the disk.
    const before = (await records(page)).length;
    const shownKey = await page.getAttribute("#journal .jr-row:nth-child(2) .jr-thumb", "data-key");
    const first = (await records(page)).find((r) => r.key === shownKey);
    assert.ok(existsSync(first.path));
    await page.click("#journal .jr-row:nth-child(2) .jr-thumb");
    await page.waitForSelector("#shotShow:not(.hidden)");
    await page.click("#shotDelete");
    await page.click("#askOk");
    assert.ok(await eventually(() => !existsSync(first.path), 5000), "the file is deleted");
    assert.ok(await eventually(async () => !(await records(page)).some((r) => r.key === shownKey), 5000), "the record is forgotten");
    void before;
    await page.click("#shotShow header [data-close]");

    // ↺ moves the replay to before the trade's entry.
    const mine = await inPage(page, () => window.APP.S.acc.closed[1].openTime);
    const now = await inPage(page, () => window.APP.S.now);
    await page.click("#journal .jr-row:nth-child(3) .jr-again");
    assert.ok(await eventually(() => inPage(page, (t) => window.APP.S.now < t, mine), 10000), "the replay moved back");
    assert.ok((await inPage(page, () => window.APP.S.now)) < now);

    assert.equal(await inPage(page, async () => (await (await import("/journal/journalui.js")).sendJournalNow()) ?? "resolved"), "resolved");
    const kept = await (await program.api("/api/shots")).json();
    const names = await inPage(page, async () => {
      const shots = await import("/journal/shots.js");
      return window.APP.S.acc.closed.map((p) => shots.tradeKey(p));
    });
    for (const name of names) assert.ok(kept.value[name]?.shots, `the document holds ${name}`);
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
  }

  // A new browser with no index finds the pictures through the document
  // (the index is taken out before each load, so the settings mirror's copy
  // is not read either).
  const fresh = await openTab(held.browser, program.windowUrl, {
    viewport: { width: 1300, height: 800 },
    before: (p) => p.addInitScript(() => localStorage.removeItem("journal.shots.index.v2")),
  });
  try {
    await marketOpened(fresh.page);
    await fresh.page.click("#btnJournal");
    await fresh.page.waitForSelector("#journal .jr-thumb");
    assert.ok((await records(fresh.page)).length >= 3, "every record the document holds");
    // This browser's account is new: of the saved runs, "This run kept" holds the first trade, whose exit is left.
    assert.equal(await fresh.page.$$eval("#journal .jr-thumb", (b) => b.length), 1);
    // No thumbnail came with it: it is drawn from the picture on disk.
    await fresh.page.waitForSelector("#journal .jr-thumb img", { timeout: 10000 });
    assert.ok(fresh.requests.some((r) => new URL(r.url).pathname === "/api/shotfile"), "read from the disk");
    await fresh.page.click("#journal .jr-thumb");
    await fresh.page.waitForSelector("#shotShow:not(.hidden) #shotImg[src^='blob:']", { timeout: 10000 });
  } finally {
    await fresh.close();
  }
});

test("a thumbnail this browser lacks is drawn from the picture on disk and kept; one whose file is gone says why", { timeout: 90000 }, async () => {
  const tab = await openMarketPage(held, { kept: ON });
  const { page } = tab;
  try {
    const trade = await inPage(page, async () => {
      window.APP.trade(1);
      return (await import("/journal/shots.js")).tradeKey(window.APP.S.acc.open.at(-1));
    });
    const mine = async () => (await records(page)).filter((r) => r.trade === trade);
    assert.ok(await eventually(async () => (await mine()).some((r) => r.which === "entry" && r.path), 15000), "the entry saved");
    await trading(page, "closeAll");
    assert.ok(await eventually(async () => (await mine()).filter((r) => r.path).length === 2, 15000), "the exit saved");
    const entry = (await mine()).find((r) => r.which === "entry");
    const exit = (await mine()).find((r) => r.which === "exit");

    // As in a second profile, this browser holds no thumbnails; and the
    // exit's picture is gone from the disk.
    await inPage(page, () => {
      for (const k of Object.keys(localStorage)) if (k.startsWith("journal.shot.v2.")) localStorage.removeItem(k);
    });
    rmSync(exit.path);
    const reads = (path) => tab.requests.filter((r) => new URL(r.url).pathname === "/api/shotfile" && new URL(r.url).searchParams.get("path") === path).length;
    const thumb = (key) => `#journal .jr-thumb[data-key=${JSON.stringify(key)}]`;
    const said = (key) => page.getAttribute(thumb(key), "title");
    const GONE = "Exit: The picture file is not in the screenshots folder any more.";

    await page.click("#btnJournal");
    await page.waitForSelector(`${thumb(entry.key)} img`, { timeout: 10000 });
    const drawn = await inPage(
      page,
      (key) => {
        const img = document.querySelector(`#journal .jr-thumb[data-key=${JSON.stringify(key)}] img`);
        return { width: img.naturalWidth, kind: img.src.slice(0, 23), kept: localStorage.getItem(`journal.shot.v2.${key}`) === img.src };
      },
      entry.key,
    );
    assert.deepEqual(drawn, { width: 240, kind: "data:image/jpeg;base64,", kept: true }, "made as the page makes its own, and kept");
    assert.equal(reads(entry.path), 1, "drawn from the file");
    assert.ok(await eventually(async () => (await said(exit.key)) === GONE, 10000), await said(exit.key));
    assert.equal(await page.getAttribute(thumb(exit.key), "class"), "jr-thumb none");
    await page.screenshot({ path: join(SHOTS, "journal-thumbs-en.png") });

    // The next look finds the drawn one here; the gone one is asked once more.
    await page.click("#journal header [data-close]");
    await page.click("#btnJournal");
    assert.ok(await eventually(async () => reads(exit.path) === 2 && (await said(exit.key)) === GONE, 10000));
    assert.equal(await page.$$eval(`${thumb(entry.key)} img`, (imgs) => imgs.length), 1);
    assert.equal(reads(entry.path), 1, "not read again");

    // The same in Persian.
    await page.click("#journal header [data-close]");
    await inPage(page, async () => {
      (await import("/core/i18n.js")).setLanguage("fa");
      window.APP.retranslate(document.body);
    });
    await page.click("#btnJournal");
    assert.ok(await eventually(async () => (await said(exit.key)) === "خروج: فایل این عکس دیگه توی پوشه‌ی عکس‌ها نیست.", 10000), await said(exit.key));
    await page.screenshot({ path: join(SHOTS, "journal-thumbs-fa.png") });
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await inPage(page, async () => (await import("/core/i18n.js")).setLanguage("en")).catch(() => {});
    await tab.close();
  }
});

test("screenshots of the journal and the player in Persian", { timeout: 120000 }, async () => {
  const program = held.program;
  const set = await program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language: "fa" }) });
  assert.equal(set.status, 200);
  const tab = await openMarketPage(held, { kept: ON });
  const { page } = tab;
  try {
    assert.equal(await inPage(page, () => document.documentElement.lang), "fa");
    await inPage(page, () => window.APP.trade(1));
    await page.waitForTimeout(300);
    await trading(page, "closeAll");
    assert.ok(await eventually(async () => (await records(page)).filter((r) => r.path).length >= 2, 15000));
    await page.click("#btnJournal");
    await page.waitForSelector("#journal .jr-row");
    assert.match(await page.textContent("#journal"), /همین اجرا/);
    await page.screenshot({ path: join(SHOTS, "journal-fa.png") });
    await page.click("#journal .jr-row:last-child .jr-thumb");
    await page.waitForSelector("#shotShow:not(.hidden) #shotImg[src^='blob:']", { timeout: 10000 });
    await page.screenshot({ path: join(SHOTS, "journal-player-fa.png") });
    // this trade's exit, captioned with its close and result
    await page.click("#shotShow header [data-close]");
    await inPage(page, async () => {
      const shots = await import("/journal/shots.js");
      const exit = shots.recordsOf(shots.tradeKey(window.APP.S.acc.closed.at(-1))).find((r) => r.which === "exit");
      (await import("/journal/journalui.js")).showShots(exit.key);
    });
    await page.waitForSelector("#shotShow:not(.hidden) #shotImg[src^='blob:']", { timeout: 10000 });
    const exitCaption = await page.textContent("#shotCap");
    assert.match(exitCaption, /خروج/);
    // its date, time, result and place in Persian digits, as the dock writes them
    assert.match(exitCaption, /[\u06f0-\u06f9]{4}-[\u06f0-\u06f9]{2}-[\u06f0-\u06f9]{2} [\u06f0-\u06f9]{2}:[\u06f0-\u06f9]{2}/u, exitCaption);
    assert.doesNotMatch(exitCaption.replace(/EURUSD|USD/g, ""), /[0-9]/, exitCaption);
    await page.screenshot({ path: join(SHOTS, "journal-player-exit-fa.png") });
    assert.equal(tab.pageErrors.length, 0, tab.pageErrors.join("\n"));
  } finally {
    await tab.close();
    await program.api("/api/config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ language: "en" }) });
  }
});
