// Classification of failure texts: every code the backend can send, the
// cancellation test, the keyword classes and the generic fallback.
import assert from "node:assert/strict";
import { test } from "node:test";
import { BackendFailure, decode_reply } from "../src/bridge/reply.js";
import { classify_error, code_of, failure_shown, is_cancellation_error, known_error_codes, parse_coded_error } from "../src/lib/errors.js";
import { is_locked_backup_error } from "../src/lib/locked_backup.js";

// Every ErrorCode of the backend with its title in English and Turkish.
// USER_CANCELLED has no texts of its own: the backend sends it only as the
// plain word in backup progress, so its coded form is a generic failure.
const code_titles = [
  ["BACKUP_DIR_NOT_FOUND", "Folder Not Found", "Klasör Bulunamadı"],
  ["BACKUP_NOT_VALID", "Not an iPhone Backup", "iPhone Yedeği Değil"],
  ["BACKUP_EXTRACTED_ARCHIVE", "Extracted Archive", "Çıkarılmış Arşiv"],
  ["BACKUP_CORRUPT", "Backup Is Damaged", "Yedek Bozuk"],
  ["BACKUP_DELETE_ONLY_INCOMPLETE", "Deletion Refused", "Silme Reddedildi"],
  ["BACKUP_DELETE_FAILED", "Could Not Delete Backup", "Yedek Silinemedi"],
  ["BACKUP_ALREADY_RUNNING", "Backup Already Running", "Yedekleme Zaten Sürüyor"],
  ["BACKUP_ENGINE_MISSING", "Backup Engine Missing", "Yedekleme Motoru Eksik"],
  ["BACKUP_TARGET_CREATE_FAILED", "Destination Not Available", "Hedef Kullanılamıyor"],
  ["BACKUP_SPAWN_FAILED", "Backup Could Not Start", "Yedekleme Başlatılamadı"],
  ["DISK_SPACE_UNKNOWN", "Free Space Unknown", "Boş Alan Belirlenemedi"],
  ["DISK_SPACE_INSUFFICIENT", "Insufficient Disk Space", "Yetersiz Disk Alanı"],
  ["TARGET_NOT_WRITABLE", "No Write Permission", "Yazma İzni Yok"],
  ["DEVICE_LOCKED", "iPhone is Locked", "iPhone Kilitli"],
  ["DEVICE_UNREACHABLE", "iPhone Not Reachable", "iPhone'a Ulaşılamıyor"],
  ["DEVICE_PROTOCOL_FAILED", "Communication Error", "İletişim Hatası"],
  ["DEVICE_COMMAND_FAILED", "Command Not Accepted", "Komut Kabul Edilmedi"],
  ["HELPER_TOOL_MISSING", "Component Missing", "Bileşen Eksik"],
  ["SCREEN_CAPTURE_UNAVAILABLE", "Screen Capture Unavailable", "Ekran Yakalama Kullanılamıyor"],
  ["SCREEN_CAPTURE_FAILED", "Screenshot Failed", "Ekran Görüntüsü Alınamadı"],
  ["XCODE_TOOLS_REQUIRED", "Display Details Unavailable", "Ekran Ayrıntıları Alınamıyor"],
  ["WRONG_BACKUP_PASSWORD", "Wrong Password", "Parola Yanlış"],
  ["FILE_WRITE_FAILED", "Could Not Save File", "Dosya Kaydedilemedi"],
  ["HOME_DIR_MISSING", "Home Folder Unavailable", "Ev Klasörü Bulunamadı"],
  ["SETTINGS_OPEN_FAILED", "Could Not Open", "Açılamadı"],
  ["TRUST_PENDING", "Waiting for Trust", "Güven Onayı Bekleniyor"],
  ["PAIRING_FAILED", "Pairing Failed", "Eşleşme Kurulamadı"],
  ["BACKUP_SNAPSHOT_INCOMPLETE", "Backup Incomplete", "Yedek Tamamlanmadı"],
  ["BACKUP_NOT_VERIFIED", "Backup Not Verified", "Yedek Doğrulanamadı"],
  ["BACKUP_STOPPED_UNEXPECTEDLY", "Backup Stopped Unexpectedly", "Yedekleme Beklenmedik Şekilde Durdu"],
  ["NO_ACTIVE_BACKUP", "No Backup Running", "Çalışan Yedekleme Yok"],
  ["BACKUP_LOCKED", "Encrypted Backup", "Şifreli Yedek"],
  ["STORE_MISSING", "Data Not in Backup", "Veri Yedekte Yok"],
  ["STORE_UNREADABLE", "Data Could Not Be Read", "Veri Okunamadı"],
  ["SCRATCH_AREA_FULL", "Scratch Area Full", "Geçici Çalışma Alanı Dolu"],
  ["UNLOCK_FAILED", "Backup Could Not Be Unlocked", "Yedeğin Kilidi Açılamadı"],
  ["DEVICE_NOT_PAIRED", "Trust Authorization Required", "Güven Onayı Gerekli"],
  ["DEVICE_SERVICE_UNAVAILABLE", "Device Service Unavailable", "Cihaz Hizmeti Kullanılamıyor"],
];
const backend_codes = [...code_titles.map(([code]) => code), "USER_CANCELLED"];

