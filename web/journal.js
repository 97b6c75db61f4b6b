// The trading journal's records.
//
// Not built yet: it exports nothing so far.

export {};
