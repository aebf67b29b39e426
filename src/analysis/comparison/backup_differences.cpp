/*
 * Turns pairs of index entries into difference counts, per-category totals and one page of items,
 * then renders them as JSON. `add` sorts pairs into unchanged, changed, missing or added. Missing
 * and changed items get their final place at once, while added items wait, because they are listed
 * after all of those. `finish` must therefore come once, after the last pair, and it moves the
 * result out of the builder. The count of older items so far is shared state: it places items,
 * decides which waiting ones are dropped and sets where the added items begin.
 */
#include "analysis/comparison/backup_differences.h"

#include "analysis/comparison/content_category.h"
#include "core/utc_time.h"

#include <limits>
#include <map>

namespace quarnel::analysis::comparison {

namespace {

// Compares against the room left, since `total + amount` could itself wrap. With `total` 5 below
// the maximum, an amount of 10 exceeds the room of 5 and the total stays at the maximum.
void add_saturating(std::uint64_t& total, std::uint64_t amount)
{
    total = amount > std::numeric_limits<std::uint64_t>::max() - total
        ? std::numeric_limits<std::uint64_t>::max()
        : total + amount;
}

// Compares optionals, so two unknown values are equal: a pair with equal sizes and no fingerprint
// on either side counts as unchanged.
bool entries_agree(const IndexEntry& older, const IndexEntry& newer)
{
    return older.size == newer.size && older.fingerprint == newer.fingerprint;
}

std::string_view kind_name(ItemKind kind)
{
    switch (kind) {
    case ItemKind::Added:
        return "added";
    case ItemKind::Missing:
        return "missing";
    case ItemKind::Changed:
        return "changed";
    }
    return "added";
}

std::string_view content_status_name(ContentStatus status)
{
    switch (status) {
    case ContentStatus::NotCompared:
        return "notCompared";
    case ContentStatus::Different:
        return "different";
    case ContentStatus::Unknown:
        return "unknown";
    }
    return "notCompared";
}

// Size and presence are passed apart from the entry, because `finish` rebuilds items from a row
// read again and takes both from what was saved when the pair was added.
ComparisonItem added_item(const IndexEntry& newer, std::optional<std::uint64_t> size, bool present)
{
    return { .kind = ItemKind::Added,
        .category = std::string(content_category(newer.domain, newer.relative_path)),
        .file_id = newer.file_id,
        .domain = newer.domain,
        .relative_path = newer.relative_path,
        .current_size = size,
        .recoverable = present };
}

} // namespace

// The end is capped at the maximum instead of wrapping to a small number, which would make the
// page look empty. A limit of 0 gives an end equal to the offset, so no position is in the page.
DifferenceBuilder::DifferenceBuilder(std::uint64_t offset, std::uint64_t limit, bool newer_has_row_ids)
    : m_offset(offset)
    , m_end(limit > std::numeric_limits<std::uint64_t>::max() - offset
              ? std::numeric_limits<std::uint64_t>::max()
              : offset + limit)
    , m_newer_has_row_ids(newer_has_row_ids)
{
}

void DifferenceBuilder::add(EntryPair pair)
{
    if (pair.older && pair.newer) {
        if (entries_agree(*pair.older, *pair.newer)) {
            // Called only for its side effect: a category whose files are all unchanged still
            // appears in the result, with zero counts.
            category_of(*pair.older);
            ++m_result.unchanged_files;
        } else {
            changed(*pair.older, *pair.newer);
        }
    } else if (pair.older) {
        missing(*pair.older);
    } else if (pair.newer) {
        added(*pair.newer);
    }
}

bool DifferenceBuilder::in_page(std::uint64_t position) const
{
    return position >= m_offset && position < m_end;
}

// An older item takes the next place; added items that it pushes past the
// page's end are no longer needed.
void DifferenceBuilder::keep_item(ComparisonItem item)
{
    // The number of older items before this one is its zero-based position, so the test must come
    // before the increment.
    if (in_page(m_older_items)) m_result.items.push_back(std::move(item));
    ++m_older_items;
    // The last of `kept` added items stands at `m_older_items + kept - 1`; the zero check comes
    // first because `kept - 1` would wrap. With an end of 3, two older items and three kept, the
    // last would stand at 4, so two are dropped and one remains, at 2.
    auto fits = [&](std::size_t kept) { return kept == 0 || m_older_items + (kept - 1) < m_end; };
    while (!fits(m_added.size()))
        m_added.pop_back();
    while (!fits(m_added_whole.size()))
        m_added_whole.pop_back();
}

void DifferenceBuilder::changed(const IndexEntry& older, const IndexEntry& newer)
{
    auto& category = category_of(older);
    ++m_result.changed_files;
    ++category.changed;
    counted_as_incremental(newer);
    // Without both fingerprints the status is Unknown, even when it was the sizes that differed.
    bool compared = older.fingerprint && newer.fingerprint;
    keep_item({ .kind = ItemKind::Changed,
        .category = category.name,
        .file_id = newer.file_id,
        .previous_file_id = older.file_id,
        .domain = newer.domain,
        .relative_path = newer.relative_path,
        .previous_size = older.size,
        .current_size = newer.size,
        .recoverable = older.present,
        .content_status = compared ? ContentStatus::Different : ContentStatus::Unknown });
}

void DifferenceBuilder::missing(const IndexEntry& older)
{
    auto& category = category_of(older);
    ++m_result.missing_files;
    ++category.missing;
    // Bytes count only when the older copy is present and its size is known; the missing counts
    // above rise regardless.
    if (older.present && older.size) {
        add_saturating(m_result.recoverable_bytes, *older.size);
        add_saturating(category.recoverable_bytes, *older.size);
    }
    keep_item({ .kind = ItemKind::Missing,
        .category = category.name,
        .file_id = older.file_id,
        .domain = older.domain,
        .relative_path = older.relative_path,
        .previous_size = older.size,
        .recoverable = older.present });
}

void DifferenceBuilder::added(const IndexEntry& newer)
{
    auto& category = category_of(newer);
    ++m_result.added_files;
    ++category.added;
    counted_as_incremental(newer);
    // Its place is m_older_items + m_added_items at the earliest.
    bool may_fall_in_page = m_older_items + m_added_items < m_end;
    // Counts dropped items too, for the total. Since neither counter ever falls, once one added
    // item is refused all later ones are, so the kept items stay an unbroken run from the first
    // and their index is their rank among added items.
    ++m_added_items;
    // Only the page's end is tested: an item now before the offset may still be pushed into the
    // page by later older items.
    if (!may_fall_in_page) return;
    if (m_newer_has_row_ids)
        m_added.push_back({ newer.row_id, newer.size, newer.present });
    else
        m_added_whole.push_back(added_item(newer, newer.size, newer.present));
}

Result<IndexDifferences> DifferenceBuilder::finish(std::uint64_t older_files, std::uint64_t newer_files,
    const std::function<Result<IndexEntry>(std::int64_t)>& row)
{
    m_result.older_files = older_files;
    m_result.newer_files = newer_files;
    m_result.items_total = m_older_items + m_added_items;
    // Added item k stands at m_older_items + k.
    std::uint64_t first = m_offset > m_older_items ? m_offset - m_older_items : 0;
    std::uint64_t kept = m_newer_has_row_ids ? m_added.size() : m_added_whole.size();
    // With offset 5, limit 3 and two older items, `first` is 3 and k runs over 3, 4 and 5, at
    // positions 5 to 7. With six older items it starts at 0 and takes k 0 and 1, after the older
    // item already stored for position 5.
    for (std::uint64_t k = first; k < kept && in_page(m_older_items + k); ++k) {
        if (!m_newer_has_row_ids) {
            m_result.items.push_back(std::move(m_added_whole[k]));
            continue;
        }
        const auto& item = m_added[k];
        // A failed read ends `finish` with that error, and no partial page is returned.
        auto entry = QZ_TRY(row(item.row_id));
        m_result.items.push_back(added_item(entry, item.size, item.present));
    }
    m_added = {};
    m_added_whole = {};
    for (auto& [name, category] : m_categories)
        m_result.categories.push_back(std::move(category));
    m_result.compared_at = core::rfc3339_utc_now();
    // The explicit move is needed because returning a member would otherwise copy it, items and
    // all.
    return std::move(m_result);
}

// The reference stays valid while other categories are added, as map nodes do not move. The map's
// order also gives the result its categories sorted by name.
ComparisonCategory& DifferenceBuilder::category_of(const IndexEntry& entry)
{
    auto name = content_category(entry.domain, entry.relative_path);
    auto found = m_categories.find(name);
    if (found == m_categories.end())
        found
            = m_categories.emplace(std::string(name), ComparisonCategory { .name = std::string(name) }).first;
    return found->second;
}

void DifferenceBuilder::counted_as_incremental(const IndexEntry& newer)
{
    ++m_result.incremental_files;
    if (newer.size) add_saturating(m_result.incremental_bytes, *newer.size);
}

Json to_json(const ComparisonItem& item)
{
    Json json;
    json["kind"] = kind_name(item.kind);
    json["category"] = item.category;
    json["fileId"] = item.file_id;
    json["previousFileId"] = core::optional_json(item.previous_file_id);
    json["domain"] = item.domain;
    json["relativePath"] = item.relative_path;
    json["previousSize"] = core::optional_json(item.previous_size);
    json["currentSize"] = core::optional_json(item.current_size);
    json["recoverable"] = item.recoverable;
    json["recoverability"] = item.recoverable ? "verifiedCopy" : "candidate";
    json["contentStatus"] = content_status_name(item.content_status);
    return json;
}

Json to_json(const ComparisonPage& page)
{
    const auto& differences = page.differences;
    std::uint64_t total = differences.items_total;
    // Same capped sum as in the builder, so `page.offset` and `page.limit` must be the values the
    // builder was given.
    std::uint64_t end = page.limit > std::numeric_limits<std::uint64_t>::max() - page.offset
        ? std::numeric_limits<std::uint64_t>::max()
        : page.offset + page.limit;
    Json categories = Json::array();
    for (const auto& category : differences.categories)
        categories.push_back(
            { { "name", category.name }, { "added", category.added }, { "missing", category.missing },
                { "changed", category.changed }, { "recoverableBytes", category.recoverable_bytes } });
    Json items = Json::array();
    for (const auto& item : differences.items)
        items.push_back(to_json(item));

    Json json;
    json["olderFiles"] = differences.older_files;
    json["newerFiles"] = differences.newer_files;
    json["addedFiles"] = differences.added_files;
    json["missingFiles"] = differences.missing_files;
    json["changedFiles"] = differences.changed_files;
    json["unchangedFiles"] = differences.unchanged_files;
    json["recoverableBytes"] = differences.recoverable_bytes;
    json["olderSnapshotState"] = page.older_snapshot_state;
    json["newerSnapshotState"] = page.newer_snapshot_state;
    json["categories"] = std::move(categories);
    json["items"] = std::move(items);
    // True only when items follow the page, not when some precede it: offset 100 and limit 50 with
    // a total of 150 gives false, with 151 true.
    json["itemsTruncated"] = end < total;
    json["comparedAt"] = differences.compared_at;
    json["itemsTotal"] = total;
    json["pageOffset"] = page.offset;
    json["pageLimit"] = page.limit;
    json["isProvisional"] = page.provisional;
    json["provisionalReason"] = page.provisional ? Json(provisional_reason) : Json(nullptr);
    json["incrementalFiles"] = differences.incremental_files;
    json["incrementalBytes"] = differences.incremental_bytes;
    return json;
}

} // namespace quarnel::analysis::comparison
