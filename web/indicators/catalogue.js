// The catalogue of built-in indicator kinds, their shelves in the indicator
// window, and the lookups of a kind's definition and defaults.
// Its builds follow the conventions of /indicators.js, which passes the
// catalogue on.

import { chain, closes, combine, each, missing, volumeOf, windowed } from "./seriesrules.js";
import { alma, dema, ema, hull, kama, maRibbon, sma, tema, vwma, wilder, wma, zlema } from "./averages.js";
import { atrOf, highest, linreg, lowest, stdev } from "./windows.js";
import { accelerator, aroon, awesome, balanceOfPower, cci, cmo, connorsRsi, coppock, demarker, dpo, kst, momentum, ppo, roc, rsi, rvi, smi, stochastic, trix, tsi, ultimate, williamsR } from "./oscillators.js";
import { elderImpulse, macdOfBars } from "./macd.js";
import { accumDist, cmf, easeOfMovement, klinger, mfi, obv, pvt, volumeOscillator } from "./volume.js";
import { bandwidth, bollingerOf, chaikinVolatility, choppiness, historicalVolatility, massIndex, percentB, relativeVolatility, standardErrorBands, vortex } from "./volatility.js";
import { adx, alligator, anchoredVwap, chandelier, fisher, fractals, ichimoku, midpoints, pivotPoints, psar, supertrend, volatilityStop, vwap, zigzag } from "./trend.js";

// ---- The catalogue --------------------------------------------------------------
//
// Every kind the program offers: its label (the English text, also the key
// of its translation), whether it has a pane of its own, its parameters and
// its build, which turns the chart's bars and one number per parameter into
// the drawing the chart paints. The indicator window adds the user's own
// kinds here and may put a user's kind in place of a built-in one.

const param = (key, label, value, min, max, step) =>
  step === undefined ? { key, label, value, min, max } : { key, label, value, min, max, step };
const period = (value, min, max, label = "Period") => param("period", label, value, min, max);

// One drawn line; `name` and `dash` are left out when not given.
function line(values, colour, width, name, dash) {
  const drawn = name === undefined ? {} : { name };
  drawn.values = values;
  drawn.colour = colour;
  drawn.width = width;
  if (dash) drawn.dash = dash;
  return drawn;
}

// Guide levels: each number a level in the colour named last before it.
function guides(...items) {
  let colour;
  const drawn = [];
  for (const item of items) {
    if (typeof item === "string") colour = item;
    else drawn.push({ value: item, colour });
  }
  return drawn;
}

const histogram = (values) => ({ values });

const overlay = (label, params, build, more) => ({ label, separate: false, ...more, params, build });
const pane = (label, params, build, more) => ({ label, separate: true, ...more, params, build });
const withVolume = { needsVolume: true };

// A kind drawn as one line of a series of the closes.
const ofCloses =
  (fn, colour, width, ...args) =>
  (bars, p) => ({ lines: [line(fn(closes(bars), ...args.map((key) => p[key])), colour, width)] });

const RIBBON = ["#7fb0ff", "#4c8dff", "#2f6bff", "#26a67b", "#e0b03a", "#e0663a"];
const ALLIGATOR = ["#9273e8", "#d173e8", "#e873bd"];
const GREY = "#8a93a5";
const GUIDE = "#3a4356";
const MIDGUIDE = "#252c3a";

// Upper, middle and lower lines with the band between the outer two.
function channel(upper, middle, lower, colour, fill) {
  const lines = [line(upper, colour, 1, "Upper")];
  if (middle) lines.push(line(middle, colour, 1, "Middle", [4, 4]));
  lines.push(line(lower, colour, 1, "Lower"));
  return { lines, band: { name: "Band", upper, lower, colour: fill } };
}

