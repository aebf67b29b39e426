// The desktop shell in a real WebKit web view (under Xvfb and a private
// D-Bus session): the page's bridge calls, their failures, events from worker
// threads, the content security policy, navigation, the asset scheme and the
// dialogs' queue.
#include "shell/desktop/desktop_shell.h"

#include "app/app_context.h"
#include "asset_tables.h"
#include "commands/dispatcher.h"
#include "page_wait.h"
#include "runtime/task_runtime.h"
#include "shell/desktop/main_thread.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::commands;
using namespace quarnel::shell::desktop;
using namespace quarnel::runtime;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto deadline = 20s;

constexpr const char* test_page = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>test page</title>
<script type="module" src="/assets/test.js"></script></head>
<body>
<script>window.inlineRan = true;</script>
<div id="styled" style="width: 123px">styled</div>
<a id="plain" href="https://example.org/plain">plain</a>
<a id="blank" href="https://example.org/blank" target="_blank">blank</a>
<a id="inside" href="/second.html">inside</a>
</body></html>)";

constexpr const char* test_script = R"(window.events = [];
window.__quarnelEvent = (name, payloadJson) => window.events.push({ name, payload: JSON.parse(payloadJson) });
window.externalRan = true;)";

// What the page does to call the backend, as the UI's bridge does it.
constexpr const char* bridge_call = R"(const reply = await window.webkit.messageHandlers.quarnel.postMessage(
    JSON.stringify({ cmd, payload: JSON.parse(payload) }));
return JSON.parse(reply);)";

class WebView : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initialized = initialize_toolkit(); }

    void SetUp() override { ASSERT_TRUE(initialized) << "no display: run under xvfb-run"; }

    void TearDown() override
    {
        if (window) window->close();
        window.reset();
    }

    // Opens the window over `table`, and waits for its page. With
    // `web_folder`, the page's storage is below it instead of the home's.
    void open(const app::AssetTable& table, CommandHandler handler = &dispatch_command,
        const std::optional<fs::path>& web_folder = std::nullopt)
    {
        context = std::make_unique<app::AppContext>(app::build_app_context(table));
        ShellOptions options;
        if (web_folder) {
            options.web_data_dir = *web_folder / "data";
            options.web_cache_dir = *web_folder / "cache";
        }
        options.invoke_handler = std::move(handler);
        options.opener = opener;
        options.log_console_messages = true;
        options.on_navigation_refused = [this](const std::string& uri) {
            std::lock_guard lock(refused_mutex);
            refused.push_back(uri);
        };
        auto created = ShellWindow::create(*context, std::move(options));
        ASSERT_TRUE(created) << created.error().text();
        window = *created;
        ASSERT_TRUE(run_main_loop_until([&] { return window->page_loaded(); }, deadline))
            << "the page did not load";
    }

    // Runs an async function body in the page; the JSON text of its value.
    std::string run(const std::string& body, const Json& arguments = Json::object())
    {
        std::optional<Result<std::string>> outcome;
        window->call_page_function(
            body, arguments, [&](Result<std::string> value) { outcome = std::move(value); });
        if (!run_main_loop_until([&] { return outcome.has_value(); }, deadline)) return "<no answer in time>";
        if (!*outcome) return "<failed: " + outcome->error().text() + ">";
        return **outcome;
    }

    Json call_backend(const std::string& cmd, const Json& payload = Json::object())
    {
        std::string reply = run(bridge_call, { { "cmd", cmd }, { "payload", encode_json(payload) } });
        auto parsed = Json::parse(reply, nullptr, false);
        return parsed.is_discarded() ? Json(reply) : parsed;
    }

    bool wait_for_script(const std::string& condition)
    {
        return qt::wait_for_page_condition(*window, condition, Json::object(), deadline);
    }

    std::vector<std::string> refused_navigations()
    {
        std::lock_guard lock(refused_mutex);
        return refused;
    }

    static inline bool initialized = false;
    qt::TempHome home;
    std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
    std::unique_ptr<app::AppContext> context;
    std::shared_ptr<ShellWindow> window;
    std::mutex refused_mutex; // guards refused
    std::vector<std::string> refused;
};

