// The two dictionaries: one key tree, texts of the shared pieces as given,
// and text functions that take the same arguments in both languages.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dictionaries, dictionary_for } from "../src/i18n/dictionaries.js";
import { find_language, language_options } from "../src/i18n/languages.js";
import { fill_placeholder } from "../src/i18n/placeholders.js";

const namespaces = [
  "common", "sidebar", "header", "directBackup", "backupWizard", "noBackup", "onboarding", "customFolder",
  "whatsapp", "chatList", "messageView", "leads", "photos", "diagnostics", "dashboard", "files", "toast",
  "deviceColors", "screen", "calendar", "notes", "reminders", "safari", "instagram", "sms", "timeline", "audit",
  "unifiedContacts", "confirmDialog", "activity", "whatsAppAccess", "passwordPrompt", "apps", "settings", "errors",
  "app", "backupStatus", "updater", "backendTexts",
];

// Every leaf as [dotted path, value].
function leaves(tree, prefix = "") {
  return Object.entries(tree).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return value !== null && typeof value === "object" ? leaves(value, path) : [[path, value]];
  });
}

function at(tree, path) {
  return path.split(".").reduce((node, key) => node?.[key], tree);
}

test("both dictionaries have the namespaces in order", () => {
  assert.deepEqual(Object.keys(dictionaries.tr), namespaces);
  assert.deepEqual(Object.keys(dictionaries.en), namespaces);
});

test("the key trees are identical and text functions take the same arguments", () => {
  const tr_leaves = new Map(leaves(dictionaries.tr));
  const en_leaves = new Map(leaves(dictionaries.en));
  assert.deepEqual([...en_leaves.keys()].sort(), [...tr_leaves.keys()].sort());
  // Namespaces without texts yet must be objects in both.
  for (const name of namespaces) assert.equal(typeof dictionaries.en[name], typeof dictionaries.tr[name], name);

  for (const [path, tr_value] of tr_leaves) {
    const en_value = en_leaves.get(path);
    assert.ok(typeof tr_value === "string" || typeof tr_value === "function", `${path} is a text or a function`);
    assert.equal(typeof en_value, typeof tr_value, path);
    if (typeof tr_value === "string") {
      assert.notEqual(tr_value, "", `${path} (tr) is empty`);
      assert.notEqual(en_value, "", `${path} (en) is empty`);
    } else {
      assert.equal(en_value.length, tr_value.length, `${path} takes the same arguments`);
      const args = Array.from({ length: tr_value.length }, (_, i) => `<${i}>`);
      for (const [language, fn] of [["tr", tr_value], ["en", en_value]]) {
        const text = fn(...args);
        assert.equal(typeof text, "string", `${path} (${language})`);
        for (const arg of args) assert.ok(text.includes(arg), `${path} (${language}) uses ${arg}`);
      }
    }
  }
});

