// Minutes as the bar decoder gives them, one column per field and a count,
// from rows [t, o, h, l, c, sp, v].
export function minutesOf(rows) {
  const n = rows.length;
  const m = {
    n,
    t: new Float64Array(n),
    o: new Int32Array(n),
    h: new Int32Array(n),
    l: new Int32Array(n),
    c: new Int32Array(n),
    sp: new Int32Array(n),
    v: new Float64Array(n),
  };
  rows.forEach(([t, o, h, l, c, sp, v], i) => {
    m.t[i] = t;
    m.o[i] = o;
    m.h[i] = h;
    m.l[i] = l;
    m.c[i] = c;
    m.sp[i] = sp;
    m.v[i] = v;
  });
  return m;
}

// Unix seconds of an ISO date and time read as UTC.
export const utc = (text) => Date.parse(`${text}Z`) / 1000;
