// A network capture: a bounded sample of a device's traffic read from its
// packet-capture service ("com.apple.pcapd") into pcap data held in memory,
// with packet counts per process. Nothing is written to disk here.
//
// Each capture opens its own connection and closes it before it returns; no
// state is kept between captures, and captures may run at the same time.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "device/services/consent/capture_consent.h"
#include "device/transport/device_stream.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::capture {

inline constexpr std::string_view pcapd_service = "com.apple.pcapd";

// What bounds a capture. Absent values take the defaults; larger ones are
// lowered to the ceilings (100 / 5,000 packets, 32 / 64 MiB of pcap data with
// its headers, 10 / 60 seconds); 0 is allowed for each.
struct CaptureLimits {
    std::uint64_t max_packets = 100;
    std::uint64_t max_bytes = 32u << 20;
    std::chrono::seconds duration { 10 };

    static CaptureLimits from(std::optional<std::uint64_t> max_packets,
        std::optional<std::uint64_t> max_bytes, std::optional<std::uint64_t> duration_secs);
};

// Which packets a capture keeps: those whose process name contains the
// filter, both lower-cased by the ASCII rules. A filter that is empty once
// trimmed of white space keeps every packet.
class ProcessFilter {
public:
    explicit ProcessFilter(const std::optional<std::string>& text);
    bool passes(std::string_view process) const;

private:
    std::optional<std::string> m_needle;
};

struct ProcessPacketCount {
    std::string process; // "(kernel/unknown)" for packets that name no process
    std::uint64_t packet_count = 0;
};

struct PcapCaptureResult {
    std::uint64_t packet_count = 0; // packets written
    std::uint64_t skipped_count = 0; // messages that held no usable packet
    std::vector<ProcessPacketCount> processes; // most packets first, then by name
    std::vector<std::byte> pcap;
    bool truncated = false; // the byte limit ended the capture
    // Why the capture ended before its limits: the service failed or closed
    // in the middle. What was captured until then is kept.
    std::optional<std::string> end_reason;
};

// {"packetCount", "skippedCount", "processes": [{"process", "packetCount"}],
//  "pcapBase64", "truncated", "endedEarly", "endReason"} in this order.
Json to_json(const PcapCaptureResult& result);

// Reads packets from a started capture service until `limits` end the
// capture: the packets are written, the byte limit would be passed, the time
// is up (tested before each wait, which lasts at most a second), or the
// service fails or closes; the last sets `end_reason` ("pcapd read error:
// {}", "pcapd closed the connection", "pcapd length read error: {}",
// "Lockdown payload length cannot be zero", "Lockdown payload length {}
// exceeds limit of {} bytes", "pcapd payload read error: {}"). Once a
// message has begun, each of its reads may take 3 seconds. Blocking.
PcapCaptureResult capture_packets(
    transport::DeviceStream& stream, const CaptureLimits& limits, const ProcessFilter& filter);

// The whole command: the pcap consent (its text when missing), then the
// device's connection (the device link's texts when it fails), then
// capture_packets. Blocking for up to the duration and a message's reads; the
// blocking pool.
Result<PcapCaptureResult> capture_network_traffic(consent::CaptureConsentStore& consents,
    std::string_view udid, const CaptureLimits& limits, const ProcessFilter& filter);

} // namespace quarnel::device::services::capture
