// Plays a year of stored minutes in Chromium against the real program, with
// the chart drawing, its clock sped up so that every play tick owes the
// 4,000-minute cap; then steps the same minutes through a bare account, in
// the same page and run.
//
//   node bench/replay.bench.mjs
//
// Prints minutes replayed per wall second, the dropped steps (timer ticks
// skipped while one still ran, and minutes never stepped, which must be
// none) and the ratio of the replay's pace to the account's alone.
import { startProgram, launchBrowser, openTab } from "../tests/browser/harness.mjs";
import { fillStore } from "../tests/browser/store.mjs";

const FIRST = Date.UTC(2023, 0, 2) / 1000; // Monday 2023-01-02 00:00 UTC

// A year of weekday minutes, a random walk around 1.08000.
function year() {
  const rows = [];
  let price = 108000;
  let seed = 11;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
  for (let t = FIRST; t < FIRST + 364 * 86400; t += 60) {
    const d = new Date(t * 1000);
    const wd = d.getUTCDay();
    if (wd === 6 || (wd === 0 && d.getUTCHours() < 22) || (wd === 5 && d.getUTCHours() >= 22)) continue;
    const o = price;
    const c = Math.max(100000, Math.min(116000, o + rnd(13) - 6));
    rows.push([t, o, Math.max(o, c) + rnd(4), Math.min(o, c) - rnd(4), c, 6 + rnd(4), 1 + rnd(30)]);
    price = c;
  }
  return rows;
}

const program = await startProgram({ config: { language: "en" } });
const browser = await launchBrowser();
try {
  const rows = year();
  const held = fillStore(program, "EURUSD", rows);
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1400, height: 850 } });
  const { page } = tab;
  await page.waitForFunction(() => Boolean(window.APP));
  const out = await page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    const clock = await import("/replay/clock.js");
    const { S, chart } = await import("/chart/state.js");
    const { api } = await import("/core/data.js");
    const { Account } = await import("/trade/sim.js");
    const { tfSeconds } = await import("/core/replay.js");
    S.instruments = (await api.instruments()).instruments;
    const row = S.instruments.find((r) => r.symbol === "EURUSD");

    // The timer counts its ticks; a redraw ends every tick that ran.
    let fired = 0;
    let ran = 0;
    let busy = 0;
    let firedAt = 0;
    clock.useSeam({
      toast: () => {},
      speed: () => 1e9,
      every: (ms, fn) =>
        setInterval(() => {
          fired += 1;
          firedAt = performance.now();
          fn();
        }, ms),
    });
    const draw = clock.seam.render;
    clock.useSeam({
      render: () => {
        ran += 1;
        draw();
        if (firedAt) busy += performance.now() - firedAt;
        firedAt = 0;
      },
    });

    clock.newMarket();
    S.inst = row;
    S.tf = "M15";
    S.acc = new Account(row, { balance: 10000, leverage: 100 });
    Object.assign(chart, { digits: row.digits, point: row.point, period: tfSeconds("M15") });
    clock.forgetMarket();
    await clock.seek(row.first);

    // Every minute the account is handed, in order.
    let stepped = 0;
    let gaps = 0;
    let last = S.now;
    const step = S.acc.step.bind(S.acc);
    S.acc.step = (bar, ticks) => {
      stepped += 1;
      if (bar.t <= last) gaps += 1;
      last = bar.t;
      return step(bar, ticks);
    };
    const started = performance.now();
    fired = 0;
    ran = 0;
    clock.play();
    await new Promise((resolve) => {
      const check = setInterval(() => {
        if (!S.playing) {
          clearInterval(check);
          resolve();
        }
      }, 50);
    });
    const seconds = (performance.now() - started) / 1000;
    const replayed = { stepped, gaps, seconds, fired, ran, busy: busy / 1000, reached: S.now, last: row.last };

    // The same minutes through a bare account.
    const bars = [];
    for (let from = row.first; ; ) {
      const chunk = await api.bars("EURUSD", "M1", { from, limit: 50000 });
      if (!chunk.n) break;
      for (let i = 0; i < chunk.n; i++) bars.push({ t: chunk.t[i], o: chunk.o[i], h: chunk.h[i], l: chunk.l[i], c: chunk.c[i], sp: chunk.sp[i], v: chunk.v[i] });
      from = chunk.t[chunk.n - 1] + 60;
    }
    const bare = new Account(row, { balance: 10000, leverage: 100 });
    bare.quoteFrom(bars[0]);
    const t0 = performance.now();
    for (let i = 1; i < bars.length; i++) bare.step(bars[i]);
    const alone = (performance.now() - t0) / 1000;
    return { replayed, minutes: bars.length, alone };
  });
  const r = out.replayed;
  const never = out.minutes - 1 - r.stepped;
  const pace = r.stepped / r.seconds;
  const bare = (out.minutes - 1) / out.alone;
  console.log(`minutes stored: ${held}, stepped: ${r.stepped} in ${r.seconds.toFixed(2)} s`);
  console.log(`replayed: ${Math.round(pace)} minutes per wall second, with the chart drawn ${r.ran} times`);
  console.log(`the ticks took ${r.busy.toFixed(2)} s of it: ${Math.round(r.stepped / r.busy)} minutes per second of work, the rest is the timer's 33 ms`);
  console.log(`dropped: ${r.fired - r.ran} timer ticks skipped while one still ran; ${never} minutes never stepped; ${r.gaps} out of order`);
  console.log(`Account.step alone: ${Math.round(bare)} minutes per second; the replay runs at ${(pace / bare).toFixed(3)} × that`);
  if (never !== 0 || r.gaps !== 0 || r.reached !== r.last) process.exitCode = 1;
  await tab.close();
} finally {
  await browser.close();
  await program.stop();
}
