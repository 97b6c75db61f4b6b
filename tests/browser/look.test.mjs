// The page as a trader sees it, read back from Chromium: the bar read-out
// lies over the chart without moving it, a timeframe with few bars fills the
// chart to its price scale, every symbol the page shows draws with the faces
// it ships, Persian sentences keep their figures in order, the first-run
// cards and sheets are laid out, and the crypto ticket's action stays in
// view in the smallest window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parse } from "acorn";
import * as walk from "acorn-walk";
import { ROOT, startProgram, launchBrowser, openTab, noMarketOpens, startedAsBefore } from "./harness.mjs";
import { fillStore } from "./store.mjs";
import { chartProgram, openMarketPage, SHOTS } from "./fixture-store.mjs";
import { FA } from "../../web/core/i18n.js";
import { readPng } from "./png.mjs";

const held = chartProgram();

// Opens a market page of the held program at `view` (its width and height),
// looks at it with `look`, and closes it whatever the look finds.
async function onMarketPage(view, look) {
  const tab = await openMarketPage(held, view);
  try {
    await look(tab.page);
  } finally {
    await tab.close();
  }
}

const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);

test("the bar read-out lies over the chart and never moves it", { timeout: 60000 }, async () => {
  for (const [width, height] of [
    [1600, 1000],
    [1000, 700],
  ]) {
    await onMarketPage({ width, height }, async (page) => {
      const before = await box(page, "#chart");
      await page.mouse.move(before.left + before.width / 2, before.top + before.height / 2);
      await page.waitForFunction(() => document.getElementById("hud").textContent.length > 0);
      const after = await box(page, "#chart");
      const hud = await box(page, "#hud");
      assert.deepEqual(after, before, `${width}×${height}: the chart moved when the read-out filled`);
      assert.ok(hud.left >= after.left && hud.right <= after.right - 62, "the read-out lies inside the plot");
      assert.ok(hud.top >= after.top && hud.bottom <= after.bottom - 22, "the read-out stays above the time axis");
      await page.screenshot({ path: join(SHOTS, `look-hud-${width}.png`) });
    });
  }
});

// Coloured (candle) pixels of the canvas `id` in its plot's columns x0..x1
// (fractions of the plot's width) above the time axis.
async function candleInk(page, id, from, to) {
  const { plotW, h, left, top } = await page.evaluate((id) => {
    const c = id === "chart" ? window.APP.chart : window.APP.ctxChart;
    c.draw();
    const r = document.getElementById(id).getBoundingClientRect();
    return { plotW: c.L.plotW, h: c.L.h, left: r.left, top: r.top };
  }, id);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = readPng(await page.screenshot());
  let ink = 0;
  for (let x = Math.round(left + plotW * from); x < left + plotW * to - 2; x++) {
    for (let y = top + 30; y < top + h - 24; y += 2) {
      const [r, g, b] = png.at(x, y);
      if (Math.max(r, g, b) - Math.min(r, g, b) > 60) ink++;
    }
  }
  return ink;
}

test("a timeframe with few bars fills the chart to the price scale and marks its months", { timeout: 90000 }, async () => {
  await onMarketPage({ width: 1600, height: 1000 }, async (page) => {
    for (const tf of ["D1", "W1"]) {
      const marks = await page.evaluate(async (tf) => {
        const { changeTimeframe } = await import("/shell/toolbar.js");
        await changeTimeframe(tf);
        const c = window.APP.chart;
        c.draw();
        return { marks: c.timeMarks().map((m) => m.text), end: c.xOfIndex(c.all.length - 1) + c.L.slot / 2, plotW: c.L.plotW };
      }, tf);
      assert.ok(Math.abs(marks.end - marks.plotW) < 1, `${tf}: the last bar ends at the price scale (${marks.end} of ${marks.plotW})`);
      assert.ok((await candleInk(page, "chart", 0.8, 1)) > 20, `${tf}: candles are drawn beside the price scale`);
      assert.ok(marks.marks.length >= 1, `${tf}: the time axis is labelled`);
      if (tf === "W1") assert.ok(marks.marks.every((m) => /^[A-Z][a-z]{2} 20\d\d$/.test(m)), `W1 marks months: ${marks.marks}`);
      await page.screenshot({ path: join(SHOTS, `look-few-${tf}.png`) });
    }
    await page.evaluate(async () => {
      const { changeTimeframe } = await import("/shell/toolbar.js");
      await changeTimeframe("M15");
      const { showContext } = await import("/replay/context.js");
      await showContext(true);
      window.APP.S.ctxTf = "H4";
    });
    await page.waitForFunction(() => window.APP.ctxChart.all.length > 0, null, { timeout: 10000 });
    assert.ok((await candleInk(page, "ctxChart", 0.8, 1)) > 20, "the H4 context chart reaches its price scale");
    await page.screenshot({ path: join(SHOTS, `look-few-context.png`) });
  });
});

