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

// A share given in percent (87 for 87 %), written the language's way:
// "87%" in English, "%87" in Turkish.
export function format_percent(value, language, fraction_digits = 0) {
  const options = { style: "percent", maximumFractionDigits: fraction_digits };
  return number_formatter(language, options).format((Number(value) || 0) / 100);
}

const bytes_per_kb = 1024;
const bytes_per_mb = 1024 * 1024;

// A byte count the backend sent, in the language's format; the backend's own
// text only when the count is missing.
export function format_sent_size(bytes, fallback, language, units) {
  const count = Number(bytes);
  if (bytes === null || bytes === undefined || !Number.isFinite(count) || count < 0) return fallback ?? "";
  return format_byte_size(count, language, units);
}

// `units` is `common.units` of the current dictionary.
export function format_byte_size(bytes, language, units) {
  const formatter = number_formatter(language, { maximumFractionDigits: 1 });
  const mb = bytes / bytes_per_mb;
  if (mb >= 1024) return `${formatter.format(mb / 1024)} ${units.gb}`;
  if (mb >= 1) return `${formatter.format(mb)} ${units.mb}`;
  // Below a kilobyte the bytes themselves: a small file never reads "0 KB".
  if (bytes < bytes_per_kb && units.b) {
    const count = Math.max(0, Math.round(bytes));
    return `${formatter.format(count)} ${count === 1 && units.byte ? units.byte : units.b}`;
  }
  return `${formatter.format(bytes / bytes_per_kb)} ${units.kb}`;
}
