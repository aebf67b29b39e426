// Lead extraction from messages (IBANs with the ISO 13616 mod-97 check,
// e-mails, phones, Turkish street addresses), the guarded CSV cells and
// files, and the chat and contact filters of the contacts view.

import { folded_includes, search_fold } from "./search_fold.js";

const iban_pattern = /TR[\d ]{24,40}/gi;
const email_pattern = /[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}/g;
const phone_pattern = /(?:\+?\d[\d\s().-]{8,14}\d)/g;
// Word edges by Unicode letters and digits: JavaScript's \b knows only
// ASCII, so it finds a word "il" inside "değil" (ğ is no ASCII letter) and
// every Turkish chat became a list of "addresses".
const starts = "(?<![\\p{L}\\p{N}])";
const ends = "(?![\\p{L}\\p{N}])";
// Street words also inside longer words (Atatürk Caddesi, Gül Sokak); the
// abbreviations only as words of their own; a door number only as "No:" or
// "No." and a number, never the English "no 1"; the province only as a
// heading ("İl: Ankara", "il/ilçe"), since "il" alone is in every sentence.
const address_pattern = new RegExp(
  [
    "mahalle(?:si)?",
    "sokak",
    "cadde(?:si)?",
    `${starts}(?:mah|sok|cad)\\.?${ends}`,
    `${starts}no\\s*[:.]\\s*\\d`,
    `${starts}(?:i|İ|i\u0307)lçe`,
    `${starts}(?:i|İ)l\\s*[:/]`,
  ].join("|"),
  "iu",
);

export function validate_iban(text) {
  try {
    const iban = String(text ?? "").replace(/\s+/g, "").toUpperCase();
    if (iban.length < 15 || iban.length > 34) return false;
    if (iban.startsWith("TR") && !/^TR\d{24}$/.test(iban)) return false;
    if (!/^[A-Z]{2}\d{2}[A-Z0-9]+$/.test(iban)) return false;
    const moved = iban.slice(4) + iban.slice(0, 4);
    let digits = "";
    for (const c of moved) {
      if (c >= "0" && c <= "9") digits += c;
      else if (c >= "A" && c <= "Z") digits += String(c.charCodeAt(0) - 55);
      else return false;
    }
    return BigInt(digits) % 97n === 1n;
  } catch {
    return false;
  }
}

const group_by_four = (text) => text.match(/.{1,4}/g).join(" ");

// What extract_leads finds, message by message: `add` scans some messages,
// `leads` is what the messages scanned so far hold.
function lead_scanner() {
  const seen = new Set();
  const leads = [];
  const record = (lead) => {
    const key = `${lead.type}:${lead.value}`;
    if (seen.has(key)) return;
    seen.add(key);
    leads.push(lead);
  };
  const add = (message) => {
    const text = typeof message.text === "string" ? message.text : "";
    if (text.trim() === "") return;
    const base = { messageId: message.id, occurredAt: message.formattedDate || "" };

    const blanked_spans = [];
    for (const match of text.matchAll(iban_pattern)) {
      const compact = match[0].replace(/\s+/g, "").toUpperCase();
      if (!/^TR\d{24}$/.test(compact)) continue;
      record({ type: "iban", value: group_by_four(compact), ...base, isValidated: validate_iban(compact) });
      blanked_spans.push([match.index, match.index + match[0].length]);
    }
    for (const match of text.matchAll(email_pattern)) record({ type: "email", value: match[0], ...base });

    let scan = text;
    for (const [start, end] of blanked_spans) scan = scan.slice(0, start) + " ".repeat(end - start) + scan.slice(end);
    for (const match of scan.matchAll(phone_pattern)) {
      const digits = match[0].replace(/\D/g, "").length;
      if (digits >= 10 && digits <= 13) record({ type: "phone", value: match[0].trim(), ...base, isValidated: false });
    }
    if (address_pattern.test(text)) record({ type: "address", value: text.trim(), ...base, isValidated: false });
  };
  return { add, leads };
}

export function extract_leads(messages) {
  const scanner = lead_scanner();
  for (const message of messages ?? []) scanner.add(message);
  return scanner.leads;
}

// The same list, scanned `slice` messages at a time with `yieldNow` awaited
// between slices, so that a long chat's scan never holds the page for long;
// null once `isCancelled` says the list is no longer wanted.
export async function extract_leads_in_slices(messages, { yieldNow, isCancelled = () => false, slice = 2000 }) {
  const scanner = lead_scanner();
  const list = messages ?? [];
  for (let start = 0; start < list.length; start += slice) {
    await yieldNow();
    if (isCancelled()) return null;
    const end = Math.min(list.length, start + slice);
    for (let i = start; i < end; i += 1) scanner.add(list[i]);
  }
  return scanner.leads;
}

// The same over a list that comes a slice at a time (a long chat read in
// windows): `for_each_slice(each, options)` hands each slice to `each` and
// resolves false once cancelled; null then.
export async function extract_leads_from_slices(for_each_slice, options = {}) {
  const scanner = lead_scanner();
  const done = await for_each_slice((messages) => {
    for (const message of messages) scanner.add(message);
  }, options);
  return done ? scanner.leads : null;
}

