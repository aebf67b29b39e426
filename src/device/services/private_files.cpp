/*
 * Makes folders and files for this user through the platform layer and turns its errors into the
 * texts callers report. A folder is made or repaired first and looked at only once that has
 * failed, so the look picks a message and never changes the outcome. A file goes through create,
 * write and commit in that order; replace_file runs all three and stops at the first failure, so a
 * failed write never reaches the rename.
 */
#include "device/services/private_files.h"

#include "core/utf8.h"
#include "platform/files/modes.h"
#include "platform/identity.h"

#include <fmt/format.h>

namespace quarnel::device::services {

namespace fs = std::filesystem;

namespace {

// What keeps `path` from being this program's own folder, in plain words.
std::string private_folder_problem(const fs::path& path, const platform::FsError& error)
{
    auto shown = core::path_to_utf8_lossy(path);
    // The link test comes before the folder test, so a link to a folder is named as a link.
    auto status = platform::link_status(path);
    if (!status) return error.text();
    if (status->is_link()) return fmt::format("{} is a symbolic link, not a folder of this program", shown);
    if (!status->is_directory()) return fmt::format("{} is not a folder", shown);
    if (status->uid != platform::user_id())
        return fmt::format("{} belongs to another user (uid {}), not to this one (uid {})", shown,
            status->uid, platform::user_id());
    // The mask keeps the group and other bits: 0755 leaves 0055 and is reported, 0700 leaves 0.
    if ((status->permissions() & 0077) != 0)
        return fmt::format("other users may enter {} (mode {:04o}) and its mode could not be set to 0700: {}",
            shown, status->permissions(), error.text());
    return error.text();
}

} // namespace

Result<void> make_private_folder(const fs::path& path)
{
    // A folder of this user's that others may enter (made by an earlier
    // version, a restore or a umask of 022) is given mode 0700 again.
    if (auto made = platform::make_or_repair_private_dir(path); !made)
        return fail(private_folder_problem(path, made.error()));
    return {};
}

Result<ReplacingFile> ReplacingFile::create(const fs::path& target)
{
    auto file = platform::AtomicFile::create(target, 0600, platform::AtomicFile::Flush::No);
    if (!file) return fail(file.error().text());
    return ReplacingFile(std::move(*file));
}

Result<void> ReplacingFile::write(std::span<const std::byte> bytes)
{
    if (auto written = m_file.write(bytes); !written) return fail(written.error().text());
    return {};
}

Result<void> ReplacingFile::commit()
{
    if (auto committed = m_file.commit(); !committed) return fail(committed.error().text());
    return {};
}

Result<void> replace_file(const fs::path& target, std::span<const std::byte> bytes)
{
    auto file = QZ_TRY(ReplacingFile::create(target));
    QZ_TRY(file.write(bytes));
    return file.commit();
}

} // namespace quarnel::device::services
