// The challenge windows and the prop window against the real program and
// the fake shop: making a challenge as a file and as a code, joining it and
// playing it blind with the own session put aside, the result window and
// its card, blind practice, and a prop run breached by a tight daily line.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { EXECUTABLE, startProgram, launchBrowser, eventually, closePage } from "./harness.mjs";
import { SHOTS, MONDAY, fillStore, openMarketPage } from "./fixture-store.mjs";
import { fillStore as fillSymbol } from "./store.mjs";
import { readPng } from "./png.mjs";

const SHOP = join(dirname(EXECUTABLE), "tests/tolmar_fake_shop");
const held = { program: null, browser: null, shop: null, base: "" };

async function startShop() {
  const child = spawn(SHOP, [], { stdio: ["pipe", "pipe", "inherit"] });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("error", reject);
  });
  return { child, base: first.trim() };
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  held.shop = await startShop();
  held.program = await startProgram({ config: { language: "en" }, env: { QUORVANT_HOME: held.shop.base } });
  fillStore(held.program);
  // A second market of 1000 minutes, and one with a day missing between two.
  const rows = (from, n, price) => Array.from({ length: n }, (_, i) => [from + 60 * i, price, price + 5, price - 5, price + (i % 2 ? 2 : -2), 8, 10]);
  fillSymbol(held.program, "GBPUSD", rows(MONDAY + 86400 + 6 * 3600, 1000, 127000));
  fillSymbol(held.program, "AUDUSD", [...rows(MONDAY, 1440, 66000), ...rows(MONDAY + 2 * 86400, 1440, 66000)]);
  held.browser = await launchBrowser();
});

after(async () => {
  await held.browser?.close();
  await held.program?.stop();
  held.shop?.child.stdin.end();
});

const shop = async (path, body) =>
  (await fetch(held.shop.base + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) })).json();

// Texts without their direction isolates.
const plain = (s) => String(s ?? "").replace(/[\u2066-\u2069]/g, "");
const toastText = async (page) => plain(await page.evaluate(() => document.getElementById("toast")?.textContent ?? ""));
const textOf = async (page, sel) => plain(await page.textContent(sel));
// A button pressed as a click would, wherever the window has scrolled it.
const press = (page, selector) => page.evaluate((selector) => document.querySelector(selector).click(), selector);
// A challenge being played, its beginning over.
const began = (page) =>
  page.evaluate(async () => Boolean(window.APP.S.challenge) && !(await import("/challenges/challengeui.js")).stateNow().beginning);
const shown = (page, id) => page.evaluate((id) => !document.getElementById(id).classList.contains("hidden"), id);
// What the blind bar offers, in its order: [the button's job or the tag, its words]; empty when hidden.
const barOffers = (page) =>
  page.evaluate(() => {
    const bar = document.getElementById("blindBar");
    if (bar.hidden) return [];
    return [...bar.children].map((e) => [e.dataset.bar ?? e.className, e.textContent]);
  });
// The page in another language, the panels redrawn.
const speak = (page, lang) =>
  page.evaluate(async (lang) => {
    (await import("/core/i18n.js")).setLanguage(lang);
    window.APP.retranslate(document.body);
    window.APP.render();
  }, lang);

// Trades what a guess from the opening cannot tell apart: a 2-lot buy half
// closed and closed in the same second at one price (won), two buys opened
// in the same second at one price and closed apart (one won, one lost),
// and a losing sell. 4 trades, 2 won.
async function tradeTheCollisions(page) {
  await page.evaluate(async () => {
    const APP = window.APP;
    const acc = APP.S.acc;
    const split = acc.market(1, 2);
    await APP.stepOnce();
    acc.partialClose(split, 1, split.open + 100);
    acc.closePosition(split, split.open + 100);
    await APP.stepOnce();
    const one = acc.market(1, 1);
    const two = acc.market(1, 1);
    await APP.stepOnce();
    acc.closePosition(one, one.open + 150);
    await APP.stepOnce();
    acc.closePosition(two, two.open - 80);
    await APP.stepOnce();
    const sell = acc.market(-1, 1);
    await APP.stepOnce();
    acc.closePosition(sell, sell.open + 50);
    APP.render();
  });
}

// The result's comparison as {label: the player's cell}.
const comparison = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll("#chalResult .cr-compare tbody tr")].map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]),
    ),
  );

// Steps the replay `n` minutes, buying at the first and closing at the last.
async function tradeAStretch(page, n) {
  await page.evaluate(async (n) => {
    const APP = window.APP;
    APP.trade(1);
    for (let i = 0; i < n; i++) await APP.stepOnce();
    APP.S.acc.closeAll();
    await APP.stepOnce();
    APP.render();
  }, n);
}

