// Exporting a 200 MB file from the simulated device, against reading the
// same file over the same conduit without writing it anywhere: what the
// temporary file, its flush to disk and the rename cost on top of the
// transfer itself. Both sides run in this process, alternately, against one
// simulator; the figures are the best of a few rounds each.
//
//   build/bin/bench_live_files [ROUNDS]
#include "backup/files/live_files.h"
#include "bench_target.h"
#include "device/afc/afc_client.h"
#include "device/transport/usbmux_client.h"
#include "devicesim.h"
#include "temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* udid = "00008110-000B000000000001";
// The temporary file, its flush and the rename may at most double the time
// of the bare transfer.
constexpr double target_ratio = 2.0;
constexpr const char* live_path = "DCIM/100APPLE/IMG_0002.MOV";
constexpr std::uint64_t file_size = 200ull * 1024 * 1024;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_live_files: %s\n", what.c_str());
    std::exit(1);
}

// The reference: the conduit opened as an export opens it, the file read in
// the same requests, each chunk only counted.
std::uint64_t read_over_afc()
{
    auto device_id = device::transport::find_device_id(udid);
    if (!device_id) die(device_id.error().text());
    auto client
        = device::afc::open_service_connection(*device_id, udid, device::afc::AfcClient::service_name);
    if (!client) die(client.error().text());
    auto info = device::afc::afc_get_file_info(*client, live_path);
    if (!info) die(info.error().text());
    auto read = device::afc::afc_read_file_to(
        *client, live_path, [](std::span<const std::byte>) -> Result<void> { return {}; });
    if (!read) die(read.error().text());
    return *read;
}

std::uint64_t export_to(const fs::path& destination)
{
    auto written = backup::files::download_live_file(udid, live_path, destination);
    if (!written) die(written.error().text());
    return *written;
}

double seconds_of(const std::function<std::uint64_t()>& run)
{
    auto start = Clock::now();
    std::uint64_t bytes = run();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (bytes != file_size) die("short transfer: " + std::to_string(bytes) + " bytes");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qt::TempHome home;
    // Generated content: the simulator makes each chunk as it is read, so the
    // file is never held in its configuration or its memory.
    nlohmann::json files = { { live_path, { { "size", file_size } } } };
    auto sim = qt::DeviceSim::start(home.root() / "sim",
        { { "devices", nlohmann::json::array({ { { "udid", udid }, { "files", files } } }) } });
    home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());
    fs::path destination = home.downloads() / "IMG_0002.MOV";
    fs::create_directories(destination.parent_path());

    double best_read = 1e9;
    double best_export = 1e9;
    for (int round = 0; round < rounds; ++round) {
        best_read = std::min(best_read, seconds_of(read_over_afc));
        best_export = std::min(best_export, seconds_of([&] { return export_to(destination); }));
        sim.clear_log(); // the simulator logs every request; keep its memory flat
    }
    double megabytes = static_cast<double>(file_size) / (1024.0 * 1024.0);
    std::printf("file: %.0f MiB, best of %d rounds\n", megabytes, rounds);
    std::printf("AFC read only (reference): %.3f s  %.1f MiB/s\n", best_read, megabytes / best_read);
    std::printf("export_live_file transfer: %.3f s  %.1f MiB/s\n", best_export, megabytes / best_export);
    std::printf(
        "export / reference: %s\n", qt::ratio_against_target(best_export / best_read, target_ratio).c_str());
    return 0;
}
