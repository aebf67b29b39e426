// The WhatsApp tab in Debian's Chromium against quarnel-testserver, on a
// generated backup: the rows of a 61-message chat, the transcript's root
// digest against one computed here from the fixture, the backend exports
// with their toasts and files, backup text shown only as text, and the
// extracted-data CSV through the save dialog. Screenshots go to
// QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { apple_ms, artifacts, sha, shown_rows, start_world, toast_text } from "./chats_support.mjs";
import { until } from "./harness.mjs";

const long_jid = "905550000061@s.whatsapp.net";
const hostile = '<img src=x onerror="window.__pwned=1">';
// Every third message is outgoing; the first one's text is markup.
const long_messages = Array.from({ length: 61 }, (_, n) => ({
  text: n === 0 ? hostile : `Mesaj ${n}`,
  date: 733000000 + n * 10,
  fromMe: n % 3 === 2,
  status: n % 3 === 2 ? 8 : 0,
}));
const lead_messages = [
  { text: "IBAN: TR060001200012345678901234", date: 734000000, fromMe: false },
  { text: '=HYPERLINK("http://x") Atatürk Cad. No: 5', date: 734000010, fromMe: false },
  { text: "yaz: satis@example.com", date: 734000020, fromMe: true },
];
// A 1x1 PNG, so that the page has a real picture to show.
const png =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const chats = [
  { jid: long_jid, name: "Uzun Sohbet", unread: 2, messages: long_messages },
  { jid: "905550000002@s.whatsapp.net", name: "Müşteri", messages: lead_messages },
  {
    jid: "905550000003@s.whatsapp.net",
    name: "Foto",
    messages: [
      { text: "", type: 1, date: 732000000, fromMe: false, media: { path: "Media/905550000003@s.whatsapp.net/p.png", contentBase64: png } },
    ],
  },
];
const business_folder = "00008110-001A2D8E3C12801E-business";

// The transcript's root digest from the fixture alone: one canonical row per
// message in date order, its digest, and the digest of the digests.
function expected_root(messages, counterpart) {
  const rows = [...messages]
    .sort((a, b) => a.date - b.date)
    .map((m, i) =>
      sha(
        JSON.stringify([
          i + 1,
          m.fromMe ? "DEVICE_OWNER" : counterpart,
          m.fromMe ? counterpart : "DEVICE_OWNER",
          new Date(apple_ms(m.date)).toISOString(),
          m.text,
        ]),
      ),
    );
  return sha(rows.join("\n"));
}

