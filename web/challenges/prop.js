// Prop-firm rule sets and their checks (loaded with the prop window).
//
// Not built yet: it exports nothing so far.

export {};
