// The shared state: the open instrument, the live account, the daily pause
// and the page mode's version memory.
import { test } from "node:test";
import assert from "node:assert/strict";
import { newState, pauseMinute, S, chart, ctxChart, drawings, PAUSE_AT, TICKS_ON } from "../../web/chart/state.js";
import { Account } from "../../web/trade/sim.js";
import { EURUSD } from "./sim-fixtures.mjs";
import { WEB, bootedWith, deployMoved, webLanguage } from "../../web/core/webmode.js";

test("the daily pause reads only a whole minute of the day", () => {
  for (const [kept, minute] of [["0", 0], ["1439", 1439], ["600", 600]]) assert.equal(pauseMinute(kept), minute, kept);
  for (const kept of ["1440", "-1", "12.5", "abc", "", " 5", "1e3", null]) assert.equal(pauseMinute(kept), null, String(kept));
  const stored = { [PAUSE_AT]: "1439", [TICKS_ON]: "1" };
  const s = newState((key) => stored[key] ?? null);
  assert.equal(s.pauseAt, 1439);
  assert.equal(s.useTicks, true);
  const bare = newState(() => null);
  assert.equal(bare.pauseAt, null);
  assert.equal(bare.useTicks, false);
  assert.equal(newState(() => "0").useTicks, false);
});

test("the open instrument follows a fresh instrument list by its symbol", () => {
  const s = newState(() => null);
  assert.equal(s.inst, null);
  const old = { symbol: "EURUSD", bars: 10 };
  s.instruments = [{ symbol: "GBPUSD" }, old];
  s.inst = old;
  assert.equal(s.inst, old);

  const fresh = { symbol: "EURUSD", bars: 99 };
  s.instruments = [{ symbol: "GBPUSD" }, fresh];
  assert.equal(s.inst, fresh, "the fresh row of the same symbol");
  s.instruments = [{ symbol: "GBPUSD" }];
  assert.equal(s.inst, fresh, "a symbol gone from the list keeps its last row");
  s.inst = null;
  assert.equal(s.inst, null);
  s.inst = undefined;
  assert.equal(s.inst, null);
});

test("only the live account refuses orders that need a rate it lacks", () => {
  const s = newState(() => null);
  const live = new Account(EURUSD, {});
  const backtest = new Account(EURUSD, {});
  s.acc = live;
  assert.equal(live.refuseUnconverted, true);
  assert.equal(backtest.refuseUnconverted, false);
  s.acc = null;
  assert.equal(s.acc, null);
  s.acc = undefined;
  assert.equal(s.acc, null);
});

test("the module's own state and charts", () => {
  assert.equal(S.tf, "M15");
  assert.equal(S.contextTf, "H4");
  assert.equal(S.account, undefined);
  assert.equal("journalOtherMoney" in S, false);
  assert.equal(chart.drawings, drawings);
  assert.equal(ctxChart.readOnly, true);
  assert.equal(chart.readOnly, false);
});

test("the web version's memory of the boot version", () => {
  assert.equal(WEB, false, "this program never asks for the web version");
  assert.equal(webLanguage(), "");
  assert.equal(deployMoved("2.0.0"), false, "nothing to compare with before boot");
  assert.equal(bootedWith(""), "");
  assert.equal(bootedWith("1.1.116"), "1.1.116");
  assert.equal(bootedWith("9.9.9"), "1.1.116", "the first version stays");
  assert.equal(deployMoved("1.1.116"), false);
  assert.equal(deployMoved(""), false);
  assert.equal(deployMoved("1.2.0"), true);
  assert.equal(deployMoved("1.3.0"), false, "told once");
});