qt::BuiltAssetTable make_test_table()
{
    const auto& embedded = app::embedded_asset_table();
    std::vector<std::string> injected(embedded.injected_scripts.begin(), embedded.injected_scripts.end());
    return qt::BuiltAssetTable(
        qt::AssetFiles {
            { "/index.html", test_page },
            { "/second.html", "<!doctype html><title>second</title><p>second</p>" },
            { "/assets/test.js", test_script },
        },
        injected);
}

// What the storage file holds for `key` (WebKit keeps the value as UTF-16);
// none while it does not hold the key, or cannot be read.
std::optional<std::u16string> stored_item(const fs::path& file, const std::string& key)
{
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    sqlite3* db = nullptr;
    std::optional<std::u16string> value;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?1", -1, &statement, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
                int size = sqlite3_column_bytes(statement, 0);
                value.emplace();
                for (int at = 0; at + 1 < size; at += 2)
                    value->push_back(char16_t(static_cast<unsigned char>(bytes[at])
                        | static_cast<unsigned char>(bytes[at + 1]) << 8));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

} // namespace

TEST_F(WebView, OpensOneWindowAtItsSizeAndKeepsTheMinimum)
{
    open(app::embedded_asset_table());
    ASSERT_TRUE(run_main_loop_until([&] { return window->geometry().inner_width == 1240; }, deadline));
    auto geometry = window->geometry();
    EXPECT_EQ(geometry.title, "Quarnel");
    EXPECT_EQ(geometry.inner_width, 1240);
    EXPECT_EQ(geometry.inner_height, 820);
    EXPECT_EQ(window->current_uri(), "quarnel://localhost/");

    window->resize(500, 300);
    EXPECT_TRUE(run_main_loop_until(
        [&] { return window->geometry().inner_width == 980 && window->geometry().inner_height == 640; },
        deadline))
        << window->geometry().inner_width << "x" << window->geometry().inner_height;
}

TEST_F(WebView, EmbeddedPageLoadsAndItsBridgeCallIsAnswered)
{
    open(app::embedded_asset_table());
    std::string export_dir = (home.downloads() / "Quarnel_Export").string();
    EXPECT_EQ(run("return document.title;"), "\"Quarnel\"");
    EXPECT_TRUE(wait_for_script(
        "document.getElementById('root') && document.getElementById('root').children.length > 0"));
    EXPECT_EQ(call_backend("get_default_export_dir"), (Json { { "ok", export_dir } }));
    // The placeholder page renders its own call's answer; the real UI does the same in its bridge check.
    if (app::find_asset(app::embedded_asset_table(), "/assets/placeholder.js")) {
        EXPECT_TRUE(wait_for_script("document.body.dataset.bridge === 'ok'"));
        EXPECT_EQ(run("return document.getElementById('default-export-dir').textContent;"),
            encode_json(Json(export_dir)));
    }
}

