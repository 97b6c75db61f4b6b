// Backtests and robustness tests (loaded with the lab).
//
// Not built yet: it exports nothing so far.

export {};
