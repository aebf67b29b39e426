#include "readers/photos/store_folders.h"

#include "core/ascii_text.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"

#include <algorithm>

namespace quarnel::readers::photos {

StoreFolders::StoreFolders(const backup::format::OpenedBackup& backup)
    : m_backup(backup)
{
}

std::optional<platform::FileStatus> StoreFolders::plain_status(std::string_view file_id)
{
    int folder = folder_of(file_id);
    if (folder < 0) return std::nullopt;
    auto status = platform::status_at(folder, file_id, platform::Follow::No);
    if (!status || !status->is_regular()) return std::nullopt;
    return *status;
}

std::optional<platform::OpenedRegular> StoreFolders::open_plain(std::string_view file_id)
{
    int folder = folder_of(file_id);
    if (folder < 0) return std::nullopt;
    auto opened = platform::open_regular_at_with_status(folder, file_id);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

int StoreFolders::folder_of(std::string_view file_id)
{
    if (m_backup.session() || file_id.size() < 2
        || !std::all_of(file_id.begin(), file_id.end(), core::is_ascii_hex_digit))
        return -1;
    std::lock_guard guard(m_lock);
    auto [known, inserted] = m_folders.try_emplace(std::string(file_id.substr(0, 2)));
    if (inserted && m_folders.size() <= max_open_folders) {
        if (!m_top_tried) {
            m_top_tried = true;
            if (auto top = platform::open_folder(m_backup.canonical_folder())) m_top = std::move(*top);
        }
        if (m_top.is_open())
            if (auto folder = platform::open_folder_at(m_top.get(), file_id.substr(0, 2)))
                known->second = std::move(*folder);
    }
    return known->second.is_open() ? known->second.get() : -1;
}

} // namespace quarnel::readers::photos
