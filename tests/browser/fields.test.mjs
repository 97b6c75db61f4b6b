// Number and date fields in Chromium against the real program, on real
// `type=number` fields (so Chromium's own value rules apply): the spin
// buttons held down, the slider rail, the hint; typed and pasted figures as
// a `change` listener reads them; the calendar and the time sheet, in
// Persian too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openTab, eventually, startedAsBefore } from "./harness.mjs";
import { programForTests, noErrors, drain, SHOTS, startWidgets } from "./widgets.mjs";

const run = programForTests();

// The page with `markup` in the account settings sheet, shown, and the
// widgets started. Every numstep, input and change of a field is kept in
// window.__events as "type:id:value".
async function openWith(markup) {
  const tab = await openTab(run.browser, run.program.windowUrl, { viewport: { width: 1280, height: 800 } });
  const { page } = tab;
  await tab.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: run.program.url });
  await page.waitForFunction(() => Boolean(window.APP));
  await startedAsBefore(page);
  await page.evaluate(async (markup) => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    document.querySelector("#settings .sheet > div").innerHTML = `<div style="padding:16px 18px;display:grid;gap:10px">${markup}</div>`;
    document.getElementById("settings").classList.remove("hidden");
    window.__events = [];
    for (const type of ["numstep", "input", "change"]) {
      document.addEventListener(type, (e) => {
        if (e.target.id) window.__events.push(`${type}:${e.target.id}:${e.target.value}`);
      });
    }
  }, markup);
  await startWidgets(page);
  return tab;
}

const events = (page) => drain(page, "__events");

const value = (page, id) => page.inputValue(`#${id}`);

