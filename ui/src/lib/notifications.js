// The toast and the activity history of the page, as one small store that
// the application shell owns and hands to its views. It is plain JavaScript
// so that the timing rules can be checked without a browser; the React side
// subscribes to it (components/use_notifications.js).
import { classify_error, is_cancellation_error } from "./errors.js";

export const toast_duration_ms = 6000;
export const activity_limit = 50;

// The text an error toast shows: its classified title and message. Null for
// a cancellation, which is never shown as an error.
function error_toast_text(message, language) {
  if (is_cancellation_error(message)) return null;
  const classified = classify_error(message, language);
  if (classified.isCancelled) return null;
  return `${classified.title}: ${classified.message}`;
}

function random_base36(count, random) {
  let text = "";
  for (let i = 0; i < count; i += 1) text += Math.floor(random() * 36).toString(36);
  return text;
}

export function new_activity_id(now_ms, random = Math.random) {
  return `${now_ms}-${random_base36(5, random)}`;
}

// `clock` and `random` are injectable so that tests control time and ids.
export function create_notifications({
  get_language = () => "tr",
  reveal_item_in_dir = async () => {},
  open_path = async () => {},
  set_timer = (callback, ms) => setTimeout(callback, ms),
  now = () => Date.now(),
  random = Math.random,
} = {}) {
  let state = { toast: null, activities: [] };
  const subscribers = new Set();

  function publish(next) {
    state = next;
    for (const subscriber of subscribers) subscriber();
  }

  function show_toast(message, type = "success", path) {
    let text = message;
    if (type === "error") {
      text = error_toast_text(message, get_language());
      if (text === null) return;
    }
    const toast = { message: text, type };
    if (path !== undefined && path !== null && path !== "") toast.path = path;
    publish({ ...state, toast });
    // A timer only removes the toast it was started for: a newer toast with
    // another text outlives the timers of the ones it replaced.
    set_timer(() => {
      if (state.toast && state.toast.message === text) publish({ ...state, toast: null });
    }, toast_duration_ms);
  }

  function dismiss_toast() {
    if (state.toast) publish({ ...state, toast: null });
  }

  function record_activity(entry) {
    const id = new_activity_id(now(), random);
    const recorded = { ...entry, id, timestamp: entry.timestamp ?? new Date(now()) };
    publish({ ...state, activities: [recorded, ...state.activities].slice(0, activity_limit) });
    return id;
  }

  function clear_activities() {
    if (state.activities.length > 0) publish({ ...state, activities: [] });
  }

  // Reveals the path in the file manager; when that fails, opens the path
  // instead, and a failure of that is not reported.
  async function reveal_in_finder(path) {
    try {
      await reveal_item_in_dir([path]);
    } catch {
      try {
        await open_path(path);
      } catch {
        // Nothing more can be done from the page.
      }
    }
  }

  return {
    get_snapshot: () => state,
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
    show_toast,
    dismiss_toast,
    record_activity,
    clear_activities,
    reveal_in_finder,
  };
}
