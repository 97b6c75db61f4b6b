// The news calendar of the page: the computed Non-Farm Payrolls, the events
// of a span with the file's own, and the one load of the calendar.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { NEWS, load, between } from "../../web/core/news.js";
import { at as local } from "../../web/core/data.js";

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
  NEWS.events = null;
});

const at = (iso) => Date.parse(iso) / 1000;
const iso = (sec) => new Date(sec * 1000).toISOString().slice(0, 16);

// The computed release of one month, asked over that whole month.
function releaseOf(year, month) {
  const from = Date.UTC(year, month, 1) / 1000;
  const to = Date.UTC(year, month + 1, 1) / 1000 - 1;
  const found = between(from, to);
  assert.equal(found.length, 1, `one release in ${year}-${month + 1}`);
  return found[0];
}

test("the payrolls fall on the rule's Friday at 08:30 in New York", () => {
  NEWS.events = [];
  const cases = [
    // The rule's Friday is the 1st in January: the next Friday.
    [2021, 0, "2021-01-08T13:30"],
    [2020, 0, "2020-01-10T13:30"],
    // The Fourth of July: the Thursday before.
    [2025, 6, "2025-07-03T12:30"],
    [2021, 6, "2021-07-02T12:30"],
    // Daylight time until the first Sunday of November, from the second of March.
    [2024, 10, "2024-11-01T12:30"],
    [2024, 2, "2024-03-08T13:30"],
    // The week holding the 12th of the month before, then three Fridays on.
    [2024, 5, "2024-06-07T12:30"],
    [2023, 9, "2023-10-06T12:30"],
    [2019, 1, "2019-02-01T13:30"],
  ];
  for (const [year, month, when] of cases) {
    const r = releaseOf(year, month);
    assert.equal(iso(r.time), when, `${year}-${month + 1}`);
    assert.deepEqual(r, { time: r.time, title: "NFP", impact: "high", full: "US Non-Farm Payrolls" });
  }
});

test("a span gives every month's release in it, both ends inclusive, none when reversed", () => {
  NEWS.events = [];
  const year = between(at("2024-01-01T00:00:00Z"), at("2024-12-31T23:59:59Z"));
  assert.equal(year.length, 12);
  assert.deepEqual(
    year.map((e) => iso(e.time).slice(5, 10)),
    ["01-05", "02-02", "03-08", "04-05", "05-03", "06-07", "07-05", "08-02", "09-06", "10-04", "11-01", "12-06"],
  );
  const one = at("2024-06-07T12:30:00Z");
  assert.equal(between(one, one).length, 1);
  assert.equal(between(one + 1, one + 3600).length, 0);
  assert.deepEqual(between(one, one - 1), []);
  // A span across the new year takes both years' months.
  assert.deepEqual(
    between(at("2023-12-01T00:00:00Z"), at("2024-01-31T00:00:00Z")).map((e) => iso(e.time)),
    ["2023-12-08T13:30", "2024-01-05T13:30"],
  );
});

test("a month the file lists payrolls for keeps the file's, even when listed outside the span", () => {
  NEWS.events = [
    // June 2024 listed by title, in any case, late in the month.
    { time: at("2024-06-28T12:30:00Z"), title: "nfp", full: "" },
    // July 2024 listed by its full name only.
    { time: at("2024-07-05T12:31:00Z"), title: "Jobs", full: "Non-Farm Payrolls" },
    // August: "NonFarm" counts too; September is not listed.
    { time: at("2024-08-02T12:30:00Z"), title: "US NonFarm", impact: "high" },
    { time: at("2024-09-06T14:00:00Z"), title: "ISM", full: "US ISM Services" },
  ];
  const found = between(at("2024-06-01T00:00:00Z"), at("2024-06-27T00:00:00Z"));
  assert.deepEqual(found, [], "June's computed release is suppressed though the file's lies past the span");
  const summer = between(at("2024-07-01T00:00:00Z"), at("2024-09-30T00:00:00Z"));
  assert.deepEqual(
    summer.map((e) => [iso(e.time), e.title]),
    [
      ["2024-07-05T12:31", "Jobs"],
      ["2024-08-02T12:30", "US NonFarm"],
      ["2024-09-06T12:30", "NFP"],
      ["2024-09-06T14:00", "ISM"],
    ],
  );
  assert.equal(summer[0], NEWS.events[1], "the file's records as they are");
});

