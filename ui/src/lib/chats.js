// What the chat views compute without the page: avatars and initials, the
// chat and message filters, and digests.

import { folded_includes, search_fold } from "./search_fold.js";

const avatar_palette = Object.freeze([
  "avatar-blue",
  "avatar-green",
  "avatar-purple",
  "avatar-orange",
  "avatar-teal",
  "avatar-pink",
  "avatar-indigo",
]);

// A stable colour per seed, so one person keeps one colour everywhere.
export function avatar_class(seed, isGroup) {
  if (isGroup) return "avatar-group";
  const trimmed = String(seed ?? "").trim();
  if (trimmed === "") return "avatar-blue";
  let h = 0;
  for (let i = 0; i < trimmed.length; i += 1) {
    const shifted = (h | 0) << 5;
    h = trimmed.charCodeAt(i) + (shifted - h);
  }
  return avatar_palette[Math.abs(h) % avatar_palette.length];
}

export function chat_initials(name, isGroup) {
  if (isGroup) return "👥";
  const trimmed = String(name ?? "").trim();
  const words = trimmed.split(" ").filter((word) => word !== "");
  if (words.length >= 2) return `${[...words[0]][0]}${[...words[1]][0]}`.toUpperCase();
  return trimmed.slice(0, 2).toUpperCase();
}

// Month, day, hour and minute of a "YYYY-MM-DD HH:MM:SS UTC" text; nothing
// for any other text (an empty chat has no date, or a word in its place).
export function short_date(formatted) {
  const text = String(formatted ?? "");
  return /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test(text) ? text.slice(5, 16) : "";
}

// A chat is known by its jid: selection, export and messages go by it, so a
// second row with the same jid (a store can hold two sessions of one
// partner) would only be a card that does nothing. The first one stays.
export function unique_chats(chats) {
  const seen = new Set();
  return chats.filter((chat) => {
    if (seen.has(chat.jid)) return false;
    seen.add(chat.jid);
    return true;
  });
}

// The chat and SMS searches fold by the page's one search rule.
export { folded_includes, search_fold };

export function filter_chats(chats, query) {
  if (String(query ?? "").trim() === "") return chats;
  const q = search_fold(query);
  return chats.filter(
    (chat) =>
      folded_includes(chat.name, q) ||
      String(chat.phoneNumber ?? "").includes(q) ||
      folded_includes(chat.jid, q) ||
      folded_includes(chat.lastMessageText, q),
  );
}

// `filter` is "all", "text" or "media".
export function filter_messages(messages, filter, query) {
  let kept = messages;
  if (filter === "media") kept = kept.filter((m) => (m.mediaType ?? 0) > 0);
  else if (filter === "text") kept = kept.filter((m) => (m.mediaType ?? 0) === 0 && Boolean(m.text));
  if (String(query ?? "").trim() === "") return kept;
  const q = search_fold(query);
  return kept.filter((m) => folded_includes(m.text, q) || folded_includes(m.senderName, q) || folded_includes(m.formattedDate, q));
}

const encoder = new TextEncoder();

export function utf8_length(text) {
  return encoder.encode(String(text ?? "")).length;
}

// Every character outside A-Z, a-z and 0-9 (and `extra`) becomes "_".
export function safe_file_stem(name, extra = "") {
  const allowed = new RegExp(`[^A-Za-z0-9${extra}]`, "g");
  return String(name ?? "").replace(allowed, "_");
}
