// The blind review drill.
//
// Not built yet: it exports nothing so far.

export {};
