// Safari's bookmarks in the backup in the backend's (tree) order, each row
// indented by its depth; web addresses open in the default browser.
import { useState } from "react";
import { open_url } from "../../bridge/index.js";
import { FolderIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { bookmark_depths, bookmark_title, count_bookmarks, filter_bookmarks, is_web_url } from "../../lib/personal_data.js";
import "../../styles/personal.css";
import { list_status, NoBackupState, SearchField, ViewHeader } from "./parts.jsx";
import { use_backup_records } from "./use_backup_records.js";
import { cmd } from "../../lib/commands.js";

function GlobeIcon() {
  return (
    <svg className="icon" width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z" />
    </svg>
  );
}

export function SafariView({ selectedBackup }) {
  const { t } = use_language();
  const texts = t.safari;
  const backup_path = selectedBackup?.path ?? "";
  const { items, loading, error } = use_backup_records(cmd.get_backup_bookmarks, backup_path, texts.error);
  const [query, set_query] = useState("");

  if (!backup_path) return <NoBackupState className="safari-view-container" title={texts.emptyTitle} description={texts.emptyDescription} />;

  const shown = filter_bookmarks(items, query);
  const depths = bookmark_depths(items);
  const line = list_status({ loading, error, empty: shown.length === 0 }, { loading: texts.loading, empty: texts.noBookmarks });

  return (
    <section className="view-padded safari-view-container" aria-labelledby="safari-title">
      <ViewHeader id="safari-title" title={texts.title} badge={texts.badge} count={count_bookmarks(items)} description={texts.description} />
      <div className="personal-filters">
        <SearchField value={query} onChange={set_query} placeholder={texts.searchPlaceholder} />
      </div>
      {line ?? (
        <ul className="personal-list bookmark-list">
          {shown.map((bookmark) => (
            <li key={bookmark.id} className={`bookmark-row${bookmark.isFolder ? " folder" : ""}`} style={{ marginInlineStart: `${(depths.get(bookmark.id) ?? 0) * 1.25}rem` }}>
              <span className="bookmark-icon">{bookmark.isFolder ? <FolderIcon size={15} /> : <GlobeIcon />}</span>
              <div className="bookmark-body">
                <span className="bookmark-title">{bookmark_title(bookmark, texts)}</span>
                {bookmark.url ? <span className="bookmark-url">{bookmark.url}</span> : null}
              </div>
              {is_web_url(bookmark.url) ? (
                <button
                  type="button"
                  className="btn btn-secondary bookmark-open"
                  onClick={() => open_url(bookmark.url).catch(() => {})}
                >
                  {texts.open}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
