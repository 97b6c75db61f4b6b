// The share card's drawing.
//
// Not built yet: it exports nothing so far.

export {};
