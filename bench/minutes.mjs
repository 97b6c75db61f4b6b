// A year of minute bars for the page benchmarks: a deterministic random walk
// around 1.10000 in price steps, as the page's bar records.
export function makeBars(n) {
  const bars = new Array(n);
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  let price = 110000;
  const start = Date.UTC(2023, 0, 2) / 1000;
  for (let i = 0; i < n; i++) {
    const o = price;
    const c = Math.max(90000, Math.min(130000, o + Math.round((rnd() - 0.5) * 12)));
    bars[i] = { t: start + i * 60, o, h: Math.max(o, c) + Math.round(rnd() * 4), l: Math.min(o, c) - Math.round(rnd() * 4), c, v: 20 + Math.round(rnd() * 80) };
    price = c;
  }
  return bars;
}

export const MINUTES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 365 * 24 * 60;
