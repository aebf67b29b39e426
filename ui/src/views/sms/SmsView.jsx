// The SMS and iMessage conversations of a backup: the list with its search,
// the newest messages of the chosen one, its JSON and text files and its
// integrity-hashed transcript.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { avatar_class, chat_initials } from "../../lib/chats.js";
import { download_blob } from "../../lib/chats_save.js";
import { build_sms_transcript } from "../../lib/chats_transcript.js";
import { conversation_name, filter_conversations, sms_file_name, sms_json, sms_text } from "../../lib/sms.js";
import { estimated_message_height } from "../../lib/virtual_rows.js";
import "../../styles/chats.css";
import "../../styles/sms.css";
import { ConversationCard, EmptyPanel, ListSearch, MessageRows } from "../chats/shared.jsx";
import { use_virtual_rows } from "../chats/use_virtual_rows.js";
import { use_window_arrivals, use_windows_near } from "../chats/use_message_windows.js";
import { MessageWindows, reads_in_windows } from "../../lib/message_windows.js";
import { next_frame } from "../chats/page_io.js";
import { SmsTranscript } from "../chats/TranscriptDocument.jsx";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";
import { LockedBackupPanel } from "../../components/LockedBackupPanel.jsx";
import { is_locked_backup_error } from "../../lib/locked_backup.js";

async function print_page(call) {
  if (is_desktop_shell()) {
    try {
      await call(cmd.print_current_window, {});
      return;
    } catch (error) {
      console.error("Native print failed:", error);
    }
  }
  if (typeof window.print === "function") window.print();
}

const no_messages = Object.freeze([]);
// A row whose window has not arrived yet stands as a bubble of this height.
const pending_height = 64;

// One message of the window, kept as it is while the window moves: a scroll
// step renders only the rows that come into it.
const SmsRow = memo(function SmsRow({ message: m, index }) {
  const { t } = use_language();
  return (
    <div className={`message-row ${m.isFromMe ? "from-me" : "from-them"}`} data-message-id={m.id} data-index={index}>
      <div className={`message-bubble${m.isFromMe && m.isImessage ? " imessage-out" : ""}`}>
        <div className="message-text">{m.text || t.sms.unresolvedContent}</div>
        {(m.attachmentCount ?? 0) > 0 ? (
          <div className="message-attachments" title={(m.attachments ?? []).map((a) => a.filename || a.transferName).join(", ")}>
            {`📎 ${t.sms.attachmentsCount(m.attachmentCount)}`}
          </div>
        ) : null}
        <div className="message-meta">{`${m.formattedDate ?? ""} · ${m.isImessage ? "iMessage" : "SMS"}`}</div>
      </div>
    </div>
  );
});

