// The account picture.
//
// Not built yet: it exports nothing so far.

export {};