const TREND = {
  sma: overlay("Moving average (SMA)", [period(20, 1, 500)], ofCloses(sma, "#f0b429", 1.4, "period")),
  ema: overlay("Moving average (EMA)", [period(50, 1, 500)], ofCloses(ema, "#59a5ff", 1.4, "period")),
  wma: overlay("Moving average (weighted)", [period(20, 1, 500)], ofCloses(wma, "#f0b429", 1.4, "period")),
  smma: overlay("Moving average (smoothed)", [period(20, 1, 500)], ofCloses(wilder, "#59a5ff", 1.4, "period")),
  dema: overlay("Double exponential (DEMA)", [period(21, 1, 500)], ofCloses(dema, "#26a67b", 1.4, "period")),
  tema: overlay("Triple exponential (TEMA)", [period(21, 1, 500)], ofCloses(tema, "#c88bfa", 1.4, "period")),
  hull: overlay("Hull moving average", [period(21, 2, 500)], ofCloses(hull, "#f07d4f", 1.6, "period")),
  kama: overlay(
    "Adaptive average (KAMA)",
    [period(10, 2, 200), param("fast", "Fast", 2, 1, 50), param("slow", "Slow", 30, 2, 200)],
    ofCloses(kama, "#59a5ff", 1.4, "period", "fast", "slow"),
  ),
  lsma: overlay(
    "Linear regression (LSMA)",
    [period(25, 2, 500), param("offset", "Offset", 0, 0, 50)],
    ofCloses(linreg, "#59a5ff", 2, "period", "offset"),
  ),
  alma: overlay(
    "ALMA",
    [period(9, 2, 500), param("offset", "Offset", 0.85, 0, 1, 0.05), param("sigma", "Sigma", 6, 1, 20)],
    ofCloses(alma, "#c77dff", 2, "period", "offset", "sigma"),
  ),
  zlema: overlay("Zero-lag EMA", [period(21, 2, 500)], ofCloses(zlema, "#35c4a7", 2, "period")),
  vwma: overlay(
    "Volume weighted MA",
    [period(20, 2, 500)],
    (bars, p) => ({ lines: [line(vwma(closes(bars), Array.from(bars, volumeOf), p.period), "#f0b429", 2)] }),
    withVolume,
  ),
  vwap: overlay("VWAP (daily)", [], (bars) => ({ lines: [line(vwap(bars), "#f0b429", 1.4, undefined, [5, 3])] }), withVolume),
  avwap: overlay(
    "VWAP, anchored",
    [param("back", "Bars back", 200, 2, 5000)],
    (bars, p) => ({ lines: [line(anchoredVwap(bars, p.back), "#f0b429", 2)] }),
    withVolume,
  ),
  ribbon: overlay(
    "Moving average ribbon",
    [param("start", "Shortest", 20, 2, 500), param("step", "Step", 20, 1, 200), param("count", "How many", 6, 2, 12)],
    (bars, p) => ({
      lines: maRibbon(bars, p.start, p.step, Math.round(p.count)).map((values, k) =>
        line(values, RIBBON[k % RIBBON.length], 1, String(p.start + p.step * k)),
      ),
    }),
  ),
  supertrend: overlay(
    "SuperTrend",
    [period(10, 1, 200, "ATR period"), param("mult", "Multiple", 3, 0.1, 15, 0.1)],
    (bars, p) => {
      const { line: st, dir } = supertrend(bars, p.period, p.mult);
      const side = (d) => st.map((v, i) => (dir[i] === d ? v : null));
      return { lines: [line(side(1), "#26a67b", 1.6, "Rising"), line(side(-1), "#e04f5f", 1.6, "Falling")] };
    },
  ),
  ichimoku: overlay(
    "Ichimoku",
    [param("tenkan", "Tenkan", 9, 1, 200), param("kijun", "Kijun", 26, 1, 400), param("senkou", "Senkou", 52, 1, 500)],
    (bars, p) => {
      const m = ichimoku(bars, p.tenkan, p.kijun, p.senkou);
      return {
        lines: [
          line(m.tenkan, "#e04f5f", 1.2, "Tenkan"),
          line(m.kijun, "#59a5ff", 1.2, "Kijun"),
          line(m.spanA, "#26a67b", 1, "Senkou A"),
          line(m.spanB, "#f0b429", 1, "Senkou B"),
          line(m.chikou, GREY, 1, "Chikou", [3, 3]),
        ],
        band: { name: "Kumo", upper: m.spanA, lower: m.spanB, colour: "rgba(138,147,165,0.08)" },
      };
    },
  ),
  psar: overlay(
    "Parabolic SAR",
    [param("step", "Step", 0.02, 0.001, 0.5, 0.001), param("max", "Maximum", 0.2, 0.01, 1, 0.01)],
    (bars, p) => ({ dots: [{ values: psar(bars, p.step, p.max), colour: "#c88bfa", size: 1.6 }] }),
  ),
  alligator: overlay("Alligator", [], (bars) => {
    const { jaw, teeth, lips } = alligator(bars);
    return {
      lines: [
        line(jaw, ALLIGATOR[0], 1.3, "Jaw"),
        line(teeth, ALLIGATOR[1], 1.2, "Teeth"),
        line(lips, ALLIGATOR[2], 1.1, "Lips"),
      ],
    };
  }),
  adx: pane("ADX", [period(14, 2, 200)], (bars, p) => {
    const d = adx(bars, p.period);
    return {
      lines: [line(d.adx, "#f0b429", 1.6, "ADX"), line(d.plusDI, "#26a67b", 1.1, "+DI"), line(d.minusDI, "#e04f5f", 1.1, "-DI")],
      levels: guides(GUIDE, 25),
      range: [0, 100],
    };
  }),
  aroon: pane("Aroon", [period(14, 2, 200)], (bars, p) => {
    const a = aroon(bars, p.period);
    return {
      lines: [line(a.up, "#26a67b", 1.3, "Up"), line(a.down, "#e04f5f", 1.3, "Down")],
      levels: guides(MIDGUIDE, 50),
      range: [0, 100],
    };
  }),
  trix: pane("TRIX", [period(14, 2, 200)], (bars, p) => ({
    lines: [line(trix(closes(bars), p.period), "#59a5ff", 1.4)],
    levels: guides(GUIDE, 0),
  })),
  vortex: pane("Vortex", [period(14, 2, 500)], (bars, p) => {
    const v = vortex(bars, p.period);
    return { lines: [line(v.plus, "#26a67b", 2, "VI+"), line(v.minus, "#e0505f", 2, "VI-")] };
  }),
  dpo: pane("Detrended price oscillator", [period(21, 2, 500)], (bars, p) => ({
    lines: [line(dpo(bars, p.period), "#c77dff", 2)],
    levels: guides(GREY, 0),
  })),
  coppock: pane(
    "Coppock curve",
    [param("long", "Long ROC", 14, 1, 200), param("short", "Short ROC", 11, 1, 200), period(10, 1, 200, "Smoothing")],
    (bars, p) => ({ lines: [line(coppock(bars, p.long, p.short, p.period), "#e0663a", 2)], levels: guides(GREY, 0) }),
  ),
};

