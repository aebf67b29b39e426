// The contacts tab: the chat partners of the current WhatsApp account as a
// customer list, the phone's address book and the unified list, each with
// its filters, its inspector and its CSV and vCard files.
import { useEffect, useMemo, useState } from "react";
import { use_command } from "../../components/use_command.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { safe_file_stem } from "../../lib/chats.js";
import { failure_shown } from "../../lib/errors.js";
import { format_byte_size, format_number } from "../../lib/format.js";
import {
  estimate,
  filter_contacts,
  filter_lead_chats,
  filter_unified,
  lead_chats_csv,
  lead_counters,
  unified_csv,
  unified_phone,
  vip_threshold_from,
} from "../../lib/leads.js";
import { contacts_vcard_file, lead_vcard } from "../../lib/leads_vcard.js";
import "../../styles/leads.css";
import { use_page_io } from "../chats/page_io.js";
import { ScopePreviewDialog } from "../chats/ScopePreviewDialog.jsx";
import { HeaderTable } from "../chats/shared.jsx";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";

const two_upper = (text, fallback) => String(text || fallback).slice(0, 2).toUpperCase();

function on_keys(action) {
  return (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      action();
    }
  };
}

// A count in the interface language's digit groups.
function KpiCard({ label, value, onClick, active }) {
  const { language } = use_language();
  if (typeof value === "number") value = format_number(value, language);
  if (!onClick) {
    return (
      <div className="kpi-card">
        <span className="kpi-value">{value}</span>
        <span className="kpi-label">{label}</span>
      </div>
    );
  }
  return (
    <div className={`kpi-card card-clickable${active ? " active" : ""}`} role="button" tabIndex={0} onClick={onClick} onKeyDown={on_keys(onClick)}>
      <span className="kpi-value">{value}</span>
      <span className="kpi-label">{label}</span>
    </div>
  );
}

