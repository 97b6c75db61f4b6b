// The chart's indicators: what a build depends on and its cache on the
// indicator, a drawing cut to the shown rows and put in the user's styles,
// the legend's swatches and a pane's label, and the painting of a drawing
// (band, guide levels, histogram, lines and dots) over the main pane or in
// a pane of its own.

import { t } from "../core/i18n.js";
import { cutFor } from "../core/replay.js";
import { DASHES, PAD_TOP, PAD_BOTTOM } from "./chartbase.js";
import { isValues, normalSpec, pieceKeys } from "./indnormal.js";

const HIST_UP = "rgba(38, 166, 123, 0.55)";
const HIST_DOWN = "rgba(224, 79, 95, 0.55)";
const BAND_FILL = "rgba(127, 176, 255, 0.08)";
export const SWATCH_DEFAULT = "#7fb0ff";

// What an indicator's build depends on: its kind, the clock's cut of days,
// its parameter values in the definition's order, the rows (their count,
// the first time, and the last row whole) and the price step. A build is
// made again only when this changes.
export function indicatorKey(ind, rows, point) {
  const values = (ind.def?.params ?? []).map((p) => ind.params?.[p?.key]);
  const last = rows[rows.length - 1];
  const tail = last ? [last.t, last.o, last.h, last.l, last.c, last.v] : [];
  return JSON.stringify([ind.kind, cutFor("D1"), values, rows.length, rows[0]?.t ?? null, tail, point]);
}

// Forgets an indicator's cached build, so the next draw builds it again.
export function forgetBuild(ind) {
  if (!ind) return;
  delete ind.builtKey;
  ind.full = null;
}

// Builds an indicator over all rows unless its key is the one last built
// (a failed build is kept as failed); answers its full, checked drawing, or
// null when the build failed.
export function buildIndicator(ind, rows, point) {
  const key = indicatorKey(ind, rows, point);
  if (ind.builtKey === key) return ind.full ?? null;
  ind.builtKey = key;
  ind.full = null;
  try {
    const spec = normalSpec(ind.def.build(rows, ind.params ?? {}, { point }));
    spec.separate = Boolean(ind.def.separate);
    ind.full = spec;
  } catch (e) {
    console.error("indicator failed", ind.kind, e);
  }
  return ind.full;
}

const cutList = (v, first, end) => (isValues(v) ? v.slice(first, end) : v);

// A drawing cut to rows first..end: every list that runs along the rows.
export function shownSpec(spec, first, end) {
  const out = { ...spec };
  if (spec.lines) out.lines = spec.lines.map((l) => ({ ...l, values: cutList(l.values, first, end), colour: cutList(l.colour, first, end) }));
  if (spec.dots) out.dots = spec.dots.map((d) => ({ ...d, values: cutList(d.values, first, end), colour: cutList(d.colour, first, end) }));
  if (spec.bars) out.bars = { ...spec.bars, values: cutList(spec.bars.values, first, end) };
  if (spec.band) out.band = { ...spec.band, upper: cutList(spec.band.upper, first, end), lower: cutList(spec.band.lower, first, end) };
  return out;
}

// A drawing in the user's styles: each piece its own style, else the
// indicator's colour and width, else what the build gave it.
export function restyledSpec(spec, ind) {
  const styles = ind.styles ?? {};
  const keys = pieceKeys(spec);
  const out = { ...spec };
  if (spec.lines) {
    out.lines = spec.lines.map((line, i) => {
      const own = styles[keys.lines[i]] ?? {};
      const dash = own.dash && Object.hasOwn(DASHES, own.dash) ? [...DASHES[own.dash]] : line.dash;
      return { ...line, colour: own.colour ?? ind.colour ?? line.colour, width: own.width ?? ind.width ?? line.width, dash };
    });
  }
  if (spec.dots) out.dots = spec.dots.map((dots, i) => ({ ...dots, colour: styles[keys.dots[i]]?.colour ?? ind.colour ?? dots.colour }));
  if (spec.band) out.band = { ...spec.band, colour: styles[keys.band]?.colour ?? spec.band.colour };
  return out;
}