test("a challenge made, joined by code, played blind and shown with its board and card", async () => {
  const tab = await openMarketPage(held, { width: 1300, height: 860 });
  const { page } = tab;
  try {
    // Nothing traded yet: the make pane explains and offers nothing.
    await page.click("#btnChallenge");
    await page.waitForSelector("#challenge:not(.hidden)");
    assert.equal(await page.isDisabled("#chStart"), true);
    assert.match(await textOf(page, "#challenge .ch-why"), /nothing to hand over yet/);

    // An open trade: asked to close it first.
    await page.evaluate(() => (window.APP.closeModals?.() ?? null, window.APP.trade(1)));
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).openChallengeMake());
    assert.match(await textOf(page, "#challenge .ch-why"), /Close your open trades first/);
    await page.evaluate(() => window.APP.S.acc.closeAll());
    await page.evaluate(async () => {
      const S = window.APP.S;
      S.acc.closed.length = 0;
      await new Promise((r) => setTimeout(r, 600)); // the double-press window of the ticket
    });

    await tradeAStretch(page, 25);
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).openChallengeMake());
    assert.match(await textOf(page, "#challenge .ch-why"), /EURUSD .*1 hour and 1 trade\./);
    await page.click("#chStart");
    await page.waitForSelector("#challenge .ch-form:not([hidden])");

    // A "<" title sends nothing.
    const made = [];
    page.on("request", (r) => r.url().includes("/api/challenge") && made.push(r.postData()));
    await page.fill("#chTitle", "Gold <b>");
    await page.click("#chCode");
    assert.match(await toastText(page), /cannot hold < or >/);
    assert.equal(made.length, 0);

    // A file, then a code.
    await page.fill("#chTitle", "Monday's euro");
    await page.fill("#chName", "Mina");
    await page.fill('[data-rule="maxTrades"]', "5");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#chFile")]);
    assert.equal(download.suggestedFilename(), "challenge.qvchallenge");
    // The toast says where the file went, as the card's does.
    assert.equal(await toastText(page), "Saved as challenge.qvchallenge, with your other downloads. Send that file to anyone with this application.");
    await page.click("#chCode");
    await page.waitForSelector("#challenge .ch-codebox:not([hidden])");
    const code = (await page.textContent("#chCodeText")).trim();
    assert.match(code, /^QV\d{4}$/);
    assert.match(await textOf(page, "#challenge .ch-face"), /No more than 5 trades/);
    const body = JSON.parse(made.at(-1));
    assert.equal(body.author, "Mina");
    assert.equal(body.runs[0].who, "Mina");
    await page.screenshot({ path: join(SHOTS, "challenge-make.png") });

    // A chip change hides the code.
    await page.fill('[data-rule="maxLots"]', "2");
    assert.equal(await page.isHidden("#challenge .ch-codebox"), true);

    // Joined by code: blind, the own session put aside (asked, since it holds trades).
    // As the taker would: signed in, the code not played on this machine.
    await page.evaluate(async () => {
      localStorage.removeItem("challenge.played.v1");
      localStorage.removeItem("challenge.shelf.v1");
      const ui = await import("/challenges/challengeui.js");
      ui.useSeam({ askTheAccount: async () => ({ signed_in: true }) });
      document.querySelector('#challenge [data-pane="join"]').click();
    });
    await page.fill("#chJoinCode", code.toLowerCase().slice(0, 3) + "-" + code.slice(3));
    await page.click("#chJoin");
    await page.waitForSelector("#askOk");
    // The question names what is taken on before anything is committed.
    assert.equal(
      await textOf(page, "#askBody"),
      "Starting a challenge opens a fresh account. Your own session is kept and comes back when the challenge ends. Monday's euro — Its rules: at most 5 trades.",
    );
    await page.screenshot({ path: join(SHOTS, "challenge-join-en.png") });
    // In Persian: asked again after Not now, the same in Persian words.
    await page.click("#askNo");
    await page.evaluate(async () => {
      (await import("/core/i18n.js")).setLanguage("fa");
      window.APP.retranslate(document.body);
    });
    await page.click("#chJoin");
    await page.waitForSelector("#askOk");
    const askedFa = await textOf(page, "#askBody");
    assert.match(askedFa, /Monday's euro، قانون‌هاش: حداکثر ۵ معامله\./, askedFa);
    await page.screenshot({ path: join(SHOTS, "challenge-join-fa.png") });
    await page.evaluate(async () => {
      (await import("/core/i18n.js")).setLanguage("en");
      window.APP.retranslate(document.body);
    });
    await page.click("#askOk");
    assert.ok(await eventually(() => began(page), 20000), `the challenge began (the toast: «${await toastText(page)}»)`);
    assert.equal(await page.evaluate(() => document.body.classList.contains("blind")), true);
    assert.equal(await page.textContent("#clockDate"), "—");
    assert.equal(await page.isVisible("#blindBar"), true);
    assert.match(await toastText(page), /Monday's euro.*trade until it stops/);
    assert.ok(await eventually(async () => (await shop("/test/board")).begun.includes(code)), "the board was told it began");
    await page.screenshot({ path: join(SHOTS, "challenge-blind.png") });

    // The bar offers what the challenge allows, in either language: leaving
    // it, never another hidden moment (the challenge holds the time) nor a
    // reveal of its sealed dates.
    assert.deepEqual(await barOffers(page), [["bl-tag", "Blind"], ["leave", "Leave the challenge"]]);
    await speak(page, "fa");
    assert.deepEqual(await barOffers(page), [["bl-tag", "کور"], ["leave", "بیرون رفتن از چالش"]]);
    await page.screenshot({ path: join(SHOTS, "challenge-blind-fa.png") });
    await speak(page, "en");
    assert.equal(await page.textContent("#clockDate"), "—", "the date stays sealed");

    // Play the collisions, then the bell: the result window with the board,
    // counting the trades the dock counts.
    await tradeTheCollisions(page);
    const dock = await page.evaluate(() => {
      const s = window.APP.S.acc.stats();
      return { trades: s.trades, winRate: s.winRate, best: s.best };
    });
    assert.deepEqual({ trades: dock.trades, winRate: dock.winRate }, { trades: 4, winRate: 50 }, "the dock: 4 trades, 2 won");
    // The closed trades' drawdown summed by hand: the balance walked in close order.
    const hand = await page.evaluate(() => {
      const acc = window.APP.S.acc;
      let balance = acc.startBalance;
      let peak = balance;
      let fall = 0;
      for (const r of [...acc.closed].sort((a, b) => a.closeTime - b.closeTime)) {
        balance += r.profit;
        peak = Math.max(peak, balance);
        fall = Math.max(fall, peak - balance);
      }
      return { fall, start: acc.startBalance };
    });
    await page.evaluate(() => window.APP.finishChallenge());
    await page.waitForSelector("#chalResult:not(.hidden)");
    const text = await textOf(page, "#chalResult");
    assert.match(text, /It was EURUSD, 2024-06-0\d/);
    assert.match(text, /The board/);
    assert.match(text, /Mina/);
    const mine = await comparison(page);
    assert.equal(mine["Win rate"], "50.0%");
    assert.equal(mine["Trades"], "4");
    const own = await page.evaluate(async () => (await import("/challenges/challengeui.js")).stateNow().last.own.stats);
    assert.ok(hand.fall > 0, "the collisions lose on the way");
    assert.ok(Math.abs(own.maxDrawdownAbs - hand.fall) < 1e-6, `the drawdown ${own.maxDrawdownAbs}, by hand ${hand.fall}`);
    assert.equal(mine["Max drawdown (closed trades, of the starting balance)"], `${((hand.fall / hand.start) * 100).toFixed(1)}%`, "measured from the starting balance, as its label says");
    assert.ok(Math.abs(own.best - dock.best) < 1e-6, `best trade ${own.best}, the dock's ${dock.best}`);
    const boardHead = await page.evaluate(() => [...document.querySelectorAll("#chalResult .cr-board th")].map((th) => th.textContent));
    assert.deepEqual(boardHead, ["#", "Who", "Net", "Trades", "Max drawdown (closed trades, of the starting balance)"]);
    const myRow = await page.evaluate(() => [...document.querySelector("#chalResult .cr-board tr.me").cells].map((td) => td.textContent));
    assert.equal(myRow[3], "4", "the board's count of my trades");
    await eventually(async () => !(await page.isDisabled('[data-do="post"]').catch(() => true)), 10000);
    await page.screenshot({ path: join(SHOTS, "challenge-result.png") });

    // The card: 1440 by (150 + 34 x rows + 60) x 2 with a code.
    const rows = await page.evaluate(async () => (await import("/challenges/challengeui.js")).stateNow().last.board.length);
    const [card] = await Promise.all([page.waitForEvent("download"), press(page, '#chalResult [data-do="card"]')]);
    assert.equal(card.suggestedFilename(), `challenge-${code}.png`);
    const png = readPng(readFileSync(await card.path()));
    assert.equal(png.width, 1440);
    assert.equal(png.height, (150 + 34 * Math.max(1, rows) + 60) * 2);

    // Persian: the same window mirrored.
    await page.evaluate(async () => {
      const i18n = await import("/core/i18n.js");
      i18n.setLanguage("fa");
      window.APP.retranslate(document.body);
      await (await import("/challenges/challengeui.js")).redrawResult();
    });
    await page.screenshot({ path: join(SHOTS, "challenge-result-fa.png") });
    const [cardFa] = await Promise.all([page.waitForEvent("download"), press(page, '#chalResult [data-do="card"]')]);
    await cardFa.saveAs(join(SHOTS, "challenge-card-fa.png"));
    await page.evaluate(async () => {
      const i18n = await import("/core/i18n.js");
      i18n.setLanguage("en");
      window.APP.retranslate(document.body);
      await (await import("/challenges/challengeui.js")).redrawResult();
    });
    const [cardEn] = await Promise.all([page.waitForEvent("download"), press(page, '#chalResult [data-do="card"]')]);
    await cardEn.saveAs(join(SHOTS, "challenge-card.png"));

    // Posting: kept.
    await press(page, '#chalResult [data-do="post"]');
    await eventually(async () => /On the board/.test(await toastText(page)), 10000);

    // Trading it again from the result asks nothing and is practice. The
    // bell while it is still beginning is not taken.
    const rung = await page.evaluate(async () => {
      const ui = await import("/challenges/challengeui.js");
      document.querySelector('#chalResult [data-do="again"]').click();
      const since = performance.now();
      while (!(ui.stateNow().beginning && window.APP.S.challenge)) {
        if (performance.now() - since > 10000) return "never seen beginning";
        await new Promise((r) => setTimeout(r, 0));
      }
      await window.APP.finishChallenge();
      return { playing: Boolean(window.APP.S.challenge), result: !document.getElementById("chalResult").classList.contains("hidden") };
    });
    assert.deepEqual(rung, { playing: true, result: false }, "a bell while beginning");
    assert.ok(await eventually(() => began(page)), "began again");
    assert.equal(await page.isVisible("#askOk"), false, "nothing asked: the kept session is reused");
    assert.equal(await page.evaluate(async () => (await import("/challenges/challengeui.js")).stateNow().practice), true);
    await page.evaluate(() => window.APP.finishChallenge());
    await page.waitForSelector("#chalResult:not(.hidden)");
    assert.equal(await page.locator('#chalResult [data-do="post"]').count(), 0, "a practice run is never posted");

    // Their trades drawn: the own session comes back first, trades and all.
    await press(page, '#chalResult [data-do="ghosts"]');
    await eventually(async () => /Their trades are on the chart/.test(await toastText(page)), 10000);
    assert.ok(await page.evaluate(() => window.APP.chart.ghosts.length > 0 && window.APP.chart.ghostName.endsWith("'s trades")));
    assert.ok(await eventually(() => page.evaluate(() => !window.APP.S.blind && window.APP.S.acc.closed.length === 1), 10000));
    assert.equal(await page.evaluate(() => document.body.classList.contains("blind")), false);
    const shelf = await page.evaluate(() => JSON.parse(localStorage.getItem("challenge.shelf.v1")));
    assert.ok(shelf.some((e) => e.code === code && e.done));

    // A row of "Your challenges" opens its challenge when clicked, as its button does.
    await page.evaluate(() => {
      window.APP.closeModals?.();
      document.getElementById("btnChallenge").click();
    });
    await page.waitForSelector("#challenge:not(.hidden)");
    const crash = await page.evaluate(() => (document.getElementById("crash") && !document.getElementById("crash").hidden ? document.getElementById("crash").innerText.slice(0, 1500) : ""));
    assert.equal(crash, "", `no crash card over the window (the page's errors: ${JSON.stringify([...tab.pageErrors, ...tab.consoleErrors])})`);
    await page.click('#challenge [data-pane="shelf"]');
    await page.waitForSelector("#challenge .ch-row");
    await page.click("#challenge .ch-row b");
    await page.waitForSelector("#askOk");
    assert.equal(await page.inputValue("#chJoinCode"), code);
    assert.match(await textOf(page, "#askBody"), /Monday's euro.*Its rules: at most 5 trades\./);
    await page.click("#askNo");
  } finally {
    await closePage(page);
  }
});

