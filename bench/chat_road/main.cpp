// A long conversation on the whole road a user waits on, in the application's
// own window (WebKitGTK): from the click on a WhatsApp chat and an SMS
// conversation of 100,000 messages to their first rows painted, the longest
// gap between the page's frames (its longest main-thread task) while a fast
// wheel and drags of the scrollbar go through them, and how long the pane
// stays without a row after each; the memory of the page's process while a
// chat of 1,000,000 messages opens (the page reads a long chat in windows),
// against the size of its whole answer, and the same road through it; the
// 5,000-message transcript from its click to its document. Beside them, in
// the same run: each command alone as the page calls it (one quarnel-invoke
// process that opens the backup and writes the answer) and Debian's sqlite3
// shell on the same statements. Prints the figures and their ratios; never
// fails on a number. Needs a display and a session bus:
//
//     bench/chat_road/run.sh [build folder]
//
// (which also runs the same road in Chromium, chromium_road.mjs).
#include "app/app_context.h"
#include "backupgen.h"
#include "bench_target.h"
#include "commands/dispatcher.h"
#include "readers/message_windows/kept_messages.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/shell_window.h"
#include "temp_home.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarnel;
using namespace quarnel::shell::desktop;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* road_folder = "00008110-000A2D8E3C12801E";
constexpr const char* million_folder = "00008110-000B2D8E3C12801E";
constexpr const char* big_chat_jid = "905550000000@s.whatsapp.net";
constexpr const char* big_chat_name = "Kişi 0";
constexpr const char* small_chat_name = "Kişi 1";
constexpr const char* transcript_chat_name = "Kişi 2";
constexpr const char* big_sms = "+905550000000";
constexpr const char* small_sms = "+905550000001";
constexpr int chat_messages = 100'000;

// The statements the readers run on these stores, as the sqlite3 shell runs
// them: the WhatsApp chat's messages (with its group member join), and the
// SMS conversation's attachments and messages.
constexpr const char* whatsapp_sql
    = "SELECT m.Z_PK, COALESCE(m.ZTEXT, ''), m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), "
      "COALESCE(m.ZMESSAGESTATUS, 0), COALESCE(m.ZMESSAGETYPE, 0), "
      "COALESCE(NULLIF(gm.ZMEMBERJID, ''), m.ZFROMJID, ''), COALESCE(gm.ZCONTACTNAME, '') "
      "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK "
      "LEFT JOIN ZWAGROUPMEMBER gm ON gm.Z_PK = m.ZGROUPMEMBER "
      "WHERE s.ZCONTACTJID = ?1 ORDER BY m.ZMESSAGEDATE ASC";
constexpr const char* sms_sql
    = "SELECT j.message_id, a.\"filename\", a.\"mime_type\", a.\"transfer_name\" FROM "
      "message_attachment_join j "
      "JOIN attachment a ON a.ROWID = j.attachment_id WHERE j.message_id IN (SELECT cmj.message_id FROM "
      "chat_message_join cmj JOIN chat c ON c.ROWID = cmj.chat_id WHERE c.chat_identifier = ?1);\n"
      "SELECT m.ROWID, m.text, m.attributedBody, m.date, COALESCE(m.is_from_me, 0), COALESCE(m.service, ''), "
      "h.id FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
      "JOIN chat c ON c.ROWID = cmj.chat_id LEFT JOIN handle h ON h.ROWID = m.handle_id "
      "WHERE c.chat_identifier = ?1 ORDER BY m.date ASC";

// The shell on `sql` (every ?1 the quoted parameter), its rows printed and
// read: seconds, process start included, or none when it failed.
std::optional<double> shell_seconds(const fs::path& database, std::string sql, const std::string& parameter)
{
    for (auto at = sql.find("?1"); at != std::string::npos; at = sql.find("?1"))
        sql.replace(at, 2, "'" + parameter + "'");
    qt::RunResult run;
    double seconds = qt::seconds_of([&] {
        run = qt::run_program("/usr/bin/sqlite3", { "-readonly", "-batch", database.string() }, sql + ";\n");
    });
    if (run.exit_status != 0) return std::nullopt;
    return seconds;
}

