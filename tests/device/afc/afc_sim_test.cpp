// The AFC client against the simulated device's file conduit.
#include "core/wait_limits.h"
#include "device/afc/afc_client.h"
#include "devicesim.h"
#include "link_test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace quarnel;
using namespace quarnel::device::afc;
namespace qt = quarnel::testing;
using json = nlohmann::json;

namespace {

// Ties the simulated device, the faults aimed at it and the connections opened to it together; all
// three must name the same device.
constexpr const char* udid = "00008110-00BB6666DDDD001E";

// The simulator's generated content: the byte at offset i is i % 251.
std::vector<std::byte> generated(std::size_t size)
{
    // The period of 251 does not divide the 65536-byte chunk: offset 65536 holds 25, not 0. A
    // chunk that is lost, repeated or out of place therefore shows in the comparison.
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>(i % 251);
    return bytes;
}

// Describes a single device. Keys in extra are merged into its top level and replace equal ones,
// so an extra "files" would displace the first argument.
json with_files(json files, json extra = json::object())
{
    json desc = { { "udid", udid }, { "files", std::move(files) } };
    desc.update(extra);
    return { { "devices", json::array({ desc }) } };
}

// Each call opens a connection of its own, so a test can keep a healthy client beside one opened
// after a fault was set.
AfcClient open_afc(qt::SimulatedUsbmuxd& usbmuxd)
{
    return QZ_MUST(open_service_connection(usbmuxd.device_id(udid), udid, AfcClient::service_name));
}

} // namespace

TEST(AfcClient, ReadsFilesByteForByteAtChunkBoundaries)
{
    // An empty file, one byte short of a chunk, exactly one chunk, and three full chunks with a
    // remainder of 3392 bytes.
    const std::size_t sizes[] = { 0, 65535, 65536, 200000 };
    json files = json::object();
    for (std::size_t size : sizes)
        files["Media/f" + std::to_string(size) + ".bin"] = { { "size", size } };
    qt::SimulatedUsbmuxd usbmuxd(with_files(files));
    AfcClient client = open_afc(usbmuxd);
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        // Drops the requests of the previous size, so that the first and last entries below are
        // this file's open and close.
        usbmuxd.sim().clear_log();
        std::string path = "/Media/f" + std::to_string(size) + ".bin";
        auto bytes = afc_read_file(client, path);
        ASSERT_TRUE(bytes) << bytes.error().text();
        // Compared as a bool, so a mismatch reports the length received instead of printing
        // elements of both vectors.
        EXPECT_TRUE(*bytes == generated(size)) << "got " << bytes->size() << " bytes";

        // Open (13) answered by 14, reads by handle (15) until an empty reply, one close.
        auto afc = qt::log_entries(usbmuxd.sim(), { { "channel", "afc" } });
        // Even an empty file takes an open, one read and a close.
        ASSERT_GE(afc.size(), 3u);
        EXPECT_EQ(afc.front()["operation"], 13);
        EXPECT_EQ(afc.front()["mode"], 1);
        EXPECT_EQ(afc.front()["path"], path);
        // The fixed header, the mode word, the path and its NUL. For "/Media/f0.bin" that is 40 +
        // 8 + 13 + 1 = 62.
        EXPECT_EQ(afc.front()["header_length"], 40 + 8 + path.size() + 1);
        EXPECT_EQ(afc.front()["reply_operation"], 14);
        EXPECT_EQ(afc.back()["operation"], 20);
        std::size_t reads = 0;
        for (const auto& entry : afc) {
            if (entry["operation"] != 15) continue;
            ++reads;
            // 40 fixed bytes, 8 for the handle and 8 for the length. The full chunk is asked for
            // each time, even when less remains.
            EXPECT_EQ(entry["header_length"], 56);
            EXPECT_EQ(entry["length"], 65536);
        }
        // Every chunk, short ones included, then the empty reply at the end.
        EXPECT_EQ(reads, (size + 65535) / 65536 + 1);
    }
}