// The characters outside ASCII and Persian that the page can show: the text
// and attribute values of its markup, and the strings of its modules (not
// their regular expressions), less spaces and format marks.
function shownCharacters() {
  const found = new Map();
  const graphemes = new Intl.Segmenter("en", { granularity: "grapheme" });
  const keep = (text, where) => {
    for (const { segment: ch } of graphemes.segment(text)) {
      const cp = ch.codePointAt(0);
      if (cp < 0x80 || (cp >= 0x600 && cp <= 0x6ff) || (cp >= 0xfb50 && cp <= 0xfeff)) continue;
      if (/[\p{Z}\p{C}\p{M}]/u.test(ch)) continue;
      if (!found.has(ch)) found.set(ch, where);
    }
  };
  const web = join(ROOT, "web");
  const decode = (s) =>
    s.replace(/&#x([0-9a-f]+);/gi, (_, h) => String.fromCodePoint(parseInt(h, 16))).replace(/&#(\d+);/g, (_, d) => String.fromCodePoint(Number(d)));
  const html = readFileSync(join(web, "index.html"), "utf8").replace(/<(script|style)\b[\s\S]*?<\/\1>/gi, "");
  keep(decode(html), "index.html");
  for (const file of readdirSync(web, { recursive: true })) {
    // Not shown: the pine reader's quote tables, which straighten pasted
    // code, and the challenge's table of letters that look Latin.
    if (!file.endsWith(".js") || /(dsttable|pinereader|challenge)\.js$/.test(file)) continue;
    const source = readFileSync(join(web, file), "utf8");
    walk.full(parse(source, { ecmaVersion: "latest", sourceType: "module" }), (node) => {
      if (node.type === "Literal" && typeof node.value === "string") keep(node.value, file);
      if (node.type === "TemplateElement") keep(node.value.cooked ?? "", file);
    });
  }
  return found;
}

test("every symbol the page shows draws with the faces it ships", { timeout: 90000 }, async () => {
  const shown = shownCharacters();
  for (const ch of ["⏮", "⏭", "⏸", "⧉", "🕯", "⌖", "⌗", "📊", "📈", "ƒ", "⚙"]) assert.ok(shown.has(ch), `${ch} is among the characters found`);
  // A Chromium whose system has one font only, the page's own text face
  // (Chromium needs one to start): what else it draws, it draws with the
  // faces the page brings.
  const fonts = mkdtempSync(join(tmpdir(), "tolmar-nofonts-"));
  mkdirSync(join(fonts, "one"));
  copyFileSync(join(ROOT, "node_modules/vazirmatn/fonts/ttf/Vazirmatn-Regular.ttf"), join(fonts, "one", "Vazirmatn-Regular.ttf"));
  writeFileSync(join(fonts, "fonts.conf"), `<?xml version="1.0"?><fontconfig><dir>${fonts}/one</dir><cachedir>${fonts}/cache</cachedir></fontconfig>`);
  const bare = await launchBrowser({ env: { ...process.env, FONTCONFIG_FILE: join(fonts, "fonts.conf") } });
  try {
    const tab = await openTab(bare, held.program.windowUrl, { before: noMarketOpens });
    await tab.page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
    const faces = [...readFileSync(join(ROOT, "web/app.css"), "utf8").matchAll(/url\("(fonts\/[^"]+\.woff2)"\)/g)].map((m) => m[1]);
    const blank = await tab.page.evaluate(async ([chars, faces]) => {
      const style = getComputedStyle(document.documentElement);
      const stacks = ["--ui", "--mono", "--code"].map((v) => style.getPropertyValue(v).trim());
      const all = chars.join("") + "\ue000";
      for (const stack of stacks) await document.fonts.load(`32px ${stack}`, all);
      await document.fonts.ready;
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 48;
      const g = canvas.getContext("2d", { willReadFrequently: true });
      const picture = (ch, stack) => {
        g.clearRect(0, 0, 48, 48);
        g.font = `32px ${stack}`;
        g.fillStyle = "#000";
        g.textBaseline = "middle";
        g.fillText(ch, 4, 24);
        const px = g.getImageData(0, 0, 48, 48).data;
        const on = (x, y) => px[(y * 48 + x) * 4 + 3] > 40;
        // The inked pixels within their own bounds, so that the same glyph
        // set on another baseline reads the same.
        let [x0, y0, x1, y1, ink] = [48, 48, -1, -1, 0];
        for (let y = 0; y < 48; y++) {
          for (let x = 0; x < 48; x++) {
            if (!on(x, y)) continue;
            ink++;
            [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
          }
        }
        let sum = `${x1 - x0}x${y1 - y0}:`;
        for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) sum += on(x, y) ? "1" : "0";
        return { ink, sum };
      };
      // What each face draws for a character it lacks (its box or blank):
      // every packed file loaded whole under a name of its own, asked for a
      // private-use character no face has.
      const missing = new Set();
      for (const [k, url] of [...new Set(faces)].entries()) {
        const face = new FontFace(`probe-${k}`, `url("/${url}")`);
        document.fonts.add(await face.load());
        missing.add(picture("\ue000", `probe-${k}`).sum);
      }
      // A face is fetched when a character first needs it: the passes
      // repeat while faces still arrive.
      const pass = () => {
        const bad = [];
        for (const stack of stacks) {
          missing.add(picture("\ue000", stack).sum);
          for (const ch of chars) {
            const p = picture(ch, stack);
            if (p.ink === 0 || missing.has(p.sum)) bad.push(`${ch} U+${ch.codePointAt(0).toString(16)} in ${stack.split(",")[0]}`);
          }
        }
        return bad;
      };
      let bad = pass();
      for (let k = 0; k < 6 && bad.length; k++) {
        await new Promise((r) => setTimeout(r, 400));
        await document.fonts.ready;
        bad = pass();
      }
      return bad;
    }, [[...shown.keys()], faces]);
    assert.deepEqual(blank, [], "these draw no glyph of their own");
    // And the faces that draw each of them on the page are the packed ones.
    await tab.page.evaluate((chars) => {
      const box = document.createElement("div");
      box.id = "glyphProbe";
      for (const stack of ["--ui", "--mono", "--code"]) {
        for (const ch of chars) {
          const span = document.createElement("span");
          span.style.fontFamily = `var(${stack})`;
          span.dataset.stack = stack;
          span.textContent = ch;
          box.append(span);
        }
      }
      document.body.append(box);
      return document.fonts.ready;
    }, [...shown.keys()]);
    const cdp = await tab.page.context().newCDPSession(tab.page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "#glyphProbe span" });
    const foreign = [];
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      if (fonts.length === 0 || fonts.some((f) => !f.isCustomFont)) {
        const { node } = await cdp.send("DOM.describeNode", { nodeId, depth: 1 });
        const ch = node.children?.[0]?.nodeValue ?? "?";
        foreign.push(`${ch} U+${ch.codePointAt(0).toString(16)}: ${fonts.map((f) => f.familyName).join(", ") || "no face"}`);
      }
    }
    assert.deepEqual([...new Set(foreign)], [], "these are drawn by no face the page ships");
    // The slow-work notice sets a face of its own: its stopwatch is still
    // drawn by one the page ships (this system's only face has none).
    await tab.page.evaluate(async () => (await import("/replay/diagnostics.js")).diagRecord("op", "probe", 900));
    await tab.page.waitForSelector("#diagToast.on");
    await tab.page.evaluate(() => document.fonts.ready);
    const toast = await cdp.send("DOM.querySelector", { nodeId: (await cdp.send("DOM.getDocument")).root.nodeId, selector: "#diagToast" });
    const drawn = (await cdp.send("CSS.getPlatformFontsForNode", { nodeId: toast.nodeId })).fonts;
    assert.equal(
      drawn.filter((f) => f.isCustomFont && !/^Vazirmatn/.test(f.familyName)).reduce((n, f) => n + f.glyphCount, 0),
      1,
      `the stopwatch in a face the page ships: ${JSON.stringify(drawn)}`,
    );
    await tab.close();
  } finally {
    await bare.close();
    rmSync(fonts, { recursive: true, force: true });
  }
});

