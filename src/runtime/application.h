// The running application as the layers below the commands see it: events to
// the page, the dialogs, the opener and printing. The desktop shell and the
// headless driver each implement it (through commands::CommandApplication,
// which adds the services the command bodies share).
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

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
};

// The handle a body receives; it keeps the application alive while the body runs.
using ApplicationHandle = std::shared_ptr<Application>;

} // namespace quarnel::runtime
