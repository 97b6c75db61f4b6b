// The runtime of translated scripts, also imported by users' modules as /pine-runtime.js.
//
// Not built yet: it exports nothing so far.

export {};