// Puts away the passing note (another tab of the same program says its
// session is kept elsewhere), so the picture shows the dock under it.
const hideToast = (page) =>
  page.evaluate(() => {
    const note = document.getElementById("toast");
    if (note) note.hidden = true;
  });

// Turns the page to Persian, as picking the language does.
const toPersian = (page) =>
  page.evaluate(async () => {
    const { setLanguage } = await import("/core/i18n.js");
    setLanguage("fa");
    window.APP.retranslate?.();
  });

// Whether the characters of `text`, found inside the element `selector`,
// stand left to right on the page, each one right of the one before.
const readsLeftToRight = (page, selector, text) =>
  page.evaluate(
    ([selector, text]) => {
      const el = document.querySelector(selector);
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.nodeValue.indexOf(text);
        if (at < 0) continue;
        const xs = [];
        for (let i = 0; i < text.length; i++) {
          const range = document.createRange();
          range.setStart(node, at + i);
          range.setEnd(node, at + i + 1);
          const r = range.getBoundingClientRect();
          if (r.width > 0) xs.push(r.left);
        }
        return xs.every((x, i) => i === 0 || x > xs[i - 1]) ? "ok" : `out of order: ${xs.map(Math.round)}`;
      }
      return `"${text}" is not in ${selector}: ${el.textContent}`;
    },
    [selector, text],
  );