test("one event per minute and title, the first kept, in time order", () => {
  const friday = at("2024-09-06T12:30:00Z");
  NEWS.events = [
    { time: friday + 20, title: "NFP", full: "payrolls copy" },
    { time: at("2024-09-11T12:30:00Z"), title: "CPI", full: "US CPI" },
    { time: at("2024-09-11T12:30:29Z"), title: "CPI", full: "US CPI again" },
    { time: at("2024-09-11T12:30:00Z"), title: "Core CPI" },
    { time: at("2024-09-10T08:00:00Z"), title: "CPI" },
  ];
  // The file lists NFP this month, so nothing is computed and its copy stands.
  let found = between(at("2024-09-01T00:00:00Z"), at("2024-09-30T00:00:00Z"));
  assert.deepEqual(
    found.map((e) => e.full ?? e.title),
    ["payrolls copy", "CPI", "US CPI", "Core CPI"],
  );
  NEWS.events = [{ time: at("2024-10-04T12:30:20Z"), title: "NFP", full: "file" }];
  // Listed in October by its title: the file's event is the one.
  found = between(at("2024-10-01T00:00:00Z"), at("2024-10-31T00:00:00Z"));
  assert.deepEqual(found.map((e) => e.full), ["file"]);
  // Halves round up: 12:30:30 is the minute 12:31.
  NEWS.events = [
    { time: at("2024-09-11T12:30:30Z"), title: "CPI", full: "a" },
    { time: at("2024-09-11T12:31:20Z"), title: "CPI", full: "b" },
    { time: at("2024-09-11T12:30:29Z"), title: "CPI", full: "c" },
  ];
  found = between(at("2024-09-11T00:00:00Z"), at("2024-09-11T23:00:00Z"));
  assert.deepEqual(found.map((e) => e.full), ["c", "a"]);
});

test("the calendar is loaded once; before and after a failed load the computed releases stand alone", async () => {
  const june = [at("2024-06-01T00:00:00Z"), at("2024-06-30T00:00:00Z")];
  let asked = [];
  let answer = () => new Response(JSON.stringify({ note: "kept", events: [{ time: at("2024-06-12T12:30:00Z"), title: "CPI" }] }));
  let release;
  globalThis.fetch = async (url) => {
    asked.push(String(url));
    await new Promise((r) => (release = r));
    return answer();
  };
  assert.deepEqual(between(...june).map((e) => e.title), ["NFP"], "nothing loaded yet");
  const loading = load();
  assert.deepEqual(between(...june).map((e) => e.title), ["NFP"], "while the load runs");
  await load();
  release();
  await loading;
  assert.deepEqual(asked, [local("/news.json")], "the page's own address");
  assert.deepEqual(between(...june).map((e) => e.title), ["NFP", "CPI"]);
  await load();
  assert.equal(asked.length, 1, "one load per page life");

  const failures = [
    () => new Response('{"error": "not found"}', { status: 404 }),
    () => new Response("not json"),
    () => new Response('{"events": {"time": 1}}'),
    () => new Response("[1, 2]"),
    () => new Response("null"),
    () => {
      throw new TypeError("Failed to fetch");
    },
  ];
  for (const fail of failures) {
    NEWS.events = null;
    asked = [];
    answer = fail;
    globalThis.fetch = async (url) => {
      asked.push(String(url));
      return answer();
    };
    await load();
    assert.deepEqual(NEWS.events, [], String(fail));
    assert.deepEqual(between(...june).map((e) => e.title), ["NFP"]);
    await load();
    assert.equal(asked.length, 1, "no retry");
  }
});
