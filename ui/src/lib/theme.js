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

// A switch the user asked for: only the canvas fades (its 0.25 s colour
// transition); every other element takes the new colours at once, so the
// switch is one restyle of the page and not a transition on each card,
// button and row. The root's class holds the other transitions off until
// the new colours are computed.
export function switch_theme(doc, theme) {
  const root = doc.documentElement;
  root.classList.add("theme-switching");
  apply_theme(doc, theme);
  doc.defaultView?.getComputedStyle(doc.body ?? root).color;
  root.classList.remove("theme-switching");
}

export function other_theme(theme) {
  return theme === "dark" ? "light" : "dark";
}