// Fast 12, slow 26 and signal 9, the fast one from `fastMin` up.
const MACD_PARAMS = (fastMin = 1) => [
  param("fast", "Fast", 12, fastMin, 200),
  param("slow", "Slow", 26, 2, 400),
  param("signal", "Signal", 9, 1, 200),
];

// A line and its signal, as most two-line oscillators draw them.
const withSignal = (label, main, signal, mainColour, signalColour, width = 2, signalWidth = 1) => [
  line(main, mainColour, width, label),
  line(signal, signalColour, signalWidth, "Signal"),
];

// An oscillator drawn as one line, with its guide levels and fixed scale
// when it has them.
const oneLine = (values, colour, width, more) => ({ lines: [line(values, colour, width)], ...more });

// A histogram from zero with its zero line.
const zeroHistogram = (values) => ({ bars: histogram(values), levels: guides(GUIDE, 0) });

const OSCILLATORS = {
  rsi: pane("RSI", [period(14, 2, 200)], (bars, p) =>
    oneLine(rsi(closes(bars), p.period), "#c88bfa", 1.4, { levels: guides(GUIDE, 70, MIDGUIDE, 50, GUIDE, 30), range: [0, 100] }),
  ),
  macd: pane("MACD", MACD_PARAMS(), (bars, p) => {
    const m = macdOfBars(bars, p.fast, p.slow, p.signal);
    return {
      lines: withSignal("MACD", m.line, m.signal, "#59a5ff", "#e04f5f", 1.4, 1.2),
      bars: histogram(m.hist),
      levels: guides(GUIDE, 0),
    };
  }),
  ppo: pane(
    "Percentage price oscillator",
    MACD_PARAMS(2),
    (bars, p) => {
      const m = ppo(bars, p.fast, p.slow, p.signal);
      return { lines: withSignal("PPO", m.line, m.signal, "#59a5ff", "#f0b429"), bars: histogram(m.hist), levels: guides(GREY, 0) };
    },
  ),
  stochastic: pane(
    "Stochastic",
    [param("k", "%K", 5, 1, 200), param("slowing", "Slowing", 3, 1, 50), param("d", "%D", 3, 1, 50)],
    (bars, p) => {
      const s = stochastic(bars, p.k, p.slowing, p.d);
      return {
        lines: [line(s.k, "#59a5ff", 1.4, "%K"), line(s.d, "#f0b429", 1.2, "%D", [3, 3])],
        levels: guides(GUIDE, 80, 20),
        range: [0, 100],
      };
    },
  ),
  stochrsi: pane(
    "Stochastic RSI",
    [param("rsi", "RSI period", 14, 2, 200), param("stoch", "Stochastic", 14, 2, 200), param("smooth", "Smoothing", 3, 1, 50)],
    (bars, p) => oneLine(stochRsi(bars, p.rsi, p.stoch, p.smooth), "#f0b429", 1.4, { levels: guides(GUIDE, 80, 20), range: [0, 100] }),
  ),
  smi: pane(
    "Stochastic momentum (SMI)",
    [period(10, 2, 500), param("smooth", "Smoothing", 3, 1, 100), param("signal", "Signal", 3, 1, 100)],
    (bars, p) => {
      const s = smi(bars, p.period, p.smooth, p.smooth, p.signal);
      return {
        lines: withSignal("SMI", s.line, s.signal, "#59a5ff", "#f0b429"),
        levels: guides(GREY, 40, 0, -40),
        range: [-100, 100],
      };
    },
  ),
  cci: pane("CCI", [period(14, 2, 200)], (bars, p) =>
    oneLine(cci(bars, p.period), "#f0b429", 1.4, { levels: guides(GUIDE, 100, MIDGUIDE, 0, GUIDE, -100) }),
  ),
  momentum: pane("Momentum", [period(14, 1, 200)], (bars, p) =>
    oneLine(momentum(closes(bars), p.period), "#59a5ff", 1.4, { levels: guides(GUIDE, 100) }),
  ),
  roc: pane("Rate of change", [period(14, 1, 200)], (bars, p) =>
    oneLine(roc(closes(bars), p.period), "#c88bfa", 1.4, { levels: guides(GUIDE, 0) }),
  ),
  williams: pane("Williams %R", [period(14, 2, 200)], (bars, p) =>
    oneLine(williamsR(bars, p.period), "#f0b429", 1.4, { levels: guides(GUIDE, -20, -80), range: [-100, 0] }),
  ),
  demarker: pane("DeMarker", [period(14, 2, 200)], (bars, p) =>
    oneLine(demarker(bars, p.period), "#26a67b", 1.4, { levels: guides(GUIDE, 0.7, 0.3), range: [0, 1] }),
  ),
  ultimate: pane(
    "Ultimate oscillator",
    [param("p1", "Fast", 7, 1, 100), param("p2", "Middle", 14, 2, 200), param("p3", "Slow", 28, 3, 400)],
    (bars, p) =>
      oneLine(ultimate(bars, p.p1, p.p2, p.p3), "#c88bfa", 1.4, { levels: guides(GUIDE, 70, 30), range: [0, 100] }),
  ),
  rvi: pane("Relative vigour", [period(10, 2, 200)], (bars, p) => {
    const r = rvi(bars, p.period);
    return { lines: withSignal("RVI", r.line, r.signal, "#59a5ff", "#e04f5f", 1.4, 1.1), levels: guides(GUIDE, 0) };
  }),
  osma: pane("OsMA", MACD_PARAMS(), (bars, p) => zeroHistogram(macdOfBars(bars, p.fast, p.slow, p.signal).hist)),
  awesome: pane("Awesome oscillator", [], (bars) => zeroHistogram(awesome(bars))),
  accelerator: pane("Accelerator oscillator", [], (bars) => zeroHistogram(accelerator(bars))),
  bears: pane("Bears power", [period(13, 1, 200)], (bars, p) => zeroHistogram(power(bars, p.period, (b) => b.l))),
  bulls: pane("Bulls power", [period(13, 1, 200)], (bars, p) => zeroHistogram(power(bars, p.period, (b) => b.h))),
  fisher: pane("Fisher transform", [period(9, 2, 500)], (bars, p) => {
    const f = fisher(bars, p.period);
    return {
      lines: [line(f.fisher, "#59a5ff", 2, "Fisher"), line(f.trigger, "#f0b429", 1, "Trigger")],
      levels: guides(GREY, 0),
    };
  }),
  choppiness: pane("Choppiness index", [period(14, 2, 500)], (bars, p) =>
    oneLine(choppiness(bars, p.period), "#c77dff", 2, { levels: guides(GREY, 61.8, 38.2) }),
  ),
  tsi: pane(
    "True strength index",
    [param("slow", "Slow", 25, 2, 200), param("fast", "Fast", 13, 2, 200), param("signal", "Signal", 13, 1, 200)],
    (bars, p) => {
      const s = tsi(bars, p.slow, p.fast, p.signal);
      return { lines: withSignal("TSI", s.line, s.signal, "#59a5ff", "#f0b429"), levels: guides(GREY, 0) };
    },
  ),
  cmo: pane("Chande momentum (CMO)", [period(9, 2, 500)], (bars, p) =>
    oneLine(cmo(bars, p.period), "#35c4a7", 2, { levels: guides(GREY, 50, 0, -50), range: [-100, 100] }),
  ),
  kst: pane(
    "Know sure thing (KST)",
    [
      param("r1", "ROC 1", 10, 1, 200),
      param("r2", "ROC 2", 15, 1, 200),
      param("r3", "ROC 3", 20, 1, 200),
      param("r4", "ROC 4", 30, 1, 200),
      param("signal", "Signal", 9, 1, 200),
    ],
    (bars, p) => {
      const k = kst(bars, p.r1, p.r2, p.r3, p.r4, 10, 10, 10, 15, p.signal);
      return { lines: withSignal("KST", k.line, k.signal, "#59a5ff", "#f0b429"), levels: guides(GREY, 0) };
    },
  ),
  crsi: pane(
    "Connors RSI",
    [param("rsi", "RSI period", 3, 1, 200), param("streak", "Streak", 2, 1, 200), param("rank", "Rank", 100, 2, 500)],
    (bars, p) =>
      oneLine(connorsRsi(bars, p.rsi, p.streak, p.rank), "#c77dff", 2, { levels: guides(GREY, 90, 10), range: [0, 100] }),
  ),
  bop: pane("Balance of power", [period(14, 1, 500, "Smoothing")], (bars, p) =>
    oneLine(balanceOfPower(bars, p.period), "#26a67b", 2, { levels: guides(GREY, 0), range: [-1, 1] }),
  ),
  elder: pane(
    "Elder impulse",
    [param("ema", "Trend", 13, 2, 500), ...MACD_PARAMS(2)],
    (bars, p) => ({
      bars: histogram(elderImpulse(bars, p.ema, p.fast, p.slow, p.signal)),
      levels: guides(GREY, 0),
      range: [-1.4, 1.4],
    }),
  ),
};

