// The SMS view's pure parts: the conversation filter and the two exports of
// one conversation.

import { folded_includes, search_fold } from "./search_fold.js";

export function filter_conversations(conversations, query) {
  if (String(query ?? "").trim() === "") return conversations;
  const q = search_fold(query);
  return conversations.filter(
    (c) => folded_includes(c.displayName, q) || folded_includes(c.chatIdentifier, q) || folded_includes(c.lastMessageText, q),
  );
}

export function conversation_name(conversation) {
  return conversation?.displayName || conversation?.chatIdentifier || "";
}

export function sms_file_name(name, extension) {
  const stem = String(name ?? "").replace(/[^A-Za-z0-9_-]/g, "_");
  return `${stem || "sms_export"}.${extension}`;
}

export function sms_json(conversation, messages) {
  return JSON.stringify(
    {
      chatIdentifier: conversation.chatIdentifier,
      displayName: conversation.displayName,
      isGroup: conversation.isGroup,
      messageCount: messages.length,
      messages,
    },
    null,
    2,
  );
}

// `me` is the outgoing sender's label in the current language.
export function sms_text(conversation, messages, me) {
  const name = conversation_name(conversation);
  return messages
    .map((m) => {
      const sender = m.isFromMe ? me : m.senderId || name;
      return `[${m.formattedDate ?? ""}] ${sender} (${m.isImessage ? "iMessage" : "SMS"}): ${m.text || "—"}`;
    })
    .join("\n");
}
