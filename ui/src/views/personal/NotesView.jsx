// The notes of the backup: a searchable list and the chosen note, its HTML
// cleaned in the page and inserted as nodes.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { CheckIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { date_part, filter_notes, note_copy_text, note_date, note_folder_shown } from "../../lib/personal_data.js";
import { sanitize_note_fragment } from "../../lib/personal_note_html.js";
import "../../styles/personal.css";
import { list_status, NoBackupState, SearchField, ViewHeader } from "./parts.jsx";
import { use_backup_records } from "./use_backup_records.js";
import { cmd } from "../../lib/commands.js";

const copied_for_ms = 2000;

function folder_label(note, texts) {
  if (note.folderName) return note_folder_shown(note.folderName, texts);
  if (note.accountName) return fill_placeholder(texts.accountNotes, "account", note.accountName);
  return texts.defaultFolder;
}

function NoteHtml({ html }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    ref.current?.replaceChildren(sanitize_note_fragment(html, ref.current.ownerDocument));
  }, [html]);
  return <div className="note-html-body" ref={ref} />;
}

function NoteDetail({ note, texts }) {
  const [copied, set_copied] = useState(false);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => set_copied(false), copied_for_ms);
    return () => clearTimeout(timer);
  }, [copied]);

  async function copy() {
    try {
      await navigator.clipboard.writeText(note_copy_text(note));
      set_copied(true);
    } catch (error) {
      console.warn("Could not copy the note:", error);
    }
  }

  let body;
  if (note.bodyHtml) body = <NoteHtml html={note.bodyHtml} />;
  else if (note.snippet) body = <p className="note-plain-body">{note.snippet}</p>;
  else body = <p className="personal-muted">{texts.emptyNoteContent}</p>;

  return (
    <article className="personal-detail note-detail">
      <div className="personal-detail-head">
        <div>
          <h3 className="personal-detail-title">{note.title}</h3>
          <p className="personal-muted">
            {note_date(note)}
            {note.folderName ? ` • ${note_folder_shown(note.folderName, texts)}` : ""}
          </p>
        </div>
        <button type="button" className="btn btn-secondary note-copy" onClick={copy}>
          {copied ? (
            <>
              <CheckIcon size={14} /> {texts.copied}
            </>
          ) : (
            texts.copyText
          )}
        </button>
      </div>
      {body}
    </article>
  );
}

export function NotesView({ selectedBackup }) {
  const { t } = use_language();
  const texts = t.notes;
  const backup_path = selectedBackup?.path ?? "";
  const { items, loading, error } = use_backup_records(cmd.get_backup_notes, backup_path, texts.error);
  const [query, set_query] = useState("");
  const [selected_id, set_selected_id] = useState(null);

  useEffect(() => {
    set_selected_id(items.length > 0 ? items[0].id : null);
  }, [items]);

  if (!backup_path) return <NoBackupState className="notes-view-container" title={texts.emptyTitle} description={texts.emptyDescription} />;

  const shown = filter_notes(items, query);
  const selected = items.find((note) => note.id === selected_id) ?? null;
  const status = list_status({ loading, error, empty: shown.length === 0 }, { loading: texts.loading, empty: texts.noNotes });

  return (
    <section className="view-padded notes-view-container" aria-labelledby="notes-title">
      <ViewHeader id="notes-title" title={texts.title} badge={texts.badge} count={items.length} description={texts.description} />
      <div className="personal-split">
        <div className="personal-list-pane">
          <SearchField value={query} onChange={set_query} placeholder={texts.searchPlaceholder} />
          {status ?? (
            <ul className="personal-list">
              {shown.map((note) => (
                <li key={note.id}>
                  <button
                    type="button"
                    className={`personal-item${note.id === selected_id ? " selected" : ""}`}
                    aria-pressed={note.id === selected_id}
                    aria-label={`${note.title} - ${note_date(note)}`}
                    onClick={() => set_selected_id(note.id)}
                  >
                    <span className="personal-item-title">{note.title}</span>
                    <span className="personal-muted">{date_part(note_date(note))}</span>
                    {note.snippet ? <span className="personal-item-snippet">{note.snippet}</span> : null}
                    <span className="personal-item-meta">{folder_label(note, texts)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="personal-reading-pane">
          {selected ? <NoteDetail key={selected.id} note={selected} texts={texts} /> : <p className="personal-muted">{texts.selectNotePrompt}</p>}
        </div>
      </div>
    </section>
  );
}
