// The choice widgets in Chromium against the real program: the option list
// by keyboard, type-ahead and its search line; the segmented control giving
// way to the plain select and coming back, in both writing directions; the
// colour sheet by chip, typed code, Enter and Escape.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openTab, eventually, startedAsBefore } from "./harness.mjs";
import { programForTests, noErrors, drain, SHOTS, pressAs, recordWith, startWidgets } from "./widgets.mjs";

const run = programForTests();

// The page with its widgets started and `markup` in the body of sheet `id`,
// shown. Every input and change event of a select is kept in
// window.__events as "type:id:value".
async function openWith(id, markup, { width = 1280, height = 800 } = {}) {
  const tab = await openTab(run.browser, run.program.windowUrl, {
    viewport: { width, height },
    before: (page) => recordWith(page, { "clock.js": ["stepBack", "stepCandle", "pause"] }),
  });
  const { page } = tab;
  await page.waitForFunction(() => Boolean(window.APP));
  await startedAsBefore(page);
  await page.evaluate(
    async ([id, markup]) => {
      document.documentElement.removeAttribute("data-booting");
      await document.fonts.ready;
      document.querySelector(`#${id} .sheet > div`).innerHTML = markup;
      document.getElementById(id).classList.remove("hidden");
      window.__events = [];
      for (const type of ["input", "change"]) {
        document.addEventListener(type, (e) => {
          if (e.target.tagName === "SELECT") window.__events.push(`${type}:${e.target.id}:${e.target.value}`);
        });
      }
    },
    [id, markup],
  );
  await startWidgets(page);
  return tab;
}

const events = (page) => drain(page, "__events");

const listShowing = (page) => page.evaluate(() => window.APP.selectlist.showing());

const ELEVEN = ["Apple", "Banana", "Cherry", "Date", "Eagle", "Eel", "Elder", "Emerald", "Fig", "Grape", "Kiwi"];
const TWELVE = [
  ["Forex", ["Euro / Dollar", "یورو / ین", "Pound", "Franc"]],
  ["Indices", ["US500", "US30", "Germany 40"]],
  ["Metals and energy", ["Gold", "Silver", "Oil"]],
  ["Crypto", ["Bitcoin", "کریپتو"]],
];

const options = (names, off = []) => names.map((n) => `<option${off.includes(n) ? " disabled" : ""}>${n}</option>`).join("");
const LISTS =
  `<select id="eleven">${options(ELEVEN, ["Date"])}</select> ` +
  `<select id="twelve">${TWELVE.map(([g, names]) => `<optgroup label="${g}">${options(names)}</optgroup>`).join("")}</select>` +
  '<select id="none"></select><select id="native" data-native><option>A</option><option>B</option></select>';

