// What differs between an older and a newer index of one device's backups,
// file by file, and the page of it that a call returns. Pure; one thread at a
// time.
#pragma once

#include "analysis/comparison/backup_index.h"
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <map>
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

// The comparison of two indexes: its counts and the page of its items.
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
    // Every item counted: missing and changed items in the older index's
    // order, then the added items in the newer index's order.
    std::uint64_t items_total = 0;
    // The items of the page asked for, in that order.
    std::vector<ComparisonItem> items;
    std::string compared_at; // RFC 3339, UTC, stamped when the comparison ended
};

// One key of either index or of both, in key order, its entries examined: a
// key in both is changed when the sizes differ (one known and the other not
// included), else when the fingerprints differ (one present and the other not
// included); otherwise unchanged.
struct EntryPair {
    std::optional<IndexEntry> older;
    std::optional<IndexEntry> newer;
};

// Adds up the pairs of two indexes in key order and keeps only the items of
// the page from `offset`, at most `limit` of them. An added item's place is
// known only once every older entry is counted: until then an added item that
// may still fall into the page is kept by its newer row ID alone (or whole,
// when the newer table has no row IDs), and `finish` reads its row again.
class DifferenceBuilder {
public:
    DifferenceBuilder(std::uint64_t offset, std::uint64_t limit, bool newer_has_row_ids);

    void add(EntryPair pair);

    // The differences, the page's added items read by row ID through `row`.
    Result<IndexDifferences> finish(std::uint64_t older_files, std::uint64_t newer_files,
        const std::function<Result<IndexEntry>(std::int64_t)>& row);

private:
    struct AddedItem {
        std::int64_t row_id = 0;
        std::optional<std::uint64_t> size;
        bool present = false;
    };

    ComparisonCategory& category_of(const IndexEntry& entry);
    void counted_as_incremental(const IndexEntry& newer);
    void changed(const IndexEntry& older, const IndexEntry& newer);
    void missing(const IndexEntry& older);
    void added(const IndexEntry& newer);
    bool in_page(std::uint64_t position) const;
    void keep_item(ComparisonItem item);

    std::uint64_t m_offset;
    std::uint64_t m_end; // offset + limit, saturating
    bool m_newer_has_row_ids;
    IndexDifferences m_result;
    std::uint64_t m_older_items = 0; // missing and changed so far
    std::uint64_t m_added_items = 0;
    std::map<std::string, ComparisonCategory, std::less<>> m_categories;
    std::vector<AddedItem> m_added; // the first added items, by row ID
    std::vector<ComparisonItem> m_added_whole; // the same, whole, for a table without row IDs
};

// The result of one call: the differences and what the call asked and found.
struct ComparisonPage {
    IndexDifferences differences;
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
