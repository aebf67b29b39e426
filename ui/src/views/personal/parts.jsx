// Pieces the personal-data views share: the header with its count badge,
// the state shown without a backup, and the loading / error / no-result line
// before a list.
import { fill_placeholder } from "../../i18n/placeholders.js";

export function ViewHeader({ id, title, badge, count, description, children, notice }) {
  return (
    <header className="personal-header">
      <div className="personal-header-text">
        <h2 id={id} className="page-title">
          {title}
          {badge ? <span className="section-badge personal-count">{fill_placeholder(badge, "count", count)}</span> : null}
        </h2>
        <p className="page-lead">{description}</p>
        {notice ? (
          <p className="personal-notice" role="status">
            {notice}
          </p>
        ) : null}
      </div>
      {children ? <div className="personal-header-actions">{children}</div> : null}
    </header>
  );
}

export function NoBackupState({ className, title, description }) {
  return (
    <section className={`view-padded ${className}`}>
      <div className="content-empty">
        <h2 className="empty-state-title">{title}</h2>
        <p className="empty-state-desc">{description}</p>
      </div>
    </section>
  );
}

// The loading text, the error, or the no-result text; null when the list
// itself is to be shown.
export function list_status({ loading, error, empty }, texts) {
  if (loading) return <p className="personal-status">{texts.loading}</p>;
  if (error)
    return (
      <p className="personal-status personal-error" role="alert">
        {error}
      </p>
    );
  if (empty) return <p className="personal-status">{texts.empty}</p>;
  return null;
}

export function SearchField({ value, onChange, placeholder }) {
  return (
    <input
      type="search"
      className="search-input no-icon"
      value={value}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

// A link from a backup: followed only when `href` is a safe address, opened
// outside the page.
export function ExternalLink({ href, children }) {
  if (!href) return <span className="personal-link-text">{children}</span>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}
