// The rules of the audit view that need no page: which backup it inspects,
// the verdict of a report, the issue search and the pages of a long list.
import { find_language } from "../i18n/languages.js";
import { search_matches } from "./search_fold.js";

export const issues_per_page = 30;
export const reader_sources = Object.freeze(["whatsapp", "sms", "contacts"]);

function text(value) {
  return value === null || value === undefined ? "" : String(value);
}

// The path the view starts with: the selected backup's, else the first
// backup's, else none.
export function initial_backup_path(backups, selected) {
  if (selected?.path) return selected.path;
  return backups[0]?.path ?? "";
}

function issue_count(report) {
  return ["missingFiles", "unreadableFiles", "sizeMismatchFiles", "invalidFiles"].reduce(
    (sum, key) => sum + (Number(report?.[key]) || 0),
    0,
  );
}

// "issues", "passed", "unfinished" or "noFiles", and whether the verdict
// asks for attention.
export function audit_verdict(report) {
  const issues = issue_count(report);
  const finished = report?.snapshotState === "finished";
  const checked = Number(report?.checkedFiles) || 0;
  let title = "noFiles";
  if (issues > 0) title = "issues";
  else if (checked > 0) title = finished ? "passed" : "unfinished";
  return { title, issues, attention: issues > 0 || !finished || checked === 0 };
}

export function status_key(snapshot_state) {
  if (snapshot_state === "finished") return "statusFinished";
  return text(snapshot_state) !== "" ? "statusUnfinished" : "statusUnknown";
}

// The searches fold by the page's one rule, in either interface language:
// "img" finds "IMG_0001" and "istanbul" finds "İstanbul".
export function filter_issues(issues, query) {
  if (text(query) === "") return issues;
  return issues.filter((issue) => search_matches(query, [`${text(issue.domain)} ${text(issue.relativePath)}`]));
}

export function filter_permissions(permissions, query) {
  if (text(query) === "") return permissions;
  return permissions.filter((p) => search_matches(query, [p.clientDisplayName, p.serviceLabel]));
}

// At least one page, also for an empty list.
export function page_count(length, per_page) {
  return Math.max(1, Math.ceil(length / per_page));
}

export function page_items(list, page, per_page) {
  return list.slice(page * per_page, (page + 1) * per_page);
}

// A date text as local date and time in the language, or the text itself
// when it is no date.
export function local_date_time(value, language) {
  const date = new Date(text(value));
  if (text(value) === "" || Number.isNaN(date.getTime())) return text(value);
  return date.toLocaleString(find_language(language).bcp47);
}

// The answer of an audit or a comparison the user stopped: the run judged
// nothing, so the view shows it as stopped, neither as a result nor as an error.
export function is_stopped_answer(failure) {
  return String(failure) === "CANCELLED";
}

// A permission's reason: unknown where the store keeps none (a TCC.db from
// before iOS 14 has no auth_reason), a bare code ("Sebep 12") in the
// interface's language, else the backend's label as `shown` words it.
export function permission_reason_shown(reason, texts, shown) {
  if (reason === null || reason === undefined) return texts.reasonUnknown;
  const code = /^Sebep (-?\d+)$/.exec(String(reason));
  if (code) return texts.reasonNumbered.replace("{number}", code[1]);
  return shown(reason);
}