TEST_F(WebView, FailuresReachThePageExactly)
{
    const std::string coded
        = coded_error(ErrorCode::BackupNotValid, "\"quoted\" </script> \\ ünïcode\nline ${x}");
    // A test-only command, answered from a worker thread with a coded failure;
    // everything else goes to the real dispatcher.
    CommandHandler handler = [coded](CommandRequest request) {
        if (request.name != "test_coded_failure") return dispatch_command(std::move(request));
        request.app->services().runtime().spawn(
            [responder = request.responder, coded] { responder->fail(coded); });
        return true;
    };
    auto built = make_test_table();
    open(built.table(), handler);

    struct Case {
        const char* name;
        const char* cmd;
        Json payload;
        std::string failure;
    };
    const Case cases[] = {
        { "UnknownCommand", "nope_nope", Json::object(), "Command nope_nope not found" },
        { "CodedFailureFromAWorker", "test_coded_failure", Json::object(), coded },
        { "DecodingFailure", "delete_incomplete_backup", Json::object(),
            "invalid args `backupPath` for command `delete_incomplete_backup`: command "
            "delete_incomplete_backup "
            "missing required key backupPath" },
        { "RefusedShellCommand", "plugin:process|exit", Json { { "code", 1 } },
            "Command plugin:process|exit not allowed by the application's permissions" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call_backend(c.cmd, c.payload), (Json { { "err", c.failure } }));
    }
    EXPECT_EQ(run(R"(try { await window.webkit.messageHandlers.quarnel.postMessage(42); return "answered"; }
        catch (e) { return String(e); })"),
        encode_json(Json("answered")));
    EXPECT_EQ(call_backend("plugin:app|version"), (Json { { "ok", "0.1.2" } }));
}

// A long answer waits in the window for the page to read it once from the
// application's scheme, the same text; a short one comes in the reply itself,
// as it always did.
TEST_F(WebView, LongRepliesAreReadOnceFromTheApplicationsScheme)
{
    std::string long_text;
    for (int i = 0; long_text.size() < 600 * 1024; ++i)
        long_text += fmt::format("{} Ödendi İstanbul ışık \"çay\" \\ 😀\n\t", i);
    CommandHandler handler = [long_text](CommandRequest request) {
        if (request.name != "test_long_answer") return dispatch_command(std::move(request));
        request.app->services().runtime().spawn(
            [responder = request.responder, long_text] { responder->succeed(encode_json(Json(long_text))); });
        return true;
    };
    auto built = make_test_table();
    open(built.table(), handler);
    constexpr const char* call = R"(const reply = await window.webkit.messageHandlers.quarnel.postMessage(
    JSON.stringify({ cmd, payload: {} }));
const at = reply.startsWith('{"replyAt":') ? JSON.parse(reply).replyAt : null;
if (at === null) return { kept: false, value: JSON.parse(reply).ok };
const read = await fetch(at);
const again = await fetch(at).then((response) => response.status, () => "refused");
return { kept: at.startsWith("quarnel://localhost/"), value: JSON.parse(await read.text()).ok, again };)";
    struct Case {
        const char* cmd;
        bool kept;
        std::string value;
    };
    const Case cases[] = {
        { "test_long_answer", true, long_text },
        { "get_default_export_dir", false, (home.downloads() / "Quarnel_Export").string() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto text = run(call, { { "cmd", c.cmd } });
        auto answer = Json::parse(text, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << text.substr(0, 300);
        EXPECT_EQ(answer["kept"], c.kept);
        EXPECT_TRUE(answer["value"] == c.value) << "the answer differs";
        // Read once: the second read finds nothing.
        if (c.kept) {
            EXPECT_NE(answer["again"], 200);
        }
    }
}

TEST_F(WebView, EventsFromWorkerThreadsReachTheListenerAsArguments)
{
    auto built = make_test_table();
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));
    const Json payloads[] = {
        Json { { "udid", "00008101-000A1B2C3D4E5F60" }, { "connectionType", "USB" } },
        Json { { "text", "\"); window.injected = true; (\"" },
            { "html", "</script><script>window.injected=1</script>" } },
        Json { { "unicode", "Çağrı ünïcode ✓" }, { "line", "a\nb\u2028c" } },
    };
    std::thread worker([&] {
        for (const auto& payload : payloads)
            window->emit("device-attached", payload);
    });
    worker.join();
    ASSERT_TRUE(wait_for_script("window.events.length === 3"));
    auto events = nlohmann::json::parse(run("return window.events;"));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["name"], "device-attached");
        EXPECT_EQ(events[i]["payload"], nlohmann::json::parse(encode_json(payloads[i])));
    }
    EXPECT_EQ(run("return window.injected === undefined;"), "true");
}

