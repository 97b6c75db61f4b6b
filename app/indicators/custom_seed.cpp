// The two files a new indicators folder starts with: a working example that
// explains the module format in its comments, and a short read-me.
#include "app/indicators/custom.hpp"

namespace tolmar::custom::detail {

const std::string_view EXAMPLE_JS = R"(// EXAMPLE.js - an indicator of your own, and how to write one.
//
// Copy this file, rename the copy (letters, digits, spaces, dots, dashes and
// underscores; ending in .js) and change it. Tolmar picks a file up the next
// time it opens, or at once with Reload in the Indicators window. Nothing is
// compiled and nothing is registered: the file is all there is.
//
// The series library is imported from /indicators.js. What it offers:
//   averages:        sma, ema, wma, smma, dema, tema, hull, kama, vwma, alma,
//                    zlema, linreg
//   oscillators:     rsi, stochastic, cci, adx, mfi, williamsR, cmf, vortex,
//                    choppiness, fisher, easeOfMovement
//   building blocks: trueRange, stdev, highest, lowest, cumulative,
//                    percentrank, correlation
//   and:             obv, accumDist, vwap, psar, supertrend, aroon, pivotPoints
//
// A warning about highest and lowest: they take the bars and a picker, as in
// highest(bars, period, (b) => b.h). Handed plain numbers they give NaN, and
// NaN is not null: it passes every check on its way to the screen and draws
// nothing you can see.

import { sma, stdev } from '/indicators.js';

export const INDICATORS = {
  // The key is yours and must be unique. A key equal to one of the built-in
  // kinds replaces that built-in for as long as this file is here.
  example_channel: {
    label: 'Example \u2014 average with a band',
    // false: drawn over the candles, on the price scale.
    // true: drawn in a pane of its own under the chart.
    separate: false,
    // Each parameter becomes a number box in the Indicators window.
    params: [
      { key: 'period', label: 'Period', value: 20, min: 2, max: 500 },
      { key: 'width', label: 'Width', value: 1.5, min: 0.1, max: 10, step: 0.1 },
    ],
    // bars: the chart's bars, oldest first, each {t, o, h, l, c, v, sp}: the
    // time in unix seconds, and prices as whole numbers on the instrument's
    // fixed scale, so averages and ranges need no conversion.
    // p: one number per parameter. env: {point}, the instrument's price step.
    build(bars, p, env) {
      const closes = bars.map((b) => b.c);
      const mid = sma(closes, p.period);
      const dev = stdev(closes, p.period, mid); // the population deviation
      const upper = mid.map((m, i) => (m === null || dev[i] === null ? null : m + p.width * dev[i]));
      const lower = mid.map((m, i) => (m === null || dev[i] === null ? null : m - p.width * dev[i]));
      // Every result is an array as long as the bars, with null wherever the
      // indicator has not warmed up yet. Null draws a gap; zero would draw a lie.
      return {
        lines: [
          { name: 'Average', values: mid, colour: '#f0b429', width: 1.4 },
          { name: 'Upper', values: upper, colour: '#8a93a5', width: 1 },
          { name: 'Lower', values: lower, colour: '#8a93a5', width: 1 },
        ],
        band: { upper, lower, colour: 'rgba(240,180,41,0.05)' },
        // Optional extras:
        //   band:   {name, upper, lower, colour}, a filled area between two series
        //   bars:   {values}, a histogram from zero, coloured by its sign
        //   dots:   [{name, values, colour, size}], unjoined points
        //   levels: [{value, colour}], dashed guide lines (in an own pane)
        //   range:  [lo, hi], the exact scale of an own pane
      };
    },
  },
};
)";

// The file name in this text must match the one folder() gives the example, or the first
// instruction points at nothing. As with the example, an existing folder keeps the wording it was
// seeded with, and the closing pair of the raw literal may not occur inside. The text starts right
// after the opening parenthesis, so the file has no blank first line. The header's extern
// declarations give both constants external linkage; without that include a const at namespace
// scope would stay private to this source and custom.cpp would not link.
const std::string_view README_TXT = R"(Indicators you add yourself

Put .js files in this folder. Each one is offered in the Indicators window
beside the built-in indicators, with its own settings.

Start by copying EXAMPLE.js: its comments explain every part of a file.

Nothing is compiled or registered. Press Reload in the Indicators window and
a change is live at once.

A file with an error in it is reported by name in that window, with the
error, and everything else still works.
)";

}  // namespace tolmar::custom::detail
