// The settings view's pure pieces: cache sizes in the binary units with no
// grouping and the language's decimal sign, the progress of an update
// download, and when the update banner shows.
import { fill_placeholder } from "../i18n/placeholders.js";
import { find_language } from "../i18n/languages.js";

const cache_units = ["B", "KB", "MB", "GB", "TB"];
const cache_formatters = new Map();

// At most two decimals, written with the decimal sign of the interface's
// language ("1.5 KB", "1,5 KB"): the sizes stand beside the other views'.
export function format_cache_size(bytes, language = "en") {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return "0 B";
  const i = Math.min(cache_units.length - 1, Math.floor(Math.log(value) / Math.log(1024)));
  const scaled = Math.round((value / 1024 ** i) * 100) / 100;
  const locale = find_language(language).bcp47;
  let formatter = cache_formatters.get(locale);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, { maximumFractionDigits: 2, useGrouping: false });
    cache_formatters.set(locale, formatter);
  }
  return `${formatter.format(scaled)} ${cache_units[i]}`;
}

// The bar shows this share while the size of the download is unknown.
const indeterminate_progress = 0.08;

export function progress_percent(progress) {
  return Math.round((progress ?? indeterminate_progress) * 100);
}

export function progress_text(state, texts, language) {
  if (state.status === "ready") return texts.relaunching;
  if (state.progress === null || state.progress === undefined) return texts.downloadingIndeterminate;
  const percent = new Intl.NumberFormat(find_language(language).bcp47, {
    style: "percent",
    maximumFractionDigits: 0,
  }).format(state.progress);
  return fill_placeholder(texts.downloading, "percent", percent);
}

export function is_banner_visible(state, dismissed_version) {
  if (!state.availableVersion || state.availableVersion === dismissed_version) return false;
  return ["available", "downloading", "ready"].includes(state.status);
}

// The category's name by its id; an unknown id keeps the record's own name.
const category_keys = {
  thumbnails: "categoryThumbnails",
  wallpapers: "categoryWallpapers",
  crash_reports: "categoryCrashReports",
  scratch: "categoryScratch",
  logs: "categoryLogs",
  kept_orders: "categoryKeptOrders",
};

export function category_name(category, texts) {
  const key = category_keys[category.id];
  return key ? texts[key] : category.name;
}

// The download's progress after one event of the installation.
export function apply_download_event(progress, event) {
  const name = event?.event;
  if (name === "Started") return { total: Number(event.data?.contentLength ?? 0) || 0, received: 0, fraction: null };
  if (name === "Progress") {
    const received = progress.received + (Number(event.data?.chunkLength) || 0);
    return { ...progress, received, fraction: progress.total > 0 ? Math.min(1, received / progress.total) : null };
  }
  if (name === "Finished") return { ...progress, fraction: 1, finished: true };
  return progress;
}
