// vCard 3.0 cards built in the page, for one chat partner or for contacts of
// the address book.

export function vcard_escape(text) {
  return String(text ?? "")
    .replace(/\\/g, "\\\\")
    .replace(/\r?\n/g, "\\n")
    .replace(/[,;]/g, (c) => `\\${c}`);
}

// `note` is the card's note text in the current language.
export function lead_vcard(chat, note) {
  const number = chat.phoneNumber ? (String(chat.phoneNumber).startsWith("+") ? chat.phoneNumber : `+${chat.phoneNumber}`) : "";
  return [
    "BEGIN:VCARD",
    "VERSION:3.0",
    `FN:${vcard_escape(chat.name)}`,
    `TEL;TYPE=CELL:${number}`,
    `NOTE:${vcard_escape(note)}`,
    "END:VCARD",
  ].join("\n");
}

export function contact_vcard(contact, unnamed) {
  const lines = ["BEGIN:VCARD", "VERSION:3.0", `FN:${vcard_escape(contact.fullName || unnamed)}`];
  if (contact.organization) lines.push(`ORG:${vcard_escape(contact.organization)}`);
  for (const phone of contact.phoneNumbers ?? []) lines.push(`TEL;TYPE=CELL:${vcard_escape(phone)}`);
  for (const email of contact.emails ?? []) lines.push(`EMAIL:${vcard_escape(email)}`);
  lines.push("END:VCARD");
  return lines.join("\n");
}

const vcard_chunk = 150;

// The address book as one file, built in chunks of 150 cards; with more than
// one chunk's worth the page yields after each chunk so it stays responsive.
export async function contacts_vcard_file(contacts, unnamed, yield_now = () => new Promise((r) => setTimeout(r, 0))) {
  const chunks = [];
  for (let start = 0; start < contacts.length; start += vcard_chunk) {
    chunks.push(
      contacts
        .slice(start, start + vcard_chunk)
        .map((contact) => contact_vcard(contact, unnamed))
        .join("\n"),
    );
    if (contacts.length > vcard_chunk) await yield_now();
  }
  return chunks.join("\n");
}
