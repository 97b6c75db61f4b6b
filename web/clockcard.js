// The first-run card that offers a chart clock.
//
// Not built yet: it exports nothing so far.

export {};
