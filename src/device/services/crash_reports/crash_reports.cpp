/*
 * Fetches a device's crash reports into a local folder of its own and serves the page from that
 * folder. get_device_crash_reports prepares the folder, has the device move its reports, copies
 * them over AFC and then lists what lies on disk. Since the copy step only logs its failures, the
 * list also works from earlier copies when the device is away. get_crash_report_content reads one
 * of those copies without contacting the device. The folder path that device_crash_dir computes is
 * what ties the two calls together.
 */
#include "device/services/crash_reports/crash_reports.h"

#include "core/log.h"
#include "core/utf8.h"
#include "device/afc/afc_client.h"
#include "device/services/private_files.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <utility>

namespace quarnel::device::services::crash_reports {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view log_target = "quarnel_lib::crash_reports";
// The underscore is not allowed in a UDID, so no device's folder can have this name.
constexpr std::string_view unassigned_folder = "_unassigned";
// A report's header is one short JSON line; a longer first line is no header.
constexpr std::size_t max_header_line_bytes = 64 << 10;

// `wait` limits the whole exchange, not each read: the stream's timeout is set anew to the time
// left, so bytes that trickle in can't prolong it.
Result<void> wait_for_ping(transport::DeviceStream& stream, std::chrono::milliseconds wait)
{
    // Devices send "ping", some with a NUL after it, once the move is done.
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string received;
    while (received.size() < 4) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return fail("the crash report mover did not answer in time");
        stream.set_timeout(left);
        std::array<std::byte, 8> buffer;
        // Asks only for the bytes still missing, which leaves a NUL after the ping unread. After
        // "pi", the next read takes at most 2 bytes.
        std::size_t count = QZ_TRY(stream.read(std::span(buffer.data(), 4 - received.size())));
        if (count == 0) return fail("the crash report mover closed without its ping");
        received.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    if (received != "ping") return fail("the crash report mover sent something else than its ping");
    return {};
}

// Asks the device to move its reports into the copy area and waits until it
// says it has: without the connection a device moves nothing.
Result<void> move_reports(std::uint32_t device_id, std::string_view udid, std::chrono::milliseconds wait)
{
    transport::PairRecord record = QZ_TRY(transport::read_pair_record(udid));
    auto session = QZ_TRY(transport::start_lockdown_session(
        device_id, std::move(record), std::nullopt, transport::lockdown_session_timeout));
    transport::ServiceInfo info = QZ_TRY(session.start_service(mover_service));
    // The connection takes whole seconds, so the wait is rounded up: 1500 ms becomes 2 s, and a
    // wait below one second does not become zero.
    auto connect_timeout = std::chrono::ceil<std::chrono::seconds>(wait);
    transport::DeviceStream stream
        = QZ_TRY(session.connect_service(info.port, info.enable_ssl, connect_timeout));
    // `stream` stays open until the ping has come or the wait has failed.
    return wait_for_ping(stream, wait);
}

// The size arrives as text. The whole of it must be a number that fits 64 bits; an empty value,
// "12a" or an overflow gives none, and copy_report then relies on its own count.
std::optional<std::uint64_t> reported_size(const afc::AfcFileInfo& info)
{
    auto found = info.find("st_size");
    if (found == info.end()) return std::nullopt;
    std::uint64_t size = 0;
    auto [end, error]
        = std::from_chars(found->second.data(), found->second.data() + found->second.size(), size);
    if (error != std::errc() || end != found->second.data() + found->second.size()) return std::nullopt;
    return size;
}

Result<void> copy_report(
    afc::AfcClient& client, const std::string& name, const fs::path& folder, std::uint64_t max_bytes)
{
    std::string path = "/" + name;
    auto info = QZ_TRY(afc::afc_get_file_info(client, path));
    // Turns an oversized report away before any of it is transferred.
    if (auto size = reported_size(info); size && *size > max_bytes)
        return fail(fmt::format("{} is larger than {} bytes", name, max_bytes));

    auto file = QZ_TRY(ReplacingFile::create(folder / name));
    std::uint64_t received = 0;
    QZ_TRY(afc::afc_read_file_to(client, path, [&](std::span<const std::byte> chunk) -> Result<void> {
        // Counts what really arrives, as the reported size may be missing or differ. The test
        // comes before the write, so no more than `max_bytes` reach the disk; a file of exactly
        // that size passes.
        received += chunk.size();
        if (received > max_bytes) return fail(fmt::format("{} is larger than {} bytes", name, max_bytes));
        return file.write(chunk);
    }));
    // Reached only once the whole report has been read and written, so a transfer that breaks off
    // never takes the report's name.
    return file.commit();
}

// The name comes from the device and is joined to the local folder, so a "/" or ".." in it could
// lead elsewhere.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The first line of a file, line feed included, or none when it cannot be
// read or is longer than a header can be.
std::optional<std::string> read_first_line(const fs::path& path)
{
    auto fd = platform::open_regular(path);
    if (!fd) return std::nullopt;
    std::string line;
    char buffer[4096];
    while (line.size() <= max_header_line_bytes) {
        auto count = platform::read_some(fd->get(), std::span(buffer));
        if (!count) return std::nullopt;
        // End of file without a line feed: the whole content is the first line. An empty file
        // gives an empty string, which is no JSON and leads to the fallback report.
        if (*count == 0) return line;
        std::string_view chunk(buffer, *count);
        if (auto end = chunk.find('\n'); end != std::string_view::npos) {
            line.append(chunk.substr(0, end + 1));
            return line;
        }
        line.append(chunk);
    }
    return std::nullopt;
}

CrashReport read_local_report(const fs::path& path, std::string_view name)
{
    auto status = platform::file_status(path);
    std::optional<CrashReport> report;
    // Text that isn't valid UTF-8 never reaches the parser; such a file is still listed, by its
    // name alone.
    if (auto line = read_first_line(path); line && core::is_valid_utf8(*line))
        report = parse_ips_header(*line, name);
    if (!report) report = fallback_crash_report(name);
    report->file_size_bytes = status ? status->size : 0;
    return std::move(*report);
}

Result<std::vector<CrashReport>> list_local_reports(const fs::path& folder)
{
    auto entries = platform::list_folder(folder);
    if (!entries) return platform::fail_os(entries.error(), "Günlük klasörü okunamadı: ");
    std::vector<CrashReport> reports;
    for (const auto& entry : *entries) {
        fs::path path = folder / entry.name;
        auto status = platform::file_status(path);
        // An entry that is gone by now or isn't a regular file is left out without failing the
        // list.
        if (!status || !status->is_regular()) continue;
        std::string name = core::path_to_utf8_lossy(path.filename());
        if (!is_crash_report_name(name)) continue;
        reports.push_back(read_local_report(path, name));
    }
    // Compares names as text, so "App-2024-02.ips" comes before "App-2024-01.ips".
    std::stable_sort(reports.begin(), reports.end(),
        [](const CrashReport& a, const CrashReport& b) { return a.filename > b.filename; });
    return reports;
}

// The final component of a path, as the page may send a whole path: none
// for "", ".", "..", a path ending in ".." or "/" alone.
std::optional<std::string> final_component(std::string_view filename)
{
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= filename.size()) {
        std::size_t end = std::min(filename.find('/', start), filename.size());
        std::string_view part = filename.substr(start, end - start);
        // Empty parts and "." are skipped, so "/a/b.ips", "b.ips/" and "b.ips/." all give "b.ips".
        // A ".." is kept as the last part, so that "a/.." is refused below instead of giving "a".
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

} // namespace

std::optional<fs::path> crash_reports_root()
{
    if (auto caches = platform::caches_dir()) return *caches / platform::product_name / "crashreports";
    // Without a cache folder, the user's private runtime folder: never a
    // shared temporary folder that anyone could prepare.
    if (auto runtime = platform::runtime_dir()) return *runtime / "Quarnel_crashreports";
    return std::nullopt;
}

Result<fs::path> device_crash_dir(const std::optional<std::string>& udid)
{
    auto root = crash_reports_root();
    std::string folder(unassigned_folder);
    // Only a missing or empty UDID falls back to "_unassigned"; one of blanks alone is trimmed to
    // nothing and fails. A bad UDID is reported ahead of a missing root.
    if (udid && !udid->empty()) folder = QZ_TRY(validate_device_udid(*udid));
    if (!root) return fail_as(ErrorCode::FileWriteFailed, "Hedef klasör oluşturulamadı: no cache folder");
    return *root / folder;
}

void copy_device_crash_reports(
    std::string_view udid, const fs::path& folder, const CrashFetchOptions& options)
{
    auto device_id = transport::find_device_id(udid);
    if (!device_id)
        return log::debug(log_target, "No device for crash reports: {}", device_id.error().text());
    // A failed move does not end the fetch: the copy area may still hold reports from an earlier
    // move.
    if (auto moved = move_reports(*device_id, udid, options.ping_wait); !moved)
        log::info(log_target, "Crash reports not moved: {}", moved.error().text());

    auto client = afc::open_service_connection(*device_id, udid, copy_service);
    if (!client) return log::info(log_target, "Crash report copy service: {}", client.error().text());
    copy_crash_reports_from(*client, folder, options);
}

void copy_crash_reports_from(afc::AfcClient& client, const fs::path& folder, const CrashFetchOptions& options)
{
    auto names = afc::afc_list_directory(client, "/");
    if (!names) return log::info(log_target, "Crash report listing: {}", names.error().text());
    for (const auto& name : *names) {
        if (!is_crash_report_name(name) || !is_plain_name(name)) continue;
        // One report that can't be copied is logged and the loop goes on with the next. Nothing is
        // skipped for being present locally; each fetch replaces the copy.
        if (auto copied = copy_report(client, name, folder, options.max_report_bytes); !copied)
            log::info(log_target, "Crash report {} not copied: {}", name, copied.error().text());
    }
}

Result<std::vector<CrashReport>> get_device_crash_reports(
    const std::optional<std::string>& udid, const CrashFetchOptions& options)
{
    fs::path folder = QZ_TRY(device_crash_dir(udid));
    // Two levels up lies the folder that holds the reports root, which is made in the ordinary
    // way; only the root and the device's folder below it are made private.
    if (auto made = platform::make_folders(folder.parent_path().parent_path()); !made)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, made.error(), "Hedef klasör oluşturulamadı: ");
    // Parent first, as the device's folder is created inside it.
    for (const fs::path& private_folder : { folder.parent_path(), folder })
        if (auto made = make_private_folder(private_folder); !made)
            return fail_as(ErrorCode::FileWriteFailed,
                fmt::format("Hedef klasör oluşturulamadı: {}", made.error().text()));

    // The device is asked by the trimmed UDID that names its folder.
    if (udid) copy_device_crash_reports(udid->empty() ? *udid : folder.filename().string(), folder, options);
    return list_local_reports(folder);
}

Result<std::string> get_crash_report_content(
    std::string_view filename, const std::optional<std::string>& udid, const CrashFetchOptions& options)
{
    fs::path folder = QZ_TRY(device_crash_dir(udid));
    // Whatever path the page sends, only its last part is used, so the lookup stays directly
    // inside the device's folder.
    auto name = final_component(filename);
    if (!name) return fail("Geçersiz dosya adı");
    fs::path path = folder / *name;
    // A folder that was never created ends here too, with the same text as a missing file.
    if (auto status = platform::file_status(path); !status || !status->is_regular())
        return fail("Hata raporu dosyası bulunamadı");
    // The limit for copying also bounds how much is read into memory.
    auto text = platform::read_regular(path, options.max_report_bytes);
    if (!text) return platform::fail_os(text.error(), "Rapor okunamadı: ");
    if (!core::is_valid_utf8(*text)) return fail("Rapor okunamadı: stream did not contain valid UTF-8");
    return std::move(*text);
}

} // namespace quarnel::device::services::crash_reports
