// The failure path of every view in Debian's Chromium against
// quarnel-testserver, in English and in Turkish: a backup without any store,
// a locked encrypted backup, a device that has not trusted this computer (the
// simulated usbmuxd holds no pair record), a paired device that lacks the
// app installation service, and a save whose dialog is closed.
// Each screen says what failed in the interface's language, chosen by the
// failure's code, and shows no sentence of the other language. Screenshots go
// to QUARNEL_UI_ARTIFACTS.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { artifacts, generate_backups, open_app_page, server_calls, start_suite, system_backup_root } from "./harness.mjs";

const udid = "00008110-001A2D8E3C12801E";
const empty_folder = `${udid}-empty`;
const locked_folder = `${udid}-locked`;
const untrusted_udid = "00008110-000000000000ABCD";

// What a screen of the other language gives away: a Turkish letter on an
// English screen; on a Turkish one, the words every English failure sentence
// of the backend and of the page is made of.
const foreign = {
  en: /[çğıöşüÇĞİÖŞÜ]/,
  tr: /\b(the|found|could|holds|this|record|database|failed|cannot|unlock|please|missing|unable|usbmuxd)\b/i,
};

// The views that read a store of the backup, and what each says of the
// backup that lacks it, in English and in Turkish (null: the view shows its
// own empty state, checked for the other language only).
const missing_store = [
  ["sms", "This backup holds no Messages database (sms.db).", "Bu yedekte Mesajlar veritabanı (sms.db) bulunmuyor."],
  ["calendar", "This backup holds no Calendar database.", "Bu yedekte Takvim veritabanı bulunmuyor."],
  ["safari", "This backup holds no Safari bookmarks.", "Bu yedekte Safari yer imleri bulunmuyor."],
  ["leads", null, null],
  ["notes", null, null],
  ["reminders", null, null],
  ["whatsapp", null, null],
  ["photos", null, null],
  ["files", null, null],
  ["apps", null, null],
  ["audit", null, null],
];
const locked_views = ["calendar", "safari", "reminders", "notes", "sms", "whatsapp", "leads", "files"];

async function shown_text(page) {
  const main = await page.locator(".app-main").innerText();
  const toasts = await page.locator(".toast-container").allInnerTexts();
  return [main, ...toasts].join("\n");
}

// Waits for `words` on the main area; on a timeout the failure shows what
// the screen said instead.
async function words_shown(page, words, where) {
  try {
    await page.locator(".app-main", { hasText: words }).waitFor({ timeout: 30_000 });
  } catch {
    assert.fail(`${where}: "${words}" not shown; the screen said:\n${await shown_text(page)}`);
  }
}

function assert_one_language(text, language, where) {
  const other = foreign[language].exec(text);
  assert.equal(other, null, `${where} (${language}) shows "${other?.[0]}" of the other language:\n${text}`);
}

