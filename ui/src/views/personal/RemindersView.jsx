// The reminders of the backup, filtered by text, status and list.
import { useState } from "react";
import { CheckIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { distinct_values, filter_reminders, reminder_priority_level } from "../../lib/personal_data.js";
import "../../styles/personal.css";
import { list_status, NoBackupState, SearchField, ViewHeader } from "./parts.jsx";
import { use_backup_records } from "./use_backup_records.js";
import { cmd } from "../../lib/commands.js";

const statuses = ["all", "pending", "completed"];

export function RemindersView({ selectedBackup }) {
  const { t } = use_language();
  const texts = t.reminders;
  const backup_path = selectedBackup?.path ?? "";
  const { items, loading, error } = use_backup_records(cmd.get_backup_reminders, backup_path, texts.error);
  const [query, set_query] = useState("");
  const [status, set_status] = useState("all");
  const [list, set_list] = useState("all");

  if (!backup_path) return <NoBackupState className="reminders-view-container" title={texts.emptyTitle} description={texts.emptyDescription} />;

  const lists = distinct_values(items, "listName");
  const shown = filter_reminders(items, { query, status, list });
  const line = list_status({ loading, error, empty: shown.length === 0 }, { loading: texts.loading, empty: texts.noReminders });

  return (
    <section className="view-padded reminders-view-container" aria-labelledby="reminders-title">
      <ViewHeader id="reminders-title" title={texts.title} badge={texts.badge} count={items.length} description={texts.description} />
      <div className="personal-filters">
        <SearchField value={query} onChange={set_query} placeholder={texts.searchPlaceholder} />
        <div className="segmented-control" role="group" aria-label={texts.statusFilter}>
          {statuses.map((name) => (
            <button
              key={name}
              type="button"
              className={`segmented-item${status === name ? " active" : ""}`}
              aria-pressed={status === name}
              onClick={() => set_status(name)}
            >
              {texts[name]}
            </button>
          ))}
        </div>
        {lists.length > 0 ? (
          <select className="personal-select" aria-label={texts.listFilter} value={list} onChange={(e) => set_list(e.target.value)}>
            <option value="all">{texts.allLists}</option>
            {lists.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        ) : null}
      </div>
      {line ?? (
        <ul className="personal-list reminders-list">
          {shown.map((reminder) => (
            <li key={reminder.id} className={`reminder-row card card-flat${reminder.isCompleted ? " completed" : ""}`}>
              <span className={`reminder-check${reminder.isCompleted ? " done" : ""}`} aria-hidden="true">
                {reminder.isCompleted ? <CheckIcon size={12} /> : null}
              </span>
              <div className="reminder-body">
                <span className="reminder-title">{reminder.title}</span>
                <span className="personal-item-meta">{reminder.listName}</span>
                {reminder_priority_level(reminder.priority) ? (
                  <span className="reminder-priority">
                    {fill_placeholder(texts.priority, "priority", texts.priorities[reminder_priority_level(reminder.priority)])}
                  </span>
                ) : null}
                {reminder.notes ? <span className="reminder-notes">{reminder.notes}</span> : null}
                {reminder.formattedDueDate ? <span className="personal-muted">{reminder.formattedDueDate}</span> : null}
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
