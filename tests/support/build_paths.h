#pragma once

#include <filesystem>

namespace quarnel::testing {

// Where this build's sources, test programs and Python are, fixed when the
// build was configured. Only build_paths.cpp sees the configured values, so
// the other test objects compile the same in every checkout and ccache
// shares them.
[[nodiscard]] const std::filesystem::path& source_dir();
[[nodiscard]] const std::filesystem::path& test_bin_dir();
[[nodiscard]] const char* python_program();
// Where the fixtures' Python programs keep their byte code (-X pycache_prefix):
// in the build folder, never beside their sources.
[[nodiscard]] std::filesystem::path python_cache_dir();

} // namespace quarnel::testing
