// The account window's outside world for the browser tests: the fake shop
// program (tests/helpers/fake_shop.cpp) on 127.0.0.1, and recording stand-ins
// for the system's openers (xdg-mime, xdg-open) to put first on the
// program's PATH, so nothing outside the test is ever opened.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ROOT } from "./harness.mjs";

const FAKE_SHOP = process.env.TOLMAR_FAKE_SHOP || join(ROOT, "build/test/tests/tolmar_fake_shop");

// Starts the fake shop: `url`, `control(path, body)` (a POST to one of its
// /test/ routes, answering its JSON), `log()` (its /v1/account requests) and
// `stop()`.
export async function startShop() {
  const child = spawn(FAKE_SHOP, [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.setEncoding("utf8").on("data", (s) => {
      out += s;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim().replace(/\/$/, ""));
    });
    exited.then((code) => reject(new Error(`the fake shop ended (${code})`)));
  });
  const control = async (path, body = {}) => {
    const answer = await fetch(url + path, { method: "POST", body: JSON.stringify(body) });
    return answer.json();
  };
  return {
    url,
    control,
    log: async () => (await (await fetch(url + "/test/log")).json()).log,
    stop: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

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