TEST_F(WebView, PolicyBlocksInlineScriptsButNotInlineStyles)
{
    auto built = make_test_table();
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));
    // The inline script comes before the module in document order, so by now it would have run.
    EXPECT_EQ(run("return window.inlineRan === undefined;"), "true");
    EXPECT_EQ(run("return getComputedStyle(document.getElementById('styled')).width;"), "\"123px\"");
    EXPECT_EQ(run(R"(try { const r = await fetch("https://example.org/x"); return "fetched"; }
        catch (e) { return "blocked"; })"),
        "\"blocked\"");
}

TEST_F(WebView, NavigationAwayIsRefusedAndOutsideLinksGoToTheOpener)
{
    auto built = make_test_table();
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));

    run("window.location.href = 'https://example.invalid/away'; return true;");
    ASSERT_TRUE(run_main_loop_until([&] { return refused_navigations().size() == 1; }, deadline));
    EXPECT_EQ(refused_navigations()[0], "https://example.invalid/away");
    EXPECT_TRUE(opener->opened().empty()) << "a navigation by script is refused, not opened";

    run("document.getElementById('plain').click(); return true;");
    ASSERT_TRUE(run_main_loop_until([&] { return opener->opened().size() == 1; }, deadline));
    EXPECT_EQ(opener->opened()[0], "url:https://example.org/plain");

    // A link that targets a new window is caught by the injected link watcher.
    run("document.getElementById('blank').click(); return true;");
    ASSERT_TRUE(run_main_loop_until([&] { return opener->opened().size() == 2; }, deadline));
    EXPECT_EQ(opener->opened()[1], "url:https://example.org/blank");

    EXPECT_EQ(window->current_uri(), "quarnel://localhost/");
    EXPECT_EQ(run("return window.externalRan === true;"), "true") << "the page was left";

    // Within the application's origin the page may go where it likes.
    run("document.getElementById('inside').click(); return true;");
    EXPECT_TRUE(run_main_loop_until(
        [&] { return window->current_uri() == "quarnel://localhost/second.html"; }, deadline));
}

TEST_F(WebView, AssetSchemeServesTheScopeOnly)
{
    auto built = make_test_table();
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"/>)";
    fs::path inside = home.data_home() / "MobileSync/Backup/ABC/0a";
    fs::path outside = home.home() / "Documents";
    fs::create_directories(inside);
    fs::create_directories(outside);
    qt::write_file(inside / "0a1b.svg", svg);
    qt::write_file(outside / "private.svg", svg);

    constexpr const char* load_image = R"(const image = new Image();
const done = new Promise((resolve) => { image.onload = () => resolve(image.naturalWidth); image.onerror = () => resolve(-1); });
image.src = "asset://localhost/" + encodeURIComponent(path);
return await done;)";
    EXPECT_EQ(run(load_image, { { "path", (inside / "0a1b.svg").string() } }), "7");
    EXPECT_EQ(run(load_image, { { "path", (outside / "private.svg").string() } }), "-1");
    EXPECT_EQ(
        run(load_image, { { "path", (inside / "../../../../../Documents/private.svg").string() } }), "-1");
}

