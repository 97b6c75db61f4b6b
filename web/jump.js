// The jump-to-a-date sheet.
//
// Not built yet: it exports nothing so far.

export {};