// One command as the page calls it, in a process of its own that opens the
// backup and writes its answer: seconds and the answer's size.
struct InvokeRun {
    double seconds = 0;
    std::size_t answer_bytes = 0;
    bool ok = false;
};

InvokeRun invoke_once(const std::string& command, const Json& payload)
{
    qt::RunResult run;
    InvokeRun result;
    result.seconds = qt::seconds_of([&] {
        run = qt::run_program(qt::built_program("quarnel-invoke"), { command, payload.dump() });
    });
    result.ok = run.exit_status == 0 && run.out.starts_with("{\"ok\":");
    // Without the envelope and the line's end.
    result.answer_bytes = run.out.size() > 8 ? run.out.size() - 8 : 0;
    return result;
}

double median_invoke(int repetitions, const std::string& command, const Json& payload, std::size_t& bytes)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        auto run = invoke_once(command, payload);
        if (!run.ok) std::printf("  %s failed\n", command.c_str());
        bytes = run.answer_bytes;
        times.push_back(run.seconds);
    }
    return qt::median(std::move(times));
}

// The page's own clock and frames, as a script of the window measures them.
// Opening: the conversation's card clicked, then every frame looked at until
// rows of it show in the pane; the time is taken at the frame after that one
// (the rows' frame painted). What the header said while the rows loaded is
// kept.
constexpr const char* open_script = R"(const cards = [...document.querySelectorAll('.chat-card')];
const card = cards.find((c) => c.textContent.includes(name));
if (!card) return JSON.stringify({ error: 'no card ' + name, cards: cards.length });
const visible_rows = () => {
  const area = document.querySelector('.messages-timeline');
  if (!area) return 0;
  const box = area.getBoundingClientRect();
  let shown = 0;
  for (const row of area.querySelectorAll('.message-row')) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom > box.top && rect.top < box.bottom) shown += 1;
  }
  return shown;
};
const titled = () => document.querySelector('.conversation-title h2')?.textContent === name;
let header = null;
let longest = 0;
const started = performance.now();
let last = started;
card.click();
await new Promise((resolve) => {
  const look = (now) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (header === null && titled() && document.querySelector('.timeline-loading')) header = document.querySelector('.conversation-title p')?.textContent ?? '';
    if (titled() && !document.querySelector('.timeline-loading') && visible_rows() > 0) requestAnimationFrame(() => resolve());
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
});
return JSON.stringify({ ms: performance.now() - started, header, rows: visible_rows(), longestFrameGapMs: longest });)";

// Scrolling: a fast wheel (`notches` steps of 400 px up, one every 16 ms),
// then drags of the scrollbar's thumb to 25, 50, 75, 10 and 90 % (the offset
// moved there in 12 frames, as a drag moves it). After each the pane is
// watched until rows cover it again. Every gap between two frames is timed:
// the longest is the longest main-thread task while scrolling.
constexpr const char* scroll_script = R"(const area = document.querySelector('.messages-timeline');
const filled = () => {
  const box = area.getBoundingClientRect();
  let covered = 0;
  for (const row of area.querySelectorAll('.message-row')) {
    const rect = row.getBoundingClientRect();
    const seen = Math.min(rect.bottom, box.bottom) - Math.max(rect.top, box.top);
    if (seen > 0) covered += seen;
  }
  return covered >= area.clientHeight - 90;
};
let longest = 0;
let running = true;
let last = performance.now();
const tick = (now) => {
  longest = Math.max(longest, now - last);
  last = now;
  if (running) requestAnimationFrame(tick);
};
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
// The reference: the longest gap of the same page left alone as long, what
// painting in software on this machine costs a frame anyway.
let idle = 0;
{
  let before = performance.now();
  const until = before + 3000;
  while (performance.now() < until) {
    const now = await frame();
    idle = Math.max(idle, now - before);
    before = now;
  }
}
last = performance.now();
requestAnimationFrame(tick);
const until_filled = async () => {
  const from = performance.now();
  while (!filled()) {
    if (performance.now() - from > 20000) return -1;
    await frame();
  }
  return Math.round(performance.now() - from);
};
const blank = {};
for (let i = 0; i < notches; i += 1) {
  area.scrollTop -= 400;
  await new Promise((resolve) => setTimeout(resolve, 16));
}
blank.wheel = await until_filled();
for (const fraction of [0.25, 0.5, 0.75, 0.1, 0.9]) {
  const from = area.scrollTop;
  const target = fraction * (area.scrollHeight - area.clientHeight);
  for (let step = 1; step <= 12; step += 1) {
    area.scrollTop = from + ((target - from) * step) / 12;
    await frame();
  }
  blank[`drag${fraction * 100}`] = await until_filled();
}
running = false;
return JSON.stringify({ longestFrameGapMs: longest, idleFrameGapMs: idle, untilRowsMs: blank, rowsInPage: area.querySelectorAll('.message-row').length });)";

