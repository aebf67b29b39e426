/*
 * Sends single requests to a device's diagnostics relay and judges the answers by their "Status".
 * Both public calls first confirm the pairing when a UDID is given, then resolve the device and
 * open a fresh stream. They differ in how they treat failure: a diagnostics query that fails after
 * pairing falls back to a text summary built from the device's details, while a power request
 * reports the failure with its verb in front. The pairing cache is the caller's and is the only
 * state handed in from outside.
 */
#include "device/services/diagnostics/relay_commands.h"

#include "core/byte_counts.h"
#include "core/plist.h"
#include "core/utf8.h"
#include "core/wait_limits.h"
#include "device/info/device_watcher.h"
#include "device/info/diagnostics_relay.h"
#include "device/pairing/pairing.h"
#include "device/services/diagnostics/target_device.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/plist_framing.h"

#include <algorithm>
#include <fmt/format.h>

namespace quarnel::device::services::diagnostics {

namespace {

// Matched exactly and case-sensitively: "WiFi" is sent to the relay, "wifi" goes straight to the
// summary.
constexpr std::string_view diagnostics_types[] = { "All", "WiFi", "GasGauge", "NAND", "HDMI" };

// The verb is what callers and error texts see; the request is the word sent to the relay.
struct PowerNames {
    std::string_view verb;
    std::string_view request;
};

constexpr PowerNames power_names(PowerRequest request)
{
    switch (request) {
    case PowerRequest::Sleep:
        return { "sleep", "Sleep" };
    case PowerRequest::Shutdown:
        return { "shutdown", "Shutdown" };
    case PowerRequest::Restart:
        return { "restart", "Restart" };
    }
    // Reached only by a value outside the enumeration, which gives two empty names.
    return {};
}

// Without a UDID there is nothing to pair by name, so this succeeds without touching the cache.
// The link is worked out from the UDID's own text, not from a device listing.
Result<void> pair_if_named(pairing::PairedDeviceCache& cache, const std::optional<std::string>& udid)
{
    if (!udid || udid->empty()) return {};
    auto link = pairing::is_network_device(*udid) ? pairing::DeviceLink::Network : pairing::DeviceLink::Usb;
    return pairing::ensure_paired(cache, *udid, link);
}

// The relay's answer, when it says it succeeded.
Result<core::PlistValue> successful_reply(const core::PlistValue& reply)
{
    // Success needs the exact text "Success". Otherwise the "Error" text is preferred over the
    // status: a status of "Failure" with no error gives "the device answered Failure", and a reply
    // with neither gives "the device answered without a status".
    const std::string* status = core::dict_string(reply, "Status");
    if (status && *status == "Success") return reply;
    if (const std::string* error = core::dict_string(reply, "Error"))
        return fail(fmt::format("the device answered {}", *error));
    return fail(fmt::format("the device answered {}", status ? *status : "without a status"));
}

// Gives the complete reply as XML, status included, not just the part that belongs to the type
// asked for. A refusal by the device and a reply that cannot be encoded both come back as errors,
// which get_device_diagnostics answers with the summary.
Result<std::string> query_diagnostics_relay(const TargetDevice& device, std::string_view type)
{
    auto stream = QZ_TRY(transport::open_service_stream(device.device_id, device.udid,
        info::DiagnosticsRelay::service_name, core::wait_limit(transport::lockdown_session_timeout),
        core::wait_limit(diagnostics_query_timeout)));
    info::DiagnosticsRelay relay(std::move(stream));
    core::PlistDict request;
    request.set("Request", type);
    auto reply = QZ_TRY(successful_reply(QZ_TRY(relay.request(request))));
    auto xml = core::encode_plist_xml(reply);
    if (!xml) return fail(fmt::format("Plist serialization: {}", xml.error().text()));
    return std::move(*xml);
}

// Builds one "Key: value" line per detail. The lines in the first list and the last three are
// present even when the device gave no value: missing text is left blank, a missing battery level
// reads 0% and a missing charging state reads false. Battery health, cycle count and disk sizes
// are left out instead, so their absence means unknown.
std::string summary_of(const info::DeviceRecord& record)
{
    auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    std::vector<std::string> lines {
        fmt::format("DeviceName: {}", text(record.name)),
        fmt::format("ProductType: {}", text(record.product_type)),
        fmt::format("ProductVersion: {}", text(record.product_version)),
        fmt::format("HardwareModel: {}", text(record.hardware_model)),
        fmt::format("CPUArchitecture: {}", text(record.cpu_architecture)),
        fmt::format("BatteryCurrentCapacity: {}%", record.battery_level.value_or(0)),
        fmt::format("BatteryIsCharging: {}", record.is_charging.value_or(false)),
    };
    if (record.battery_health_percentage)
        lines.push_back(fmt::format("BatteryHealthPercentage: {}%", *record.battery_health_percentage));
    if (record.battery_cycle_count)
        lines.push_back(fmt::format("BatteryCycleCount: {}", *record.battery_cycle_count));
    if (record.total_disk_bytes)
        lines.push_back(fmt::format("TotalDiskCapacity: {} bytes ({})", *record.total_disk_bytes,
            core::format_size(*record.total_disk_bytes)));
    if (record.free_disk_bytes)
        lines.push_back(fmt::format("TotalDataAvailable: {} bytes ({})", *record.free_disk_bytes,
            core::format_size(*record.free_disk_bytes)));
    lines.push_back(fmt::format("WiFiAddress: {}", text(record.wifi_address)));
    lines.push_back(fmt::format("BluetoothAddress: {}", text(record.bluetooth_address)));
    lines.push_back(fmt::format("ConnectionType: {}", record.connection_type));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Result<DeviceDiagnostics> diagnostics_summary(const std::optional<std::string>& udid)
{
    auto records = info::list_devices_with_details();
    // With no UDID this stays at the first record. When there are no records, begin() equals
    // end(), so the one check below covers both an empty list and a UDID that matched nothing.
    auto found = records.begin();
    if (udid && !udid->empty())
        found = std::find_if(records.begin(), records.end(),
            [&](const info::DeviceRecord& record) { return record.serial_number == *udid; });
    if (found == records.end())
        return fail("Tanı alınacak bağlı cihaz bulunamadı / No connected device found for diagnostics");
    return DeviceDiagnostics { summary_of(*found), "success (in-process lockdown)" };
}

} // namespace

Json to_json(const DeviceDiagnostics& diagnostics)
{
    return Json { { "rawOutput", diagnostics.raw_output }, { "status", diagnostics.status } };
}

Result<DeviceDiagnostics> get_device_diagnostics(pairing::PairedDeviceCache& pairing,
    const std::optional<std::string>& udid, const std::optional<std::string>& diag_type)
{
    // A pairing failure ends the call here; it is the one failure before the summary that is not
    // replaced by it.
    QZ_TRY_VOID(pair_if_named(pairing, udid));
    std::string type = diag_type.value_or("All");
    // Only the queries: any other request name would be sent to the relay as
    // a command, and "Restart" is one.
    bool known = std::find(std::begin(diagnostics_types), std::end(diagnostics_types), type)
        != std::end(diagnostics_types);
    if (known) {
        auto device = find_target_device(udid.value_or(""));
        // A device that could not be found is turned into a failed query, so both kinds of failure
        // take the same way to the summary and their texts are dropped.
        auto reply
            = device ? query_diagnostics_relay(*device, type) : Result<std::string>(fail(device.error()));
        // A reply of nothing but white space counts as no answer and also leads to the summary.
        if (reply && !core::trim_white_space(*reply).empty())
            return DeviceDiagnostics { std::move(*reply), "success (native diagnostics_relay)" };
    }
    return diagnostics_summary(udid);
}

Result<std::string> send_power_request(
    pairing::PairedDeviceCache& pairing, const std::optional<std::string>& udid, PowerRequest request)
{
    QZ_TRY_VOID(pair_if_named(pairing, udid));
    PowerNames names = power_names(request);
    // Puts the verb before the cause and sets the error code, for example "restart: the device
    // answered Failure". Pairing errors return before this and keep their own code.
    auto failed = [&](const CommandError& error) {
        return fail(ErrorCode::DeviceCommandFailed, fmt::format("{}: {}", names.verb, error.text()));
    };
    auto device = find_target_device(udid.value_or(""));
    if (!device) return failed(device.error());
    auto stream = transport::open_service_stream(device->device_id, device->udid,
        info::DiagnosticsRelay::service_name, core::wait_limit(transport::lockdown_session_timeout),
        core::wait_limit(power_request_timeout));
    if (!stream) return failed(stream.error());
    core::PlistDict message;
    message.set("Request", names.request);
    // A failed send is still an error: unlike silence after a completed send, it gives no ground
    // to assume that the device has the request.
    if (auto sent = transport::lockdown_send(*stream, message); !sent) return failed(sent.error());
    // A device that restarts or shuts down may go before it answers.
    auto reply = transport::lockdown_receive(*stream);
    if (!reply) return std::string(names.verb);
    // Once a reply has arrived its status counts, so an explicit refusal is an error even though
    // silence is not.
    if (auto accepted = successful_reply(*reply); !accepted) return failed(accepted.error());
    return std::string(names.verb);
}

} // namespace quarnel::device::services::diagnostics
