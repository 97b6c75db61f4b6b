// The indicator library: the series every built-in indicator is made of, the
// catalogue of built-in kinds, and the shelves of the indicator window.
//
// Users' own indicator modules and the translated scripts import this file
// as /indicators.js and call its functions by name, so every exported name
// and its argument order stay as they are for good.
//
// The series and the catalogue stand by concern in modules of indicators/
// (seriesrules, averages, windows, oscillators, macd, volume, volatility,
// trend, catalogue); this module is their public face and passes on what
// it always exported.
//
// Conventions of every series function:
// - a series is a plain array exactly as long as its input, one entry per
//   bar, with null where there is no value (never 0: zero is a value);
// - bars are the page's bar records {t, o, h, l, c, v, sp}, oldest first,
//   prices in whole price steps;
// - nothing is kept between calls, nothing is cached, nothing throws for a
//   short input: what cannot be computed is null;
// - a period is a number of whole bars (a fraction is cut off), and a
//   period below one bar computes nothing.
//
// The module touches no page state and no DOM, so node's test runner loads
// the same file the page does.

export { alma, dema, ema, hull, kama, maRibbon, sma, smma, tema, vwma, wma, zlema } from "./indicators/averages.js";
export { correlation, cumulative, highest, linreg, lowest, percentrank, stdev, trueRange } from "./indicators/windows.js";
export { accelerator, aroon, awesome, balanceOfPower, cci, cmo, connorsRsi, coppock, demarker, dpo, kst, momentum, ppo, roc, rsi, rvi, smi, stochastic, trix, tsi, ultimate, williamsR } from "./indicators/oscillators.js";
export { elderImpulse } from "./indicators/macd.js";
export { accumDist, cmf, easeOfMovement, klinger, mfi, obv, pvt, volumeOscillator } from "./indicators/volume.js";
export { bandwidth, chaikinVolatility, choppiness, historicalVolatility, massIndex, percentB, relativeVolatility, standardErrorBands, vortex } from "./indicators/volatility.js";
export { adx, alligator, anchoredVwap, chandelier, fisher, fractals, ichimoku, pivotPoints, psar, supertrend, volatilityStop, vwap, zigzag } from "./indicators/trend.js";
export { CATALOGUE, GROUPS, catalogued, defaultsFor, ungrouped } from "./indicators/catalogue.js";