const centre = (page, selector) =>
  page.evaluate((selector) => {
    const b = document.querySelector(selector).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, selector);

const NUMBERS =
  '<input id="lots" type="number" min="0.01" step="0.01">' +
  '<input id="ten" type="number" min="0" max="10" step="1" value="9" style="width:120px">' +
  '<input id="risk" type="number" data-rail min="1" max="50" step="1" value="5">' +
  '<input id="plain" type="number" data-nospin>' +
  '<div class="stepper"><input id="stepped" type="number"></div>' +
  '<input id="small" type="number" max="3">';

test("spin buttons step once per press and repeat while held; the rail follows the field; the hint explains", async () => {
  const tab = await openWith(NUMBERS);
  const { page } = tab;
  const dressed = await page.evaluate(() =>
    Object.fromEntries(
      ["lots", "ten", "risk", "plain", "stepped", "small"].map((id) => {
        const field = document.getElementById(id);
        const wrap = field.closest(".numfield");
        return [id, wrap ? `${wrap.querySelectorAll(".numspin > button").length} ${wrap.style.width || "-"}` : "bare"];
      }),
    ),
  );
  assert.deepEqual(dressed, { lots: "2 -", ten: "2 120px", risk: "2 -", plain: "bare", stepped: "bare", small: "2 -" });
  assert.deepEqual(
    await page.evaluate(() => {
      const b = document.querySelector("#lots").closest(".numfield").querySelector(".numup");
      return [b.tabIndex, b.getAttribute("aria-label"), b.getBoundingClientRect().width, b.getBoundingClientRect().height];
    }),
    [-1, "More", 17, 11],
  );
  await page.evaluate(() => document.querySelector("#settings .sheet > div > div").insertAdjacentHTML("beforeend", '<input id="later" type="number">'));
  assert.ok(await eventually(() => page.evaluate(() => Boolean(document.getElementById("later").closest(".numfield"))), 1000), "a field added later is dressed");

  // One press, one step: an empty lots field steps from its minimum, and the
  // focus stays where it was.
  await page.focus("#ten");
  const up = await centre(page, "#lots + .numspin .numup");
  await page.mouse.move(up.x, up.y);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
  assert.equal(await value(page, "lots"), "0.02");
  assert.deepEqual(await events(page), ["numstep:lots:", "input:lots:0.02", "change:lots:0.02"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "ten", "the spin button took no focus");

  // Held: again after 380 ms, then every 60 ms, until let go.
  await page.mouse.down();
  await page.waitForTimeout(1000);
  await page.mouse.up();
  const steps = (await events(page)).filter((e) => e.startsWith("numstep")).length;
  assert.ok(steps >= 8 && steps <= 13, `${steps} steps in a second`);
  const held = await value(page, "lots");
  assert.equal(held, (0.02 + steps * 0.01).toFixed(2), "every step keeps two decimals");
  await page.waitForTimeout(300);
  assert.equal(await value(page, "lots"), held, "nothing after letting go");
  // Leaving the button stops it too.
  await page.mouse.down();
  await page.waitForTimeout(450);
  await page.mouse.move(up.x + 200, up.y);
  const left = await value(page, "lots");
  await page.waitForTimeout(300);
  await page.mouse.up();
  assert.equal(await value(page, "lots"), left);
  await events(page);

  // At the maximum it stays there.
  await page.click("#ten + .numspin .numup", { force: true });
  await page.click("#ten + .numspin .numup", { force: true });
  assert.equal(await value(page, "ten"), "10");
  await page.click("#ten + .numspin .numdown", { force: true });
  assert.equal(await value(page, "ten"), "9");
  await events(page);

  // The rail follows a typed value, and moving it writes the field.
  const rail = () =>
    page.evaluate(() => {
      const r = document.querySelector(".numrow .numrail");
      return [r.min, r.max, r.step, r.value, Number(r.style.getPropertyValue("--at")).toFixed(4), r.tabIndex];
    });
  assert.deepEqual(await rail(), ["1", "50", "1", "5", (4 / 49).toFixed(4), -1]);
  await page.fill("#risk", "20");
  assert.deepEqual((await rail()).slice(3, 5), ["20", (19 / 49).toFixed(4)]);
  await page.keyboard.press("Tab");
  const box = await page.evaluate(() => {
    const b = document.querySelector(".numrow .numrail").getBoundingClientRect();
    return { right: b.right, y: b.top + b.height / 2 };
  });
  await events(page);
  await page.mouse.click(box.right - 2, box.y);
  assert.equal(await value(page, "risk"), "50");
  assert.deepEqual(await events(page), ["input:risk:50", "change:risk:50"]);
  assert.equal((await rail())[4], "1.0000");

  // The hint: too high, shown under the field in the down colour; fixed, gone.
  const hint = () =>
    page.evaluate(() => {
      const h = document.getElementById("numhint");
      const field = document.getElementById("small");
      const f = field.getBoundingClientRect();
      const b = h.getBoundingClientRect();
      return {
        shown: !h.hidden,
        text: h.textContent,
        dir: h.dir,
        bad: field.classList.contains("numbad"),
        border: getComputedStyle(field).borderTopColor,
        below: Math.round(b.top - f.bottom),
        centred: Math.round(b.left + b.width / 2 - (f.left + f.width / 2)),
      };
    });
  await page.focus("#small");
  await page.keyboard.type("5");
  let h = await hint();
  assert.deepEqual(
    { shown: h.shown, text: h.text, dir: h.dir, bad: h.bad },
    { shown: true, text: "It cannot be more than 3.", dir: "ltr", bad: true },
  );
  assert.ok(Math.abs(h.below - 8) <= 1 && Math.abs(h.centred) <= 1, `8 px under the field, centred: ${h.below} ${h.centred}`);
  // The border fades to the down colour.
  assert.ok(await eventually(async () => (await hint()).border === "rgb(241, 134, 107)", 2000), (await hint()).border);
  await page.screenshot({ path: join(SHOTS, "fields-hint.png") });
  await page.keyboard.press("Backspace");
  await page.keyboard.type("2");
  h = await hint();
  assert.deepEqual([h.shown, h.bad], [false, false], "a fixed value hides it");
  await page.evaluate(async () => (await import("/core/i18n.js")).setLanguage("fa"));
  await page.keyboard.press("Backspace");
  await page.keyboard.type("5");
  h = await hint();
  assert.deepEqual([h.shown, h.text, h.dir], [true, "نمی‌تونه بیشتر از ۳ باشه.", "rtl"]);
  await page.screenshot({ path: join(SHOTS, "fields-hint-fa.png") });
  await page.click("#settings header b");
  assert.equal((await hint()).shown, false, "a press elsewhere hides it");
  noErrors(tab);
  await tab.close();
});

test("typed and pasted figures reach a change listener as the number meant", async () => {
  const tab = await openWith('<input id="amount" type="number" step="any"><input id="other" type="text">');
  const { page } = tab;
  // A page module's own listener, added after the widgets.
  await page.evaluate(() => {
    window.__read = [];
    document.getElementById("amount").addEventListener("change", (e) => window.__read.push(e.target.value));
  });
  const typed = async (keys) => {
    await page.fill("#amount", "");
    await page.focus("#amount");
    await page.keyboard.type(keys);
    await page.keyboard.press("Tab");
    return page.evaluate(() => window.__read.pop());
  };
  const cases = [
    ["1,500", "1500"],
    ["1,5", "1.5"],
    ["0,500", "0.500"],
    ["1,500.25", "1500.25"],
    ["1.234,5", "1234.5"],
    ["1,500,000", "1500000"],
    ["1.5,", "1.5"],
    ["۱۲٫۵", "12.5"],
    ["12.75", "12.75"],
    ["۱۲,۵", "12.5"],
    ["٣٫٢٥", "3.25"],
  ];
  for (const [keys, expected] of cases) assert.equal(await typed(keys), expected, keys);

  // A step settles the comma first: 1,500 and up is 1501.
  await page.fill("#amount", "");
  await page.focus("#amount");
  await page.keyboard.type("1,500");
  await page.click("#amount + .numspin .numup", { force: true });
  assert.equal(await value(page, "amount"), "1501");

  // Pasting through the clipboard.
  const pasted = async (text) => {
    await page.fill("#amount", "");
    await page.focus("#amount");
    await page.evaluate((text) => navigator.clipboard.writeText(text), text);
    await page.keyboard.press("Control+V");
    return value(page, "amount");
  };
  for (const [text, expected] of [
    ["(1,250.00)", "-1250.00"],
    ["1.234.567", "1234567"],
    ["۱۲٫۵", "12.5"],
    [" $ 1,250 ", "1250"],
    ["2.5E3", "2.5E3"],
  ]) {
    assert.equal(await pasted(text), expected, text);
  }
  assert.equal(await pasted("hello"), "", "a word is left to the browser, which takes none of it");
  await page.focus("#other");
  await page.evaluate(() => navigator.clipboard.writeText("(1,250.00)"));
  await page.keyboard.press("Control+V");
  assert.equal(await value(page, "other"), "(1,250.00)", "a text field pastes as it is");
  noErrors(tab);
  await tab.close();
});

const DATES =
  '<label>From <input id="labFrom" type="text" data-date placeholder="2025-01-19" maxlength="10" value="2024-02-10" max="2024-02-20"></label>' +
  '<label>Pause at <input id="setPauseAt" type="time" step="60"></label>' +
  '<input id="offDate" type="text" data-date disabled>';

const sheet = (page) => page.evaluate(() => window.APP.datefield.showing());

test("the calendar and the time sheet: limits, months, choosing, and Persian month and weekday names", async () => {
  const tab = await openWith(DATES);
  const { page } = tab;
  assert.deepEqual(
    await page.evaluate(() =>
      ["labFrom", "setPauseAt", "offDate"].map((id) => {
        const b = document.getElementById(id).nextElementSibling;
        return b?.classList.contains("pickopen") ? `${b.title} ${b.textContent} ${b.tabIndex}` : "none";
      }),
    ),
    ["Pick a date \u{1F5D3} -1", "Pick a time \u23F1 -1", "none"],
  );

  await page.click("#labFrom + .pickopen");
  let s = await sheet(page);
  assert.deepEqual([s.of, s.when, s.days, s.rows], ["labFrom", "February 2024", 29, 0]);
  const grid = () =>
    page.evaluate(() => ({
      dow: [...document.querySelectorAll(".datesheet .ddow > span")].map((e) => e.textContent),
      lead: [...document.querySelector(".datesheet .dgrid").children].findIndex((e) => e.tagName === "BUTTON"),
      on: [...document.querySelectorAll(".datesheet .dcell.on")].map((e) => e.textContent),
      off: [...document.querySelectorAll(".datesheet .dcell:disabled")].map((e) => e.textContent),
      focus: document.activeElement.id,
      picking: document.getElementById("labFrom").hasAttribute("data-picking"),
    }));
  let g = await grid();
  assert.deepEqual(g.dow, ["S", "M", "T", "W", "T", "F", "S"]);
  assert.equal(g.lead, 4, "four empty cells before Thursday the 1st");
  assert.deepEqual(g.on, ["10"]);
  assert.deepEqual(g.off, ["21", "22", "23", "24", "25", "26", "27", "28", "29"]);
  assert.deepEqual([g.focus, g.picking], ["labFrom", true]);
  await page.screenshot({ path: join(SHOTS, "fields-calendar.png") });

  await page.click(".datesheet .dstep >> nth=1");
  assert.equal((await sheet(page)).when, "March 2024");
  await page.click(".datesheet .dstep >> nth=0");
  await page.click(".datesheet .dstep >> nth=0");
  assert.equal((await sheet(page)).when, "January 2024");
  await page.click('.datesheet .dcell[data-day="2024-01-15"]');
  assert.equal(await sheet(page), null, "a day closes the sheet");
  assert.equal(await value(page, "labFrom"), "2024-01-15");
  assert.deepEqual(await events(page), ["input:labFrom:2024-01-15", "change:labFrom:2024-01-15"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "labFrom");

  // Reopened, it starts at the chosen day's month; the keys open and close it.
  await page.keyboard.press("Alt+ArrowDown");
  assert.equal((await sheet(page)).when, "January 2024");
  await page.click("#labFrom");
  assert.ok(await sheet(page), "a press on the field itself keeps it");
  await page.keyboard.press("Escape");
  assert.equal(await sheet(page), null);
  assert.equal(await page.evaluate(() => document.getElementById("settings").classList.contains("hidden")), false);
  await page.keyboard.press("F4");
  const today = new Date().toISOString().slice(0, 10);
  await page.click(".datesheet .dtoday");
  assert.equal(await value(page, "labFrom"), today <= "2024-02-20" ? today : today, "Today writes today's UTC date");
  await events(page);

  // A text that is no date opens at today's month.
  await page.fill("#labFrom", "soon");
  await page.keyboard.press("Alt+ArrowDown");
  const month = new Intl.DateTimeFormat("en", { month: "long", timeZone: "UTC" }).format(new Date());
  assert.equal((await sheet(page)).when, `${month} ${new Date().getUTCFullYear()}`);
  await page.keyboard.press("Escape");
  await page.fill("#labFrom", "2024-01-15");
  await page.keyboard.press("Tab");
  await events(page);

  // The time sheet: an hour, then a minute; it stays open until a press outside.
  await page.click("#setPauseAt + .pickopen");
  s = await sheet(page);
  assert.deepEqual([s.of, s.kind, s.days, s.rows], ["setPauseAt", "time", 0, 36]);
  const hourNow = String(new Date().getHours()).padStart(2, "0");
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll(".datesheet .trow.on")].map((e) => e.textContent)),
    [hourNow, "00"],
    "an empty field marks the current hour and minute 0",
  );
  await page.screenshot({ path: join(SHOTS, "fields-time.png") });
  await page.click('.datesheet .trow[data-hour="14"]');
  assert.equal(await value(page, "setPauseAt"), "14:00");
  await page.click('.datesheet .trow[data-min="35"]');
  assert.equal(await value(page, "setPauseAt"), "14:35");
  assert.ok(await sheet(page), "still open");
  assert.deepEqual(await events(page), ["input:setPauseAt:14:00", "change:setPauseAt:14:00", "input:setPauseAt:14:35", "change:setPauseAt:14:35"]);
  await page.click("#settings header b");
  assert.equal(await sheet(page), null, "a press outside closes it");

  // Persian: the month and weekdays in Persian words, the figures ASCII, right to left.
  await page.evaluate(async () => {
    const i18n = await import("/core/i18n.js");
    i18n.setLanguage("fa");
    i18n.apply();
  });
  await page.click("#labFrom + .pickopen");
  s = await sheet(page);
  assert.equal(s.when, "ژانویه 2024");
  g = await grid();
  assert.equal(g.dow.length, 7);
  assert.ok(g.dow.every((d) => /^[\u0600-\u06ff]$/.test(d)), g.dow.join(" "));
  assert.deepEqual(g.on, ["15"], "the day numbers stay ASCII");
  assert.equal(await page.evaluate(() => document.querySelector(".datesheet").dir), "rtl");
  assert.equal(await page.evaluate(() => document.querySelector(".datesheet .dtoday").textContent), "امروز");
  await page.screenshot({ path: join(SHOTS, "fields-calendar-fa.png") });
  noErrors(tab);
  await tab.close();
});