// A cell that a spreadsheet never runs as a formula: a leading = + - @, tab
// or carriage return gets an apostrophe, and the cell is always quoted.
export function csv_safe_cell(value) {
  if (value === null || value === undefined) return '""';
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

// The view's CSV files: a byte order mark, the header line, then one line per
// record, lines joined by CR LF, no final line break. Rows are lists of cells
// already made safe.
export function csv_document(headers, rows) {
  return `\uFEFF${[headers.join(","), ...rows.map((cells) => cells.join(","))].join("\r\n")}`;
}

// labels: { email, address, header, statusIbanValid, statusIbanCandidate,
// statusCandidateFormat, statusCandidateText }.
export function extracted_leads_csv(leads, labels) {
  const flat = (text) => csv_safe_cell(String(text ?? "").replace(/\n/g, " "));
  const type_label = { iban: "IBAN", email: labels.email, phone: "Tel", address: labels.address };
  const status_of = (lead) => {
    if (lead.type === "iban") return lead.isValidated ? labels.statusIbanValid : labels.statusIbanCandidate;
    if (lead.type === "address") return labels.statusCandidateText;
    return labels.statusCandidateFormat;
  };
  const lines = leads.map(
    (lead) => `${[type_label[lead.type], flat(lead.value), flat(status_of(lead)), lead.messageId, flat(lead.occurredAt)].join(",")}\n`,
  );
  return `\uFEFF${labels.header}\n${lines.join("")}`;
}

export function count_leads(leads) {
  const count = (type) => leads.filter((lead) => lead.type === type).length;
  return { ibans: count("iban"), phones: count("phone"), emails: count("email"), addresses: count("address") };
}

// The VIP threshold an entry in its field sets.
export function vip_threshold_from(entry) {
  const number = Number(entry);
  if (!Number.isFinite(number) || number === 0) return 50;
  return Math.max(1, number);
}

// The contacts view's searches fold by the page's one rule.
const folded_query = (query) => search_fold(String(query ?? "").trim());

export function filter_lead_chats(chats, filter, vip_threshold, query) {
  let kept = chats;
  if (filter === "individual") kept = kept.filter((chat) => !chat.isGroup);
  else if (filter === "group") kept = kept.filter((chat) => chat.isGroup);
  else if (filter === "vip") kept = kept.filter((chat) => (chat.messageCount ?? 0) >= vip_threshold);
  else if (filter === "with_phone") kept = kept.filter((chat) => Boolean(chat.phoneNumber));
  const q = folded_query(query);
  if (q === "") return kept;
  return kept.filter(
    (chat) =>
      folded_includes(chat.name, q) ||
      String(chat.phoneNumber ?? "").includes(q) ||
      folded_includes(chat.lastMessageText, q) ||
      folded_includes(chat.jid, q),
  );
}

export function lead_counters(chats, vip_threshold) {
  return {
    individual: chats.filter((chat) => !chat.isGroup).length,
    phones: new Set(chats.map((chat) => chat.phoneNumber).filter(Boolean)).size,
    vip: chats.filter((chat) => (chat.messageCount ?? 0) >= vip_threshold).length,
    total: chats.length,
  };
}

export function filter_contacts(contacts, filter, query) {
  let kept = contacts;
  if (filter === "with_phone") kept = kept.filter((c) => (c.phoneNumbers ?? []).length > 0);
  else if (filter === "with_email") kept = kept.filter((c) => (c.emails ?? []).length > 0);
  else if (filter === "company") kept = kept.filter((c) => Boolean(c.organization));
  const q = folded_query(query);
  if (q === "") return kept;
  return kept.filter(
    (c) =>
      folded_includes(c.fullName, q) ||
      folded_includes(c.organization, q) ||
      (c.phoneNumbers ?? []).some((p) => folded_includes(p, q)) ||
      (c.emails ?? []).some((e) => folded_includes(e, q)),
  );
}

export function filter_unified(records, query) {
  const q = folded_query(query);
  if (q === "") return records;
  return records.filter((r) => folded_includes(r.displayName, q) || String(r.phoneNumber ?? "").includes(q) || folded_includes(r.displayPhone, q));
}

// headers: the eight texts; types: { group, individual }.
export function lead_chats_csv(chats, headers, types) {
  return csv_document(
    headers,
    chats.map((chat) =>
      [
        chat.name,
        chat.phoneNumber ? `+${chat.phoneNumber}` : "",
        chat.isGroup ? types.group : types.individual,
        chat.messageCount ?? 0,
        chat.unreadCount ?? 0,
        chat.lastMessageDateFormatted || "",
        chat.lastMessageText || "",
        chat.jid,
      ].map(csv_safe_cell),
    ),
  );
}

// The number of a unified record as a person reads it: the backend's shown
// spelling. The key (`phoneNumber`) keeps only the last ten digits of a
// longer number, so a plus before it would show another number.
export function unified_phone(record) {
  return String(record.displayPhone || record.phoneNumber || "");
}

export function unified_csv(records, headers, yes, no) {
  return csv_document(
    headers,
    records.map((r) =>
      [r.displayName, unified_phone(r), r.whatsappMessageCount ?? 0, r.smsCount ?? 0, r.appearsInContacts ? yes : no].map(
        csv_safe_cell,
      ),
    ),
  );
}

// Estimated sizes of the scope previews, lengths in UTF-16 code units.
const len = (text) => String(text ?? "").length;
export const estimate = Object.freeze({
  vcard: (contacts) =>
    contacts.reduce((sum, c) => sum + 120 + len(c.fullName) + 25 * (c.phoneNumbers ?? []).length + 30 * (c.emails ?? []).length, 0),
  leadsCsv: (chats) => chats.reduce((sum, chat) => sum + 100 + len(chat.name) + len(chat.lastMessageText), 0),
  allLeads: (chats) => chats.reduce((sum, chat) => sum + 120 + len(chat.name), 0),
  extracted: (leads) => leads.reduce((sum, lead) => sum + len(lead.value) + 30, 0),
});
