// The order ticket's figures.
//
// Not built yet: it exports nothing so far.

export {};
