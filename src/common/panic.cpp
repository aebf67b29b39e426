/*
 * Raises panics as exceptions and logs them by thread name. The name is thread-local, so
 * report_panic gives that of the thread it runs on.
 */
#include "common/panic.h"

#include <fmt/format.h>
#include <pthread.h>

namespace quarnel {

namespace {
thread_local std::string t_thread_name;
}

// The text is formatted from m_message because the parameter has already been moved from.
Panic::Panic(std::string message, std::source_location location)
    : m_message(std::move(message))
    , m_location(location)
    , m_description(fmt::format("{}, {}:{}:{}", m_message, location.file_name(), location.line(), location.column())) {}

void panic(std::string message, std::source_location location) {
    throw Panic(std::move(message), location);
}

void set_current_thread_name(std::string name) {
    // Linux refuses a longer name outright, so it is cut first.
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    t_thread_name = std::move(name);
}

const std::string& current_thread_name() { return t_thread_name; }

} // namespace quarnel

#include "common/log.h"

namespace quarnel {

void report_panic(std::string_view message) {
    const std::string& name = current_thread_name();
    std::string thread = name.empty() ? std::string("None") : fmt::format("Some(\"{}\")", name);
    log::error("quarnel_lib", "panic on thread {}: {}", thread, message);
    log::flush_all();
}

} // namespace quarnel
