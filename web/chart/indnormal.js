// The one check every indicator's drawing passes before the chart, the data
// window or the indicator window read it, whoever wrote the build: a
// built-in kind, a user's module or a translated script. What it answers has
// only well-formed parts, so its readers need no checks of their own.
//
// It does no DOM work, so node's test runner loads it as the page does.

const isList = Array.isArray;
const isObject = (v) => typeof v === "object" && v !== null && !isList(v);

// A drawing's values, one per row: a list with null where a row has none, or
// a Float64Array with NaN there (how the library's typed series come without
// a copy). Readers take a value as drawn only when it is a finite number.
export const isValues = (v) => isList(v) || v instanceof Float64Array;
const hasValues = (piece) => isObject(piece) && isValues(piece.values);

// The drawing a build returned, made normal: lines and dot sets without a
// `values` list, levels that are not objects, a histogram without values and
// a band without both edges are dropped, as is any of these given in the
// wrong form; a line's `dash` that is not a list becomes solid; `range`
// passes as it is. A result that is not an object is no drawing at all.
export function normalSpec(spec) {
  if (!isObject(spec)) throw new Error("no drawing given");
  const normal = {};
  if (isList(spec.lines)) {
    normal.lines = spec.lines.filter(hasValues).map((l) => (l.dash !== undefined && !isList(l.dash) ? { ...l, dash: [] } : l));
  }
  if (isList(spec.dots)) normal.dots = spec.dots.filter(hasValues);
  if (isList(spec.levels)) normal.levels = spec.levels.filter(isObject);
  if (hasValues(spec.bars)) normal.bars = spec.bars;
  if (isObject(spec.band) && isValues(spec.band.upper) && isValues(spec.band.lower)) normal.band = spec.band;
  if (spec.range !== undefined) normal.range = spec.range;
  return normal;
}

// The keys a drawing's pieces go by, for the user's styles: a line by its
// name, else "#" and its place among the lines; a dot set by its name, else
// "#" and the number of lines plus its place among the dot sets (so an
// unnamed line and an unnamed dot set never share a key); the band by its
// name, else "Band".
export function pieceKeys(spec) {
  const lines = (spec?.lines ?? []).map((l, i) => pieceName(l) ?? `#${i}`);
  const dots = (spec?.dots ?? []).map((d, i) => pieceName(d) ?? `#${lines.length + i}`);
  const band = spec?.band ? (pieceName(spec.band) ?? "Band") : null;
  return { lines, dots, band };
}

function pieceName(piece) {
  const name = piece?.name;
  return name === undefined || name === null || name === "" ? null : String(name);
}
