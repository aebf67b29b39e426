// Lead extraction, the mod-97 check, guarded CSV cells and files, and the
// filters of the contacts view.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  count_leads,
  csv_document,
  csv_safe_cell,
  extract_leads,
  extract_leads_in_slices,
  extracted_leads_csv,
  filter_lead_chats,
  lead_counters,
  unified_csv,
  validate_iban,
  vip_threshold_from,
} from "../src/lib/leads.js";

const valid_iban = "TR060001200012345678901234";

test("validate_iban", () => {
  const cases = [
    [valid_iban, true],
    ["TR06 0001 2000 1234 5678 9012 34", true],
    ["tr060001200012345678901234", true],
    ["TR060001200012345678901235", false],
    ["GB82WEST12345698765432", true],
    ["GB82WEST12345698765433", false],
    ["TR0600012000123456789012345", false],
    ["TR06000120001234567890123A", false],
    ["GB82", false],
    ["DE89 3704 0044 0532 0130 00", true],
    ["1234567890123456", false],
    ["GB82WEST1234569876543-", false],
    ["", false],
    [null, false],
  ];
  for (const [text, expected] of cases) assert.equal(validate_iban(text), expected, String(text));
});

const message = (id, text, formattedDate = `2024-01-0${id} 10:00:00 UTC`) => ({ id, text, formattedDate });
const pick = (leads) => leads.map(({ type, value, isValidated }) => [type, value, isValidated]);

test("extract_leads finds each kind once", () => {
  const cases = [
    ["a valid IBAN, no phone from its digits", [valid_iban], [["iban", "TR06 0001 2000 1234 5678 9012 34", true]]],
    ["a changed last digit", ["TR060001200012345678901235"], [["iban", "TR06 0001 2000 1234 5678 9012 35", false]]],
    ["lower case", ["iban: tr060001200012345678901234"], [["iban", "TR06 0001 2000 1234 5678 9012 34", true]]],
    [
      "TR and 25 digits: no IBAN, its digits stay for the phone scan",
      ["TR 0600 0120 0012 3456 7890 1234 5"],
      [
        ["phone", "0600 0120 0012 3", false],
        ["phone", "456 7890 1234 5", false],
      ],
    ],
    ["a spaced phone", ["ara +90 532 123 45 67 lütfen"], [["phone", "+90 532 123 45 67", false]]],
    ["a match spans at most 16 characters", ["+90 (532) 123-45-67"], [["phone", "+90 (532) 123-45", false]]],
    ["8 digits are no phone", ["kod 12345678"], []],
    ["an e-mail", ["yaz: ali.veli@example.com.tr"], [["email", "ali.veli@example.com.tr", undefined]]],
    ["an address", ["Atatürk Cad. No: 5"], [["address", "Atatürk Cad. No: 5", false]]],
    ["sokak inside a word", ["Sokaktayım"], [["address", "Sokaktayım", false]]],
    ["il as a word only", ["bilgi verdim"], []],
    ["Istanbul ilçe", ["  Kadıköy ilçe merkezi  "], [["address", "Kadıköy ilçe merkezi", false]]],
    ["blank messages are skipped", ["   ", null], []],
  ];
  for (const [name, texts, expected] of cases) {
    assert.deepEqual(pick(extract_leads(texts.map((text, i) => message(i + 1, text)))), expected, name);
  }
});

test("addresses need an address word with Unicode word edges: chat phrasing in both languages", () => {
  const none = [
    "Bu doğru değil mi?",
    "Bilmiyorum, belki yarın gelirim",
    "İlginç bir gün oldu",
    "bu il çok güzel",
    "Gelmedin, neden? Söyle bana",
    "nolur bu akşam ara",
    "Yoğun bir hafta geçirdim, iyi misin?",
    "Şok oldum!",
    "Mahsul bu yıl iyi",
    "Ailemle İzmir'e gidiyoruz",
    "no 1 fan of yours",
    "No problem, I will call you later",
    "Nice to meet you, see you at the mall",
    "Is it until 5?",
  ];
  for (const text of none) assert.deepEqual(pick(extract_leads([message(1, text)])), [], text);
  const found = [
    "Atatürk Cad. No: 5",
    "Bağdat Caddesi 120, Kadıköy",
    "Moda Mah. Lale Sok. No.3",
    "Gül Sokak No:4 Daire 2",
    "İl: Ankara",
    "İlçe: Çankaya",
    "il/ilçe: İstanbul/Beşiktaş",
    "The flat is at Mimar Sinan Mahallesi",
  ];
  for (const text of found) assert.deepEqual(pick(extract_leads([message(1, text)])), [["address", text, false]], text);
  // One Turkish chat of ordinary sentences gives no address at all.
  const chat = none.slice(0, 9).flatMap((text, i) => [message(i * 2 + 1, text), message(i * 2 + 2, `${text} değil`)]);
  assert.equal(count_leads(extract_leads(chat)).addresses, 0);
});

test("a value seen twice keeps its first message", () => {
  const leads = extract_leads([message(1, "a@b.co"), message(2, "tekrar a@b.co")]);
  assert.deepEqual(leads, [{ type: "email", value: "a@b.co", messageId: 1, occurredAt: "2024-01-01 10:00:00 UTC" }]);
});

