// The built-in indicator library, also imported by users' modules as /indicators.js.
//
// Not built yet: it exports nothing so far.

export {};
