/*
 * Turns a started packet-capture stream into one pcap result held in memory. Control runs from the
 * consent check through the device lookup and service connection into a single loop. Each pass
 * reads one length-prefixed message, decodes it as a property list, parses the record inside,
 * filters it by process name and gives it to the pcap writer. The writer, the counts and the
 * result are local to the call, so a stream failure ends the loop but still returns what was
 * gathered.
 */
#include "device/services/capture/pcap_capture.h"

#include "core/ascii_text.h"
#include "core/base64.h"
#include "core/bytes.h"
#include "core/plist.h"
#include "core/utf8.h"
#include "device/services/capture/pcap_format.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <map>

namespace quarnel::device::services::capture {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t packet_ceiling = 5'000;
constexpr std::uint64_t byte_ceiling = 64u << 20;
constexpr std::uint64_t seconds_ceiling = 60;
// Bounds the buffer allocated from a length that arrives over the stream: 1,048,576 bytes.
constexpr std::uint32_t max_message_length = 1u << 20;
constexpr auto service_timeout = 3s;
constexpr auto longest_wait = 1s;
constexpr std::string_view unnamed_process = "(kernel/unknown)";

std::span<std::byte> bytes_of(std::vector<std::byte>& buffer)
{
    return { buffer.data(), buffer.size() };
}

// One message of the service, or none when `wait` passed before its first
// byte. Once the first byte is there, the rest may take the service's own
// time-out for each read.
Result<std::optional<std::vector<std::byte>>> read_pcapd_frame(
    transport::DeviceStream& stream, std::chrono::milliseconds wait)
{
    // The first byte is read alone so that a quiet stream can be told from a message cut in the
    // middle. Only before that byte is a time-out normal; later, giving up would leave the stream
    // inside a message and the next read would take payload for a length.
    std::array<std::byte, 4> length_bytes {};
    auto first = stream.read_within(std::span(length_bytes).first(1), wait);
    if (!first) return fail(fmt::format("pcapd read error: {}", first.error().text()));
    if (!*first) return std::optional<std::vector<std::byte>> {};
    if (**first == 0) return fail("pcapd closed the connection");
    auto rest = stream.read_exact(std::span(length_bytes).subspan(1));
    if (!rest) return fail(fmt::format("pcapd length read error: {}", rest.error().text()));
    // Big-endian, so the bytes 00 00 01 2c announce a payload of 300 bytes. Both range checks
    // below must stay ahead of the allocation.
    std::uint32_t length = core::load_be32(length_bytes.data());
    if (length == 0) return fail("Lockdown payload length cannot be zero");
    if (length > max_message_length)
        return fail(
            fmt::format("Lockdown payload length {} exceeds limit of {} bytes", length, max_message_length));
    std::vector<std::byte> payload(length);
    auto body = stream.read_exact(bytes_of(payload));
    if (!body) return fail(fmt::format("pcapd payload read error: {}", body.error().text()));
    return std::optional(std::move(payload));
}

std::vector<ProcessPacketCount> sorted_counts(const std::map<std::string, std::uint64_t>& counts)
{
    std::vector<ProcessPacketCount> list;
    for (const auto& [process, count] : counts)
        list.push_back({ process, count });
    // The map gave them in byte order of the names; the stable sort keeps
    // that order among equal counts.
    std::stable_sort(list.begin(), list.end(), [](const ProcessPacketCount& a, const ProcessPacketCount& b) {
        // With mDNS 2, Safari 7 and apsd 2, the result is Safari, apsd, mDNS.
        return a.packet_count > b.packet_count;
    });
    return list;
}

// Rounds up, so that a remainder below a millisecond does not become a zero wait: 0.4 ms gives 1
// ms, 250 ms stays, 2.5 s gives 1 s. The floor of 1 ms covers a remainder of zero or less.
std::chrono::milliseconds next_wait(Clock::duration remaining)
{
    auto wait
        = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(remaining, longest_wait));
    return std::max(wait, std::chrono::milliseconds(1));
}

} // namespace

CaptureLimits CaptureLimits::from(std::optional<std::uint64_t> max_packets,
    std::optional<std::uint64_t> max_bytes, std::optional<std::uint64_t> duration_secs)
{
    CaptureLimits limits;
    if (max_packets) limits.max_packets = std::min(*max_packets, packet_ceiling);
    if (max_bytes) limits.max_bytes = std::min(*max_bytes, byte_ceiling);
    // The ceiling is applied before the conversion, because the signed count of
    // std::chrono::seconds cannot hold the largest unsigned 64-bit values.
    if (duration_secs) limits.duration = std::chrono::seconds(std::min(*duration_secs, seconds_ceiling));
    return limits;
}

