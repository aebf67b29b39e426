// The application without a window: events go to a callback (the headless
// driver prints them as JSON lines), dialogs are answered from a script, the
// opener only records, and printing is refused. Each one has its own shared
// services unless it is handed a set.
#pragma once

#include "commands/app_services.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quarnel::shell::headless {

class HeadlessApplication final : public commands::CommandApplication {
public:
    using EventCallback = std::function<void(std::string_view event, const Json& payload)>;

    explicit HeadlessApplication(std::vector<std::string> dialog_answers = {}, EventCallback on_event = {},
        std::shared_ptr<commands::AppServices> services = nullptr);

    void emit(std::string_view event, const Json& payload) override;
    platform::Dialogs& dialogs() override { return m_dialogs; }
    platform::Opener& opener() override { return m_opener; }
    Result<void> print_current_window() override;
    std::optional<std::filesystem::path> log_dir() const override;
    commands::AppServices& services() const override { return *m_services; }

    platform::ScriptedDialogs& scripted_dialogs() { return m_dialogs; }
    platform::RecordingOpener& recording_opener() { return m_opener; }

private:
    platform::ScriptedDialogs m_dialogs;
    platform::RecordingOpener m_opener;
    std::mutex m_event_mutex; // serialises event callbacks
    EventCallback m_on_event;
    std::shared_ptr<commands::AppServices> m_services;
};

} // namespace quarnel::shell::headless
