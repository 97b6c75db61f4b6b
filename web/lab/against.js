// Testing a rule against chance (loaded with the lab).
//
// Not built yet: it exports nothing so far.

export {};