ProcessFilter::ProcessFilter(const std::optional<std::string>& text)
{
    if (!text) return;
    std::string_view trimmed = core::trim_white_space(*text);
    // Lower-cased once here, so passes() has only the process name left to convert. " Safari " is
    // stored as "safari"; a blank text leaves the needle absent.
    if (!trimmed.empty()) m_needle = core::ascii_lower(trimmed);
}

bool ProcessFilter::passes(std::string_view process) const
{
    // A packet without a process name is tested as an empty string. The label "(kernel/unknown)"
    // is put on later, when counting, so a filter of "kernel" does not match such packets.
    return !m_needle || core::ascii_lower(process).find(*m_needle) != std::string::npos;
}

Json to_json(const PcapCaptureResult& result)
{
    Json processes = Json::array();
    for (const auto& entry : result.processes)
        processes.push_back(Json { { "process", entry.process }, { "packetCount", entry.packet_count } });
    return Json {
        { "packetCount", result.packet_count },
        { "skippedCount", result.skipped_count },
        { "processes", std::move(processes) },
        { "pcapBase64", core::base64_encode(result.pcap) },
        { "truncated", result.truncated },
        { "endedEarly", result.end_reason.has_value() },
        { "endReason", result.end_reason ? Json(*result.end_reason) : Json(nullptr) },
    };
}

PcapCaptureResult capture_packets(
    transport::DeviceStream& stream, const CaptureLimits& limits, const ProcessFilter& filter)
{
    PcapWriter writer;
    PcapCaptureResult result;
    std::map<std::string, std::uint64_t> counts;
    // Fixed once for the whole capture, on a clock that is never set back. With a duration of 0
    // the first test in the loop already ends it, and the result holds just the 24-byte global
    // header.
    const auto deadline = Clock::now() + limits.duration;
    while (result.packet_count < limits.max_packets && !result.truncated) {
        auto now = Clock::now();
        if (now >= deadline) break;
        auto message = read_pcapd_frame(stream, next_wait(deadline - now));
        if (!message) {
            result.end_reason = std::move(message).error().text();
            break;
        }
        // No message came within the wait; go round again to test the deadline.
        if (!*message) continue;
        // The payload has been read in full by now, so a message that fails to decode or parse can
        // be skipped and the stream still stands at the next length.
        auto root = core::decode_plist(std::span<const std::byte>(**message));
        const core::PlistData* record = root ? root->as_data() : nullptr;
        auto packet = record ? parse_pcapd_packet(*record) : std::nullopt;
        if (!packet) {
            ++result.skipped_count;
            continue;
        }
        // Packets the filter rejects count neither as written nor as skipped, and do not use up
        // the packet limit.
        if (!filter.passes(packet->process)) continue;
        // Tested before appending, so the data does not grow past the limit. With a limit of 200,
        // a first frame of 100 bytes gives 24 + 16 + 100 = 140 and fits; a second one would make
        // 256, so it is dropped and the capture ends.
        if (writer.size() + PcapWriter::added_size(*packet) > limits.max_bytes) {
            result.truncated = true;
            break;
        }
        writer.append(*packet);
        ++counts[packet->process.empty() ? std::string(unnamed_process) : packet->process];
        ++result.packet_count;
        // A limit met exactly also counts as truncated, though the packet just written is kept:
        // 140 bytes under a limit of 140 end the loop here.
        if (writer.size() >= limits.max_bytes) result.truncated = true;
    }
    result.processes = sorted_counts(counts);
    result.pcap = writer.bytes();
    return result;
}

Result<PcapCaptureResult> capture_network_traffic(consent::CaptureConsentStore& consents,
    std::string_view udid, const CaptureLimits& limits, const ProcessFilter& filter)
{
    // Comes first, so that without consent no device is looked up and no service opened.
    QZ_TRY_VOID(consents.check(consent::ConsentKind::Pcap, consent::ConsentClock::now()));
    std::uint32_t device_id = QZ_TRY(transport::find_device_id(udid));
    auto stream = QZ_TRY(transport::open_service_stream(
        device_id, udid, pcapd_service, transport::lockdown_session_timeout, service_timeout));
    return capture_packets(stream, limits, filter);
}

} // namespace quarnel::device::services::capture
