// Recording stand-ins for the system's openers (xdg-mime, xdg-open) to put
// first on the program's PATH: they say whether Telegram is installed, note
// every address opened and fail when asked to, so nothing outside the test
// is ever opened. The fake shop itself is shop.mjs.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// xdg-mime names a Telegram handler while `telegram(true)`; xdg-open writes
// each address to a list (`opened()`) and exits with the status set by
// `status(n)` (0 at first).
export function openers() {
  const dir = mkdtempSync(join(tmpdir(), "tolmar-openers-"));
  const put = (name, body) => {
    writeFileSync(join(dir, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(dir, name), 0o755);
  };
  put("xdg-mime", `[ "$(cat '${dir}/tg' 2>/dev/null)" = yes ] && [ "$3" = x-scheme-handler/tg ] && echo telegram.desktop\nexit 0`);
  put("xdg-open", `echo "$1" >> '${dir}/opened'\nexit "$(cat '${dir}/open-status' 2>/dev/null || echo 0)"`);
  return {
    dir,
    path: `${dir}:${process.env.PATH}`,
    telegram: (yes) => writeFileSync(join(dir, "tg"), yes ? "yes" : "no"),
    status: (n) => writeFileSync(join(dir, "open-status"), String(n)),
    opened: () => (existsSync(join(dir, "opened")) ? readFileSync(join(dir, "opened"), "utf8").trim().split("\n") : []),
    forget: () => rmSync(join(dir, "opened"), { force: true }),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
