// The reading pane of a WhatsApp tab: the chat's header and actions, the
// filter bar, the window of rendered messages with their media, the scope
// previews, the extracted-data panel and the integrity-hashed transcript.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_modal_focus } from "../../components/use_modal_focus.js";
import { avatar_class, filter_messages, utf8_length } from "../../lib/chats.js";
import { build_whatsapp_transcript } from "../../lib/chats_transcript.js";
import { format_byte_size, format_number, format_percent } from "../../lib/format.js";
import { extract_leads_from_slices, extract_leads_in_slices } from "../../lib/leads.js";
import { EmptyPanel, MessageRows } from "./shared.jsx";
import { ExtractedDataPanel } from "./ExtractedDataPanel.jsx";
import { next_frame, use_page_io, yield_to_loop } from "./page_io.js";
import { ScopePreviewDialog } from "./ScopePreviewDialog.jsx";
import { WhatsAppTranscript } from "./TranscriptDocument.jsx";
import { use_media } from "./use_media.js";
import { use_virtual_rows } from "./use_virtual_rows.js";
import { use_window_arrivals, use_window_selection, use_windows_near } from "./use_message_windows.js";
import { estimated_message_height } from "../../lib/virtual_rows.js";
import { use_shell } from "../../components/ShellContext.jsx";

const no_leads = Object.freeze([]);
const no_messages = Object.freeze([]);
// A row whose window has not arrived yet stands as a bubble of this height.
const pending_height = 64;
const media_rest_ms = 120;

function PhotoPreview({ media, onClose }) {
  const { t } = use_language();
  const panel_ref = use_modal_focus(Boolean(media), onClose);
  if (!media) return null;
  return (
    <div className="modal-backdrop photo-preview-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="photo-preview" role="dialog" aria-modal="true" aria-label={t.messageView.photoPreview} tabIndex={-1} ref={panel_ref}>
        <button type="button" className="btn btn-secondary photo-preview-close" onClick={onClose}>
          {`✕ ${t.common.close}`}
        </button>
        <img src={media.dataUrl} alt={t.messageView.photoPreview} />
      </div>
    </div>
  );
}

function MediaPart({ message, loaded, loading, request, onPreview }) {
  const { t } = use_language();
  const type = message.mediaType ?? 0;
  const name = message.mediaTypeName || t.messageView.mediaFallback;
  if (type === 3) {
    return (
      <div className="message-media media-audio">
        <span aria-hidden="true">🎤</span> <span>{name}</span>
        {loaded ? (
          <audio controls src={loaded.dataUrl} />
        ) : loading ? (
          <span className="media-loading">{t.messageView.loadingAudio}</span>
        ) : (
          <button type="button" className="btn btn-secondary media-load" onClick={() => request(message.id, true)}>
            {t.messageView.loadAudio}
          </button>
        )}
      </div>
    );
  }
  if (type === 1) {
    if (loaded) {
      return (
        <div
          className="message-media media-photo"
          role="button"
          tabIndex={0}
          onClick={() => onPreview(loaded)}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              onPreview(loaded);
            }
          }}
        >
          <img src={loaded.dataUrl} alt={name} />
        </div>
      );
    }
    if (loading) return <div className="message-media media-loading">{t.messageView.loadingPhoto}</div>;
    return (
      <div className="message-media media-placeholder">
        <span aria-hidden="true">🖼️</span> <span>{name}</span>{" "}
        <button type="button" className="btn btn-secondary media-load" onClick={() => request(message.id, true)}>
          {t.messageView.showPhoto}
        </button>
      </div>
    );
  }
  if (type > 0) {
    return (
      <div className="message-media media-other">
        <span aria-hidden="true">📎</span> <span>{name}</span>
      </div>
    );
  }
  return null;
}

// One message of the window, kept as it is while the window moves: a scroll
// step or a media answer renders only the rows it changes, not every row of
// the window again.
const MessageRow = memo(function MessageRow({ message, index, isGroup, loaded, loading, request, onPreview }) {
  const { t } = use_language();
  return (
    <div className={`message-row ${message.isFromMe ? "from-me" : "from-them"}`} data-message-id={message.id} data-index={index}>
      <div className="message-bubble">
        <span className="message-legal-id">#{message.id}</span>
        {!message.isFromMe && isGroup && message.senderName ? <div className="message-sender">{message.senderName}</div> : null}
        <MediaPart message={message} loaded={loaded} loading={loading} request={request} onPreview={onPreview} />
        <div className="message-text">{message.text || t.messageView.textFallback}</div>
        <div className="message-meta">
          <span>{message.formattedDate}</span>
          {message.isFromMe ? (
            <span className="read-receipt" title={t.messageView.readReceiptTooltip}>
              ✓✓
            </span>
          ) : null}
        </div>
      </div>
    </div>
  );
});

