// The dictionaries by language code. A code without a dictionary reads the
// Turkish one, as every language lookup of the UI does.
import { en } from "./en.js";
import { tr } from "./tr.js";

export const dictionaries = Object.freeze({ tr, en });

export function dictionary_for(language) {
  return Object.hasOwn(dictionaries, language) ? dictionaries[language] : dictionaries.tr;
}
