/*
 * Takes a panic from where it is raised to the hook, then up the stack as an exception. Two flags
 * limit the hook: one in the Panic, so that the same panic is not reported twice, and one per
 * thread, so that a panic inside the hook does not start it again. Thread names are kept here
 * because both reports print them.
 */
#include "core/panic.h"

#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace quarnel::core {

namespace {

thread_local std::string t_thread_name;
// True while this thread runs the hook: a panic inside the hook must not
// start the hook again.
thread_local bool t_in_hook = false;

// Atomic, so that a hook can be replaced while another thread panics.
std::atomic<PanicHook> g_hook { &default_panic_hook };

std::string describe(const std::string& message, const std::source_location& location)
{
    if (location.line() == 0) return fmt::format("panicked at <unknown>:\n{}", message);
    return fmt::format(
        "panicked at {}:{}:{}:\n{}", location.file_name(), location.line(), location.column(), message);
}

} // namespace

Panic::Panic(std::string message, std::source_location location)
    : m_message(std::move(message))
    , m_location(location)
    , m_description(describe(m_message, location))
{
}

void panic(std::string message, std::source_location location)
{
    Panic raised(std::move(message), location);
    run_panic_hook(raised);
    throw raised;
}

PanicHook set_panic_hook(PanicHook hook)
{
    // A null hook puts the default back, so run_panic_hook() can call what it loads without a
    // check.
    return g_hook.exchange(hook ? hook : &default_panic_hook);
}

void run_panic_hook(const Panic& panic)
{
    if (panic.m_hook_ran) return;
    // Set before the nested check, so a panic raised inside the hook counts as seen even though
    // the hook is skipped for it.
    panic.m_hook_ran = true;
    if (t_in_hook) return;
    t_in_hook = true;
    try {
        g_hook.load()(panic);
    } catch (const std::exception& nested) {
        std::fprintf(stderr, "panic while handling a panic: %s\n", nested.what());
    }
    t_in_hook = false;
}

void default_panic_hook(const Panic& panic)
{
    const std::string& name = current_thread_name();
    std::string report
        = fmt::format("thread '{}' {}\n", name.empty() ? std::string_view("<unnamed>") : name, panic.what());
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void set_current_thread_name(std::string name)
{
    // Linux allows 16 bytes with the closing NUL and refuses a longer name outright; t_thread_name
    // keeps the full one.
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    t_thread_name = std::move(name);
}

const std::string& current_thread_name()
{
    // The main thread keeps its system name (the program's), yet panic records
    // and the clean-up rule know it as "main".
    static const std::string* main_name = new std::string("main");
    // On Linux the main thread's id equals the process id.
    if (t_thread_name.empty() && ::gettid() == ::getpid()) return *main_name;
    return t_thread_name;
}

} // namespace quarnel::core

#include "core/log.h"

namespace quarnel::core {

void report_panic(std::string_view description)
{
    const std::string& name = current_thread_name();
    std::string thread = name.empty() ? std::string("None") : fmt::format("Some(\"{}\")", name);
    log::error("quarnel_lib", "panic on thread {}: {}", thread, description);
    log::flush_all();
}

} // namespace quarnel::core
