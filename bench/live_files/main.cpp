// Exporting a 200 MB file from the simulated device, against reading the
// same file over the same conduit without writing it anywhere, and against
// that read plus one plain write and fsync of the same bytes (what no export
// that makes its file durable can beat): what the temporary file, its flush
// to disk and the rename cost on top of the transfer itself. All run in this
// process, alternately, against one simulator; the figures are the best of a
// few rounds each. Then the export as the page calls it: export_live_file in
// a process of its own (quarnel-invoke, its save dialog answered with the
// destination; the pairing check, the transfer, the flush and the rename),
// against the same read ("command" row).
//
//   build/bin/bench_live_files [ROUNDS]
#include "backup/files/live_files.h"
#include "bench_target.h"
#include "device/afc/afc_client.h"
#include "device/transport/usbmux_client.h"
#include "devicesim.h"
#include "temp_home.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* udid = "00008110-000B000000000001";
// The temporary file, its flush and the rename may at most double the time
// of the bare transfer.
constexpr double target_ratio = 2.0;
// Against the read plus one fsync of the same bytes, the flush must overlap
// the transfer.
constexpr double durable_target_ratio = 1.2;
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

// The bytes of the file written to `path` from memory in the export's chunk
// size and flushed once: the disk's share of a durable export.
std::uint64_t write_and_flush(const fs::path& path)
{
    std::vector<char> chunk(1 << 20, 'x');
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die(std::string("open: ") + std::strerror(errno));
    std::uint64_t written = 0;
    while (written < file_size) {
        auto got = ::write(fd, chunk.data(), chunk.size());
        if (got <= 0) die(std::string("write: ") + std::strerror(errno));
        written += static_cast<std::uint64_t>(got);
    }
    if (::fsync(fd) != 0) die(std::string("fsync: ") + std::strerror(errno));
    ::close(fd);
    return written;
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
    double best_flush = 1e9;
    fs::path flushed = home.downloads() / "flushed.bin";
    for (int round = 0; round < rounds; ++round) {
        best_read = std::min(best_read, seconds_of(read_over_afc));
        best_flush = std::min(best_flush, seconds_of([&] { return write_and_flush(flushed); }));
        fs::remove(flushed);
        best_export = std::min(best_export, seconds_of([&] { return export_to(destination); }));
        fs::remove(destination);
        sim.clear_log(); // the simulator logs every request; keep its memory flat
    }
    double megabytes = static_cast<double>(file_size) / (1024.0 * 1024.0);
    std::printf("file: %.0f MiB, best of %d rounds\n", megabytes, rounds);
    std::printf("AFC read only (reference): %.3f s  %.1f MiB/s\n", best_read, megabytes / best_read);
    std::printf("export_live_file transfer: %.3f s  %.1f MiB/s\n", best_export, megabytes / best_export);
    std::printf("write + one fsync of the bytes: %.3f s\n", best_flush);
    std::printf(
        "export / reference: %s\n", qt::ratio_against_target(best_export / best_read, target_ratio).c_str());
    std::printf("export / (read + write and fsync): %s\n",
        qt::ratio_against_target(best_export / (best_read + best_flush), durable_target_ratio).c_str());

    // The save dialog answers the destination; nothing else is read on stdin.
    auto dialogs = home.root() / "dialogs.txt";
    auto no_input = home.root() / "no-input.txt";
    qt::write_file(no_input, "");
    double best_command = 1e9;
    for (int round = 0; round < rounds; ++round) {
        qt::write_file(dialogs, destination.string() + "\n");
        nlohmann::json payload = { { "deviceUdid", udid }, { "network", false },
            { "fileId", std::string("live:") + live_path } };
        auto run = qt::measure_process({ qt::built_program("quarnel-invoke").string(), "--dialogs",
                                           dialogs.string(), "export_live_file", payload.dump() },
            no_input, home.root() / "export-answer.json");
        if (!run.ok || !run.head.starts_with("{\"ok\":")) die("export_live_file failed: " + run.head);
        if (fs::file_size(destination) != file_size) die("export_live_file wrote a short file");
        best_command = std::min(best_command, run.answer_seconds);
        fs::remove(destination);
        sim.clear_log();
    }
    std::printf("command: export_live_file (its own process): %.3f s  %.1f MiB/s\n", best_command,
        megabytes / best_command);
    std::printf("command / reference: %s\n",
        qt::ratio_against_target(best_command / best_read, target_ratio).c_str());
    std::printf("command / (read + write and fsync): %s\n",
        qt::ratio_against_target(best_command / (best_read + best_flush), durable_target_ratio).c_str());
    std::printf("the machine is shared with other work: figures vary between runs\n");
    return 0;
}