test("blind practice moves somewhere hidden, and Reveal tells the date", async () => {
  const { page } = await openMarketPage(held);
  try {
    await page.click("#btnBlind");
    await page.waitForSelector("#blind:not(.hidden)");
    await page.click("#blStart");
    assert.ok(await eventually(async () => (await page.textContent("#clockDate")) === "—"), "the date is hidden");
    // Outside a challenge the bar offers another hidden moment and the reveal.
    assert.deepEqual(await barOffers(page), [["bl-tag", "Blind"], ["next", "Next ▸"], ["reveal", "Reveal"]]);
    await page.click('#blindBar [data-bar="reveal"]');
    assert.match(await toastText(page), /It was 2024-06-0\d/);
    assert.equal(await page.isHidden("#blindBar"), true);
  } finally {
    await closePage(page);
  }
});

test("a prop run on the built-in rules, a pasted tight daily line breached, and the rules tab", async () => {
  const { page } = await openMarketPage(held);
  try {
    await page.click("#btnProp");
    await page.waitForSelector("#prop:not(.hidden)");
    await page.waitForSelector('#prop [data-do="start"]');
    // The window says what Start does: a fresh account of the size chosen.
    const size = plain(await page.evaluate(() => document.querySelector("#prSize").selectedOptions[0].textContent));
    const says = await textOf(page, "#prop");
    assert.ok(says.includes(`It starts from where the replay is now, on a fresh account of ${size}.`), `${size}: ${says}`);
    assert.doesNotMatch(says, /with the balance the account has/);
    await page.evaluate(async () => {
      (await import("/core/i18n.js")).setLanguage("fa");
      window.APP.retranslate(document.body);
      await window.APP.prop.open();
    });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, "prop-start-fa.png") });
    await page.evaluate(async () => {
      (await import("/core/i18n.js")).setLanguage("en");
      window.APP.retranslate(document.body);
      await window.APP.prop.open();
    });
    await page.waitForSelector('#prop [data-do="start"]');
    await page.screenshot({ path: join(SHOTS, "prop-start.png") });
    // A bare account: Start asks nothing; "End it" gives back only the leverage.
    await page.click('#prop [data-do="start"]');
    await page.waitForSelector('#prop [data-do="stop"]');
    assert.equal(await page.evaluate(() => window.APP.prop.running()), true);
    await page.screenshot({ path: join(SHOTS, "prop-running.png") });
    const refusedJump = await page.evaluate(async () => {
      const moved = await window.APP.seek(window.APP.S.now + 3600);
      return moved;
    });
    assert.equal(refusedJump, false, "a jump is refused while the run runs");
    await page.click('#prop [data-do="stop"]');
    await page.waitForSelector('#prop [data-do="start"]');

    // The rules tab; a random paste is refused, a tight line taken.
    await page.click('#prop [data-tab="rules"]');
    await page.waitForSelector("#pf-daily");
    await page.fill("#pf-daily", "5");
    await page.fill("#pf-max", "5");
    assert.equal(await page.isVisible("#pf-warn"), true);
    await page.fill("#pf-daily", "4");
    assert.equal(await page.isHidden("#pf-warn"), true);
    await page.screenshot({ path: join(SHOTS, "prop-rules.png") });
    await page.click('#prop [data-do="paste"]');
    await page.fill("#askInput", "nothing like a rule set");
    await page.click("#askOk");
    assert.match(await toastText(page), /That is not a set of rules/);
    const line = await page.evaluate(async () => {
      const v = await import("/challenges/propview.js");
      return v.lineOf({ phases: [{ target: 0.5 }], dailyLoss: { percent: 0.00002 }, maxLoss: { percent: 0.1 }, leverage: 100 });
    });
    await page.click('#prop [data-do="paste"]');
    await page.fill("#askInput", "look: " + line);
    await page.click("#askOk");
    assert.match(await toastText(page), /Those rules are in force now/);
    await page.click('#prop [data-tab="run"]');
    await page.click('#prop [data-do="start"]');
    await page.waitForSelector('#prop [data-do="stop"]');
    // A losing stretch played: the breach closes the position, shows the
    // ended block and stops the replay there.
    await page.evaluate(async () => {
      const APP = window.APP;
      await new Promise((r) => setTimeout(r, 600));
      APP.trade(1, { lots: 5 });
      document.getElementById("speed").value = "600";
      APP.play();
    });
    await page.waitForSelector("#prop .pr-ended", { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.APP.S.acc.open.length), 0);
    const stoppedAt = await page.evaluate(() => window.APP.S.now);
    await page.waitForTimeout(800);
    assert.deepEqual(await page.evaluate(() => [window.APP.S.playing, window.APP.S.now]), [false, stoppedAt], "the replay paused at the failure");
    assert.match(await textOf(page, "#prop"), /You went past the daily loss line|The line was/);
    // What the rule closed is listed as closed by it, not by hand.
    assert.equal(await page.evaluate(() => window.APP.S.acc.closed.at(-1).reason), "prop rule");
    await page.evaluate(() => window.APP.render());
    assert.match(await textOf(page, "#dockBody"), /PROP RULE/);
    await page.screenshot({ path: join(SHOTS, "prop-breached.png") });
    // Dealt again on one traded day: too thin.
    await page.click('#prop [data-do="deal"]');
    await eventually(async () => /Three is the least/.test(await textOf(page, "#prop")), 8000);
  } finally {
    await closePage(page);
  }
});

