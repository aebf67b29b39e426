// The colour theme: "dark" or "light", carried by the data-theme attribute of
// the document element, which the style sheet keys its tokens on.
import { read_theme } from "./preferences.js";

const light_scheme_query = "(prefers-color-scheme: light)";

function system_prefers_light(win) {
  try {
    return Boolean(win?.matchMedia?.(light_scheme_query).matches);
  } catch {
    return false;
  }
}

export function initial_theme(storage, win) {
  return read_theme(storage, system_prefers_light(win));
}

export function apply_theme(doc, theme) {
  doc.documentElement.setAttribute("data-theme", theme);
}

export function other_theme(theme) {
  return theme === "dark" ? "light" : "dark";
}
