// The share-picture maker.
//
// Not built yet: it exports nothing so far.

export {};
