// Texts with named placeholders ("{count}", "{device}", ...) take each value
// in place of the first occurrence of its placeholder only, so a value that
// itself contains a placeholder-like word is never expanded again.
export function fill_placeholder(text, name, value) {
  return String(text).replace(`{${name}}`, () => String(value));
}
