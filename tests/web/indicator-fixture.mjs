// A small hand-made run of hourly bars for the indicator tests, in price
// steps, from Monday 4 March 2024 06:00 UTC:
// - bars 0 to 29 rise and fall in waves;
// - bars 30 to 39 are flat: open, high, low and close all 1040;
// - bars 40 to 47 carry no volume;
// - bars 48 to 89 wave again.
// UTC days begin at bars 18, 42 and 66; a clock two hours ahead of UTC
// ("120") begins them at bars 16, 40, 64 and 88.

export const T0 = Date.UTC(2024, 2, 4, 6) / 1000;
export const HOUR = 3600;

const CLOSES = [
  1000, 1004, 1009, 1007, 1012, 1018, 1015, 1011, 1006, 1002, 998, 995, 999, 1003, 1008, 1014, 1021, 1019, 1025, 1030,
  1026, 1022, 1017, 1013, 1010, 1014, 1019, 1023, 1028, 1034, 1040, 1040, 1040, 1040, 1040, 1040, 1040, 1040, 1040, 1040,
  1037, 1031, 1026, 1029, 1024, 1018, 1021, 1016, 1012, 1008, 1011, 1006, 1001, 997, 1002, 1009, 1015, 1012, 1018, 1024,
  1029, 1027, 1033, 1038, 1036, 1041, 1047, 1044, 1039, 1035, 1030, 1026, 1031, 1028, 1022, 1019, 1015, 1018, 1013, 1009,
  1005, 1010, 1016, 1021, 1019, 1025, 1032, 1030, 1036, 1043,
];

export const FLAT = [30, 39];
export const NO_VOLUME = [40, 47];

const inside = (i, [from, to]) => i >= from && i <= to;

export const BARS = Object.freeze(
  CLOSES.map((c, i) => {
    const t = T0 + i * HOUR;
    if (inside(i, FLAT)) return Object.freeze({ t, o: c, h: c, l: c, c, v: 7, sp: 2 });
    const o = i === 0 ? 998 : CLOSES[i - 1];
    const h = Math.max(o, c) + (i % 3) + 1;
    const l = Math.min(o, c) - ((i * 7) % 4) - 1;
    const v = inside(i, NO_VOLUME) ? 0 : 100 + ((i * 37) % 60);
    return Object.freeze({ t, o, h, l, c, v, sp: 2 });
  }),
);

export const closesOf = (bars) => bars.map((b) => b.c);

// Values that agree within a relative 1e-9, with null (and NaN) exactly
// where the reference has them.
export function assertSeries(assert, actual, expected, label = "") {
  assert.ok(Array.isArray(actual), `${label}: not a list`);
  assert.equal(actual.length, expected.length, `${label}: length`);
  for (let i = 0; i < expected.length; i++) {
    const a = actual[i];
    const e = expected[i];
    if (e === null || a === null || Number.isNaN(e) || Number.isNaN(a)) {
      assert.ok(Object.is(a, e), `${label}[${i}]: ${a} where ${e} was expected`);
      continue;
    }
    assert.ok(Math.abs(a - e) <= 1e-9 * Math.max(1, Math.abs(e)), `${label}[${i}]: ${a} where ${e} was expected`);
  }
}
