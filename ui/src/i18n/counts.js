// Counts inside the dictionaries' sentences: written with the language's
// digit grouping ("100,000" in English, "100.000" in Turkish), and, in
// English, the noun after them in the singular for one ("1 chat"). Turkish
// keeps the noun singular after every number. A value that is not a number
// (a text the caller made) is left as it is.
import { format_number } from "../lib/format.js";

export function count_text(value, language) {
  return typeof value === "number" && Number.isFinite(value) ? format_number(value, language) : String(value ?? "");
}

// The English noun for `value` things: `one` for exactly one, else `other`.
export function noun_for(value, one, other) {
  return Number(value) === 1 ? one : other;
}

// A dictionary template with a count (`{name}` in it): the `One` form of the
// key for exactly one where the dictionary has it, the count in the
// language's digit groups.
export function fill_count(texts, key, name, count, language) {
  const value = Number(count) || 0;
  const template = value === 1 && typeof texts[`${key}One`] === "string" ? texts[`${key}One`] : texts[key];
  return String(template).split(`{${name}}`).join(format_number(value, language));
}