// The transcript of the chat on screen, from the click that starts it to its
// document; the print the page then asks for is answered here, so that no
// dialog waits in the window.
constexpr const char* transcript_script
    = R"(const handler = Object.getPrototypeOf(window.webkit.messageHandlers.quarnel);
const send = handler.postMessage;
let printed = null;
handler.postMessage = function (text) {
  if (String(text).includes('"print_current_window"')) {
    printed = performance.now();
    return Promise.resolve('{"ok":null}');
  }
  return send.call(this, text);
};
document.querySelector('.transcript-button').click();
await new Promise((resolve) => setTimeout(resolve, 50));
const start = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Generate Transcript');
if (!start) return JSON.stringify({ error: 'no start button' });
const started = performance.now();
start.click();
while (!document.querySelector('.transcript-root-hash')) await new Promise((resolve) => requestAnimationFrame(resolve));
const shown = performance.now() - started;
while (printed === null && performance.now() - started < 10000) await new Promise((resolve) => setTimeout(resolve, 5));
handler.postMessage = send;
return JSON.stringify({ documentMs: shown, printAskedMs: printed === null ? null : printed - started, rows: document.querySelectorAll('.transcript-table tbody tr').length });)";

constexpr const char* choose_script = R"(const select = document.querySelector('.sidebar-source select');
if (!select || ![...select.options].some((o) => o.value === folder)) return false;
Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, folder);
select.dispatchEvent(new Event('change', { bubbles: true }));
return true;)";

constexpr const char* tab_script
    = R"(const item = document.querySelector(`.sidebar-nav .nav-item[data-tab=${tab}]`);
if (!item) return false;
item.click();
return true;)";

class Window {
public:
    bool open()
    {
        m_shell = std::make_unique<DesktopShell>(std::vector<std::string> { "quarnel" });
        m_context = std::make_unique<app::AppContext>(app::build_app_context(m_shell->asset_table()));
        auto built = m_shell->build(*m_context, &commands::dispatch_command);
        if (!built) {
            std::fprintf(stderr, "no window: %s (run under a display)\n", built.error().text().c_str());
            return false;
        }
        m_window = std::dynamic_pointer_cast<ShellWindow>(*built);
        if (!m_window || !run_main_loop_until([&] { return m_window->page_loaded(); }, 30s)) return false;
        m_window->resize(1240, 820);
        return wait("document.querySelector('.app-container[data-device-events=listening]') !== null");
    }

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window()
    {
        if (m_window) m_window->close();
    }

    std::string run(const std::string& body, const Json& arguments = Json::object(),
        std::chrono::milliseconds limit = 180s)
    {
        std::optional<Result<std::string>> outcome;
        m_window->call_page_function(
            body, arguments, [&](Result<std::string> value) { outcome = std::move(value); });
        if (!run_main_loop_until([&] { return outcome.has_value(); }, limit)) return "<no answer in time>";
        if (!*outcome) return "<failed: " + outcome->error().text() + ">";
        return **outcome;
    }

    // The script's JSON text answer, parsed; null for anything else.
    Json run_json(const std::string& body, const Json& arguments = Json::object(),
        std::chrono::milliseconds limit = 180s)
    {
        auto reply = Json::parse(run(body, arguments, limit), nullptr, false);
        if (reply.is_string()) reply = Json::parse(reply.get<std::string>(), nullptr, false);
        return reply.is_discarded() ? Json(nullptr) : reply;
    }

    // Lets go of the long chats' readings the window's commands keep.
    void forget_kept_messages() { m_window->services().kept_messages().forget(); }