test("a start refused: a missing market, a stretch outside the history, one inside a gap; a held join dropped; a give-back stranded", async () => {
  const { page } = await openMarketPage(held);
  try {
    const begin = (body) => page.evaluate((body) => window.APP.beginChallenge(body), body);
    const settings = { balance: 10000 };
    assert.equal(await begin({ symbol: "XAUUSD", from: MONDAY, to: MONDAY + 3600, settings }), false);
    assert.match(await textOf(page, "#challenge .ch-missing"), /This challenge is on XAUUSD, and you do not have its history yet/);
    assert.equal(await page.isVisible("#chGet"), true);
    assert.equal(await begin({ symbol: "EURUSD", from: MONDAY - 86400 * 400, to: MONDAY - 86400 * 399, settings }), false);
    assert.match(await textOf(page, "#challenge .ch-missing"), /the stretch it needs is not in your history of it/);

    // A stretch inside the missing day: the replay lands past its end, the start is undone.
    await page.evaluate(() => window.APP.closeModals?.());
    const before = await page.evaluate(() => window.APP.S.inst.symbol);
    assert.equal(await begin({ symbol: "AUDUSD", from: MONDAY + 86400 + 3600, to: MONDAY + 86400 + 7200, settings }), false);
    assert.match(await toastText(page), /This challenge is damaged and cannot be played/);
    assert.equal(await page.evaluate(() => [Boolean(window.APP.S.challenge), window.APP.S.blind].join()), "false,false");
    assert.equal(await eventually(() => page.evaluate(async () => (await import("/challenges/challengeui.js")).sessionHeldAside() === null)), true, "the session was given back");
    void before;

    // A join whose answer lands after the market changed is dropped.
    await page.evaluate(() => window.APP.selectSymbol("EURUSD", { quiet: true }));
    const code = (await shop("/v1/challenge", { make: "x" })).code;
    assert.ok(code);
    await shop("/test/script", { hold: 2 });
    await page.evaluate(async () => {
      const ui = await import("/challenges/challengeui.js");
      ui.openChallengeMake();
      document.querySelector('#challenge [data-pane="join"]').click();
    });
    await page.fill("#chJoinCode", code);
    await page.click("#chJoin");
    await page.evaluate(() => window.APP.selectSymbol("GBPUSD", { quiet: true }));
    await eventually(() => page.isEnabled("#chJoin"), 8000);
    await shop("/test/script", {});
    assert.equal(await page.evaluate(() => Boolean(window.APP.S.challenge)), false, "the held answer began nothing");

    // Blind practice is refused on 1000 minutes.
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).startBlind());
    assert.match(await toastText(page), /Open an instrument with some history first/);

    // A give-back that fails leaves the session stranded until it is brought back.
    await page.evaluate(() => window.APP.selectSymbol("EURUSD", { quiet: true }));
    await page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 600));
      window.APP.trade(1);
      const ui = await import("/challenges/challengeui.js");
      ui.useSeam({ putSessionBack: async () => false, confirm: async () => true });
    });
    const body = await page.evaluate(() => {
      const S = window.APP.S;
      return { symbol: "EURUSD", from: S.now + 600, to: S.now + 7200, settings: { balance: 10000 } };
    });
    assert.equal(await begin(body), true);
    await page.evaluate(() => window.APP.finishChallenge());
    await page.waitForSelector("#chalResult:not(.hidden)");
    await page.evaluate(() => document.querySelector("#chalResult [data-close]").click());
    await page.waitForSelector('#blindBar [data-bar="back"]');
    assert.match(await toastText(page), /could not be put back, but it is kept/);
    assert.deepEqual(await barOffers(page), [["back", "Bring my session back"]], "a stranded session: bringing it back, and nothing else");
    await page.evaluate(() => window.APP.selectSymbol("GBPUSD"));
    assert.equal(await page.evaluate(() => window.APP.S.inst.symbol), "EURUSD", "nothing disturbs the chart meanwhile");
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).resetSeam());
    await page.click('#blindBar [data-bar="back"]');
    await eventually(() => page.evaluate(() => window.APP.S.acc.open.length === 1), 8000);
    assert.equal(await page.evaluate(async () => (await import("/challenges/challengeui.js")).sessionHeldAside()), null);
  } finally {
    await closePage(page);
  }
});

