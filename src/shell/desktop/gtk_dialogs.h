// The native dialogs of the desktop shell: GTK's file choosers and message
// dialogs, modal to the window, one open at a time.
//
// Command bodies call the Dialogs functions from worker threads and block
// until the user answers, or ask a question without waiting (ask_then).
// Each call becomes a job in one queue; the main thread opens the first
// job's dialog, and the next only once that one has closed. Invariants:
//   1. At most one dialog of this object is open (the "showing" job).
//   2. Every job is answered exactly once: by the user, or as closed when the
//      shell shuts down (shutdown) or the call came on the main thread.
//   3. Nothing is queued after shutdown; such calls are answered as closed.
#pragma once

#include "platform/dialogs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::shell::desktop {

class GtkDialogs final : public platform::Dialogs {
public:
    GtkDialogs();
    ~GtkDialogs() override;
    GtkDialogs(const GtkDialogs&) = delete;
    GtkDialogs& operator=(const GtkDialogs&) = delete;

    // Worker threads; block until answered. On the main thread they would
    // wait for themselves, so there they log the mistake and count as closed.
    std::optional<std::filesystem::path> save_file(const platform::SaveDialogOptions& options) override;
    std::optional<std::filesystem::path> pick_folder(const platform::FolderDialogOptions& options) override;
    bool ask(const platform::QuestionOptions& options) override;
    // Any thread, the main thread included: queues the question and returns;
    // `answered` runs on the main thread once it has closed (or, refused
    // after shutdown, on the caller's thread before this returns).
    void ask_then(const platform::QuestionOptions& options, std::function<void(bool yes)> answered) override;
    void message(const std::string& title, const std::string& text, platform::MessageKind kind) override;

    // Any thread, without waiting: runs `show` on the main thread when its turn
    // comes; `show` calls `done` once its dialog has closed. The print dialog
    // goes through here so that it, too, waits for its turn.
    void show_exclusive(
        std::string kind, std::string title, std::function<void(std::function<void()> done)> show);

    // Main thread: the window the dialogs are modal to (the shell's GtkWindow*),
    // or null once it is gone.
    void set_parent(void* gtk_window);
    // Main thread: answers the open dialog and every queued one as closed and
    // refuses new ones (invariant 3).
    void shutdown();

    // Main thread, for tests: the open dialog's kind ("save", "folder",
    // "question", "message", or a show_exclusive kind) and title.
    struct OpenDialog {
        std::string kind;
        std::string title;
    };
    std::optional<OpenDialog> open_dialog() const;
    // Main thread, for tests: answers the open dialog through its widget, as a
    // user would: "yes", "no", "cancel", or a path for a file chooser. False
    // when none is open or it cannot take that answer.
    bool answer_open_dialog(const std::string& answer);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quarnel::shell::desktop
