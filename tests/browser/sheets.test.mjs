// Sheets, the focus manager, questions and the toast in Chromium against the
// real program: the front sheet, what is inert around it, the focus given
// back to the opener; closing by button, backdrop and Escape; the question's
// keys and endings; where the toast stands and how long it stays.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openTab, eventually, startedAsBefore } from "./harness.mjs";
import { programForTests, noErrors, drain, SHOTS } from "./widgets.mjs";

const run = programForTests();

async function openPage({ width = 1280, height = 800, url = run.program.windowUrl, before } = {}) {
  const tab = await openTab(run.browser, url, { viewport: { width, height }, before });
  await tab.page.waitForFunction(() => Boolean(window.APP));
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return tab;
}

// Which of the body's children are inert, and where the focus is.
const picture = (page) =>
  page.evaluate(() => ({
    inert: [...document.body.children].filter((e) => e.inert).map((e) => e.id || e.tagName.toLowerCase()),
    free: [...document.body.children].filter((e) => !e.inert).map((e) => e.id || e.className || e.tagName.toLowerCase()),
    focus: document.activeElement.id || document.activeElement.className,
    inside: document.activeElement.closest(".modal, .ask")?.id ?? null,
  }));

test("a sheet over a sheet takes the front, the rest is inert but the floating layers and title bar, and the focus goes back", async () => {
  const tab = await openPage({ url: `${run.program.url}?window=native#k=${run.program.key}` });
  const { page } = tab;
  await page.evaluate(() => {
    const show = (id) => () => document.getElementById(id).classList.remove("hidden");
    // The Indicators button opens the real window; a row's settings button
    // is put in it once it is built.
    document.getElementById("btnIndicators").addEventListener("click", () => {
      show("indicators")();
      const row = Object.assign(document.createElement("button"), { id: "rowSettings", type: "button", className: "chip", textContent: "RSI 14 settings" });
      row.addEventListener("click", show("indSetup"));
      document.querySelector("#indicators .sheet > div").prepend(row);
    });
    // The indicator settings sheet closes only itself.
    const setup = document.getElementById("indSetup");
    setup.querySelector("[data-close]").onclick = () => setup.classList.add("hidden");
    // What the start-up scripts add when something goes wrong.
    for (const id of ["faultBar"]) {
      const el = document.createElement("div");
      el.id = id;
      el.innerHTML = '<button type="button">✕</button>';
      document.body.append(el);
    }
  });
  await page.click("#btnIndicators");
  let p = await picture(page);
  assert.equal(p.inside, "indicators", "the focus moved into the sheet");
  for (const id of ["topbar", "main", "picker", "settings", "indSetup"]) assert.ok(p.inert.includes(id), `${id} is inert`);
  for (const id of ["indicators", "titlebar", "tbgrips", "toast", "faultBar"]) assert.ok(!p.inert.includes(id), `${id} is not inert`);
  assert.deepEqual(
    await page.evaluate(() => {
      const sheet = document.querySelector("#indicators .sheet");
      return [sheet.getAttribute("role"), sheet.getAttribute("aria-modal"), sheet.getAttribute("aria-labelledby"), document.getElementById("indicatorsName")?.textContent];
    }),
    ["dialog", "true", "indicatorsName", "Indicators"],
    "the sheet is named for assistive technology",
  );
  // The title bar still answers the pointer while a sheet is open.
  assert.equal(await page.evaluate(() => document.elementFromPoint(1260, 16)?.id), "tbclose");
  assert.equal(await page.evaluate(() => document.elementFromPoint(640, 400)?.closest("body > *")?.id), "indicators");

  // The settings sheet (56) over the indicator sheet (50).
  await page.click("#rowSettings");
  p = await picture(page);
  assert.equal(p.inside, "indSetup");
  assert.ok(p.inert.includes("indicators"), "the sheet below is inert now");
  assert.ok(!p.inert.includes("indSetup"));
  await page.screenshot({ path: join(SHOTS, "sheets-stacked.png") });

  // Closed with its own button: the focus is back on the row's button.
  await page.click("#indSetup [data-close]");
  p = await picture(page);
  assert.equal(p.focus, "rowSettings", "the opener has the focus again");
  assert.ok(!p.inert.includes("indicators"), "the indicator sheet is no longer inert");

  // Closing everything gives the focus back to the top bar's button.
  await page.click("#indicators [data-close]");
  p = await picture(page);
  assert.deepEqual(p.inert, []);
  assert.equal(p.focus, "btnIndicators");
  noErrors(tab);
  await tab.close();
});

