// A virtual list of message rows inside a scrolling area: only the rows that
// meet the viewport are in the page, between two spacers that stand for the
// rest. Rows start at an estimated height and keep their measured one once
// laid out; the rendered rows always follow the scroll offset, wherever a
// wheel, a scrollbar drag, a key or a jump puts it, so the pane is never
// blank. A new `resetKey` (another chat, filter or query) forgets the
// measures and starts at the newest row.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { row_at, row_offsets, rows_in_view } from "../../lib/virtual_rows.js";

const margin = 900;

export function use_virtual_rows({ count, resetKey, estimate }) {
  const area_ref = useRef(null);
  const rows_ref = useRef(null);
  const heights_ref = useRef(new Map());
  const key_ref = useRef(undefined);
  // Stay at the newest row while the reader has not moved away from it.
  const pinned_ref = useRef(true);
  // The row under the top of the viewport and how far into it the viewport
  // starts, so that corrected heights above it do not move what is read.
  const anchor_ref = useRef(null);
  const [version, set_version] = useState(0);
  const [view, set_view] = useState({ top: 0, visible: 800 });

  if (key_ref.current !== resetKey) {
    key_ref.current = resetKey;
    heights_ref.current = new Map();
    pinned_ref.current = true;
    anchor_ref.current = null;
  }

  const offsets = useMemo(
    () => row_offsets(count, (i) => heights_ref.current.get(i) ?? estimate(i)),
    [count, estimate, version, resetKey], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const range = pinned_ref.current && count > 0 ? rows_in_view(offsets, offsets[count] - view.visible, view.visible, margin) : rows_in_view(offsets, view.top, view.visible, margin);

  // The scroll offset inside the rows' box (the area may hold a header above).
  const rows_top = () => (rows_ref.current ? rows_ref.current.offsetTop : 0);

  const on_scroll = useCallback(() => {
    const area = area_ref.current;
    if (!area) return;
    pinned_ref.current = area.scrollHeight - (area.scrollTop + area.clientHeight) < 2;
    const top = Math.max(0, area.scrollTop - rows_top());
    set_view((old) => (old.top === top && old.visible === area.clientHeight ? old : { top, visible: area.clientHeight }));
  }, []);

  useLayoutEffect(() => {
    const area = area_ref.current;
    const rows = rows_ref.current;
    if (!area || !rows) return;
    // A correction measured in the pass before: the spacers now match it.
    if (pinned_ref.current) area.scrollTop = area.scrollHeight;
    else if (anchor_ref.current) {
      const { index, into } = anchor_ref.current;
      if (index < count) area.scrollTop = offsets[index] + into + rows_top();
    }
    anchor_ref.current = null;

    let changed = false;
    for (const node of rows.children) {
      const index = Number(node.dataset.index);
      if (!Number.isInteger(index)) continue;
      const height = node.getBoundingClientRect().height;
      if (Math.abs((heights_ref.current.get(index) ?? -1) - height) > 0.5) {
        heights_ref.current.set(index, height);
        changed = true;
      }
    }
    const top = Math.max(0, area.scrollTop - rows_top());
    if (changed) {
      const index = row_at(offsets, top);
      anchor_ref.current = { index, into: top - offsets[index] };
      set_version((v) => v + 1);
    }
    if (top !== view.top || area.clientHeight !== view.visible) set_view({ top, visible: area.clientHeight });
  });

  // Media that loads, a window that resizes: the rows are measured again.
  useLayoutEffect(() => {
    const rows = rows_ref.current;
    if (!rows || typeof ResizeObserver !== "function") return undefined;
    const observer = new ResizeObserver(() => set_version((v) => v + 1));
    observer.observe(rows);
    return () => observer.disconnect();
  }, [resetKey]);

  // Brings row `index` into view (a search hit, a date).
  const scroll_to_row = useCallback(
    (index) => {
      const area = area_ref.current;
      if (!area || index < 0 || index >= count) return;
      pinned_ref.current = false;
      anchor_ref.current = { index, into: 0 };
      area.scrollTop = offsets[index] + rows_top();
      set_version((v) => v + 1);
    },
    [count, offsets],
  );

  return {
    area_ref,
    rows_ref,
    on_scroll,
    start: range.start,
    end: range.end,
    before: count > 0 ? offsets[range.start] : 0,
    after: count > 0 ? offsets[count] - offsets[range.end] : 0,
    scroll_to_row,
  };
}