// The stochastic of the RSI over `stoch` RSI values, smoothed by an SMA.
function stochRsi(bars, rsiPeriod, stochPeriod, smooth) {
  const r = rsi(closes(bars), rsiPeriod);
  const raw = windowed(bars.length, stochPeriod, (i, p) => {
    const w = r.slice(i - p + 1, i + 1);
    if (w.some(missing)) return null;
    const hi = Math.max(...w);
    const lo = Math.min(...w);
    return hi === lo ? 50 : ((r[i] - lo) / (hi - lo)) * 100;
  });
  return chain(raw, (v) => sma(v, smooth));
}

// A bar price less the EMA of the closes (bears and bulls power).
const power = (bars, period, pick) => each(ema(closes(bars), period), (e, i) => pick(bars[i]) - e);

const BANDS = {
  bollinger: overlay(
    "Bollinger bands",
    [period(20, 2, 500), param("dev", "Deviations", 2, 0.1, 6, 0.1)],
    (bars, p) => {
      const { mid, dev } = bollingerOf(bars, p.period);
      const upper = combine(mid, dev, (m, d) => m + p.dev * d);
      const lower = combine(mid, dev, (m, d) => m - p.dev * d);
      return channel(upper, mid, lower, GREY, "rgba(138,147,165,0.07)");
    },
  ),
  percentb: pane("Bollinger %B", [period(20, 2, 500), param("mult", "Deviations", 2, 0.5, 6, 0.1)], (bars, p) =>
    oneLine(percentB(bars, p.period, p.mult), "#59a5ff", 2, { levels: guides(GREY, 1, 0), range: [-0.2, 1.2] }),
  ),
  bandwidth: pane("Bollinger bandwidth", [period(20, 2, 500), param("mult", "Deviations", 2, 0.5, 6, 0.1)], (bars, p) =>
    oneLine(bandwidth(bars, p.period, p.mult), "#c77dff", 2),
  ),
  envelopes: overlay(
    "Envelopes",
    [period(20, 1, 500), param("percent", "Percent", 0.5, 0.01, 20, 0.01)],
    (bars, p) => {
      const mid = sma(closes(bars), p.period);
      return channel(
        each(mid, (m) => m * (1 + p.percent / 100)),
        null,
        each(mid, (m) => m * (1 - p.percent / 100)),
        GREY,
        "rgba(138,147,165,0.06)",
      );
    },
  ),
  keltner: overlay(
    "Keltner channel",
    [period(20, 2, 500), param("mult", "ATR multiple", 2, 0.1, 10, 0.1)],
    (bars, p) => {
      const mid = ema(closes(bars), p.period);
      const atr = atrOf(bars, p.period);
      return channel(
        combine(mid, atr, (m, a) => m + p.mult * a),
        mid,
        combine(mid, atr, (m, a) => m - p.mult * a),
        "#26a67b",
        "rgba(38,166,123,0.06)",
      );
    },
  ),
  donchian: overlay("Donchian channel", [period(20, 2, 500)], (bars, p) =>
    channel(highest(bars, p.period), midpoints(bars, p.period), lowest(bars, p.period), "#59a5ff", "rgba(89,165,255,0.05)"),
  ),
  sebands: overlay(
    "Standard error bands",
    [period(21, 3, 500), param("mult", "Errors", 2, 0.5, 6, 0.1)],
    (bars, p) => {
      const s = standardErrorBands(bars, p.period, p.mult);
      return {
        lines: [line(s.upper, "#59a5ff", 1, "Upper"), line(s.mid, GREY, 1, "Middle"), line(s.lower, "#59a5ff", 1, "Lower")],
      };
    },
  ),
  atr: pane("ATR", [period(14, 1, 200)], (bars, p) => oneLine(atrOf(bars, p.period), "#26a67b", 1.4)),
  stdev: pane("Standard deviation", [period(20, 2, 500)], (bars, p) => oneLine(bollingerOf(bars, p.period).dev, GREY, 1.4)),
  histvol: pane(
    "Historical volatility",
    [period(20, 2, 500), param("year", "Bars in a year", 252, 2, 100000)],
    (bars, p) => oneLine(historicalVolatility(bars, p.period, p.year), "#e0b03a", 2),
  ),
  rvol: pane(
    "Relative volatility index",
    [period(14, 2, 500), param("stdev", "Deviation over", 10, 2, 500)],
    (bars, p) =>
      oneLine(relativeVolatility(bars, p.period, p.stdev), "#f0b429", 2, { levels: guides(GREY, 70, 30), range: [0, 100] }),
  ),
  chaikinvol: pane(
    "Chaikin volatility",
    [period(10, 2, 200, "Smoothing"), param("roc", "Change over", 10, 1, 200)],
    (bars, p) => oneLine(chaikinVolatility(bars, p.period, p.roc), "#c77dff", 2, { levels: guides(GREY, 0) }),
  ),
  massindex: pane("Mass index", [period(9, 2, 200, "Smoothing"), param("sum", "Sum over", 25, 2, 200)], (bars, p) =>
    oneLine(massIndex(bars, p.period, p.sum), "#e0b03a", 2, { levels: guides(GREY, 27, 26.5) }),
  ),
  volstop: overlay(
    "Volatility stop",
    [period(20, 2, 500, "ATR period"), param("mult", "Multiple", 2, 0.5, 10, 0.1)],
    (bars, p) => {
      const s = volatilityStop(bars, p.period, p.mult);
      return { lines: longShort(s.below, s.above) };
    },
  ),
  chandelier: overlay(
    "Chandelier exit",
    [period(22, 2, 500), param("mult", "ATR multiple", 3, 0.5, 10, 0.1)],
    (bars, p) => {
      const s = chandelier(bars, p.period, p.mult);
      return { lines: longShort(s.long, s.short) };
    },
  ),
};

