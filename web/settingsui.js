// The settings sheet: the simulated account, language, ticks and folders.
//
// Not built yet: it exports nothing so far.

export {};
