// When the clock prompt is due, and the offset labels the chip and card show.
import { test } from "node:test";
import assert from "node:assert/strict";
import { promptDue, offsetLabel, tileTime } from "../../web/shell/clockcard.js";

const FOREX = { symbol: "EURUSD", group: "forex" };
const COIN = { symbol: "BTCUSDT", group: "crypto" };

test("the first clock prompt: due only for an untold trader reading a non-crypto chart in UTC, with nothing in the way", () => {
  const ready = { told: false, zone: "UTC", inst: FOREX, blind: false, windowOpen: false, chipWidth: 60 };
  const cases = [
    [{}, "due"],
    [{ told: true }, "handled"],
    [{ zone: "Europe/Athens" }, "handled"],
    [{ zone: "Asia/Tehran", inst: COIN }, "handled"],
    [{ inst: COIN }, "wait"],
    [{ inst: null }, "wait"],
    [{ blind: true }, "wait"],
    [{ windowOpen: true }, "wait"],
    [{ chipWidth: 0 }, "wait"],
  ];
  for (const [change, want] of cases) assert.equal(promptDue({ ...ready, ...change }), want, JSON.stringify(change));
});

test("offset labels and tile times: UTC by name, others as GMT and their offset at the moment", () => {
  const winter = Date.UTC(2024, 0, 10, 12, 5) / 1000;
  const summer = Date.UTC(2024, 6, 10, 12, 5) / 1000;
  const cases = [
    ["UTC", winter, "UTC", "12:05"],
    ["Europe/Athens", winter, "GMT+2", "14:05"],
    ["Europe/Athens", summer, "GMT+3", "15:05"],
    ["Asia/Tehran", winter, "GMT+3:30", "15:35"],
    ["Europe/London", winter, "GMT", "12:05"],
    ["Etc/GMT+5", winter, "GMT-5", "07:05"],
  ];
  for (const [id, at, label, time] of cases) {
    assert.equal(offsetLabel(id, at), label, id);
    assert.equal(tileTime(id, at), time, id);
  }
});
