// The direct messages of an Instagram data download that the user picks:
// its threads, searchable, and the messages of the chosen one.
import { useRef, useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { failure_shown } from "../../lib/errors.js";
import { format_number } from "../../lib/format.js";
import { filter_threads } from "../../lib/personal_data.js";
import "../../styles/personal.css";
import { SearchField, ViewHeader } from "./parts.jsx";
import { cmd } from "../../lib/commands.js";
import { use_command } from "../../components/use_command.js";

function InstagramMark({ size = 22 }) {
  return (
    <svg className="icon instagram-mark" width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true" focusable="false">
      <rect x="3" y="3" width="18" height="18" rx="5" />
      <circle cx="12" cy="12" r="4" />
      <circle cx="17.5" cy="6.5" r="1" />
    </svg>
  );
}

export function InstagramView() {
  const { t, language } = use_language();
  const texts = t.instagram;
  const messages_count = (count) =>
    fill_placeholder(Number(count) === 1 ? texts.messageCountOne : texts.messagesCount, "count", format_number(Number(count) || 0, language));
  const [folder, set_folder] = useState("");
  const [threads, set_threads] = useState([]);
  const [selected, set_selected] = useState(null);
  const [messages, set_messages] = useState([]);
  const scan_call = use_command();
  const scanning = scan_call.busy;
  const { run: run_messages } = use_command();
  const { run: run_pick } = use_command();
  // The last failure as it came, worded at render in the language shown.
  const [failure, set_failure] = useState(null);
  const error = failure === null ? "" : failure_shown(failure, language).error || texts.scanFailed;
  const [query, set_query] = useState("");
  // The thread whose messages may still be shown.
  const open_thread_ref = useRef(null);

  async function open_thread(thread, folder_path) {
    open_thread_ref.current = thread;
    set_selected(thread);
    set_messages([]);
    if (!folder_path) return;
    const answer = await run_messages(cmd.get_instagram_thread_messages, { folderPath: folder_path, threadId: thread.threadId });
    if (!answer.ok) console.warn("Could not load messages:", answer.failure);
    else if (open_thread_ref.current === thread) set_messages(Array.isArray(answer.value) ? answer.value : []);
  }

  // A new scan drops the answer of the one before.
  async function scan(folder_path) {
    scan_call.drop();
    set_failure(null);
    const answer = await scan_call.run(cmd.list_instagram_chats, { folderPath: folder_path });
    if (answer.stale) return;
    if (!answer.ok) {
      set_failure(answer.failure ?? "");
      return;
    }
    const list = Array.isArray(answer.value) ? answer.value : [];
    set_threads(list);
    if (list.length > 0) open_thread(list[0], folder_path);
  }

  async function pick() {
    const answer = await run_pick(cmd.pick_backup_directory, { language });
    if (!answer.ok) {
      set_failure(answer.failure ?? "");
      return;
    }
    const path = answer.value;
    if (!path) return;
    set_folder(path);
    await scan(path);
  }

  const shown = filter_threads(threads, query);

  return (
    <section className="view-padded instagram-view-container" aria-labelledby="instagram-title">
      <ViewHeader
        id="instagram-title"
        title={
          <>
            <InstagramMark /> {texts.title}
          </>
        }
        badge={threads.length > 0 ? texts.chatsBadge : null}
        count={threads.length}
        description={texts.description}
      >
        <button type="button" className="btn btn-primary instagram-pick" onClick={pick} disabled={scanning}>
          {texts.selectFolderButton}
        </button>
      </ViewHeader>
      {scanning ? <p className="personal-status">{texts.scanning}</p> : null}
      {error ? (
        <p className="personal-status personal-error" role="alert">
          {error}
        </p>
      ) : null}
      {threads.length === 0 ? (
        <div className="content-empty instagram-empty">
          <InstagramMark size={34} />
          <h3 className="empty-state-title">{texts.emptyTitle}</h3>
          <p className="empty-state-desc">{texts.emptyDescription}</p>
          <div className="instagram-steps">
            <h4>{texts.instructionsTitle}</h4>
            <p>{texts.step1}</p>
            <p>{texts.step2}</p>
            <p>{texts.step3}</p>
          </div>
          <button type="button" className="btn btn-secondary" onClick={pick} disabled={scanning}>
            {texts.selectFolderCta}
          </button>
        </div>
      ) : (
        <div className="personal-split" data-folder={folder}>
          <div className="personal-list-pane">
            <SearchField value={query} onChange={set_query} placeholder={texts.searchPlaceholder} />
            <ul className="personal-list">
              {shown.map((thread) => (
                <li key={thread.threadId}>
                  <button
                    type="button"
                    className={`personal-item${selected?.threadId === thread.threadId ? " selected" : ""}`}
                    aria-pressed={selected?.threadId === thread.threadId}
                    aria-label={`${thread.title} - ${messages_count(thread.messageCount)}`}
                    onClick={() => open_thread(thread, folder)}
                  >
                    <span className="personal-item-title">{thread.title}</span>
                    <span className="personal-item-snippet">
                      {thread.lastMessageText || messages_count(thread.messageCount)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
          <div className="personal-reading-pane">
            {selected ? (
              <article className="personal-detail instagram-thread">
                <h3 className="personal-detail-title">{selected.title}</h3>
                <p className="personal-muted">{(selected.participants ?? []).join(", ")}</p>
                <ol className="instagram-messages">
                  {messages.map((message) => (
                    <li key={message.id} className="instagram-message">
                      <span className="instagram-sender">{message.senderName}</span>
                      {message.content ? <p className="instagram-content">{message.content}</p> : null}
                      <span className="personal-muted">{message.formattedDate}</span>
                    </li>
                  ))}
                </ol>
              </article>
            ) : (
              <p className="personal-muted">{texts.selectChatPrompt}</p>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
