// The report's pages planned from the sizes of its cards: what fits beside
// the curve stays on the first page, a card that does not goes whole to the
// next, and short cards stack only within the report's height.
import { test } from "node:test";
import assert from "node:assert/strict";
import { planPages } from "../../web/trade/reportfit.js";

const room = { width: 1000, height: 150, gap: 10, stackGap: 6, curve: 140 };

test("pages of cards and the curve, side by side or stacked", () => {
  // [what, sizes, options, pages]
  const cases = [
    ["all fit beside the curve", [[300, 140], [300, 140], [200, 70]], {}, [[[0], [1], [2], ["curve"]]]],
    ["exactly the width, to a rounding", [[420, 140], [420.4, 140]], {}, [[[0], [1], ["curve"]]]],
    ["the curve's least width does not fit: it goes on", [[430, 140], [430, 140]], {}, [[[0], [1]], [["curve"]]]],
    ["a card that does not fit goes whole to the next page", [[400, 140], [400, 140], [300, 70]], {}, [[[0], [1]], [[2], ["curve"]]]],
    ["short cards stack within the height", [[400, 140], [300, 70], [300, 70], [120, 140]], { stack: true }, [[[0], [1, 2], [3], ["curve"]]]],
    ["one short card too many stands beside", [[300, 50], [250, 50], [300, 50]], { stack: true, height: 110 }, [[[0, 1], [2], ["curve"]]]],
    ["no stacking unless asked", [[300, 70], [300, 70]], {}, [[[0], [1], ["curve"]]]],
    // a stack is as wide as its widest card, not the first, nor the last one stacked
    ["a stack counts its wider second card", [[200, 70], [400, 70], [390, 140]], { stack: true, width: 900 }, [[[0, 1], [2]], [["curve"]]]],
    ["a stack counts its wider first card", [[400, 70], [200, 70], [390, 140]], { stack: true, width: 900 }, [[[0, 1], [2]], [["curve"]]]],
    ["without a curve", [[600, 140], [600, 140]], { curve: null }, [[[0]], [[1]]]],
  ];
  for (const [what, sizes, options, pages] of cases) assert.deepEqual(planPages(sizes, { ...room, ...options }), pages, what);
});
