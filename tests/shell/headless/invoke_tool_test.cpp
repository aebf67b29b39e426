// The headless driver as people and scripts use it.
#include "temp_home.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

using namespace quarnel::testing;

namespace {
// Runs the driver to its end. `input` is the text that `--batch` reads, one call to a line; the
// other tests leave it empty and pass the call in `args`.
RunResult invoke(const std::vector<std::string>& args, const std::string& input = {})
{
    return run_program(built_program("quarnel-invoke"), args, input);
}
} // namespace

TEST(InvokeTool, SingleCalls)
{
    // Made before the table, because the last expected line is put together from this home's path.
    TempHome home;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    // The three statuses side by side: 0 with an `ok` line, 1 when the call itself is refused, 2
    // when the payload cannot be parsed at all. `[]` is valid JSON, so it gets past the parser and
    // ends as a missing key with status 1, while `{backupPath` stops at the parser with 2. The
    // name is matched by case: the capital S in `list_local_backupS` makes it unknown.
    const Case cases[] = {
        { { "list_backup_files", R"({"backupPath":"/x","query":"","offset":-1})" }, 1,
            R"({"err":"invalid args `offset` for command `list_backup_files`: invalid value: integer `-1`, expected u32"})" },
        { { "list_backup_files", "[]" }, 1,
            R"({"err":"invalid args `backupPath` for command `list_backup_files`: command list_backup_files missing required key backupPath"})" },
        { { "list_local_backupS", "{}" }, 1, R"({"err":"Command list_local_backupS not found"})" },
        { { "list_backup_files", "{backupPath" }, 2, R"({"err":"quarnel-invoke: the payload is not JSON"})" },
        { { "get_privacy_audit_report", "{}" }, 1,
            R"({"err":"invalid args `backupPath` for command `get_privacy_audit_report`: command get_privacy_audit_report missing required key backupPath"})" },
        { { "get_default_export_dir" }, 0,
            R"({"ok":")" + (home.home() / "Downloads/Quarnel_Export").string() + R"("})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = invoke(c.args);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        // The whole output is compared, so a second line or a stray message on standard output
        // fails the case too.
        EXPECT_EQ(r.out, c.line + "\n");
    }
}

TEST(InvokeTool, DefaultExportDirWithoutXdgVariables)
{
    TempHome home;
    // With the XDG variables gone, HOME is what the expected path is built on: `/tmp/h` gives
    // `/tmp/h/Downloads/Quarnel_Export`.
    home.set_env("HOME", "/tmp/h");
    for (const char* v :
        { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR" })
        home.set_env(v, std::nullopt);
    auto r = invoke({ "get_default_export_dir" });
    EXPECT_EQ(r.out, "{\"ok\":\"/tmp/h/Downloads/Quarnel_Export\"}\n");
}

TEST(InvokeTool, ListsEveryCommandWithItsModeAndArguments)
{
    auto r = invoke({ "--list-commands" });
    ASSERT_EQ(r.exit_status, 0);
    // Which commands and arguments the page needs is checked against its own
    // table (tests/ui/command_surface.test.mjs); here, the lines' form.
    std::map<std::string, std::string> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        SCOPED_TRACE(line);
        // A row is name, tab, mode, tab, arguments. For "a\tsync\tb" the tabs are at 1 and 6, so
        // the mode is the 6 - 1 - 1 = 4 characters from position 2. Both finds are asserted, since
        // the substr calls below rely on real positions.
        auto name_end = line.find('\t');
        ASSERT_NE(name_end, std::string::npos);
        auto mode_end = line.find('\t', name_end + 1);
        ASSERT_NE(mode_end, std::string::npos);
        auto mode = line.substr(name_end + 1, mode_end - name_end - 1);
        EXPECT_TRUE(mode == "sync" || mode == "task+pool" || mode == "task");
        // emplace leaves an existing entry alone and returns false, which is how a name listed
        // twice shows up.
        EXPECT_TRUE(rows.emplace(line.substr(0, name_end), line.substr(mode_end + 1)).second) << "twice";
    }
    EXPECT_FALSE(rows.empty());
    // operator[] adds an empty string for an absent name, so a command that is not listed fails as
    // a plain mismatch.
    EXPECT_EQ(rows["list_backup_files"], "backupPath: text, query: text, offset: uint32");
    EXPECT_EQ(rows["get_default_export_dir"], "(no arguments)");
    EXPECT_EQ(rows["get_whatsapp_chats"], "backupPath: text, accountType: text?");
    EXPECT_EQ(rows["list_sms_conversations"], "backupPath: text");
    EXPECT_EQ(rows["get_privacy_audit_report"], "backupPath: text, udid: text?");
}

TEST(InvokeTool, HelpSaysTheUsageTheStatusesAndTheOptions)
{
    auto r = invoke({ "--help" });
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* part :
        { "usage: quarnel-invoke [--dialogs FILE] NAME [JSON]", "Exit status:", "  0  ", "  1  ", "  2  ",
            "--batch", "--dialogs FILE", "--linger SECONDS", "--list-commands", "--help" }) {
        SCOPED_TRACE(part);
        EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    }
    // Usage that was asked for goes to standard output with status 0; usage after a wrong option
    // goes to standard error with 2, leaving standard output empty for scripts.
    auto wrong = invoke({ "--no-such-option" });
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_TRUE(wrong.err.starts_with("usage: quarnel-invoke")) << wrong.err;
}

TEST(InvokeTool, BatchRunsInOrderInOneProcess)
{
    TempHome home;
    // Four input lines give three answers, as the blank one is skipped. The unknown command does
    // not stop the run, and the exit status is 1 even though the last payload is not JSON, which
    // as a single call gives 2.
    auto r
        = invoke({ "--batch" }, "get_default_export_dir\n\nnope_nope_nope {}\nlist_backup_files not json\n");
    std::istringstream in(r.out);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    // Asserted, not expected, because the indexes below need three elements.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_TRUE(lines[0].contains("ok"));
    EXPECT_EQ(lines[1]["err"], "Command nope_nope_nope not found");
    EXPECT_TRUE(lines[2].contains("err"));
    EXPECT_EQ(r.exit_status, 1);
}
