// Keeps a box that the page's layout places at fractions of a pixel on whole
// CSS pixels: margins of less than a pixel on each side take the fractions
// up, so a canvas that fills the box has a backing store of exactly the
// pixel ratio times its box and is drawn on the screen without scaling.
// The box must take the room its parent leaves it less its margins (a
// stretched or growing flex item, a block of automatic width).

// The margins (top, right, bottom, left) that bring a box standing at
// `rect` under the margins `had` onto whole pixels.
export function wholeMargins(rect, had = [0, 0, 0, 0]) {
  const top = rect.top - had[0];
  const right = rect.right + had[1];
  const bottom = rect.bottom + had[2];
  const left = rect.left - had[3];
  // within a hundredth of a pixel counts as whole
  const up = (v) => Math.ceil(v - 0.01);
  const down = (v) => Math.floor(v + 0.01);
  const cut = (v) => (v > 0.01 && v < 1 ? v : 0);
  return [cut(up(top) - top), cut(right - down(right)), cut(bottom - down(bottom)), cut(up(left) - left)];
}

export function keepOnWholePixels(el) {
  const win = el?.ownerDocument?.defaultView;
  if (!win || typeof el.getBoundingClientRect !== "function") return;
  let had = [0, 0, 0, 0];
  const snap = () => {
    const next = wholeMargins(el.getBoundingClientRect(), had);
    if (next.every((v, k) => Math.abs(v - had[k]) < 1e-4)) return;
    had = next;
    el.style.margin = next.map((v) => `${v}px`).join(" ");
  };
  snap();
  // The parent and the siblings set where the box stands; the box itself is
  // not watched, as the margins change its size.
  const parent = el.parentElement;
  if (parent && typeof win.ResizeObserver === "function") {
    const watch = new win.ResizeObserver(snap);
    for (const n of [parent, ...parent.children]) if (n !== el) watch.observe(n);
  }
  win.addEventListener("resize", snap);
}
