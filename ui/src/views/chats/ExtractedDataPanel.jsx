// The candidates found in one chat's messages (IBANs, e-mails, phones,
// addresses), each with a copy button, and their CSV file.
import { use_language } from "../../components/LanguageProvider.jsx";
import { safe_file_stem } from "../../lib/chats.js";
import { format_byte_size } from "../../lib/format.js";
import { failure_shown } from "../../lib/errors.js";
import { count_leads, estimate, extracted_leads_csv } from "../../lib/leads.js";
import { copy_to_clipboard, use_page_io } from "./page_io.js";
import { use_shell } from "../../components/ShellContext.jsx";

const icons = { iban: "🏦", email: "✉️", phone: "📞", address: "📍" };

// `scanning`: the chat is still being read for them; no candidates yet is
// not "none found".
export function ExtractedDataPanel({ chat, leads, scanning = false, onPreview }) {
  const { show_toast, record_activity } = use_shell();
  const { t, language } = use_language();
  const { save_text } = use_page_io();
  const m = t.messageView;

  function badge_of(lead) {
    if (lead.type === "iban") return lead.isValidated ? m.badgeVerified : m.badgeCandidate;
    if (lead.type === "phone") return m.badgeCandidate;
    if (lead.type === "email") return m.badgeEmail;
    return m.badgeAddress;
  }
  function tooltip_of(lead) {
    if (lead.type === "iban") return lead.isValidated ? m.ibanChecksumValid : m.ibanChecksumInvalid;
    if (lead.type === "phone") return m.phoneCandidateTooltip;
    return lead.value;
  }

  function save_csv() {
    const content = extracted_leads_csv(leads, {
      header: m.csvHeaders,
      email: m.badgeEmail,
      address: m.badgeAddress,
      statusIbanValid: m.csvStatusIbanValid,
      statusIbanCandidate: m.csvStatusIbanCandidate,
      statusCandidateFormat: m.csvStatusCandidateFormat,
      statusCandidateText: m.csvStatusCandidateText,
    });
    const file = `${safe_file_stem(chat.name || "sohbet")}_ticari_veriler.csv`;
    const activity = { type: "csv_export", title: m.csvActivityTitle };
    return save_text(content, file, "text/csv", {
      description: "CSV Document",
      onSuccess: (path) => {
        show_toast(m.csvSavedToast(leads.length, path), "success");
        record_activity({ ...activity, description: m.csvActivityDesc(chat.name || chat.jid, leads.length), status: "success" });
      },
      onError: (error) => {
        show_toast(error, "error");
        record_activity({ ...activity, description: file, status: "error", error: failure_shown(error, language).error });
      },
      onCancel: () => record_activity({ ...activity, description: file, status: "cancelled" }),
    });
  }

  function open_preview() {
    const counts = count_leads(leads);
    onPreview({
      title: m.extractedCsvScopeTitle,
      domain: `WhatsApp Leads (${chat.name || chat.jid || "Sohbet"})`,
      itemCount: leads.length,
      itemDescription: m.extractedCsvItemDesc(leads.length, counts.ibans, counts.phones, counts.emails, counts.addresses),
      measuredSizeStr: format_byte_size(estimate.extracted(leads), language, t.common.units),
      notes: m.extractedCsvNotes,
      actionLabel: m.extractedCsvBtn,
      onConfirm: save_csv,
    });
  }

  return (
    <section className="extracted-panel" aria-label={m.extractedDataTitle}>
      <div className="extracted-panel-head">
        <h3>{m.extractedDataTitle}</h3>
        <button type="button" className="mini-pill extracted-csv" disabled={scanning || leads.length === 0} onClick={open_preview}>
          CSV
        </button>
      </div>
      <p className="extracted-panel-desc">{m.extractedDataDesc}</p>
      {scanning ? (
        <p className="extracted-panel-empty extracted-panel-scanning">{t.common.loading}</p>
      ) : leads.length === 0 ? (
        <p className="extracted-panel-empty">{m.extractedDataEmpty}</p>
      ) : (
        <ul className="extracted-chips">
          {leads.map((lead) => (
            <li key={`${lead.type}:${lead.value}`} className={`extracted-chip chip-${lead.type}`} title={tooltip_of(lead)}>
              <span aria-hidden="true">{icons[lead.type]}</span>
              <span className="extracted-value">{lead.value}</span>
              <span className={`extracted-badge${lead.isValidated ? " verified" : ""}`}>{badge_of(lead)}</span>
              <button
                type="button"
                className="extracted-copy"
                title={m.copyLabel}
                aria-label={m.copyLabel}
                onClick={() => copy_to_clipboard(lead.value, show_toast, { copied: m.copiedToClipboard, failed: m.copyFailed })}
              >
                📋
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
