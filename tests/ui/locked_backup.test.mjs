// A locked encrypted backup in Debian's Chromium against quarnel-testserver:
// every data view says it is locked and offers the unlock, in English and
// in Turkish, never that a database is missing nor that a search found
// nothing. A switch from a plain backup to the locked one, and its unlock,
// leave no figure of the plain one on screen. Screenshots go to
// QUARNEL_UI_ARTIFACTS.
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
      apps: [
        { app: "sms", chats: sms_chats },
        { app: "whatsapp-store", companions: [], chats: [], generate: { chats: 6, messagesPerChat: 2 } },
      ],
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

    // The photos of the locked backup (the page is in Turkish here): the
    // notice, never an empty gallery.
    await page.locator(".sidebar-nav .nav-item[data-tab=photos]").click();
    await page.locator(".photos-tab .notice-banner", { hasText: "Yedek şifreli. Fotoğrafları görüntülemek için lütfen kilidi açın." }).waitFor();
    await page.waitForTimeout(300);
    assert.doesNotMatch(await page.locator(".app-main").innerText(), /Galeri Boş|Gallery is Empty/);
    await page.locator(".sidebar-nav .nav-item[data-tab=sms]").click();

    // The unlock opens the password prompt of this backup.
    await panel.locator(".locked-backup-unlock").click();
    await page.locator(".password-prompt-modal").waitFor();
    // Back to English for the tests after this one: the language is stored.
    await page.keyboard.press("Escape");
    await page.locator(".language-toggle").click();
    await panel.locator(".empty-state-title", { hasText: "This backup is encrypted and locked" }).waitFor();
    await page.close();
  });

  // The overview's and the sidebar's chat figures, as a reader sees them.
  async function chat_figures(page) {
    const main = await page.locator(".app-main").innerText();
    const counted = [...main.matchAll(/(\d[\d,.]*) chats?\b/g)].map((match) => match[1]);
    const sidebar = (await page.locator(`.sidebar-nav .nav-item[data-tab=whatsapp] .nav-count`).allTextContents()).map((text) => text.trim());
    return { counted, sidebar };
  }

  test("a switch to the locked backup and its unlock leave no figure of the plain backup", async () => {
    const { page, problems } = await world.open_page("whatsapp");
    await page.locator(".chat-card").nth(5).waitFor();
    await page.locator(".sidebar-nav .nav-item[data-tab=dashboard]").click();
    await page.locator(".app-main", { hasText: "6 chats" }).first().waitFor();
    assert.deepEqual((await chat_figures(page)).sidebar, ["6"], "the plain backup's own figure first");

    await page.locator(".sidebar-source select").selectOption(locked_folder);
    await page.locator(".locked-backup-panel, .hero-title").first().waitFor();
    // Held for a while: a late answer of the plain backup must not bring its figure back.
    await page.waitForTimeout(1500);
    const locked = await chat_figures(page);
    assert.deepEqual(locked, { counted: [], sidebar: [] }, "no chat figure while the backup is locked");
    await page.screenshot({ path: path.join(artifacts, "locked-backup-overview-after-switch.png") });

    // Unlocked, its own two chats, never the six of the backup before.
    await page.locator(".sidebar-nav .nav-item[data-tab=whatsapp]").click();
    await page.locator(".locked-backup-panel .locked-backup-unlock").click();
    const prompt = page.locator(".password-prompt-modal");
    await prompt.locator("input[type=password]").fill("test-password");
    await prompt.locator("button[type=submit]").click();
    await prompt.waitFor({ state: "detached", timeout: 20000 });
    await page.locator(".chat-card").nth(1).waitFor();
    await page.locator(".sidebar-nav .nav-item[data-tab=dashboard]").click();
    await page.locator(".app-main", { hasText: "2 chats" }).first().waitFor();
    const unlocked = await chat_figures(page);
    assert.ok(!unlocked.counted.includes("6") && unlocked.counted.includes("2"), `the unlocked backup's own figures: ${JSON.stringify(unlocked)}`);
    assert.deepEqual(unlocked.sidebar, ["2"]);

    // And back to the plain one: its six again, nothing of the unlocked one.
    await page.locator(".sidebar-source select").selectOption("00008110-001A2D8E3C12801E");
    await page.locator(".app-main", { hasText: "6 chats" }).first().waitFor();
    assert.ok(!(await chat_figures(page)).counted.includes("2"));
    assert.deepEqual(problems.filter((problem) => !/Failed to query available WhatsApp accounts/.test(problem)), []);
    await page.close();
  });
});