test("with no board address, a code and a join say so, and files still work", async () => {
  const program = await startProgram({ config: { language: "en" } });
  fillStore(program);
  try {
    const { page } = await openMarketPage({ program, browser: held.browser });
    try {
      await tradeAStretch(page, 20);
      await page.evaluate(async () => (await import("/challenges/challengeui.js")).openChallengeMake());
      await page.click("#chStart");
      await page.click("#chCode");
      await eventually(async () => /^No code could be made/.test(await toastText(page)), 8000);
      assert.equal(
        await toastText(page),
        "No code could be made: Could not reach the account server: this copy of Tolmar has no address for it. You can still save it as a file.",
      );
      assert.equal(await page.isVisible("#chTitle"), true, "the form is kept");
      const [file] = await Promise.all([page.waitForEvent("download"), page.click("#chFile")]);
      const text = readFileSync(await file.path(), "utf8");
      assert.ok(text.length > 20);
      await page.evaluate(() => document.querySelector('#challenge [data-pane="join"]').click());
      await page.fill("#chJoinCode", "QV0001");
      await page.click("#chJoin");
      await eventually(async () => /Could not reach/.test(await toastText(page)), 8000);
      assert.equal(await toastText(page), "Could not reach the account server: this copy of Tolmar has no address for it.");
      // The file opens and plays.
      await page.setInputFiles("#chalFile", await file.path());
      await page.waitForSelector("#askOk");
      await page.click("#askOk");
      assert.ok(await eventually(() => page.evaluate(() => Boolean(window.APP.S.challenge) && window.APP.S.blind), 15000));
    } finally {
      await closePage(page);
    }
  } finally {
    await program.stop();
  }
});

