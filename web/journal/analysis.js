// The trade analysis window.
//
// Not built yet: it exports nothing so far.

export {};