test("texts of the shared pieces, byte for byte", () => {
  const texts = [
    ["common.cancel", "Cancel", "Vazgeç"],
    ["common.save", "Save", "Kaydet"],
    ["common.close", "Close", "Kapat"],
    ["common.browse", "Browse...", "Gözat..."],
    ["common.refresh", "Refresh", "Yenile"],
    ["common.scanning", "Scanning...", "Taranıyor..."],
    ["common.error", "Error", "Hata"],
    ["common.success", "Success", "Başarılı"],
    ["common.warning", "Warning", "Uyarı"],
    ["common.info", "Info", "Bilgi"],
    ["common.loading", "Loading...", "Yükleniyor..."],
    ["common.active", "Active", "Aktif"],
    ["common.encrypted", "Encrypted", "Şifreli"],
    ["common.items", "items", "öğe"],
    ["common.files", "files", "dosya"],
    ["common.file", "file", "dosya"],
    ["common.bytes", "bytes", "bayt"],
    ["common.skipToContent", "Skip to content", "İçeriğe geç"],
    ["common.unknown", "Unavailable", "Bilinmiyor"],
    ["common.units.gb", "GB", "GB"],
    ["common.units.mb", "MB", "MB"],
    ["common.units.kb", "KB", "KB"],
    ["common.appName", "Quarnel", "Quarnel"],
    ["toast.ariaLabel", "Notifications", "Bildirimler"],
    ["toast.revealInFinder", "Show in File Manager ↗", "Dosya Yöneticisinde Göster ↗"],
    ["activity.buttonLabel", "History", "Geçmiş"],
    ["activity.panelTitle", "Activity History", "İşlem Geçmişi"],
    ["activity.clear", "Clear", "Temizle"],
    ["activity.empty", "No operations recorded in this session yet.", "Bu oturumda henüz bir işlem yapılmadı."],
    ["activity.emptySubtext", "Backups and exports will appear here.", "Yedekleme ve dışa aktarımlar burada listelenir."],
    ["activity.userCancelledDesc", "Cancelled by user", "Kullanıcı tarafından iptal edildi"],
    ["activity.types.backup", "Device Backup", "Cihaz Yedekleme"],
    ["activity.types.photo_export", "Photo Export", "Fotoğraf Dışa Aktarımı"],
    ["activity.types.csv_export", "WhatsApp CSV Export", "WhatsApp CSV Aktarımı"],
    ["activity.types.json_export", "WhatsApp JSON Export", "WhatsApp JSON Aktarımı"],
    ["activity.types.leads_export", "Contacts CSV Export", "Müşteri Rehberi CSV"],
    ["activity.types.vcard_export", "vCard Contacts Export", "vCard Rehber Aktarımı"],
    ["errors.technicalDetails", "Technical details", "Teknik ayrıntılar"],
    ["errors.genericTitle", "Operation Failed", "İşlem Tamamlanamadı"],
    ["errors.genericMessage", "An unexpected error occurred.", "Bilinmeyen bir hata oluştu."],
    ["errors.cancelled.title", "Operation Cancelled", "İşlem İptal Edildi"],
    ["errors.cancelled.message", "Operation was cancelled by user.", "İşlem kullanıcı tarafından durduruldu."],
    [
      "errors.restartRequired.message",
      "The interface was updated while the running app service remained on an older version. Quit Quarnel completely and reopen it.",
      "Arayüz güncellendi ancak çalışan uygulama servisi eski sürümde kaldı. Quarnel'ı tamamen kapatıp yeniden açın.",
    ],
    [
      "errors.encrypted.message",
      "This backup is protected with a password. Use “Unlock Encrypted Backup” in the toolbar and enter the password set for the backup's encryption.",
      "Bu yedek parola ile korunuyor. Araç çubuğundaki “Şifreli Yedeğin Kilidini Aç” düğmesine basıp yedeğin şifrelemesi için belirlenen parolayı girin.",
    ],
    [
      "errors.codes.WRONG_BACKUP_PASSWORD.message",
      "The backup password is incorrect. It is the password set for the backup's encryption — not your Apple ID or device passcode.",
      "Yedek parolası hatalı. Bu, yedeğin şifrelemesi için belirlenen paroladır — Apple Kimliği veya cihaz parolası değil.",
    ],
    [
      "errors.codes.PAIRING_FAILED.message",
      "The iPhone does not trust this computer yet. Unlock it, accept “Trust This Computer”, and try again.",
      "iPhone bu bilgisayara henüz güvenmiyor. Kilidini açın, “Bu Bilgisayara Güven” isteğini onaylayın ve tekrar deneyin.",
    ],
    ["app.errorBoundary.title", "A Rendering Error Occurred", "Bir Görüntüleme Hatası Oluştu"],
    [
      "app.errorBoundary.message",
      "An unexpected error occurred while rendering this component. Other parts of the app remain functional.",
      "Bu bileşen yüklenirken beklenmeyen bir hata oluştu. Uygulamanın diğer bölümleri çalışmaya devam etmektedir.",
    ],
    ["app.errorBoundary.retry", "Retry", "Yeniden Dene"],
    ["app.errorBoundary.copyError", "Copy Error", "Hatayı Kopyala"],
    ["app.errorBoundary.copied", "Copied", "Kopyalandı"],
    ["app.errorBoundary.showDetails", "Show Error Details", "Hata Ayrıntılarını Göster"],
  ];
  for (const [path, en, tr] of texts) {
    assert.equal(at(dictionaries.en, path), en, `${path} (en)`);
    assert.equal(at(dictionaries.tr, path), tr, `${path} (tr)`);
  }
});

test("the two messages that send the user to the product's web address", () => {
  for (const code of ["HELPER_TOOL_MISSING", "BACKUP_ENGINE_MISSING"]) {
    assert.match(dictionaries.en.errors.codes[code].message, /Reinstall Quarnel from https:\/\/\S+[^.]\.$/, code);
    assert.match(dictionaries.tr.errors.codes[code].message, /Quarnel'ı https:\/\/\S+ adresinden yeniden yükleyin\.$/, code);
  }
});

test("text functions build their sentences", () => {
  assert.equal(dictionaries.en.toast.deviceAttached("USB", "00008030AB"), "iPhone Connected via USB (00008030AB...)");
  assert.equal(dictionaries.tr.toast.deviceAttached("USB", "00008030AB"), "iPhone Bağlandı: USB üzerinden (00008030AB...)");
  assert.equal(dictionaries.en.toast.deviceDetached(7), "Device Disconnected (#7)");
  assert.equal(dictionaries.tr.toast.deviceDetached(7), "Cihaz Bağlantısı Kesildi (#7)");
});

test("a language without dictionary reads the Turkish one", () => {
  assert.equal(dictionary_for("de"), dictionaries.tr);
  assert.equal(dictionary_for(undefined), dictionaries.tr);
  assert.equal(dictionary_for("toString"), dictionaries.tr);
  assert.equal(dictionary_for("en"), dictionaries.en);
});

test("language options and their lookup", () => {
  assert.deepEqual(
    language_options.map((option) => ({ ...option })),
    [
      { code: "tr", bcp47: "tr-TR", nativeLabel: "Türkçe", switchToLabel: "Türkçe'ye Geç" },
      { code: "en", bcp47: "en-US", nativeLabel: "English", switchToLabel: "Switch to English" },
    ],
  );
  assert.equal(find_language("en").bcp47, "en-US");
  assert.equal(find_language("fr").code, "tr");
  assert.equal(find_language(null).code, "tr");
});

test("a placeholder takes its value at its first occurrence only", () => {
  assert.equal(fill_placeholder("{count} of {count}", "count", 3), "3 of {count}");
  assert.equal(fill_placeholder("Device {device}", "device", "$& {device}"), "Device $& {device}");
  assert.equal(fill_placeholder("no placeholder", "count", 1), "no placeholder");
});
