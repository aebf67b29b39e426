// The language of the page, its dictionary and the setters, for every
// component below the provider. Outside a provider the hook answers Turkish
// with setters that do nothing.
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { dictionary_for } from "../i18n/dictionaries.js";
import { other_language } from "../i18n/languages.js";
import { browser_storage, read_language, write_language } from "../lib/preferences.js";

const outside_provider = Object.freeze({
  language: "tr",
  setLanguage: () => {},
  toggleLanguage: () => {},
  t: dictionary_for("tr"),
});

const LanguageContext = createContext(outside_provider);

function browser_language() {
  return typeof navigator === "undefined" ? "" : navigator.language;
}

export function LanguageProvider({ children }) {
  const [language, set_language_state] = useState(() => read_language(browser_storage(), browser_language()));

  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  const setLanguage = useCallback((code) => {
    set_language_state(code);
    write_language(browser_storage(), code);
  }, []);

  const toggleLanguage = useCallback(() => setLanguage(other_language(language)), [language, setLanguage]);

  const value = useMemo(
    () => ({ language, setLanguage, toggleLanguage, t: dictionary_for(language) }),
    [language, setLanguage, toggleLanguage],
  );
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function use_language() {
  return useContext(LanguageContext);
}
