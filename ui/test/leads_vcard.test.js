// vCard escaping and the cards of chats and contacts.
import assert from "node:assert/strict";
import { test } from "node:test";
import { contact_vcard, contacts_vcard_file, lead_vcard, vcard_escape } from "../src/lib/leads_vcard.js";

test("vcard_escape", () => {
  const cases = [
    ["Ali, Veli", "Ali\\, Veli"],
    ["a;b", "a\\;b"],
    ["back\\slash", "back\\\\slash"],
    ["two\nlines", "two\\nlines"],
    ["crlf\r\nend", "crlf\\nend"],
    ["\\n literal", "\\\\n literal"],
    ["", ""],
  ];
  for (const [text, expected] of cases) assert.equal(vcard_escape(text), expected, text);
});

test("lead_vcard writes a plus once and joins with LF", () => {
  const cases = [
    [{ name: "Ali, Veli", phoneNumber: "905551112233" }, "TEL;TYPE=CELL:+905551112233"],
    [{ name: "X", phoneNumber: "+905551112233" }, "TEL;TYPE=CELL:+905551112233"],
    [{ name: "Group" }, "TEL;TYPE=CELL:"],
  ];
  for (const [chat, tel] of cases) {
    assert.equal(
      lead_vcard(chat, "Lead - 3 messages"),
      ["BEGIN:VCARD", "VERSION:3.0", `FN:${vcard_escape(chat.name)}`, tel, "NOTE:Lead - 3 messages", "END:VCARD"].join("\n"),
    );
  }
});

test("contact_vcard", () => {
  assert.equal(
    contact_vcard({ fullName: "Mehmet; Demir", organization: "Örnek A.Ş.", phoneNumbers: ["+90 1", "+90 2"], emails: ["m@x.co"] }, "Unnamed"),
    "BEGIN:VCARD\nVERSION:3.0\nFN:Mehmet\\; Demir\nORG:Örnek A.Ş.\nTEL;TYPE=CELL:+90 1\nTEL;TYPE=CELL:+90 2\nEMAIL:m@x.co\nEND:VCARD",
  );
  assert.equal(contact_vcard({ fullName: "", organization: "", phoneNumbers: [], emails: [] }, "Unnamed Contact"), "BEGIN:VCARD\nVERSION:3.0\nFN:Unnamed Contact\nEND:VCARD");
});

test("301 contacts are three chunks with a yield after each, single LFs between cards", async () => {
  const contacts = Array.from({ length: 301 }, (_, i) => ({ fullName: `P${i}`, phoneNumbers: [], emails: [] }));
  let yields = 0;
  const file = await contacts_vcard_file(contacts, "U", async () => {
    yields += 1;
  });
  assert.equal(yields, 3);
  assert.equal(file, contacts.map((c) => contact_vcard(c, "U")).join("\n"));
  assert.ok(!file.includes("\n\n") && !file.endsWith("\n"));
  let small_yields = 0;
  await contacts_vcard_file(contacts.slice(0, 150), "U", async () => {
    small_yields += 1;
  });
  assert.equal(small_yields, 0);
});
