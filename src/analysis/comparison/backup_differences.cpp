#include "analysis/comparison/backup_differences.h"

#include "analysis/comparison/content_category.h"
#include "core/utc_time.h"

#include <limits>
#include <map>

namespace quarnel::analysis::comparison {

namespace {

void add_saturating(std::uint64_t& total, std::uint64_t amount)
{
    total = amount > std::numeric_limits<std::uint64_t>::max() - total
        ? std::numeric_limits<std::uint64_t>::max()
        : total + amount;
}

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

class DifferenceBuilder {
public:
    void changed(const IndexEntry& older, const IndexEntry& newer)
    {
        auto& category = category_of(older);
        ++m_result.changed_files;
        ++category.changed;
        counted_as_incremental(newer);
        bool compared = older.fingerprint && newer.fingerprint;
        m_result.items.push_back({ .kind = ItemKind::Changed,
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

    void unchanged(const IndexEntry& older)
    {
        category_of(older);
        ++m_result.unchanged_files;
    }

    void missing(const IndexEntry& older)
    {
        auto& category = category_of(older);
        ++m_result.missing_files;
        ++category.missing;
        if (older.present && older.size) {
            add_saturating(m_result.recoverable_bytes, *older.size);
            add_saturating(category.recoverable_bytes, *older.size);
        }
        m_result.items.push_back({ .kind = ItemKind::Missing,
            .category = category.name,
            .file_id = older.file_id,
            .domain = older.domain,
            .relative_path = older.relative_path,
            .previous_size = older.size,
            .recoverable = older.present });
    }

    void added(const IndexEntry& newer)
    {
        auto& category = category_of(newer);
        ++m_result.added_files;
        ++category.added;
        counted_as_incremental(newer);
        m_added.push_back({ .kind = ItemKind::Added,
            .category = category.name,
            .file_id = newer.file_id,
            .domain = newer.domain,
            .relative_path = newer.relative_path,
            .current_size = newer.size,
            .recoverable = newer.present });
    }

    IndexDifferences finish(std::size_t older_files, std::size_t newer_files)
    {
        m_result.older_files = older_files;
        m_result.newer_files = newer_files;
        m_result.items.insert(m_result.items.end(), std::make_move_iterator(m_added.begin()),
            std::make_move_iterator(m_added.end()));
        for (auto& [name, category] : m_categories)
            m_result.categories.push_back(std::move(category));
        m_result.compared_at = core::rfc3339_utc_now();
        return std::move(m_result);
    }

private:
    ComparisonCategory& category_of(const IndexEntry& entry)
    {
        std::string name(content_category(entry.domain, entry.relative_path));
        auto [found, inserted] = m_categories.try_emplace(name);
        if (inserted) found->second.name = name;
        return found->second;
    }

    void counted_as_incremental(const IndexEntry& newer)
    {
        ++m_result.incremental_files;
        if (newer.size) add_saturating(m_result.incremental_bytes, *newer.size);
    }

    IndexDifferences m_result;
    std::map<std::string, ComparisonCategory> m_categories;
    std::vector<ComparisonItem> m_added;
};

} // namespace

IndexDifferences compare_indexes(const BackupIndex& older, const BackupIndex& newer)
{
    // Both are ordered by key, so one walk finds every pair; added items wait
    // for the end, where they are listed after the older index's items.
    DifferenceBuilder builder;
    auto next_newer = newer.begin();
    for (const auto& entry : older) {
        while (next_newer != newer.end() && precedes_in_index(*next_newer, entry))
            builder.added(*next_newer++);
        if (next_newer != newer.end() && !precedes_in_index(entry, *next_newer)) {
            if (entries_agree(entry, *next_newer))
                builder.unchanged(entry);
            else
                builder.changed(entry, *next_newer);
            ++next_newer;
        } else {
            builder.missing(entry);
        }
    }
    for (; next_newer != newer.end(); ++next_newer)
        builder.added(*next_newer);
    return builder.finish(older.size(), newer.size());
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
    const auto& differences = *page.differences;
    std::uint64_t total = differences.items.size();
    std::uint64_t end = page.limit > std::numeric_limits<std::uint64_t>::max() - page.offset
        ? std::numeric_limits<std::uint64_t>::max()
        : page.offset + page.limit;
    Json categories = Json::array();
    for (const auto& category : differences.categories)
        categories.push_back(
            { { "name", category.name }, { "added", category.added }, { "missing", category.missing },
                { "changed", category.changed }, { "recoverableBytes", category.recoverable_bytes } });
    Json items = Json::array();
    for (std::uint64_t i = page.offset; i < std::min(end, total); ++i)
        items.push_back(to_json(differences.items[i]));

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
