// The translator of trading scripts (loaded when first needed).
//
// Not built yet: it exports nothing so far.

export {};
