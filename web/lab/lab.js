// The strategy lab (loaded when first opened).
//
// Not built yet: it exports nothing so far.

export {};
