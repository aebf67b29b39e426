/*
 * Looks up and opens a backup's stored files, each in a folder named by the first two characters
 * of its hex ID. Folder descriptors are kept in atomic slots shared by all calls; folder_of moves
 * a slot once from `unknown` to a descriptor or -1. open_plain first tries a way that fills no
 * slot, while the status calls go straight to folder_of. The destructor closes the descriptors, so
 * no call may still be running then.
 */
#include "readers/photos/store_folders.h"

#include "core/ascii_text.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"

#include <algorithm>

namespace quarnel::readers::photos {

namespace {

// 0–9, a–f, A–F as 0..21.
std::size_t digit_place(char c)
{
    if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::size_t>(c - 'a' + 10);
    // Whatever is left is taken for A–F, so callers must have checked the ID with is_store_id.
    return static_cast<std::size_t>(c - 'A' + 16);
}

} // namespace

StoreFolders::StoreFolders(const backup::format::OpenedBackup& backup)
    : m_backup(backup)
{
    for (auto& folder : m_folders)
        folder.store(unknown, std::memory_order_relaxed);
}

StoreFolders::~StoreFolders()
{
    for (auto& folder : m_folders)
        if (int fd = folder.load(std::memory_order_relaxed); fd >= 0) core::UniqueFd closing(fd);
}

std::optional<platform::FileStatus> StoreFolders::plain_status(std::string_view file_id)
{
    int folder = folder_of(file_id);
    if (folder < 0) return std::nullopt;
    // A link is not followed, so it fails the regular-file test.
    auto status = platform::status_at(folder, file_id, platform::Follow::No);
    if (!status || !status->is_regular()) return std::nullopt;
    return *status;
}

std::optional<platform::OpenedRegular> StoreFolders::open_plain(std::string_view file_id)
{
    // A folder not yet open is not opened for one file: an export's call of
    // 25 photos finds them in as many folders, and each folder's own open and
    // close cost as much as the file's. The kernel walks both parts at once,
    // refusing a link on the way as the folder's open does.
    if (is_plain_id(file_id) && m_beneath_works.load(std::memory_order_relaxed)
        && slot_of(file_id).load(std::memory_order_acquire) == unknown) {
        if (int top = top_folder(); top >= 0) {
            std::string relative;
            relative.reserve(file_id.size() + 3);
            // The ID "ab12" becomes "ab/ab12", 4 + 3 characters.
            relative.append(file_id.substr(0, 2)).append(1, '/').append(file_id);
            auto opened = platform::open_regular_beneath_with_status(top, relative);
            if (opened) return std::move(*opened);
            // ENOSYS means that the kernel lacks the call: the flag turns this way off for later
            // calls, and this file goes through its folder below. Other errors are final for the
            // file.
            if (opened.error().error_number != ENOSYS) return std::nullopt;
            m_beneath_works.store(false, std::memory_order_relaxed);
        }
    }
    int folder = folder_of(file_id);
    if (folder < 0) return std::nullopt;
    auto opened = platform::open_regular_at_with_status(folder, file_id);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

bool StoreFolders::is_plain_id(std::string_view file_id) const
{
    return !m_backup.session() && is_store_id(file_id);
}

bool StoreFolders::is_store_id(std::string_view file_id)
{
    return file_id.size() >= 2 && std::all_of(file_id.begin(), file_id.end(), core::is_ascii_hex_digit);
}

std::optional<platform::FileStatus> StoreFolders::stored_status(std::string_view file_id)
{
    int folder = folder_of(file_id, true);
    if (folder < 0) return std::nullopt;
    auto status = platform::status_at(folder, file_id, platform::Follow::No);
    if (!status || !status->is_regular()) return std::nullopt;
    return *status;
}

std::atomic<int>& StoreFolders::slot_of(std::string_view file_id)
{
    // "a3" is slot 10 * 22 + 3 = 223 and "FF" is the last, 483. Upper and lower case have separate
    // slots because folder names can differ by case alone.
    return m_folders[digit_place(file_id[0]) * 22 + digit_place(file_id[1])];
}

int StoreFolders::top_folder()
{
    // A failed open is not tried again, as the once flag is spent.
    std::call_once(m_top_once, [&] {
        if (auto top = platform::open_folder(m_backup.canonical_folder())) m_top = std::move(*top);
    });
    return m_top.is_open() ? m_top.get() : -1;
}

int StoreFolders::folder_of(std::string_view file_id, bool any_backup)
{
    if (!(any_backup ? is_store_id(file_id) : is_plain_id(file_id))) return -1;
    auto& slot = slot_of(file_id);
    int known = slot.load(std::memory_order_acquire);
    // This can be -1: a folder that could not be opened is remembered as such.
    if (known != unknown) return known;
    int top = top_folder();
    core::UniqueFd opened;
    if (top >= 0 && m_open_count.fetch_add(1, std::memory_order_relaxed) < max_open_folders)
        if (auto folder = platform::open_folder_at(top, file_id.substr(0, 2))) opened = std::move(*folder);
    // Two threads may open the same folder at once: the first one's stays.
    int mine = opened.is_open() ? opened.get() : -1;
    // On success the slot owns the descriptor, and release() keeps `opened` from closing it. On
    // failure the exchange has put the winner's value into `known`, and `opened` closes this
    // thread's own descriptor on return.
    if (slot.compare_exchange_strong(known, mine, std::memory_order_acq_rel)) {
        (void)opened.release();
        return mine;
    }
    return known;
}

} // namespace quarnel::readers::photos
