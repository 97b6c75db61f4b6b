// Draws the page's icon and writes web/favicon.ico: seven 32-bit PNG images
// of 16, 24, 32, 48, 64, 128 and 256 px, a dark blue rounded square with a
// white circular arrow around a single candlestick.
//
//   node scripts/favicon.mjs
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";

const SIZES = [16, 24, 32, 48, 64, 128, 256];
const GROUND = [28, 74, 126];
const MARK = [255, 255, 255];

// Whether the point (x, y), in units of the icon's side (0..1), is ground
// or mark; null outside the rounded square.
function paint(x, y) {
  const r = 0.22;
  const cx = Math.min(Math.max(x, r), 1 - r);
  const cy = Math.min(Math.max(y, r), 1 - r);
  if ((x - cx) ** 2 + (y - cy) ** 2 > r * r) return null;
  const dx = x - 0.5;
  const dy = y - 0.5;
  // The candlestick: a body and its wick.
  if (Math.abs(dx) <= 0.065 && Math.abs(dy) <= 0.13) return MARK;
  if (Math.abs(dx) <= 0.018 && Math.abs(dy) <= 0.21) return MARK;
  // The circular arrow: a ring open at the top right, with its head there.
  const dist = Math.hypot(dx, dy);
  const angle = (Math.atan2(dy, dx) * 180) / Math.PI; // 0 at the right, clockwise
  const ring = Math.abs(dist - 0.31) <= 0.045;
  const gap = angle > -80 && angle < -30;
  if (ring && !gap) return MARK;
  // The head: a triangle at the ring's end (angle -30), pointing back
  // against the ring, that is towards -80.
  const end = (-30 * Math.PI) / 180;
  const tip = [0.5 + 0.31 * Math.cos(end - 0.42), 0.5 + 0.31 * Math.sin(end - 0.42)];
  const base = [0.5 + 0.2 * Math.cos(end), 0.5 + 0.2 * Math.sin(end)];
  const far = [0.5 + 0.42 * Math.cos(end), 0.5 + 0.42 * Math.sin(end)];
  if (inTriangle([x, y], tip, base, far)) return MARK;
  return GROUND;
}

function inTriangle(p, a, b, c) {
  const side = (u, v, w) => (u[0] - w[0]) * (v[1] - w[1]) - (v[0] - w[0]) * (u[1] - w[1]);
  const d1 = side(p, a, b);
  const d2 = side(p, b, c);
  const d3 = side(p, c, a);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// RGBA pixels of one size, each pixel the average of 8 x 8 samples.
function draw(size) {
  const n = 8;
  const px = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const c = paint((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size);
          if (!c) continue;
          r += c[0];
          g += c[1];
          b += c[2];
          a += 1;
        }
      }
      const i = (y * size + x) * 4;
      if (a) {
        px[i] = Math.round(r / a);
        px[i + 1] = Math.round(g / a);
        px[i + 2] = Math.round(b / a);
      }
      px[i + 3] = Math.round((a / (n * n)) * 255);
    }
  }
  return px;
}

const CRC = new Uint32Array(256).map((_, k) => {
  let c = k;
  for (let i = 0; i < 8; i++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, sum]);
}

function png(size) {
  const px = draw(size);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) px.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const images = SIZES.map(png);
const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2); // icon
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach((img, i) => {
  const e = 6 + 16 * i;
  header[e] = SIZES[i] % 256; // 0 stands for 256
  header[e + 1] = SIZES[i] % 256;
  header.writeUInt16LE(1, e + 4); // planes
  header.writeUInt16LE(32, e + 6); // bits per pixel
  header.writeUInt32LE(img.length, e + 8);
  header.writeUInt32LE(offset, e + 12);
  offset += img.length;
});
writeFileSync(new URL("../web/favicon.ico", import.meta.url), Buffer.concat([header, ...images]));