test("closing: the close buttons and the backdrop close every sheet, the question and the chip bar; a drag out of a sheet closes nothing", async () => {
  const tab = await openPage();
  const { page } = tab;
  const shown = () => page.evaluate(() => [...document.querySelectorAll(".modal:not(.hidden)")].map((m) => m.id));
  const open = (...ids) =>
    page.evaluate((ids) => {
      for (const id of ids) document.getElementById(id).classList.remove("hidden");
    }, ids);

  await open("settings", "sessions");
  await page.click("#sessions [data-close]");
  assert.deepEqual(await shown(), []);

  // A press inside the sheet let go on the backdrop: nothing closes.
  await open("settings");
  const body = await page.evaluate(() => {
    const b = document.querySelector("#settings .sheet").getBoundingClientRect();
    return { x: b.left + 40, y: b.top + 30 };
  });
  await page.mouse.move(body.x, body.y);
  await page.mouse.down();
  await page.mouse.move(10, 400, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await shown(), ["settings"], "a drag out of the sheet leaves it open");
  await page.mouse.click(body.x, body.y);
  assert.deepEqual(await shown(), ["settings"], "a click inside the sheet leaves it open");
  await page.mouse.click(10, 400);
  assert.deepEqual(await shown(), [], "a click on the backdrop closes it");

  // closeModals also ends the question, with those waiting for it dropped,
  // and removes the chip bar.
  await open("journal", "lab");
  const ended = await page.evaluate(async () => {
    const ask = await import("/widgets/ask.js");
    const bar = document.createElement("div");
    bar.id = "winbar";
    document.body.append(bar);
    const answer = ask.confirm({ title: "Leave?" });
    let waited = false;
    ask.whenClear(() => (waited = true));
    (await import("/app.js")).closeModals();
    return { answer: await answer, waited, up: ask.isUp(), bar: Boolean(document.getElementById("winbar")) };
  });
  assert.deepEqual(ended, { answer: false, waited: false, up: false, bar: false });
  assert.deepEqual(await shown(), []);
  noErrors(tab);
  await tab.close();
});

const askState = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      up: !$("ask").hidden,
      title: $("askTitle").textContent,
      body: $("askBody").hidden ? null : $("askBody").innerHTML,
      field: $("askInput").hidden ? null : { value: $("askInput").value, placeholder: $("askInput").placeholder, dir: $("askInput").dir },
      chips: $("askChips").hidden ? null : $("askChips").textContent,
      ok: `${$("askOk").textContent}${$("askOk").classList.contains("danger") ? " danger" : ""}`,
      no: $("askNo").textContent,
      focus: document.activeElement.id || document.activeElement.className,
      selected: document.activeElement === $("askInput") ? [$("askInput").selectionStart, $("askInput").selectionEnd] : null,
    };
  });

