// The translator of trading scripts into indicator and strategy modules,
// loaded only when a script is pasted. Its stages live in files of their own
// that only this module imports: the tables of the script language, the
// reader, and the preamble every translated module carries.
export * from "./pinebase.js";
export * from "./pinetables.js";
export * from "./pinereader.js";
export * from "./pinepreamble.js";
export { convert, freeKey, fingerprint } from "./pineconvert.js";
export * from "./pinetree.js";
export * from "./pineunits.js";
export * from "./pinestatements.js";
export * from "./pinewalk.js";
export { CONVERT_SAID, ONE_FILE_KB, MAX_DEPTH, READINGS, KEY_MOST, slugOf, keyOf } from "./pineconvert.js";
