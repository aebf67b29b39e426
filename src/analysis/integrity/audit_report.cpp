/*
 * Sorts inventory rows into categories, folds the outcome of each file check into running totals,
 * and renders the finished report as JSON. Rows get their category from categorize,
 * AuditTally::add then updates the shared counters, the two maps and the issue list, and report()
 * copies all of that out in its final order for to_json. The tally holds no lock and lists issues
 * in the order they arrive, so add must be called by one thread at a time and in inventory order.
 */
#include "analysis/integrity/audit_report.h"

#include "core/ascii_text.h"

#include <algorithm>

namespace quarnel::analysis::integrity {

namespace {

std::string_view consistency_text(Consistency consistency)
{
    switch (consistency) {
    case Consistency::StableSnapshot:
        return "stableSnapshot";
    case Consistency::ProvisionalUnfinishedSnapshot:
        return "provisionalUnfinishedSnapshot";
    case Consistency::ProvisionalActiveSnapshot:
        return "provisionalActiveSnapshot";
    }
    // Reached only by a value outside the named enumerators; the switch has no default, so
    // compilers can warn when a new one is not handled.
    return "stableSnapshot";
}

} // namespace

std::string_view category_name(FileCategory category)
{
    switch (category) {
    case FileCategory::Apps:
        return "apps";
    case FileCategory::Photos:
        return "photos";
    case FileCategory::System:
        return "system";
    case FileCategory::Whatsapp:
        return "whatsapp";
    }
    return "system";
}

namespace {

// Whether `text` holds `lower` (lower-case ASCII) with its ASCII letters in any case.
bool holds_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    // Adding on the left avoids an unsigned wrap: for a text of 3 bytes and a word of 8, 0 + 8 <=
    // 3 is false and nothing is read, while 3 - 8 would become a huge bound.
    for (std::size_t at = 0; at + lower.size() <= text.size(); ++at)
        if (core::equals_ignoring_ascii_case(text.substr(at, lower.size()), lower)) return true;
    return false;
}

} // namespace

FileCategory categorize(std::string_view domain, std::string_view relative_path)
{
    // Every row is categorised: no lower-cased copy of its domain.
    if (holds_ignoring_ascii_case(domain, "whatsapp")) return FileCategory::Whatsapp;
    // Tested before the domain, so an app's own "DCIM/" path counts as photos. The match is
    // case-sensitive and needs the slash: a row named just "DCIM" falls through.
    if (relative_path.starts_with("Media/DCIM/") || relative_path.starts_with("DCIM/"))
        return FileCategory::Photos;
    if (domain.starts_with("AppDomain")) return FileCategory::Apps;
    return FileCategory::System;
}

Json to_json(const BackupAuditReport& report)
{
    Json categories = Json::array();
    for (const auto& category : report.categories)
        categories.push_back({ { "name", category.name }, { "checked", category.checked },
            { "readable", category.readable }, { "bytes", category.bytes } });
    Json domains = Json::array();
    for (const auto& domain : report.domain_breakdown)
        domains.push_back({ { "domain", domain.domain }, { "fileCount", domain.file_count },
            { "totalBytes", domain.total_bytes } });
    Json issues = Json::array();
    for (const auto& issue : report.issues)
        issues.push_back({ { "fileId", issue.file_id }, { "domain", issue.domain },
            { "relativePath", issue.relative_path }, { "kind", issue.kind } });
    // The contentIntegrity text is constant because the audit counts bytes and has no digest to
    // compare them with.
    return Json { { "checkedFiles", report.checked_files }, { "readableFiles", report.readable_files },
        { "totalBytes", report.total_bytes }, { "missingFiles", report.missing_files },
        { "unreadableFiles", report.unreadable_files }, { "sizeMismatchFiles", report.size_mismatch_files },
        { "invalidFiles", report.invalid_files },
        { "snapshotState", core::optional_json(report.snapshot_state) }, { "indexOk", report.index_ok },
        { "categories", std::move(categories) }, { "domainBreakdown", std::move(domains) },
        { "issues", std::move(issues) }, { "issuesTruncated", report.issues_truncated },
        { "checkedAt", report.checked_at }, { "contentIntegrity", "notVerifiedWithoutReferenceDigest" },
        { "consistency", consistency_text(report.consistency) }, { "warnings", report.warnings },
        { "isProvisional", report.is_provisional } };
}

void AuditTally::add(FileCheck check)
{
    ++m_counts.checked_files;
    // Creates the entry on first sight. The reference stays valid because std::map never relocates
    // its elements.
    auto& domain = m_domains[check.domain];
    ++domain.file_count;
    std::string name(category_name(check.category));
    auto& category = m_categories[name];
    ++category.checked;

    // Stays empty for a file without an issue, which is what the early return below tests.
    std::optional<std::string_view> kind;
    if (check.status) {
        kind = status_text(*check.status);
        if (*check.status == EntryStatus::Missing)
            ++m_counts.missing_files;
        else if (*check.status == EntryStatus::Invalid)
            ++m_counts.invalid_files;
        else
            ++m_counts.unreadable_files;
    } else {
        ++m_counts.readable_files;
        m_counts.total_bytes = add_saturating(m_counts.total_bytes, check.bytes_read);
        domain.total_bytes = add_saturating(domain.total_bytes, check.bytes_read);
        category.bytes = add_saturating(category.bytes, check.bytes_read);
        ++category.readable;
        // A mismatched file is still readable: recorded 100 and read 80 adds one to both counters
        // and 80 to the bytes. Without a recorded size there is no verdict.
        if (check.recorded_size && *check.recorded_size != check.bytes_read) {
            ++m_counts.size_mismatch_files;
            kind = "sizeMismatch";
        }
    }
    if (!kind) return;
    // The counters are already updated here, so only the list is capped: issue 500 is still
    // stored, and issue 501 sets the flag.
    if (m_counts.issues.size() >= max_listed_issues) {
        m_counts.issues_truncated = true;
        return;
    }
    m_counts.issues.push_back({ std::move(check.file_id), std::move(check.domain),
        std::move(check.relative_path), std::string(*kind) });
}

BackupAuditReport AuditTally::report() const
{
    // Works on a copy, whose category and domain lists are still empty because add fills only the
    // maps.
    BackupAuditReport report = m_counts;
    for (const auto& [name, category] : m_categories) {
        report.categories.push_back(category);
        report.categories.back().name = name;
    }
    for (const auto& [name, domain] : m_domains) {
        report.domain_breakdown.push_back(domain);
        report.domain_breakdown.back().domain = name;
    }
    // Stability keeps the map's byte-wise order among equal counts: a=2, b=5, c=2 becomes b, a, c.
    std::stable_sort(report.domain_breakdown.begin(), report.domain_breakdown.end(),
        [](const auto& a, const auto& b) { return a.file_count > b.file_count; });
    return report;
}

} // namespace quarnel::analysis::integrity
