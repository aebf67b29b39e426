// Every text the backend can send to the page has the page's own wording in
// both languages (lib/backend_texts.js and the dictionaries), so neither
// interface shows a sentence of the other language as the backend wrote it.
//
// Which literals of src/ count: the sentences (two words of two letters or
// more, side by side) among the string literals outside comments, with these
// left out:
// - raw strings: markup, SQL and scripts;
// - arguments of log calls, panics, static_asserts and texts printed to the
//   terminal at exit: nobody reads them in the page;
// - arguments of the calls that look for a text in something the backend
//   reads (find, holds, contains, string_of, ...): keys and probes;
// - SQL, CSV header lines and HTML attributes and comments written into
//   exported files; device model names ("iPhone XS Max"), one in both
//   languages;
// - the names below, which the backend only matches its input against;
// - English texts of the protocol, file-format and bridge layers listed
//   below (device connections, property lists, SQLite, decryption, the
//   command bridge, the window shell and its start-up, the asset and media
//   servers): the page never shows them alone, only inside a text of a
//   layer above, whose own wording it shows, or not at all.
// A text is Turkish when it holds a Turkish letter or a word (of three
// letters or more) that the Turkish dictionary uses and the English one
// does not ("Kamera (Camera)", "Yedekleme sona erdi."); every Turkish text
// counts, whatever its layer.
// A literal with a {} of fmt is a template: any text in that place matches.
// A literal that the backend joins with others into one text (a head such as
// "Sorgu başarısız: ", a piece such as "is a special file") is covered when
// an entry's template holds it.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { dictionaries } from "../src/i18n/dictionaries.js";
import { backend_texts, localize_backend_text, match_backend_text } from "../src/lib/backend_texts.js";
import { backend_literals, literals_of } from "./backend_literals.js";

const source_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src");
const backend_present = existsSync(source_root);

const unread_calls = /(^|::|\.)(log::\w+|panic|Panic|static_assert|fprintf|fputs|end_without_waiting)$/;
const probe_calls =
  /(^|::|\.)(find|holds|contains|contains_any|has_text|starts_with|ends_with|string_of|date_of|dict_string|dict_is_true|read_plist_text)$/;
const turkish_letters = /[çğıöşüÇĞİÖŞÜ]/;

function words_of(text) {
  return (text.match(/\p{L}{3,}/gu) ?? []).map((word) => word.toLocaleLowerCase("tr"));
}

function texts_of(tree) {
  return Object.values(tree).flatMap((value) => {
    if (typeof value === "function") return [String(value(...Array.from({ length: value.length }, () => " ")))];
    return value !== null && typeof value === "object" ? texts_of(value) : [String(value)];
  });
}

const english_words = new Set(texts_of(dictionaries.en).flatMap(words_of));
const turkish_words = new Set(texts_of(dictionaries.tr).flatMap(words_of).filter((word) => !english_words.has(word)));

function is_turkish(text) {
  return turkish_letters.test(text) || words_of(text).some((word) => turkish_words.has(word));
}

const technical_layers =
  /^(core\/|device\/transport\/|device\/afc\/|device\/services\/images\/|device\/services\/capture\/pcap_capture|backup\/crypto\/|backup\/direct\/engine_output|app\/(asset_|startup|logging_setup|app_context)|commands\/(arguments|bridge_protocol|dispatcher)|platform\/media_server|shell\/)/;

const matched_only = new Map([
  // colour aliases and model names a device's reported values are matched against
  ["device/services/wallpaper/model_art.cpp", ["doğal titanyum", "gümüş", "yeşil", "space gray", "space grey", "pacific blue", "sierra blue", "midnight green", "natural titanium"]],
  // the lines of a signature file
  ["housekeeping/update/minisign.cpp", ["untrusted comment:", "trusted comment: "]],
]);