TEST(AfcClient, StreamsToSinkAndGoesOnAfterShortChunks)
{
    // The device answers at most 1000 bytes a read: short chunks are not the end.
    qt::SimulatedUsbmuxd usbmuxd(with_files({ { "big.bin", { { "size", 5500 } } } },
        { { "services", { { "com.apple.afc", { { "max_read", 1000 } } } } } }));
    AfcClient client = open_afc(usbmuxd);
    std::vector<std::size_t> chunks;
    std::vector<std::byte> collected;
    auto total = afc_read_file_to(client, "big.bin", [&](std::span<const std::byte> chunk) -> Result<void> {
        chunks.push_back(chunk.size());
        collected.insert(collected.end(), chunk.begin(), chunk.end());
        return {};
    });
    ASSERT_TRUE(total) << total.error().text();
    EXPECT_EQ(*total, 5500u);
    // The sink sees the chunks as the device cut them, and the empty reply that ends the file is
    // not passed on to it.
    EXPECT_EQ(chunks, (std::vector<std::size_t> { 1000, 1000, 1000, 1000, 1000, 500 }));
    EXPECT_TRUE(collected == generated(5500));

    // A sink that fails ends the read, and its own error reaches the caller unchanged.
    auto refused = afc_read_file_to(
        client, "big.bin", [](std::span<const std::byte>) -> Result<void> { return fail("disk full"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "disk full");
    // The log was not cleared in between: one close belongs to the full read, the other to the
    // refused one.
    EXPECT_EQ(qt::log_entries(usbmuxd.sim(), { { "channel", "afc" }, { "operation", 20 } }).size(), 2u);
}

TEST(AfcClient, ErrorStatusInTheMiddleOfAReadFails)
{
    qt::SimulatedUsbmuxd usbmuxd(with_files({ { "DCIM/big.mov", { { "size", 200000 } } } }));
    // 70000 lies within the second 65536-byte chunk, so the error comes after data has already
    // arrived. The caller must then get the error and not the bytes read so far.
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "kind", "read_error" },
        { "udid", udid }, { "path", "DCIM/big.mov" }, { "after_bytes", 70000 }, { "status", 4 } });
    AfcClient client = open_afc(usbmuxd);
    auto bytes = afc_read_file(client, "/DCIM/big.mov");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text(), "AFC read failed for /DCIM/big.mov: status 4");
    // The handle is still closed, and the client stays usable.
    EXPECT_EQ(qt::log_entries(usbmuxd.sim(), { { "channel", "afc" }, { "operation", 20 } }).size(), 1u);
    auto names = afc_list_directory(client, "/DCIM");
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_EQ(*names, std::vector<std::string> { "big.mov" });
}

TEST(AfcClient, MissingPathsAreErrorsNotEmptyAnswers)
{
    // A directory is declared with its type, while a plain string stands for a file with that
    // content.
    qt::SimulatedUsbmuxd usbmuxd(with_files({ { "Books/", { { "type", "dir" } } }, { "a.txt", "hello" } }));
    AfcClient client = open_afc(usbmuxd);
    auto listing = afc_list_directory(client, "/Missing");
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().text(), "AFC list_directory error on /Missing");
    // Shows that the device did answer, with status 8; the error text carries the path but not the
    // code.
    auto missing = qt::log_entries(usbmuxd.sim(), { { "channel", "afc" }, { "operation", 3 } });
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]["status"], 8);

    // The error repeats the path as the caller wrote it, without the leading slash that
    // normalising adds.
    auto info = afc_get_file_info(client, "Missing/x");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), "AFC get_file_info error on Missing/x");
    auto file = afc_read_file(client, "/nope.jpg");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), "AFC open file failed for /nope.jpg");
    auto folder = afc_read_file(client, "/Books");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "AFC open file failed for /Books");

    // The counterpart to "/Missing": a folder that exists and holds nothing is a success with an
    // empty list.
    auto empty = afc_list_directory(client, "Books");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());
}

TEST(AfcClient, StatusAnswersAreNoneConnectionFailuresAreErrors)
{
    // The forms a walker uses: a status for one path is a value (that path is
    // skipped); a path the client refuses and a broken connection are failures.
    qt::SimulatedUsbmuxd usbmuxd(with_files({ { "Books/", { { "type", "dir" } } }, { "a.txt", "hello" } }));
    AfcClient client = open_afc(usbmuxd);
    // The answer has two layers: the outer result fails with the connection or a refused path, the
    // inner optional is empty when the device answered with a status. An empty folder fills both
    // layers, with an empty list.
    auto missing = afc_list_directory_of(client, "/Missing");
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_FALSE(missing->has_value());
    auto empty = afc_list_directory_of(client, "Books");
    ASSERT_TRUE(empty) << empty.error().text();
    ASSERT_TRUE(empty->has_value());
    EXPECT_TRUE((*empty)->empty());
    auto no_info = afc_file_info_of(client, "Missing/x");
    ASSERT_TRUE(no_info) << no_info.error().text();
    EXPECT_FALSE(no_info->has_value());
    auto info = afc_file_info_of(client, "a.txt");
    ASSERT_TRUE(info) << info.error().text();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((**info).at("st_size"), "5");
    EXPECT_FALSE(afc_list_directory_of(client, std::string("a\0b", 3)));

    // Set before the next connection opens, so that one is cut before its first reply byte. The
    // path is the one that gave an empty optional above, which shows that a lost connection is not
    // mistaken for a missing path.
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "kind", "close_after_bytes" },
        { "udid", udid }, { "service", "com.apple.afc" }, { "bytes", 0 } });
    AfcClient broken = open_afc(usbmuxd);
    auto cut = afc_list_directory_of(broken, "/Missing");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "AFC header read: unexpected end of stream");
}

