// Recording stand-ins of page modules, served through the browser's request
// routing in place of the real files, and the start of the page's widgets as
// the boot will start them.
//
//   await recordWith(page, { "clock.js": ["togglePlay", "pause"], ... });
//
// Each stand-in re-exports everything of the real module (fetched under
// "?real") and puts its own function in place of each name listed. A call is
// pushed to `window.__calls` as [name, ...arguments]; it answers what
// `window.__answers[name]` gives (a function is called with the arguments).
const standIn = (file, names) =>
  `export * from "/${file}?real";\n` +
  "const record = (name, args) => {\n" +
  "  (window.__calls ||= []).push([name, ...args]);\n" +
  "  const answer = window.__answers?.[name];\n" +
  '  return typeof answer === "function" ? answer(...args) : answer;\n' +
  "};\n" +
  names.map((name) => `export function ${name}(...args) { return record(${JSON.stringify(name)}, args); }\n`).join("");

export async function recordWith(page, modules) {
  await page.route(
    (url) => Object.hasOwn(modules, url.pathname.slice(1)) && url.search === "",
    (route) => {
      const file = new URL(route.request().url()).pathname.slice(1);
      return route.fulfill({ status: 200, contentType: "text/javascript", body: standIn(file, modules[file]) });
    },
  );
}

// The widgets, as the boot starts them before any sheet is shown.
export function startWidgets(page) {
  return page.evaluate(async () => {
    const [numfield, selectlist, segselect, datefield] = await Promise.all(
      ["/numfield.js", "/selectlist.js", "/segselect.js", "/datefield.js"].map((m) => import(m)),
    );
    numfield.init();
    selectlist.attach();
    segselect.attach();
    datefield.attach();
  });
}
