// The printable transcripts: a white document with the facts of the source,
// one row per message with its digest, the root digest and the signature
// boxes; the footer repeats the root digest on every printed page.
import { use_language } from "../../components/LanguageProvider.jsx";
import { HeaderRow } from "./shared.jsx";

function Facts({ facts }) {
  return (
    <dl className="print-legal-facts transcript-facts">
      {facts.map(([label, value]) => (
        <div key={label} className="transcript-fact">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The rows in tables of `chunk` rows, each in a box the browser may leave
// unlaid while it is off screen: laying out 5,000 rows at once took seconds.
// Every table has the same fixed columns, so the chunks read as one table.
const chunk = 250;

function Columns() {
  return (
    <colgroup>
      {["seq", "sender", "recipient", "time", "content", "hash"].map((name) => (
        <col key={name} className={`transcript-col-${name}`} />
      ))}
    </colgroup>
  );
}

function Rows({ columns, rows }) {
  const chunks = [];
  for (let start = 0; start < rows.length || start === 0; start += chunk) chunks.push(rows.slice(start, start + chunk));
  return chunks.map((part, index) => (
    <div key={index} className="transcript-chunk">
      <table className="transcript-table">
        <Columns />
        {index === 0 ? <HeaderRow columns={columns} /> : null}
        <tbody>
          {part.map((row) => (
            <tr key={row.seq}>
              <td>{row.seq}</td>
              <td>{row.sender}</td>
              <td>{row.recipient}</td>
              <td className="transcript-time">{row.timestampIso}</td>
              <td className="transcript-content">{row.content}</td>
              <td className="transcript-hash">{row.hash}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  ));
}

function Document({ title, subtitle, badge, closeLabel, printLabel, onClose, onPrint, facts, columns, rows, summary, signatures, footerLabel }) {
  return (
    <article className="transcript-document">
      <header className="transcript-header">
        <div>
          <h2 className="print-legal-title">{title}</h2>
          {subtitle ? <p className="print-legal-subtitle">{subtitle}</p> : null}
          <span className="print-legal-stamp">{badge}</span>
        </div>
        <div className="transcript-buttons no-print">
          <button type="button" className="btn btn-secondary transcript-close" onClick={onClose}>
            {closeLabel}
          </button>
          <button type="button" className="btn btn-primary transcript-print" onClick={onPrint}>
            {printLabel}
          </button>
        </div>
      </header>
      <Facts facts={facts} />
      <Rows columns={columns} rows={rows} />
      <section className="transcript-root-box">
        <h3>{summary.title}</h3>
        <p className="transcript-root-hash">{summary.rootHash}</p>
        <p>{summary.desc}</p>
      </section>
      <div className="transcript-signatures">
        {signatures.map((label) => (
          <div key={label} className="transcript-signature">
            {label}
          </div>
        ))}
      </div>
      <footer className="transcript-footer">
        {footerLabel}
        <span className="transcript-footer-hash">{summary.rootHash}</span>
      </footer>
    </article>
  );
}

const none = "—";

export function WhatsAppTranscript({ transcript, backupPath, onClose, onPrint }) {
  const { t } = use_language();
  const m = t.messageView;
  const { chat, rows, summary } = transcript;
  return (
    <Document
      title={m.transcriptDocTitle}
      subtitle={m.transcriptDocSubtitle}
      badge={m.transcriptDocBadge}
      closeLabel={m.transcriptDocClose}
      printLabel={m.transcriptDocPrint}
      onClose={onClose}
      onPrint={onPrint}
      facts={[
        [m.sourceBackupLabel, backupPath || none],
        [m.platformLabel, "WhatsApp"],
        [m.partyLabel, chat.name],
        [m.partyNumberLabel, chat.phoneNumber ? `+${chat.phoneNumber}` : chat.jid],
        [m.dateRangeLabel, `${summary.rangeStartIso ?? none} → ${summary.rangeEndIso ?? none}`],
        [m.totalMessagesLabel, String(summary.totalMessages)],
        [m.generatedLabel, summary.generatedAtIso],
        [m.verificationLabel, m.verificationMethod],
      ]}
      columns={["#", m.colSender, m.colRecipient, m.colTimestamp, m.colContent, "SHA-256"]}
      rows={rows}
      summary={{ title: m.rootHashSummaryTitle, rootHash: summary.rootHash, desc: m.rootHashSummaryDesc }}
      signatures={[m.exportedBySign, m.receivedBySign]}
      footerLabel={m.rootHashFooter}
    />
  );
}

export function SmsTranscript({ transcript, backupPath, onClose, onPrint }) {
  const { t } = use_language();
  const s = t.sms;
  const { name, identifier, rows, summary } = transcript;
  return (
    <Document
      title={s.legalTitle}
      subtitle={s.sourceNotice}
      badge={s.certifiedTranscript}
      closeLabel={s.close}
      printLabel={s.printPdf}
      onClose={onClose}
      onPrint={onPrint}
      facts={[
        [`${s.sourceNotice}:`, backupPath || none],
        ["Platform:", "SMS / iMessage"],
        [`${s.colSender}:`, name],
        ["ID:", identifier],
        [`${s.dateRange}:`, `${summary.rangeStartIso ?? none} → ${summary.rangeEndIso ?? none}`],
        [`${s.recordCount}:`, String(summary.totalMessages)],
        [`${s.generatedDate}:`, summary.generatedAtIso],
        [`${s.forensicHashNotice}:`, "SHA-256"],
      ]}
      columns={["#", s.colSender, s.colRecipient, s.colTime, s.colContent, s.colDigest]}
      rows={rows}
      summary={{ title: s.rootHash, rootHash: summary.rootHash, desc: s.rootDigestNotice }}
      signatures={[s.expertWitnessSign, s.requestingPartySign]}
      footerLabel={`${s.rootHash} `}
    />
  );
}
