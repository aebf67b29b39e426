// The crash report copy service as the fetch reads it: the root's listing
// (the names the device gives), each report's attributes and its content,
// copied into a folder of this run. Afterwards the folder holds only crash
// report names, plain ones, and no temporary file of the copy.
#include "device/afc/afc_client.h"
#include "device/services/crash_reports/crash_reports.h"
#include "fuzz_input.h"
#include "temporary_folder.h"

#include <cstdlib>
#include <filesystem>

using namespace quarnel;
using namespace quarnel::device;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quarnel::testing::TemporaryFolder run_folder("fuzz-crash");
    const fs::path& folder = run_folder.path();
    afc::AfcClient client(fuzz::replay_stream(fuzz::bytes_of(data, size)));
    services::crash_reports::CrashFetchOptions options;
    options.max_report_bytes = 4096;
    services::crash_reports::copy_crash_reports_from(client, folder, options);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        if (!services::crash_reports::is_crash_report_name(name)) std::abort();
        if (entry.file_size() > options.max_report_bytes) std::abort();
        fs::remove(entry.path(), error);
    }
    return 0;
}
