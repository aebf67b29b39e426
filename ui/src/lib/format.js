// Numbers and byte sizes in the number format of a language's locale.
import { find_language } from "../i18n/languages.js";

const formatters = new Map();

function number_formatter(language, options) {
  const locale = find_language(language).bcp47;
  const key = `${locale}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter;
}

export function format_number(value, language) {
  return number_formatter(language, {}).format(value);
}

const bytes_per_kb = 1024;
const bytes_per_mb = 1024 * 1024;

// `units` is `common.units` of the current dictionary.
export function format_byte_size(bytes, language, units) {
  const formatter = number_formatter(language, { maximumFractionDigits: 1 });
  const mb = bytes / bytes_per_mb;
  if (mb >= 1024) return `${formatter.format(mb / 1024)} ${units.gb}`;
  if (mb >= 1) return `${formatter.format(mb)} ${units.mb}`;
  return `${formatter.format(bytes / bytes_per_kb)} ${units.kb}`;
}
