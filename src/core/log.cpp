/*
 * Keeps one logger per target name in a process-wide registry, all built on the same list of
 * sinks. target() makes a logger on first use, and install_sinks() changes the list inside the
 * loggers that already exist, so pointers handed out earlier stay good.
 */
#include "core/log.h"

#include <map>
#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>

namespace quarnel::core::log {

namespace {

// Guards the target map and the sink list; held only for lookups and swaps.
struct Registry {
    std::mutex mutex;
    // std::less<> lets find() take a string_view, so a lookup builds no string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::vector<spdlog::sink_ptr> sinks;
    // True once sinks are chosen, by install_sinks() or by the first target() call, which falls
    // back to standard error.
    bool installed = false;
};

Registry& registry()
{
    static Registry* instance = new Registry; // never destroyed: logging works during exit
    return *instance;
}

std::shared_ptr<spdlog::logger> make_logger(std::string name, const std::vector<spdlog::sink_ptr>& sinks)
{
    auto logger = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
    // spdlog's own default, info, would drop debug lines before a sink sees them.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    return logger;
}

} // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.installed) {
        r.sinks = { std::make_shared<spdlog::sinks::stderr_sink_mt>() };
        r.sinks.front()->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%L] %v");
        r.installed = true;
    }
    if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
    auto logger = make_logger(std::string(name), r.sinks);
    r.loggers.emplace(std::string(name), logger);
    return logger;
}

void install_sinks(std::vector<spdlog::sink_ptr> sinks)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks = std::move(sinks);
    r.installed = true;
    for (auto& [name, logger] : r.loggers)
        logger->sinks() = r.sinks;
}

void flush_all()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [name, logger] : r.loggers)
        logger->flush();
}

} // namespace quarnel::core::log