test("the option list by keyboard: marks skip disabled rows, stop at the ends, and choosing the same sends nothing", async () => {
  const tab = await openWith("settings", LISTS);
  const { page } = tab;
  await page.focus("#eleven");
  await page.keyboard.press("Enter");
  let s = await listShowing(page);
  assert.deepEqual([s.of, s.all, s.findable, s.at, s.rows], ["eleven", 11, false, 0, ELEVEN]);
  assert.equal(await page.evaluate(() => document.getElementById("eleven").hasAttribute("data-listing")), true);
  const steps = [
    // [key, marked index]
    ["ArrowUp", 0],
    ["ArrowDown", 1],
    ["ArrowDown", 2],
    ["ArrowDown", 4], // Date is disabled
    ["ArrowUp", 2],
    ["End", 10],
    ["ArrowDown", 10],
    ["PageUp", 1], // eight choosable rows up, Date not among them
    ["PageDown", 10],
    ["Home", 0],
    ["PageDown", 9],
  ];
  for (const [key, at] of steps) {
    await page.keyboard.press(key);
    assert.equal((await listShowing(page)).at, at, key);
  }
  await page.keyboard.press("Enter");
  assert.equal(await listShowing(page), null, "closed on choosing");
  assert.deepEqual(await events(page), ["input:eleven:Grape", "change:eleven:Grape"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "eleven");
  assert.equal(await page.evaluate(() => document.getElementById("eleven").hasAttribute("data-listing")), false);

  // Space opens it too; the selected option again is no change.
  await page.keyboard.press(" ");
  assert.equal((await listShowing(page)).at, 9);
  await page.keyboard.press(" ");
  assert.equal(await listShowing(page), null);
  assert.deepEqual(await events(page), [], "no change for the same option");
  await page.keyboard.press("Alt+ArrowDown");
  assert.ok(await listShowing(page));
  await page.keyboard.press("Tab");
  assert.equal(await listShowing(page), null, "Tab closes and moves on");
  assert.equal(await page.evaluate(() => document.activeElement.id), "twelve");

  // Type-ahead on eleven options: letters mark, they do not choose.
  await page.focus("#eleven");
  await page.keyboard.press("F4");
  await page.keyboard.press("Home");
  await page.keyboard.press("e");
  assert.equal((await listShowing(page)).at, 4, "e: Eagle");
  await page.keyboard.press("e");
  assert.equal((await listShowing(page)).at, 5, "ee within 900 ms: Eel");
  await page.waitForTimeout(1000);
  await page.keyboard.press("e");
  assert.equal((await listShowing(page)).at, 6, "e again after a pause: the next, Elder");
  await page.waitForTimeout(1000);
  await page.keyboard.press("k");
  assert.equal((await listShowing(page)).at, 10, "k: Kiwi");
  assert.deepEqual(await events(page), [], "type-ahead only marks");
  await page.keyboard.press("Enter");
  assert.deepEqual(await events(page), ["input:eleven:Kiwi", "change:eleven:Kiwi"]);

  // Not taken over: a select without options shows the empty line; one
  // marked data-native keeps the browser's own list.
  await page.focus("#none");
  await page.keyboard.press("Enter");
  assert.deepEqual((await listShowing(page)).rows, []);
  assert.equal(await page.evaluate(() => document.querySelector(".optlist .optnone").textContent), "Nothing to choose from");
  await page.keyboard.press("Escape");
  await page.focus("#native");
  await page.keyboard.press("Alt+ArrowDown");
  assert.equal(await listShowing(page), null);
  noErrors(tab);
  await tab.close();
});

test("the search line of twelve options filters by folded text, marks the first row, and Escape clears before it closes", async () => {
  const tab = await openWith("settings", LISTS);
  const { page } = tab;
  await page.focus("#twelve");
  await page.keyboard.press("Enter");
  let s = await listShowing(page);
  assert.equal(s.all, 12);
  assert.equal(s.findable, true);
  assert.equal(await page.evaluate(() => document.querySelector(".optfindbox").placeholder), "Type to search");
  assert.equal(await page.evaluate(() => document.querySelectorAll(".optlist .optgroup-label").length), 4);

  const filtered = async (keys, rows, what) => {
    for (const [key, code] of keys) await pressAs(page, key, code);
    const s = await listShowing(page);
    assert.deepEqual(s.rows, rows, what);
    return s;
  };
  // Arabic ي finds the Persian ی; Arabic ك the Persian ک.
  s = await filtered([["ي", "KeyD"]], ["یورو / ین", "کریپتو"], "ي");
  assert.equal(s.sifted, "ي");
  assert.equal(s.at, 1, "the first row shown is marked");
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll(".optlist .optgroup-label")].filter((g) => !g.hidden).map((g) => g.textContent)),
    ["Forex", "Crypto"],
    "only the groups with a row shown",
  );
  await page.keyboard.press("Backspace");
  assert.equal((await listShowing(page)).rows.length, 12);
  await filtered([["ك", "Semicolon"]], ["کریپتو"], "ك");
  await page.keyboard.press("Backspace");
  // A Persian digit finds the ASCII one.
  await filtered([["۵", "Digit5"]], ["US500"], "۵");
  await page.keyboard.press("Backspace");
  // A space chooses, it never enters the filter.
  await filtered([["g", "KeyG"], ["o", "KeyO"]], ["Gold"], "go");
  await page.screenshot({ path: join(SHOTS, "choices-optlist-search.png") });
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Backspace");

  await filtered([["z", "KeyZ"], ["q", "KeyQ"]], [], "nothing matches");
  assert.deepEqual(
    await page.evaluate(() => {
      const miss = document.querySelector(".optlist .optmiss");
      return [miss.hidden, miss.textContent];
    }),
    [false, "Nothing here matches zq"],
  );
  assert.equal((await listShowing(page)).at, -1, "no row to mark");
  await page.keyboard.press("Enter");
  assert.ok(await listShowing(page), "Enter with nothing marked chooses nothing");
  await page.keyboard.press("Escape");
  s = await listShowing(page);
  assert.deepEqual([s.sifted, s.rows.length, s.at], ["", 12, 0], "the first Escape clears the filter and marks the selected option");
  await page.keyboard.press("Escape");
  assert.equal(await listShowing(page), null);
  assert.equal(await page.evaluate(() => document.getElementById("settings").classList.contains("hidden")), false, "the sheet behind stays");

  await page.keyboard.press("Enter");
  await filtered([["s", "KeyS"], ["i", "KeyI"]], ["Silver"], "si");
  await page.keyboard.press(" ");
  assert.deepEqual(await events(page), ["input:twelve:Silver", "change:twelve:Silver"]);
  noErrors(tab);
  await tab.close();
});