// One colour of a piece: a per-row list gives its last non-empty entry.
function colourOf(colour) {
  if (!Array.isArray(colour)) return colour || null;
  for (let i = colour.length - 1; i >= 0; i--) if (colour[i]) return colour[i];
  return null;
}

// The colours of an indicator's drawn lines, then dots, after the user's
// styles, each once; before any drawing, its definition's swatches.
export function indicatorSwatches(ind) {
  const out = [];
  if (ind?.full) {
    const spec = restyledSpec(ind.full, ind);
    for (const piece of [...(spec.lines ?? []), ...(spec.dots ?? [])]) {
      const c = colourOf(piece.colour);
      if (c && !out.includes(c)) out.push(c);
    }
  }
  if (out.length) return out;
  if (Array.isArray(ind?.def?.swatches) && ind.def.swatches.length) return [...ind.def.swatches];
  return [ind?.colour || SWATCH_DEFAULT];
}

// Adds a series to the current path as a line through (x(i), y(value)),
// broken where a value is missing.
export function traceSeries(g, values, x, y) {
  let open = false;
  values.forEach((v, i) => {
    if (!Number.isFinite(v)) {
      open = false;
      return;
    }
    if (open) g.lineTo(x(i), y(v));
    else g.moveTo(x(i), y(v));
    open = true;
  });
}

// An indicator pane's label: the label, two spaces and the parameter values
// kept in their order inside right-to-left text.
export function paneLabel(ind) {
  const label = t(ind.def?.label ?? ind.kind);
  const values = (ind.def?.params ?? []).map((p) => ind.params?.[p?.key]);
  return values.length ? `${label}  \u2068${values.join(", ")}\u2069` : label;
}

// Every indicator built (from its cache when nothing it depends on
// changed), and those drawn cut to the shown rows in the user's styles:
// overlays for the main pane, and one drawing per pane of its own, with
// its label. Switched-off and failed ones are left out, and so is an
// overlay that needs volume over rows without any.
export function buildIndicators(chart, { first, end }, volume) {
  const rows = chart.all;
  const overlays = [];
  const separate = [];
  for (const ind of chart.indicators ?? []) {
    if (!ind?.def || typeof ind.def.build !== "function") continue;
    const full = buildIndicator(ind, rows, chart.point);
    if (!full || ind.off) continue;
    const noVolume = Boolean(ind.def.needsVolume) && !volume;
    if (noVolume && !ind.def.separate) continue;
    const spec = restyledSpec(shownSpec(full, first, end), ind);
    if (ind.def.separate) separate.push({ ...spec, label: paneLabel(ind), noVolume });
    else overlays.push(spec);
  }
  return { overlays, separate };
}

export function paintOverlays(chart, g, L, overlays) {
  for (const spec of overlays) paintSpec(chart, g, L, L.main, spec);
}

export function paintPanes(chart, g, L) {
  for (const pane of L.panes.slice(1)) {
    const spec = pane.spec;
    g.save();
    g.strokeStyle = chart.colour("--line");
    g.lineWidth = 1;
    g.beginPath();
    const y = Math.round(pane.band) + 0.5;
    g.moveTo(0, y);
    g.lineTo(L.w, y);
    g.stroke();
    if (spec.noVolume) {
      g.fillStyle = chart.colour("--dim");
      g.font = `11px ${chart.colour("--ui") || "sans-serif"}`;
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText(t("This instrument has no volume over this stretch"), L.plotW / 2, (pane.band + pane.bandBottom) / 2);
    } else {
      paintSpec(chart, g, L, pane, spec);
    }
    g.fillStyle = chart.colour("--faint");
    g.font = chart._figuresFont(10);
    g.textAlign = "left";
    g.textBaseline = "top";
    g.fillText(spec.label, 6, pane.band + 4);
    g.restore();
  }
}

