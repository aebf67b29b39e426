// The running application as command bodies see it: events to the page, the
// dialogs, the opener, printing, and the process's shared services. The desktop shell and the headless driver
// each implement it; bodies receive it through the command context.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "runtime/app_services.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace quarnel::runtime {

class Application {
public:
    virtual ~Application() = default;
    // Delivers an event to the page (or prints it, headless). Any thread.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual platform::Dialogs& dialogs() = 0;
    virtual platform::Opener& opener() = 0;
    // Prints the page of the window; main thread only (the sync command).
    virtual Result<void> print_current_window() = 0;
    // The application log folder, as the logging set-up resolved it.
    virtual std::optional<std::filesystem::path> log_dir() const = 0;
    // The services every body of this application shares. Any thread.
    virtual AppServices& services() const = 0;
};

// The handle a body receives; it keeps the application alive while the body runs.
using ApplicationHandle = std::shared_ptr<Application>;

} // namespace quarnel::runtime