test("the option list by pointer: opens in place of the browser's list, chooses a row, closes on a press outside or a scroll", async () => {
  // Tall enough for the list to open below the select, under the sheet's sub-title.
  const tab = await openWith("settings", LISTS, { height: 900 });
  const { page } = tab;
  await page.click("#eleven");
  let s = await listShowing(page);
  assert.ok(s, "a click opens the page's list");
  assert.equal(await page.evaluate(() => document.activeElement.id), "eleven");
  const select = await page.evaluate(() => {
    const b = document.getElementById("eleven").getBoundingClientRect();
    return { left: b.left, bottom: b.bottom, width: b.width };
  });
  assert.equal(Math.round(s.box.top), Math.round(select.bottom + 4), "4 px under the select");
  assert.equal(Math.round(s.box.left), Math.round(select.left), "from its left edge");
  assert.ok(s.box.width >= select.width);
  await page.screenshot({ path: join(SHOTS, "choices-optlist.png") });

  await page.hover('.optlist .optrow[data-i="2"]');
  assert.equal((await listShowing(page)).at, 2, "the row under the pointer is marked");
  await page.hover('.optlist .optrow[data-i="3"]');
  assert.equal((await listShowing(page)).at, 2, "a disabled row is not");
  await page.click('.optlist .optrow[data-i="3"]');
  assert.ok(await listShowing(page), "nor chosen");
  await page.click('.optlist .optrow[data-i="2"]');
  assert.equal(await listShowing(page), null);
  assert.deepEqual(await events(page), ["input:eleven:Cherry", "change:eleven:Cherry"]);

  await page.click("#eleven");
  await page.click("#eleven");
  assert.equal(await listShowing(page), null, "a second click on the select closes it");
  await page.click("#eleven");
  await page.click("#settings header b");
  assert.equal(await listShowing(page), null, "a press outside closes it");
  await page.click("#eleven");
  await page.mouse.move(640, 700);
  await page.mouse.wheel(0, 200);
  assert.ok(await eventually(async () => (await listShowing(page)) === null, 1000), "a wheel outside closes it");
  assert.deepEqual(await events(page), []);
  noErrors(tab);
  await tab.close();
});

// ---- The segmented control ---------------------------------------------------

const SEG =
  '<div id="segBox" style="width:150px"><select id="seg" data-seg aria-label="Order kind">' +
  "<option>Buy stop</option><option>Sell limit</option><option>Market order</option></select></div>" +
  '<div id="segBox2" style="width:400px"><select id="seg2" data-seg><option>One</option><option disabled>Two</option>' +
  "<option>Three</option><option>Four</option></select></div>" +
  '<div style="width:400px"><select id="seg5" data-seg>' +
  "<option>1</option><option>2</option><option>3</option><option>4</option><option>5</option></select></div>";

const segState = (page) =>
  page.evaluate(() => Object.fromEntries(window.APP.segselect.showing().map((r) => [r.of, r])));