describe("the WhatsApp tab with a generated backup", { concurrency: false }, () => {
  let world;
  let csv_target;

  before(async () => {
    world = await start_world({
      apps: [{ app: "whatsapp", chats }],
      more: [{ folder: business_folder, apps: [{ app: "whatsapp", variant: "business" }] }],
      dialogs: (root) => [path.join(root, "leads-out.csv")],
    });
    csv_target = path.join(world.home.root, "leads-out.csv");
  });
  after(async () => world?.stop());

  async function open_chat(name) {
    const opened = await world.open_page("whatsapp");
    await opened.page.locator(".chat-card", { hasText: name }).click();
    await opened.page.locator(".conversation-title h2", { hasText: name }).waitFor();
    return opened;
  }

  test("a 61-message chat opens at its newest message and shows its first after a scroll to the top", async () => {
    const { page, problems } = await open_chat("Uzun Sohbet");
    const timeline = page.locator(".messages-timeline");
    await page.locator(".message-row", { hasText: "Mesaj 60" }).waitFor();
    await until(async () => (await shown_rows(timeline)).includes("Mesaj 60"), "the newest message in view");
    await page.screenshot({ path: path.join(artifacts, "whatsapp-chat.png") });

    await timeline.evaluate((node) => {
      node.scrollTop = 0;
    });
    await page.locator(".beginning-chip", { hasText: "Beginning of conversation" }).waitFor();
    await until(async () => (await shown_rows(timeline))[0] === hostile, "the first message in view");

    // Backup text is only ever text: the markup shows as typed and runs nothing.
    const first = page.locator(".message-row").first();
    assert.equal(await first.locator(".message-text").textContent(), hostile);
    assert.equal(await first.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the transcript's root digest is the one computed from the fixture's messages", async () => {
    const { page, problems } = await open_chat("Uzun Sohbet");
    await page.locator(".message-row", { hasText: "Mesaj 60" }).waitFor();
    await page.locator(".transcript-button").click();
    const dialog = page.getByRole("dialog", { name: "Integrity Transcript Scope Preview" });
    assert.equal(await dialog.locator(".scope-items").textContent(), "61 messages (0 with media)");
    await dialog.getByRole("button", { name: "Generate Transcript" }).click();
    const root = page.locator(".transcript-root-hash");
    await root.waitFor();
    assert.equal(await root.textContent(), expected_root(long_messages, "+905550000061"));
    assert.equal(await page.locator(".transcript-table tbody tr").count(), 61);
    assert.equal(await page.locator(".transcript-footer-hash").textContent(), await root.textContent());
    // The test server has no window to print: the page says so.
    await toast_text(page, "Failed to open print dialog.");
    assert.ok(problems.some((line) => line.startsWith("Native print failed:")), problems.join("\n"));

    await page.emulateMedia({ media: "print" });
    await page.screenshot({ path: path.join(artifacts, "whatsapp-transcript-print.png"), fullPage: true });
    assert.equal(await page.locator(".transcript-print").isVisible(), false);
    assert.equal(await page.locator(".app-sidebar").isVisible(), false);
    await page.emulateMedia({ media: "screen" });
    await page.locator(".transcript-close").click();
    await page.locator(".message-row").first().waitFor();

    // In Turkish the shown parties change and the digests do not; the chat
    // is worded again, not read again (its rows stay the same elements).
    const english_root = expected_root(long_messages, "+905550000061");
    await page.locator(".message-row").first().evaluate((row) => (row.dataset.beforeSwitch = "1"));
    await page.locator(".language-toggle").click();
    await page.locator(".segmented-item", { hasText: "Tüm Mesajlar (61)" }).waitFor();
    assert.equal(await page.locator(".message-row[data-before-switch]").count(), 1, "the chat was read again on a language switch");
    await page.locator(".transcript-button", { hasText: "Bütünlük Özetli Döküm" }).click();
    await page.getByRole("dialog", { name: "Bütünlük Dökümü Kapsam Önizlemesi" }).getByRole("button", { name: "Dökümü Oluştur" }).click();
    await page.locator(".transcript-document .print-legal-title", { hasText: "Bütünlük Özetli İletişim Dökümü" }).waitFor();
    assert.equal(await root.textContent(), english_root);
    assert.equal(await page.locator(".transcript-table tbody tr").nth(2).locator("td").nth(1).textContent(), "Cihaz Sahibi");
    await page.locator(".transcript-close").click();
    // The language is a stored preference: the tests after this one read English.
    await page.locator(".language-toggle").click();
    await page.locator(".segmented-item", { hasText: "All Messages (61)" }).waitFor();
    await page.close();
  });

  test("CSV, JSON and customer-list exports land in the default export folder with their toasts", async () => {
    const { page } = await open_chat("Uzun Sohbet");
    const out = (await world.call("get_default_export_dir")).ok;
    assert.ok(out, "a default export folder");

    await page.locator(".chat-select-all input").click();
    assert.equal(await page.locator(".chat-select-all span").textContent(), "3 selected");
    await page.locator(".chat-list-exports button", { hasText: "CSV" }).click();
    await toast_text(page, "3 chats (65 messages) exported as CSV!");
    // One file per chat, named by its JID, in the export folder the toast reveals.
    assert.deepEqual(readdirSync(out).sort(), [
      "905550000002_s_whatsapp_net.csv",
      "905550000003_s_whatsapp_net.csv",
      "905550000061_s_whatsapp_net.csv",
    ]);
    // The reveal reaches the opener after the click's own call returns.
    await page.locator(".toast-container .toast-action").click();
    await until(async () => (await world.state()).opened.at(-1) === `reveal:${out}`, "the export folder revealed");

    await page.locator(".chat-list-exports button", { hasText: "JSON" }).click();
    await toast_text(page, "3 chats exported to JSON!");
    assert.ok(existsSync(path.join(out, "whatsapp_export.json")));

    await page.locator(".crm-export-button").click();
    await toast_text(page, "3 customers/contacts prepared as Excel/CSV!");
    assert.ok(existsSync(path.join(out, "whatsapp_customer_leads.csv")));

    // Unticking the whole list empties the selection and hides its exports.
    await page.locator(".chat-select-all input").click();
    assert.equal(await page.locator(".chat-list-exports").count(), 0);
    await page.close();
  });

  test("the extracted data of a chat is saved through the save dialog, guarded against formulas", async () => {
    const { page } = await open_chat("Müşteri");
    await page.locator(".message-row").nth(2).waitFor();
    const toggle = page.locator(".extracted-toggle");
    assert.equal(await toggle.textContent(), "🔎 Extracted Data (3)");
    await toggle.click();
    const chips = page.locator(".extracted-chip");
    assert.deepEqual(await chips.locator(".extracted-value").allTextContents(), [
      "TR06 0001 2000 1234 5678 9012 34",
      '=HYPERLINK("http://x") Atatürk Cad. No: 5',
      "satis@example.com",
    ]);
    assert.equal(await chips.first().locator(".extracted-badge").textContent(), "Verified");

    const before_dialogs = await world.dialogs_opened();
    await page.locator(".extracted-csv").click();
    await page.getByRole("dialog", { name: "Extracted Data CSV Scope Preview" }).getByRole("button", { name: "Save CSV" }).click();
    await toast_text(page, `Saved 3 extracted items to CSV (${csv_target}).`);
    assert.equal(await world.dialogs_opened(), before_dialogs + 1);
    const lines = readFileSync(csv_target, "utf8").split("\n");
    assert.equal(lines[0], "\uFEFFType,Value,Validation Status,Message ID,Date");
    assert.match(lines[1], /^IBAN,"TR06 0001 2000 1234 5678 9012 34","Verified \(MOD-97\)",\d+,"\d{4}-/);
    assert.match(lines[2], /^Address,"'=HYPERLINK\(""http:\/\/x""\) Atatürk Cad\. No: 5","Candidate \(Text Block\)",/);
    assert.match(lines[3], /^Email,"satis@example.com","Candidate \(Format Match\)",/);
    await page.close();
  });

  test("a photo of a rendered message is loaded and opens full size", async () => {
    const { page, problems } = await open_chat("Foto");
    const picture = page.locator(".message-row .media-photo img");
    await picture.waitFor();
    assert.equal(await picture.getAttribute("src"), `data:image/png;base64,${png}`);
    assert.equal(await page.locator(".message-row .message-text").textContent(), "[Photo]");
    await page.locator(".media-photo").click();
    const preview = page.getByRole("dialog", { name: "Photo preview" });
    await preview.getByRole("button", { name: "✕ Close" }).click();
    await preview.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a backup with only a business account switches the WhatsApp tab to the business one", async () => {
    const { page } = await open_chat("Uzun Sohbet");
    await page.locator(".sidebar-source select").selectOption(business_folder);
    await page.locator(".nav-item.active[data-tab=whatsapp_business]").waitFor();
    assert.equal(await page.locator(".nav-item[data-tab=whatsapp]").count(), 0);
    await page.locator(".chat-card").first().waitFor();
    await page.close();
  });
});