test("the page knows every backend code except USER_CANCELLED, in order", () => {
  assert.equal(backend_codes.length, 39);
  assert.deepEqual(known_error_codes, code_titles.map(([code]) => code));
  assert.equal(known_error_codes.length, 38);
});

test("every coded text classifies to its code's title in both languages", () => {
  for (const [code, title_en, title_tr] of code_titles) {
    for (const [language, title] of [["en", title_en], ["tr", title_tr]]) {
      const with_detail = classify_error(`KQZ::${code}::some detail `, language);
      assert.equal(with_detail.title, title, `${code} ${language}`);
      assert.equal(with_detail.code, code, `${code} ${language}`);
      assert.equal(with_detail.detail, "some detail", `${code} ${language}`);
      assert.equal(with_detail.isCancelled, undefined, `${code} ${language}`);
      assert.ok(with_detail.message.length > 0, `${code} ${language}`);

      const without_detail = classify_error(`KQZ::${code}::`, language);
      assert.equal(without_detail.title, title, `${code} ${language} without detail`);
      assert.equal("detail" in without_detail, false, `${code} ${language} without detail`);
    }
  }
});

test("a coded USER_CANCELLED is neither a cancellation nor a known code", () => {
  assert.equal(is_cancellation_error("KQZ::USER_CANCELLED::"), false);
  assert.equal(parse_coded_error("KQZ::USER_CANCELLED::"), null);
  assert.deepEqual(classify_error("KQZ::USER_CANCELLED::", "en"), {
    title: "Operation Failed",
    message: "KQZ::USER_CANCELLED::",
  });
});

test("coded texts: detail, prefix, multi-line detail, unknown code", () => {
  const cases = [
    {
      name: "Turkish detail",
      text: "KQZ::DEVICE_LOCKED::Cihaz kilitli, lütfen açın",
      expected: { code: "DEVICE_LOCKED", detail: "Cihaz kilitli, lütfen açın" },
    },
    { name: "no detail separator", text: "KQZ::DEVICE_LOCKED", expected: { code: "DEVICE_LOCKED", detail: "" } },
    {
      name: "prefix before the code",
      text: "Backup failed: KQZ::DISK_SPACE_INSUFFICIENT::need 3 GB",
      expected: { code: "DISK_SPACE_INSUFFICIENT", detail: "need 3 GB" },
    },
    {
      name: "detail with further separators and lines",
      text: "KQZ::BACKUP_STOPPED_UNEXPECTEDLY::ERROR::line one\nline two\n",
      expected: { code: "BACKUP_STOPPED_UNEXPECTEDLY", detail: "ERROR::line one\nline two" },
    },
    { name: "unknown code", text: "KQZ::NOT_A_CODE::x", expected: null },
    { name: "lower-case code", text: "KQZ::device_locked::x", expected: null },
    { name: "plain text", text: "Device is locked", expected: null },
  ];
  for (const { name, text, expected } of cases) assert.deepEqual(parse_coded_error(text), expected, name);
});

