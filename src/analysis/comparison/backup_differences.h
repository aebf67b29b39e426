// What differs between an older and a newer index of one device's backups,
// file by file, and the page of it that a call returns. Pure; any thread.
#pragma once

#include "analysis/comparison/backup_index.h"
#include "core/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::analysis::comparison {

enum class ItemKind : std::uint8_t { Added, Missing, Changed };
enum class ContentStatus : std::uint8_t { NotCompared, Different, Unknown };

// One difference. Added items describe the newer entry; missing items the
// older one; changed items the newer entry, with the older ID and size.
struct ComparisonItem {
    ItemKind kind = ItemKind::Added;
    std::string category;
    std::string file_id;
    std::optional<std::string> previous_file_id;
    std::string domain;
    std::string relative_path;
    std::optional<std::uint64_t> previous_size;
    std::optional<std::uint64_t> current_size;
    // Added: the newer stored file is present; otherwise the older one.
    bool recoverable = false;
    ContentStatus content_status = ContentStatus::NotCompared;
};

struct ComparisonCategory {
    std::string name;
    std::uint64_t added = 0;
    std::uint64_t missing = 0;
    std::uint64_t changed = 0;
    std::uint64_t recoverable_bytes = 0;
};

// The whole comparison of two indexes, every item included.
struct IndexDifferences {
    std::uint64_t older_files = 0;
    std::uint64_t newer_files = 0;
    std::uint64_t added_files = 0;
    std::uint64_t missing_files = 0;
    std::uint64_t changed_files = 0;
    std::uint64_t unchanged_files = 0;
    std::uint64_t recoverable_bytes = 0; // older sizes of missing files still stored (saturating)
    std::uint64_t incremental_files = 0; // added + changed
    std::uint64_t incremental_bytes = 0; // newer known sizes of added and changed files (saturating)
    std::vector<ComparisonCategory> categories; // by name, byte-wise
    // Missing and changed items in the older index's order, then the added
    // items in the newer index's order.
    std::vector<ComparisonItem> items;
    std::string compared_at; // RFC 3339, UTC, stamped when the comparison ended
};

// Compares the two indexes. A key in both is changed when the sizes differ
// (one known and the other not included), else when the fingerprints differ
// (one present and the other not included); otherwise unchanged.
IndexDifferences compare_indexes(const BackupIndex& older, const BackupIndex& newer);

// The result of one call: the differences (shared with the calls that page
// through the same comparison) and what the call asked and found.
struct ComparisonPage {
    std::shared_ptr<const IndexDifferences> differences;
    std::string older_snapshot_state;
    std::string newer_snapshot_state;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    bool provisional = false;
};

inline constexpr std::string_view provisional_reason
    = "A backup job is actively writing one of these snapshots; results may change.";

// The BackupComparison record: the items from `offset` on, at most `limit` of
// them; `itemsTruncated` when offset + limit (saturating) is below the total.
Json to_json(const ComparisonPage& page);
Json to_json(const ComparisonItem& item);

} // namespace quarnel::analysis::comparison
