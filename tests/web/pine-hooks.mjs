// Module resolution for translated modules under node: their absolute
// imports of the library and the runtime are the page's own files.
const WEB = new URL("../../web/", import.meta.url);
const PAGE = new Map([
  ["/indicators.js", new URL("indicators.js", WEB).href],
  ["/pine-runtime.js", new URL("pine-runtime.js", WEB).href],
]);

export async function resolve(specifier, context, next) {
  if (PAGE.has(specifier)) return { url: PAGE.get(specifier), shortCircuit: true };
  return next(specifier, context);
}