test("figures in Persian sentences read left to right", { timeout: 60000 }, async () => {
  await onMarketPage({ width: 1600, height: 1000 }, async (page) => {
    await toPersian(page);
    const texts = await page.evaluate(async () => {
      window.APP.render();
      window.APP.trade(-1);
      await new Promise((r) => setTimeout(r, 300));
      const { S } = window.APP;
      window.APP.openModify(S.acc.open[0].ticket);
      const range = /\d\d:\d\d–\d\d:\d\d UTC/.exec(document.getElementById("chartSession").textContent)?.[0];
      const info = document.getElementById("modInfo").textContent;
      return { range, info };
    });
    assert.ok(texts.range, "the caption names the session's hours");
    assert.equal(await readsLeftToRight(page, "#chartSession", texts.range), "ok", "the session's hours");
    const [, pl] = /(-?[\d.,]+)/.exec(texts.info) ?? [];
    const [, when] = /(\d{4}-\d\d-\d\d \d\d:\d\d|\d{1,2} \S+ \d{4} \d\d:\d\d)/.exec(texts.info) ?? [];
    assert.ok(pl && when, `the sheet's line holds an amount and a time: ${texts.info}`);
    assert.equal(await readsLeftToRight(page, "#modInfo", pl), "ok", "the floating amount");
    assert.equal(await readsLeftToRight(page, "#modInfo", when), "ok", "the opening time");
    // The sheet's content keeps clear of its frame.
    const sheet = await box(page, "#modify .sheet");
    for (const id of ["#modSL", "#modInfo", "#modTrail"]) {
      const r = await box(page, id);
      assert.ok(r.left >= sheet.left + 12 && r.right <= sheet.right - 12, `${id} keeps clear of the sheet's sides`);
    }
    await page.fill("#modSL", "-8.88");
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("modSL")).direction), "ltr", "a typed figure reads left to right");
    await page.screenshot({ path: join(SHOTS, "look-fa-modify.png") });
    await page.locator("#modify .sheet").screenshot({ path: join(SHOTS, "look-fa-modify-sheet.png") });
  });
});

test("the first-run language card is a card centred over the page, which stays where it is", { timeout: 60000 }, async () => {
  for (const [width, height] of [
    [1600, 1000],
    [1000, 700],
  ]) {
    const fresh = await startProgram();
    const tab = await openTab(held.browser, fresh.windowUrl, { viewport: { width, height } });
    try {
      const { page } = tab;
      await page.waitForSelector("#pickLang:not([hidden])");
      const card = await box(page, "#pickLang .langcard");
      const bar = await box(page, "#topbar");
      const look = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector("#pickLang .langcard"));
        return { radius: parseFloat(s.borderTopLeftRadius), ground: s.backgroundColor, cover: getComputedStyle(document.getElementById("pickLang")).position };
      });
      assert.ok(Math.abs(card.left + card.width / 2 - width / 2) < 2, `${width}: centred across`);
      assert.ok(Math.abs(card.top + card.height / 2 - height / 2) < 2, `${width}: centred down`);
      assert.ok(card.width >= 300 && card.width <= 420 && card.height < 300, `${width}: a card, not a page`);
      assert.ok(look.radius > 0 && look.ground !== "rgba(0, 0, 0, 0)", "the card has the page's card look");
      assert.equal(look.cover, "fixed", "the card lies over the page");
      assert.ok(bar.top < 60, "the interface is not pushed down");
      await page.screenshot({ path: join(SHOTS, `look-language-${width}.png`) });
    } finally {
      await tab.close();
      await fresh.stop();
    }
  }
});

// Two days of BTCUSD minutes in the held program's store, put there once.
let bitcoin = false;
function withBitcoin() {
  if (bitcoin) return;
  const MONDAY = Date.UTC(2024, 5, 3) / 1000;
  const rows = [];
  let price = 6700000;
  for (let i = 0; i < 2 * 1440; i++) {
    const c = price + (Math.floor(i / 15) % 2 ? -1 : 1) * 100 * (2 + (Math.floor(i / 15) % 5));
    rows.push([MONDAY + 60 * i, price, Math.max(price, c) + 100, Math.min(price, c) - 100, c, 0, 10]);
    price = c;
  }
  fillStore(held.program, "BTCUSD", rows);
  bitcoin = true;
}