const longShort = (long, short) => [line(long, "#26a67b", 2, "Long"), line(short, "#e0505f", 2, "Short")];

const VOLUME = {
  volumes: pane("Volumes", [], (bars) => ({ bars: histogram(Array.from(bars, (b) => b.v)) }), withVolume),
  volosc: pane(
    "Volume oscillator",
    [param("fast", "Fast", 5, 2, 200), param("slow", "Slow", 10, 2, 400)],
    (bars, p) => oneLine(volumeOscillator(bars, p.fast, p.slow), "#35c4a7", 2, { levels: guides(GREY, 0) }),
    withVolume,
  ),
  obv: pane("On balance volume", [], (bars) => oneLine(obv(bars), "#59a5ff", 1.3), withVolume),
  pvt: pane("Price volume trend", [], (bars) => oneLine(pvt(bars), "#59a5ff", 2), withVolume),
  accumdist: pane("Accumulation / distribution", [], (bars) => oneLine(accumDist(bars), "#26a67b", 1.3), withVolume),
  mfi: pane(
    "Money flow index",
    [period(14, 2, 200)],
    (bars, p) =>
      oneLine(mfi(bars, p.period), "#f0b429", 1.4, { levels: guides(GUIDE, 80, 20), range: [0, 100] }),
    withVolume,
  ),
  cmf: pane(
    "Chaikin money flow",
    [period(20, 2, 500)],
    (bars, p) => oneLine(cmf(bars, p.period), "#59a5ff", 2, { levels: guides(GREY, 0) }),
    withVolume,
  ),
  force: pane(
    "Force index",
    [period(13, 1, 200)],
    (bars, p) => {
      const force = Array.from(bars, (b, i) => (i === 0 ? 0 : (b.c - bars[i - 1].c) * b.v));
      return oneLine(ema(force, p.period), "#c88bfa", 1.3, { levels: guides(GUIDE, 0) });
    },
    withVolume,
  ),
  chaikin: pane(
    "Chaikin oscillator",
    [param("fast", "Fast", 3, 1, 100), param("slow", "Slow", 10, 2, 200)],
    (bars, p) => {
      const ad = accumDist(bars);
      return oneLine(combine(ema(ad, p.fast), ema(ad, p.slow), (a, b) => a - b), "#59a5ff", 1.3, { levels: guides(GUIDE, 0) });
    },
    withVolume,
  ),
  klinger: pane(
    "Klinger oscillator",
    [param("fast", "Fast", 34, 2, 200), param("slow", "Slow", 55, 2, 300), param("signal", "Signal", 13, 1, 200)],
    (bars, p) => {
      const k = klinger(bars, p.fast, p.slow, p.signal);
      return { lines: withSignal("Klinger", k.line, k.signal, "#59a5ff", "#f0b429"), levels: guides(GREY, 0) };
    },
    withVolume,
  ),
  mfindex: pane(
    "Market facilitation index",
    [],
    (bars) => ({ bars: histogram(Array.from(bars, (b) => (b.v ? (b.h - b.l) / b.v : null))) }),
    withVolume,
  ),
  eom: pane(
    "Ease of movement",
    [period(14, 2, 500)],
    (bars, p) => oneLine(easeOfMovement(bars, p.period), "#35c4a7", 2, { levels: guides(GREY, 0) }),
    withVolume,
  ),
};

