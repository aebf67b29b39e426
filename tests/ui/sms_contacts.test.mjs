// The SMS and contacts tabs in Debian's Chromium against quarnel-testserver,
// on a generated backup: the SMS files through the save dialog (saved,
// cancelled, failed), the SMS transcript's root digest against one computed
// here, and the contacts tab's guarded CSV and vCard files. Screenshots go
// to QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { apple_ms, artifacts, sha, start_world, toast_text } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const sms_chats = [
  {
    identifier: "+905551112233",
    service: "SMS",
    handles: ["+905551112233"],
    messages: [
      { text: "Kargonuz yola çıktı.", date: 732000000, fromMe: false, handle: "+905551112233", isRead: 1 },
      { text: "Teşekkürler", date: 732000100, fromMe: true, handle: "+905551112233" },
    ],
  },
  {
    identifier: "friend@example.com",
    service: "iMessage",
    displayName: "Arkadaşlar",
    handles: ["friend@example.com"],
    messages: [{ text: "Yarın görüşürüz", date: 731000000, fromMe: false, service: "iMessage", handle: "friend@example.com", isRead: 0 }],
  },
];
const wa_chats = [
  { jid: "905551234567@s.whatsapp.net", name: "Ali, Veli", messages: [1, 2, 3].map((n) => ({ text: `m${n}`, date: 733000000 + n, fromMe: n === 2 })) },
  {
    jid: "905559876543@s.whatsapp.net",
    name: "=Kötü",
    messages: Array.from({ length: 60 }, (_, n) => ({ text: `x${n}`, date: 734000000 + n, fromMe: false })),
  },
  { jid: "120363000000000001@g.us", name: "Aile", sessionType: 1, messages: [{ text: "selam", date: 735000000, fromMe: false }] },
];
const people = [
  { first: "Ayşe", last: "Yılmaz", phones: ["+90 555 111 22 33"], emails: ["ayse@example.com"] },
  { organization: "Kargo; Şirketi", phones: ["444 0 444"] },
];
const without_whatsapp = "00008110-001A2D8E3C12801E-nowa";