    bool wait(const std::string& condition, const Json& arguments = Json::object())
    {
        auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            if (run("try { return Boolean(" + condition + "); } catch { return false; }", arguments, 10s)
                == "true")
                return true;
            run_main_loop_until([] { return false; }, 20ms);
        }
        return false;
    }

    bool show_tab(const char* folder, const char* tab)
    {
        if (!wait("[...document.querySelectorAll('.sidebar-source option')].some((o) => o.value === folder)",
                { { "folder", folder } }))
            return false;
        if (run(choose_script, { { "folder", folder } }) != "true") return false;
        if (!wait("document.querySelector(`.sidebar-nav .nav-item[data-tab=${tab}]`) !== null",
                { { "tab", tab } }))
            return false;
        if (run(tab_script, { { "tab", tab } }) != "true") return false;
        return wait("document.querySelectorAll('.chat-card').length > 1");
    }

private:
    std::unique_ptr<DesktopShell> m_shell;
    std::unique_ptr<app::AppContext> m_context;
    std::shared_ptr<ShellWindow> m_window;
};

// The window's page process: WebKit's web process that this one started.
std::optional<int> page_process()
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command.find("WebKitWebProces") == std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == static_cast<int>(getpid()))
                return std::stoi(name);
    }
    return std::nullopt;
}

// A size line of /proc/PID/status ("VmRSS:", "VmHWM:") in bytes.
double status_bytes(int pid, std::string_view key)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::stod(line.substr(key.size())) * 1024.0;
    return 0;
}

Json road_backup(int transcript_messages)
{
    Json whatsapp
        = { { "app", "whatsapp-store" }, { "companions", Json::array() }, { "chats", Json::array() },
              { "generate",
                  { { "chats", 3 }, { "messagesPerChat", transcript_messages },
                      { "firstChatMessages", chat_messages } } } };
    Json sms = { { "app", "sms" }, { "chats", Json::array() }, { "journal", "delete" },
        { "bulk", { { "chats", 2 }, { "messages", 20 }, { "firstMessages", chat_messages } } } };
    return { { "folder", road_folder },
        { "device", { { "udid", road_folder }, { "deviceName", "Test iPhone" } } },
        { "apps", { whatsapp, sms } } };
}

Json million_backup()
{
    Json whatsapp = { { "app", "whatsapp-store" }, { "companions", Json::array() },
        { "chats", Json::array() },
        { "generate", { { "chats", 2 }, { "messagesPerChat", 5 }, { "firstChatMessages", 1'000'000 } } } };
    return { { "folder", million_folder },
        { "device", { { "udid", million_folder }, { "deviceName", "Test iPhone" } } },
        { "apps", { whatsapp } } };
}

void print_line(
    const std::string& what, double ours_ms, const std::string& reference, double reference_ms, double target)
{
    std::printf("%-58s %9.1f ms  %s %9.1f ms  %s\n", what.c_str(), ours_ms, reference.c_str(), reference_ms,
        qt::ratio_against_target(ours_ms / reference_ms, target).c_str());
    std::fflush(stdout);
}

struct Road {
    const char* label;
    const char* tab;
    const char* small;
    const char* big;
    double alone;
    const char* folder = road_folder;
};

