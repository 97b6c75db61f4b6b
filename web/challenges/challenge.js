// Sealed challenges and their codes.
//
// Not built yet: it exports nothing so far.

export {};
