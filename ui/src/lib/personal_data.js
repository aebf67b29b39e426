// The filters and small rules of the calendar, notes, reminders, bookmarks
// and Instagram views. Records come from a backup or a data download, so
// every field may be missing or null.

import { search_matches } from "./search_fold.js";

function text(value) {
  return value === null || value === undefined ? "" : String(value);
}

// True when the query is empty or, folded, contained in one of the fields.
function matches_query(query, ...fields) {
  return search_matches(query, fields);
}

// The distinct non-empty values of a key, in order of first appearance.
export function distinct_values(records, key) {
  const seen = new Set();
  for (const record of records) {
    const value = text(record?.[key]);
    if (value !== "") seen.add(value);
  }
  return [...seen];
}

export function filter_events(events, { query = "", calendar = "all" } = {}) {
  return events.filter(
    (event) =>
      matches_query(query, event.summary, event.description, event.locationTitle, event.locationAddress) &&
      (calendar === "all" || text(event.calendarTitle) === calendar),
  );
}

export function filter_notes(notes, query) {
  return notes.filter((note) => matches_query(query, note.title, note.snippet, note.bodyHtml));
}

// A reminder's priority as the device stores it (1–4 high, 5 medium, 6–9
// low, 0 none) as a level name, or null for none or a number out of range.
export function reminder_priority_level(priority) {
  const value = Number(priority);
  if (!Number.isInteger(value) || value < 1 || value > 9) return null;
  if (value < 5) return "high";
  return value === 5 ? "medium" : "low";
}

export function filter_reminders(reminders, { query = "", status = "all", list = "all" } = {}) {
  return reminders.filter(
    (reminder) =>
      matches_query(query, reminder.title, reminder.notes) &&
      (status === "all" || (status === "completed") === Boolean(reminder.isCompleted)) &&
      (list === "all" || text(reminder.listName) === list),
  );
}

export function filter_bookmarks(bookmarks, query) {
  return bookmarks.filter((bookmark) => matches_query(query, bookmark.title, bookmark.url));
}

export function count_bookmarks(bookmarks) {
  // Reading List items are no bookmarks.
  const reading_lists = new Set(bookmarks.filter((bookmark) => bookmark.safariFolder === "readingList").map((bookmark) => bookmark.id));
  return bookmarks.filter((bookmark) => !bookmark.isFolder && !reading_lists.has(bookmark.parentId)).length;
}

export function filter_threads(threads, query) {
  return threads.filter((thread) =>
    matches_query(query, thread.title, ...(Array.isArray(thread.participants) ? thread.participants : [])),
  );
}

// The part of a formatted date before its first blank.
export function date_part(formatted) {
  const value = text(formatted);
  const blank = value.indexOf(" ");
  return blank < 0 ? value : value.slice(0, blank);
}

const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", "#39": "'", nbsp: "\u00a0" };

