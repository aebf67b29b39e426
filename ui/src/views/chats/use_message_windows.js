// The page's side of a conversation read in windows (lib/message_windows.js):
// a render whenever a window arrives, the windows near the rows in view, and
// the selection of a search or a filter, asked of the backend over the whole
// chat a moment after the last keystroke.
import { useEffect, useState } from "react";
import { MessageWindows } from "../../lib/message_windows.js";

// Rows fetched beyond those the virtual list shows, on each side.
const reach = 150;
const pause_ms = 250;

// Renders again each time a window of `windows` arrives.
export function use_window_arrivals(windows) {
  const [, set_arrivals] = useState(0);
  useEffect(() => (windows ? windows.subscribe(() => set_arrivals((n) => n + 1)) : undefined), [windows]);
}

// Fetches the windows of the rows `start` to `end` and around them.
export function use_windows_near(windows, start, end) {
  useEffect(() => {
    if (windows) windows.want(start - reach, end + reach);
  }, [windows, start, end]);
}

// The rows the view lists: the chat's windows, or those of its search and
// filter. `loading` while a selection's first window is on its way; null
// windows in a chat read at once.
export function use_window_selection(windows, query, filter) {
  const searching = Boolean(windows) && (String(query ?? "").trim() !== "" || filter !== "all");
  const key = searching ? `${query}\u0000${filter}` : null;
  const [chosen, set_chosen] = useState({ key: null, windows: null, of: null });
  useEffect(() => {
    if (!searching) return undefined;
    let live = true;
    const selection = new MessageWindows(windows.fetch, { query, filter });
    const timer = setTimeout(() => {
      selection.open({ from_end: true }).then(
        () => live && set_chosen({ key, windows: selection, of: windows }),
        (error) => {
          if (!live) return;
          selection.failure = error;
          set_chosen({ key, windows: selection, of: windows });
        },
      );
    }, pause_ms);
    return () => {
      live = false;
      clearTimeout(timer);
      selection.close();
    };
    // `key` stands for the query and the filter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [windows, key]);
  if (!windows) return { windows: null, loading: false };
  if (!searching) return { windows, loading: false };
  if (chosen.key === key && chosen.of === windows) return { windows: chosen.windows, loading: false };
  return { windows: null, loading: true };
}