test("questions: danger answers false to Enter, a second question cancels the first, Tab cycles inside, keys outside are held", async () => {
  const tab = await openPage();
  const { page } = tab;
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener("keydown", (e) => window.__keys.push(e.key));
    window.__answers = [];
    window.__ask = async (kind, options) => {
      const ask = await import("/widgets/ask.js");
      ask[kind](options).then((a) => window.__answers.push(a));
    };
  });
  const answers = () => drain(page, "__answers");
  const ask = (kind, options) => page.evaluate(([kind, options]) => window.__ask(kind, options), [kind, options]);

  // Dangerous: the focus starts on "Never mind", so Enter answers false.
  await page.focus("#watchFilter");
  await ask("confirm", { title: "Delete the run?", body: "It is kept as", strong: "EURUSD March", after: "and goes for good.", ok: "Delete", danger: true });
  let s = await askState(page);
  assert.deepEqual(s, {
    up: true,
    title: "Delete the run?",
    body: "It is kept as <b>EURUSD March</b> and goes for good.",
    field: null,
    chips: null,
    ok: "Delete danger",
    no: "Never mind",
    focus: "askNo",
    selected: null,
  });
  await page.screenshot({ path: join(SHOTS, "sheets-question-danger.png") });
  await page.keyboard.press("Enter");
  assert.deepEqual(await answers(), [false]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "watchFilter", "the focus went back");

  // Not dangerous: Enter on the focused "Yes".
  await ask("confirm", { title: "Keep going?" });
  s = await askState(page);
  assert.deepEqual([s.ok, s.no, s.focus, s.body], ["Yes", "Never mind", "askOk", null]);
  await page.keyboard.press("Enter");
  assert.deepEqual(await answers(), [true]);

  // A text question: the field's text selected, chips, Enter answers it as typed.
  await ask("text", { title: "Name this run", value: "EURUSD", placeholder: "A name", chips: ["London open", "News"], chipsSay: "Or take one:", ok: "Keep" });
  s = await askState(page);
  assert.deepEqual([s.field, s.chips, s.focus, s.selected], [{ value: "EURUSD", placeholder: "A name", dir: "" }, "Or take one:London openNews", "askInput", [0, 6]]);
  await page.screenshot({ path: join(SHOTS, "sheets-question-text.png") });
  // Tab goes round the question's own stops, both ways.
  const stops = [];
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press("Tab");
    stops.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
  }
  assert.deepEqual(stops, ["London open", "News", "askOk", "askNo", "askX", "askInput"]);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "askNo");
  await page.click(".askchip >> text=News");
  assert.equal(await page.evaluate(() => document.activeElement.id), "askInput");
  await page.keyboard.press("End");
  await page.keyboard.type(" at 14:30  ");
  await page.keyboard.press("Enter");
  assert.deepEqual(await answers(), ["News at 14:30  "], "the text as typed, not trimmed");
  assert.deepEqual(await page.evaluate(() => window.__keys), [], "no key inside the question reached the page");

  // A second question ends the first as cancelled before it shows.
  await ask("text", { title: "First", code: true });
  assert.equal((await askState(page)).field.dir, "ltr", "a code field reads left to right");
  await ask("confirm", { title: "Second" });
  assert.deepEqual(await answers(), [null]);
  assert.equal((await askState(page)).title, "Second");

  // Keys with the focus outside the question are held back; Escape ends it.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press("b");
  assert.equal((await askState(page)).focus, "askOk", "a key outside moves the focus into the question");
  await page.evaluate(() => document.getElementById("watchFilter").focus());
  await page.keyboard.press("x");
  assert.equal(await page.inputValue("#watchFilter"), "", "the key went no further");
  await page.evaluate(() => document.getElementById("watchFilter").focus());
  await page.keyboard.press("Escape");
  assert.deepEqual(await answers(), [false]);
  assert.deepEqual(await page.evaluate(() => window.__keys), [], "no key reached the page's own handlers");

  // The close button and the backdrop end it as cancelled.
  await ask("text", { title: "Note" });
  await page.click("#askX");
  await ask("confirm", { title: "Sure?" });
  await page.mouse.click(10, 400);
  assert.deepEqual(await answers(), [null, false]);
  assert.equal((await askState(page)).up, false);

  // Those waiting for the question run once it is answered, a failing one
  // not stopping the rest.
  const ran = await page.evaluate(async () => {
    const ask = await import("/widgets/ask.js");
    const ran = [];
    ask.whenClear(() => ran.push("at once"));
    const answer = ask.confirm({ title: "Wait" });
    ask.whenClear(() => {
      throw new Error("a waiting function failed");
    });
    ask.whenClear(() => ran.push("after"));
    ran.push("before");
    document.getElementById("askOk").click();
    await answer;
    return ran;
  });
  assert.deepEqual(ran, ["at once", "before", "after"]);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("the toast: left of the side column, above Buy and Sell, timed by its length and held under the pointer", async () => {
  const tab = await openPage({ before: (page) => page.clock.install() });
  const { page } = tab;
  // The start is over, as the boot marks it, so the start-up watchdog does
  // not count the clock run forward here as a start that never ended.
  await page.evaluate(() => document.documentElement.setAttribute("data-started", ""));
  // From here the page's time moves only as the test runs it on.
  await page.clock.pauseAt(Date.now() + 60000);
  const toast = (text, ms, kind) =>
    page.evaluate(async ([text, ms, kind]) => (await import("/core/dom.js")).toast(text, ms, kind), [text, ms, kind]);
  const where = () =>
    page.evaluate(() => {
      const t = document.getElementById("toast");
      const b = t.getBoundingClientRect();
      const side = document.getElementById("side").getBoundingClientRect();
      return {
        shown: !t.hidden && t.checkVisibility(),
        text: t.textContent,
        refuse: t.classList.contains("refuse"),
        centre: Math.round(b.left + b.width / 2),
        half: Math.round(side.left / 2),
        maxWidth: t.style.maxWidth,
        sideLeft: side.left,
        bottom: Math.round(innerHeight - b.bottom),
      };
    });

  await toast("Saved.");
  let w = await where();
  assert.deepEqual([w.shown, w.text, w.refuse, w.centre, w.maxWidth], [true, "Saved.", false, w.half, `${w.sideLeft - 24}px`]);
  assert.equal(w.bottom, 22);
  await page.screenshot({ path: join(SHOTS, "sheets-toast.png") });
  await page.clock.runFor(2300);
  assert.equal((await where()).shown, true);
  await page.clock.runFor(200);
  assert.equal((await where()).shown, false, "two words show for 2400 ms");

  // Over the order ticket's buttons it is lifted 8 px above them.
  await page.evaluate(() => {
    document.getElementById("chartWrap").insertAdjacentHTML(
      "beforeend",
      '<button id="btnBuy" style="position:fixed;left:300px;bottom:10px;width:160px;height:44px">Buy</button>' +
        '<button id="btnSell" style="position:fixed;left:470px;bottom:16px;width:160px;height:44px">Sell</button>',
    );
  });
  await toast("That size is smaller than the smallest this market trades.", 0, "refuse");
  w = await where();
  const sellTop = await page.evaluate(() => document.getElementById("btnSell").getBoundingClientRect().top);
  assert.equal(w.refuse, true);
  assert.equal(w.bottom, Math.round(800 - sellTop + 8), "its bottom 8 px above the higher button");

  // A refusal of 100 characters shows for 8000 ms; an asked time lengthens.
  await toast("x".repeat(100), 0, "refuse");
  await page.clock.runFor(7900);
  assert.equal((await where()).shown, true);
  await page.clock.runFor(200);
  assert.equal((await where()).shown, false);
  await toast("Saved.", 20000);
  await page.clock.runFor(19900);
  assert.equal((await where()).shown, true);
  await page.clock.runFor(200);
  assert.equal((await where()).shown, false);

  // Resting the pointer on it 500 ms before it would hide keeps it; leaving
  // it then hides it 1500 ms later.
  await toast("Saved.");
  await page.clock.runFor(1900);
  const box = await page.evaluate(() => {
    const b = document.getElementById("toast").getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.clock.runFor(5000);
  assert.equal((await where()).shown, true, "held under the pointer");
  await page.mouse.move(box.x, box.y - 200);
  await page.clock.runFor(1400);
  assert.equal((await where()).shown, true);
  await page.clock.runFor(200);
  assert.equal((await where()).shown, false, "gone 1500 ms after the pointer left");

  // A new toast replaces the one shown at once, with its own time.
  await toast("x".repeat(100));
  await page.clock.runFor(3000);
  await toast("Saved.");
  assert.equal((await where()).text, "Saved.");
  await page.clock.runFor(2500);
  assert.equal((await where()).shown, false);

  // In Persian the text is translated.
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await toast("Close");
  assert.equal((await where()).text, "بستن");
  noErrors(tab);
  await tab.close();
});
