// A virtual list of message rows inside a scrolling area: only the rows that
// meet the viewport are in the page, between two spacers that stand for the
// rest. Rows start at an estimated height and keep their measured one once
// laid out; the rendered rows always follow the scroll offset, wherever a
// wheel, a scrollbar drag, a key or a jump puts it, so the pane is never
// blank. A new `resetKey` (another chat, filter or query) forgets the
// measures and starts at the newest row.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { row_at, row_offsets, rows_in_view } from "../../lib/virtual_rows.js";

const margin = 900;
// A browser lays out some 33 million pixels at most: a list taller than this
// (a chat of a million messages) scrolls through a box of this height, the
// scrollbar in proportion, a wheel or a key one to one.
const scroll_cap = 16000000;
// A scroll within this long after a wheel or a key is a step, not a drag.
const step_ms = 250;
// Layout passes that may follow one another before the page paints. Each
// pass measures the rows it laid out and may correct heights or the offset,
// which asks for another; a fast wheel through rows whose windows arrive
// meanwhile could chain them past React's limit of nested updates (and blank
// the page). Beyond this many the next pass waits for the next frame.
const passes_per_frame = 8;

// The rows' heights (estimated, or measured once laid out) and their
// offsets, in typed arrays: a measure corrects the offsets from its row on,
// one pass of additions, where recomputing every row's estimate at each
// correction cost a long chat a frame's time many times over.
function sizes_of(count, estimate) {
  const heights = new Float64Array(count);
  for (let i = 0; i < count; i += 1) heights[i] = estimate(i);
  return { heights, offsets: row_offsets(count, (i) => heights[i]) };
}

function correct_offsets(sizes, from) {
  const { heights, offsets } = sizes;
  for (let i = from; i < heights.length; i += 1) offsets[i + 1] = offsets[i] + heights[i];
}