test("signed out: asked first, played as practice (the board not told), and left without a result", async () => {
  const { page } = await openMarketPage(held);
  try {
    await tradeAStretch(page, 20);
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).openChallengeMake());
    await page.click("#chStart");
    await page.click("#chCode");
    await page.waitForSelector("#challenge .ch-codebox:not([hidden])");
    const code = (await page.textContent("#chCodeText")).trim();
    await page.evaluate(async () => {
      localStorage.removeItem("challenge.played.v1");
      localStorage.removeItem("challenge.shelf.v1");
      const ui = await import("/challenges/challengeui.js");
      ui.useSeam({ askTheAccount: async () => ({ signed_in: false }) });
      document.querySelector('#challenge [data-pane="join"]').click();
    });
    await page.fill("#chJoinCode", code);
    await page.click("#chJoin");
    await page.waitForSelector("#askOk");
    assert.match(await textOf(page, "#askTitle"), /Sign in before you start\?/);
    assert.equal(await textOf(page, "#askOk"), "Play it as practice");
    await page.click("#askOk");
    await page.waitForSelector("#askOk"); // putting the session aside, which holds a trade
    await page.click("#askOk");
    assert.ok(await eventually(() => began(page)));
    assert.equal(await page.evaluate(async () => (await import("/challenges/challengeui.js")).stateNow().practice), true);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("challenge.played.v1")).length), 1, "marked played here");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await shop("/test/board")).begun.includes(code), false, "practice is never begun on the board");

    // Leaving: asked, nothing scored, the session back, no shelf entry done.
    await page.click('#blindBar [data-bar="leave"]');
    await page.waitForSelector("#askOk");
    await page.click("#askOk");
    assert.ok(await eventually(() => page.evaluate(() => !window.APP.S.challenge && !window.APP.S.blind && window.APP.S.acc.closed.length === 1), 8000));
    assert.equal(await shown(page, "chalResult"), false);
    const shelf = await page.evaluate(() => JSON.parse(localStorage.getItem("challenge.shelf.v1") ?? "[]"));
    assert.ok(shelf.length >= 1 && shelf.every((e) => !e.done));

    // The shelf: its rows, and a file entry's Play says to open the file again.
    await page.evaluate(() => {
      const list = JSON.parse(localStorage.getItem("challenge.shelf.v1"));
      list.push({ symbol: "EURUSD", from: 1, to: 2, title: "<i>From a file</i>", mine: true, at: Date.UTC(2024, 5, 3) });
      localStorage.setItem("challenge.shelf.v1", JSON.stringify(list));
    });
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).openChallengeMake());
    await page.click('#challenge .ch-tabs [data-pane="shelf"]');
    await page.waitForSelector("#challenge .ch-row");
    const rows = await page.$$eval("#challenge .ch-row", (rs) => rs.map((r) => r.textContent));
    assert.ok(rows.some((r) => r.includes(code) && r.includes("Again, as practice")), "a code played here is played again as practice");
    assert.ok(rows.some((r) => r.includes("<i>From a file</i>") && r.includes("Play")), "a title shown as typed");
    await page.locator("#challenge .ch-row", { hasText: "From a file" }).locator("[data-play]").click();
    assert.match(await toastText(page), /This one was a file\. Open the file to play it again\./);
    await page.evaluate(async () => (await import("/challenges/challengeui.js")).resetSeam());
  } finally {
    await closePage(page);
  }
});

