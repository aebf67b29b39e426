// Native dialogs behind one interface. Command bodies call these from worker
// threads and block until the user answers, or ask a question without
// waiting (ask_then); implementations show one dialog at a time. The desktop
// shell shows real ones on the main thread; the headless driver and tests
// answer from a script.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::platform {

// A file type a save dialog offers: its name and the extensions (without the
// dot) of its files.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The labels of a chooser's own buttons; empty: the toolkit's English ones.
struct ChooserButtons {
    std::string accept;
    std::string cancel;
};

struct SaveDialogOptions {
    std::string title;
    std::string suggested_name;
    std::optional<std::filesystem::path> start_dir;
    std::vector<FileFilter> filters; // none: every file
    ChooserButtons buttons;
};

struct FolderDialogOptions {
    std::string title;
    std::optional<std::filesystem::path> start_dir;
    ChooserButtons buttons;
};

// The buttons of a save or a folder chooser in the interface's language that
// a command's optional `language` names (core/interface_language.h).
ChooserButtons save_buttons(const std::optional<std::string>& language);
ChooserButtons folder_buttons(const std::optional<std::string>& language);

enum class MessageKind { Info, Warning, Error };

struct QuestionOptions {
    std::string title;
    std::string message;
    std::string yes_label; // empty: the toolkit's default
    std::string no_label;
    MessageKind kind = MessageKind::Info;
    // Whether Enter answers "yes" (the question's default button).
    bool yes_is_default = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen path, or none when the user closed the dialog.
    virtual std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) = 0;
    virtual std::optional<std::filesystem::path> pick_folder(const FolderDialogOptions& options) = 0;
    // True for yes; false for no and for a closed dialog.
    virtual bool ask(const QuestionOptions& options) = 0;
    // The same question without waiting for it: returns at once, and
    // `answered` runs exactly once with the answer, on the thread that closes
    // the question (the desktop shell's main thread; the caller's own thread
    // when the answer is at hand, as from a script). Any thread, the main
    // thread included.
    virtual void ask_then(const QuestionOptions& options, std::function<void(bool yes)> answered) = 0;
    virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
};

// Answers dialogs from a list, in the order they open: a path for a save or
// folder dialog, "cancel" for one the user closes, "yes" or "no" for a
// question. A dialog with no answer left counts as closed. Thread-safe.
class ScriptedDialogs final : public Dialogs {
public:
    explicit ScriptedDialogs(std::vector<std::string> answers = {});
    // The answers of a script file, one a line; none when it cannot be read.
    static std::optional<std::vector<std::string>> read_script(const std::filesystem::path& file);

    std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override;
    std::optional<std::filesystem::path> pick_folder(const FolderDialogOptions& options) override;
    bool ask(const QuestionOptions& options) override;
    // Answers on the calling thread before it returns.
    void ask_then(const QuestionOptions& options, std::function<void(bool yes)> answered) override;
    void message(const std::string& title, const std::string& text, MessageKind kind) override;

    // Titles of the dialogs opened so far, in order (tests assert on them).
    std::vector<std::string> opened() const;
    // The button labels each of them was given, in the same order: a
    // chooser's accept and cancel, a question's yes and no, none for a message.
    std::vector<std::vector<std::string>> buttons() const;

private:
    std::optional<std::string> next(const std::string& title, std::vector<std::string> buttons);
    mutable std::mutex m_mutex; // guards the members below
    std::deque<std::string> m_answers;
    std::vector<std::string> m_opened;
    std::vector<std::vector<std::string>> m_buttons;
};

} // namespace quarnel::platform
