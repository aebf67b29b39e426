// The backend's own texts that reach the page, each with its dictionary
// entry (`backendTexts.<key>` in both languages): the page shows its own
// text in the interface's language and keeps the backend's as the detail.
// A template is the backend's text byte for byte, with {name} for a part
// that varies; the dictionary's function takes those parts in the order they
// appear. Texts the backend writes in both languages ("… / …") are listed
// whole.
import { dictionary_for } from "../i18n/dictionaries.js";

export const backend_texts = Object.freeze(
  [
    ["encryptedLocked", "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın."],
    ["notEncrypted", "Bu yedekleme şifreli değildir"],
    ["whatsappMissing", "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı."],
    ["whatsappMessengerMissing", "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı."],
    ["whatsappBusinessMissing", "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı."],
    ["smsMissingInBackup", "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı."],
    ["smsMissing", "Mesajlar veritabanı (sms.db) bulunamadı."],
    ["contactsMissing", "iPhone rehberi bu yedekte bulunamadı."],
    ["photosMissing", "Photos.sqlite veri tabanı yedeklemede bulunamadı"],
    ["manifestDbMissing", "Manifest.db bulunamadı"],
    ["manifestDbFileMissing", "Manifest.db dosyası bulunamadı"],
    ["manifestDbNotInBackup", "Manifest.db not found in backup / Yedekte Manifest.db bulunamadı"],
    ["manifestPlistMissing", "Manifest.plist bulunamadı"],
    ["fileMissingFromBackup", "Dosya yedekte bulunamadı / File missing from backup"],
    ["sourceNotInManifest", "Source file not found in backup manifest"],
    ["backupFolderMissing", "Yedekleme klasörü bulunamadı: {path}"],
    ["folderMissing", "Belirtilen klasör bulunamadı."],
    ["backupFolderNotFound", "Belirtilen yedek klasörü bulunamadı."],
    ["homeMissing", "Ev dizini bulunamadı."],
    ["sqliteMissing", "SQLite dosyası bulunamadı: {path}"],
    ["sqliteDatabaseMissing", "SQLite veri tabanı dosyası bulunamadı: {path}"],
    ["mediaTooLarge", "Medya dosyası çok büyük: {size} (en fazla {limit} gösterilebilir)."],
    ["mediaUnreadable", "Medya dosyası okunamadı: {detail}"],
    ["whatsappSchemaUnsupported", "WhatsApp şeması desteklenmiyor; eksik sütunlar: {columns}"],
    ["contactsSchemaUnsupported", "Rehber şeması desteklenmiyor; eksik sütunlar: {columns}"],
    ["smsSchemaUnsupported", "SMS şeması desteklenmiyor; {table} tablosunda eksik sütunlar: {columns}"],
    ["calendarUnreadable", "Takvim veritabanı açılamadı: {detail}"],
    ["safariUnreadable", "Safari yer imleri açılamadı: {detail}"],
    ["appFilesUnreadable", "Uygulama dosyaları okunamadı: {detail}"],
    ["rawOutsideRoots", "Güvenlik: Bu klasör bilinen yedek konumlarından biri içinde değil, bu araçla silinemez."],
    ["rawActiveBackup", "Bu klasörde şu anda aktif bir yedekleme sürüyor; önce durdurun."],
    ["rawNotCandidate", "Güvenlik: Bu klasör bir ham yedek klasörü değil, bu araçla silinemez."],
    ["rawDeleted", "Klasör kalıcı olarak silindi."],
    ["rawPruned", "Ham yedek başarıyla temizlendi. Korunan kategoriler: {categories}."],
    ["noDeviceConnected", "Bağlı cihaz bulunamadı / No connected device found"],
    ["noDeviceForDiagnostics", "Tanı alınacak bağlı cihaz bulunamadı / No connected device found for diagnostics"],
    ["wifiBackupReady", "WiFi'den yedekleme hazır / Wi-Fi backup is ready"],
    ["chooseTwoBackups", "Choose two different backups / İki farklı yedek seçin"],
    ["differentDevices", "Backups belong to different devices / Yedekler farklı cihazlara ait"],
    ["encryptedNotInspectable", "Encrypted backup cannot be inspected without decryption / Şifreli yedek çözümlenmeden denetlenemez"],
    ["unsafeIndex", "Unsafe backup index / Güvenli olmayan yedek indeksi"],
    ["indexFailedIntegrity", "Backup index failed integrity inspection / Yedek indeksi bütünlük denetimini geçemedi"],
    ["wallpaperTooLarge", "Duvar kağıdı görseli maksimum boyutu (10MB) aşıyor"],
    ["crashReportMissing", "Hata raporu dosyası bulunamadı"],
    ["updaterNotConfigured", "The updater is not configured in this build."],
    ["mirroringNotInstalled", "Screen mirroring: no mirroring receiver (uxplay) is installed"],
    ["cacheRevealFailed", "Failed to open cache directory in the file manager: {detail}"],
  ].map(([key, template]) => Object.freeze({ key, template, pattern: template_pattern(template) })),
);

function template_pattern(template) {
  const parts = template.split(/(\{[a-z]+\})/);
  const source = parts
    .map((part) => (/^\{[a-z]+\}$/.test(part) ? "([\\s\\S]*?)" : part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
    .join("");
  return new RegExp(`^${source}$`);
}

// The entry a backend text is, with its varying parts, or null.
export function match_backend_text(text) {
  const trimmed = String(text ?? "").trim();
  for (const entry of backend_texts) {
    const found = entry.pattern.exec(trimmed);
    if (found) return { key: entry.key, values: found.slice(1) };
  }
  return null;
}

// The page's own wording of a backend text in `language`, or null when the
// text is not one the page knows.
export function localize_backend_text(text, language) {
  const found = match_backend_text(text);
  if (!found) return null;
  const entry = dictionary_for(language).backendTexts[found.key];
  return typeof entry === "function" ? entry(...found.values) : entry;
}