test("at 1000×700 the crypto ticket's order button is in view without scrolling", { timeout: 60000 }, async () => {
  withBitcoin();
  for (const lang of ["en", "fa"]) {
    const tab = await openTab(held.browser, held.program.windowUrl, { viewport: { width: 1000, height: 700 }, before: noMarketOpens });
    try {
      const { page } = tab;
      await startedAsBefore(page);
      await page.evaluate(async (lang) => {
        document.documentElement.removeAttribute("data-booting");
        if (lang === "fa") {
          const { setLanguage } = await import("/core/i18n.js");
          setLanguage("fa");
          window.APP.retranslate?.();
        }
        await document.fonts.ready;
        await window.APP.selectSymbol("BTCUSD", { quiet: true });
      }, lang);
      await page.waitForFunction(() => window.APP.S.acc?.bid > 0 && document.body.classList.contains("crypto"), null, { timeout: 10000 });
      await page.evaluate(() => window.APP.render());
      const seen = await page.evaluate(() => {
        const go = document.getElementById("cxGo");
        const r = go.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { bottom: r.bottom, height: r.height, hit: Boolean(hit && (hit === go || go.contains(hit))) };
      });
      // A sell's exits: the target below makes money and its move reads "+",
      // the stop above loses and reads "-", each percentage signed as its money.
      const exits = await page.evaluate(async () => {
        const { cxChanged } = await import("/trade/orders.js");
        const { S } = window.APP;
        S.planSide = -1;
        S.cxExit = true;
        S.cxExitUnit = "price";
        document.getElementById("cxExitBox")?.removeAttribute("hidden");
        document.getElementById("cxSize").value = "0.01";
        const bid = S.acc.toPrice(S.acc.bid);
        document.getElementById("cxTP").value = String(Math.round(bid * 0.99));
        document.getElementById("cxSL").value = String(Math.round(bid * 1.01));
        cxChanged();
        return ["cxTPOut", "cxSLOut"].map((id) => document.getElementById(id).textContent.replace(/[\u2066-\u2069]/g, ""));
      });
      assert.match(exits[0], /^\+[\d,.]+ USD \+\d+\.\d%$/, `${lang}: the target ${exits[0]}`);
      assert.match(exits[1], /^-[\d,.]+ USD -\d+\.\d%$/, `${lang}: the stop ${exits[1]}`);
      for (const id of ["cxTPOut", "cxSLOut"]) {
        for (const span of await page.$$(`#${id} span`)) {
          const text = (await span.textContent()).replace(/[\u2066-\u2069]/g, "");
          assert.equal(await readsLeftToRight(page, `#${id}`, text.split(" ")[0]), "ok", `${lang}: ${text}`);
        }
      }
      await page.evaluate(() => document.getElementById("cxTPOut").scrollIntoView({ block: "center" }));
      await page.screenshot({ path: join(SHOTS, `look-crypto-exits-${lang}.png`) });
      await page.evaluate(() => document.getElementById("cxGo").scrollIntoView({ block: "end" }));
      await page.screenshot({ path: join(SHOTS, `look-crypto-${lang}-1000.png`) });
      assert.ok(seen.height > 0 && seen.bottom <= 700, `${lang}: the button ends at ${seen.bottom}`);
      assert.ok(seen.hit, `${lang}: the button is the thing shown at its place`);
    } finally {
      await tab.close();
    }
  }
});

