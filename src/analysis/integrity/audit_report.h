// What an integrity audit reports: the outcome of each stored file's check,
// the tally that adds them up in inventory order, and the report the page
// receives. Plain values and pure functions; any thread.
#pragma once

#include "analysis/integrity/backup_entry.h"
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::analysis::integrity {

enum class FileCategory : std::uint8_t { Apps, Photos, System, Whatsapp };

// "apps", "photos", "system" or "whatsapp".
std::string_view category_name(FileCategory category);

// The category of a row: "whatsapp" in the domain (ASCII letters in either
// case), else a path below "Media/DCIM/" or "DCIM/", else a domain beginning
// with "AppDomain", else system.
FileCategory categorize(std::string_view domain, std::string_view relative_path);

// The check of one inventory row.
struct FileCheck {
    std::string file_id;
    std::string domain;
    std::string relative_path;
    FileCategory category = FileCategory::System;
    std::optional<std::uint64_t> recorded_size;
    std::optional<EntryStatus> status; // none: read to its end
    std::uint64_t bytes_read = 0; // readable files only
};

struct AuditCategory {
    std::string name;
    std::uint64_t checked = 0;
    std::uint64_t readable = 0;
    std::uint64_t bytes = 0;
};

struct AuditDomainBreakdown {
    std::string domain;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
};

struct AuditIssue {
    std::string file_id;
    std::string domain;
    std::string relative_path;
    std::string kind; // "missing", "unreadable", "invalid" or "sizeMismatch"
};

// Whether the results are final, and why not.
enum class Consistency : std::uint8_t {
    StableSnapshot,
    ProvisionalUnfinishedSnapshot,
    ProvisionalActiveSnapshot
};

inline constexpr std::string_view active_job_warning
    = "A backup job is actively writing this path; audit results may change.";
inline constexpr std::string_view unfinished_snapshot_warning
    = "Snapshot is not finished; readability results are provisional.";

struct BackupAuditReport {
    std::uint64_t checked_files = 0;
    std::uint64_t readable_files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t missing_files = 0;
    std::uint64_t unreadable_files = 0;
    std::uint64_t size_mismatch_files = 0;
    std::uint64_t invalid_files = 0;
    std::optional<std::string> snapshot_state;
    bool index_ok = true;
    std::vector<AuditCategory> categories; // by name, byte-wise
    std::vector<AuditDomainBreakdown> domain_breakdown; // by file count, descending; ties by domain
    std::vector<AuditIssue> issues; // the first max_listed_issues, in inventory order
    bool issues_truncated = false;
    std::string checked_at; // RFC 3339, UTC, "+00:00"
    Consistency consistency = Consistency::StableSnapshot;
    std::vector<std::string> warnings;
    bool is_provisional = false;
};

inline constexpr std::size_t max_listed_issues = 500;

// The page's keys, in the order it documents: checkedFiles, readableFiles,
// totalBytes, missingFiles, unreadableFiles, sizeMismatchFiles, invalidFiles,
// snapshotState, indexOk, categories, domainBreakdown, issues,
// issuesTruncated, checkedAt, contentIntegrity (always
// "notVerifiedWithoutReferenceDigest"), consistency, warnings, isProvisional.
Json to_json(const BackupAuditReport& report);

// Adds the checks up, one at a time in inventory order.
class AuditTally {
public:
    void add(FileCheck check);
    // The counters, lists and issues; the caller sets the snapshot facts and
    // the time.
    BackupAuditReport report() const;

private:
    BackupAuditReport m_counts;
    std::map<std::string, AuditCategory> m_categories;
    std::map<std::string, AuditDomainBreakdown> m_domains;
};

} // namespace quarnel::analysis::integrity