const LEVELS = {
  pivots: overlay("Pivot points (daily)", [param("days", "Days per pivot", 1, 1, 30)], (bars, p) => {
    const v = pivotPoints(bars, p.days * 86400);
    return {
      lines: [
        line(v.r2, "#e0505f", 1, "R2", [3, 3]),
        line(v.r1, "#e0505f", 1, "R1"),
        line(v.p, "#f0b429", 2, "Pivot"),
        line(v.s1, "#26a67b", 1, "S1"),
        line(v.s2, "#26a67b", 1, "S2", [3, 3]),
      ],
    };
  }),
  fractals: overlay("Fractals", [], (bars) => {
    const f = fractals(bars);
    return {
      dots: [
        { name: "Up", values: f.up, colour: "#e04f5f", size: 2 },
        { name: "Down", values: f.down, colour: "#26a67b", size: 2 },
      ],
    };
  }),
  zigzag: overlay(
    "ZigZag",
    [param("percent", "Turn, %", 1, 0.1, 50, 0.1)],
    (bars, p) => ({ lines: [line(zigzag(bars, p.percent), GREY, 2)] }),
    { hindsight: true },
  ),
};

export const CATALOGUE = { ...TREND, ...OSCILLATORS, ...BANDS, ...VOLUME, ...LEVELS };