// The contrast of two CSS colours "rgb(r, g, b)" (WCAG's ratio).
function contrast(a, b) {
  const lum = (c) => {
    // "rgb(r, g, b)" in 0..255, or "color(srgb r g b)" in 0..1.
    const unit = c.startsWith("color(") ? 1 : 255;
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
      const s = v / unit;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

test("the chart settings' tabs and chart types are the page's chips, and a switch that is on stays readable", { timeout: 60000 }, async () => {
  await onMarketPage({ width: 1600, height: 1000 }, async (page) => {
    const looks = await page.evaluate(async () => {
      const { openChartSettings } = await import("/chart/chartsettings.js");
      openChartSettings("candle");
      await new Promise((r) => setTimeout(r, 200));
      const grey = (() => {
        const b = document.createElement("button");
        document.body.append(b);
        b.style.all = "revert";
        const c = getComputedStyle(b).backgroundColor;
        b.remove();
        return c;
      })();
      const of = (el) => {
        const s = getComputedStyle(el);
        return { bg: s.backgroundColor, radius: parseFloat(s.borderTopLeftRadius), colour: s.color, on: el.classList.contains("on") };
      };
      return {
        grey,
        tabs: [...document.querySelectorAll("#chartSettings .cs-tabs button")].map(of),
        tiles: [...document.querySelectorAll("#chartSettings .cs-tile")].map(of),
      };
    });
    assert.ok(looks.tabs.length > 2 && looks.tiles.length > 2);
    for (const b of [...looks.tabs, ...looks.tiles]) {
      assert.notEqual(b.bg, looks.grey, "not the browser's grey button");
      assert.ok(b.radius >= 6, "rounded like the page's chips");
    }
    const chosen = looks.tiles.filter((t) => t.on);
    assert.equal(chosen.length, 1);
    assert.ok(looks.tiles.every((t) => t.on || t.bg !== chosen[0].bg), "the chosen chart type is lit");
    await page.locator("#chartSettings .sheet").screenshot({ path: join(SHOTS, "look-chartsettings.png") });
  });
  // The crypto ticket's stop-and-target switch, on.
  withBitcoin();
  const crypto = await openTab(held.browser, held.program.windowUrl, { viewport: { width: 1600, height: 1000 }, before: noMarketOpens });
  try {
    const { page } = crypto;
    await startedAsBefore(page);
    await page.evaluate(() => window.APP.selectSymbol("BTCUSD", { quiet: true }));
    await page.waitForFunction(() => document.getElementById("cxExit"), null, { timeout: 10000 });
    await page.click("#cxExit");
    const on = await page.evaluate(() => {
      const b = document.getElementById("cxExit");
      const s = getComputedStyle(b);
      return { pressed: b.getAttribute("aria-pressed"), fg: s.color, bg: s.backgroundColor };
    });
    assert.equal(on.pressed, "true");
    assert.ok(contrast(on.fg, on.bg) >= 4.5, `the switch's words on its ground: ${on.fg} on ${on.bg}`);
  } finally {
    await crypto.close();
  }
});

// Indicators on the chart by kind, with their legend drawn.
const withIndicators = (page, kinds) =>
  page.evaluate(async (kinds) => {
    const { CATALOGUE, defaultsFor } = await import("/indicators.js");
    const { renderIndicatorLegend } = await import("/indicators/indicatorui.js");
    const c = window.APP.chart;
    for (const k of kinds) c.indicators.push({ kind: k, def: CATALOGUE[k], params: defaultsFor(k) });
    renderIndicatorLegend();
    window.APP.render();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, kinds);

// The level labels the chart drew last, in page pixels.
const levelLabels = (page) =>
  page.evaluate(() => {
    const c = window.APP.chart;
    c.draw();
    const r = c.canvas.getBoundingClientRect();
    return (c.L.labels ?? []).map((b) => ({ text: b.text, left: r.left + b.x, top: r.top + b.top, right: r.left + b.x + b.w, bottom: r.top + b.top + b.h }));
  });

const hex = (c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16));
const near = (p, q, d = 40) => p.every((v, i) => Math.abs(v - q[i]) <= d);

test("the indicator legend keeps clear of the candles and the level labels, and no line runs through a position's label", { timeout: 90000 }, async () => {
  for (const [width, height] of [
    [1600, 1000],
    [1000, 700],
  ]) {
    await onMarketPage({ width, height }, async (page) => {
      await withIndicators(page, ["sma", "ema"]);
      // A sell, its target set at the height of the legend's middle.
      await page.evaluate(async () => {
        window.APP.trade(-1);
        await new Promise((r) => setTimeout(r, 300));
        const c = window.APP.chart;
        const p = window.APP.S.acc.open[0];
        const legend = c.legendBox;
        p.tp = Math.round(c.priceOfY(legend.y + legend.h / 2));
        window.APP.render();
      });
      const legend = await box(page, "#indLegend");
      const labels = await levelLabels(page);
      const target = labels.find((b) => b.text.startsWith("TP"));
      assert.ok(target, `the target's label is drawn: ${labels.map((b) => b.text)}`);
      const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      for (const b of labels) assert.ok(apart(b, legend), `${width}: "${b.text}" lies under the legend`);
      const seen = await page.evaluate(() => {
        const c = window.APP.chart;
        const { first, end, rows } = c.L;
        let hi = -Infinity;
        for (let i = first; i < end; i++) hi = Math.max(hi, rows[i].h);
        const r = c.canvas.getBoundingClientRect();
        return { top: r.top + c.yOfPrice(hi), bid: r.top + c.yOfPrice(c.priceLine), accent: c.colour("--accent"), up: c.colour("--up"), sell: c.colour("--sell") };
      });
      assert.ok(seen.top >= legend.bottom, `${width}: the highest candle (${seen.top}) starts below the legend (${legend.bottom})`);
      // The bid line crosses the sell's label: the label is drawn over it.
      const position = labels.find((b) => /^SELL/.test(b.text));
      assert.ok(position && Math.abs(seen.bid - (position.top + position.bottom) / 2) < 6, "the bid line passes through the position's label");
      await page.screenshot({ path: join(SHOTS, `look-legend-levels-${width}.png`) });
      const png = readPng(await page.screenshot());
      const y = Math.round(seen.bid);
      let crossed = 0;
      for (let x = Math.ceil(position.left) + 1; x < position.right - 1; x++) if (near(png.at(x, y), hex(seen.accent), 30)) crossed++;
      assert.equal(crossed, 0, `${width}: the price line is drawn over the position's label`);
      const mid = png.at(target.left + 2, (target.top + target.bottom) / 2);
      assert.ok(near(mid, hex(seen.up)), `${width}: the target's label shows in its colour, not under the legend: ${mid}`);
    });
  }
});

test("the statistics cards stand whole in the normal dock, and the close buttons only over the open trades", { timeout: 90000 }, async () => {
  for (const [width, height] of [
    [1600, 1000],
    [1000, 700],
  ]) {
    await onMarketPage({ width, height }, async (page) => {
      await page.evaluate(async () => {
        for (let k = 0; k < 3; k++) {
          window.APP.trade(k % 2 ? 1 : -1);
          await new Promise((r) => setTimeout(r, 550));
          for (let s = 0; s < 12; s++) window.APP.stepOnce();
          window.APP.closeAll();
          await new Promise((r) => setTimeout(r, 550));
        }
        window.APP.trade(-1);
      });
      await page.waitForFunction(() => window.APP.S.acc.closed.length >= 3 && window.APP.S.acc.open.length === 1, null, { timeout: 10000 });
      assert.equal(await page.isVisible("#closeRow"), true, "the close buttons stand over the open trades");
      await page.click("#dockHead .tab[data-tab=stats]");
      await page.waitForSelector(".report .rcard");
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.isVisible("#closeRow"), false, "not over the report");
      const cut = await page.evaluate(() => {
        const body = document.getElementById("dockBody").getBoundingClientRect();
        return [...document.querySelectorAll(".report .rcard")].flatMap((card) => {
          const title = card.querySelector("h4").textContent;
          const r = card.getBoundingClientRect();
          const out = [];
          if (r.bottom > body.bottom + 0.5) out.push(`${title} ends at ${Math.round(r.bottom)}, below the dock (${Math.round(body.bottom)})`);
          if (card.scrollWidth > card.clientWidth + 1) out.push(`${title}'s rows overflow it`);
          for (const row of card.querySelectorAll(".rrow")) {
            const q = row.getBoundingClientRect();
            if (q.bottom > r.bottom + 0.5 || q.right > r.right + 0.5) out.push(`${title}: "${row.textContent}" stands outside its card`);
          }
          return out;
        });
      });
      await hideToast(page);
      await page.screenshot({ path: join(SHOTS, `look-stats-${width}.png`) });
      assert.deepEqual(cut, [], `${width}×${height}`);
      // The account's drawdown says it is walked from equity, open trades included.
      const ddRow = () => page.evaluate(() => [...document.querySelectorAll(".report .rrow")].map((r) => [r.querySelector("span").textContent, r.querySelector("b").textContent]).find(([k]) => k.includes("(")));
      assert.equal((await ddRow())[0], "Max drawdown (equity)");
      // In Persian, the net profit's signed percentage keeps its order.
      await toPersian(page);
      const net = await page.evaluate(async () => {
        window.APP.render();
        const b = document.querySelector(".report .rcard .rrow b");
        return /\([^)]*\)/.exec(b.textContent)?.[0];
      });
      assert.ok(net, "the net profit shows its percentage");
      assert.equal(await readsLeftToRight(page, ".report .rcard .rrow b", net), "ok", `${width}: ${net}`);
      const [label, figure] = await ddRow();
      assert.equal(label, FA["Max drawdown (equity)"]);
      assert.doesNotMatch(figure, /[0-9]/, `${width}: one script of digits in "${figure}"`);
      assert.match(figure, /[\u06F0-\u06F9]/);
      await hideToast(page);
      await page.screenshot({ path: join(SHOTS, `look-stats-fa-${width}.png`) });
    });
  }
});