TEST_F(WebView, DialogsOpenOneAtATime)
{
    auto built = make_test_table();
    open(built.table());
    auto& dialogs = window->gtk_dialogs();
    std::atomic<int> first { -1 }, second { -1 };
    std::thread asker_one([&] { first = dialogs.ask({ .title = "First question", .message = "one" }); });
    ASSERT_TRUE(run_main_loop_until([&] { return dialogs.open_dialog().has_value(); }, deadline));
    std::thread asker_two([&] { second = dialogs.ask({ .title = "Second question", .message = "two" }); });
    EXPECT_EQ(dialogs.open_dialog()->title, "First question");
    // The second waits in the queue while the first is open.
    run("return true;");
    EXPECT_EQ(dialogs.open_dialog()->title, "First question");

    ASSERT_TRUE(dialogs.answer_open_dialog("yes"));
    // The first asker stores its answer on its own thread, maybe only after
    // the second dialog has opened.
    ASSERT_TRUE(run_main_loop_until(
        [&] {
            return first.load() != -1 && dialogs.open_dialog()
                && dialogs.open_dialog()->title == "Second question";
        },
        deadline));
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), -1);
    ASSERT_TRUE(dialogs.answer_open_dialog("no"));
    ASSERT_TRUE(run_main_loop_until([&] { return second.load() != -1; }, deadline));
    EXPECT_EQ(second.load(), 0);
    asker_one.join();
    asker_two.join();

    fs::path target = home.downloads() / "report.json";
    fs::create_directories(home.downloads());
    std::optional<fs::path> saved;
    std::atomic<bool> answered { false };
    std::thread saver([&] {
        saved = dialogs.save_file({ .title = "Save the report", .suggested_name = "report.json" });
        answered = true;
    });
    ASSERT_TRUE(run_main_loop_until([&] { return dialogs.open_dialog().has_value(); }, deadline));
    EXPECT_EQ(dialogs.open_dialog()->kind, "save");
    ASSERT_TRUE(dialogs.answer_open_dialog(target.string()));
    ASSERT_TRUE(run_main_loop_until([&] { return answered.load(); }, deadline));
    saver.join();
    EXPECT_EQ(saved, target);
}

TEST_F(WebView, DialogsStillQueuedAtShutdownCountAsClosed)
{
    auto built = make_test_table();
    open(built.table());
    auto& dialogs = window->gtk_dialogs();
    std::atomic<int> answers { 0 };
    std::optional<fs::path> folder = fs::path("/unset");
    std::thread one([&] {
        if (!dialogs.ask({ .title = "Open one" })) answers++;
    });
    ASSERT_TRUE(run_main_loop_until([&] { return dialogs.open_dialog().has_value(); }, deadline));
    std::thread two([&] {
        folder = dialogs.pick_folder({ .title = "Queued folder" });
        answers++;
    });
    // Let the second reach the queue before the window goes.
    run("return true;");
    window->close();
    ASSERT_TRUE(run_main_loop_until([&] { return answers.load() == 2; }, deadline));
    one.join();
    two.join();
    EXPECT_EQ(folder, std::nullopt);
    // After shutdown nothing opens, and the caller is answered at once.
    std::thread late([&] { EXPECT_FALSE(dialogs.ask({ .title = "Too late" })); });
    late.join();
}