TEST(AfcClient, FileInfoAndNormalisedPaths)
{
    qt::SimulatedUsbmuxd usbmuxd(with_files({ { "DCIM/100APPLE/IMG_0001.JPG", { { "size", 1234 } } } }));
    AfcClient client = open_afc(usbmuxd);
    auto info = afc_get_file_info(client, "DCIM//100APPLE/ IMG_0001.JPG ");
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->at("st_size"), "1234");
    EXPECT_EQ(info->at("st_ifmt"), "S_IFREG");
    auto folder = afc_get_file_info(client, "/DCIM");
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(folder->at("st_ifmt"), "S_IFDIR");

    auto bytes = afc_read_file(client, "./DCIM/100APPLE//IMG_0001.JPG");
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(bytes->size(), 1234u);
    // The simulator logs the path it received, so this shows that the normalised form went over
    // the wire.
    auto opens = qt::log_entries(usbmuxd.sim(), { { "channel", "afc" }, { "operation", 13 } });
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["path"], "/DCIM/100APPLE/IMG_0001.JPG");

    auto traversal = afc_read_file(client, "/DCIM/../private");
    ASSERT_FALSE(traversal);
    EXPECT_EQ(traversal.error().text(), "Path traversal (..) is strictly prohibited");

    // Packet numbers run 1, 2, ... over the client's life.
    std::vector<int> numbers;
    for (const auto& entry : qt::log_entries(usbmuxd.sim(), { { "channel", "afc" } }))
        numbers.push_back(entry["packet_number"].get<int>());
    // Without this check the loop below would pass on an empty log.
    ASSERT_FALSE(numbers.empty());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    // The refused traversal path took no number: the client's next number directly follows the
    // last request the device logged.
    EXPECT_EQ(client.next_packet_number(), numbers.size() + 1);
}

TEST(AfcClient, CrashReportServiceSpeaksTheSameProtocol)
{
    // The files sit under the service and not at the device's top level, so the listing of "/"
    // must come from the crash report service's own tree.
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices",
        { { { "udid", udid },
            { "services",
                { { "com.apple.crashreportcopymobile",
                    { { "files", { { "panic-full-2024.ips", "panic" } } } } } } } } } } });
    // Opened directly because open_afc is bound to the media service's name.
    auto client
        = open_service_connection(usbmuxd.device_id(udid), udid, AfcClient::crash_report_service_name);
    ASSERT_TRUE(client) << client.error().text();
    auto names = afc_list_directory(*client, "/");
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_EQ(*names, std::vector<std::string> { "panic-full-2024.ips" });
}

// A device that announces a payload of 60 MiB, sends 16 bytes of it and then
// nothing: the read ends at its time-out, having held only what arrived.
TEST(AfcClient, AnAnnouncedPayloadIsNotHeldBeforeItArrives)
{
    qt::SimulatedUsbmuxd usbmuxd(with_files({ { "DCIM/a.jpg", { { "size", 10 } } } }));
    // The healthy connection keeps the production wait, which a loaded
    // machine may need; only the hostile one's is shortened (a connection
    // takes its waits when it opens).
    AfcClient client = open_afc(usbmuxd);
    // Stays in force until the test ends, so the limit computed further down is scaled as well.
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    // 60 MiB is below the 64 MiB payload limit, so the header is accepted and the client goes on
    // to read the payload. A length above the limit would be refused at the header and never reach
    // the read under test.
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "kind", "hostile" },
        { "mode", "truncated" }, { "length", 60 << 20 }, { "sent", 16 }, { "then", "hang" }, { "udid", udid },
        { "service", AfcClient::service_name } });
    AfcClient hostile = open_afc(usbmuxd);
    // ru_maxrss is the peak of the whole process and does not fall again, so only its growth
    // across the call says anything; the first sample is taken right before it.
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    auto names = afc_list_directory(hostile, "/DCIM");
    auto elapsed = std::chrono::steady_clock::now() - start;
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(names);
    // The prefix shows that the header was accepted and that the wait ended in the payload.
    EXPECT_TRUE(names.error().text().starts_with("AFC payload read: ")) << names.error().text();
    // The bound is the shortened time-out plus five seconds of slack for a busy machine.
    EXPECT_LE(elapsed, core::wait_limit(AfcClient::connection_timeout) + std::chrono::seconds(5));
    // The peak resident size grew by far less than the announced length (in KiB).
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
    // The first connection, opened before the fault, still answers.
    auto listed = afc_list_directory(client, "/DCIM");
    ASSERT_TRUE(listed) << listed.error().text();
}