test("the locked code keeps the Turkish detail and the title of the code table", () => {
  assert.deepEqual(classify_error("KQZ::DEVICE_LOCKED::Ekran kilitli", "en"), {
    title: "iPhone is Locked",
    message: "Unlock your iPhone with its passcode and keep the screen on.",
    detail: "Ekran kilitli",
    code: "DEVICE_LOCKED",
  });
  assert.deepEqual(classify_error("KQZ::DEVICE_LOCKED::", "tr"), {
    title: "iPhone Kilitli",
    message: "iPhone'unuzun kilidini parolanızla açın ve ekranı açık tutun.",
    code: "DEVICE_LOCKED",
  });
});

test("an unknown code falls through to the keyword classes", () => {
  assert.equal(classify_error("KQZ::SOMETHING_NEW::oops", "en").title, "Operation Failed");
  assert.equal(classify_error("KQZ::SOMETHING_NEW::pairing refused", "en").title, "Trust Authorization Required");
});

test("cancellation texts", () => {
  const cancellations = [
    "CANCELLED",
    "  USER_CANCELLED\n",
    "cancelled",
    "Cancelled",
    "user_cancelled",
    "User Cancelled",
    "iptal edildi",
    "kullanıcı iptal etti",
    "kullanıcı tarafından iptal edildi",
    "user cancelled the export",
    "user_cancelled: dialog closed",
    "kullanıcı iptal etti, dosya yazılmadı",
    "İşlem kullanıcı tarafından iptal edildi.",
    "Export was cancelled by user",
    "The copy was cancelled by the user.",
    "Save failed: CANCELLED",
    "Backup: USER_CANCELLED",
    "export: cancelled",
    "Export: Cancelled",
    "step two: user_cancelled",
  ];
  for (const text of cancellations) assert.equal(is_cancellation_error(text), true, JSON.stringify(text));

  const not_cancellations = [
    "",
    "The export was cancelled because the disk is full",
    "cancelled by the system",
    "KQZ::USER_CANCELLED::",
    "KQZ::USER_CANCELLED",
    "CANCELLED_BY_OS",
    "Save failed:CANCELLED",
    "not cancelled",
  ];
  for (const text of not_cancellations) assert.equal(is_cancellation_error(text), false, JSON.stringify(text));
  assert.equal(is_cancellation_error(null), false);
  assert.equal(is_cancellation_error(undefined), false);
});

test("a cancellation classifies to the cancelled class", () => {
  assert.deepEqual(classify_error("CANCELLED", "en"), {
    title: "Operation Cancelled",
    message: "Operation was cancelled by user.",
    isCancelled: true,
  });
  assert.deepEqual(classify_error("USER_CANCELLED", "tr"), {
    title: "İşlem İptal Edildi",
    message: "İşlem kullanıcı tarafından durduruldu.",
    isCancelled: true,
  });
});

