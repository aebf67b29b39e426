#include "device/services/private_files.h"

namespace quarnel::device::services {

namespace fs = std::filesystem;

Result<void> make_private_folder(const fs::path& path)
{
    if (auto made = platform::PrivateDir::make_or_accept(path); !made) return fail(made.error().text());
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
