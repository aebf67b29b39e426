/*
 * Confirms that a device is paired with this computer, and pairs it through the external tool when
 * it is not. A request passes through stages that can each end it: the UDID's form, the cache of
 * recent confirmations, usbmuxd's pair record, a "validate" run and at last a "pair" run. Each
 * confirmation goes back into the cache, so the next call within its lifetime stops early. The
 * public functions only supply the real tool lookup and usbmuxd query to the versions in `detail`,
 * which do the work. The state shared between calls is that cache and a process-wide table of what
 * each tool's help offered.
 */
#include "device/pairing/pairing.h"

#include "core/ascii_text.h"

#include "core/log.h"
#include "core/utf8.h"
#include "device/info/device_record.h"
#include "device/info/device_watcher.h"
#include "device/pairing/pairing_internal.h"
#include "device/transport/usbmux_client.h"
#include "platform/helper_tools.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace quarnel::device::pairing {

namespace {

constexpr std::string_view log_target = "quarnel_lib::direct_backup";
constexpr std::string_view tool_name = "idevicepair";
constexpr std::string_view invalid_udid_text = "invalid device identifier";
constexpr std::string_view no_network_option_text
    = "idevicepair cannot pair over the network: it has no network option";
// The help of a tool answers at once; a tool that does not is not used.
constexpr std::chrono::seconds help_probe_limit { 10 };

std::string_view trim(std::string_view text)
{
    return core::ascii_trim(text);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts)
{
    return std::any_of(
        parts.begin(), parts.end(), [&](std::string_view part) { return text.find(part) != text.npos; });
}

// These words are the tool's own subcommands and go on its command line as they are.
std::string_view step_name(PairingStep step)
{
    switch (step) {
    case PairingStep::Validate:
        return "validate";
    case PairingStep::Pair:
        return "pair";
    }
    return {};
}

// Whole seconds are shown as seconds, anything else in milliseconds: 30000 ms gives "30 s", 1500
// ms gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds limit)
{
    auto millis = limit.count();
    if (millis % 1000 == 0) return fmt::format("{} s", millis / 1000);
    return fmt::format("{} ms", millis);
}

// Process-wide answers of the help probe, by tool path. Guarded by its mutex;
// the probe itself runs without it.
struct NetworkOptionProbes {
    std::mutex mutex;
    std::unordered_map<std::string, bool> by_path;
};

// Allocated once and never deleted, so a thread still running while the process exits cannot meet
// a destroyed mutex or map.
NetworkOptionProbes& network_option_probes()
{
    static auto* probes = new NetworkOptionProbes;
    return *probes;
}

bool help_lists_network_option(const platform::ChildCommand& tool)
{
    // The probe works on a copy, because the caller still needs its own command unchanged for the
    // real run.
    platform::ChildCommand help = tool;
    help.args = { "--help" };
    auto output = platform::run_process(help, help_probe_limit, 64 << 10);
    if (!output || output->timed_out) return false;
    // Both outputs are searched, as a tool may print its help on either, and the exit status is
    // not consulted. A line such as "-n, --network" matches both patterns.
    std::string text = output->stdout_text + output->stderr_text;
    return text.find("--network") != std::string::npos || text.find("-n,") != std::string::npos;
}

} // namespace

PairedDeviceCache::PairedDeviceCache(NowFunction now)
    : m_now(std::move(now))
{
}

// An entry made at 100 s is fresh at 159 s and stale at 160 s, since the comparison is strict. A
// UDID without an entry is not fresh.
bool PairedDeviceCache::is_fresh(std::string_view udid) const
{
    auto now = m_now();
    auto guard = m_mutex.lock();
    auto it = m_confirmed.find(std::string(udid));
    if (it == m_confirmed.end()) return false;
    // The clock is read before the lock is taken, so another thread may store a later time in
    // between. The first test accepts such an entry instead of working with a negative age.
    return now < it->second || now - it->second < freshness;
}

void PairedDeviceCache::remember(std::string_view udid)
{
    auto now = m_now();
    auto guard = m_mutex.lock();
    m_confirmed.insert_or_assign(std::string(udid), now);
}

bool is_device_udid(std::string_view udid)
{
    auto is_hex
        = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    // The emptiness test must come first, because `front()` needs at least one character. A
    // leading "-" fails the hexadecimal test, so "-u" is refused while "00ab-12" passes.
    if (udid.empty() || udid.size() > 64 || !is_hex(udid.front())) return false;
    return std::all_of(udid.begin(), udid.end(), [&](char c) { return is_hex(c) || c == '-'; });
}

