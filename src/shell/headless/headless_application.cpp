/*
 * Carries out the application's duties without a window by passing events to a callback and
 * refusing to print.
 */
#include "shell/headless/headless_application.h"

#include "app/app_services.h"
#include "platform/paths.h"

namespace quarnel::shell::headless {

HeadlessApplication::HeadlessApplication(std::vector<std::string> dialog_answers, EventCallback on_event,
    std::shared_ptr<commands::AppServices> services)
    : m_dialogs(std::move(dialog_answers))
    , m_on_event(std::move(on_event))
    , m_services(services ? std::move(services) : app::make_app_services())
{
}

void HeadlessApplication::emit(std::string_view event, const Json& payload)
{
    // The lock is held while the callback runs, so a callback must not emit an event itself: the
    // mutex is not recursive.
    std::lock_guard lock(m_event_mutex);
    if (m_on_event) m_on_event(event, payload);
}

Result<void> HeadlessApplication::print_current_window()
{
    return fail("printing needs the application window; the headless driver has none");
}

std::optional<std::filesystem::path> HeadlessApplication::log_dir() const
{
    return platform::app_log_dir();
}

} // namespace quarnel::shell::headless
