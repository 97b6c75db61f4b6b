// Fills a test program's store the way a download does, through the store's
// own merge (tests/helpers/fill_store.cpp, built beside the executable), and
// writes cached tick hours where the tick cache keeps them.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { EXECUTABLE } from "./harness.mjs";

const FILL = join(dirname(EXECUTABLE), "tolmar_fill_store");

// Minute rows [t, o, h, l, c, sp, v] as raw 28-byte bar records.
export function barRecords(rows) {
  const out = Buffer.alloc(rows.length * 28);
  rows.forEach(([t, o, h, l, c, sp, v], i) => {
    const at = i * 28;
    out.writeUInt32LE(t, at);
    out.writeInt32LE(o, at + 4);
    out.writeInt32LE(h, at + 8);
    out.writeInt32LE(l, at + 12);
    out.writeInt32LE(c, at + 16);
    out.writeUInt32LE(sp, at + 20);
    out.writeUInt32LE(v, at + 24);
  });
  return out;
}

export const MONDAY = Date.UTC(2024, 5, 3) / 1000;

// Two days of minute rows from Monday 2024-06-03 in 15-minute legs that rise
// and fall, from the price `start` in steps of `step`.
export function legMinutes(start, step) {
  const rows = [];
  let price = start;
  for (let i = 0; i < 2 * 1440; i++) {
    const leg = Math.floor(i / 15);
    const o = price;
    const c = o + (leg % 2 ? -1 : 1) * step * (2 + (leg % 5));
    rows.push([MONDAY + 60 * i, o, Math.max(o, c) + step, Math.min(o, c) - step, c, 0, 10]);
    price = c;
  }
  return rows;
}

// `days` days of minute rows from Monday 2024-06-03 swinging in hour-long
// waves of 60 points around 108000, a 6-point spread.
export function waveMinutes(days) {
  const rows = [];
  for (let i = 0; i < days * 1440; i++) {
    const o = 108000 + Math.round(60 * Math.sin(i / 9.5));
    const c = 108000 + Math.round(60 * Math.sin((i + 1) / 9.5));
    rows.push([MONDAY + 60 * i, o, Math.max(o, c) + 2, Math.min(o, c) - 2, c, 6, 20]);
  }
  return rows;
}

// A fresh folder (`dir`, the caller removes it) with a store and the pair
// tables the test copy reads from QUORVANT_TABLES, filled before a program
// starts: `fill` merges minute rows (with the fill tool's `extra` words) and
// `env` points a program at the store and the tables.
export function storeBeforeStart(prefix, perpPairs) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const env = { QUORVANT_DATA: join(dir, "data"), QUORVANT_TABLES: join(dir, "tables") };
  mkdirSync(env.QUORVANT_TABLES);
  writeFileSync(join(env.QUORVANT_TABLES, "crypto_pairs.json"), "[]\n");
  writeFileSync(join(env.QUORVANT_TABLES, "perp_pairs.json"), perpPairs);
  const fill = (symbol, rows, extra = []) => {
    const file = join(dir, `${symbol}.bin`);
    writeFileSync(file, barRecords(rows));
    execFileSync(FILL, [symbol, file, ...extra], { env: { ...process.env, ...env, LOCALAPPDATA: dir }, encoding: "utf8" });
  };
  return { dir, env, fill };
}

// Merges the minutes into the program's store; answers the minutes held.
export function fillStore(program, symbol, rows) {
  const file = join(program.base, `${symbol}-minutes.bin`);
  writeFileSync(file, Buffer.isBuffer(rows) ? rows : barRecords(rows));
  const held = execFileSync(FILL, [symbol, file], { env: { ...process.env, QUORVANT_DATA: program.data }, encoding: "utf8" });
  return Number(held.trim());
}

// The store folder of an instrument already filled (the one holding M1.bin).
function folderOf(program) {
  for (const name of readdirSync(program.data)) if (existsSync(join(program.data, name, "M1.bin"))) return join(program.data, name);
  throw new Error("no instrument folder in the store");
}

// Writes one cached hour of ticks [t, bid, ask] for the instrument filled.
export function cacheTickHour(program, hour, ticks) {
  const d = new Date(hour * 1000);
  const two = (n) => String(n).padStart(2, "0");
  const folder = join(folderOf(program), "ticks", `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}`);
  mkdirSync(folder, { recursive: true });
  const out = Buffer.alloc(ticks.length * 12);
  ticks.forEach(([t, bid, ask], i) => {
    out.writeUInt32LE(t, i * 12);
    out.writeInt32LE(bid, i * 12 + 4);
    out.writeInt32LE(ask, i * 12 + 8);
  });
  writeFileSync(join(folder, `${two(d.getUTCDate())}-${two(d.getUTCHours())}.bin`), out);
}
