#include "commands/dispatcher.h"
#include "shell/headless/headless_application.h"

#include "command_call.h"
#include "temp_home.h"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace quarnel;
using namespace quarnel::commands;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;

// Which commands exist with which arguments is checked against the page's own
// table of calls (tests/ui/command_surface.test.mjs); here, the table's rows
// themselves.
TEST(CommandTable, NamesAreUniqueAndFoundAgain)
{
    auto table = command_table();
    ASSERT_FALSE(table.empty());
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(names.insert(entry.name).second) << "duplicate";
        EXPECT_GE(entry.name.size(), 12u);
        EXPECT_LE(entry.name.size(), 31u);
        EXPECT_EQ(find_command(entry.name), &entry);
    }
    std::set<std::string_view> sync;
    for (const auto& entry : table)
        if (entry.mode == CommandMode::Sync) sync.insert(entry.name);
    EXPECT_EQ(sync, (std::set<std::string_view> { "get_default_export_dir", "print_current_window" }));
}

// The application's folders go only to the rows that resolve them: any other
// body handed the application could reach state it has no business with.
TEST(CommandTable, OnlyTheHousekeepingAndBackupRowsReceiveTheApplication)
{
    const std::set<std::string_view> expected { "open_log_folder", "get_storage_breakdown", "clear_app_cache",
        "export_diagnostics", "start_direct_backup" };
    std::set<std::string_view> receiving;
    for (const auto& entry : command_table())
        if (entry.receives_application) receiving.insert(entry.name);
    EXPECT_EQ(receiving, expected);
}

TEST(Dispatcher, NamesThatAreNotCommands)
{
    for (std::string name : { std::string("List_local_backups"), std::string("list_local_backups "),
             std::string(), std::string(40, 'a'), std::string("list_local_backupS") }) {
        SCOPED_TRACE(name);
        bool answered = false;
        auto responder = std::make_shared<CommandResponder>(name, [&](CommandAnswer) { answered = true; });
        EXPECT_FALSE(dispatch_command({ name, json::object(), nullptr, responder }));
        EXPECT_FALSE(answered);
        auto answer = qt::call(nullptr, name);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "Command " + name + " not found");
    }
}

TEST(Dispatcher, SyncCommandsAnswerBeforeReturning)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    for (const char* name : { "get_default_export_dir", "print_current_window" }) {
        SCOPED_TRACE(name);
        std::optional<CommandAnswer> got;
        auto responder
            = std::make_shared<CommandResponder>(name, [&](CommandAnswer a) { got = std::move(a); });
        // Whatever payload arrives is ignored, raw bytes included.
        EXPECT_TRUE(dispatch_command({ name, RawBytesPayload { { 0xff } }, app, responder }));
        ASSERT_TRUE(got.has_value());
    }
    auto answer = qt::call(app, "get_default_export_dir", json(nullptr));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, json((home.downloads() / "Quarnel_Export").string()).dump());
    auto print = qt::call(app, "print_current_window");
    EXPECT_FALSE(print.ok);
}

TEST(Dispatcher, ConcurrentCallsAreEachAnsweredOnce)
{
    auto app = std::make_shared<HeadlessApplication>();
    constexpr int calls = 64;
    std::vector<std::future<CommandAnswer>> answers;
    std::atomic<int> deliveries { 0 };
    for (int i = 0; i < calls; ++i) {
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        answers.push_back(promise->get_future());
        auto responder = std::make_shared<CommandResponder>(
            "list_backup_files", [promise, &deliveries](CommandAnswer a) {
                deliveries++;
                promise->set_value(std::move(a));
            });
        json payload = { { "backupPath", "/x" }, { "query", "" }, { "offset", i % 2 ? -1 : 0 } };
        ASSERT_TRUE(dispatch_command({ "list_backup_files", payload, app, responder }));
        // A second answer on the same responder is dropped.
        responder->fail("again");
    }
    for (auto& f : answers)
        EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(deliveries.load(), calls);
}

