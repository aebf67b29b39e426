// The chat list of a WhatsApp tab: search, the export selection and one card
// per chat.
import { useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { avatar_class, chat_initials, filter_chats, short_date } from "../../lib/chats.js";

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
      <div className="chat-list-search">
        <input
          type="search"
          className="search-input"
          placeholder={t.chatList.searchPlaceholder}
          aria-label={t.chatList.searchPlaceholder}
          value={query}
          onChange={(event) => set_query(event.target.value)}
        />
        {query !== "" ? (
          <button type="button" className="search-clear" aria-label={t.chatList.clearSearch} onClick={() => set_query("")}>
            ✕
          </button>
        ) : null}
      </div>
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
            <button type="button" className="mini-pill" title={t.chatList.exportCsvTitle} disabled={isExporting} onClick={() => onExportCsv()}>
              CSV
            </button>
            <button type="button" className="mini-pill" title={t.chatList.exportJsonTitle} disabled={isExporting} onClick={() => onExportJson()}>
              JSON
            </button>
          </span>
        ) : null}
      </div>
      <div className="chat-list" role="list">
        {shown.length === 0 ? (
          <p className="chat-list-empty">{String(query).trim() !== "" ? t.chatList.noMatch : t.chatList.noChatsFound}</p>
        ) : (
          shown.map((chat) => {
            const selected = chat.jid === selectedChatJid;
            return (
              <div
                key={chat.jid}
                role="button"
                tabIndex={0}
                aria-pressed={selected}
                className={`chat-card${selected ? " selected" : ""}`}
                data-jid={chat.jid}
                onClick={() => onSelectChat(chat.jid)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    onSelectChat(chat.jid);
                  }
                }}
              >
                <input
                  type="checkbox"
                  className="chat-export-check"
                  aria-label={t.chatList.selectForExport}
                  checked={selectedJidsForExport.has(chat.jid)}
                  onClick={(event) => event.stopPropagation()}
                  onKeyDown={(event) => event.stopPropagation()}
                  onChange={() => onToggleSelectJid(chat.jid)}
                />
                <span className={`chat-avatar ${avatar_class(chat.jid || chat.name, chat.isGroup)}`} aria-hidden="true">
                  {chat_initials(chat.name, chat.isGroup)}
                </span>
                <span className="chat-card-body">
                  <span className="chat-card-top">
                    <span className="chat-card-name">{chat.name}</span>
                    <span className="chat-card-date">{short_date(chat.lastMessageDateFormatted)}</span>
                  </span>
                  <span className="chat-card-bottom">
                    <span className="chat-card-preview">{chat.lastMessageText || t.chatList.mediaPreviewFallback}</span>
                    {(chat.unreadCount ?? 0) > 0 ? <span className="unread-badge">{chat.unreadCount}</span> : null}
                  </span>
                </span>
              </div>
            );
          })
        )}
      </div>
    </aside>
  );
}
