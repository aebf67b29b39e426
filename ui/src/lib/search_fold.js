// The one rule by which every search of the page compares texts, the rule of
// the backend's search_fold (the files search), so that a filter of the page
// and a search of the backend give one answer.
//
// Unicode's full lower-case mapping (String.prototype.toLowerCase is the root
// locale's, as ICU's there: "İ" becomes "i" and U+0307, a final capital sigma
// "ς"), then without U+0307 and with the dotless "ı" as "i". So a search
// ignores case by Unicode's rules and also Turkish's, whatever the interface
// language: "istanbul", "İSTANBUL" and "ıstanbul" are one text, as are
// "ISPARTA" and "ısparta". It is a lower-casing, not a case folding: "ß" and
// "ss" stay two texts, and nothing is normalised ("é" and "e" with U+0301
// differ).
export function search_fold(value) {
  const lowered = lower_case(value);
  return lowered.replace(/\u0307/g, "").replace(/\u0131/g, "i");
}

// Whether the folded `value` contains `folded_query` (already folded).
export function folded_includes(value, folded_query) {
  return search_fold(value).includes(folded_query);
}

// Whether any of `fields` (texts, or missing) contains `query` by the fold;
// an empty query is in every list of fields.
export function search_matches(query, fields) {
  const folded_query = search_fold(query);
  if (folded_query === "") return true;
  return fields.some((field) => folded_includes(field, folded_query));
}

// Unicode's lower case of `value` (missing is ""), for texts matched against
// fixed words and identifiers rather than searched: the error keywords, the
// names and serials that tie a backup to a device. Searches use search_fold.
export function lower_case(value) {
  return (value === null || value === undefined ? "" : String(value)).toLowerCase();
}
