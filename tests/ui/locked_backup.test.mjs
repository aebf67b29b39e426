// A locked encrypted backup in Debian's Chromium against quarnel-testserver:
// every data view says it is locked and offers the unlock, in English and
// in Turkish, never that a database is missing nor that a search found
// nothing. Screenshots go to QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, start_world } from "./chats_support.mjs";

const locked_folder = "00008110-001A2D8E3C12801E-locked";
const sms_chats = [
  {
    identifier: "+905551112233",
    service: "SMS",
    handles: ["+905551112233"],
    messages: [{ text: "gizli mesaj", date: 732000000, fromMe: false, handle: "+905551112233" }],
  },
];

// Each view: its tab, and its line in English and in Turkish.
const views = [
  ["sms", "Unlock it to view SMS and iMessage conversations.", "SMS ve iMessage sohbetlerini görüntülemek için kilidini açın."],
  ["notes", "Unlock it to view and search its notes.", "Notlarını görüntülemek ve aramak için kilidini açın."],
  ["whatsapp", "Unlock it to view WhatsApp messages.", "WhatsApp mesajlarını görüntülemek için kilidini açın."],
  ["leads", "Unlock it to view its contacts and chat partners.", "Kişilerini ve sohbet ettiği kişileri görüntülemek için kilidini açın."],
  ["files", "Unlock it to browse its files.", "Dosyalarına göz atmak için kilidini açın."],
];
// What a locked backup must never read as.
const wrong_states = [/sms\.db/, /bulunamad/, /not found/i, /No notes matched/, /No chats found/, /No messages/];

describe("a locked encrypted backup", { concurrency: false }, () => {
  let world;

  before(async () => {
    world = await start_world({
      apps: [{ app: "sms", chats: sms_chats }],
      more: [{ folder: locked_folder, encryption: true, apps: [{ app: "sms", chats: sms_chats }, { app: "notes" }, { app: "whatsapp" }] }],
    });
  });
  after(async () => world?.stop());

  test("every data view tells it as locked and offers the unlock, in English and in Turkish", async () => {
    const { page } = await world.open_page("sms", locked_folder);
    const panel = page.locator(".locked-backup-panel");
    for (const [language, title, unlock, index] of [
      ["en", "This backup is encrypted and locked", "Unlock backup", 1],
      ["tr", "Bu yedek şifreli ve kilitli", "Yedeğin kilidini aç", 2],
    ]) {
      for (const view of views) {
        await page.locator(`.sidebar-nav .nav-item[data-tab=${view[0]}]`).click();
        await panel.locator(".empty-state-title", { hasText: title }).waitFor();
        await panel.locator(".empty-state-desc", { hasText: view[index] }).waitFor();
        const text = await page.locator(".app-main").innerText();
        for (const wrong of wrong_states) assert.doesNotMatch(text, wrong, `${language} ${view[0]}`);
        assert.equal(await panel.locator(".locked-backup-unlock").textContent(), unlock);
      }
      await page.screenshot({ path: path.join(artifacts, `locked-backup-${language}.png`) });
      if (language === "en") await page.locator(".language-toggle").click();
    }

    // The unlock opens the password prompt of this backup.
    await panel.locator(".locked-backup-unlock").click();
    await page.locator(".password-prompt-modal").waitFor();
    // Back to English for the tests after this one: the language is stored.
    await page.keyboard.press("Escape");
    await page.locator(".language-toggle").click();
    await panel.locator(".empty-state-title", { hasText: "This backup is encrypted and locked" }).waitFor();
    await page.close();
  });
});
