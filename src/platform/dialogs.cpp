/*
 * Supplies the chooser button labels and a dialog implementation that answers from a queue instead
 * of a user. Each scripted dialog goes through next, which records the title and labels and takes
 * one answer; the caller then reads that answer as a path or a yes. One mutex covers the queue and
 * both records.
 */
#include "platform/dialogs.h"

#include "core/interface_language.h"

#include <fstream>

namespace quarnel::platform {

ChooserButtons save_buttons(const std::optional<std::string>& language)
{
    return { core::save_button.in(language), core::cancel_button.in(language) };
}

ChooserButtons folder_buttons(const std::optional<std::string>& language)
{
    return { core::select_button.in(language), core::cancel_button.in(language) };
}

ScriptedDialogs::ScriptedDialogs(std::vector<std::string> answers)
    : m_answers(answers.begin(), answers.end())
{
}

std::optional<std::vector<std::string>> ScriptedDialogs::read_script(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::vector<std::string> answers;
    std::string line;
    while (std::getline(in, line)) {
        // A script with CRLF line ends leaves a '\r' on each line, and "yes\r" would not match
        // "yes".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are kept, as each line stands for one dialog; a chooser treats an empty
        // answer as closed.
        answers.push_back(line);
    }
    return answers;
}

std::optional<std::string> ScriptedDialogs::next(const std::string& title, std::vector<std::string> buttons)
{
    std::lock_guard lock(m_mutex);
    // Recorded before the queue is checked, so a dialog that finds no answer still shows up in
    // opened() and buttons().
    m_opened.push_back(title);
    m_buttons.push_back(std::move(buttons));
    if (m_answers.empty()) return std::nullopt;
    std::string answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const SaveDialogOptions& options)
{
    auto answer = next(options.title, { options.buttons.accept, options.buttons.cancel });
    if (!answer || *answer == "cancel" || answer->empty()) return std::nullopt;
    return std::filesystem::path(*answer);
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(const FolderDialogOptions& options)
{
    auto answer = next(options.title, { options.buttons.accept, options.buttons.cancel });
    if (!answer || *answer == "cancel" || answer->empty()) return std::nullopt;
    return std::filesystem::path(*answer);
}

bool ScriptedDialogs::ask(const QuestionOptions& options)
{
    auto answer = next(options.title, { options.yes_label, options.no_label });
    // Only the exact text "yes" counts; "Yes", an empty line or a used-up script gives false.
    return answer && *answer == "yes";
}

void ScriptedDialogs::ask_then(const QuestionOptions& options, std::function<void(bool yes)> answered)
{
    // The lock taken in next is released by now, so the callback may open another dialog.
    answered(ask(options));
}

// A message takes one answer from the queue as well, so a script needs a line for it.
void ScriptedDialogs::message(const std::string& title, const std::string&, MessageKind)
{
    (void)next(title, {});
}

std::vector<std::string> ScriptedDialogs::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

std::vector<std::vector<std::string>> ScriptedDialogs::buttons() const
{
    std::lock_guard lock(m_mutex);
    return m_buttons;
}

} // namespace quarnel::platform
