// Opening files, folders and URLs with the desktop's default handlers, in the
// place of the macOS "open" tool and Finder.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a file or folder with its default application (a folder: the file manager).
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
    // Shows a file or folder in the file manager, selected where the desktop allows.
    virtual Result<void> reveal(const std::filesystem::path& path) = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
};

// xdg-open, started without waiting and reaped.
class DesktopOpener final : public Opener {
public:
    Result<void> open_path(const std::filesystem::path& path) override;
    Result<void> reveal(const std::filesystem::path& path) override;
    Result<void> open_url(const std::string& url) override;
};

// Records what would be opened; the headless driver and tests use it.
class RecordingOpener final : public Opener {
public:
    Result<void> open_path(const std::filesystem::path& path) override;
    Result<void> reveal(const std::filesystem::path& path) override;
    Result<void> open_url(const std::string& url) override;
    std::vector<std::string> opened() const; // "open:PATH", "reveal:PATH", "url:URL"

private:
    mutable std::mutex m_mutex; // guards m_opened
    std::vector<std::string> m_opened;
};

} // namespace quarnel::platform