void measure_road(Window& window, const Road& road, int repetitions)
{
    if (!window.show_tab(road.folder, road.tab)
        || !window.wait(
            "[...document.querySelectorAll('.chat-card')].some((c) => c.textContent.includes(name))",
            { { "name", road.big } })) {
        std::printf("  %s: the tab did not show\n", road.label);
        return;
    }
    std::vector<double> opened;
    Json last;
    for (int i = 0; i < repetitions; ++i) {
        // From another conversation each time, so that the click opens it
        // anew, and read anew: a long chat's reading is kept while the page
        // reads its windows, which a first click never finds.
        window.run_json(open_script, { { "name", road.small } });
        window.forget_kept_messages();
        last = window.run_json(open_script, { { "name", road.big } });
        if (!last.is_object() || last.contains("error")) {
            std::printf("  %s: %s\n", road.label, last.dump().c_str());
            return;
        }
        opened.push_back(last["ms"].get<double>());
    }
    double first_rows = qt::median(opened);
    print_line(fmt::format("{}: click to first rows painted", road.label), first_rows, "alone",
        road.alone * 1e3, 3.0);
    window.run_json(open_script, { { "name", road.small } });
    auto again = window.run_json(open_script, { { "name", road.big } });
    if (again.is_object() && again.contains("ms"))
        std::printf("  opened again (its reading kept): %.0f ms\n", again["ms"].get<double>());
    std::printf("  %.0f ms after the click (target <= 1500 ms: %s); the header said \"%s\" while loading; "
                "longest frame gap while opening %.0f ms\n",
        first_rows, first_rows <= 1500 ? "met" : "not met",
        last["header"].is_string() ? last["header"].get<std::string>().c_str() : "(never seen loading)",
        last["longestFrameGapMs"].get<double>());
    auto scrolled = window.run_json(scroll_script, { { "notches", 25 } });
    if (scrolled.is_object() && scrolled.contains("longestFrameGapMs")) {
        double longest = scrolled["longestFrameGapMs"].get<double>();
        std::printf(
            "  wheel (25 notches) and five drags: longest frame gap %.0f ms (target <= 100 ms: %s; "
            "the page left alone as long: %.0f ms); until rows cover the pane again (ms): %s; %d rows in "
            "the page\n",
            longest, longest <= 100 ? "met" : "not met", scrolled["idleFrameGapMs"].get<double>(),
            scrolled["untilRowsMs"].dump().c_str(), scrolled["rowsInPage"].get<int>());
    } else {
        std::printf("  scrolling: %s\n", scrolled.dump().c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bool with_million = !(argc > 2 && std::string_view(argv[2]) == "--no-million");
    qt::TempHome home;
    auto backups = home.data_home() / "MobileSync" / "Backup";
    std::printf("generating a backup with a WhatsApp chat and an SMS conversation of 100,000 messages%s...\n",
        with_million ? ", and one with a chat of 1,000,000 messages" : "");
    std::fflush(stdout);
    Json tree = { { "backups", Json::array({ road_backup(5000) }) } };
    if (with_million) tree["backups"].push_back(million_backup());
    qt::GeneratorOptions options;
    options.deadline = std::chrono::minutes(15);
    auto generated = qt::generate_backups(tree, backups, options);
    if (!generated) {
        std::fprintf(stderr, "generator failed: %s\n", generated.error().c_str());
        return 1;
    }
    auto stored = [&](const char* folder, const char* app) {
        const auto& backup = *generated->find(folder);
        const auto* database = backup.find_database(app);
        return backup.find_file(database->domain, database->relative_path)->stored_path;
    };
    const auto road = (backups / road_folder).string();

    // The references: each command alone, and the shell on its statements.
    std::size_t whatsapp_bytes = 0;
    std::size_t sms_bytes = 0;
    // Each call and its reference one after the other, so that a change of the
    // machine's load falls on both.
    std::vector<double> whatsapp_times;
    std::vector<double> sms_times;
    std::vector<double> whatsapp_shell;
    std::vector<double> sms_shell;
    for (int i = 0; i < repetitions; ++i) {
        whatsapp_times.push_back(median_invoke(1, "get_whatsapp_messages",
            { { "backupPath", road }, { "chatJid", big_chat_jid }, { "accountType", "standard" } },
            whatsapp_bytes));
        if (auto s = shell_seconds(stored(road_folder, "whatsapp-standard"), whatsapp_sql, big_chat_jid))
            whatsapp_shell.push_back(*s);
        sms_times.push_back(median_invoke(
            1, "get_sms_messages", { { "backupPath", road }, { "chatIdentifier", big_sms } }, sms_bytes));
        if (auto s = shell_seconds(stored(road_folder, "sms"), sms_sql, big_sms)) sms_shell.push_back(*s);
    }
    double whatsapp_alone = qt::median(std::move(whatsapp_times));
    double sms_alone = qt::median(std::move(sms_times));
    std::printf(
        "\nthe backend alone (one quarnel-invoke process) against the sqlite3 shell, 100,000 messages:\n");
    if (!whatsapp_shell.empty())
        print_line(fmt::format("get_whatsapp_messages ({:.1f} MB answer)", whatsapp_bytes / 1e6),
            whatsapp_alone * 1e3, "sqlite3", qt::median(whatsapp_shell) * 1e3, 1.5);
    if (!sms_shell.empty())
        print_line(fmt::format("get_sms_messages ({:.1f} MB answer)", sms_bytes / 1e6), sms_alone * 1e3,
            "sqlite3", qt::median(sms_shell) * 1e3, 1.5);

    Window window;
    if (!window.open()) return 1;
    std::printf("\nthe real window (WebKitGTK under Xvfb), 100,000 messages:\n");
    measure_road(
        window, { "WhatsApp chat", "whatsapp", small_chat_name, big_chat_name, whatsapp_alone }, repetitions);
    measure_road(window, { "SMS conversation", "sms", small_sms, big_sms, sms_alone }, repetitions);

    // The transcript of a 5,000-message chat.
    if (window.show_tab(road_folder, "whatsapp")
        && window.wait(
            "[...document.querySelectorAll('.chat-card')].some((c) => c.textContent.includes(name))",
            { { "name", transcript_chat_name } })) {
        auto opened = window.run_json(open_script, { { "name", transcript_chat_name } });
        auto made = window.run_json(transcript_script);
        if (made.is_object() && made.contains("documentMs")) {
            double ms = made["documentMs"].get<double>();
            std::printf(
                "\ntranscript of %d messages in the window: %.0f ms to its document, print asked at %s ms "
                "(target <= 2000 ms: %s)\n",
                made["rows"].get<int>(), ms, made["printAskedMs"].dump().c_str(),
                ms <= 2000 ? "met" : "not met");
        } else {
            std::printf("\ntranscript: %s (%s)\n", made.dump().c_str(), opened.dump().c_str());
        }
    }

    // The memory of the page's process while a chat of 1,000,000 messages opens.
    if (with_million) {
        std::size_t million_bytes = 0;
        const auto million = (backups / million_folder).string();
        double million_alone = median_invoke(1, "get_whatsapp_messages",
            { { "backupPath", million }, { "chatJid", big_chat_jid }, { "accountType", "standard" } },
            million_bytes);
        auto pid = page_process();
        if (pid && window.show_tab(million_folder, "whatsapp")
            && window.wait(
                "[...document.querySelectorAll('.chat-card')].some((c) => c.textContent.includes(name))",
                { { "name", big_chat_name } })) {
            window.run_json(open_script, { { "name", small_chat_name } });
            std::ofstream(fmt::format("/proc/{}/clear_refs", *pid)) << "5";
            std::ofstream("/proc/self/clear_refs") << "5";
            double before = status_bytes(*pid, "VmRSS:");
            double own_before = status_bytes(::getpid(), "VmRSS:");
            auto opened = window.run_json(open_script, { { "name", big_chat_name } }, 900s);
            double growth = status_bytes(*pid, "VmHWM:") - before;
            double own_growth = status_bytes(::getpid(), "VmHWM:") - own_before;
            // The page then reads the chat's extracted data window after
            // window in the background: its peak a while later too.
            std::this_thread::sleep_for(10s);
            double later = status_bytes(*pid, "VmHWM:") - before;
            std::printf(
                "\n1,000,000 messages in the window: %s ms from the click to the first rows (the backend "
                "alone %.0f ms); the page's process grew by %.1f MB at its peak for a %.1f MB answer: "
                "%.2f x (target <= 2)\n",
                opened.is_object() && opened.contains("ms")
                    ? fmt::format("{:.0f}", opened["ms"].get<double>()).c_str()
                    : opened.dump().c_str(),
                million_alone * 1e3, growth / 1e6, static_cast<double>(million_bytes) / 1e6,
                growth / static_cast<double>(million_bytes));
            // The application's own process (this one) read the answer and handed it over.
            std::printf(
                "  the application's process grew by %.1f MB at its peak: %.2f x the answer (target <= 2)\n",
                own_growth / 1e6, own_growth / static_cast<double>(million_bytes));
            std::printf(
                "  the page's process 10 s later (the extracted data read in windows meanwhile): %.1f MB, "
                "%.2f x\n",
                later / 1e6, later / static_cast<double>(million_bytes));
            std::printf("\nthe real window, 1,000,000 messages:\n");
            measure_road(window,
                { "WhatsApp chat", "whatsapp", small_chat_name, big_chat_name, million_alone,
                    million_folder },
                repetitions);
        } else {
            std::printf("\nthe page's process or the million backup's tab was not found\n");
        }
    }
    return 0;
}
