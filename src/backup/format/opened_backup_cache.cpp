#include "backup/format/opened_backup_cache.h"

#include "backup/layout/backup_layout.h"
#include "platform/files/paths.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

// What tells that a folder is the one a kept backup was opened from: a file
// that is missing has no stamp, which differs from any file's.
struct OpenedBackupCache::Stamps {
    std::optional<platform::FileStamp> index;
    std::optional<platform::FileStamp> manifest;
    std::optional<platform::FileStamp> info;
    bool operator==(const Stamps&) const = default;
};

struct OpenedBackupCache::Kept {
    fs::path folder; // as the calls name it
    BackupReading reading = BackupReading::Readable;
    Stamps stamps;
    std::shared_ptr<const OpenedBackup> backup;
};

namespace {

std::optional<platform::FileStamp> stamp_of_file(const fs::path& path)
{
    auto status = platform::file_status_with_change(path);
    if (!status) return std::nullopt;
    return platform::stamp_of(*status);
}

// Whether `path` is `folder` or lies below it, component by component.
bool within(const fs::path& folder, const fs::path& path)
{
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

} // namespace

SharedOpening OpenedBackupCache::open(
    const fs::path& folder, const crypto::UnlockedSessionRegistry& registry, BackupReading reading)
{
    // Taken before the backup is opened: a change while it opens shows at the
    // next call, which opens it again.
    Stamps stamps { stamp_of_file(folder / layout::index_file), stamp_of_file(folder / layout::manifest_file),
        stamp_of_file(folder / layout::info_file) };
    std::shared_ptr<const Kept> found;
    {
        std::lock_guard guard(m_lock);
        for (const auto& kept : m_kept)
            if (kept->folder == folder && kept->reading == reading) {
                found = kept;
                break;
            }
    }
    // An encrypted backup is the one of its session: a newer unlock, or none
    // (closed), opens it again, or fails as locked.
    if (found && found->stamps == stamps
        && (!found->backup->encrypted() || registry.find(folder) == found->backup->session())) {
        std::lock_guard guard(m_lock);
        for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept)
            if (*kept == found) {
                m_kept.splice(m_kept.begin(), m_kept, kept);
                break;
            }
        return found->backup;
    }
    found.reset();
    auto opening = OpenedBackup::open(folder, registry, reading);
    std::shared_ptr<const Kept> kept;
    if (opening)
        kept = std::make_shared<const Kept>(
            Kept { folder, reading, stamps, std::make_shared<const OpenedBackup>(std::move(*opening)) });
    std::list<std::shared_ptr<const Kept>> dropped; // released after the lock
    {
        std::lock_guard guard(m_lock);
        for (auto other = m_kept.begin(); other != m_kept.end();)
            if ((*other)->folder == folder && (*other)->reading == reading) {
                dropped.push_back(*other);
                other = m_kept.erase(other);
            } else {
                ++other;
            }
        if (kept) m_kept.push_front(kept);
        while (m_kept.size() > max_kept) {
            dropped.push_back(m_kept.back());
            m_kept.pop_back();
        }
    }
    if (!kept) return std::unexpected(std::move(opening.error()));
    return kept->backup;
}

void OpenedBackupCache::forget(const fs::path& folder)
{
    auto key = crypto::UnlockedSessionRegistry::key_of(folder);
    std::list<std::shared_ptr<const Kept>> dropped;
    std::lock_guard guard(m_lock);
    for (auto kept = m_kept.begin(); kept != m_kept.end();)
        if ((*kept)->folder == folder || within(key, (*kept)->backup->canonical_folder())) {
            dropped.push_back(*kept);
            kept = m_kept.erase(kept);
        } else {
            ++kept;
        }
    // `dropped` goes after the lock (declared before the guard).
}

void OpenedBackupCache::clear()
{
    std::list<std::shared_ptr<const Kept>> dropped;
    std::lock_guard guard(m_lock);
    dropped.swap(m_kept);
}

std::size_t OpenedBackupCache::size() const
{
    std::lock_guard guard(m_lock);
    return m_kept.size();
}

} // namespace quarnel::backup::format
