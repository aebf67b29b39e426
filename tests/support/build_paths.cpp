/*
 * Hands the paths configured by the build to the tests as values.
 */
#include "build_paths.h"

#if !defined(QUARNEL_SOURCE_DIR) || !defined(QUARNEL_TEST_BIN_DIR) || !defined(QUARNEL_PYTHON)
#error "the build must define QUARNEL_SOURCE_DIR, QUARNEL_TEST_BIN_DIR and QUARNEL_PYTHON for this file"
#endif

namespace quarnel::testing {

const std::filesystem::path& source_dir()
{
    // Built at the first call, so initialisers of static objects in other source files can use it
    // too.
    static const std::filesystem::path path(QUARNEL_SOURCE_DIR);
    return path;
}

const std::filesystem::path& test_bin_dir()
{
    static const std::filesystem::path path(QUARNEL_TEST_BIN_DIR);
    return path;
}

const char* python_program()
{
    return QUARNEL_PYTHON;
}

std::filesystem::path python_cache_dir()
{
    return test_bin_dir() / "pycache";
}

} // namespace quarnel::testing
