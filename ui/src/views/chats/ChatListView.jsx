// The chat list of a WhatsApp tab: search, the export selection and one card
// per chat.
import { useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { filter_chats } from "../../lib/chats.js";
import { ConversationCard, ListSearch } from "./shared.jsx";

export function ChatListView({
  chats,
  selectedChatJid,
  onSelectChat,
  selectedJidsForExport,
  onToggleSelectJid,
  onSelectAll,
  onDeselectAll,
  onExportCsv,
  onExportJson,
  isExporting,
}) {
  const { t } = use_language();
  const [query, set_query] = useState("");
  const shown = filter_chats(chats, query);
  const all_ticked = shown.length > 0 && shown.every((chat) => selectedJidsForExport.has(chat.jid));
  const selected_count = selectedJidsForExport.size;

  return (
    <aside className="split-list-pane chat-list-pane">
      <ListSearch placeholder={t.chatList.searchPlaceholder} value={query} onChange={set_query} clearLabel={t.chatList.clearSearch} />
      <div className="chat-list-toolbar">
        <label className="chat-select-all">
          <input
            type="checkbox"
            checked={all_ticked}
            onChange={() => (all_ticked ? onDeselectAll() : onSelectAll(shown.map((chat) => chat.jid)))}
          />
          <span>{selected_count > 0 ? t.chatList.selectedCount(selected_count) : t.chatList.selectAll}</span>
        </label>
        {selected_count > 0 ? (
          <span className="chat-list-exports">
            <button type="button" className="mini-pill" title={isExporting ? t.common.exportRunning : t.chatList.exportCsvTitle} disabled={isExporting} onClick={() => onExportCsv()}>
              CSV
            </button>
            <button type="button" className="mini-pill" title={isExporting ? t.common.exportRunning : t.chatList.exportJsonTitle} disabled={isExporting} onClick={() => onExportJson()}>
              JSON
            </button>
          </span>
        ) : null}
      </div>
      <div className="chat-list" role="list">
        {shown.length === 0 ? (
          <p className="chat-list-empty">{String(query).trim() !== "" ? t.chatList.noMatch : t.chatList.noChatsFound}</p>
        ) : (
          shown.map((chat) => (
            <ConversationCard
              key={chat.jid}
              id={chat.jid}
              dataAttribute="data-jid"
              selected={chat.jid === selectedChatJid}
              onSelect={onSelectChat}
              avatarSeed={chat.jid || chat.name}
              initialsOf={chat.name}
              isGroup={chat.isGroup}
              name={chat.name}
              date={chat.lastMessageDateFormatted}
              preview={chat.lastMessageText || t.chatList.mediaPreviewFallback}
              unread={chat.unreadCount}
              leading={
                <input
                  type="checkbox"
                  className="chat-export-check"
                  aria-label={t.chatList.selectForExport}
                  checked={selectedJidsForExport.has(chat.jid)}
                  onClick={(event) => event.stopPropagation()}
                  onKeyDown={(event) => event.stopPropagation()}
                  onChange={() => onToggleSelectJid(chat.jid)}
                />
              }
            />
          ))
        )}
      </div>
    </aside>
  );
}