// Every "<" up to and including the next ">" (or to the end when none
// follows) removed, then the entities the backend writes for plain text
// turned back into their characters.
export function strip_tags(html) {
  let out = "";
  let rest = text(html);
  for (;;) {
    const open = rest.indexOf("<");
    if (open < 0) {
      out += rest;
      break;
    }
    out += rest.slice(0, open);
    const close = rest.indexOf(">", open);
    if (close < 0) break;
    rest = rest.slice(close + 1);
  }
  return out.replace(/&(amp|lt|gt|quot|apos|#39|nbsp);/g, (_, name) => entities[name]);
}

// What the copy button of a note puts on the clipboard.
export function note_copy_text(note) {
  const body = strip_tags(note?.bodyHtml);
  if (body !== "") return body;
  return text(note?.snippet) !== "" ? text(note.snippet) : text(note?.title);
}

function parse_url(value) {
  try {
    return new URL(text(value).trim());
  } catch {
    return null;
  }
}

// True for an absolute http or https address.
export function is_web_url(value) {
  const url = parse_url(value);
  return url !== null && (url.protocol === "http:" || url.protocol === "https:");
}

// The address a link from a backup may point to: http, https and mailto
// only, anything else (javascript:, data:, file:, the application's own
// pages) is shown as text and never followed.
export function safe_link_href(value) {
  const url = parse_url(value);
  if (url === null || !["http:", "https:", "mailto:"].includes(url.protocol)) return null;
  return url.href;
}

// A calendar's colour as the page may paint it: a hex colour, else none (the
// view's accent). Anything else from the backup never reaches a style.
export function safe_colour(value) {
  const colour = text(value).trim();
  return /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(colour) ? colour : "";
}

const day_ms = 86_400_000;

function pad(value, width = 2) {
  return String(Math.abs(value)).padStart(width, "0");
}

function is_time(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// "YYYY-MM-DD HH:MM" of Unix milliseconds in the page's own time zone (the
// user's); "" for no date or one the page cannot hold.
export function local_date_time(unix_ms) {
  if (!is_time(unix_ms)) return "";
  const date = new Date(unix_ms);
  if (Number.isNaN(date.getTime())) return "";
  const year = date.getFullYear();
  return `${year < 0 ? "-" : ""}${pad(year, 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// "YYYY-MM-DD" of a day counted from 1970-01-01.
function day_text(days) {
  const date = new Date(days * day_ms);
  if (Number.isNaN(date.getTime())) return "";
  const year = date.getUTCFullYear();
  return `${year < 0 ? "-" : ""}${pad(year, 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

// The start and end texts of a calendar event as its user reads them: a
// timed event in the page's time zone; an all-day event by its days, which
// the device keeps floating (midnight UTC of the day shown), so they are the
// same in every zone. The last day of an all-day event ends at its 23:59:59,
// or at the next midnight; the end is shown only for an event of several
// days.
export function event_times(event) {
  const start = is_time(event?.startDate) ? event.startDate : null;
  const end = is_time(event?.endDate) ? event.endDate : null;
  if (!event?.allDay) return { start: local_date_time(start), end: local_date_time(end) };
  const first = start === null ? null : Math.floor(start / day_ms);
  let last = null;
  if (end !== null) {
    const exclusive = end % day_ms === 0 && (start === null || end > start);
    last = Math.floor(end / day_ms) - (exclusive ? 1 : 0);
  }
  return {
    start: first === null ? "" : day_text(first),
    end: last !== null && first !== null && last > first ? day_text(last) : "",
  };
}

// The time zone the page shows times in, by its name ("Europe/Istanbul").
export function local_time_zone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
}

// A note's date as its user reads it: the local time of its modification
// (else its creation), where the backend found a date to show at all.
export function note_date(note) {
  if (text(note?.formattedDate) === "") return "";
  const shown = is_time(note.modificationDate) ? note.modificationDate : note.creationDate;
  return local_date_time(shown) || text(note.formattedDate);
}

// How deep each bookmark stands, by id: the backend lists them in tree order,
// each folder before what it holds; a row whose folder is not listed stands
// at the top.
export function bookmark_depths(bookmarks) {
  const depths = new Map();
  for (const bookmark of bookmarks) {
    const parent = depths.get(bookmark.parentId);
    depths.set(bookmark.id, bookmark.parentId !== 0 && parent !== undefined ? parent + 1 : 0);
  }
  return depths;
}

// A bookmark's title as Safari shows it: its own folders in the interface's
// language.
export function bookmark_title(bookmark, texts) {
  if (bookmark.safariFolder === "favorites") return texts.favorites;
  if (bookmark.safariFolder === "readingList") return texts.readingList;
  return bookmark.title || bookmark.url || texts.untitled;
}

// The folder a note stands in: the name its store gives, or, where the store
// names none, the default folder of that store in the interface's language.
export function note_folder_shown(name, texts) {
  if (name === "iCloud Notları") return texts.icloudFolder;
  if (name === "Notlar") return texts.defaultFolder;
  return name;
}
