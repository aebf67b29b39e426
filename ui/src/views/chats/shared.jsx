// Pieces the chat, SMS and contacts views share.

// One conversation in a list: avatar, name, short date, preview and unread
// badge; a click or Enter/Space selects it. The WhatsApp list puts its
// export check box in front (`leading`).
import { avatar_class, chat_initials, short_date } from "../../lib/chats.js";

export function ConversationCard({ id, selected, onSelect, avatarSeed, initialsOf, isGroup, name, date, preview, unread, leading = null, dataAttribute }) {
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      className={`chat-card${selected ? " selected" : ""}`}
      {...{ [dataAttribute]: id }}
      onClick={() => onSelect(id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect(id);
        }
      }}
    >
      {leading}
      <span className={`chat-avatar ${avatar_class(avatarSeed, isGroup)}`} aria-hidden="true">
        {chat_initials(initialsOf, isGroup)}
      </span>
      <span className="chat-card-body">
        <span className="chat-card-top">
          <span className="chat-card-name">{name}</span>
          <span className="chat-card-date">{short_date(date)}</span>
        </span>
        <span className="chat-card-bottom">
          <span className="chat-card-preview">{preview}</span>
          {(unread ?? 0) > 0 ? <span className="unread-badge">{unread}</span> : null}
        </span>
      </span>
    </div>
  );
}

// The rendered rows of a virtual list (use_virtual_rows) between the two
// spacers that stand for the rows above and below them; the chip that marks
// the conversation's beginning sits above all of them.
export function MessageRows({ rows, beginning, children }) {
  return (
    <>
      <div className="beginning-chip">{beginning}</div>
      <div className="timeline-rows" ref={rows.rows_ref}>
        <div className="timeline-spacer" style={{ height: rows.before }} />
        {children}
        <div className="timeline-spacer" style={{ height: rows.after }} />
      </div>
    </>
  );
}

// The search field above a conversation list, with a clear button when
// `clearLabel` is given and the field holds text.
export function ListSearch({ placeholder, value, onChange, clearLabel }) {
  return (
    <div className="chat-list-search">
      <input type="search" className="search-input" placeholder={placeholder} aria-label={placeholder} value={value} onChange={(event) => onChange(event.target.value)} />
      {clearLabel && value !== "" ? (
        <button type="button" className="search-clear" aria-label={clearLabel} onClick={() => onChange("")}>
          ✕
        </button>
      ) : null}
    </div>
  );
}

export function EmptyPanel({ className, title, desc }) {
  return (
    <section className={className}>
      <div className="content-empty">
        <h2 className="empty-state-title">{title}</h2>
        {desc ? <p className="empty-state-desc">{desc}</p> : null}
      </div>
    </section>
  );
}

// The header row of a table of `columns`.
export function HeaderRow({ columns }) {
  return (
    <thead>
      <tr>
        {columns.map((column) => (
          <th key={column}>{column}</th>
        ))}
      </tr>
    </thead>
  );
}

// A table with a header row of `columns` and the given body rows.
export function HeaderTable({ className, columns, children }) {
  return (
    <table className={className}>
      <HeaderRow columns={columns} />
      <tbody>{children}</tbody>
    </table>
  );
}
