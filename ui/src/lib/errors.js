// Turns any failure text of a command into a localized title and message.
// Coded texts ("KQZ::" + code + "::" + detail) are recognised by their code,
// backend texts the page knows by their templates (lib/backend_texts.js),
// plain texts by keywords of a few well-known situations, and everything else
// is shown as it came under a generic title. Cancellations are singled out
// first, because the UI never shows them as errors.
import { dictionary_for } from "../i18n/dictionaries.js";
import { localize_backend_text } from "./backend_texts.js";

// The codes the page has texts for. USER_CANCELLED is left out on purpose:
// the backend sends it only as the plain word inside backup progress, where
// the cancellation test catches it.
export const known_error_codes = Object.freeze([
  "BACKUP_DIR_NOT_FOUND",
  "BACKUP_NOT_VALID",
  "BACKUP_EXTRACTED_ARCHIVE",
  "BACKUP_CORRUPT",
  "BACKUP_DELETE_ONLY_INCOMPLETE",
  "BACKUP_DELETE_FAILED",
  "BACKUP_ALREADY_RUNNING",
  "BACKUP_ENGINE_MISSING",
  "BACKUP_TARGET_CREATE_FAILED",
  "BACKUP_SPAWN_FAILED",
  "DISK_SPACE_UNKNOWN",
  "DISK_SPACE_INSUFFICIENT",
  "TARGET_NOT_WRITABLE",
  "DEVICE_LOCKED",
  "DEVICE_UNREACHABLE",
  "DEVICE_PROTOCOL_FAILED",
  "DEVICE_COMMAND_FAILED",
  "HELPER_TOOL_MISSING",
  "SCREEN_CAPTURE_UNAVAILABLE",
  "SCREEN_CAPTURE_FAILED",
  "XCODE_TOOLS_REQUIRED",
  "WRONG_BACKUP_PASSWORD",
  "FILE_WRITE_FAILED",
  "HOME_DIR_MISSING",
  "SETTINGS_OPEN_FAILED",
  "TRUST_PENDING",
  "PAIRING_FAILED",
  "BACKUP_SNAPSHOT_INCOMPLETE",
  "BACKUP_NOT_VERIFIED",
  "BACKUP_STOPPED_UNEXPECTEDLY",
  "NO_ACTIVE_BACKUP",
]);

const known_code_set = new Set(known_error_codes);

const cancellation_exact = ["CANCELLED", "USER_CANCELLED"];
const cancellation_exact_lower = [
  "cancelled",
  "user_cancelled",
  "user cancelled",
  "iptal edildi",
  "kullanıcı iptal etti",
  "kullanıcı tarafından iptal edildi",
];
const cancellation_prefixes_lower = [
  "user cancelled",
  "user_cancelled",
  "kullanıcı iptal etti",
  "kullanıcı tarafından iptal edildi",
];
const cancellation_fragments_lower = ["kullanıcı tarafından iptal edildi", "cancelled by user", "cancelled by the user"];
const cancellation_suffixes = [": CANCELLED", ": USER_CANCELLED"];
const cancellation_suffixes_lower = [": cancelled", ": user_cancelled"];

// The keyword classes, tried in order; the first whose test holds wins.
const keyword_classes = [
  { key: "restartRequired", test: (l) => l.includes("command") && l.includes("not found") },
  { key: "locked", any: ["passcode", "password protected", "device is locked"] },
  { key: "trust", any: ["could not connect to lockdownd", "trust required", "pairing"] },
  { key: "diskSpace", any: ["insufficient free disk space", "yetersiz disk alanı", "errorcode 105"] },
  { key: "permission", any: ["operation not permitted", "permission denied", "erişim izni"] },
  // "yedek şifrelenmiş" is the backend's own notice for a locked encrypted
  // backup; none of the other words matches it.
  { key: "encrypted", any: ["backup is encrypted", "yedek şifreli", "yedek şifrelenmiş", "isencrypted"] },
  { key: "disconnected", any: ["no device found", "device disconnected", "bağlantı koptu"] },
];

const coded_error_pattern = /KQZ::([A-Z_]+)(?:::([\s\S]*))?$/;

function as_text(value) {
  return value === null || value === undefined ? "" : String(value);
}

export function is_cancellation_error(text) {
  const trimmed = as_text(text).trim();
  const lower = trimmed.toLowerCase();
  return (
    cancellation_exact.includes(trimmed) ||
    cancellation_exact_lower.includes(lower) ||
    cancellation_prefixes_lower.some((prefix) => lower.startsWith(prefix)) ||
    cancellation_fragments_lower.some((fragment) => lower.includes(fragment)) ||
    cancellation_suffixes.some((suffix) => trimmed.endsWith(suffix)) ||
    cancellation_suffixes_lower.some((suffix) => lower.endsWith(suffix))
  );
}

// The code and detail of a coded text, or null. The text may carry other
// words before the coded part (a prefix that a layer added on its way up).
export function parse_coded_error(text) {
  const match = coded_error_pattern.exec(as_text(text));
  if (!match || !known_code_set.has(match[1])) return null;
  return { code: match[1], detail: (match[2] ?? "").trim() };
}

export function classify_error(error, language = "tr") {
  const text = as_text(error).trim();
  const texts = dictionary_for(language).errors;

  if (is_cancellation_error(text)) {
    return { title: texts.cancelled.title, message: texts.cancelled.message, isCancelled: true };
  }

  const coded = parse_coded_error(text);
  if (coded) {
    const code_texts = texts.codes[coded.code];
    const result = { title: code_texts.title, message: code_texts.message, code: coded.code };
    if (coded.detail !== "") result.detail = coded.detail;
    return result;
  }

  const lower = text.toLowerCase();
  for (const keyword_class of keyword_classes) {
    const matches = keyword_class.test
      ? keyword_class.test(lower)
      : keyword_class.any.some((keyword) => lower.includes(keyword));
    if (matches) {
      const class_texts = texts[keyword_class.key];
      return { title: class_texts.title, message: class_texts.message, detail: text };
    }
  }

  // A backend text the page knows reads in the interface's language; the
  // backend's own words stay in the detail.
  const localized = localize_backend_text(text, language);
  if (localized !== null) return { title: texts.genericTitle, message: localized, detail: text };

  return { title: texts.genericTitle, message: text === "" ? texts.genericMessage : text };
}