// A question asked without waiting (the capture consent's) may come from the
// main thread itself; its answer comes there, once, when the dialog closes.
TEST_F(WebView, QuestionsAskedWithoutWaitingAnswerOnceOnTheMainThread)
{
    auto built = make_test_table();
    open(built.table());
    auto& dialogs = window->gtk_dialogs();
    std::vector<bool> answers;
    std::vector<std::thread::id> threads;
    auto record = [&](bool yes) {
        answers.push_back(yes);
        threads.push_back(std::this_thread::get_id());
    };
    dialogs.ask_then({ .title = "Allow the capture?", .yes_label = "Yes", .no_label = "No" }, record);
    dialogs.ask_then({ .title = "Left open" }, record);
    ASSERT_TRUE(run_main_loop_until([&] { return dialogs.open_dialog().has_value(); }, deadline));
    EXPECT_EQ(dialogs.open_dialog()->kind, "question");
    EXPECT_EQ(dialogs.open_dialog()->title, "Allow the capture?");
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(dialogs.answer_open_dialog("yes"));
    ASSERT_TRUE(run_main_loop_until(
        [&] { return dialogs.open_dialog() && dialogs.open_dialog()->title == "Left open"; }, deadline));
    EXPECT_EQ(answers, std::vector<bool> { true });
    // The one still open when the window goes counts as closed.
    window->close();
    ASSERT_TRUE(run_main_loop_until([&] { return answers.size() == 2; }, deadline));
    EXPECT_EQ(answers, (std::vector<bool> { true, false }));
    EXPECT_EQ(threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

TEST_F(WebView, LocalStorageLastsInTheApplicationDataFolder)
{
    auto built = make_test_table();
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));
    run("localStorage.setItem('quarnel_lang', 'tr'); return true;");
    fs::path storage = home.data_home() / "com.quarnel.app/webview/localstorage";
    // WebKit makes the page's storage file in its folder a moment after the
    // change and writes the item in a later batch (a quit writes what is
    // pending: the test below); the next window reads it from the kept session.
    ASSERT_TRUE(run_main_loop_until(
        [&] {
            std::error_code error;
            return fs::exists(storage / "quarnel_localhost_0.localstorage", error);
        },
        deadline))
        << "no local storage below " << storage;

    window->close();
    window.reset();
    // A later window of the application, as after a restart, finds it again.
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));
    EXPECT_EQ(run("return localStorage.getItem('quarnel_lang');"), "\"tr\"");

    // A change the window did not live to see written holds for the next one.
    run("localStorage.setItem('quarnel_lang', 'en'); return true;");
    window->close();
    window.reset();
    open(built.table());
    ASSERT_TRUE(wait_for_script("window.externalRan"));
    EXPECT_EQ(run("return localStorage.getItem('quarnel_lang');"), "\"en\"");
}

// A choice the page stores just before the application quits (WebKit writes
// local storage in batches, a moment later) is in the file for the next run.
TEST_F(WebView, LocalStorageSetJustBeforeAQuitIsWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The quitting run is a process of its own, which runs this test again up
    // to its end; it finds this run's folder in its environment.
    constexpr const char* folder_variable = "QUARNEL_TEST_QUIT_WEB_FOLDER";
    if (!std::getenv(folder_variable)) ::setenv(folder_variable, (home.root() / "web").c_str(), 1);
    const fs::path folder = std::getenv(folder_variable);
    auto built = make_test_table();
    EXPECT_EXIT(
        {
            open(built.table(), &dispatch_command, folder);
            if (!wait_for_script("window.externalRan")) std::_Exit(2);
            run("localStorage.setItem('quarnel_lang', 'tr'); return true;");
            window->request_exit(0);
            run_main_loop_until([&] { return !window->is_open(); }, deadline);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(folder_variable);

    // WebKit's storage process writes it as it ends, after the application.
    const fs::path file = folder / "data/localstorage/quarnel_localhost_0.localstorage";
    std::optional<std::u16string> stored;
    for (auto until = std::chrono::steady_clock::now() + deadline;
         !(stored = stored_item(file, "quarnel_lang")) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(stored) << "no item in " << file;
    EXPECT_TRUE(*stored == u"tr");
}

TEST_F(WebView, RestartAskedByThePageEndsTheLoopAndIsKept)
{
    auto built = make_test_table();
    open(built.table());
    // The window closes at once; the call's answer need not reach a page that is going.
    run(R"(window.webkit.messageHandlers.quarnel.postMessage(
        JSON.stringify({ cmd: "plugin:process|restart", payload: {} })); return true;)");
    ASSERT_TRUE(run_main_loop_until([&] { return !window->is_open(); }, deadline));
    // A later request (a quit signal, say) does not change the outcome.
    window->request_exit(3);
    bool drained = false; // posted after the request, so it runs after it
    post_to_main_thread([&] { drained = true; });
    ASSERT_TRUE(run_main_loop_until([&] { return drained; }, deadline));
    EXPECT_TRUE(window->exit_request().restart);
    EXPECT_EQ(window->exit_request().code, 0);
}