namespace detail {

// Looks in the table, probes without the lock, then stores the answer. Callers asking about other
// tools therefore do not wait for a slow probe; two first callers for the same path may both
// probe, and the later answer replaces the earlier. A probe that fails or times out is stored as
// false like any other answer.
bool pairing_tool_has_network_option(const platform::ChildCommand& tool)
{
    auto& probes = network_option_probes();
    std::string key = tool.program.string();
    {
        std::lock_guard lock(probes.mutex);
        if (auto it = probes.by_path.find(key); it != probes.by_path.end()) return it->second;
    }
    bool listed = help_lists_network_option(tool);
    std::lock_guard lock(probes.mutex);
    probes.by_path.insert_or_assign(key, listed);
    return listed;
}

// Both refusals come before any launch of the pairing run. For a network pairing the arguments are
// "-u", the UDID, "-n", "pair". An error means that the tool was not run; a nonzero exit status or
// a timeout is a successful result whose fields the caller must check.
Result<PairingToolResult> run_idevicepair(const platform::ChildCommand& tool, std::string_view udid,
    DeviceLink link, PairingStep step, std::chrono::milliseconds time_limit)
{
    if (!is_device_udid(udid)) return fail(std::string(invalid_udid_text));
    if (link == DeviceLink::Network && !pairing_tool_has_network_option(tool))
        return fail(std::string(no_network_option_text));
    platform::ChildCommand command = tool;
    command.args = { "-u", std::string(udid) };
    if (link == DeviceLink::Network) command.args.emplace_back("-n");
    command.args.emplace_back(step_name(step));
    auto output = QZ_TRY(platform::run_process(command, time_limit));
    return PairingToolResult { output.exit_status, output.timed_out, std::move(output.stdout_text),
        std::move(output.stderr_text) };
}

// The order of the tests decides the code, since one text can match several. "The user denied the
// trust dialog" also contains "trust" and "dialog", so the refusal must be tested before the
// waiting case. Matching uses the lowercase copy, while the PairingFailed errors carry the
// original text, trimmed.
CommandError classify_pairing_failure(std::string_view tool_text)
{
    std::string lower = core::ascii_lower(tool_text);
    if (contains_any(lower, { "password", "passcode" }))
        return CommandError(coded_error(ErrorCode::DeviceLocked, "pairing"));
    // The tool reports a refusal in the words of the trust dialog ("the user
    // denied the trust dialog"): that is a failed pairing, not one that waits.
    // Other denials ("access denied") say nothing about the dialog.
    if (contains_any(lower, { "denied the trust dialog" }))
        return CommandError(coded_error(ErrorCode::PairingFailed, trim(tool_text)));
    if (contains_any(lower, { "trust", "dialog", "pending" }))
        return CommandError(coded_error(ErrorCode::TrustPending, ""));
    if (contains_any(lower, { "no device", "not found" }))
        return CommandError(coded_error(ErrorCode::DeviceUnreachable, "pairing"));
    return CommandError(coded_error(ErrorCode::PairingFailed, trim(tool_text)));
}

Result<void> ensure_paired(std::string_view udid, DeviceLink link, const PairingContext& context)
{
    // Nothing runs for a text that cannot name a device: it reaches the tool's
    // command line otherwise.
    if (!is_device_udid(udid)) return fail(ErrorCode::PairingFailed, invalid_udid_text);
    // A fresh entry ends the call before usbmuxd or the tool is asked, so a pairing removed in the
    // meantime goes unnoticed until the entry expires.
    if (context.cache.is_fresh(udid)) return {};
    // Only usbmuxd's clear "no record" leads on to the tool: pairing shows
    // the trust dialog on the device, and an unreadable answer is no reason
    // to make the user trust this computer again.
    auto record = context.ask_pair_record(udid);
    if (!record) {
        log::warn(log_target, "ensure_paired: no clear pair-record answer for udid={}: {}", udid,
            record.error().text());
        return fail(ErrorCode::DeviceUnreachable, "pairing");
    }
    if (*record == transport::PairRecordAnswer::Held) {
        context.cache.remember(udid);
        return {};
    }
    bool network = link == DeviceLink::Network;
    auto tool = context.locate_tool();
    // Checked before the deadline is set, so a slow help probe takes nothing from the pairing
    // time. `run_idevicepair` repeats the question and gets the stored answer. A failed lookup
    // passes through here and is reported by the runs below.
    if (network && tool && !pairing_tool_has_network_option(*tool))
        return fail(ErrorCode::PairingFailed, no_network_option_text);
    // Both steps share the one time limit the failure names: a device that
    // stops answering costs it once, not once for each step.
    auto deadline = std::chrono::steady_clock::now() + context.time_limit;
    auto timed_out = [&] {
        log::warn(log_target, "ensure_paired: pairing timed out for udid={}", udid);
        return fail(ErrorCode::PairingFailed,
            fmt::format(
                "idevicepair did not finish within {} and was stopped", seconds_text(context.time_limit)));
    };
    // Each step gets what is left of the shared limit: with 30 s in all, a validation that took 12
    // s leaves 18 s for pairing. The floor of 1 ms keeps the limit positive when the deadline has
    // just passed. A missing tool comes back as an error without a launch.
    auto run = [&](PairingStep step) -> Result<PairingToolResult> {
        if (!tool) return fail(tool.error());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return run_idevicepair(*tool, udid, link, step, std::max(left, std::chrono::milliseconds(1)));
    };

    auto validate = run(PairingStep::Validate);
    // A timeout ends the call here, since the time for the second step is used up. A nonzero exit
    // status or a launch error is only logged and leads on to pairing.
    if (validate && validate->timed_out) return timed_out();
    if (validate) {
        log::info(log_target, "pairing validate: network={} status={} stdout={} stderr={}", network,
            validate->exit_status, trim(core::utf8_lossy(validate->stdout_bytes)),
            trim(core::utf8_lossy(validate->stderr_bytes)));
        if (validate->exit_status == 0 && !validate->timed_out) {
            context.cache.remember(udid);
            return {};
        }
    } else {
        log::warn(
            log_target, "pairing validate: network={} launch_error={}", network, validate.error().text());
    }

    if (context.on_pair_attempt) context.on_pair_attempt(true);
    auto pair = run(PairingStep::Pair);
    // Called before the result is examined, so each return below leaves the observer told that the
    // attempt is over.
    if (context.on_pair_attempt) context.on_pair_attempt(false);
    // A failed lookup and a failed start arrive here alike and share one code; the text tells them
    // apart.
    if (!pair)
        return fail(ErrorCode::HelperToolMissing, fmt::format("{}: {}", tool_name, pair.error().text()));
    if (pair->timed_out) return timed_out();
    if (pair->exit_status == 0) {
        log::info(log_target, "ensure_paired: successfully paired udid={}", udid);
        context.cache.remember(udid);
        return {};
    }
    // The outputs are raw bytes, so invalid UTF-8 is replaced before the text reaches the log or
    // the error.
    std::string text = core::utf8_lossy(pair->stdout_bytes) + core::utf8_lossy(pair->stderr_bytes);
    log::warn(log_target, "ensure_paired: pairing failed for udid={}: {}", udid, trim(text));
    return fail(classify_pairing_failure(text));
}

} // namespace detail

