// The folder card's markup: its four states, a folder the page does not
// know, and paths that hold markup, which show as text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { folderCardHtml, folderState, FOLDERS_ARE, CARD_SAID, readAccountCard, ACCOUNT_SAID } from "../../web/shell/settingsui.js";

const row = (over) => ({ id: "export", dir: "/home/u/Documents/Tolmar MT5 Export", default: "/home/u/Documents/Tolmar MT5 Export", moved: false, there: true, ...over });

test("each state has its label, look and buttons", () => {
  const cases = [
    [{ there: false, moved: true }, "gone", CARD_SAID.gone, ["fcard moved gone", "fstate on gone", "ffoot warn", 'data-fdo="back"', FOLDERS_ARE.export.after]],
    [{ there: false, moved: false }, "waiting", CARD_SAID.waiting, ['class="fcard"', 'class="fstate"']],
    [{ there: true, moved: true }, "moved", CARD_SAID.moved, ["fcard moved", "fstate on", 'data-fdo="back"', FOLDERS_ARE.export.after]],
    [{ there: true, moved: false }, "started", CARD_SAID.started, ['class="fcard"', 'class="fstate"']],
  ];
  for (const [over, state, label, has] of cases) {
    const r = row(over);
    assert.equal(folderState(r), state);
    const html = folderCardHtml(r);
    assert.ok(html.includes(`>${label}</span>`), `${state}: ${label}`);
    for (const part of has) assert.ok(html.includes(part), `${state} has ${part}`);
    const moved = state === "gone" || state === "moved";
    assert.equal(html.includes('data-fdo="back"'), moved, `${state}: the put-back button`);
    assert.equal(html.includes(FOLDERS_ARE.export.after), moved, `${state}: the line after a move`);
    assert.equal(html.includes("ffoot warn"), state === "gone", `${state}: the gone warning`);
    assert.ok(html.includes('data-folder="export"') && html.includes(FOLDERS_ARE.export.what));
    assert.ok(html.includes('class="ffoot fsaid" hidden'));
  }
});

test("only the indicators card offers to bring what was written", () => {
  assert.ok(folderCardHtml(row({ id: "indicators" })).includes(`class="fbring"`));
  assert.ok(folderCardHtml(row({ id: "indicators" })).includes(FOLDERS_ARE.indicators.bring));
  for (const id of ["shots", "export"]) assert.ok(!folderCardHtml(row({ id })).includes("fbring"), id);
});

test("a folder the page does not know shows its id alone", () => {
  const html = folderCardHtml(row({ id: "cloud" }));
  assert.ok(html.includes("<b>cloud</b>"));
  assert.ok(!html.includes("fwhat\"><b>cloud</b><span"), "no line under the title");
  assert.ok(!html.includes("ffoot\">"), "no line after a move");
});

test("markup in a path or an id shows as text", () => {
  const html = folderCardHtml(row({ id: '<img src=x onerror="alert(1)">', dir: '/home/<b>x</b>&"q"/<script>alert(1)</script>', moved: true }));
  assert.ok(!html.includes("<script>"));
  assert.ok(!html.includes("<img"));
  assert.ok(!html.includes("<b>x</b>"));
  assert.ok(html.includes("&lt;script&gt;alert(1)&lt;/script&gt;"));
  assert.ok(html.includes('dir="ltr"'));
});

test("the account card: its settings from the boxes, or the sentence that refuses the first wrong box", () => {
  const good = { balance: "5000", leverage: "50", spread: "0", stopOut: "20", commission: "7", swapLong: "-1.5", swapShort: "0.25", currency: "usdt" };
  const currencies = ["USD", "USDT", "BTC", "ETH"];
  assert.deepEqual(readAccountCard(good, { currencies }).settings, {
    balance: 5000,
    leverage: 50,
    spread: 0,
    stopOut: 20,
    commission: 7,
    swapLong: -1.5,
    swapShort: 0.25,
    currency: "USDT",
  });
  assert.equal(readAccountCard({ ...good, balance: "۲۵۰۰" }, { currencies }).settings.balance, 2500, "Persian digits read as figures");
  assert.equal(readAccountCard({ ...good, currency: "GBP" }, { currencies }).settings.currency, "", "an unknown money is the market's own");
  const refused = [
    [{ balance: "" }, ACCOUNT_SAID.blank],
    [{ leverage: "  " }, ACCOUNT_SAID.blank],
    [{ balance: "0" }, ACCOUNT_SAID.balance],
    [{ balance: "-10" }, ACCOUNT_SAID.balance],
    [{ balance: "ten" }, ACCOUNT_SAID.blank],
    [{ leverage: "0.5" }, ACCOUNT_SAID.leverage],
    [{ spread: "-1" }, ACCOUNT_SAID.spread],
    [{ stopOut: "101" }, ACCOUNT_SAID.stopOut],
    [{ stopOut: "-1" }, ACCOUNT_SAID.stopOut],
    [{ commission: "-0.01" }, ACCOUNT_SAID.commission],
    [{ swapLong: "abc" }, ACCOUNT_SAID.swap],
    [{ swapShort: "Infinity" }, ACCOUNT_SAID.swap],
  ];
  for (const [over, said] of refused) assert.equal(readAccountCard({ ...good, ...over }).error, said, JSON.stringify(over));
  assert.equal(readAccountCard({ ...good, leverage: "200" }, { crypto: true }).error, ACCOUNT_SAID.coinLeverage);
  assert.equal(readAccountCard({ ...good, leverage: "200" }).settings.leverage, 200);
  assert.equal(readAccountCard({ ...good, leverage: "125" }, { crypto: true }).settings.leverage, 125);
});
