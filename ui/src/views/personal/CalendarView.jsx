// The calendar events of the backup: search, a calendar filter, the chosen
// event, and the export of every event as one iCalendar file into the
// default export folder. Times are the user's local ones, from the records'
// Unix milliseconds; all-day events show their days.
import { fill_count } from "../../i18n/counts.js";
import { useEffect, useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { distinct_values, event_times, filter_events, local_time_zone, safe_colour, safe_link_href } from "../../lib/personal_data.js";
import "../../styles/personal.css";
import { ExternalLink, list_status, NoBackupState, SearchField, ViewHeader } from "./parts.jsx";
import { use_backup_records } from "./use_backup_records.js";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";

const notice_for_ms = 5000;

function ColourDot({ colour }) {
  return <span className="calendar-dot" style={{ background: safe_colour(colour) || "var(--accent-blue)" }} aria-hidden="true" />;
}

function EventDetail({ event, texts }) {
  const href = safe_link_href(event.url);
  const times = event_times(event);
  const zone = !event.allDay && (times.start || times.end) ? local_time_zone() : "";
  return (
    <article className="personal-detail calendar-detail">
      <p className="calendar-detail-calendar">
        <ColourDot colour={event.calendarColor} /> {event.calendarTitle || texts.defaultCalendar}
      </p>
      <h3 className="personal-detail-title">{event.summary}</h3>
      <dl className="calendar-facts">
        <dt>{texts.start}</dt>
        <dd className="calendar-start">{times.start || "-"}</dd>
        {times.end ? (
          <>
            <dt>{texts.end}</dt>
            <dd className="calendar-end">{times.end}</dd>
          </>
        ) : null}
        {zone ? (
          <>
            <dt>{texts.timeZone}</dt>
            <dd className="calendar-zone">{zone}</dd>
          </>
        ) : null}
        {event.locationTitle || event.locationAddress ? (
          <>
            <dt>{texts.location}</dt>
            <dd>
              {event.locationTitle ? <span className="calendar-location-title">{event.locationTitle}</span> : null}
              {event.locationAddress ? <span className="calendar-location-address">{event.locationAddress}</span> : null}
            </dd>
          </>
        ) : null}
        {event.url ? (
          <>
            <dt>{texts.link}</dt>
            <dd className="calendar-url">
              <ExternalLink href={href}>{event.url}</ExternalLink>
            </dd>
          </>
        ) : null}
      </dl>
      {event.description ? (
        <section className="calendar-description">
          <h4>{texts.descriptionTitle}</h4>
          <p>{event.description}</p>
        </section>
      ) : null}
    </article>
  );
}

export function CalendarView({ selectedBackup }) {
  const { show_toast } = use_shell();
  const { t, language } = use_language();
  const texts = t.calendar;
  const backup_path = selectedBackup?.path ?? "";
  const { items, loading, error } = use_backup_records(cmd.get_backup_calendar_events, backup_path, texts.error);
  const [query, set_query] = useState("");
  const [calendar, set_calendar] = useState("all");
  const [selected_id, set_selected_id] = useState(null);
  const [notice, set_notice] = useState("");
  const export_call = use_command();
  const exporting = export_call.busy;

  useEffect(() => {
    set_selected_id(items.length > 0 ? items[0].id : null);
  }, [items]);

  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => set_notice(""), notice_for_ms);
    return () => clearTimeout(timer);
  }, [notice]);

  if (!backup_path) return <NoBackupState className="calendar-view-container" title={texts.emptyTitle} description={texts.emptyDescription} />;

  async function export_ics() {
    const answer = await export_call.track(async (_current, call) => {
      const folder = await call(cmd.get_default_export_dir, {});
      const output_file = `${folder}/${texts.defaultFileName}`;
      const count = await call(cmd.export_calendar_ics, { backupPath: backup_path, outputFile: output_file });
      // The file holds only the events a calendar can place on a date.
      const left_out = typeof count === "number" ? items.length - count : 0;
      const exported = fill_placeholder(fill_count(texts, "exportedNotice", "count", count, language), "path", output_file);
      const message = left_out > 0 ? `${exported} ${fill_placeholder(texts.exportLeftOut, "count", left_out)}` : exported;
      return { output_file, message };
    });
    if (answer.ok) {
      set_notice(answer.value.message);
      show_toast(answer.value.message, "success", answer.value.output_file);
    } else {
      show_toast(`${texts.exportError}: ${answer.error}`, "error");
    }
  }

  const calendars = distinct_values(items, "calendarTitle");
  const shown = filter_events(items, { query, calendar });
  const selected = items.find((event) => event.id === selected_id) ?? null;
  const status = list_status(
    { loading, error, empty: shown.length === 0 },
    { loading: texts.loading, empty: texts.noEvents },
  );

  return (
    <section className="view-padded calendar-view-container" aria-labelledby="calendar-title">
      <ViewHeader
        id="calendar-title"
        title={texts.title}
        badge={texts.badge}
        count={items.length}
        description={texts.description}
        notice={notice}
      >
        <button type="button" className="btn btn-primary calendar-export" onClick={export_ics} disabled={exporting}>
          {texts.exportIcs}
        </button>
      </ViewHeader>
      <div className="personal-split">
        <div className="personal-list-pane">
          <div className="personal-filters">
            <SearchField value={query} onChange={set_query} placeholder={texts.searchPlaceholder} />
            <select className="personal-select" aria-label={texts.calendarFilter} value={calendar} onChange={(e) => set_calendar(e.target.value)}>
              <option value="all">{texts.allCalendars}</option>
              {calendars.map((title) => (
                <option key={title} value={title}>
                  {title}
                </option>
              ))}
            </select>
          </div>
          {status ?? (
            <ul className="personal-list">
              {shown.map((event) => {
                const start = event_times(event).start;
                return (
                  <li key={event.id}>
                    <button
                      type="button"
                      className={`personal-item${event.id === selected_id ? " selected" : ""}`}
                      aria-pressed={event.id === selected_id}
                      aria-label={`${event.summary || texts.eventLabel} - ${start}`}
                      onClick={() => set_selected_id(event.id)}
                    >
                      <span className="personal-item-title">
                        <ColourDot colour={event.calendarColor} /> {event.summary}
                      </span>
                      <span className="personal-muted">
                        {event.allDay ? <span className="calendar-all-day">{texts.allDay} </span> : null}
                        <span className="calendar-when">{start || texts.noDate}</span>
                        {event.calendarTitle ? ` • ${event.calendarTitle}` : ""}
                      </span>
                      {event.locationTitle ? <span className="personal-item-meta">{event.locationTitle}</span> : null}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        <div className="personal-reading-pane">
          {selected ? <EventDetail event={selected} texts={texts} /> : <p className="personal-muted">{texts.selectEventPrompt}</p>}
        </div>
      </div>
    </section>
  );
}