describe("the SMS and contacts tabs with a generated backup", { concurrency: false }, () => {
  let world;
  const out = (name) => path.join(world.home.root, name);

  // The backups and the server, its save dialogs answering `files` (names in
  // the home's root folder, or "cancel") in order, for the tests of the suite
  // that calls it.
  function start(files) {
    before(async () => {
      world = await start_world({
        apps: [{ app: "sms", chats: sms_chats }, { app: "whatsapp", chats: wa_chats }, { app: "addressbook", people }],
        more: [{ folder: without_whatsapp, apps: [{ app: "addressbook", people }] }],
        dialogs: (root) => files.map((name) => (name === "cancel" ? name : path.join(root, name))),
      });
    });
    after(async () => world?.stop());
  }

  async function open_sms() {
    const opened = await world.open_page("sms");
    await opened.page.locator(".chat-card.selected", { hasText: "+905551112233" }).waitFor();
    await opened.page.locator(".message-row").nth(1).waitFor();
    return opened;
  }

  describe("with the SMS files' save dialogs", { concurrency: false }, () => {
    start(["sms.json", "cancel", "missing-folder/sms.json", "sms.txt"]);

    test("an SMS conversation is saved as JSON, a closed dialog writes nothing, a failed save is shown, then as text", async () => {
      const { page } = await open_sms();
      assert.deepEqual(await page.locator(".chat-card .chat-card-name").allTextContents(), ["+905551112233", "Arkadaşlar"]);
      assert.equal(await page.locator(".conversation-title p").textContent(), "+905551112233 • 2 messages");
      await page.screenshot({ path: path.join(artifacts, "sms-conversation.png") });

      const opened_before = await world.dialogs_opened();
      await page.locator(".sms-json").click();
      const json_file = out("sms.json");
      await waitFile(json_file);
      const saved = JSON.parse(readFileSync(json_file, "utf8"));
      assert.equal(saved.chatIdentifier, "+905551112233");
      assert.equal(saved.messageCount, 2);
      assert.deepEqual(
        saved.messages.map((m) => [m.text, m.isFromMe]),
        [
          ["Kargonuz yola çıktı.", false],
          ["Teşekkürler", true],
        ],
      );

      // A saved file is named in a toast.
      await toast_text(page, `Saved ${json_file}.`);
      const toasts = await page.locator(".toast-container .toast").count();
      await page.locator(".sms-txt").click();
      await until(async () => (await world.dialogs_opened()) === opened_before + 2);
      assert.equal(await page.locator(".toast-container .toast").count(), toasts, "a closed dialog shows nothing");

      await page.locator(".sms-json").click();
      await page.locator(".toast-container .toast.error", { hasText: "Could Not Save File" }).waitFor();
      assert.ok(!existsSync(out("missing-folder")));

      await page.locator(".sms-txt").click();
      await waitFile(out("sms.txt"));
      await toast_text(page, `Saved ${out("sms.txt")}.`);
      const lines = readFileSync(out("sms.txt"), "utf8").split("\n");
      assert.equal(lines.length, 2);
      assert.match(lines[0], /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] \+905551112233 \(SMS\): Kargonuz yola çıktı\.$/);
      assert.match(lines[1], /^\[.+\] Me \(SMS\): Teşekkürler$/);
      await page.close();
    });

    test("the SMS transcript's root digest is the one computed from the fixture", async () => {
      const { page } = await open_sms();
      await page.locator(".transcript-button").click();
      const root = page.locator(".transcript-root-hash");
      await root.waitFor();
      const identifier = "+905551112233";
      const rows = sms_chats[0].messages.map((m, i) =>
        sha(
          JSON.stringify([
            i + 1,
            m.fromMe ? "__DEVICE_OWNER__" : identifier,
            m.fromMe ? identifier : "__DEVICE_OWNER__",
            new Date(apple_ms(m.date)).toISOString(),
            m.text,
          ]),
        ),
      );
      assert.equal(await root.textContent(), sha(JSON.stringify(rows)));
      assert.deepEqual(await page.locator(".transcript-hash").allTextContents(), rows);
      await page.close();
    });
  });

  describe("with the save dialogs closed", { concurrency: false }, () => {
    start(["cancel", "cancel", "cancel", "cancel"]);

    // The save dialog is the backend's: its own buttons speak the language
    // the page sends with the call, by the SMS view's road and by the road of
    // the files the page builds (a lead's vCard).
    test("the save dialog's buttons are in the interface's language", async () => {
      const { page } = await open_sms();
      const last_buttons = async () => (await world.state()).dialogButtons.at(-1);
      const set_language = async (language) => {
        const shown = async () => (await page.locator(".language-toggle").textContent()).trim().toLowerCase();
        if ((await shown()) !== language) await page.locator(".language-toggle").click();
        await until(async () => (await shown()) === language);
      };
      const cases = [
        { language: "en", buttons: ["_Save", "_Cancel"] },
        { language: "tr", buttons: ["_Kaydet", "_İptal"] },
      ];
      let opened = await world.dialogs_opened();
      for (const c of cases) {
        await set_language(c.language);
        await page.locator(".sms-json").click();
        await until(async () => (await world.dialogs_opened()) === opened + 1);
        opened += 1;
        assert.deepEqual(await last_buttons(), c.buttons, `SMS JSON (${c.language})`);
      }
      await page.locator('.sidebar-nav .nav-item[data-tab="leads"]').click();
      const ali = page.locator(".leads-table tbody tr", { hasText: "Ali, Veli" });
      for (const c of [...cases].reverse()) {
        await set_language(c.language);
        await ali.locator(".lead-vcard").click();
        await until(async () => (await world.dialogs_opened()) === opened + 1);
        opened += 1;
        assert.deepEqual(await last_buttons(), c.buttons, `lead vCard (${c.language})`);
      }
      // The language is a stored preference: the tests after this one read English.
      await set_language("en");
      await page.close();
    });
  });

  describe("with the leads' save dialogs", { concurrency: false }, () => {
    start(["leads.csv", "ali.vcf"]);

    test("the WhatsApp contacts: counters, a guarded filtered CSV, a vCard, and the way to the chat", async () => {
      const { page } = await world.open_page("leads");
      await page.locator(".leads-table tbody tr").nth(2).waitFor();
      assert.deepEqual(await page.locator(".kpi-card .kpi-value").allTextContents(), ["2", "2", "1", "3"]);
      await page.screenshot({ path: path.join(artifacts, "contacts-leads.png") });

      await page.getByRole("button", { name: "Export Filtered CSV (3)" }).click();
      const dialog = page.getByRole("dialog", { name: "Leads CSV Export Scope Preview" });
      assert.equal(await dialog.locator(".scope-items").textContent(), "3 chat records (total 64 messages, 0 unread)");
      await dialog.getByRole("button", { name: "Save as CSV" }).click();
      await toast_text(page, `Saved 3 leads to CSV (${out("leads.csv")}).`);
      const csv = readFileSync(out("leads.csv"), "utf8");
      const lines = csv.split("\r\n");
      assert.equal(lines[0], "\uFEFFName,Phone,Type,Message Count,Unread Count,Last Message Date,Last Message,JID");
      assert.ok(!csv.endsWith("\r\n"));
      const kotu = lines.find((line) => line.includes("905559876543@"));
      assert.match(kotu, /^"'=Kötü","'\+905559876543","Individual","60","0","/);

      const ali = page.locator(".leads-table tbody tr", { hasText: "Ali, Veli" });
      await ali.locator(".lead-vcard").click();
      await toast_text(page, `Saved vCard for “Ali, Veli” (${out("ali.vcf")}).`);
      assert.equal(
        readFileSync(out("ali.vcf"), "utf8"),
        "BEGIN:VCARD\nVERSION:3.0\nFN:Ali\\, Veli\nTEL;TYPE=CELL:+905551234567\nNOTE:Quarnel WhatsApp Lead - 3 messages\nEND:VCARD",
      );
      assert.equal(await page.locator(".lead-inspector-panel").count(), 0, "the action does not select the row");

      await ali.locator(".lead-open").click();
      await page.locator(".conversation-title h2", { hasText: "Ali, Veli" }).waitFor();
      assert.equal(await page.locator(".nav-item.active").getAttribute("data-tab"), "whatsapp");
      await page.close();
    });
  });

  describe("with the address book's save dialogs", { concurrency: false }, () => {
    start(["contacts.vcf", "unified.csv"]);

    test("the address book as vCards and the unified list as CSV", async () => {
      const { page } = await world.open_page("leads");
      await page.locator(".leads-filters .search-input").fill("ali");
      await page.getByRole("button", { name: "📇 Phone Contacts" }).click();
      assert.equal(await page.locator(".leads-filters .search-input").inputValue(), "", "switching lists empties the search");
      await page.locator(".leads-table tbody tr").nth(1).waitFor();
      await page.getByRole("button", { name: "Export All as vCard (2)" }).click();
      const dialog = page.getByRole("dialog", { name: "Contacts vCard Export Scope Preview" });
      assert.equal(await dialog.locator(".scope-items").textContent(), "2 contacts (2 phone numbers, 1 email)");
      await dialog.getByRole("button", { name: "Save as vCard" }).click();
      await toast_text(page, `Saved 2 contacts to vCard (${out("contacts.vcf")}).`);
      const cards = readFileSync(out("contacts.vcf"), "utf8");
      assert.equal(cards.match(/BEGIN:VCARD/g).length, 2);
      assert.ok(cards.includes("ORG:Kargo\\; Şirketi"), cards);
      assert.ok(cards.includes("FN:Ayşe Yılmaz\nTEL;TYPE=CELL:+90 555 111 22 33\nEMAIL:ayse@example.com"), cards);

      await page.getByRole("button", { name: "🔄 Unified Contacts" }).click();
      // Numbers as the address book stores them, never a plus before the key.
      await page.locator(".leads-table tbody tr td", { hasText: "+90 555 111 22 33" }).first().waitFor();
      assert.equal(await page.locator(".leads-table tbody tr td", { hasText: /^\+5551112233$/ }).count(), 0);
      const button = page.getByRole("button", { name: /^Export CSV \(\d+\)$/ });
      const count = Number((await button.textContent()).match(/\d+/)[0]);
      await button.click();
      await toast_text(page, `Saved ${count} unified contacts to CSV (${out("unified.csv")}).`);
      const lines = readFileSync(out("unified.csv"), "utf8").split("\r\n");
      assert.equal(lines[0], "\uFEFFName,Phone Number,WhatsApp Messages,SMS Messages,In Address Book");
      assert.equal(lines.length, count + 1);
      assert.ok(lines.slice(1).every((line) => /^"[^"]*","(')?[+\d][\d ()+-]*","\d+","\d+","(Yes|No)"$/.test(line)), lines.join("\n"));
      assert.ok(lines.some((line) => line.startsWith('"Ayşe Yılmaz","\'+90 555 111 22 33",')), lines.join("\n"));
      await page.close();
    });

    test("a backup without WhatsApp says so on the contacts tab, and its address book still reads", async () => {
      const { page } = await world.open_page("leads", without_whatsapp);
      await page.locator(".notice-banner.chat-notice", { hasText: "No WhatsApp database was found in this backup." }).waitFor();
      await page.locator(".leads-empty", { hasText: "No WhatsApp conversations found in this backup." }).waitFor();
      await page.getByRole("button", { name: "📇 Phone Contacts" }).click();
      await page.locator(".leads-table tbody tr", { hasText: "Ayşe Yılmaz" }).waitFor();
      await page.close();
    });
  });
});

function waitFile(file) {
  return until(async () => existsSync(file), file);
}