function EmptyTimeline({ icon, title, desc, action, onAction }) {
  return (
    <div className="timeline-empty">
      <div className="timeline-empty-icon" aria-hidden="true">
        {icon}
      </div>
      <h3>{title}</h3>
      {desc ? <p>{desc}</p> : null}
      {action ? (
        <button type="button" className="btn btn-secondary" onClick={onAction}>
          {action}
        </button>
      ) : null}
    </div>
  );
}

// `windows`: a long chat read in windows (lib/message_windows.js), with
// `messages` empty; otherwise `messages` is the whole chat.
export function MessageView({ chat, messages, windows = null, isLoadingMessages, onExportCurrentChat, isExporting, backupPath, accountType }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const [query, set_query] = useState("");
  const [filter, set_filter] = useState("all");
  const [preview, set_preview] = useState(null);
  const [photo, set_photo] = useState(null);
  const [show_extracted, set_show_extracted] = useState(false);
  const [building, set_building] = useState(false);
  const [progress, set_progress] = useState(null);
  const [transcript, set_transcript] = useState(null);
  const cancel_ref = useRef(false);
  const media = use_media(backupPath, chat?.jid ?? null, accountType);
  const { print_transcript } = use_page_io();

  const windowed = Boolean(windows);
  // In a long chat the search and the filter are the backend's, over the
  // whole chat: `shown` lists their selection a window at a time.
  const selection = use_window_selection(windows, query, filter);
  const shown = selection.windows;
  use_window_arrivals(shown);
  const filtered = useMemo(() => (windowed ? no_messages : filter_messages(messages, filter, query)), [windowed, messages, filter, query]);
  const count = windowed ? (shown?.total ?? 0) : filtered.length;
  // The whole chat's count, whichever way it was read.
  const chat_count = windowed ? windows.messageCount : messages.length;
  const estimate = useCallback(
    (i) => {
      const message = windowed ? shown?.at(i) : filtered[i];
      return message ? estimated_message_height(message.text, (message.mediaType ?? 0) > 0) : pending_height;
    },
    [windowed, shown, filtered],
  );
  // The measures belong to one chat, query, filter and message list; any
  // change of those starts again from the newest messages.
  const rows = use_virtual_rows({ count, resetKey: `${chat?.jid}|${query}|${filter}|${count}`, estimate });
  // Found after the rows show, a slice at a time: over a long chat the scan
  // would otherwise delay the first rows and hold the page while it runs. A
  // chat read in windows is scanned only once its panel is opened: the scan
  // reads the whole chat, which a reader who only scrolls never asked for.
  const [found, set_found] = useState({ of: null, leads: no_leads });
  const scanned = windows ?? messages;
  const scan_asked = !windows || show_extracted;
  const found_ref = useRef(found);
  found_ref.current = found;
  useEffect(() => {
    if (!scan_asked || found_ref.current.of === scanned) return undefined;
    let cancelled = false;
    const options = { yieldNow: yield_to_loop, isCancelled: () => cancelled };
    // A long chat is scanned window after window, each let go once read.
    const scan = windows
      ? extract_leads_from_slices((each, slicing) => windows.for_each_slice(each, slicing), options)
      : messages.length > 0
        ? extract_leads_in_slices(messages, options)
        : Promise.resolve(no_leads);
    scan.then(
      (leads_found) => {
        if (leads_found && !cancelled) set_found({ of: scanned, leads: leads_found });
      },
      (error) => console.error("Failed to scan the chat's extracted data", error),
    );
    return () => {
      cancelled = true;
    };
  }, [scanned, scan_asked]); // eslint-disable-line react-hooks/exhaustive-deps
  const leads = found.of === scanned ? found.leads : no_leads;

  // A new chat or backup discards the transcript; a new chat also the query.
  useEffect(() => {
    set_transcript(null);
    set_query("");
    set_filter("all");
    set_show_extracted(false);
  }, [chat?.jid, backupPath]);

  use_windows_near(shown, rows.start, rows.end);
  // The rows in view; in a long chat, null for a row whose window is on its way.
  const window_rows = windowed ? Array.from({ length: Math.max(0, rows.end - rows.start) }, (_, i) => shown?.at(rows.start + i) ?? null) : filtered.slice(rows.start, rows.end);
  const loaded_in_view = windowed ? window_rows.filter(Boolean).length : window_rows.length;
  // Asked for once the window rests: a fast wheel or a drag passes thousands
  // of rows, and each answer would paint into a row already gone.
  useEffect(() => {
    if (!backupPath) return undefined;
    const asked = setTimeout(() => {
      for (const message of window_rows) if (message && (message.mediaType === 1 || message.mediaType === 3)) media.request(message.id);
    }, media_rest_ms);
    return () => clearTimeout(asked);
  }, [rows.start, rows.end, filtered, shown, loaded_in_view, backupPath]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!chat) {
    return <EmptyPanel className="split-reading-pane message-view-empty" title={t.messageView.noChatSelected} desc={t.messageView.selectChatPrompt} />;
  }

  const print = () => print_transcript(show_toast, { openFailed: t.messageView.printOpenFailed, unsupported: t.messageView.printUnsupported });

  const domain = `WhatsApp (${chat.name || chat.jid})`;
  // Measured when a preview opens: over a long chat it is a walk through
  // every text, too long for each scroll step's render.
  const measured_size = () =>
    format_byte_size(windowed ? windows.textBytes : messages.reduce((sum, m) => sum + utf8_length(m.text), 0), language, t.common.units);
  const media_count = () => (windowed ? windows.mediaCount : messages.filter((m) => (m.mediaType ?? 0) > 0).length);

  function open_transcript_preview() {
    set_preview({
      title: t.messageView.transcriptScopeTitle,
      domain,
      itemCount: chat_count,
      itemDescription: t.messageView.transcriptItemDesc(chat_count, media_count()),
      measuredSizeStr: measured_size(),
      notes: t.messageView.transcriptNotes,
      actionLabel: t.messageView.transcriptStartBtn,
      onConfirm: build_transcript,
    });
  }

  function open_csv_preview() {
    set_preview({
      title: t.messageView.chatCsvScopeTitle,
      domain,
      itemCount: chat_count,
      itemDescription: t.messageView.chatCsvItemDesc(chat_count),
      measuredSizeStr: measured_size(),
      notes: t.messageView.chatCsvNotes,
      actionLabel: t.messageView.chatCsvBtn,
      onConfirm: onExportCurrentChat,
    });
  }

  async function build_transcript() {
    if (building || chat_count === 0) return;
    set_building(true);
    cancel_ref.current = false;
    set_progress({ current: 0, total: chat_count, percent: 0 });
    const made_for = { jid: chat.jid, backupPath };
    try {
      // The transcript holds the whole chat: a long one is read for it.
      const whole = windowed ? await windows.load_all({ yieldNow: yield_to_loop, isCancelled: () => cancel_ref.current }) : messages;
      if (!whole) {
        show_toast(t.messageView.transcriptGenCancelled, "error");
        return;
      }
      const made = await build_whatsapp_transcript(
        chat,
        whole,
        {
          owner: t.messageView.deviceOwner,
          groupPrefix: t.messageView.groupPrefix,
          mediaLabel: t.messageView.mediaLabel,
          emptyLabel: t.messageView.emptyLabel,
        },
        { isCancelled: () => cancel_ref.current, onProgress: set_progress, yieldNow: yield_to_loop },
      );
      if (!made) {
        show_toast(t.messageView.transcriptGenCancelled, "error");
        return;
      }
      set_transcript({ ...made, ...made_for, chat });
      await next_frame();
      print();
    } catch (error) {
      console.error("Failed to generate legal report", error);
    } finally {
      set_building(false);
      set_progress(null);
    }
  }

  if (transcript && transcript.jid === chat.jid && transcript.backupPath === backupPath) {
    return (
      <section className="split-reading-pane transcript-pane">
        <WhatsAppTranscript transcript={transcript} backupPath={backupPath} onClose={() => set_transcript(null)} onPrint={print} />
      </section>
    );
  }

  const number_or_jid = chat.phoneNumber ? `+${chat.phoneNumber}` : chat.jid;
  const header_initials = chat.isGroup ? "👥" : String(chat.name ?? "").slice(0, 2).toUpperCase();
  const has_query = String(query).trim() !== "";
  // While the rows load, the chat list's count stands for them.
  const shown_count = isLoadingMessages ? (chat.messageCount ?? chat_count) : chat_count;

  let body;
  if (isLoadingMessages) body = <p className="timeline-loading">{t.common.loading}</p>;
  else if (chat_count === 0)
    body = <EmptyTimeline icon="💬" title={t.messageView.noMessagesTitle} desc={t.messageView.noMessagesDesc} />;
  else if (selection.loading) body = <p className="timeline-loading">{t.common.loading}</p>;
  else if (count === 0 && has_query)
    body = (
      <EmptyTimeline
        icon="🔍"
        title={t.messageView.noSearchResults}
        desc={t.messageView.differentSearchKeyword}
        action={t.messageView.clearSearch}
        onAction={() => set_query("")}
      />
    );
  else if (count === 0)
    body = (
      <EmptyTimeline
        icon="📁"
        title={filter === "media" ? t.messageView.noMediaMessages : t.messageView.noTextMessages}
        desc={t.messageView.resetFilterDesc}
        action={t.messageView.showAllMessages}
        onAction={() => set_filter("all")}
      />
    );
  else
    body = (
      <MessageRows rows={rows} beginning={t.messageView.beginningOfChat}>
        {window_rows.map((message, i) =>
          message === null ? (
            <div key={`pending-${rows.start + i}`} className="message-pending" data-index={rows.start + i} aria-hidden="true">
              <div className="message-bubble" />
            </div>
          ) : (
            <MessageRow
              key={message.id}
              message={message}
              index={rows.start + i}
              isGroup={chat.isGroup}
              loaded={media.loaded.get(message.id)}
              loading={media.loading.has(message.id)}
              request={media.request}
              onPreview={set_photo}
            />
          ),
        )}
      </MessageRows>
    );

  return (
    <section className="split-reading-pane message-view">
      <header className="conversation-header">
        <div className="reading-header-row">
          <span className={`chat-avatar ${avatar_class(chat.jid || chat.name, chat.isGroup)}`} aria-hidden="true">
            {header_initials}
          </span>
          <div className="conversation-title">
            <h2>{chat.name}</h2>
            <p>
              {number_or_jid} • {format_number(shown_count, language)} {shown_count === 1 ? t.messageView.messageSuffixOne : t.messageView.messagesSuffix}
            </p>
          </div>
        </div>
        <div className="conversation-actions">
          <input
            type="search"
            className="search-input"
            placeholder={t.messageView.searchPlaceholder}
            aria-label={t.messageView.searchPlaceholder}
            value={query}
            onChange={(event) => set_query(event.target.value)}
          />
          <button
            type="button"
            className={`btn ${show_extracted ? "btn-primary" : "btn-secondary"} extracted-toggle`}
            aria-pressed={show_extracted}
            onClick={() => set_show_extracted((open) => !open)}
          >
            {leads.length > 0 ? `${t.messageView.showExtractedDataBtn} (${leads.length})` : t.messageView.showExtractedDataBtn}
          </button>
          <button
            type="button"
            className="btn btn-secondary transcript-button"
            title={building ? t.messageView.transcriptBeingBuilt : chat_count === 0 ? t.common.noMessagesToSave : t.messageView.legalPdfTranscriptBtnTitle}
            disabled={building || chat_count === 0}
            onClick={open_transcript_preview}
          >
            {building ? t.common.loading : t.messageView.legalPdfTranscriptBtn}
          </button>
          <button
            type="button"
            className="btn btn-secondary chat-csv-button"
            title={isExporting ? t.common.exportRunning : chat_count === 0 ? t.common.noMessagesToSave : t.messageView.exportCurrentChat}
            disabled={isExporting || chat_count === 0}
            onClick={open_csv_preview}
          >
            CSV
          </button>
        </div>
      </header>
      {show_extracted ? (
        <ExtractedDataPanel chat={chat} leads={leads} scanning={found.of !== scanned} onPreview={set_preview} />
      ) : null}
      <div className="conversation-filter-bar">
        <div className="segmented-control" role="group">
          {[
            ["all", t.messageView.filterAll(shown_count)],
            ["text", t.messageView.filterTextOnly],
            ["media", t.messageView.filterMedia],
          ].map(([id, label]) => (
            <button key={id} type="button" className={`segmented-item${filter === id ? " active" : ""}`} aria-pressed={filter === id} onClick={() => set_filter(id)}>
              {label}
            </button>
          ))}
        </div>
        {has_query ? <span className="search-results-count">{t.messageView.searchResultsCount(count)}</span> : null}
      </div>
      <div className="messages-timeline" ref={rows.area_ref} onScroll={rows.on_scroll} tabIndex={0} aria-label={t.messageView.timelineLabel}>
        {body}
      </div>
      {building && progress ? (
        <div className="transcript-progress" role="status" aria-live="polite">
          <div className="spinner" aria-hidden="true" />
          <p>{t.messageView.computingIntegrity}</p>
          <p>{`${progress.current} / ${progress.total} (${format_percent(progress.percent, language)})`}</p>
          <div className="progress-bar">
            <div className="progress-fill" style={{ width: `${progress.percent}%` }} />
          </div>
          <button type="button" className="btn btn-secondary" onClick={() => (cancel_ref.current = true)}>
            {t.messageView.stopProcess}
          </button>
        </div>
      ) : null}
      <ScopePreviewDialog
        preview={preview}
        onClose={() => set_preview(null)}
        captions={{
          subtitle: t.messageView.scopePreflightSubtitle,
          domain: t.messageView.scopeDomain,
          itemCount: t.messageView.scopeItemCount,
          size: t.messageView.scopeMeasuredSize,
          cancel: t.messageView.scopeCancel,
        }}
      />
      <PhotoPreview media={photo} onClose={() => set_photo(null)} />
    </section>
  );
}
