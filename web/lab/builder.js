// The rule builder of the lab (loaded with the lab).
//
// Not built yet: it exports nothing so far.

export {};