test("the segmented control gives way when too wide and comes back with room; arrows choose, turned round right to left", async () => {
  const tab = await openWith("settings", SEG);
  const { page } = tab;
  let s = await segState(page);
  assert.equal(s.seg.drawn, false, "three options needing more than 150 px stay a select");
  assert.ok(s.seg.wants > 150, `it wanted ${s.seg.wants} px`);
  assert.equal(s.seg.room, 150);
  assert.equal(s.seg2.drawn, true);
  assert.deepEqual(s.seg2.labels, ["One", "Two", "Three", "Four"]);
  assert.equal(s.seg5.drawn, false, "five options are not taken");
  assert.equal(await page.evaluate(() => document.getElementById("seg").checkVisibility()), true);
  assert.deepEqual(
    await page.evaluate(() => {
      const c = document.querySelector("#segBox2 .segsel");
      return [c.getAttribute("role"), document.getElementById("seg2").classList.contains("seghidden")];
    }),
    ["radiogroup", true],
  );

  // Room after a resize of the window, and after a change of the page.
  await page.evaluate(() => (document.getElementById("segBox").style.width = "400px"));
  await page.setViewportSize({ width: 1270, height: 800 });
  assert.ok(await eventually(async () => (await segState(page)).seg.drawn, 1000), "drawn after the resize");
  await page.evaluate(() => (document.getElementById("segBox").style.width = "150px"));
  await page.evaluate(() => document.getElementById("segBox").append(document.createElement("i")));
  assert.ok(await eventually(async () => !(await segState(page)).seg.drawn, 1000), "given up after a change of the page");
  await page.evaluate(() => (document.getElementById("segBox").style.width = "400px"));
  await page.evaluate(() => (document.querySelector("#settings header b").textContent = "Trading account settings"));
  assert.ok(await eventually(async () => (await segState(page)).seg.drawn, 1000), "back after a change of text");
  assert.deepEqual((await segState(page)).seg.labels, ["Buy stop", "Sell limit", "Market order"]);
  assert.equal(await page.evaluate(() => document.querySelector("#segBox .segsel").getAttribute("aria-label")), "Order kind");
  await page.screenshot({ path: join(SHOTS, "choices-segmented.png") });

  // Pointer and keys; a disabled option is passed over; the ends wrap.
  await page.click('#segBox .segbtn[data-i="1"]');
  assert.deepEqual(await events(page), ["input:seg:Sell limit", "change:seg:Sell limit"]);
  assert.equal((await segState(page)).seg.on, 1);
  const keys = [
    // [select, key, selected after]
    ["seg", "ArrowRight", 2],
    ["seg", "ArrowRight", 0],
    ["seg", "ArrowLeft", 2],
    ["seg", "Home", 0],
    ["seg", "End", 2],
    ["seg", "ArrowUp", 1],
    ["seg", "ArrowDown", 2],
  ];
  for (const [id, key, on] of keys) {
    await page.keyboard.press(key);
    assert.equal((await segState(page))[id].on, on, `${key}`);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.i), String(on), "the chosen button has the focus");
  }
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll("#segBox .segbtn")].map((b) => `${b.tabIndex} ${b.getAttribute("aria-checked")}`)),
    ["-1 false", "-1 false", "0 true"],
    "one tab stop, on the chosen button",
  );
  await page.click('#segBox2 .segbtn[data-i="0"]');
  await page.keyboard.press("ArrowRight");
  assert.equal((await segState(page)).seg2.on, 2, "the disabled option is passed over");
  await events(page);
  await page.click('#segBox2 .segbtn[data-i="2"]');
  assert.deepEqual(await events(page), [], "choosing the chosen one sends nothing");

  // A change made by a module shows at once.
  await page.evaluate(() => {
    const select = document.getElementById("seg");
    select.selectedIndex = 0;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  assert.equal(await page.evaluate(() => document.querySelector('#segBox .segbtn.on').dataset.i), "0");

  // Right to left: ArrowLeft moves on, ArrowRight back; the last wraps to the first.
  await page.evaluate(async () => {
    const i18n = await import("/core/i18n.js");
    i18n.setLanguage("fa");
  });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#segBox .segsel")).direction), "rtl");
  await page.click('#segBox .segbtn[data-i="0"]');
  for (const [key, on] of [
    ["ArrowLeft", 1],
    ["ArrowLeft", 2],
    ["ArrowLeft", 0],
    ["ArrowRight", 2],
    ["ArrowRight", 1],
  ]) {
    await page.keyboard.press(key);
    assert.equal((await segState(page)).seg.on, on, `${key} right to left`);
  }
  await page.screenshot({ path: join(SHOTS, "choices-segmented-rtl.png") });
  assert.deepEqual(await page.evaluate(() => window.__calls ?? []), [], "the arrows never reached the replay's keys");
  noErrors(tab);
  await tab.close();
});

