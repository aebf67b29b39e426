// Makes the set of shared services an application hands its command bodies.
#pragma once

#include "commands/app_services.h"
#include "platform/media_server.h"

#include <memory>

namespace quarnel::app {

// A new set: an empty unlocked-session registry, consent store, paired-device
// cache, direct backup state, live system log, pending update and comparison
// cache, no analysis runs, with the
// process's one task runtime (its threads are made once and live until the
// process ends, since tasks may still run while it exits). Any thread.
// `media_server` is the server the page's media come from, when one runs.
std::shared_ptr<commands::AppServices> make_app_services(
    std::shared_ptr<platform::MediaServer> media_server = nullptr);

} // namespace quarnel::app
