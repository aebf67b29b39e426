// Turns any failure of a command into a localized title and message. A
// failure whose reply carries its code beside the text (a BackendFailure of
// bridge/reply.js) and a coded text ("KQZ::" + code + "::" + detail) are
// recognised by their code, with the code's parameters filled in; backend
// texts the page knows by their templates (lib/backend_texts.js), plain
// texts by keywords of a few well-known situations, and everything else is
// shown as it came under a generic title. Cancellations are singled out
// first, because the UI never shows them as errors.
import { dictionary_for } from "../i18n/dictionaries.js";
import { localize_backend_text } from "./backend_texts.js";
import { lower_case } from "./search_fold.js";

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
  "BACKUP_LOCKED",
  "STORE_MISSING",
  "STORE_UNREADABLE",
  "SCRATCH_AREA_FULL",
  "UNLOCK_FAILED",
  "DEVICE_NOT_PAIRED",
  "DEVICE_SERVICE_UNAVAILABLE",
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
  // The backend's own notice of a locked encrypted backup comes with its code
  // (BACKUP_LOCKED), which is read before these words; its text alone still
  // classifies as encrypted.
  { key: "encrypted", any: ["backup is encrypted", "yedek şifreli", "yedek şifrelenmiş", "isencrypted"] },
  { key: "disconnected", any: ["no device found", "device disconnected", "bağlantı koptu"] },
];

const coded_error_pattern = /KQZ::([A-Z_]+)(?:::([\s\S]*))?$/;

function as_text(value) {
  return value === null || value === undefined ? "" : String(value);
}

// The code a failure carries beside its text, or null.
export function failure_code(error) {
  const code = error !== null && typeof error === "object" ? error.code : null;
  return typeof code === "string" && code !== "" ? code : null;
}

function failure_params(error) {
  const params = error !== null && typeof error === "object" ? error.params : null;
  return params !== null && typeof params === "object" ? params : {};
}

// The code of a failure, beside its text or inside it ("KQZ::CODE::…").
export function code_of(error) {
  return failure_code(error) ?? parse_coded_error(error)?.code ?? null;
}

export function is_cancellation_error(text) {
  // The backend tells a cancellation by its code wherever it knows one.
  if (failure_code(text) === "USER_CANCELLED") return true;
  const trimmed = as_text(text).trim();
  const lower = lower_case(trimmed);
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

// The codes whose words name the device's service, not a store.
const service_codes = new Set(["DEVICE_SERVICE_UNAVAILABLE"]);

// A code's message: a text, or a function of what the failure names: the
// device's service for a service code, else the store (each by its name in
// the interface's language, else by the service's or the file's own name).
function code_message(code, params, texts) {
  const code_texts = texts.codes[code];
  // A device that stopped answering says after how long.
  if (code === "DEVICE_UNREACHABLE" && params.seconds) return texts.stoppedAnswering(params.seconds);
  if (typeof code_texts.message !== "function") return code_texts.message;
  if (code === "SCRATCH_AREA_FULL") return code_texts.message(params.folder || "");
  if (service_codes.has(code)) return code_texts.message(texts.services?.[params.service] ?? texts.serviceNamed(params.service || "?"));
  return code_texts.message(texts.stores?.[params.store] ?? (params.file || params.store || ""));
}

export function classify_error(error, language = "tr") {
  const text = as_text(error).trim();
  const texts = dictionary_for(language).errors;

  if (is_cancellation_error(error) || is_cancellation_error(text)) {
    return { title: texts.cancelled.title, message: texts.cancelled.message, isCancelled: true };
  }

  // The code beside the text first; the backend's sentence is the detail.
  const beside = failure_code(error);
  if (beside !== null && known_code_set.has(beside)) {
    const result = { title: texts.codes[beside].title, message: code_message(beside, failure_params(error), texts), code: beside };
    if (text !== "") result.detail = text;
    return result;
  }

  const coded = parse_coded_error(text);
  if (coded) {
    const result = { title: texts.codes[coded.code].title, message: code_message(coded.code, failure_params(error), texts), code: coded.code };
    if (coded.detail !== "") result.detail = coded.detail;
    return result;
  }

  const lower = lower_case(text);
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

// What a view shows of a command's failure, in the interface's language: the
// words of its code, else the page's wording of a backend text it knows,
// else the backend's text as it came. `original` keeps the backend's own
// text when the words differ from it; `code` the failure's code, if any.
export function failure_shown(failure, language = "tr") {
  const text = as_text(failure);
  const code = code_of(failure);
  let shown = null;
  if (code !== null && known_code_set.has(code)) {
    const texts = dictionary_for(language).errors;
    shown = code_message(code, failure_params(failure), texts);
  } else {
    shown = localize_backend_text(text, language);
  }
  const answer = { error: shown ?? text };
  if (shown !== null && shown !== text) answer.original = text;
  if (code !== null) answer.code = code;
  return answer;
}
