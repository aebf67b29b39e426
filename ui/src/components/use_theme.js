// The theme state of the application shell. The theme is applied to the
// document and stored whenever it is set, at start included.
import { useCallback, useEffect, useState } from "react";
import { browser_storage, write_theme } from "../lib/preferences.js";
import { apply_theme, initial_theme, other_theme } from "../lib/theme.js";

export function use_theme() {
  const [theme, set_theme] = useState(() => initial_theme(browser_storage(), window));

  useEffect(() => {
    apply_theme(document, theme);
    write_theme(browser_storage(), theme);
  }, [theme]);

  const toggle_theme = useCallback(() => set_theme((current) => other_theme(current)), []);
  return { theme, set_theme, toggle_theme };
}
