// The two languages of the UI. The first record is the fallback of every
// lookup, so an unknown code always lands on Turkish.

export const language_options = Object.freeze([
  Object.freeze({ code: "tr", bcp47: "tr-TR", nativeLabel: "Türkçe", switchToLabel: "Türkçe'ye Geç" }),
  Object.freeze({ code: "en", bcp47: "en-US", nativeLabel: "English", switchToLabel: "Switch to English" }),
]);

export function find_language(code) {
  return language_options.find((option) => option.code === code) ?? language_options[0];
}

// The other language of the pair; the language toggle switches to it.
export function other_language(code) {
  return code === "tr" ? "en" : "tr";
}