test("a long chat scanned in slices finds what one scan finds, and a cancelled scan gives nothing", async () => {
  const texts = [valid_iban, "a@b.co", "0532 123 45 67", "tekrar a@b.co", "merhaba", "Atatürk Cad. No: 12 Kadıköy İstanbul"];
  const chat = Array.from({ length: 5000 }, (_, i) => message(i + 1, `${texts[i % texts.length]} ${i % 7 === 0 ? `x${i}@ornek.com` : ""}`));
  let yields = 0;
  const sliced = await extract_leads_in_slices(chat, { slice: 700, yieldNow: async () => (yields += 1) });
  assert.deepEqual(sliced, extract_leads(chat));
  assert.equal(yields, 8);
  let asked = 0;
  const cancelled = await extract_leads_in_slices(chat, { slice: 700, yieldNow: async () => {}, isCancelled: () => (asked += 1) > 2 });
  assert.equal(cancelled, null);
});

test("csv_safe_cell", () => {
  const cases = [
    [null, '""'],
    [undefined, '""'],
    ["", '""'],
    [-5, `"'-5"`],
    [12, '"12"'],
    ["=SUM(A1)", `"'=SUM(A1)"`],
    ["+905551112233", `"'+905551112233"`],
    ["@cmd", `"'@cmd"`],
    ["\tx", `"'\tx"`],
    ["\rx", `"'\rx"`],
    ['say "hi"', '"say ""hi"""'],
    ["a=b", '"a=b"'],
  ];
  for (const [value, expected] of cases) assert.equal(csv_safe_cell(value), expected, JSON.stringify(value));
});

test("the CSV layout: BOM, bare header, CR LF between lines, no final break", () => {
  assert.equal(csv_document(["A", "B"], [['"1"', '"2"'], ['"3"', '"4"']]), '\uFEFFA,B\r\n"1","2"\r\n"3","4"');
  assert.equal(csv_document(["A"], []), "\uFEFFA");
});

test("the extracted-data CSV guards values and flattens line feeds", () => {
  const labels = {
    header: "Type,Value,Validation Status,Message ID,Date",
    email: "Email",
    address: "Address",
    statusIbanValid: "Verified (MOD-97)",
    statusIbanCandidate: "Candidate (Invalid Checksum)",
    statusCandidateFormat: "Candidate (Format Match)",
    statusCandidateText: "Candidate (Text Block)",
  };
  const leads = [
    { type: "iban", value: "TR06 0001", messageId: 3, occurredAt: "d1", isValidated: true },
    { type: "email", value: "=x@y.co", messageId: 4, occurredAt: "" },
    { type: "address", value: "Cad.\nNo: 5", messageId: 5, occurredAt: "d2", isValidated: false },
    { type: "phone", value: "+90 555", messageId: 6, occurredAt: "d3", isValidated: false },
  ];
  assert.equal(
    extracted_leads_csv(leads, labels),
    "\uFEFFType,Value,Validation Status,Message ID,Date\n" +
      'IBAN,"TR06 0001","Verified (MOD-97)",3,"d1"\n' +
      `Email,"'=x@y.co","Candidate (Format Match)",4,""\n` +
      'Address,"Cad. No: 5","Candidate (Text Block)",5,"d2"\n' +
      `Tel,"'+90 555","Candidate (Format Match)",6,"d3"\n`,
  );
});

test("the VIP threshold entry", () => {
  const cases = [["", 50], ["0", 50], ["abc", 50], ["-3", 1], ["0.5", 1], ["120", 120]];
  for (const [entry, expected] of cases) assert.equal(vip_threshold_from(entry), expected, entry);
});

test("chat filters and counters", () => {
  const chats = [
    { jid: "1@s.whatsapp.net", name: "Ayşe", phoneNumber: "1", isGroup: false, messageCount: 60, lastMessageText: "Sipariş" },
    { jid: "2@s.whatsapp.net", name: "Bora", phoneNumber: "1", isGroup: false, messageCount: 5 },
    { jid: "3@g.us", name: "Aile", isGroup: true, messageCount: 500 },
  ];
  const names = (list) => list.map((chat) => chat.name);
  const cases = [
    ["all", ""],
    ["individual", ""],
    ["group", ""],
    ["vip", ""],
    ["with_phone", ""],
    ["all", "  SipariŞ "],
    ["all", "g.us"],
  ];
  const expected = [
    ["Ayşe", "Bora", "Aile"],
    ["Ayşe", "Bora"],
    ["Aile"],
    ["Ayşe", "Aile"],
    ["Ayşe", "Bora"],
    ["Ayşe"],
    ["Aile"],
  ];
  cases.forEach(([filter, query], i) => assert.deepEqual(names(filter_lead_chats(chats, filter, 50, query)), expected[i], `${filter} ${query}`));
  assert.deepEqual(lead_counters(chats, 50), { individual: 2, phones: 1, vip: 2, total: 3 });
});

test("the unified list's CSV carries the shown numbers, never a plus before the key (guarded against formulas)", () => {
  const records = [
    { displayName: "Ayşe", phoneNumber: "5321234567", displayPhone: "+90 532 123 45 67", whatsappMessageCount: 3, smsCount: 0, appearsInContacts: true },
    { displayName: "(919) 579-0479", phoneNumber: "9195790479", displayPhone: "(919) 579-0479", smsCount: 2 },
  ];
  assert.equal(
    unified_csv(records, ["Name", "Phone", "WhatsApp", "SMS", "In contacts"], "Yes", "No"),
    `\uFEFFName,Phone,WhatsApp,SMS,In contacts\r\n"Ayşe","'+90 532 123 45 67","3","0","Yes"\r\n"(919) 579-0479","(919) 579-0479","0","2","No"`,
  );
});
