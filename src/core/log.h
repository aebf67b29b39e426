// Logging by target: every module names its target once ("quarnel_lib::backup")
// and logs through these functions. Lines go to the sinks that start-up
// installs; until then to standard error. Never log a password, a key or
// decrypted content. Any thread.
#pragma once

#include <fmt/format.h>
#include <memory>
#include <spdlog/spdlog.h>
#include <string_view>
#include <vector>

namespace quarnel::core::log {

// The logger of a target, created on first use with the installed sinks.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// Replaces the sinks of every logger, present and future.
void install_sinks(std::vector<spdlog::sink_ptr> sinks);

// Flushes every logger (at exit and after a panic).
void flush_all();

template<typename... Args> void error(std::string_view t, fmt::format_string<Args...> f, Args&&... args)
{
    target(t)->error(f, std::forward<Args>(args)...);
}
template<typename... Args> void warn(std::string_view t, fmt::format_string<Args...> f, Args&&... args)
{
    target(t)->warn(f, std::forward<Args>(args)...);
}
template<typename... Args> void info(std::string_view t, fmt::format_string<Args...> f, Args&&... args)
{
    target(t)->info(f, std::forward<Args>(args)...);
}
template<typename... Args> void debug(std::string_view t, fmt::format_string<Args...> f, Args&&... args)
{
    target(t)->debug(f, std::forward<Args>(args)...);
}

} // namespace quarnel::core::log

// Every layer logs through log::info and the others, unqualified.
namespace quarnel {
namespace log = core::log;
} // namespace quarnel