// Texts the backend only sends with their code beside them or in them
// (BACKUP_LOCKED, STORE_MISSING, STORE_UNREADABLE, FILE_WRITE_FAILED, the
// backup target's codes): the page words them by the code, and the backend's
// text is the detail (lib/errors.js).
const coded_only = new Map([
  ["backup/format/opened_backup.h", ["Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın."]],
  ["readers/sms/sms_database.h", ["Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı."]],
  ["readers/contacts/address_book.h", ["iPhone rehberi bu yedekte bulunamadı."]],
  ["readers/photos/photo_statistics.h", ["Photos.sqlite veri tabanı yedeklemede bulunamadı", "Photos.sqlite okunamadı: "]],
  ["readers/calendar/calendar_events.h", ["Takvim veritabanı açılamadı: "]],
  ["readers/bookmarks/bookmarks.h", ["Safari yer imleri açılamadı: "]],
  // the backup target refused, told with TARGET_NOT_WRITABLE or BACKUP_TARGET_CREATE_FAILED
  ["backup/direct/backup_driver.cpp", [": the folder is on a read-only file system", ": this user may not write into the folder"]],
  // told with HOME_DIR_MISSING and FILE_WRITE_FAILED
  ["backup/catalog/backup_locations.cpp", ["Ev dizini bulunamadı.", "Kayıtlı konumlar dosyasına yazılamadı: "]],
  // the stage of a failed commit, told with FILE_WRITE_FAILED
  ["readers/whatsapp/exports.cpp", ["Failed to finalize file: ", "Failed to write temporary file: "]],
  [
    "backup/raw/chat_storage_file.cpp",
    [
      "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı.",
      "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı.",
      "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı.",
    ],
  ],
]);

// A text given with its code (fail_as, fail_store_read, fail_os_as, or any
// call given an ErrorCode first: fail(ErrorCode::X, ...)) is worded by the
// code too.
const coded_calls = /(^|::)(fail_as|fail_store_read|fail_os_as)$/;

function is_sentence(text) {
  return /\p{L}{2,}[ \u00a0]+\S*?\p{L}{2,}/u.test(text.replace(/\{[^{}]*\}/g, " "));
}

// SQL, a CSV header line or an HTML attribute of an exported file.
function is_file_syntax(text) {
  return (
    /\b(SELECT|FROM|WHERE|JOIN|COALESCE|ORDER BY|IS NOT NULL|AND|NULL)\b/.test(text) ||
    /^(PRAGMA|CREATE|INSERT|UPDATE|DELETE) /.test(text) ||
    /^\s*<!--/.test(text) ||
    /^'.*'$/.test(text) ||
    /^[\w.]+ as \w+$/.test(text) ||
    /^[^,\n]+(,[^,\n]+)+\n$/.test(text) ||
    /^ ?[a-z-]+="/.test(text)
  );
}

// Plist keys a record is read by.
const plist_keys = new Set(["Unique Identifier", "Target Identifier", "Device Name", "Product Type", "Serial Number"]);

function page_texts(literals) {
  return literals.filter(
    (literal) =>
      !literal.raw &&
      !literal.calls.some((call) => unread_calls.test(call) || probe_calls.test(call)) &&
      !is_file_syntax(literal.text) &&
      !plist_keys.has(literal.text) &&
      !/^iPhone( \w+)+$/.test(literal.text) &&
      !(matched_only.get(literal.file) ?? []).includes(literal.text) &&
      !(coded_only.get(literal.file) ?? []).includes(literal.text) &&
      !literal.calls.some((call) => coded_calls.test(call)) &&
      !literal.coded &&
      is_sentence(literal.text),
  );
}

const template_texts = backend_texts.map((entry) => entry.template.replace(/\{[a-z]+\}/g, "\u0000"));

// Whether a literal is covered by an entry: its {} filled in, or as a piece.
function covered(text) {
  if (match_backend_text(text.replace(/\{[^{}]*\}/g, "x"))) return true;
  const piece = text.replace(/\{[^{}]*\}/g, "\u0000");
  return template_texts.some((template) => template.includes(piece));
}

