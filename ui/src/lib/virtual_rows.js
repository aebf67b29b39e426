// The arithmetic of a virtual list of rows of different heights: each row's
// height is its measured one when the page has laid it out, else an estimate;
// the rows to render are those that meet the viewport (plus a margin) at the
// current scroll offset, wherever that offset lands.

// offsets[i] is the top of row i, offsets[count] the height of all rows.
export function row_offsets(count, height_of) {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i] + height_of(i);
  return offsets;
}

// The row that holds the vertical position y (the last row for y past the
// end, row 0 for y above the start).
export function row_at(offsets, y) {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

// The rows [start, end) to render for a viewport of `visible` pixels at
// scroll offset `top`, with `margin` pixels more above and below.
export function rows_in_view(offsets, top, visible, margin) {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const start = row_at(offsets, Math.max(0, top - margin));
  const end = Math.min(count, row_at(offsets, top + Math.max(visible, 1) + margin) + 1);
  return { start, end: Math.max(end, start + 1) };
}

// A message row's height before it is measured: a bubble's frame and one
// line per `per_line` characters (line breaks start lines of their own), and
// a block for media. Good enough that the first guess is near, and corrected
// once the row is laid out.
// Walks the text's line breaks in place: a long chat estimates every row
// when it opens.
export function estimated_message_height(text, has_media, { frame = 58, line = 21, per_line = 52, media = 56 } = {}) {
  const value = typeof text === "string" ? text : String(text ?? "");
  let lines = 0;
  let from = 0;
  for (;;) {
    const end = value.indexOf("\n", from);
    const length = (end < 0 ? value.length : end) - from;
    lines += Math.max(1, Math.ceil(length / per_line));
    if (end < 0) break;
    from = end + 1;
  }
  return frame + line * Math.max(1, lines) + (has_media ? media : 0);
}
