// The fake shop of the browser tests (tests/helpers/fake_shop.cpp), and a
// program started against it with a recording opener in place of the
// system browser.
//
//   const shop = await startShop();
//   await shop.control("/test/account", { username: "alice", password: "pw" });
//   const { program, opened } = await shopProgram(shop, { config: { language: "en" } });
//   ... opened() lists the addresses the program asked the system to open;
//   failOpening(true) makes the opener fail from then on.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ROOT, startProgram } from "./harness.mjs";

export const FAKE_SHOP = process.env.TOLMAR_FAKE_SHOP || join(ROOT, "build/test/tests/tolmar_fake_shop");

// Starts the fake shop; its address is read from its first line.
export async function startShop() {
  if (!existsSync(FAKE_SHOP)) throw new Error(`the fake shop is not built: ${FAKE_SHOP}`);
  const child = spawn(FAKE_SHOP, [], { stdio: ["pipe", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the fake shop printed no address")), 10000);
    child.stdout.setEncoding("utf8").on("data", (s) => {
      out += s;
      const line = /^(http:\/\/127\.0\.0\.1:\d+)/m.exec(out);
      if (line) {
        clearTimeout(timer);
        resolve(line[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`the fake shop ended (${code})`)));
  });
  const control = async (path, body) => {
    const answer = await fetch(url + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return answer.json();
  };
  return {
    url,
    control,
    // The account requests the shop was sent, [{method, path, body}].
    log: async () => (await control("/test/log")).log,
    stop() {
      child.stdin.end();
      if (child.exitCode === null) child.kill("SIGTERM");
    },
  };
}

// The program against `shop` (none: no shop named), with a recording
// `xdg-open` first on its PATH. Options go to startProgram.
export async function shopProgram(shop, options = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tolmar-opener-"));
  const log = join(dir, "opened");
  const fail = join(dir, "fail");
  writeFileSync(
    join(dir, "xdg-open"),
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n[ -e '${fail}' ] && exit 1\nexit 0\n`,
  );
  chmodSync(join(dir, "xdg-open"), 0o755);
  const env = { PATH: `${dir}:${process.env.PATH}`, ...(options.env || {}) };
  if (shop) env.QUORVANT_HOME = shop.url;
  const program = await startProgram({ ...options, env });
  const stop = program.stop.bind(program);
  program.stop = async () => {
    const code = await stop();
    rmSync(dir, { recursive: true, force: true });
    return code;
  };
  return {
    program,
    opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
    failOpening: (on) => (on ? writeFileSync(fail, "") : rmSync(fail, { force: true })),
  };
}
