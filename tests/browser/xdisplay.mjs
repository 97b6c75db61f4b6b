// A virtual X display for the tests of the program's own window and the
// desktop integration: Xvfb on a free display number, with openbox as the
// window manager unless told otherwise, and a quiet runner of the X tools.
import { spawn, execFileSync } from "node:child_process";
import { eventually } from "./harness.mjs";

// A virtual display of 1920 by 1080, with openbox on it unless `wm` is false.
export async function startDisplay({ wm = true } = {}) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const ended = (child) =>
    child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((r) => child.once("exit", r));
  const number = await new Promise((resolve, reject) => {
    let got = "";
    xvfb.stdio[3].on("data", (d) => {
      got += d;
      if (got.includes("\n")) resolve(got.trim());
    });
    xvfb.on("exit", () => reject(new Error("Xvfb ended")));
  });
  const env = { ...process.env, DISPLAY: `:${number}` };
  let manager;
  if (wm) {
    manager = spawn("openbox", [], { env, stdio: "ignore" });
    await eventually(() => x(env, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK").includes("window id"), 10000);
  }
  return {
    env,
    // Ends the window manager and the display, and waits until both are gone.
    async stop() {
      manager?.kill();
      xvfb.kill();
      if (manager) await ended(manager);
      await ended(xvfb);
    },
  };
}

// What `program` printed on `env`'s display; "" when it failed or took
// more than 20 s (a display that stopped answering fails the test rather
// than stalling the whole run).
export function x(env, program, ...args) {
  try {
    return execFileSync(program, args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 20000 });
  } catch {
    return "";
  }
}
