// The context chart: a higher timeframe alongside.
//
// Not built yet: it exports nothing so far.

export {};
