// Pairing with its surroundings passed in, for tests: the cache, the
// pair-record check, the located tool and its time limit.
#pragma once

#include "device/pairing/pairing.h"
#include "device/transport/usbmux_client.h"
#include "platform/process.h"

#include <functional>
#include <optional>

namespace quarnel::device::pairing::detail {

struct PairingContext {
    PairedDeviceCache& cache;
    // usbmuxd's answer about the pair record, or why there is none.
    std::function<Result<transport::PairRecordAnswer>(std::string_view udid)> ask_pair_record;
    // Finds the tool: its command, or the lookup's KQZ::HELPER_TOOL_MISSING text.
    std::function<Result<platform::ChildCommand>()> locate_tool;
    std::chrono::milliseconds time_limit = pairing_tool_time_limit;
    PairAttemptObserver on_pair_attempt;
};

Result<void> ensure_paired(std::string_view udid, DeviceLink link, const PairingContext& context);

Result<PairingToolResult> run_idevicepair(const platform::ChildCommand& tool, std::string_view udid,
    DeviceLink link, PairingStep step, std::chrono::milliseconds time_limit);

// Whether the tool lists a network option in its help; asked once per tool
// path for the life of the process.
bool pairing_tool_has_network_option(const platform::ChildCommand& tool);

// The coded error for a failed "pair" run, from the tool's text (standard
// output followed by standard error).
CommandError classify_pairing_failure(std::string_view tool_text);

} // namespace quarnel::device::pairing::detail
