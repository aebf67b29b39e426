#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

constexpr int quit_signals[] = { SIGTERM, SIGINT, SIGHUP };

// Written once by install_quit_signals, before any handler can run.
int g_signal_pipe[2] = { -1, -1 };

extern "C" void on_quit_signal(int signal_number)
{
    int saved = errno;
    auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto written = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SysResult<void> install_quit_signals()
{
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
        int error = errno;
        g_signal_pipe[0] = g_signal_pipe[1] = -1;
        return sys_failure("pipe2", {}, error);
    }
    // A full pipe must not hold the handler: a dropped byte is a signal
    // that was already counted.
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    for (int signal_number : quit_signals) {
        struct sigaction previous { };
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action { };
        action.sa_handler = on_quit_signal;
        ::sigemptyset(&action.sa_mask);
        // The handler stays: a second signal must not end the process with
        // the system's default action.
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
    sigset_t quit_set;
    ::sigemptyset(&quit_set);
    for (int signal_number : quit_signals)
        ::sigaddset(&quit_set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &quit_set, nullptr);
    return {};
}

std::optional<int> next_quit_signal()
{
    if (g_signal_pipe[0] < 0) return std::nullopt;
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return std::nullopt;
        return static_cast<int>(byte);
    }
}

void write_to_standard_error(std::string_view text)
{
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

void wait_forever()
{
    for (;;)
        ::pause();
}

} // namespace quarnel::platform
