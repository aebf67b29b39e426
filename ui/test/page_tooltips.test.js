// Where the page's tooltip box goes: inside the viewport whatever the
// pointer's place, above the pointer where below does not fit.
import assert from "node:assert/strict";
import { test } from "node:test";
import { tooltip_place } from "../src/lib/page_tooltips.js";

test("the tooltip stays inside a window of 1240 by 820", () => {
  const cases = [
    // pointer x, y, box width, height → left, top
    [100, 100, 200, 30, 112, 120],
    // At the right edge: moved left so that it ends 6 px inside.
    [1230, 100, 300, 30, 934, 120],
    // At the bottom: above the pointer.
    [100, 800, 200, 30, 112, 760],
    // In the bottom right corner: both.
    [1239, 819, 420, 60, 814, 749],
    // Wider than the window: from the left edge.
    [600, 100, 1300, 30, 6, 120],
    // Taller than the space above and below: from the top edge.
    [100, 400, 200, 900, 112, 6],
  ];
  for (const [x, y, width, height, left, top] of cases) {
    const placed = tooltip_place(x, y, width, height, 1240, 820);
    assert.deepEqual(placed, { left, top }, `${x},${y} ${width}x${height}`);
  }
});
