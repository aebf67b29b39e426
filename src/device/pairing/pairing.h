// Pairing: making sure that this computer and a device trust each other before
// anything talks to the device's services.
//
// `ensure_paired` answers at once for a device checked in the last minute,
// accepts a device whose pair record usbmuxd holds, and otherwise runs the
// pairing tool "idevicepair" (found like every helper tool), first to validate
// an existing pairing and then to pair, turning the tool's output into the
// coded errors that the page explains to the user.
//
// The pairing tool runs with an argument vector (never through a shell), under
// a time limit after which it is killed, and only for a UDID of the form a
// device uses. Debian's idevicepair has no network option; the tool's help is
// asked once per tool path, and a network pairing over a tool that lacks the
// option fails instead of silently pairing over USB.
#pragma once

#include "core/poison_mutex.h"
#include "core/result.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarnel::device::pairing {

// How the device is reached: the pairing tool needs to know.
enum class DeviceLink { Usb, Network };

// The application's record of devices whose pairing was confirmed, from UDID
// to the monotonic time of the last confirmation (the clock stops while the
// computer sleeps). Entries are added or refreshed, never removed. Guarded by
// its own mutex, held only for one lookup or one update; a poisoned mutex does
// not stop the cache from being used. Any thread.
class PairedDeviceCache {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = std::function<Clock::time_point()>;

    // How long a confirmation answers for.
    static constexpr std::chrono::seconds freshness { 60 };

    // `now` reads the clock; tests pass their own.
    explicit PairedDeviceCache(NowFunction now = &Clock::now);

    // True when `udid` was confirmed less than 60 s ago, or when the clock
    // reads earlier than its entry.
    bool is_fresh(std::string_view udid) const;
    // Sets the entry of `udid` to now, adding or replacing it.
    void remember(std::string_view udid);

private:
    NowFunction m_now;
    mutable core::PoisonMutex m_mutex; // guards m_confirmed
    std::unordered_map<std::string, Clock::time_point> m_confirmed;
};

// The subcommands of the pairing tool that the application runs.
enum class PairingStep { Validate, Pair };

// The time a run of the pairing tool may take before it is killed. The tool
// answers at once, also while the device shows its trust dialog.
inline constexpr std::chrono::seconds pairing_tool_time_limit { 30 };

struct PairingToolResult {
    int exit_status = -1; // -1 when the tool did not exit by itself
    bool timed_out = false; // killed at the time limit
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs "idevicepair -u UDID [-n] validate|pair" ("-n" only for the network)
// and collects its exit status and outputs, with standard input empty. Launch
// errors: the lookup's own KQZ::HELPER_TOOL_MISSING::idevicepair when the tool
// is missing; "invalid device identifier" for a UDID that is not a device's;
// "idevicepair cannot pair over the network: it has no network option" for a
// network run over a tool without the option; the OS's text when the tool
// cannot be started. Blocks up to the time limit (and, once per tool, for the
// help probe); never the main thread.
Result<PairingToolResult> run_idevicepair(std::string_view udid, DeviceLink link, PairingStep step);

// Confirms or creates the pairing with `udid`. Order: the cache; usbmuxd's
// pair record; "validate"; "pair". The tool runs only after usbmuxd said
// clearly that it holds no record. Failures, all coded:
//   DEVICE_UNREACHABLE "pairing"  usbmuxd gave no clear answer (not running,
//                                 no reply, a reply of another shape)
//   DEVICE_LOCKED "pairing"       the tool's output asks for the passcode
//   PAIRING_FAILED <tool's text>  the user denied the trust dialog
//   TRUST_PENDING ""              the device shows its trust dialog
//   DEVICE_UNREACHABLE "pairing"  the tool found no such device
//   PAIRING_FAILED <tool's text>  any other refusal (trimmed output, case kept)
//   PAIRING_FAILED <why>          the tool was killed at its time limit; a
//                                 network pairing over a tool without the
//                                 network option; a UDID that is no device's
//   HELPER_TOOL_MISSING "idevicepair: <launch error>"
// Logs each tool run under "quarnel_lib::direct_backup". Blocking (the tool
// runs); any thread but the main thread. Two calls for one UDID at the same
// moment may both run the tool.
// `on_pair_attempt`, when given, is called with true just before the tool is
// asked to pair and with false right after that run (also when it failed to
// start), so that the page can tell the user to look at the device.
using PairAttemptObserver = std::function<void(bool pending)>;
// A confirmation is looked up in, and recorded into, `cache`.
Result<void> ensure_paired(PairedDeviceCache& cache, std::string_view udid, DeviceLink link,
    const PairAttemptObserver& on_pair_attempt = {});

// Whether the device is reached over the network: decided by the first
// detailed list entry with that serial number, else by usbmuxd's plain list
// entry of the handle usbmuxd gives for the UDID; when neither knows the
// device, true. Blocking (the detailed list reads every device's details).
bool is_network_device(std::string_view udid);

// Whether `udid` has the form of a device identifier: 1 to 64 characters,
// hexadecimal digits and "-", starting with a digit or letter (so that it can
// never be read as an option).
bool is_device_udid(std::string_view udid);

} // namespace quarnel::device::pairing
