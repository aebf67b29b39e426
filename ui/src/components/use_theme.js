// The colour theme of the page. It is one value for the whole page, kept
// here rather than in the shell's state: a switch then re-renders only what
// shows the theme (the toggle), not every view, and the document takes the
// new theme in the click itself instead of a frame later. It is stored
// whenever it is set, at start included.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { browser_storage, write_theme } from "../lib/preferences.js";
import { apply_theme, initial_theme, other_theme, switch_theme } from "../lib/theme.js";

let current = null;
const listeners = new Set();

function read_theme_now() {
  if (current === null) current = initial_theme(browser_storage(), window);
  return current;
}

function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function set_theme(theme) {
  if (theme === read_theme_now()) return;
  current = theme;
  switch_theme(document, theme);
  write_theme(browser_storage(), theme);
  for (const listener of listeners) listener();
}

// For the shell, once: applies and stores the theme the page starts with.
export function use_start_theme() {
  useEffect(() => {
    apply_theme(document, read_theme_now());
    write_theme(browser_storage(), read_theme_now());
  }, []);
}

export function use_theme() {
  const theme = useSyncExternalStore(subscribe, read_theme_now);
  const toggle_theme = useCallback(() => set_theme(other_theme(read_theme_now())), []);
  return { theme, set_theme, toggle_theme };
}