test("the chart's caption keeps clear of its frame, its full-chart button takes no room from it, no window's sub-title is cut, and the ticket names its equity once", { timeout: 60000 }, async () => {
  for (const lang of ["en", "fa"]) {
    await onMarketPage({ width: 1000, height: 700 }, async (page) => {
      if (lang === "fa") await toPersian(page);
      const found = await page.evaluate(async () => {
        const wrap = document.getElementById("chartWrap").getBoundingClientRect();
        const words = [...document.getElementById("chartHead").children].filter((e) => e.textContent).map((e) => e.getBoundingClientRect());
        const caption = {
          left: Math.min(...words.map((r) => r.left)) - wrap.left,
          right: wrap.right - Math.max(...words.map((r) => r.right)),
          top: Math.min(...words.map((r) => r.top)) - wrap.top,
        };
        const cut = [];
        for (const sub of document.querySelectorAll(".sheet > header .wsub")) {
          const modal = sub.closest(".modal") ?? sub.closest(".sheet").parentElement;
          const was = modal.className;
          modal.classList.remove("hidden");
          modal.hidden = false;
          if (sub.scrollWidth > sub.clientWidth + 1 || sub.getBoundingClientRect().width === 0) cut.push(`${modal.id}: ${sub.textContent}`);
          modal.className = was;
        }
        // The chart reaches the row's right edge; the full-chart button lies
        // in the corner between its price scale and its time axis.
        const row = document.getElementById("chartRow").getBoundingClientRect();
        const canvas = document.getElementById("chart").getBoundingClientRect();
        const full = document.getElementById("btnFull").getBoundingClientRect();
        const corner = {
          fills: Math.abs(canvas.right - row.right) < 1,
          inCorner: full.left >= canvas.right - 62 - 0.5 && full.right <= canvas.right + 0.5 && full.top >= canvas.bottom - 22 - 0.5 && full.bottom <= canvas.bottom + 0.5,
        };
        // The ticket's account rows name the equity once, in a short window too.
        const equity = [...document.querySelectorAll("#paneTrade span")].filter((e) => e.textContent === window.APP.t("Equity") && e.getClientRects().length > 0).length;
        return { caption, cut, equity, corner, subs: document.querySelectorAll(".sheet > header .wsub").length };
      });
      assert.ok(found.subs >= 10, "the windows are dressed with sub-titles");
      assert.deepEqual(found.cut, [], `${lang}: these sub-titles are cut`);
      assert.equal(found.equity, 1, `${lang}: the equity is named once in the ticket`);
      assert.deepEqual(found.corner, { fills: true, inCorner: true }, `${lang}: the chart and its full-chart button`);
      const { left, right, top } = found.caption;
      assert.ok(left >= 8 && right >= 8 && top >= 5, `${lang}: the caption stands ${left} and ${right} px in and ${top} px down`);
      await page.evaluate(() => document.getElementById("sessions").classList.remove("hidden"));
      await page.locator("#sessions .sheet").screenshot({ path: join(SHOTS, `look-sessions-${lang}.png`) });
    });
  }
});