function Pills({ items, active, onSelect }) {
  return (
    <div className="leads-pills" role="group">
      {items.map(([id, label, title]) => (
        <button key={id} type="button" title={title} className={`pill-tab${active === id ? " active" : ""}`} aria-pressed={active === id} onClick={() => onSelect(id)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function LeadsTable({ columns, children }) {
  return (
    <HeaderTable className="leads-table" columns={columns}>
      {children}
    </HeaderTable>
  );
}

function NoticeRow({ span, children }) {
  return (
    <tr>
      <td colSpan={span} className="leads-empty">
        {children}
      </td>
    </tr>
  );
}

function SearchField({ placeholder, value, onChange }) {
  return <input type="search" className="search-input" placeholder={placeholder} aria-label={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />;
}

// A list the view reads from the backup, through the one command hook: its
// failure reads in the interface's language.
function use_backend_list(command, active, backupPath) {
  const [state, set_state] = useState({ items: [], loading: false, error: null });
  const { run, drop } = use_command();
  useEffect(() => {
    drop();
    if (!active || !backupPath) return undefined;
    set_state((s) => ({ ...s, loading: true, error: null }));
    run(command, { backupPath }).then((answer) => {
      if (answer.stale) return;
      if (answer.ok) set_state({ items: Array.isArray(answer.value) ? answer.value : [], loading: false, error: null });
      else set_state((s) => ({ ...s, loading: false, error: answer }));
    });
    return drop;
  }, [command, active, backupPath, run, drop]);
  // The failure's words in the language shown now.
  const { language } = use_language();
  return { ...state, error: state.error ? failure_shown(state.error.failure, language).error : null };
}

export function LeadsView({ whatsapp, backupPath }) {
  const { t, language } = use_language();
  const l = t.leads;
  const u = t.unifiedContacts;
  const chats = whatsapp.chats;
  const { show_toast, record_activity } = use_shell();
  const { save_text } = use_page_io();
  const [source, set_source] = useState("whatsapp");
  const [query, set_query] = useState("");
  const [chat_filter, set_chat_filter] = useState("all");
  const [vip_threshold, set_vip_threshold] = useState(50);
  const [selected_chat, set_selected_chat] = useState(null);
  const [contact_filter, set_contact_filter] = useState("all");
  const [selected_contact, set_selected_contact] = useState(null);
  const [preview, set_preview] = useState(null);
  const contacts = use_backend_list(cmd.get_backup_contacts, source === "contacts", backupPath);
  const unified = use_backend_list(cmd.get_unified_contact_summary, source === "unified", backupPath);
  const size = (bytes) => format_byte_size(bytes, language, t.common.units);

  const choose_source = (next) => {
    set_source(next);
    set_query("");
  };

  const counters = useMemo(() => lead_counters(chats, vip_threshold), [chats, vip_threshold]);
  const shown_chats = useMemo(() => filter_lead_chats(chats, chat_filter, vip_threshold, query), [chats, chat_filter, vip_threshold, query]);
  const shown_contacts = useMemo(() => filter_contacts(contacts.items, contact_filter, query), [contacts.items, contact_filter, query]);
  const shown_unified = useMemo(() => filter_unified(unified.items, query), [unified.items, query]);

  // Saves a file the page built, with its toast and activity.
  function save({ content, file, mime, description, successToast, activity }) {
    return save_text(content, file, mime, {
      description,
      onSuccess: (path) => {
        show_toast(successToast(path), "success");
        if (activity) record_activity({ ...activity, description: activity.success, status: "success" });
      },
      onError: (error) => {
        show_toast(error, "error");
        if (activity) record_activity({ type: activity.type, title: activity.title, description: file, status: "error", error: failure_shown(error, language).error });
      },
      onCancel: () => activity && record_activity({ type: activity.type, title: activity.title, description: file, status: "cancelled" }),
    });
  }

  function save_lead_vcard(chat) {
    const file = `${safe_file_stem(chat.name)}.vcf`;
    return save({
      content: lead_vcard(chat, l.vcardNote(chat.messageCount ?? 0)),
      file,
      mime: "text/vcard",
      description: "vCard Contact File",
      successToast: (path) => l.vcardSavedSuccess(chat.name, path),
      activity: { type: "vcard_export", title: l.vcardContactTitle, success: `${chat.name} (${file})` },
    });
  }

  async function save_contacts_vcard(list, file) {
    if (list.length === 0) return;
    const content = await contacts_vcard_file(list, l.unnamedContact);
    return save({
      content,
      file,
      mime: "text/vcard",
      description: "vCard Address Book",
      successToast: (path) => l.vcardContactsSavedSuccess(list.length, path),
      activity: { type: "vcard_export", title: l.contactsVcardExportTitle, success: `${list.length} ${l.recordsListed} (${file})` },
    });
  }

  function save_chats_csv(list, file) {
    const headers = [l.csvHeaderName, l.csvHeaderPhone, l.csvHeaderType, l.csvHeaderMsgCount, l.csvHeaderUnread, l.csvHeaderLastDate, l.csvHeaderLastMsg, l.csvHeaderJid];
    return save({
      content: lead_chats_csv(list, headers, { group: l.csvTypeGroup, individual: l.csvTypeIndividual }),
      file,
      mime: "text/csv",
      description: "CSV Document",
      successToast: (path) => l.leadsSavedCsvSuccess(list.length, path),
      activity: { type: "leads_export", title: l.filteredLeadsCsvTitle, success: `${list.length} ${l.recordsListed} (${file})` },
    });
  }

  function preview_chats_csv(list, file) {
    set_preview({
      title: l.leadsCsvPreviewTitle,
      domain: l.leadsCsvDomain,
      itemCount: list.length,
      itemDescription: l.leadsCsvItemDesc(
        list.length,
        list.reduce((sum, c) => sum + (c.messageCount ?? 0), 0),
        list.reduce((sum, c) => sum + (c.unreadCount ?? 0), 0),
      ),
      measuredSizeStr: size(estimate.leadsCsv(list)),
      notes: l.leadsCsvNotes,
      actionLabel: l.leadsCsvAction,
      onConfirm: () => save_chats_csv(list, file),
    });
  }

  function preview_all_leads() {
    set_preview({
      title: l.allLeadsPreviewTitle,
      domain: l.allLeadsDomain,
      itemCount: chats.length,
      itemDescription: l.allLeadsItemDesc(chats.length, chats.reduce((sum, c) => sum + (c.messageCount ?? 0), 0)),
      measuredSizeStr: size(estimate.allLeads(chats)),
      notes: l.allLeadsNotes,
      actionLabel: l.allLeadsAction,
      onConfirm: whatsapp.exportLeads,
    });
  }

  function preview_vcard(list, file) {
    set_preview({
      title: l.contactsVcardPreviewTitle,
      domain: l.contactsVcardDomain,
      itemCount: list.length,
      itemDescription: l.contactsVcardItemDesc(
        list.length,
        list.reduce((sum, c) => sum + (c.phoneNumbers ?? []).length, 0),
        list.reduce((sum, c) => sum + (c.emails ?? []).length, 0),
      ),
      measuredSizeStr: size(estimate.vcard(list)),
      notes: l.contactsVcardNotes,
      actionLabel: l.contactsVcardAction,
      onConfirm: () => save_contacts_vcard(list, file),
    });
  }

  function save_unified_csv() {
    const headers = [u.colName, u.colPhone, u.colWhatsApp, u.colSms, u.colInPhonebook];
    const list = shown_unified;
    return save({
      content: unified_csv(list, headers, u.yes, u.no),
      file: `birlesik_rehber_${list.length}.csv`,
      mime: "text/csv",
      description: "CSV Document",
      successToast: (path) => l.contactsSavedCsvSuccess(list.length, path),
      activity: null,
    });
  }

  const no_match = (set_filter) => (
    <>
      {l.noRecordsFiltered}{" "}
      <button
        type="button"
        className="btn btn-secondary"
        onClick={() => {
          set_query("");
          set_filter("all");
        }}
      >
        {l.clearFilters}
      </button>
    </>
  );

  let header_buttons = null;
  let kpis = null;
  let filters = null;
  let table = null;
  let inspector = null;

  if (source === "whatsapp") {
    header_buttons = (
      <>
        <button type="button" className="btn btn-secondary" disabled={shown_chats.length === 0} onClick={() => preview_chats_csv(shown_chats, `whatsapp_leads_filtreli_${shown_chats.length}.csv`)}>
          {l.exportFilteredCsv(shown_chats.length)}
        </button>
        <button type="button" className="btn btn-primary" title={whatsapp.isExporting ? t.common.exportRunning : chats.length === 0 ? l.noChatsToExport : l.exportButtonTitle} disabled={whatsapp.isExporting || chats.length === 0} onClick={preview_all_leads}>
          {whatsapp.isExporting ? l.exporting : l.exportAllCsv(chats.length)}
        </button>
      </>
    );
    kpis = (
      <>
        <KpiCard label={l.kpiIndividual} value={counters.individual} onClick={() => set_chat_filter("individual")} active={chat_filter === "individual"} />
        <KpiCard label={l.kpiVerifiedPhones} value={counters.phones} onClick={() => set_chat_filter("with_phone")} active={chat_filter === "with_phone"} />
        <KpiCard label={l.kpiVip} value={counters.vip} onClick={() => set_chat_filter("vip")} active={chat_filter === "vip"} />
        <KpiCard label={l.kpiTotal} value={counters.total} onClick={() => set_chat_filter("all")} active={chat_filter === "all"} />
      </>
    );
    filters = (
      <>
        <Pills
          active={chat_filter}
          onSelect={set_chat_filter}
          items={[
            ["all", l.filterAll(counters.total)],
            ["individual", l.filterIndividual(counters.individual)],
            ["with_phone", l.filterWithPhone(counters.phones)],
            ["vip", l.vipFilterLabel(vip_threshold, counters.vip), l.vipFilterTooltip(vip_threshold)],
            ["group", l.filterGroup],
          ]}
        />
        <SearchField placeholder={l.searchPlaceholder} value={query} onChange={set_query} />
        {chat_filter === "vip" ? (
          <label className="vip-threshold">
            {l.vipThresholdLabel}{" "}
            <input type="number" min={1} max={50000} step={10} title={l.vipThresholdTitle} defaultValue={vip_threshold} onChange={(e) => set_vip_threshold(vip_threshold_from(e.target.value))} />{" "}
            <span>{l.systemHeuristic}</span>
          </label>
        ) : null}
      </>
    );
    let body;
    if (shown_chats.length === 0) {
      body = <NoticeRow span={6}>{chats.length === 0 ? l.noWhatsappInBackup : no_match(set_chat_filter)}</NoticeRow>;
    } else {
      body = shown_chats.map((chat) => (
        <tr key={chat.jid} className={selected_chat?.jid === chat.jid ? "selected-row" : ""} onClick={() => set_selected_chat(chat)}>
          <td>
            <span className="lead-avatar">{two_upper(chat.name, "")}</span>
            <span className="lead-name">{chat.name}</span>
            <span className="lead-sub">{chat.lastMessageText}</span>
          </td>
          <td>{chat.phoneNumber ? `+${chat.phoneNumber}` : l.phoneHidden}</td>
          <td>
            <span className="lead-tag">{chat.isGroup ? l.tagGroup : (chat.messageCount ?? 0) >= vip_threshold ? l.tagVip : l.tagPotential}</span>
          </td>
          <td>
            {format_number(chat.messageCount ?? 0, language)}
            {(chat.unreadCount ?? 0) > 0 ? <span className="unread-badge">{l.unreadSuffix(chat.unreadCount)}</span> : null}
          </td>
          <td>{chat.lastMessageDateFormatted ? chat.lastMessageDateFormatted.slice(0, 16) : "-"}</td>
          <td className="row-actions" onClick={(e) => e.stopPropagation()}>
            <button type="button" className="icon-action lead-vcard" title={l.vcardTooltip} aria-label={l.vcardTooltip} onClick={() => save_lead_vcard(chat)}>
              📇
            </button>
            <button type="button" className="icon-action lead-open" title={l.openChatTooltip} aria-label={l.openChatTooltip} onClick={() => whatsapp.openChat(chat.jid)}>
              💬
            </button>
          </td>
        </tr>
      ));
    }
    table = <LeadsTable columns={[l.colName, l.colPhone, l.colTag, l.colVolume, l.colLastInteraction, l.colActions]}>{body}</LeadsTable>;
    if (selected_chat) {
      const chat = selected_chat;
      inspector = (
        <aside className="lead-inspector-panel">
          <div className="inspector-head">
            <h3>{l.inspectorTitle}</h3>
            <button type="button" className="inspector-close" aria-label={t.common.close} onClick={() => set_selected_chat(null)}>
              ✕
            </button>
          </div>
          <span className="lead-avatar large">{two_upper(chat.name, "")}</span>
          <p className="inspector-name">{chat.name}</p>
          <p>{chat.phoneNumber ? `+${chat.phoneNumber}` : l.noPhoneNumber}</p>
          <h4>{l.contactInfoSection}</h4>
          <dl>
            <dt>{l.jidLabel}</dt>
            <dd>{chat.jid}</dd>
            <dt>{l.totalMessagesLabel}</dt>
            <dd>{format_number(chat.messageCount ?? 0, language)}</dd>
            <dt>{l.lastInteractionLabel}</dt>
            <dd>{chat.lastMessageDateFormatted || "-"}</dd>
          </dl>
          {chat.lastMessageText ? (
            <>
              <h4>{l.lastMessageSection}</h4>
              <p className="inspector-last">{chat.lastMessageText}</p>
            </>
          ) : null}
          <div className="inspector-actions">
            <button type="button" className="btn btn-secondary" onClick={() => save_lead_vcard(chat)}>
              {l.saveVcardBtn}
            </button>
            <button type="button" className="btn btn-secondary" onClick={() => save_chats_csv([chat], `${safe_file_stem(chat.name)}_lead.csv`)}>
              {l.exportSelectedCsv}
            </button>
            <button type="button" className="btn btn-primary" onClick={() => whatsapp.openChat(chat.jid)}>
              {l.openChatHistoryBtn}
            </button>
          </div>
        </aside>
      );
    }
  } else if (source === "contacts") {
    const all = contacts.items;
    const count = (f) => filter_contacts(all, f, "").length;
    header_buttons = (
      <>
        <button type="button" className="btn btn-secondary" disabled={shown_contacts.length === 0} onClick={() => preview_vcard(shown_contacts, "iphone_rehberi_filtreli.vcf")}>
          {l.exportFilteredVcard(shown_contacts.length)}
        </button>
        <button type="button" className="btn btn-primary" disabled={all.length === 0} onClick={() => preview_vcard(all, "tum_iphone_rehberi.vcf")}>
          {l.exportAllVcard(all.length)}
        </button>
      </>
    );
    kpis = (
      <>
        <KpiCard label={l.kpiTotalContacts} value={all.length} onClick={() => set_contact_filter("all")} active={contact_filter === "all"} />
        <KpiCard label={l.kpiWithPhone} value={count("with_phone")} onClick={() => set_contact_filter("with_phone")} active={contact_filter === "with_phone"} />
        <KpiCard label={l.kpiWithEmail} value={count("with_email")} onClick={() => set_contact_filter("with_email")} active={contact_filter === "with_email"} />
        <KpiCard label={l.kpiWithCompany} value={count("company")} onClick={() => set_contact_filter("company")} active={contact_filter === "company"} />
      </>
    );
    filters = (
      <>
        <Pills
          active={contact_filter}
          onSelect={set_contact_filter}
          items={[
            ["all", l.filterContactsAll(all.length)],
            ["with_phone", l.filterContactsWithPhone(count("with_phone"))],
            ["with_email", l.filterContactsWithEmail(count("with_email"))],
            ["company", l.filterContactsCompany(count("company"))],
          ]}
        />
        <SearchField placeholder={l.searchContactsPlaceholder} value={query} onChange={set_query} />
      </>
    );
    let body;
    const row = (content) => <NoticeRow span={5}>{content}</NoticeRow>;
    if (!backupPath) body = row(l.selectBackupToAccessContacts);
    else if (contacts.loading) body = row(t.common.loading);
    else if (contacts.error) body = row(<span className="error-text">{contacts.error}</span>);
    else if (shown_contacts.length === 0)
      body = row(
        all.length === 0 ? (
          l.noContactsInBackup
        ) : (
          no_match(set_contact_filter)
        ),
      );
    else
      body = shown_contacts.map((c) => {
        const shown = c.fullName || l.unnamedContact;
        const phones = c.phoneNumbers ?? [];
        const emails = c.emails ?? [];
        return (
          <tr key={c.id} className={selected_contact?.id === c.id ? "selected-row" : ""} onClick={() => set_selected_contact(c)}>
            <td>
              <span className="lead-avatar">{two_upper(shown, "")}</span>
              <span className="lead-name">{shown}</span>
            </td>
            <td>{c.organization || "-"}</td>
            <td>
              {phones[0] ?? l.phoneHidden}
              {phones.length > 1 ? ` +${phones.length - 1}` : ""}
            </td>
            <td>
              {emails[0] ?? "-"}
              {emails.length > 1 ? ` +${emails.length - 1}` : ""}
            </td>
            <td className="row-actions" onClick={(e) => e.stopPropagation()}>
              <button type="button" className="icon-action contact-vcard" title={l.vcardTooltip} aria-label={l.vcardTooltip} onClick={() => save_contacts_vcard([c], `${safe_file_stem(shown)}.vcf`)}>
                📇
              </button>
            </td>
          </tr>
        );
      });
    table = <LeadsTable columns={[l.csvHeaderName, l.colContactCompany, l.csvHeaderPhone, l.colContactEmail, l.colActions]}>{body}</LeadsTable>;
    if (selected_contact) {
      const c = selected_contact;
      inspector = (
        <aside className="lead-inspector-panel">
          <div className="inspector-head">
            <h3>{l.inspectorTitle}</h3>
            <button type="button" className="inspector-close" aria-label={t.common.close} onClick={() => set_selected_contact(null)}>
              ✕
            </button>
          </div>
          <span className="lead-avatar large">{two_upper(c.fullName, "?")}</span>
          <p className="inspector-name">{c.fullName || l.unnamedContact}</p>
          {c.organization ? <p>{c.organization}</p> : null}
          <h4>{l.phoneNumbersLabel}</h4>
          {(c.phoneNumbers ?? []).length > 0 ? c.phoneNumbers.map((p) => <p key={p}>{p}</p>) : <p>{l.phoneHidden}</p>}
          <h4>{l.emailAddressesLabel}</h4>
          {(c.emails ?? []).length > 0 ? c.emails.map((e) => <p key={e}>{e}</p>) : <p>-</p>}
          <div className="inspector-actions">
            <button type="button" className="btn btn-secondary" onClick={() => save_contacts_vcard([c], `${safe_file_stem(c.fullName || "contact")}.vcf`)}>
              {l.saveVcardBtn}
            </button>
          </div>
        </aside>
      );
    }
  } else {
    const all = unified.items;
    header_buttons = (
      <button type="button" className="btn btn-primary" title={shown_unified.length === 0 ? l.unifiedListEmpty : l.exportUnifiedCsvTitle} disabled={shown_unified.length === 0} onClick={save_unified_csv}>
        {l.exportUnifiedCsvCount(shown_unified.length)}
      </button>
    );
    kpis = (
      <>
        <KpiCard label={u.tabTitle} value={all.length} />
        <KpiCard label="WhatsApp" value={all.filter((r) => (r.whatsappMessageCount ?? 0) > 0).length} />
        <KpiCard label="SMS" value={all.filter((r) => (r.smsCount ?? 0) > 0).length} />
        <KpiCard label={u.colInPhonebook} value={all.filter((r) => r.appearsInContacts).length} />
      </>
    );
    filters = (
      <SearchField placeholder={u.searchPlaceholder} value={query} onChange={set_query} />
    );
    const row = (content) => <NoticeRow span={5}>{content}</NoticeRow>;
    let body;
    if (!backupPath) body = row(l.selectBackupToAccessContacts);
    else if (unified.loading) body = row(u.loading);
    else if (unified.error) body = row(<span className="error-text">{unified.error}</span>);
    else if (shown_unified.length === 0) body = row(u.empty);
    else
      body = shown_unified.map((r) => (
        <tr key={`${r.phoneNumber}-${r.displayName}`}>
          <td>
            <span className="lead-avatar">{two_upper(r.displayName, "U")}</span>
            <span className="lead-name">{r.displayName}</span>
          </td>
          <td>{unified_phone(r)}</td>
          <td>{(r.whatsappMessageCount ?? 0) > 0 ? `${format_number(r.whatsappMessageCount, language)} ${r.whatsappMessageCount === 1 ? u.messageOne : u.messages}` : "—"}</td>
          <td>{(r.smsCount ?? 0) > 0 ? `${format_number(r.smsCount, language)} ${r.smsCount === 1 ? u.messageOne : u.messages}` : "—"}</td>
          <td>{r.appearsInContacts ? `✓ ${u.yes}` : `— ${u.no}`}</td>
        </tr>
      ));
    table = <LeadsTable columns={[u.colName, u.colPhone, u.colWhatsApp, u.colSms, u.colInPhonebook]}>{body}</LeadsTable>;
  }

  return (
    <section className="view-padded leads-container" data-leads-source={source}>
      <header className="leads-header">
        <div>
          <span className="section-badge">{l.headerBadge}</span>
          <h2>{l.title}</h2>
          <p>{l.headerSubtitle}</p>
        </div>
        <div className="leads-header-actions">{header_buttons}</div>
      </header>
      <Pills
        active={source}
        onSelect={choose_source}
        items={[
          ["whatsapp", `💬 ${l.sourceWhatsapp}`],
          ["contacts", `📇 ${l.sourceContacts}`],
          ["unified", `🔄 ${l.sourceUnified}`],
        ]}
      />
      <div className="kpi-cards-grid">{kpis}</div>
      <div className="leads-filters">{filters}</div>
      <div className="leads-body">
        <div className="leads-table-wrap">{table}</div>
        {inspector}
      </div>
      <ScopePreviewDialog
        preview={preview}
        onClose={() => set_preview(null)}
        captions={{ subtitle: l.scopeModalSubtitle, domain: l.scopeModalSource, itemCount: l.scopeModalItemCount, size: l.scopeModalSize, cancel: t.common.cancel }}
      />
    </section>
  );
}