test("keyword classes, first match wins", () => {
  const cases = [
    ["Command list_things not found", "App Restart Required", "Uygulama Yeniden Başlatılmalı"],
    ["command failed: target not found", "App Restart Required", "Uygulama Yeniden Başlatılmalı"],
    ["Enter the PASSCODE on the device", "iPhone is Locked", "iPhone Ekranı Kilitli"],
    ["device is password protected", "iPhone is Locked", "iPhone Ekranı Kilitli"],
    ["Device is locked", "iPhone is Locked", "iPhone Ekranı Kilitli"],
    ["Could not connect to lockdownd: -17", "Trust Authorization Required", "Güven İzni Bekleniyor"],
    ["Trust required", "Trust Authorization Required", "Güven İzni Bekleniyor"],
    ["pairing dialog response pending", "Trust Authorization Required", "Güven İzni Bekleniyor"],
    ["Insufficient free disk space on target", "Insufficient Disk Space", "Yetersiz Disk Alanı"],
    ["Yetersiz disk alanı", "Insufficient Disk Space", "Yetersiz Disk Alanı"],
    ["ErrorCode 105 returned", "Insufficient Disk Space", "Yetersiz Disk Alanı"],
    ["Operation not permitted (os error 1)", "Permission Denied", "Disk Erişim İzni Gerekiyor"],
    ["Permission denied (os error 13)", "Permission Denied", "Disk Erişim İzni Gerekiyor"],
    ["tam disk erişim izni yok", "Permission Denied", "Disk Erişim İzni Gerekiyor"],
    ["This backup is encrypted", "Encrypted Backup", "Şifreli Yedekleme"],
    ["yedek şifreli", "Encrypted Backup", "Şifreli Yedekleme"],
    ["IsEncrypted flag set", "Encrypted Backup", "Şifreli Yedekleme"],
    // The backend's notice for a backup that has not been unlocked yet.
    ["Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.", "Encrypted Backup", "Şifreli Yedekleme"],
    ["No device found", "Device Disconnected", "Cihaz Bağlantısı Koptu"],
    ["Device Disconnected (#3)", "Device Disconnected", "Cihaz Bağlantısı Koptu"],
    ["bağlantı koptu", "Device Disconnected", "Cihaz Bağlantısı Koptu"],
    // Order: a locked device text that also mentions pairing is locked.
    ["pairing failed: device is locked", "iPhone is Locked", "iPhone Ekranı Kilitli"],
    // Order: "command" with "not found" wins over every later class.
    ["command not found: no device found", "App Restart Required", "Uygulama Yeniden Başlatılmalı"],
  ];
  for (const [text, title_en, title_tr] of cases) {
    const en = classify_error(text, "en");
    assert.equal(en.title, title_en, text);
    assert.equal(en.detail, text, text);
    assert.equal(classify_error(text, "tr").title, title_tr, text);
  }
});

test("keyword class texts in both languages", () => {
  assert.deepEqual(classify_error("No device found", "en"), {
    title: "Device Disconnected",
    message: "iPhone disconnected. Please reconnect your USB cable and unlock the device.",
    detail: "No device found",
  });
  assert.deepEqual(classify_error("Trust required", "tr"), {
    title: "Güven İzni Bekleniyor",
    message: "iPhone ekranında beliren “Bu Bilgisayara Güven” uyarısını onaylayıp parolanızı girin.",
    detail: "Trust required",
  });
});

test("generic failures and the default language", () => {
  assert.deepEqual(classify_error("", "en"), { title: "Operation Failed", message: "An unexpected error occurred." });
  assert.deepEqual(classify_error(null, "en"), { title: "Operation Failed", message: "An unexpected error occurred." });
  assert.deepEqual(classify_error("   ", "tr"), { title: "İşlem Tamamlanamadı", message: "Bilinmeyen bir hata oluştu." });
  assert.deepEqual(classify_error("  Disk on fire  ", "en"), { title: "Operation Failed", message: "Disk on fire" });
  // Turkish when no language is given, and for a language without dictionary.
  assert.equal(classify_error("").title, "İşlem Tamamlanamadı");
  assert.equal(classify_error("", "de").title, "İşlem Tamamlanamadı");
  // An Error object is converted with the plain string conversion.
  assert.equal(classify_error(new Error("KQZ::PAIRING_FAILED::x"), "en").title, "Pairing Failed");
});

test("a backend text the page knows reads in the interface's language, the original in the detail", async () => {
  const { backend_texts } = await import("../src/lib/backend_texts.js");
  const { dictionaries } = await import("../src/i18n/dictionaries.js");
  for (const entry of backend_texts) {
    // A part that repeats in a text of both languages is taken once.
    const parts = new Set(entry.template.match(/\{[a-z]+\}/g)).size;
    for (const language of ["en", "tr"]) {
      const text = dictionaries[language].backendTexts[entry.key];
      assert.ok(text !== undefined, `${language}: ${entry.key}`);
      assert.equal(typeof text === "function" ? text.length : 0, parts, `${language}: ${entry.key} takes its parts`);
    }
  }
  const cases = [
    ["Mesajlar veritabanı (sms.db) bulunamadı.", "en", "No Messages database (sms.db) was found."],
    ["The updater is not configured in this build.", "tr", "Güncelleyici bu sürümde yapılandırılmamış."],
    ["Medya dosyası çok büyük: 30 MB (en fazla 25 MB gösterilebilir).", "en", "The media file is too large: 30 MB (at most 25 MB can be shown)."],
    ["Choose two different backups / İki farklı yedek seçin", "en", "Choose two different backups."],
    ["Choose two different backups / İki farklı yedek seçin", "tr", "İki farklı yedek seçin."],
  ];
  for (const [text, language, message] of cases) {
    const classified = classify_error(text, language);
    assert.equal(classified.message, message, text);
    assert.equal(classified.detail, text);
  }
  // A text the page does not know still shows as it came.
  assert.equal(classify_error("something else entirely", "en").message, "something else entirely");
});

