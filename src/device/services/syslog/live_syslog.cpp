#include "device/services/syslog/live_syslog.h"

#include "core/log.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"

#include <array>
#include <chrono>
#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace quarnel::device::services::syslog {

namespace {

using namespace std::chrono_literals;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

constexpr std::string_view log_target = "quarnel_lib::syslog";
constexpr auto service_timeout = 3s;
constexpr std::size_t read_size = 4096;

} // namespace

struct LiveSyslog::State {
    SyslogLineBuffer buffer;
    core::PoisonMutex worker_mutex;
    StopFlag worker; // guarded by worker_mutex: the current reader's stop flag

    // Takes the current reader's stop flag and sets it.
    Result<void> stop_worker()
    {
        auto guard = worker_mutex.lock();
        if (guard.poisoned()) return fail(std::string(poisoned_lock_text));
        if (auto flag = std::exchange(worker, nullptr)) flag->store(true);
        return {};
    }

    Result<void> install_worker(StopFlag flag)
    {
        auto guard = worker_mutex.lock();
        if (guard.poisoned()) return fail(std::string(poisoned_lock_text));
        worker = std::move(flag);
        return {};
    }
};

namespace {

// The reader thread's body. The stop flag is tested before every read, so a
// reader waiting in a read notices it within the service's time-out. Ends on
// the flag, a read error or the end of the stream; an unfinished last line
// is dropped. Nobody reads its outcome.
void read_relay(std::shared_ptr<LiveSyslog::State> state, transport::DeviceStream stream, StopFlag stop,
    std::uint64_t generation)
{
    SyslogLineSplitter splitter;
    std::array<std::byte, read_size> chunk {};
    while (!stop->load()) {
        auto count = stream.read_within(chunk, stream.timeout());
        if (!count) break;
        if (!*count) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        if (**count == 0) break;
        for (auto& line : splitter.feed(std::span(chunk).first(**count)))
            state->buffer.append(generation, std::move(line));
    }
}

} // namespace

LiveSyslog::LiveSyslog()
    : m_state(std::make_shared<State>())
{
}

LiveSyslog::~LiveSyslog()
{
    (void)m_state->stop_worker();
}

Result<bool> LiveSyslog::start(consent::CaptureConsentStore& consents, std::string_view udid)
{
    QZ_TRY_VOID(consents.check(consent::ConsentKind::Syslog, consent::ConsentClock::now()));
    std::uint32_t device_id = QZ_TRY(transport::find_device_id(udid));
    auto stream = QZ_TRY(transport::open_service_stream(
        device_id, udid, syslog_relay_service, transport::lockdown_session_timeout, service_timeout));
    QZ_TRY_VOID(m_state->stop_worker());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QZ_TRY_VOID(m_state->install_worker(stop));
    std::uint64_t generation = QZ_TRY(m_state->buffer.reset());
    try {
        m_readers.start([state = m_state, stream = std::move(stream), stop, generation]() mutable {
            read_relay(state, std::move(stream), stop, generation);
        });
    } catch (const std::system_error& error) {
        stop->store(true);
        return fail(fmt::format("the system log reader could not be started: {}", error.what()));
    }
    log::info(log_target, "live system log started for {}", udid);
    return true;
}

Result<bool> LiveSyslog::stop()
{
    QZ_TRY_VOID(m_state->stop_worker());
    return true;
}

Result<std::vector<std::string>> LiveSyslog::lines()
{
    return m_state->buffer.lines();
}

} // namespace quarnel::device::services::syslog
