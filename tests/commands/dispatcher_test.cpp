#include "commands/dispatcher.h"
#include "shell/headless/headless_application.h"
#include "commands/invoke.h"
#include "temp_home.h"

#include <future>
#include <gtest/gtest.h>
#include <set>

using namespace quarnel;
using namespace quarnel::commands;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;

TEST(CommandTable, ShapeOfTheSurface) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 98u);
    std::set<std::string_view> names;
    int sync = 0, pool = 0, task = 0;
    for (const auto& entry : table) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(names.insert(entry.name).second) << "duplicate";
        EXPECT_GE(entry.name.size(), 12u);
        EXPECT_LE(entry.name.size(), 31u);
        EXPECT_EQ(find_command(entry.name), &entry);
        (entry.mode == CommandMode::Sync ? sync : entry.mode == CommandMode::TaskPool ? pool : task)++;
    }
    EXPECT_EQ(sync, 2);
    EXPECT_EQ(pool, 18);
    EXPECT_EQ(task, 78);
    EXPECT_EQ(find_command("get_default_export_dir")->mode, CommandMode::Sync);
    EXPECT_EQ(find_command("print_current_window")->mode, CommandMode::Sync);
    int with_app = 0;
    for (const auto& entry : table) with_app += entry.receives_application;
    EXPECT_EQ(with_app, 5);
}

TEST(Dispatcher, NamesThatAreNotCommands) {
    for (std::string name : { std::string("List_local_backups"), std::string("list_local_backups "), std::string(),
             std::string(40, 'a'), std::string("list_local_backupS") }) {
        SCOPED_TRACE(name);
        bool answered = false;
        auto responder = std::make_shared<CommandResponder>(name, [&](CommandAnswer) { answered = true; });
        EXPECT_FALSE(dispatch_command({ name, json::object(), nullptr, responder }));
        EXPECT_FALSE(answered);
        auto answer = invoke_and_wait(nullptr, name, json::object());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "Command " + name + " not found");
    }
}

TEST(Dispatcher, SyncCommandsAnswerBeforeReturning) {
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    for (const char* name : { "get_default_export_dir", "print_current_window" }) {
        SCOPED_TRACE(name);
        std::optional<CommandAnswer> got;
        auto responder = std::make_shared<CommandResponder>(name, [&](CommandAnswer a) { got = std::move(a); });
        // Whatever payload arrives is ignored, raw bytes included.
        EXPECT_TRUE(dispatch_command({ name, RawBytesPayload { { 0xff } }, app, responder }));
        ASSERT_TRUE(got.has_value());
    }
    auto answer = invoke_and_wait(app, "get_default_export_dir", json(nullptr));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, json((home.downloads() / "Quarnel_Export").string()).dump());
    auto print = invoke_and_wait(app, "print_current_window", json::object());
    EXPECT_FALSE(print.ok);
}

TEST(Dispatcher, ConcurrentCallsAreEachAnsweredOnce) {
    auto app = std::make_shared<HeadlessApplication>();
    constexpr int calls = 64;
    std::vector<std::future<CommandAnswer>> answers;
    std::atomic<int> deliveries { 0 };
    for (int i = 0; i < calls; ++i) {
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        answers.push_back(promise->get_future());
        auto responder = std::make_shared<CommandResponder>("list_backup_files", [promise, &deliveries](CommandAnswer a) {
            deliveries++;
            promise->set_value(std::move(a));
        });
        json payload = { { "backupPath", "/x" }, { "query", "" }, { "offset", i % 2 ? -1 : 0 } };
        ASSERT_TRUE(dispatch_command({ "list_backup_files", payload, app, responder }));
        // A second answer on the same responder is dropped.
        responder->fail("again");
    }
    for (auto& f : answers) EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(deliveries.load(), calls);
}
