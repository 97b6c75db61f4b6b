// The layout of the report in the dock. Each card's rows are spread over as
// many columns as the report's height needs; then the cards and the equity
// curve are laid out in pages as wide as the report: side by side, two short
// cards stacked one over the other where that saves a page, the curve taking
// what width is left. Where one page does not hold them all at the usual
// type, a snugger one is tried; what still does not fit goes on further pages
// the report scrolls sideways to, a page at a time (the wheel turns them), so
// no card is ever cut by the curve, the report's side or the dock's foot;
// the dock's head then says which page shows of how many, with buttons that
// turn them. The full dock lets the cards wrap onto further lines beside the
// curve instead.

import { t } from "../core/i18n.js";
import { faNum, ltr } from "../core/fmt.js";

// The styles of the report tried in turn, as classes of `.report`.
const STYLES = ["", "rsnug"];

const PAGES_SAID = Object.freeze({ back: "Previous page", on: "Next page" });

// A few tenths of a pixel of rounding never push a card to the next page.
const SLACK = 0.5;

// Spreads each card's rows over columns so that the whole card stands within
// `room` pixels of height.
function spreadRows(cards, room) {
  if (room <= 0) return;
  for (const grid of cards.querySelectorAll(".rgrid")) {
    const rows = grid.children.length;
    const first = grid.firstElementChild;
    if (!rows || !first) continue;
    const card = grid.closest(".rcard");
    // fractions of a pixel counted: rounded heights let a card outgrow the room
    const tall = (el) => el.getBoundingClientRect().height;
    const frame = tall(card) - tall(grid);
    const gap = parseFloat(getComputedStyle(grid).rowGap) || 0;
    const fit = Math.max(1, Math.floor((room - frame + gap) / (tall(first) + gap)));
    const want = String(Math.min(rows, fit));
    if (grid.style.getPropertyValue("--rrows").trim() !== want) grid.style.setProperty("--rrows", want);
  }
}

// Pages of slots for items of the given sizes ([width, height] each), the
// curve last at its least width: a slot holds one item, or with `stack` as
// many consecutive ones as stand one over the other within the height.
export function planPages(sizes, { width, height, gap, stackGap, curve, stack }) {
  const slots = [];
  sizes.forEach(([w, h], i) => {
    const last = slots.at(-1);
    if (stack && last && last.h + stackGap + h <= height + SLACK) {
      last.items.push(i);
      last.h += stackGap + h;
      last.w = Math.max(last.w, w);
    } else slots.push({ items: [i], w, h });
  });
  if (curve !== null) slots.push({ items: ["curve"], w: curve, h: 0 });
  const pages = [];
  for (const slot of slots) {
    const page = pages.at(-1);
    if (page && page.w + gap + slot.w <= width + SLACK) {
      page.slots.push(slot);
      page.w += gap + slot.w;
    } else pages.push({ slots: [slot], w: slot.w });
  }
  return pages.map((p) => p.slots.map((s) => s.items));
}

const px = (el, name) => parseFloat(getComputedStyle(el).getPropertyValue(name)) || 0;

// Lays out the report's cards and curve in `style`, all in one row, with
// `less` pixels of the report's height kept for a scroll bar, and plans its
// pages: the fewest, then the most cards in the first; with no stacked cards
// where stacking gains neither.
function tryStyle(report, cards, items, curve, style, less) {
  for (const s of STYLES) if (s) report.classList.toggle(s, s === style);
  report.classList.remove("rpaged");
  cards.replaceChildren(...items);
  if (curve) report.append(curve);
  const height = report.clientHeight - less;
  spreadRows(cards, height);
  const sizes = items.map((el) => {
    const r = el.getBoundingClientRect();
    return [r.width, r.height];
  });
  const opts = {
    width: report.clientWidth,
    height,
    gap: px(report, "--rgap"),
    stackGap: px(report, "--rstack"),
    curve: curve ? px(curve, "min-width") : null,
  };
  const flat = planPages(sizes, { ...opts, stack: false });
  if (flat.length === 1) return flat;
  const stacked = planPages(sizes, { ...opts, stack: true });
  const first = (pages) => pages[0].flat().length;
  return stacked.length < flat.length || (stacked.length === flat.length && first(stacked) > first(flat)) ? stacked : flat;
}

// Turns the report's pages by `by` (1 onward, -1 back).
function turn(cards, by) {
  const onward = getComputedStyle(cards).direction === "rtl" ? -1 : 1;
  cards.scrollBy({ left: Math.sign(by) * onward * cards.clientWidth, behavior: "smooth" });
}

// Over pages, the wheel turns them: a mouse has no sideways wheel.
function turnPages(event) {
  const cards = event.currentTarget;
  if (!cards.closest(".report.rpaged") || cards.scrollWidth <= cards.clientWidth + 1) return;
  if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
  event.preventDefault();
  turn(cards, event.deltaY);
}
const turning = new WeakSet();