// The shelves of the indicator window, in order; a user's kind that reuses
// a built-in key keeps that key's shelf.
export const GROUPS = Object.freeze(
  [
    ["trend", "Trend and averages", TREND],
    ["osc", "Oscillators", OSCILLATORS],
    ["band", "Channels and volatility", BANDS],
    ["vol", "Volume and money", VOLUME],
    ["level", "Levels and patterns", LEVELS],
  ].map(([key, label, kinds]) => Object.freeze({ key, label, kinds: Object.freeze(Object.keys(kinds)) })),
);

// The definition of a kind, or null; only the catalogue's own keys count.
export function catalogued(kind) {
  return typeof kind === "string" && Object.prototype.hasOwnProperty.call(CATALOGUE, kind) ? CATALOGUE[kind] : null;
}

// A new object of the kind's parameter defaults, in parameter order.
export function defaultsFor(kind) {
  const values = {};
  for (const p of CATALOGUE[kind].params) values[p.key] = p.value;
  return values;
}

// The kinds of a catalogue that stand on no shelf: the user's own.
export function ungrouped(catalogue) {
  const shelved = new Set(GROUPS.flatMap((g) => g.kinds));
  return Object.keys(catalogue).filter((kind) => !shelved.has(kind));
}

// The legend's colours before anything is built: those of each built-in's
// lines and then its dots, as its build draws them.
for (const kind of Object.keys(CATALOGUE)) {
  const drawn = CATALOGUE[kind].build([], defaultsFor(kind));
  const colours = [...new Set([...(drawn.lines ?? []), ...(drawn.dots ?? [])].map((piece) => piece.colour))];
  if (colours.length) CATALOGUE[kind].swatches = colours;
}
