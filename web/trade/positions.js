// What one trade is, wherever trades are counted: a position, with the
// pieces of its partial closes inside it. The account's statistics, the
// journal and its analysis, the share card, the challenge's score and the
// prop window all count through this module, so one record reads as one
// count, one win rate and one profit factor in every window.
//
// Closed rows that carry a ticket are one position when they share the
// session, the symbol, the ticket and the open time. A challenge's packed
// rows carry no ticket but the number of their position within the run,
// given when they were packed from such rows: rows of one number (and one
// opening) are one position. Rows packed before rows carried that number
// are gathered by open time, entry and side: a group that ends at several
// exits is one position closed in parts; rows that all share one exit are
// as many positions (two trades opened and closed together cannot be told
// from one).

function num(v) {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

// The key of a row's position, or null for a row that stands alone.
export function positionKey(r) {
  if (!r || typeof r !== "object" || !r.ticket) return null;
  return JSON.stringify([r.session ?? "", r.symbol ?? "", r.ticket, r.openTime ?? 0]);
}

// Adds a later row of the same position into a merged entry: lots, profit
// and fees summed, the close weighted by lots (a size not above 0 weighs 1),
// the close time and its reason from the latest piece, the larger
// excursions, the first tag and note.
function mergeInto(m, r) {
  const wm = m.lots > 0 ? m.lots : 1;
  const wr = r.lots > 0 ? r.lots : 1;
  m.close = (num(m.close) * wm + num(r.close) * wr) / (wm + wr);
  m.lots = num(m.lots) + num(r.lots);
  m.profit = num(m.profit) + num(r.profit);
  for (const f of ["gross", "commission", "swap"]) if (f in m || f in r) m[f] = num(m[f]) + num(r[f]);
  if (num(r.closeTime) >= num(m.closeTime)) {
    m.closeTime = r.closeTime;
    m.reason = r.reason;
  }
  if (num(r.mae) > num(m.mae)) m.mae = r.mae;
  if (num(r.mfe) > num(m.mfe)) m.mfe = r.mfe;
  if (!m.tag && r.tag) m.tag = r.tag;
  if (!m.note && r.note) m.note = r.note;
}

const MOVED = Symbol("moved");

// The closed rows merged into positions. A merged entry is a copy of its
// first row (same prototype); the rows given are not changed, and rows that
// stand alone pass as they are.
// `order` "first" keeps the order of each position's first row, "last"
// moves a merged entry to its last row's place (the order of last closes).
export function positions(rows, { order = "first" } = {}) {
  const out = [];
  const at = new Map();
  const copies = new Set();
  for (const r of Array.isArray(rows) ? rows : []) {
    const key = positionKey(r);
    if (key === null) {
      out.push(r);
      continue;
    }
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, out.length);
      out.push(r);
      continue;
    }
    let m = out[i];
    if (!copies.has(m)) {
      m = Object.assign(Object.create(Object.getPrototypeOf(m)), m);
      copies.add(m);
    }
    mergeInto(m, r);
    if (order === "last") {
      out[i] = MOVED;
      at.set(key, out.length);
      out.push(m);
    } else out[i] = m;
  }
  return order === "last" ? out.filter((r) => r !== MOVED) : out;
}

// How many positions the rows are.
export function countPositions(rows) {
  return positions(rows).length;
}

// The position numbers of rows that carry a ticket: for each row, the
// 1-based number of its position in order of first appearance (a row that
// stands alone has a number of its own). A challenge packs these numbers
// into its rows, so the rows read back as the same positions.
export function positionNumbers(rows) {
  const at = new Map();
  let next = 0;
  return (Array.isArray(rows) ? rows : []).map((r) => {
    const key = positionKey(r);
    if (key === null) return ++next;
    if (!at.has(key)) at.set(key, ++next);
    return at.get(key);
  });
}

// A row's position number, or null when it carries none (a row packed
// before rows carried one, or a number that is not a whole one above 0).
export function positionNumber(t) {
  const n = t && typeof t === "object" ? t.position : undefined;
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// Which position each of some rows without tickets belongs to: a list of
// group numbers, one per row, numbered in order of first appearance. Rows
// that carry a position number are grouped by it (and their opening, which
// one position has only one of); the others are guessed from their opening
// and exits among themselves.
export function packedGroups(trades) {
  const list = Array.isArray(trades) ? trades : [];
  const keyOf = (t) => (t && typeof t === "object" ? JSON.stringify([positionNumber(t), String(t.openTime), String(t.open), String(t.side)]) : "?");
  const exits = new Map();
  for (const t of list) {
    if (positionNumber(t) !== null) continue;
    const k = keyOf(t);
    if (!exits.has(k)) exits.set(k, new Set());
    exits.get(k).add(t && typeof t === "object" ? `${String(t.closeTime)}|${String(t.close)}` : "?");
  }
  const group = new Map();
  let next = 0;
  return list.map((t) => {
    if (!(t && typeof t === "object")) return next++;
    const k = keyOf(t);
    if (positionNumber(t) === null && exits.get(k).size < 2) return next++;
    if (!group.has(k)) group.set(k, next++);
    return group.get(k);
  });
}

// The rows of each position in closing order, for lists that show every
// row: for each row, {of: how many rows its position has, at: this row's
// place among them (1 = the first closed)}. A row that is its position's
// only one reads {of: 1, at: 1}.
export function partsOf(rows) {
  const list = Array.isArray(rows) ? rows : [];
  const all = new Map();
  const keys = list.map(positionKey);
  keys.forEach((k) => {
    if (k !== null) all.set(k, (all.get(k) ?? 0) + 1);
  });
  const seen = new Map();
  return keys.map((k) => {
    if (k === null) return { of: 1, at: 1 };
    const at = (seen.get(k) ?? 0) + 1;
    seen.set(k, at);
    return { of: all.get(k), at };
  });
}