// The report's pages in the dock's head: "1 / 2" between a button back and
// one onward. The style sheet shows it only while the statistics tab shows a
// report of more than one page (`data-pages` on the report).
let pagedCards = null;
function pageShown(cards) {
  const count = cards.querySelectorAll(":scope > .rpage").length;
  const at = Math.min(count, Math.round(Math.abs(cards.scrollLeft) / Math.max(1, cards.clientWidth)) + 1);
  return { at, count };
}
function showPage() {
  const el = globalThis.document?.getElementById("reportPages");
  if (!el || !pagedCards?.isConnected) return;
  const { at, count } = pageShown(pagedCards);
  el.querySelector(".rpagesat").textContent = ltr(`${faNum(at)} / ${faNum(count)}`);
  el.querySelector("[data-turn='-1']").disabled = at <= 1;
  el.querySelector("[data-turn='1']").disabled = at >= count;
}
function pager(doc, cards, count) {
  const report = cards.closest(".report");
  if (count > 1) report.dataset.pages = String(count);
  else delete report.dataset.pages;
  const head = doc.getElementById("dockHead");
  if (!head || count <= 1) return;
  let el = doc.getElementById("reportPages");
  if (!el) {
    el = doc.createElement("div");
    el.id = "reportPages";
    el.className = "rpages";
    const button = (by, mark, said) => {
      const b = doc.createElement("button");
      b.type = "button";
      b.className = "x";
      b.dataset.turn = String(by);
      b.textContent = mark;
      b.title = t(said);
      b.setAttribute("aria-label", t(said));
      b.addEventListener("click", () => {
        if (pagedCards?.isConnected) turn(pagedCards, by);
      });
      return b;
    };
    const at = doc.createElement("span");
    at.className = "rpagesat";
    // (the style sheet turns the marks in a right-to-left page)
    el.append(button(-1, "\u2039", PAGES_SAID.back), at, button(1, "\u203A", PAGES_SAID.on));
    head.insertBefore(el, head.querySelector(".spacer")?.nextSibling ?? null);
  }
  pagedCards = cards;
  if (!turning.has(cards)) {
    turning.add(cards);
    cards.addEventListener("wheel", turnPages, { passive: false });
    cards.addEventListener("scroll", showPage, { passive: true });
  }
  showPage();
}

function element(doc, cls, children) {
  const el = doc.createElement("div");
  el.className = cls;
  el.append(...children);
  return el;
}

// Lays the report out within the dock (see the top of this module); again
// only when the report's size or its cards' changed.
export function fitReport(box) {
  const report = box?.querySelector(".report");
  const cards = report?.querySelector(".rcards");
  if (!cards) return;
  const doc = report.ownerDocument;
  const curve = report.querySelector("canvas.rcurve");
  const items = [...cards.querySelectorAll(".rcard, .rnote")];
  const full = doc.body.classList.contains("dock-full");
  // The report's size and its cards': a card grown since (its type loaded,
  // say) asks for a new layout as much as a resized dock does.
  const size = () => [full ? "full" : "dock", report.clientWidth, report.clientHeight, ...items.map((el) => `${el.offsetWidth}x${el.offsetHeight}`)].join(" ");
  // a shut dock has no room to lay anything out in
  if (report.clientWidth <= 0 || report.clientHeight <= 0 || report.dataset.fitted === size()) return;
  if (full) {
    tryStyle(report, cards, items, curve, "", 0);
    pager(doc, cards, 1);
    report.dataset.fitted = size();
    return;
  }
  const pick = (i) => (i === "curve" ? curve : items[i]);
  // A scroll bar that takes room (pages beyond the first) leaves the cards
  // that much less height: then they are laid out once more within it.
  let less = 0;
  for (let round = 0; round < 2; round++) {
    let best = null;
    let bestStyle = "";
    let tried = null;
    for (const style of STYLES) {
      const pages = tryStyle(report, cards, items, curve, style, less);
      tried = style;
      if (!best || pages.length < best.length) {
        best = pages;
        bestStyle = style;
      }
      if (best.length === 1) break;
    }
    if (tried !== bestStyle) tryStyle(report, cards, items, curve, bestStyle, less);
    report.classList.add("rpaged");
    cards.replaceChildren(...best.map((page) => element(doc, "rpage", page.map((slot) => (slot.length > 1 ? element(doc, "rslot", slot.map(pick)) : pick(slot[0]))))));
    pager(doc, cards, best.length);
    const bar = cards.offsetHeight - cards.clientHeight;
    if (bar <= less) break;
    less = bar;
  }
  report.dataset.fitted = size();
}