describe("failures read in the interface's language", { concurrency: false }, () => {
  let world;
  let sim;
  let server;
  let browser;

  before(async () => {
    world = await start_suite({
      prepare: (home) => {
        const device = { udid, deviceName: "Test iPhone" };
        generate_backups(system_backup_root(home), {
          backups: [
            { folder: empty_folder, apps: [], device },
            { folder: locked_folder, encryption: true, apps: [{ app: "sms", chats: [] }, { app: "notes" }], device },
            { folder: udid, apps: [{ app: "notes" }], device },
          ],
        });
      },
      // The device waits for the user to trust this computer the whole time: a
      // pairing the page starts stays pending, usbmuxd never holds a record.
      devices: { devices: [{ udid: untrusted_udid, name: "Untrusted iPhone", paired: false, pair_behavior: "pending" }] },
      dialogs: ["cancel", "cancel", "cancel", "cancel"],
      browser: { colorScheme: "dark", reducedMotion: "reduce" },
    });
    ({ sim, server, browser } = world);
  });

  after(async () => world?.stop());

  async function open_on(folder) {
    const { page, problems } = await open_app_page(browser, server, { console_errors: false });
    await page.locator(`.sidebar-source option[value="${folder}"]`).waitFor({ state: "attached" });
    await page.locator(".sidebar-source select").selectOption(folder);
    return { page, problems };
  }

  async function set_language(page, language) {
    const shown = async () => (await page.locator(".language-toggle").textContent()).trim().toLowerCase();
    if ((await shown()) !== language) await page.locator(".language-toggle").click();
    await page.waitForFunction((wanted) => document.querySelector(".language-toggle")?.textContent.trim().toLowerCase() === wanted, language);
  }

  async function open_view(page, tab) {
    await page.locator(`.sidebar-nav .nav-item[data-tab=${tab}]`).click();
    // Settled: no view still loading its records.
    await page.waitForFunction(() => !document.querySelector(".app-main .loading-state, .app-main [aria-busy=true]"), null, { timeout: 15_000 }).catch(() => {});
  }

  test("a backup without any store: every view in English and in Turkish", async () => {
    const { page, problems } = await open_on(empty_folder);
    for (const [language, index] of [["en", 1], ["tr", 2]]) {
      await set_language(page, language);
      for (const view of missing_store) {
        // A view the backup has nothing for is not offered at all.
        if ((await page.locator(`.sidebar-nav .nav-item[data-tab=${view[0]}]`).count()) === 0) continue;
        await open_view(page, view[0]);
        if (view[index]) await words_shown(page, view[index], `${view[0]} of the empty backup (${language})`);
        else await page.waitForTimeout(300);
        assert_one_language(await shown_text(page), language, `${view[0]} of the empty backup`);
      }
      await open_view(page, "sms");
      await page.screenshot({ path: path.join(artifacts, `failures-missing-store-${language}.png`) });
    }
    await set_language(page, "en");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a locked encrypted backup: every data view in English and in Turkish", async () => {
    const { page } = await open_on(locked_folder);
    for (const [language, title] of [
      ["en", "This backup is encrypted and locked"],
      ["tr", "Bu yedek şifreli ve kilitli"],
    ]) {
      await set_language(page, language);
      for (const view of locked_views) {
        await open_view(page, view);
        await words_shown(page, title, `${view} of the locked backup (${language})`);
        assert_one_language(await shown_text(page), language, `${view} of the locked backup`);
      }
    }
    await set_language(page, "en");
    await page.close();
  });

  test("a device that has not trusted this computer, in English and in Turkish", async () => {
    const { page } = await open_on(udid);
    // What Device Status says of the crash reports and the system log it
    // cannot read, never "no crash reports".
    const unread = {
      en: ["so its crash reports cannot be read", "so its system log cannot be read", /No recorded crash reports/],
      tr: ["bu yüzden çökme raporları okunamıyor", "bu yüzden sistem günlüğü okunamıyor", /kayıtlı çökme raporu yok/],
    };
    for (const [language, words] of [
      ["en", "This computer is not paired with the iPhone yet."],
      ["tr", "Bu bilgisayar iPhone ile henüz eşleşmedi."],
    ]) {
      await set_language(page, language);
      // The apps of the device need its trust: the view says so in its words.
      await open_view(page, "apps");
      await words_shown(page, words, `the apps of the untrusted device (${language})`);
      assert_one_language(await shown_text(page), language, "the apps of the untrusted device");
      for (const tab of ["dashboard", "diagnostics", "screen"]) {
        await open_view(page, tab);
        await page.waitForTimeout(300);
        assert_one_language(await shown_text(page), language, `${tab} with the untrusted device`);
        if (tab === "diagnostics") {
          const [crashes, log, wrong] = unread[language];
          await words_shown(page, crashes, `the crash reports of the untrusted device (${language})`);
          await words_shown(page, log, `the system log of the untrusted device (${language})`);
          assert.doesNotMatch(await shown_text(page), wrong, `no "no crash reports" for the untrusted device (${language})`);
        }
      }
      await page.screenshot({ path: path.join(artifacts, `failures-untrusted-${language}.png`) });
    }
    await set_language(page, "en");
    await page.close();
  });

  test("a save whose dialog is closed says nothing, in English and in Turkish", async () => {
    const { page } = await open_on(udid);
    const dialogs = async () => (await server_calls(server).state()).dialogs.length;
    for (const language of ["en", "tr"]) {
      await set_language(page, language);
      await open_view(page, "audit");
      await page.locator(".audit-view .btn-primary").first().click();
      const save = page.locator(".audit-view button", { hasText: language === "en" ? "Save" : "Kaydet" }).first();
      await save.waitFor();
      const before_save = await dialogs();
      await save.click();
      await page.waitForFunction(async () => true);
      for (let i = 0; i < 50 && (await dialogs()) === before_save; i += 1) await page.waitForTimeout(100);
      assert.equal(await dialogs(), before_save + 1, "the save dialog opened");
      await page.waitForTimeout(500);
      assert.equal(await page.locator(".toast-container .toast").count(), 0, "a closed dialog is no failure");
      const text = await shown_text(page);
      assert.doesNotMatch(text, /CANCELLED/);
      assert_one_language(text, language, "the audit after a closed save dialog");
    }
    await set_language(page, "en");
    await page.close();
  });

  // Last: the device is paired from here on.
  test("a paired device without the app installation service, in English and in Turkish", async () => {
    await world.sim.control({ op: "set", udid: untrusted_udid, paired: true });
    const { page } = await open_on(udid);
    await set_language(page, "en");
    await open_view(page, "apps");
    // The failure shown is worded again in place when the language changes.
    for (const [language, words] of [
      ["en", "The iPhone did not start its app installation service for this computer."],
      ["tr", "iPhone, uygulama yükleme hizmetini bu bilgisayar için başlatmadı."],
    ]) {
      await set_language(page, language);
      await words_shown(page, words, `the apps of a device without the service (${language})`);
      const text = await shown_text(page);
      assert.doesNotMatch(text, /StartService|InvalidService/, "the service's own answer is no sentence of the page");
      assert_one_language(text, language, "the apps of a device without the service");
      await page.screenshot({ path: path.join(artifacts, `failures-no-service-${language}.png`) });
    }
    await set_language(page, "en");
    await page.close();
  });
});