namespace {

// What a test row's body saw, for the test to compare with what its mode says.
struct Seen {
    std::string thread_name;
    std::thread::id thread;
    std::string command;
    bool has_shell = false;
};

std::mutex g_seen_mutex;
std::vector<Seen> g_seen; // guarded by g_seen_mutex

Result<Json> record_thread(const CommandArgs& args, CommandContext& context)
{
    std::lock_guard lock(g_seen_mutex);
    g_seen.push_back({ core::current_thread_name(), std::this_thread::get_id(), std::string(context.command),
        context.shell != nullptr });
    return Json(args.text("word"));
}

Result<Json> panicking_body(const CommandArgs&, CommandContext&)
{
    panic("the body gave up");
}

constexpr ArgumentKey<ArgumentKind::Text> word { "word" };

CommandSpec row(std::string_view name, CommandMode mode, CommandBody body)
{
    CommandSpec command { .name = name, .mode = mode, .body = body };
    command.argument_storage[command.argument_count++] = word;
    return command;
}

CommandAnswer start_and_wait(
    const CommandSpec& command, json payload, std::shared_ptr<const ShellCall> shell = {})
{
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<CommandResponder>(std::string(command.name),
        [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    auto app = std::make_shared<HeadlessApplication>();
    start_command(
        command, { std::string(command.name), std::move(payload), app, responder, std::move(shell) });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return { false, "no answer in time" };
    return future.get();
}

} // namespace

// The row decides where its body runs: inside the call for Sync, on a runtime
// worker for Task, on the blocking pool (neither a worker nor the caller) for
// TaskPool; a missing body answers the row's own name before its arguments
// are looked at, the arguments are decoded before the body runs, and a panic
// in any of them is caught and answered.
TEST(Dispatcher, RunsEachRowAsItsModeSays)
{
    struct Case {
        const char* name;
        CommandMode mode;
        CommandBody body;
        json payload;
        CommandAnswer answer;
        const char* thread_name; // null: the body must not run
        bool on_caller;
    };
    const Case cases[] = {
        { "test_row_synchronous", CommandMode::Sync, &record_thread, { { "word", "a" } }, { true, "\"a\"" },
            "main", true },
        { "test_row_on_a_worker", CommandMode::Task, &record_thread, { { "word", "b" } }, { true, "\"b\"" },
            "quarnel-worker", false },
        { "test_row_on_the_pool", CommandMode::TaskPool, &record_thread, { { "word", "c" } },
            { true, "\"c\"" }, "", false },
        { "test_row_bad_arguments", CommandMode::TaskPool, &record_thread, json::object(),
            { false,
                "invalid args `word` for command `test_row_bad_arguments`: command test_row_bad_arguments "
                "missing "
                "required key word" },
            nullptr, false },
        { "test_row_not_built", CommandMode::TaskPool, not_built, { { "word", "d" } },
            { false, "The command test_row_not_built is not available yet in this version of Quarnel." },
            nullptr, false },
        { "test_row_not_built_bad_arguments", CommandMode::Task, not_built, json::object(),
            { false,
                "The command test_row_not_built_bad_arguments is not available yet in this version of "
                "Quarnel." },
            nullptr, false },
        { "test_row_panics_on_the_pool", CommandMode::TaskPool, &panicking_body, { { "word", "e" } },
            { false, "internal error in test_row_panics_on_the_pool: the body gave up" }, nullptr, false },
        { "test_row_panics_on_a_worker", CommandMode::Task, &panicking_body, { { "word", "f" } },
            { false, "internal error in test_row_panics_on_a_worker: the body gave up" }, nullptr, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(g_seen_mutex);
            g_seen.clear();
        }
        auto command = row(c.name, c.mode, c.body);
        auto answer = start_and_wait(command, c.payload);
        EXPECT_EQ(answer.ok, c.answer.ok);
        EXPECT_EQ(answer.text, c.answer.text);
        std::lock_guard lock(g_seen_mutex);
        if (!c.thread_name) {
            EXPECT_TRUE(g_seen.empty());
            continue;
        }
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].thread_name, c.thread_name);
        EXPECT_EQ(g_seen[0].thread == std::this_thread::get_id(), c.on_caller);
        EXPECT_EQ(g_seen[0].command, c.name);
        EXPECT_FALSE(g_seen[0].has_shell);
    }
}

// The shell's own rows go through the same path and receive the shell's side
// of the call; the page's handler never reaches them.
TEST(Dispatcher, ShellRowsAreApartFromThePageCommands)
{
    ASSERT_FALSE(shell_command_table().empty());
    for (const auto& shell_row : shell_command_table()) {
        SCOPED_TRACE(std::string(shell_row.name));
        EXPECT_TRUE(shell_row.name.starts_with("plugin:"));
        EXPECT_NE(shell_row.permission, Permission::Page);
        EXPECT_EQ(find_command(shell_row.name), nullptr);
        EXPECT_EQ(find_shell_command(shell_row.name), &shell_row);
        EXPECT_EQ(
            qt::call(nullptr, shell_row.name).text, "Command " + std::string(shell_row.name) + " not found");
    }
    for (const auto& page_row : command_table())
        EXPECT_EQ(page_row.permission, Permission::Page);
    {
        std::lock_guard lock(g_seen_mutex);
        g_seen.clear();
    }
    auto shell = std::make_shared<const ShellCall>(ShellCall { .version = "9.9" });
    auto answer = start_and_wait(
        row("test_row_of_the_shell", CommandMode::Task, &record_thread), { { "word", "s" } }, shell);
    EXPECT_TRUE(answer.ok);
    std::lock_guard lock(g_seen_mutex);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_TRUE(g_seen[0].has_shell);
}

// Every command whose body this build does not have answers, once its
// arguments decode, with its own name.
TEST(Dispatcher, CommandsNotBuiltYetAnswerWithTheirName)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    // Every row of the real table may have its body; the test rows above keep
    // the answer itself covered.
    for (const auto& entry : command_table()) {
        if (entry.has_body()) continue;
        SCOPED_TRACE(std::string(entry.name));
        json payload = json::object();
        for (const auto& argument : entry.arguments()) {
            switch (argument.kind) {
            case ArgumentKind::Text:
            case ArgumentKind::OptText:
                payload[std::string(argument.key)] = "x";
                break;
            case ArgumentKind::Flag:
            case ArgumentKind::OptFlag:
                payload[std::string(argument.key)] = false;
                break;
            case ArgumentKind::TextList:
                payload[std::string(argument.key)] = json::array({ "x" });
                break;
            case ArgumentKind::Uint32:
            case ArgumentKind::OptUint64:
            case ArgumentKind::Int64:
                payload[std::string(argument.key)] = 1;
                break;
            case ArgumentKind::JsonValue:
                payload[std::string(argument.key)] = json::object();
                break;
            }
        }
        auto answer = qt::call(app, entry.name, payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text,
            "The command " + std::string(entry.name) + " is not available yet in this version of Quarnel.");
    }
    // The one slot of the direct backup has a body: with no backup running it says so.
    EXPECT_EQ(qt::call(app, "cancel_direct_backup").text, "KQZ::NO_ACTIVE_BACKUP::");
}