test("a condition ends the run, the stretch's end ends it, and a file's body shows no board", async () => {
  const { page } = await openMarketPage(held);
  try {
    const body = await page.evaluate(() => {
      const S = window.APP.S;
      return { symbol: "EURUSD", from: S.now + 120, to: S.now + 1200, settings: { balance: 10000 }, rules: { maxLots: 0.5 }, title: "Short one",
        runs: [{ who: "Sam", trades: [[S.now + 180, S.now + 600, 108000, 108010, 1, 0.1]] }] };
    });
    assert.equal(await page.evaluate((b) => window.APP.beginChallenge(b), body), true);
    await page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 600));
      window.APP.trade(1, { lots: 1 });
      await window.APP.stepOnce();
    });
    await page.waitForSelector("#chalResult:not(.hidden)");
    const said = await textOf(page, "#chalResult");
    assert.match(said, /Over the size limit: 1 lots, and 0.5 was the most\./);
    assert.doesNotMatch(said, /The board/, "a file with one other run shows no board");
    await page.evaluate(() => document.querySelector("#chalResult [data-close]").click());
    assert.ok(await eventually(() => page.evaluate(async () => (await import("/challenges/challengeui.js")).sessionHeldAside() === null)));

    // The end of the stretch: the replay rings the bell itself.
    const short = { ...body, rules: null, runs: [], from: body.from + 1200, to: body.from + 1800 };
    assert.equal(await page.evaluate((b) => window.APP.beginChallenge(b), short), true);
    await page.evaluate(async () => {
      for (let i = 0; i < 40 && window.APP.S.challenge; i++) await window.APP.stepOnce();
    });
    await page.waitForSelector("#chalResult:not(.hidden)");
    assert.match(await textOf(page, "#chalResult"), /Finished\./);
    assert.equal(await page.evaluate(() => window.APP.S.now), short.to);
  } finally {
    await closePage(page);
  }
});

