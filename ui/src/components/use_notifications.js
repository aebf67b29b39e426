// The shell's toast and activity history as React state. The store lives for
// the life of the component that calls this hook (the application shell).
import { useEffect, useRef, useSyncExternalStore } from "react";
import { open_path, reveal_item_in_dir } from "../bridge/index.js";
import { create_notifications } from "../lib/notifications.js";

export function use_notifications(language) {
  // Read by the store when an error toast is classified, so it always sees
  // the language of the latest render.
  const language_ref = useRef(language);
  language_ref.current = language;

  const store_ref = useRef(null);
  store_ref.current ??= create_notifications({
    get_language: () => language_ref.current,
    reveal_item_in_dir,
    open_path,
  });
  const store = store_ref.current;
  const state = useSyncExternalStore(store.subscribe, store.get_snapshot);

  // A toast's text is in the language it was shown in: a switch of language
  // takes it away rather than leave a sentence of the other language.
  const shown_language = useRef(language);
  useEffect(() => {
    if (shown_language.current === language) return;
    shown_language.current = language;
    store.dismiss_toast();
  }, [language, store]);

  return {
    toast: state.toast,
    activities: state.activities,
    show_toast: store.show_toast,
    dismiss_toast: store.dismiss_toast,
    record_activity: store.record_activity,
    clear_activities: store.clear_activities,
    reveal_in_finder: store.reveal_in_finder,
  };
}
