#include "platform/opener.h"

#include "platform/process.h"

namespace quarnel::platform {

static Result<void> run_xdg_open(std::string target)
{
    ChildCommand command { .program = "/usr/bin/xdg-open", .args = { std::move(target) } };
    return spawn_detached(command);
}

Result<void> DesktopOpener::open_path(const std::filesystem::path& path)
{
    return run_xdg_open(path.string());
}

// xdg-open has no "select this item"; the file manager opens on the folder that
// holds a file, or on the folder itself.
Result<void> DesktopOpener::reveal(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return run_xdg_open(path.string());
    return run_xdg_open(path.parent_path().string());
}

Result<void> DesktopOpener::open_url(const std::string& url)
{
    // Never let a URL be read as an option of the tool.
    if (url.starts_with('-')) return fail("refusing to open a URL that starts with '-'");
    return run_xdg_open(url);
}

Result<void> RecordingOpener::open_path(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back("open:" + path.string());
    return {};
}

Result<void> RecordingOpener::reveal(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back("reveal:" + path.string());
    return {};
}

Result<void> RecordingOpener::open_url(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back("url:" + url);
    return {};
}

std::vector<std::string> RecordingOpener::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

} // namespace quarnel::platform
