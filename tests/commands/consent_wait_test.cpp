// A consent question left open holds no command worker: the other commands
// still answer, and the answer completes the call when it comes.
#include "app/app_services.h"
#include "commands/dispatcher.h"
#include "device/services/consent/capture_consent.h"
#include "runtime/task_runtime.h"
#include "temp_home.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace quarnel;
using namespace quarnel::commands;
namespace qt = quarnel::testing;
namespace consent = quarnel::device::services::consent;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Questions stay open until the test answers them, as a user who leaves the
// dialog on screen; the other dialogs are closed at once.
class OpenQuestions final : public platform::Dialogs {
public:
    std::optional<std::filesystem::path> save_file(const platform::SaveDialogOptions&) override { return {}; }
    std::optional<std::filesystem::path> pick_folder(const platform::FolderDialogOptions&) override
    {
        return {};
    }
    bool ask(const platform::QuestionOptions&) override
    {
        ADD_FAILURE() << "a question was waited for on a worker";
        return false;
    }
    void ask_then(const platform::QuestionOptions& options, std::function<void(bool)> answered) override
    {
        std::lock_guard lock(m_mutex);
        m_titles.push_back(options.title);
        m_open.push_back(std::move(answered));
        m_changed.notify_all();
    }
    void message(const std::string&, const std::string&, platform::MessageKind) override { }

    bool wait_until_open(std::size_t count, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_open.size() >= count; });
    }
    // Answers the open questions in the order they opened, then forgets them.
    void answer_all(const std::vector<bool>& answers)
    {
        std::vector<std::function<void(bool)>> open;
        {
            std::lock_guard lock(m_mutex);
            open.swap(m_open);
        }
        for (std::size_t i = 0; i < open.size(); ++i)
            open[i](i < answers.size() && answers[i]);
    }
    std::vector<std::string> titles() const
    {
        std::lock_guard lock(m_mutex);
        return m_titles;
    }

private:
    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable m_changed;
    std::vector<std::function<void(bool)>> m_open;
    std::vector<std::string> m_titles;
};

class QuestionApplication final : public CommandApplication {
public:
    void emit(std::string_view, const Json&) override { }
    platform::Dialogs& dialogs() override { return questions; }
    platform::Opener& opener() override { return m_opener; }
    Result<void> print_current_window() override { return fail("no window"); }
    std::optional<std::filesystem::path> log_dir() const override { return std::nullopt; }
    AppServices& services() const override { return *m_services; }

    OpenQuestions questions;

private:
    platform::RecordingOpener m_opener;
    std::shared_ptr<AppServices> m_services = app::make_app_services();
};

// Starts a command and gives its answer to come.
std::future<CommandAnswer> start(const CommandApplicationHandle& app, const std::string& name, json payload)
{
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    auto responder = std::make_shared<CommandResponder>(
        name, [promise](CommandAnswer given) { promise->set_value(std::move(given)); });
    EXPECT_TRUE(dispatch_command({ name, std::move(payload), app, responder }));
    return answer;
}

} // namespace

TEST(ConsentWait, OpenQuestionsHoldNoWorker)
{
    qt::TempHome home;
    auto app = std::make_shared<QuestionApplication>();
    std::size_t workers = app->services().runtime().worker_count();
    ASSERT_GT(workers, 0u);

    // As many open questions as there are workers: were each to wait on its
    // worker, no other command could run.
    std::vector<std::future<CommandAnswer>> consents;
    for (std::size_t i = 0; i < workers; ++i)
        consents.push_back(start(app, "grant_capture_consent", { { "kind", "pcap" }, { "language", "tr" } }));
    ASSERT_TRUE(app->questions.wait_until_open(workers, 10s));

    std::vector<std::future<CommandAnswer>> others;
    for (std::size_t i = 0; i < workers; ++i)
        others.push_back(i % 2 ? start(app, "get_live_syslog_buffer", json::object())
                               : start(app, "revoke_capture_consent", { { "kind", "syslog" } }));
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(others[i].wait_for(10s), std::future_status::ready);
        auto answer = others[i].get();
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, i % 2 ? "[]" : "true");
    }
    for (auto& pending : consents)
        EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout); // nobody has answered yet
    EXPECT_FALSE(app->services().consent().check(consent::ConsentKind::Pcap, consent::ConsentClock::now()));

    // "No" to all but the last question: each call answers as its question
    // does (in whichever order the workers opened them), and the last answer
    // stands.
    std::vector<bool> answers(workers, false);
    answers.back() = true;
    app->questions.answer_all(answers);
    std::multiset<std::string> texts;
    for (std::size_t i = 0; i < consents.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(consents[i].wait_for(10s), std::future_status::ready);
        auto answer = consents[i].get();
        EXPECT_TRUE(answer.ok) << answer.text;
        texts.insert(answer.text);
    }
    EXPECT_EQ(texts.count("true"), 1u);
    EXPECT_EQ(texts.count("false"), workers - 1);
    EXPECT_TRUE(app->services().consent().check(consent::ConsentKind::Pcap, consent::ConsentClock::now()));
    EXPECT_EQ(app->questions.titles(), std::vector<std::string>(workers, "Ağ trafiği yakalama"));
}

// A kind that is not one fails at once, without a question.
TEST(ConsentWait, UnknownKindAnswersAtOnce)
{
    qt::TempHome home;
    auto app = std::make_shared<QuestionApplication>();
    auto answer = start(app, "grant_capture_consent", { { "kind", "pcapd" } });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto given = answer.get();
    EXPECT_FALSE(given.ok);
    EXPECT_EQ(given.text, "Unknown consent kind: pcapd");
    EXPECT_TRUE(app->questions.titles().empty());
}