// One drawing (cut to the shown rows) in a pane: band, levels, histogram,
// lines, dots, clipped to the plot and to the pane's range widened by the
// room above and below it.
export function paintSpec(chart, g, L, pane, spec) {
  const x = (j) => chart.xOfIndex(L.first + j);
  const y = (v) => chart.yOfPrice(v, pane);
  g.save();
  g.beginPath();
  g.rect(0, pane.top - PAD_TOP, L.plotW, pane.bottom - pane.top + PAD_TOP + PAD_BOTTOM);
  g.clip();
  if (spec.band) paintBand(chart, g, spec.band, x, y);
  for (const level of spec.levels ?? []) {
    if (!Number.isFinite(level.value)) continue;
    const at = Math.round(y(level.value)) + 0.5;
    g.strokeStyle = level.colour || chart.colour("--faint");
    g.lineWidth = 1;
    g.setLineDash([3, 3]);
    g.beginPath();
    g.moveTo(0, at);
    g.lineTo(L.plotW, at);
    g.stroke();
  }
  g.setLineDash([]);
  if (spec.bars) {
    const w = Math.max(1, 0.6 * L.slot);
    const zero = y(0);
    spec.bars.values.forEach((v, j) => {
      if (!Number.isFinite(v)) return;
      const top = y(v);
      const height = Math.max(1, Math.abs(top - zero));
      g.fillStyle = v >= 0 ? HIST_UP : HIST_DOWN;
      g.fillRect(x(j) - w / 2, v >= 0 ? zero - height : zero, w, height);
    });
  }
  for (const line of spec.lines ?? []) paintSeries(chart, g, line, x, y);
  for (const dots of spec.dots ?? []) {
    const r = Math.max(1, Math.min(Number.isFinite(dots.size) ? dots.size : 1.6, 0.3 * L.slot));
    const perRow = Array.isArray(dots.colour);
    if (!perRow) g.fillStyle = dots.colour || SWATCH_DEFAULT;
    dots.values.forEach((v, j) => {
      if (!Number.isFinite(v)) return;
      if (perRow) {
        if (!dots.colour[j]) return;
        g.fillStyle = dots.colour[j];
      }
      g.beginPath();
      g.arc(x(j), y(v), r, 0, 2 * Math.PI);
      g.fill();
    });
  }
  g.restore();
}

// The band filled between its edges, one shape per run of rows where both
// edges have values.
export function paintBand(chart, g, band, x, y) {
  g.fillStyle = band.colour || BAND_FILL;
  const n = Math.min(band.upper.length, band.lower.length);
  const has = (j) => Number.isFinite(band.upper[j]) && Number.isFinite(band.lower[j]);
  for (let j = 0; j < n; j++) {
    if (!has(j)) continue;
    let last = j;
    while (last + 1 < n && has(last + 1)) last++;
    g.beginPath();
    for (let k = j; k <= last; k++) g.lineTo(x(k), y(band.upper[k]));
    for (let k = last; k >= j; k--) g.lineTo(x(k), y(band.lower[k]));
    g.closePath();
    g.fill();
    j = last;
  }
}

// A line broken at missing values; with a colour per row, each segment in
// the colour of its right end, a segment without one left out.
export function paintSeries(chart, g, line, x, y) {
  const values = line.values;
  g.lineWidth = Number.isFinite(line.width) ? line.width : 1.2;
  g.setLineDash(Array.isArray(line.dash) ? line.dash : []);
  g.lineJoin = "round";
  if (Array.isArray(line.colour)) {
    for (let j = 1; j < values.length; j++) {
      const colour = line.colour[j];
      if (!colour || !Number.isFinite(values[j - 1]) || !Number.isFinite(values[j])) continue;
      g.strokeStyle = colour;
      g.beginPath();
      g.moveTo(x(j - 1), y(values[j - 1]));
      g.lineTo(x(j), y(values[j]));
      g.stroke();
    }
  } else {
    g.strokeStyle = line.colour || SWATCH_DEFAULT;
    g.beginPath();
    traceSeries(g, values, x, y);
    g.stroke();
  }
  g.setLineDash([]);
}
