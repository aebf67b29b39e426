// Where page calls go and what the shell refuses, without a window: the same
// routing serves the desktop shell and the browser-test server.
#include "app/page_calls.h"

#include "commands/bridge_protocol.h"
#include "commands/dispatcher.h"
#include "commands/shell_calls.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <future>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::commands;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;

namespace {

// Takes the shell's place and records what it is asked to do, so a test can tell a call that was
// answered from one that also reached the shell. The counters are atomic because a call may run on
// another thread than the test that reads them.
class RecordingHost final : public ShellHost {
public:
    platform::Opener& opener() override { return m_opener; }
    void request_restart() override { m_restarts++; }
    void request_exit(int) override { m_exits++; }
    platform::RecordingOpener m_opener;
    std::atomic<int> m_restarts { 0 };
    std::atomic<int> m_exits { 0 };
};

// Each test gets its own context, application and recording host, so what is recorded belongs to
// that test's calls. The context and the host can be reached directly, to change the configuration
// before a call or count requests after it.
class PageCalls : public ::testing::Test {
protected:
    // By default a call comes from the main window showing the application's own content and goes
    // to the real dispatcher; tests replace the origin or the handler to reach the refusals and
    // the failure paths.
    CommandAnswer call(const std::string& cmd, nlohmann::json payload, CallOrigin origin = { "main", true },
        CommandHandler handler = &dispatch_command)
    {
        // Shared with the callback so that an answer arriving after the timeout still finds a live
        // promise, although this function has returned by then.
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto future = promise->get_future();
        auto responder = std::make_shared<CommandResponder>(
            cmd, [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
        route_page_call(context, origin, { cmd, std::move(payload) }, app, host, handler, responder);
        // The timeout turns a lost answer into a failure with a text of its own, which matches
        // none of the expected ones.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return { false, "no answer in time" };
        return future.get();
    }

    // Comes first so that the temporary home exists before the context and the application are
    // built and outlives them.
    qt::TempHome home;
    app::AppContext context = app::build_app_context(app::AssetTable {});
    std::shared_ptr<HeadlessApplication> app = std::make_shared<HeadlessApplication>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

} // namespace

TEST_F(PageCalls, AnswersEachCallAsTheGrantAndTheCommandSay)
{
    struct Case {
        const char* name;
        const char* cmd;
        nlohmann::json payload;
        bool ok;
        std::string text; // the result's JSON, or the failure text
    };
    // The texts are compared whole, since they are what the page receives. An empty command name
    // still gives the ordinary "not found" text, hence its two spaces. Known plugin commands
    // without a grant say "not allowed", while an unknown plugin command says "not found".
    const Case cases[] = {
        { "AppCommand", "get_default_export_dir", nlohmann::json::object(), true,
            encode_json(Json((home.downloads() / "Quarnel_Export").string())) },
        { "UnknownCommand", "nope_nope", nlohmann::json::object(), false, "Command nope_nope not found" },
        { "EmptyName", "", nlohmann::json::object(), false, "Command  not found" },
        { "DecodingFailure", "delete_incomplete_backup", nlohmann::json::object(), false,
            "invalid args `backupPath` for command `delete_incomplete_backup`: command "
            "delete_incomplete_backup "
            "missing required key backupPath" },
        { "Version", "plugin:app|version", nullptr, true, "\"0.1.2\"" },
        { "OpenHttps", "plugin:opener|open_url", { { "url", "https://example.org/a?b=c" } }, true, "null" },
        { "OpenMail", "plugin:opener|open_url", { { "url", "mailto:someone@example.org" } }, true, "null" },
        { "OpenTel", "plugin:opener|open_url", { { "url", "tel:+905551112233" } }, true, "null" },
        { "OpenFileUrl", "plugin:opener|open_url", { { "url", "file:///etc/passwd" } }, false,
            "The URL file:///etc/passwd is outside the scope of the URL opener" },
        { "OpenOtherScheme", "plugin:opener|open_url", { { "url", "smb://host/share" } }, false,
            "The URL smb://host/share is outside the scope of the URL opener" },
        { "OpenWithoutUrl", "plugin:opener|open_url", nlohmann::json::object(), false,
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
            "required key url" },
        { "Reveal", "plugin:opener|reveal_item_in_dir", { { "path", "/tmp/x" } }, true, "null" },
        { "RevealRelative", "plugin:opener|reveal_item_in_dir", { { "path", "x" } }, false,
            "The path x is not absolute" },
        { "OpenPath", "plugin:opener|open_path", { { "path", "/tmp/x" } }, false,
            "Command plugin:opener|open_path not allowed by the application's permissions" },
        { "Exit", "plugin:process|exit", { { "code", 0 } }, false,
            "Command plugin:process|exit not allowed by the application's permissions" },
        { "Log", "plugin:log|log", { { "level", "info" }, { "message", "hi" } }, false,
            "Command plugin:log|log not allowed by the application's permissions" },
        { "Restart", "plugin:process|restart", nlohmann::json::object(), true, "null" },
        // A build without an update-signing key has no updater: it offers
        // nothing it cannot verify, and says so.
        { "UpdaterCheck", "plugin:updater|check", nlohmann::json::object(), false,
            "The updater is not configured in this build." },
        { "UpdaterInstallUnchecked", "plugin:updater|download_and_install", nlohmann::json::object(), false,
            "The updater is not configured in this build." },
        { "UnknownPlugin", "plugin:nope|nope", nlohmann::json::object(), false,
            "Command plugin:nope|nope not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.cmd, c.payload);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.text, c.text);
    }
    // The cases share one host, so this list follows the table's order. The file and smb URLs and
    // the relative path are absent: a refused call must not reach the opener at all.
    EXPECT_EQ(host->m_opener.opened(),
        (std::vector<std::string> { "url:https://example.org/a?b=c", "url:mailto:someone@example.org",
            "url:tel:+905551112233", "reveal:/tmp/x" }));
    // The granted restart reached the host once; the exit was refused before the host heard of it.
    EXPECT_EQ(host->m_restarts.load(), 1);
    EXPECT_EQ(host->m_exits.load(), 0);
}

// With a key and an endpoint the updater is there: installing before a check
// is refused by the updater itself.
TEST_F(PageCalls, AnUpdateKeyAndEndpointMakeTheUpdater)
{
    // Both settings are changed before the call. With the default configuration the same command
    // answers that the updater is not configured, as the table above shows. The refusal here rests
    // on no check having been made, so nothing has to listen at the endpoint.
    context.config.updater.pubkey = "a key";
    context.config.updater.endpoints = { "https://127.0.0.1:9/update.json" };
    auto answer = call("plugin:updater|download_and_install", nlohmann::json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "No update is pending; check for updates first.");
}

TEST_F(PageCalls, RefusesEverythingToPagesThatAreNotTheApplications)
{
    struct Case {
        const char* name;
        // The window's label and whether its page is the application's own content. Both count:
        // the right window with a foreign page is refused, and so is another window with the right
        // content.
        CallOrigin origin;
        const char* cmd;
        const char* text;
    };
    const Case cases[] = {
        { "RemotePageAppCommand", { "main", false }, "get_default_export_dir",
            "Command get_default_export_dir not allowed: the page is not the application's own content" },
        { "RemotePageOpener", { "main", false }, "plugin:opener|open_url",
            "Command plugin:opener|open_url not allowed: the page is not the application's own content" },
        { "OtherWindow", { "settings", true }, "plugin:process|restart",
            "Command plugin:process|restart not allowed by the application's permissions" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case carries a URL the opener would accept from the main window, so the opener case
        // can fail only because of its origin.
        auto answer = call(c.cmd, { { "url", "https://example.org" } }, c.origin);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_TRUE(host->m_opener.opened().empty());
    EXPECT_EQ(host->m_restarts.load(), 0);
}

TEST_F(PageCalls, HandlerFailuresPassThroughUnchanged)
{
    // Quotes, a tag, a backslash, non-ASCII letters and a line break would each show if the text
    // were escaped, cut or encoded anew on its way.
    const std::string coded = coded_error(ErrorCode::BackupNotValid, "\"quoted\" </script> \\ ünïcode\nline");
    // A handler returns false for a name it does not know, and the router then answers "not
    // found". True means it has taken the call and the answer comes through the responder.
    CommandHandler failing = [&](CommandRequest request) {
        if (request.name != "test_coded_failure") return false;
        request.responder->fail(coded);
        return true;
    };
    auto answer = call("test_coded_failure", nullptr, { "main", true }, failing);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, coded);
    // Parsing the reply gives back the exact text under "err" and no other key: the code is
    // already inside the text, so it is not repeated beside it.
    auto reply = nlohmann::json::parse(bridge_reply_text(answer));
    EXPECT_EQ(reply, (nlohmann::json { { "err", coded } }));
    EXPECT_EQ(call("other_name_here", nullptr, { "main", true }, failing).text,
        "Command other_name_here not found");
}

TEST(BridgeProtocol, ParsesCallsAndRefusesWhatIsNotOne)
{
    struct Case {
        const char* text;
        const char* cmd; // null: refused
        const char* error;
    };
    // Only the command name is required, and it has to be a string; a missing payload is accepted.
    // The refusals tell apart text that is not JSON, JSON that is not an object, and an object
    // without a usable name.
    const Case cases[] = {
        { R"({"cmd":"get_default_export_dir","payload":{}})", "get_default_export_dir", "" },
        { R"({"cmd":"x"})", "x", "" },
        { "not json", nullptr, "invalid bridge message: not JSON" },
        { "[1,2]", nullptr, "invalid bridge message: not a JSON object" },
        { R"({"payload":{}})", nullptr, "invalid bridge message: no command name" },
        { R"({"cmd":5})", nullptr, "invalid bridge message: no command name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto call = parse_bridge_call(c.text);
        if (c.cmd) {
            ASSERT_TRUE(call) << call.error().text();
            EXPECT_EQ(call->cmd, c.cmd);
        } else {
            ASSERT_FALSE(call);
            EXPECT_EQ(call.error().text(), c.error);
        }
    }
    // A payload left out arrives as null, not as an empty object.
    EXPECT_TRUE(parse_bridge_call(R"({"cmd":"x"})")->payload.is_null());
    // A successful answer's text is already JSON and goes into the reply as it is, so the page
    // gets an array here and not a string. A failure's text is plain and is encoded as a JSON
    // string.
    EXPECT_EQ(bridge_reply_text({ true, "[1,\"a\"]" }), R"({"ok":[1,"a"]})");
    EXPECT_EQ(bridge_reply_text({ true, "null" }), R"({"ok":null})");
    EXPECT_EQ(bridge_reply_text({ false, "Command x not found" }), R"({"err":"Command x not found"})");
    // A failure of a known kind whose text does not hold its code carries it
    // beside the text, with its parameters; the text itself is unchanged.
    EXPECT_EQ(bridge_reply_text({ false, "Yedek \"x\"", core::ErrorCode::BackupLocked }),
        R"({"err":"Yedek \"x\"","code":"BACKUP_LOCKED"})");
    EXPECT_EQ(bridge_reply_text({ false, "sms.db yok", core::ErrorCode::StoreMissing,
                  { { "store", "sms" }, { "path", "/a\"b" } } }),
        R"({"err":"sms.db yok","code":"STORE_MISSING","params":{"store":"sms","path":"/a\"b"}})");
    {
        // The same through a responder: this failure text begins with its code, so the reply has
        // no separate "code" field. The answer is read straight after fail returns, so the
        // callback must have run by then.
        CommandAnswer answer;
        CommandResponder responder("x", [&](CommandAnswer given) { answer = std::move(given); });
        responder.fail(CommandError(coded_error(core::ErrorCode::TrustPending, "d")));
        EXPECT_EQ(bridge_reply_text(answer), R"({"err":"KQZ::TRUST_PENDING::d"})");
    }
    EXPECT_EQ(bridge_event_text("device-attached", Json { { "udid", "A\"B" } }),
        R"({"event":"device-attached","payload":{"udid":"A\"B"}})");
}

TEST(OpenerScope, MatchesTheFourPatternsOnly)
{
    const std::vector<std::string> scope = { "mailto:*", "tel:*", "http://*", "https://*" };
    struct Case {
        const char* url;
        bool inside;
    };
    // The scheme is matched without regard to case, and the star takes whatever follows, a port
    // included. The slashes belong to the pattern, so "https:/one-slash" is outside; the
    // application's own scheme is not in the list and is outside too.
    const Case cases[] = {
        { "https://calendar.example.org/event/1", true },
        { "HTTPS://EXAMPLE.ORG/", true },
        { "http://localhost:8080/", true },
        { "mailto:a@b.c", true },
        { "tel:123", true },
        { "file:///home/u/.ssh/id_rsa", false },
        { "javascript:alert(1)", false },
        { "quarnel://localhost/", false },
        { "https:/one-slash", false },
        { "no scheme", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_in_opener_scope(scope, c.url), c.inside);
    }
}