test("a segmented control outside any sheet keeps its arrows from the replay's shortcuts", async () => {
  const tab = await openWith("settings", "");
  const { page } = tab;
  await page.evaluate(() => {
    document.getElementById("settings").classList.add("hidden");
    document.getElementById("paneTrade").innerHTML =
      '<div style="width:260px"><select id="kind" data-seg><option>Market</option><option>Limit</option></select></div>';
    window.__calls = [];
  });
  assert.ok(await eventually(() => page.evaluate(() => Boolean(document.querySelector("#paneTrade .segsel"))), 1000));
  await page.click('#paneTrade .segbtn[data-i="0"]');
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowLeft");
  assert.deepEqual(await events(page), ["input:kind:Limit", "change:kind:Limit", "input:kind:Market", "change:kind:Market"]);
  assert.deepEqual(await page.evaluate(() => window.__calls), []);
  noErrors(tab);
  await tab.close();
});

// ---- The colour sheet ----------------------------------------------------------

test("the colour sheet: a chip picks and closes, a typed code applies at once, Enter closes, Escape leaves the sheet behind", async () => {
  const tab = await openWith("chartSettings", '<p>Up candles <button id="swatch" type="button" class="chip">Colour</button></p>');
  const { page } = tab;
  const open = (value) =>
    page.evaluate(async (value) => {
      const { openPicker } = await import("/widgets/picker.js");
      window.__picks = [];
      openPicker(document.getElementById("swatch"), { name: "Up candles", value, onPick: (c) => window.__picks.push(c) });
    }, value);
  const state = () =>
    page.evaluate(() => {
      const pop = document.querySelector(".pkpop");
      if (!pop) return null;
      const a = document.getElementById("swatch").getBoundingClientRect();
      const b = pop.getBoundingClientRect();
      return {
        chips: pop.querySelectorAll(".pkchip").length,
        on: [...pop.querySelectorAll(".pkchip.on")].map((c) => c.title || c.dataset.tip),
        code: pop.querySelector(".pkcode").textContent,
        name: pop.querySelector(".pkname").textContent,
        field: pop.querySelector(".pkhex").value,
        bad: pop.querySelector(".pkhex").classList.contains("bad"),
        gap: b.top - a.bottom,
        left: b.left - a.left,
        focused: document.activeElement === pop || pop.contains(document.activeElement),
        picks: window.__picks,
      };
    });

  await open("#26a67b");
  let s = await state();
  assert.deepEqual(
    { chips: s.chips, on: s.on, code: s.code, name: s.name, field: s.field, gap: Math.round(s.gap), left: Math.round(s.left), focused: s.focused },
    { chips: 30, on: [], code: "#26A67B", name: "Up candles", field: "#26A67B", gap: 8, left: 0, focused: true },
  );
  await page.screenshot({ path: join(SHOTS, "choices-colour.png") });
  await page.click('.pkchip[title="#4D8FDB"]');
  assert.equal(await state(), null, "a chip closes the sheet");
  assert.deepEqual(await page.evaluate(() => window.__picks), ["#4d8fdb"]);

  await open("4d8fdb");
  assert.deepEqual((await state()).on, ["#4D8FDB"], "the current colour's chip is marked");
  await page.fill(".pkhex", "");
  await page.type(".pkhex", "32");
  assert.equal((await state()).bad, true, "two digits are no colour");
  await page.type(".pkhex", "78bd");
  s = await state();
  assert.deepEqual(s.picks, ["#332277", "#3278bd"], "each readable code applies at once");
  assert.deepEqual([s.code, s.bad, s.on], ["#3278BD", false, []]);
  await page.fill(".pkhex", "#3871b2");
  assert.deepEqual((await state()).on, ["#3871B2"]);
  await page.keyboard.press("Enter");
  assert.equal(await state(), null, "Enter closes");
  assert.equal(await page.evaluate(() => window.__picks.at(-1)), "#3871b2");

  await open("blue");
  assert.equal((await state()).code, "#000000", "an unreadable colour starts at black");
  await page.keyboard.press("Escape");
  assert.equal(await state(), null, "Escape closes it");
  assert.equal(await page.evaluate(() => document.getElementById("chartSettings").classList.contains("hidden")), false, "and not the chart settings");

  await open("#f7f7f8");
  await page.click("#swatch");
  assert.ok(await state(), "a press on the anchor keeps it");
  await page.mouse.click(5, 400);
  assert.equal(await state(), null, "a press outside closes it");
  await open("#f7f7f8");
  await page.setViewportSize({ width: 1200, height: 800 });
  assert.ok(await eventually(async () => (await state()) === null, 1000), "a resize closes it");
  noErrors(tab);
  await tab.close();
});
