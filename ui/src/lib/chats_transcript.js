// The integrity-hashed transcripts: one digest per message over a canonical,
// language-independent form, and a root digest over the row digests. The
// shown texts (sender, recipient, content) follow the language; the hashed
// ones never do, so two transcripts of one chat agree whatever the language.
import { sha256_hex_now } from "./sha256.js";

const transcript_batch = 50;
// The page yields (and so paints the progress) when a run of batches has
// taken this long: yielding after every batch of 50 cost more than the
// digests themselves.
const yield_after_ms = 40;
const missing = "—";

function timestamp_iso(timestamp) {
  if (timestamp === null || timestamp === undefined || !Number.isFinite(Number(timestamp))) return missing;
  return new Date(Number(timestamp)).toISOString();
}

function has_timestamp(message) {
  return message.timestamp !== null && message.timestamp !== undefined && Number.isFinite(Number(message.timestamp));
}

// A stable ascending sort, a missing timestamp counting as 0.
function sorted_by_time(messages) {
  return messages
    .map((message, index) => ({ message, index, key: has_timestamp(message) ? Number(message.timestamp) : 0 }))
    .sort((a, b) => a.key - b.key || a.index - b.index)
    .map((entry) => entry.message);
}

const is_blank = (text) => String(text ?? "").trim() === "";

// The parties of a chat: P as shown, C as hashed.
function whatsapp_parties(chat, group_prefix) {
  const number = chat.phoneNumber ? `+${chat.phoneNumber}` : "";
  const shown = chat.isGroup ? group_prefix(chat.name ?? "") : chat.name || number || chat.jid;
  const counterpart = number || chat.name || chat.jid || "";
  return { shown, counterpart };
}

export function whatsapp_row_hash_input(message, seq, counterpart) {
  const them = counterpart || "COUNTERPART";
  const sender = message.isFromMe ? "DEVICE_OWNER" : message.senderName || them;
  const recipient = message.isFromMe ? them : "DEVICE_OWNER";
  let content;
  if (!is_blank(message.text)) content = message.text;
  else if ((message.mediaType ?? 0) > 0) content = `[MEDIA:${message.mediaTypeName || message.mediaType}]`;
  else content = "[EMPTY]";
  return JSON.stringify([seq, sender, recipient, timestamp_iso(message.timestamp), content]);
}

function range_of(messages) {
  const times = messages.filter(has_timestamp).map((m) => Number(m.timestamp));
  if (times.length === 0) return { rangeStartIso: null, rangeEndIso: null };
  return {
    rangeStartIso: new Date(Math.min(...times)).toISOString(),
    rangeEndIso: new Date(Math.max(...times)).toISOString(),
  };
}

// texts: { owner, groupPrefix(name), mediaLabel, emptyLabel }.
// hooks: { isCancelled(), onProgress({current,total,percent}), yieldNow() }.
// Resolves to { rows, summary } or to null when cancelled.
export async function build_whatsapp_transcript(chat, messages, texts, hooks = {}, now = () => new Date()) {
  const sorted = sorted_by_time(messages);
  const { shown, counterpart } = whatsapp_parties(chat, texts.groupPrefix);
  const total = sorted.length;
  const rows = [];
  let since_yield = performance.now();
  for (let start = 0; start < total; start += transcript_batch) {
    if (hooks.isCancelled?.()) return null;
    const end = Math.min(start + transcript_batch, total);
    for (let index = start; index < end; index += 1) {
      const message = sorted[index];
      const seq = index + 1;
      let content;
      if (!is_blank(message.text)) content = message.text;
      else if ((message.mediaType ?? 0) > 0) content = `[${message.mediaTypeName || texts.mediaLabel}]`;
      else content = texts.emptyLabel;
      rows.push({
        seq,
        sender: message.isFromMe ? texts.owner : message.senderName || shown,
        recipient: message.isFromMe ? shown : texts.owner,
        timestampIso: timestamp_iso(message.timestamp),
        content,
        hash: sha256_hex_now(whatsapp_row_hash_input(message, seq, counterpart)),
      });
    }
    hooks.onProgress?.({ current: end, total, percent: Math.round((end / total) * 100) });
    if (end < total && performance.now() - since_yield < yield_after_ms) continue;
    await hooks.yieldNow?.();
    since_yield = performance.now();
  }
  const rootHash = sha256_hex_now(rows.map((row) => row.hash).join("\n"));
  return {
    rows,
    summary: { generatedAtIso: now().toISOString(), rootHash, ...range_of(sorted), totalMessages: rows.length },
  };
}

export function sms_row_hash_input(message, seq, chat_identifier) {
  const unknown = "__UNKNOWN_PARTY__";
  const sender = message.isFromMe ? "__DEVICE_OWNER__" : message.senderId || chat_identifier || unknown;
  const recipient = message.isFromMe ? chat_identifier || unknown : "__DEVICE_OWNER__";
  const has_text = message.text !== null && message.text !== undefined;
  return JSON.stringify([seq, sender, recipient, timestamp_iso(message.timestamp), has_text ? message.text : "__TEXT_UNRESOLVED__"]);
}

// texts: { owner }. `name` is the conversation's shown name.
export async function build_sms_transcript(conversation, messages, name, texts, now = () => new Date()) {
  const sorted = sorted_by_time(messages);
  const identifier = conversation.chatIdentifier ?? "";
  const rows = sorted.map((message, index) => ({
    seq: index + 1,
    sender: message.isFromMe ? texts.owner : message.senderId || name,
    recipient: message.isFromMe ? name : texts.owner,
    timestampIso: timestamp_iso(message.timestamp),
    content: message.text || missing,
    hash: sha256_hex_now(sms_row_hash_input(message, index + 1, identifier)),
  }));
  const rootHash = sha256_hex_now(JSON.stringify(rows.map((row) => row.hash)));
  return {
    rows,
    summary: { generatedAtIso: now().toISOString(), rootHash, ...range_of(sorted), totalMessages: rows.length },
  };
}