// What the bridge throws for a reply with a code beside its text.
function thrown(reply) {
  try {
    decode_reply(reply);
  } catch (failure) {
    return failure;
  }
  assert.fail("the reply did not fail");
}

test("a code beside the text chooses the words; the backend's sentence is the detail", () => {
  const locked_text = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";
  const locked = thrown(JSON.stringify({ err: locked_text, code: "BACKUP_LOCKED" }));
  assert.ok(locked instanceof BackendFailure);
  assert.equal(String(locked), locked_text);
  assert.equal(`${locked}`, locked_text);
  assert.equal(code_of(locked), "BACKUP_LOCKED");
  assert.deepEqual(classify_error(locked, "en"), {
    title: "Encrypted Backup",
    message: "This backup is locked. Unlock it with its password to read its data.",
    code: "BACKUP_LOCKED",
    detail: locked_text,
  });
  assert.equal(classify_error(locked, "tr").title, "Şifreli Yedek");

  // A reply without a code stays the plain text it always was.
  assert.equal(thrown('{"err":"plain words"}'), "plain words");
  assert.equal(thrown('{"err":"KQZ::DEVICE_LOCKED::x"}'), "KQZ::DEVICE_LOCKED::x");

  const cases = [
    // [reply, language, shown words]
    [{ err: "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı.", code: "STORE_MISSING", params: { store: "sms", file: "sms.db" } }, "en", "This backup holds no Messages database (sms.db)."],
    [{ err: "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı.", code: "STORE_MISSING", params: { store: "sms" } }, "tr", "Bu yedekte Mesajlar veritabanı (sms.db) bulunmuyor."],
    [{ err: "Takvim veritabanı açılamadı: SQLite dosyası bulunamadı: Library/Calendar/Calendar.sqlitedb", code: "STORE_MISSING", params: { store: "calendar", file: "Calendar.sqlitedb" } }, "en", "This backup holds no Calendar database."],
    [{ err: "Safari yer imleri açılamadı: file is not a database", code: "STORE_UNREADABLE", params: { store: "safari" } }, "en", "The Safari bookmarks in this backup could not be read."],
    // A store the page has no name for is named by its file.
    [{ err: "SQLite dosyası bulunamadı: Library/X/Other.db", code: "STORE_MISSING", params: { file: "Other.db" } }, "en", "This backup holds no Other.db."],
    [{ err: "Pair record for device 0000 not found in usbmuxd", code: "DEVICE_NOT_PAIRED", params: { udid: "0000" } }, "tr", "Bu bilgisayar iPhone ile henüz eşleşmedi. iPhone'un kilidini açın, “Bu Bilgisayara Güven”e dokunun ve parolanızı girin."],
    [{ err: "Bozuk KeyBag: TLV uzunluğu sınırları aşıyor", code: "UNLOCK_FAILED" }, "en", "The backup's keys could not be read with this password. The backup may be damaged."],
    // A store that opened but whose layout or rows cannot be read.
    [{ err: "SMS şeması desteklenmiyor; message tablosunda eksik sütunlar: text", code: "STORE_UNREADABLE", params: { store: "sms" } }, "en", "The Messages database (sms.db) in this backup could not be read."],
    [{ err: "Query failed: database disk image is malformed", code: "STORE_UNREADABLE", params: { store: "whatsapp" } }, "tr", "Bu yedekteki WhatsApp veritabanı (ChatStorage.sqlite) okunamadı."],
    // An export that could not be written, whatever its own words.
    [{ err: "Failed to write calendar file: No space left on device (os error 28)", code: "FILE_WRITE_FAILED" }, "tr", "Dosya yazılamadı. Boş alanı ve klasör izinlerini kontrol edin."],
    // A device service is named in the interface's language, else by its own name.
    [{ err: "StartService error for com.apple.mobile.installation_proxy: InvalidService", code: "DEVICE_SERVICE_UNAVAILABLE", params: { service: "com.apple.mobile.installation_proxy", reason: "InvalidService" } }, "tr", "iPhone, uygulama yükleme hizmetini bu bilgisayar için başlatmadı. iPhone'un kilidini açın, yeniden bağlayın ve tekrar deneyin."],
    [{ err: "StartService error for com.apple.mobile.installation_proxy: InvalidService", code: "DEVICE_SERVICE_UNAVAILABLE", params: { service: "com.apple.mobile.installation_proxy", reason: "InvalidService" } }, "en", "The iPhone did not start its app installation service for this computer. Unlock the iPhone, connect it again and retry."],
    [{ err: "StartService error for com.example.other: ServiceProhibited", code: "DEVICE_SERVICE_UNAVAILABLE", params: { service: "com.example.other" } }, "tr", "iPhone, “com.example.other” hizmetini bu bilgisayar için başlatmadı. iPhone'un kilidini açın, yeniden bağlayın ve tekrar deneyin."],
    [{ err: "StartService error for svc: PasswordProtected", code: "DEVICE_LOCKED", params: { service: "svc" } }, "en", "Unlock your iPhone with its passcode and keep the screen on."],
    [{ err: "Device with UDID 0000 not found in usbmuxd device list", code: "DEVICE_UNREACHABLE", params: { udid: "0000" } }, "tr", "iPhone ile bağlantı koptu. Kabloyu veya Wi-Fi bağlantısını kontrol edip cihazın kilidini açın."],
    // A device that stopped answering says so, and after how long, in the interface's language.
    [{ err: "AFC header read: the device stopped answering: no answer in 10 s", code: "DEVICE_UNREACHABLE", params: { seconds: "10" } }, "en", "The iPhone stopped answering: no answer in 10 s. Unlock it, check the cable or Wi-Fi connection and try again."],
    [{ err: "Lockdown len read error: the device stopped answering: no answer in 2.5 s", code: "DEVICE_UNREACHABLE", params: { seconds: "2.5" } }, "tr", "iPhone yanıt vermeyi bıraktı: 2,5 sn içinde yanıt gelmedi. Kilidini açın, kabloyu veya Wi-Fi bağlantısını kontrol edip yeniden deneyin."],
  ];
  for (const [reply, language, words] of cases) {
    const failure = thrown(JSON.stringify(reply));
    assert.equal(classify_error(failure, language).message, words, reply.err);
    assert.equal(classify_error(failure, language).detail, reply.err);
    assert.deepEqual(failure_shown(failure, language), { error: words, original: reply.err, code: reply.code });
  }

  // A code the page does not know leaves the text to the other tests.
  const unknown = thrown(JSON.stringify({ err: "Choose two different backups / İki farklı yedek seçin", code: "SOMETHING_NEW" }));
  assert.equal(classify_error(unknown, "en").message, "Choose two different backups.");
});

test("a cancellation and a locked backup are known by their codes, not their words", () => {
  const cancelled = thrown(JSON.stringify({ err: "CANCELLED", code: "USER_CANCELLED" }));
  assert.equal(is_cancellation_error(cancelled), true);
  assert.equal(classify_error(cancelled, "en").isCancelled, true);
  // The word alone is still a cancellation, as it always was.
  assert.equal(is_cancellation_error("CANCELLED"), true);

  const locked = thrown(JSON.stringify({ err: "any words", code: "BACKUP_LOCKED" }));
  const cases = [
    [locked, true],
    [{ ok: false, error: "This backup is locked.", code: "BACKUP_LOCKED" }, true],
    ["Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.", false],
    [thrown(JSON.stringify({ err: "x", code: "STORE_MISSING" })), false],
    [null, false],
    [undefined, false],
  ];
  for (const [failure, expected] of cases) assert.equal(is_locked_backup_error(failure), expected, String(failure));
});