test("the plan's labels on the chart keep each figure in an isolate of its own", { timeout: 60000 }, async () => {
  await onMarketPage({ width: 1600, height: 1000 }, async (page) => {
    await toPersian(page);
    const texts = await page.evaluate(async () => {
      window.APP.placeLines();
      window.APP.render();
      const { planRows } = await import("/chart/levels.js");
      const c = window.APP.chart;
      c.draw();
      return { rows: planRows(c.plan, null).map((r) => r.text), drawn: (c.L.labels ?? []).map((b) => b.text) };
    });
    assert.ok(texts.rows.length >= 2, `the plan shows its stop and target: ${texts.rows}`);
    for (const text of texts.rows) {
      const outside = text.replace(/\u2066[^\u2066\u2069]*\u2069/g, "");
      assert.doesNotMatch(outside, /[\d\u06f0-\u06f9]/, `a figure stands outside an isolate in "${text}"`);
    }
    assert.ok(texts.rows.some((text) => texts.drawn.includes(text)), `the plan's labels are drawn: ${texts.drawn}`);
    await page.screenshot({ path: join(SHOTS, "look-fa-plan.png") });
  });
});

test("the go-to calendar's weekday heads each stand within their column, and the dial's sessions by their dots, in both languages", { timeout: 60000 }, async () => {
  for (const lang of ["en", "fa"]) {
    await onMarketPage({ width: 1000, height: 700 }, async (page) => {
      if (lang === "fa") await toPersian(page);
      const heads = await page.evaluate(async () => {
        document.getElementById("btnJump").click();
        await new Promise((r) => setTimeout(r, 400));
        return [...document.querySelectorAll("#calDays > span")].map((s) => {
          const cell = s.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(s);
          const ink = range.getBoundingClientRect();
          return { text: s.textContent, inside: ink.left >= cell.left - 0.5 && ink.right <= cell.right + 0.5 && ink.width > 0 };
        });
      });
      // The open sessions under the dial: each dot beside its name.
      const open = await page.evaluate(() =>
        [...document.querySelectorAll("#dialSessions > span")].map((row) => {
          const dot = row.querySelector("i")?.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(row);
          const name = [...range.getClientRects()].at(-1);
          return { text: row.textContent, beside: Boolean(dot) && Math.abs(dot.top + dot.height / 2 - (name.top + name.height / 2)) < 4 && name.left - dot.right < 12, height: row.getBoundingClientRect().height };
        }),
      );
      assert.ok(open.length >= 1, "a session is open at the replay's hour");
      for (const s of open) assert.ok(s.beside && s.height < 24, `${lang}: "${s.text}" stands on one line with its dot (${s.height} px)`);
      assert.equal(heads.length, 7);
      assert.deepEqual(heads.filter((h) => !h.inside).map((h) => h.text), [], `${lang}: these weekday heads run past their column`);
      await page.locator("#jump .sheet").screenshot({ path: join(SHOTS, `look-jump-${lang}.png`) });
    });
  }
});