test("every sentence the backend can send has the page's wording", { skip: !backend_present && "the backend's sources are not beside this copy" }, () => {
  const literals = backend_literals(source_root);
  assert.ok(literals.length > 1000, "the backend's literals are read");
  const texts = page_texts(literals).filter((literal) => is_turkish(literal.text) || !technical_layers.test(literal.file));
  assert.ok(texts.filter((literal) => is_turkish(literal.text)).length > 150, "the Turkish sentences are found");
  assert.ok(texts.length > 500, `the sentences are found (${texts.length})`);
  const missing = texts.filter((literal) => !covered(literal.text)).map((l) => `${l.file}:${l.line}: "${l.text}"`);
  assert.deepEqual(missing, []);
});

test("the extraction sees what a reader sees", () => {
  const code = [
    '// "Yorum satırı değil"',
    '#include "core/log.h"',
    'log::info(target, "Günlük satırı {}", x);',
    'if (auto v = string_of(info, "Device Name")) return fail("Bağlı cihaz " "bulunamadı");',
    "constexpr auto big = 1'000'000; char c = '\"';",
    'auto q = R"sql(SELECT "a b" FROM t)sql";',
    'return fail(fmt::format("Medya dosyası okunamadı: {}", e));',
    // Worded by its code: not a text the page needs a template for.
    'return fail_as(ErrorCode::StoreUnreadable, "Sorgu başarısız: " + e, { { "store", "sms" } });',
    'return backup::format::fail_store_read(fmt::format("Query failed: {}", e), "manifest");',
    // A call given its code first: "KQZ::CODE::detail" or the code beside.
    'return fail(ErrorCode::PairingFailed, fmt::format("Eşleştirme {} içinde bitmedi", t));',
    'return fail_as(core::ErrorCode::UnlockFailed, "Bozuk anahtar torbası");',
    // A code the call is handed in a variable is not seen: the text counts.
    'return refuse(code, shown + ": bu klasöre yazılamıyor");',
    'return fail(ErrorCodes, "Kod olmayan bir ad");',
  ].join("\n");
  const found = page_texts(literals_of(code).map((literal) => ({ ...literal, file: "a.cpp" }))).map((l) => l.text);
  assert.deepEqual(found, ["Bağlı cihaz bulunamadı", "Medya dosyası okunamadı: {}", ": bu klasöre yazılamıyor", "Kod olmayan bir ad"]);
});

test("the page's wording of a backend text, with its parts, in both languages", () => {
  // One key per template: a second one would take the first one's wording.
  assert.equal(new Set(backend_texts.map((entry) => entry.key)).size, backend_texts.length);
  const cases = [
    ["Yedekte Manifest.db bulunamadı", null, null],
    [
      "Dosya aktarımı eksik kaldı / File transfer incomplete: 3 of 5 bytes",
      "The file transfer is incomplete: 3 of 5 bytes.",
      "Dosya aktarımı eksik kaldı: 3 / 5 bayt.",
    ],
    // A part that is a backend text itself reads in the language too.
    [
      "Canlı dosya bağlantısı başlatılamadı: Manifest.plist bulunamadı",
      "The live file connection could not be started: The backup's Manifest.plist is missing.",
      "Canlı dosya bağlantısı başlatılamadı: Yedeğin Manifest.plist dosyası bulunamadı.",
    ],
    // An English failure of the updater in the Turkish interface.
    [
      "the update public key is not a valid minisign public key: a line holds 3 bytes, not 42",
      "the update public key is not a valid minisign public key: a line holds 3 bytes, not 42",
      "güncelleme açık anahtarı geçerli bir minisign açık anahtarı değil: bir satırda 3 bayt var, 42 değil",
    ],
    // Both halves of a text in both languages carry the same part.
    ["Cihazın işlem listesi yanıtı bilinmeyen türde: 7 / The device's process list reply has an unknown type: 8", null, null],
  ];
  for (const [text, english, turkish] of cases) {
    assert.equal(localize_backend_text(text, "en"), english, text);
    assert.equal(localize_backend_text(text, "tr"), turkish, text);
  }
});