// Looks the tool up on each call and gives this single step the full time limit; neither the cache
// nor usbmuxd is consulted.
Result<PairingToolResult> run_idevicepair(std::string_view udid, DeviceLink link, PairingStep step)
{
    auto tool = QZ_TRY(platform::require_helper_tool(tool_name));
    return detail::run_idevicepair(tool, udid, link, step, pairing_tool_time_limit);
}

Result<void> ensure_paired(PairedDeviceCache& cache, std::string_view udid, DeviceLink link,
    const PairAttemptObserver& on_pair_attempt)
{
    // The context refers to the caller's cache and lives only for this call. The time limit keeps
    // its default of 30 s.
    detail::PairingContext context {
        .cache = cache,
        .ask_pair_record = [](std::string_view id) { return transport::ask_pair_record(id); },
        .locate_tool = [] { return platform::require_helper_tool(tool_name); },
        .on_pair_attempt = on_pair_attempt,
    };
    return detail::ensure_paired(udid, link, context);
}

bool is_network_device(std::string_view udid)
{
    // The first matching entry decides, so for a device attached both ways the order of the list
    // chooses the answer.
    for (const auto& record : info::list_devices_with_details())
        if (record.serial_number == udid) return info::is_network_connection(record.connection_type);
    // The detailed list leaves out entries without properties, so a device missing there can still
    // be found by its handle in the plain list. Each failure on this path gives true, the network
    // answer.
    auto device_id = transport::find_device_id(udid);
    if (!device_id) return true;
    auto devices = transport::usbmux_list_devices();
    if (!devices) return true;
    for (const auto& device : *devices)
        if (device.device_id == *device_id) return info::is_network_connection(device.connection_type);
    return true;
}

} // namespace quarnel::device::pairing