test("the prop window: the built-in book when the presets fail, a run carried over a market switch, its rules held while it runs, and two phases", async () => {
  const { page } = await openMarketPage(held);
  try {
    await page.route("**/api/props", (route) => route.abort());
    await page.click("#btnProp");
    await page.waitForSelector('#prop [data-do="start"]');
    assert.match(await textOf(page, "#prProfile"), /Your own rules/);
    assert.match(await textOf(page, "#prop .pr-line"), /Profit target 8.0% · Daily loss 5.0% of the day's opening balance · Overall loss 12.0% fixed/);

    // Two phases with a target of a few dollars.
    const line = await page.evaluate(async () => (await import("/challenges/propview.js")).lineOf({
      phases: [{ target: 0.0001, days: 0, minDays: 0 }, { target: 0.1, days: 0, minDays: 0 }], dailyLoss: { percent: 0.5 }, maxLoss: { percent: 0.9 }, leverage: 100,
    }));
    await page.click('#prop [data-tab="rules"]');
    await page.click('#prop [data-do="paste"]');
    await page.fill("#askInput", line);
    await page.click("#askOk");
    await page.click('#prop [data-tab="run"]');
    // Trades on the account: asked first.
    await page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 600));
      window.APP.trade(1);
    });
    await page.click('#prop [data-do="start"]');
    await page.waitForSelector("#askOk");
    await page.click("#askOk");
    await page.waitForSelector('#prop [data-do="stop"]');
    assert.equal(await page.evaluate(() => window.APP.S.acc.open.length), 0, "a fresh account");

    // While it runs, "Use these" and "Paste" are refused.
    await page.click('#prop [data-tab="rules"]');
    await page.click('#prop [data-do="use"]');
    assert.match(await toastText(page), /End the challenge first to change its rules/);
    await page.click('#prop [data-do="paste"]');
    assert.match(await toastText(page), /End the challenge first to change its rules/);
    await page.click('#prop [data-tab="run"]');

    // A market switch carries the run over.
    await page.evaluate(() => window.APP.selectSymbol("GBPUSD"));
    assert.equal(await page.evaluate(() => [window.APP.S.inst.symbol, window.APP.prop.running()].join()), "GBPUSD,true");
    await page.evaluate(() => window.APP.selectSymbol("EURUSD"));
    assert.equal(await page.evaluate(() => window.APP.prop.running()), true);

    // A winning trade passes the first phase: "Start phase 2".
    await page.evaluate(async () => {
      const APP = window.APP;
      await new Promise((r) => setTimeout(r, 600));
      const goal = APP.prop.state().watch.initial + 3;
      for (let tries = 0; tries < 8 && !APP.prop.state().watch.passedAt; tries++) {
        APP.trade(tries % 2 ? -1 : 1, { lots: 1 });
        for (let i = 0; i < 60 && APP.S.acc.open.length && APP.S.acc.equity <= goal; i++) await APP.stepOnce();
        APP.S.acc.closeAll();
        await APP.stepOnce();
        await new Promise((r) => setTimeout(r, 600));
      }
    });
    await page.waitForSelector('#prop [data-do="next"]', { timeout: 10000 });
    assert.match(await textOf(page, '#prop [data-do="next"]'), /Start phase 2/);
    await page.screenshot({ path: join(SHOTS, "prop-passed.png") });
    await page.evaluate(async () => {
      (await import("/core/i18n.js")).setLanguage("fa");
      window.APP.prop.draw();
    });
    await page.screenshot({ path: join(SHOTS, "prop-passed-fa.png") });
    // The headline's figure reads sign, dollar, digits from the left in Persian.
    const order = await page.evaluate(() => {
      const el = document.querySelector("#prop .pr-verdict span");
      const node = [...el.childNodes].find((n) => n.nodeType === 3);
      const xs = [];
      for (let i = 0; i < node.length; i++) {
        if (/[\u2066-\u2069]/.test(node.nodeValue[i])) continue;
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        xs.push([node.nodeValue[i], r.getBoundingClientRect().left]);
      }
      return xs;
    });
    assert.equal(order[0][0], "+", "the figure is signed");
    assert.ok(order.every(([, x], i) => i === 0 || x > order[i - 1][1]), `left to right: ${JSON.stringify(order)}`);
    await page.evaluate(async () => {
      (await import("/core/i18n.js")).setLanguage("en");
      window.APP.retranslate(document.body);
      window.APP.prop.draw();
    });
    await page.click('#prop [data-do="next"]');
    assert.ok(await eventually(() => page.evaluate(() => window.APP.prop.state().watch.phase === 1)));

    // The end brings the own session back, with its trade.
    await page.click('#prop [data-do="stop"]');
    assert.ok(await eventually(() => page.evaluate(() => !window.APP.prop.present() && window.APP.S.acc.open.length === 1), 10000));
  } finally {
    await closePage(page);
  }
});