export function SmsView({ backupPath, onUnlock }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const [conversations, set_conversations] = useState([]);
  const list_call = use_command();
  const [selected_id, set_selected_id] = useState(null);
  // The messages with the conversation they were read for: a switch never
  // shows the previous conversation's rows under the new header.
  // A long conversation comes as its windows (`windows`, list empty).
  const [loaded, set_loaded] = useState({ id: null, list: [], windows: null });
  const messages = loaded.id !== null && loaded.id === selected_id ? loaded.list : no_messages;
  const windows = loaded.id !== null && loaded.id === selected_id ? loaded.windows : null;
  const conversations_ref = useRef([]);
  const message_call = use_command();
  const { run: run_list, drop: drop_list } = list_call;
  const { run: run_messages, drop: drop_messages, call: call_messages } = message_call;
  const save_call = use_command();
  const print = useCallback(() => print_page(save_call.call), [save_call.call]);
  const [query, set_query] = useState("");
  const transcript_call = use_command({ exclusive: true });
  const building = transcript_call.busy;
  const [transcript, set_transcript] = useState(null);

  useEffect(() => {
    set_conversations([]);
    conversations_ref.current = [];
    set_selected_id(null);
    set_loaded({ id: null, list: [], windows: null });
    set_transcript(null);
    if (!backupPath) return undefined;
    run_list(cmd.list_sms_conversations, { backupPath }).then((answer) => {
      if (!answer.ok) return;
      const found = Array.isArray(answer.value) ? answer.value : [];
      conversations_ref.current = found;
      set_conversations(found);
      set_selected_id(found[0]?.chatIdentifier ?? null);
    });
    return drop_list;
  }, [backupPath, run_list, drop_list]);

  useEffect(() => {
    set_loaded({ id: null, list: [], windows: null });
    set_transcript(null);
    if (!backupPath || !selected_id) return undefined;
    const id = selected_id;
    const estimated = conversations_ref.current.find((c) => c.chatIdentifier === id)?.messageCount;
    if (reads_in_windows(estimated)) {
      // The newest window first, the rest as the view moves.
      const opened = new MessageWindows((args) => call_messages(cmd.get_sms_messages, { backupPath, chatIdentifier: id, ...args }));
      message_call.track(() => opened.open({ estimated })).then((answer) => {
        if (answer.ok) set_loaded({ id, list: no_messages, windows: opened });
      });
      return () => {
        opened.close();
        drop_messages();
      };
    }
    run_messages(cmd.get_sms_messages, { backupPath, chatIdentifier: id }).then((answer) => {
      if (answer.ok) set_loaded({ id, list: Array.isArray(answer.value) ? answer.value : [], windows: null });
    });
    return drop_messages;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backupPath, selected_id, run_messages, drop_messages]);

  // A conversation just chosen is loading from its first render on, before
  // the read has even started: never an empty conversation for a moment.
  const loading_messages = message_call.busy || (Boolean(backupPath) && selected_id !== null && loaded.id !== selected_id && !message_call.error);
  use_window_arrivals(windows);
  // The whole conversation's count, whichever way it was read.
  const message_count = windows ? windows.messageCount : messages.length;
  const estimate = useCallback(
    (i) => {
      const m = windows ? windows.at(i) : messages[i];
      return m ? estimated_message_height(m.text, (m.attachmentCount ?? 0) > 0) : pending_height;
    },
    [messages, windows],
  );
  const rows = use_virtual_rows({ count: message_count, resetKey: `${selected_id}|${message_count}`, estimate });
  use_windows_near(windows, rows.start, rows.end);

  const shown_conversations = useMemo(() => filter_conversations(conversations, query), [conversations, query]);
  const conversation = conversations.find((c) => c.chatIdentifier === selected_id) ?? null;

  if (!backupPath) {
    return <EmptyPanel className="view-padded sms-view" title={t.sms.emptyTitle} desc={t.sms.emptyDesc} />;
  }
  // Locked after the page last knew it (the session closed elsewhere).
  if (is_locked_backup_error(list_call.failure) || is_locked_backup_error(message_call.failure)) return <LockedBackupPanel tab="sms" onUnlock={onUnlock} />;

  const name = conversation_name(conversation);

  // The files and the transcript hold the whole conversation: a long one is
  // read for them.
  const whole_conversation = async () => (windows ? windows.load_all() : messages);

  async function export_file(kind) {
    if (!conversation || message_count === 0) return;
    const whole = await whole_conversation();
    if (!whole) return;
    const content = kind === "json" ? sms_json(conversation, whole) : sms_text(conversation, whole, t.sms.me);
    const file = sms_file_name(name, kind === "json" ? "json" : "txt");
    const mime = kind === "json" ? "application/json" : "text/plain";
    if (is_desktop_shell()) {
      // Inside the window every file goes through the save dialog; a closed
      // dialog ends the export quietly, a failure is shown.
      const answer = await save_call.run(cmd.save_text_file_native, { suggestedName: file, content, language });
      if (answer.ok && answer.value) show_toast(t.sms.exportSaved(answer.value), "success", answer.value);
      else if (!answer.ok) {
        console.error("Native export failed:", answer.failure);
        show_toast(answer.failure, "error");
      }
      return;
    }
    try {
      download_blob(document, content, file, mime, 0);
      show_toast(t.sms.exportSaved(file), "success");
    } catch (error) {
      console.error("Web export failed:", error);
      show_toast(error, "error");
    }
  }

  async function make_transcript() {
    if (!conversation || message_count === 0 || building) return;
    const answer = await transcript_call.track(async () => {
      const whole = await whole_conversation();
      const made = await build_sms_transcript(conversation, whole, name, { owner: t.sms.deviceOwner });
      set_transcript({ ...made, name, identifier: conversation.chatIdentifier, for: conversation.chatIdentifier });
      await next_frame();
      print();
    });
    if (!answer.ok && !answer.busy) console.error("Failed to generate legal report", answer.error);
  }

  if (transcript && transcript.for === selected_id) {
    return (
      <section className="sms-view transcript-pane">
        <SmsTranscript transcript={transcript} backupPath={backupPath} onClose={() => set_transcript(null)} onPrint={print} />
      </section>
    );
  }

  let list_body;
  if (list_call.busy) list_body = <p className="chat-list-empty">{t.common.loading}</p>;
  else if (list_call.error) list_body = <p className="chat-list-empty error-text">{list_call.error}</p>;
  else if (shown_conversations.length === 0)
    list_body = <p className="chat-list-empty">{String(query).trim() !== "" ? t.sms.noMatches : t.sms.noMessages}</p>;
  else
    list_body = shown_conversations.map((c) => (
      <ConversationCard
        key={c.chatIdentifier}
        id={c.chatIdentifier}
        dataAttribute="data-chat-identifier"
        selected={c.chatIdentifier === selected_id}
        onSelect={set_selected_id}
        avatarSeed={c.chatIdentifier || c.displayName}
        initialsOf={c.displayName || c.chatIdentifier}
        isGroup={c.isGroup}
        name={c.displayName || c.chatIdentifier}
        date={c.lastMessageDateFormatted}
        preview={c.lastMessageText || t.sms.noContent}
        unread={c.unreadCount}
      />
    ));

  let message_body;
  if (loading_messages) message_body = <p className="timeline-loading">{t.common.loading}</p>;
  else if (message_call.error) message_body = <p className="timeline-loading error-text">{message_call.error}</p>;
  else if (message_count === 0) message_body = <p className="timeline-loading">{t.sms.noMessagesInChat}</p>;
  else
    message_body = (
      <MessageRows rows={rows} beginning={t.sms.beginningOfChat}>
        {(windows ? Array.from({ length: Math.max(0, rows.end - rows.start) }, (_, i) => windows.at(rows.start + i) ?? null) : messages.slice(rows.start, rows.end)).map((m, i) =>
          m === null ? (
            <div key={`pending-${rows.start + i}`} className="message-pending" data-index={rows.start + i} aria-hidden="true">
              <div className="message-bubble" />
            </div>
          ) : (
            <SmsRow key={m.id} message={m} index={rows.start + i} />
          ),
        )}
      </MessageRows>
    );

  return (
    <div className="split-workspace sms-view">
      <aside className="split-list-pane chat-list-pane">
        <ListSearch placeholder={t.sms.searchPlaceholder} value={query} onChange={set_query} />
        <div className="chat-list" role="list">
          {list_body}
        </div>
      </aside>
      <section className="split-reading-pane">
        {!conversation ? (
          <div className="content-empty">
            <h2 className="empty-state-title">{t.sms.selectConversation}</h2>
          </div>
        ) : (
          <>
            <header className="conversation-header">
              <div className="reading-header-row">
                <span className={`chat-avatar ${avatar_class(conversation.chatIdentifier || conversation.displayName, conversation.isGroup)}`} aria-hidden="true">
                  {chat_initials(conversation.displayName || conversation.chatIdentifier, conversation.isGroup)}
                </span>
                <div className="conversation-title">
                  <h2>{name}</h2>
                  <p>
                    {conversation.chatIdentifier} • {t.sms.messagesCount(loading_messages ? (conversation.messageCount ?? message_count) : message_count)}
                  </p>
                </div>
              </div>
              <div className="conversation-actions">
                <button type="button" className="btn btn-secondary transcript-button" disabled={building || message_count === 0} onClick={make_transcript}>
                  {building ? t.common.loading : t.sms.transcriptBtn}
                </button>
                <button type="button" className="btn btn-secondary sms-json" title={message_count === 0 ? t.common.noMessagesToSave : t.sms.exportJson} disabled={message_count === 0} onClick={() => export_file("json")}>
                  JSON
                </button>
                <button type="button" className="btn btn-secondary sms-txt" title={message_count === 0 ? t.common.noMessagesToSave : t.sms.exportTxt} disabled={message_count === 0} onClick={() => export_file("txt")}>
                  TXT
                </button>
              </div>
            </header>
            <div className="messages-timeline" ref={rows.area_ref} onScroll={rows.on_scroll} tabIndex={0} aria-label={t.sms.timelineLabel}>
              {message_body}
            </div>
          </>
        )}
      </section>
    </div>
  );
}
