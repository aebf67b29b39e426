// A private temporary folder that goes with everything in it when its owner
// does; as a function's static, one folder for the whole program, removed
// when the program exits. Header-only, on the standard library and POSIX
// alone, so that programs outside the test build (the fuzz targets) use it
// too.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarnel::testing {

class TemporaryFolder {
public:
    // Makes `parent`/`stem`-XXXXXX (mkdtemp: mode 0700, a name no one else
    // has); throws when it cannot.
    explicit TemporaryFolder(
        std::string_view stem, const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace quarnel::testing