export function use_virtual_rows({ count, resetKey, estimate }) {
  const area_ref = useRef(null);
  const rows_ref = useRef(null);
  const sizes_ref = useRef(null);
  const key_ref = useRef(undefined);
  // Stay at the newest row while the reader has not moved away from it.
  const pinned_ref = useRef(true);
  // The row under the top of the viewport and how far into it the viewport
  // starts, so that corrected heights above it do not move what is read.
  const anchor_ref = useRef(null);
  const [, set_version] = useState(0);
  const [view, set_view] = useState({ top: 0, visible: 800 });
  // In a box scaled down (scroll_cap): where the viewport's top lies in the
  // rows, the scroll offset that stands for it, and the last wheel or key.
  const content_ref = useRef(0);
  const placed_ref = useRef(null);
  const step_at_ref = useRef(-Infinity);
  // Where the last pass put the scroll offset to stay at the newest row, the
  // rows' box height then, and the reader's last wheel, key or press.
  const bottom_ref = useRef(null);
  const bottom_height_ref = useRef(0);
  const input_at_ref = useRef(-Infinity);
  // Passes since the last frame, and the frame that will run the one put off.
  const passes_ref = useRef(0);
  const frame_ref = useRef(null);

  if (key_ref.current !== resetKey) {
    key_ref.current = resetKey;
    sizes_ref.current = null;
    pinned_ref.current = true;
    anchor_ref.current = null;
    content_ref.current = 0;
    placed_ref.current = null;
    bottom_ref.current = null;
  }
  // The same key with other rows (the list was read again): measured anew.
  if (!sizes_ref.current || sizes_ref.current.count !== count || sizes_ref.current.estimate !== estimate)
    sizes_ref.current = { count, estimate, ...sizes_of(count, estimate) };
  const sizes = sizes_ref.current;
  const { offsets } = sizes;
  const full = count > 0 ? offsets[count] : 0;
  // Decided once for the rows: a box that switched while measures correct
  // the height would move what is read.
  if (sizes.scaled === undefined) sizes.scaled = full > scroll_cap;
  const scaled = sizes.scaled;
  // The viewport's top runs over [0, full - visible] in the rows and over
  // [0, scroll_cap - visible] in the box: the scale maps one range onto the
  // other, so that the newest rows lie at the box's end. (Rows over box
  // heights alone put them past it: near the end a step asked for a scroll
  // offset the box clamps, and each pass stepped again by the difference.)
  const scale = scaled ? Math.max(1, (full - view.visible) / Math.max(1, scroll_cap - view.visible)) : 1;
  const scale_ref = useRef(scale);
  scale_ref.current = scale;
  const scaled_ref = useRef(scaled);
  scaled_ref.current = scaled;
  const full_ref = useRef(full);
  full_ref.current = full;
  const range = pinned_ref.current && count > 0 ? rows_in_view(offsets, offsets[count] - view.visible, view.visible, margin) : rows_in_view(offsets, view.top, view.visible, margin);

  // The offset moved off the newest row while the rows' box changed height and
  // the reader gave no input: the browser's doing (a clamp as rows shrank, its
  // own anchoring), not the reader's, who is still at the newest row.
  const drifted = (area) =>
    bottom_ref.current !== null && area.scrollHeight !== bottom_height_ref.current && performance.now() - input_at_ref.current > step_ms;

  // The scroll offset inside the rows' box (the area may hold a header above).
  const rows_top = () => (rows_ref.current ? rows_ref.current.offsetTop : 0);

  // The viewport's top in the rows; in a scaled box, what on_scroll made of
  // the scroll offset.
  const content_top = (area) => (scaled_ref.current ? content_ref.current : Math.max(0, area.scrollTop - rows_top()));
  // Puts the viewport's top at `y` in the rows.
  const scroll_to_content = (area, y) => {
    if (scaled_ref.current) {
      content_ref.current = Math.max(0, y);
      placed_ref.current = content_ref.current / scale_ref.current;
      area.scrollTop = placed_ref.current + rows_top();
    } else area.scrollTop = y + rows_top();
  };

  const on_scroll = useCallback(() => {
    const area = area_ref.current;
    if (!area) return;
    const at_bottom = area.scrollHeight - (area.scrollTop + area.clientHeight) < 2;
    // The echo of the offset a pass set to hold the newest row, arriving
    // after the rows grew again (a late measure, a header that wrapped): the
    // reader did not move, and the next pass holds the newest row anew.
    const echo = pinned_ref.current && bottom_ref.current !== null && (Math.abs(area.scrollTop - bottom_ref.current) <= 2 || drifted(area));
    pinned_ref.current = at_bottom || echo;
    if (echo && !at_bottom) set_version((v) => v + 1);
    let top = Math.max(0, area.scrollTop - rows_top());
    if (scaled_ref.current) {
      const placed = placed_ref.current;
      const k = scale_ref.current;
      if (placed !== null && Math.abs(top - placed) < 1) top = content_ref.current;
      else if (placed !== null && performance.now() - step_at_ref.current < step_ms) {
        // A wheel notch or a key moves the rows by its own length; the
        // scrollbar follows in proportion.
        content_ref.current = Math.max(0, content_ref.current + (top - placed));
        placed_ref.current = content_ref.current / k;
        area.scrollTop = placed_ref.current + rows_top();
        top = content_ref.current;
      } else {
        // A drag or a jump: the rows in proportion to the scrollbar.
        content_ref.current = pinned_ref.current ? Math.max(0, full_ref.current - area.clientHeight) : top * k;
        placed_ref.current = top;
        top = content_ref.current;
      }
    }
    set_view((old) => (old.top === top && old.visible === area.clientHeight ? old : { top, visible: area.clientHeight }));
  }, []);

  useLayoutEffect(() => {
    const area = area_ref.current;
    if (!area) return undefined;
    const stepped = () => {
      step_at_ref.current = performance.now();
      input_at_ref.current = step_at_ref.current;
    };
    const pressed = () => {
      input_at_ref.current = performance.now();
    };
    area.addEventListener("wheel", stepped, { passive: true });
    area.addEventListener("keydown", stepped);
    area.addEventListener("pointerdown", pressed, { passive: true });
    return () => {
      area.removeEventListener("wheel", stepped);
      area.removeEventListener("keydown", stepped);
      area.removeEventListener("pointerdown", pressed);
    };
  });

  useLayoutEffect(() => {
    const area = area_ref.current;
    const rows = rows_ref.current;
    if (!area || !rows) return;
    passes_ref.current += 1;
    if (passes_ref.current === 1) requestAnimationFrame(() => (passes_ref.current = 0));
    if (passes_ref.current > passes_per_frame) {
      // This pass's measures and corrections are made in the next frame's.
      if (frame_ref.current === null)
        frame_ref.current = requestAnimationFrame(() => {
          frame_ref.current = null;
          set_version((v) => v + 1);
        });
      return;
    }
    // A reader who moved the scroll offset since the last pass (a jump, a
    // drag) before its scroll event came: taken in now, so that this pass
    // neither holds the newest row nor puts back the place left.
    const left_bottom = bottom_ref.current !== null && Math.abs(area.scrollTop - bottom_ref.current) > 2 && !drifted(area);
    const moved = scaled && placed_ref.current !== null && Math.abs(Math.max(0, area.scrollTop - rows_top()) - placed_ref.current) >= 1;
    if ((pinned_ref.current && left_bottom && area.scrollHeight - (area.scrollTop + area.clientHeight) >= 2) || (moved && !pinned_ref.current)) {
      bottom_ref.current = null;
      on_scroll();
    }
    // A correction measured in the pass before: the spacers now match it.
    if (pinned_ref.current) {
      area.scrollTop = area.scrollHeight;
      if (scaled) {
        content_ref.current = Math.max(0, full - area.clientHeight);
        placed_ref.current = Math.max(0, area.scrollTop - rows_top());
      }
      bottom_ref.current = area.scrollTop;
      bottom_height_ref.current = area.scrollHeight;
    } else if (anchor_ref.current) {
      const { index, into } = anchor_ref.current;
      if (index < count) scroll_to_content(area, offsets[index] + into);
    }
    anchor_ref.current = null;

    let first_changed = -1;
    for (const node of rows.children) {
      const index = Number(node.dataset.index);
      if (!Number.isInteger(index) || index >= count) continue;
      const height = node.getBoundingClientRect().height;
      if (Math.abs(sizes.heights[index] - height) <= 0.5) continue;
      sizes.heights[index] = height;
      if (first_changed < 0 || index < first_changed) first_changed = index;
    }
    if (scaled) content_ref.current = Math.min(content_ref.current, Math.max(0, full - area.clientHeight));
    const top = content_top(area);
    if (first_changed >= 0) {
      const index = row_at(offsets, top);
      anchor_ref.current = { index, into: top - offsets[index] };
      correct_offsets(sizes, first_changed);
      set_version((v) => v + 1);
    }
    if (top !== view.top || area.clientHeight !== view.visible) set_view({ top, visible: area.clientHeight });
  });

  useLayoutEffect(
    () => () => {
      if (frame_ref.current !== null) cancelAnimationFrame(frame_ref.current);
    },
    [],
  );

  // Media that loads, a window that resizes: the rows are measured again.
  // The pane itself too: a header that wraps above it (a longer button text)
  // shortens the pane without changing a row, and the newest row held at
  // the bottom would sink below the pane's edge.
  useLayoutEffect(() => {
    const rows = rows_ref.current;
    const area = area_ref.current;
    if (!rows || typeof ResizeObserver !== "function") return undefined;
    const observer = new ResizeObserver(() => set_version((v) => v + 1));
    observer.observe(rows);
    if (area) observer.observe(area);
    return () => observer.disconnect();
  }, [resetKey]);

  // Brings row `index` into view (a search hit, a date).
  const scroll_to_row = useCallback(
    (index) => {
      const area = area_ref.current;
      if (!area || index < 0 || index >= count) return;
      pinned_ref.current = false;
      anchor_ref.current = { index, into: 0 };
      scroll_to_content(area, offsets[index]);
      set_version((v) => v + 1);
    },
    [count, offsets],
  );

  // In a scaled box the rendered rows sit where the viewport shows them: the
  // row at the viewport's top at the scroll offset that stands for it.
  let before = count > 0 ? offsets[range.start] : 0;
  let after = count > 0 ? offsets[count] - offsets[range.end] : 0;
  if (scaled) {
    const top = pinned_ref.current ? Math.max(0, full - view.visible) : Math.min(view.top, Math.max(0, full - view.visible));
    before = Math.max(0, offsets[range.start] - top + top / scale);
    after = Math.max(0, scroll_cap - before - (offsets[range.end] - offsets[range.start]));
  }
  return {
    area_ref,
    rows_ref,
    on_scroll,
    start: range.start,
    end: range.end,
    before,
    after,
    scroll_to_row,
  };
}
