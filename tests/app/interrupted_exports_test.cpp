// Ending the program while it exports: every export (a bulk export, a single
// file, photos, a WhatsApp chat as CSV, a calendar) is told to end by
// SIGTERM, SIGINT or SIGHUP, or killed and the program started again, at
// points spread over the export. Afterwards the destination holds only whole
// files under their final names (each the same bytes as an export that ran
// to its end made) and nothing else, the scratch area is empty, no list of
// unfinished files is left, and no file anywhere in the run's folders but
// the destination begins as an exported (decrypted) file does.
#include "backupgen.h"
#include "batch_runs.h"
#include "build_paths.h"
#include "temp_home.h"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace interrupted_exports_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t large_file_bytes = 12'000'000;
constexpr int large_file_count = 3;
constexpr std::string_view chat_jid = "905551112233@s.whatsapp.net";

struct Backup {
    fs::path path;
    std::vector<std::string> file_ids; // the large camera-roll files
};

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One encrypted backup: three large camera-roll files, a WhatsApp chat of
// many messages and a calendar of many events. Generated once per program.
const Backup& backup()
{
    static const Backup made = [] {
        const auto& b = qt::generated_once("interrupted-exports", [] {
            json files = json::array();
            for (int i = 0; i < large_file_count; ++i)
                files.push_back({ { "domain", "CameraRollDomain" },
                    { "path", fmt::format("Media/DCIM/100APPLE/IMG_{:04}.MOV", i) },
                    { "size", large_file_bytes } });
            json messages = json::array();
            for (int i = 0; i < 4000; ++i)
                messages.push_back({ { "text", fmt::format("İleti {} — {}", i, std::string(120, 'x')) },
                    { "date", 732000000.0 + i }, { "fromMe", i % 2 == 0 }, { "status", 0 } });
            json events = json::array();
            for (int i = 0; i < 3000; ++i)
                events.push_back(
                    { { "summary", fmt::format("Toplantı {}", i) }, { "description", std::string(100, 'd') },
                        { "start", 732000000 + i * 3600 }, { "end", 732000000 + i * 3600 + 1800 } });
            json apps = json::array({
                { { "app", "whatsapp" },
                    { "chats",
                        json::array(
                            { { { "jid", chat_jid }, { "name", "Ayşe" }, { "messages", messages } } }) } },
                { { "app", "calendar" }, { "events", events } },
            });
            return json { { "backups",
                json::array({ { { "folder", "exports" }, { "encryption", { { "password", "pw" } } },
                    { "files", files }, { "apps", apps } } }) } };
        }).backups.at(0);
        return Backup { b.path, qt::file_ids_of_size(b, large_file_bytes) };
    }();
    if (made.file_ids.size() != large_file_count)
        throw std::runtime_error("the generated backup lacks its large files");
    return made;
}

using RunTree = qt::DialogRunTree;

using qt::call_line;
using qt::next_answer;

struct Kind {
    const char* name;
    std::function<std::string(const Backup&, const RunTree&)> line;
};

const Kind kinds[] = {
    { "bulk",
        [](const Backup& b, const RunTree& t) {
            return call_line("bulk_export_backup_files",
                { { "backupPath", b.path.string() }, { "fileIds", b.file_ids },
                    { "outputDir", t.out().string() } });
        } },
    { "single",
        [](const Backup& b, const RunTree& t) {
            std::ofstream(t.dialogs()) << (t.out() / "IMG_0000.MOV").string() << "\n";
            return call_line(
                "export_backup_file", { { "backupPath", b.path.string() }, { "fileId", b.file_ids[0] } });
        } },
    { "photo",
        [](const Backup& b, const RunTree& t) {
            return call_line("export_photos_to_disk",
                { { "backupPath", b.path.string() }, { "fileIds", b.file_ids },
                    { "outputDir", t.out().string() }, { "reuseExportDir", t.out().string() } });
        } },
    { "whatsapp",
        [](const Backup& b, const RunTree& t) {
            return call_line("export_whatsapp_csv",
                { { "backupPath", b.path.string() }, { "chatJids", { chat_jid } },
                    { "outputDir", t.out().string() } });
        } },
    { "calendar",
        [](const Backup& b, const RunTree& t) {
            return call_line("export_calendar_ics",
                { { "backupPath", b.path.string() }, { "outputFile", (t.out() / "calendar.ics").string() } });
        } },
};

struct Ending {
    const char* name;
    int signal_number; // SIGKILL: killed, then the program started again
};
constexpr Ending endings[]
    = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT }, { "SIGHUP", SIGHUP }, { "SIGKILL", SIGKILL } };

// What an export that ran to its end made: file name -> content.
using Files = std::map<std::string, std::string>;

Files files_in(const fs::path& folder)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()]
            = entry.is_regular_file() ? read_all(entry.path()) : std::string("<not a file>");
    return files;
}

struct Reference {
    Files files;
    double seconds = 0;
};

std::string unlock_line(const Backup& b)
{
    return call_line("unlock_encrypted_backup",
        { { "backupPath", b.path.string() }, { "password", "pw" }, { "saveToKeychain", false } });
}

Reference whole_export(const fs::path& base, const Kind& kind)
{
    RunTree tree(base, fmt::format("whole-{}", kind.name));
    auto line = kind.line(backup(), tree);
    auto child = tree.start();
    child->write_line(unlock_line(backup()));
    auto unlocked = next_answer(*child);
    if (!unlocked || !unlocked->contains("ok"))
        throw std::runtime_error("unlock: " + (unlocked ? unlocked->dump() : "nothing"));
    auto started = Clock::now();
    child->write_line(line);
    auto exported = next_answer(*child);
    Reference reference;
    reference.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!exported || !exported->contains("ok"))
        throw std::runtime_error(std::string(kind.name) + ": " + (exported ? exported->dump() : "nothing"));
    child->close_input();
    child->wait();
    reference.files = files_in(tree.out());
    if (reference.files.empty()) throw std::runtime_error(std::string(kind.name) + " exported nothing");
    return reference;
}

// A file's content as two exports compare: a calendar's DTSTAMP lines tell
// when it was made, nothing of its events.
std::string comparable(std::string content)
{
    for (std::size_t at; (at = content.find("\nDTSTAMP:")) != std::string::npos;)
        content.erase(at + 1, content.find('\n', at + 1) - at);
    return content;
}

// What is wrong with one run's folders after it ended.
std::vector<std::string> problems_after(
    const RunTree& tree, const Files& whole, const std::vector<std::string>& decrypted_starts)
{
    std::vector<std::string> problems;
    for (const auto& [name, content] : files_in(tree.out())) {
        auto expected = whole.find(name);
        if (expected == whole.end())
            problems.push_back("in the destination, not a final name: " + name);
        else if (comparable(content) != comparable(expected->second))
            problems.push_back(fmt::format(
                "{} holds {} bytes, not the whole {}", name, content.size(), expected->second.size()));
    }
    std::error_code error;
    for (fs::recursive_directory_iterator it(tree.scratch(), error), end; !error && it != end;
         it.increment(error))
        problems.push_back("left in the scratch area: " + it->path().string());
    for (const char* lists : { "home/.local/share/Quarnel/unfinished-outputs", "run/kqz_unfinished-outputs" })
        for (fs::directory_iterator it(tree.root() / lists, error), end; !error && it != end;
             it.increment(error))
            problems.push_back("a list of unfinished files is left: " + it->path().string());
    // Nothing decrypted outside the destination, wherever it would be.
    for (fs::recursive_directory_iterator it(tree.root(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path() == tree.out()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string start(4096, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        start.resize(static_cast<std::size_t>(in.gcount()));
        for (const auto& exported : decrypted_starts)
            if (start.size() >= exported.size() && start.compare(0, exported.size(), exported) == 0)
                problems.push_back("decrypted data outside the destination: " + it->path().string());
    }
    return problems;
}

struct Outcome {
    std::string name;
    std::vector<std::string> problems;
};

// Where the data folder cannot be written: a file stands in its way.
enum class DataFolder : bool { Writable, Blocked };

Outcome run_once(const fs::path& base, const Kind& kind, const Ending& ending,
    std::chrono::microseconds delay, const Files& whole, const std::vector<std::string>& decrypted_starts,
    DataFolder data = DataFolder::Writable)
{
    Outcome outcome { fmt::format("{} {} after {} us{}", kind.name, ending.name, delay.count(),
                          data == DataFolder::Blocked ? ", data folder blocked" : ""),
        {} };
    RunTree tree(base,
        fmt::format(
            "{}-{}-{}{}", kind.name, ending.name, delay.count(), data == DataFolder::Blocked ? "-b" : ""));
    if (data == DataFolder::Blocked) {
        fs::create_directories(tree.root() / "home/.local/share");
        std::ofstream(tree.root() / "home/.local/share/Quarnel") << "in the way";
    }
    auto line = kind.line(backup(), tree);
    auto child = tree.start();
    child->write_line(unlock_line(backup()));
    auto unlocked = next_answer(*child);
    if (!unlocked || !unlocked->contains("ok")) {
        outcome.problems.push_back("the unlock answered " + (unlocked ? unlocked->dump() : "nothing"));
        return outcome;
    }
    child->write_line(line);
    // Not a wait for anything: where the ending lands is what the runs vary.
    std::this_thread::sleep_for(delay);
    child->send_signal(ending.signal_number);
    auto status = child->wait(std::chrono::seconds(30));
    if (status != 128 + ending.signal_number)
        outcome.problems.push_back(fmt::format("ended with status {}", status ? *status : -1));
    if (ending.signal_number == SIGKILL) {
        // The next start removes what the killed run left.
        child = tree.start();
        child->close_input();
        if (auto again = child->wait(std::chrono::seconds(30)); again != 0)
            outcome.problems.push_back(fmt::format("the next start ended with {}", again ? *again : -1));
    }
    auto found = problems_after(tree, whole, decrypted_starts);
    outcome.problems.insert(outcome.problems.end(), found.begin(), found.end());
    return outcome;
}

// `points` endings of each kind spread from the start of the export to a
// little after its end, for each way of ending; four runs at a time.
void end_exports_at(
    int points, const std::vector<const Ending*>& ways = {}, DataFolder data = DataFolder::Writable)
{
    qt::TempHome home;
    std::map<std::string, Reference> references;
    std::vector<std::string> decrypted_starts;
    for (const auto& kind : kinds) {
        auto reference = whole_export(home.root(), kind);
        for (const auto& [name, content] : reference.files)
            decrypted_starts.push_back(content.substr(0, 4096));
        references[kind.name] = std::move(reference);
    }
    struct Job {
        const Kind* kind;
        const Ending* ending;
        std::chrono::microseconds delay;
    };
    std::vector<Job> jobs;
    for (const auto& kind : kinds)
        for (const auto& ending : endings)
            for (int step = 0; step < points; ++step) {
                if (!ways.empty() && std::find(ways.begin(), ways.end(), &ending) == ways.end()) continue;
                double fraction = points == 1 ? 0.5 : 1.2 * step / (points - 1);
                jobs.push_back({ &kind, &ending,
                    std::chrono::microseconds(
                        static_cast<std::int64_t>(references[kind.name].seconds * fraction * 1e6)) });
            }
    std::vector<Outcome> outcomes(jobs.size());
    qt::run_on_threads(jobs.size(), 4, [&](std::size_t i) {
        const auto& job = jobs[i];
        try {
            outcomes[i] = run_once(home.root(), *job.kind, *job.ending, job.delay,
                references[job.kind->name].files, decrypted_starts, data);
        } catch (const std::exception& e) {
            outcomes[i].problems.push_back(e.what());
        }
    });
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        EXPECT_EQ(outcome.problems, std::vector<std::string> {});
    }
    for (const auto& kind : kinds)
        std::printf("%s: whole export %.3f s\n", kind.name, references[kind.name].seconds);
    std::printf("%zu runs\n", jobs.size());
}

// Each export, each way of ending, once in the middle of the export.
TEST(InterruptedExports, EndingAnExportLeavesOnlyWholeFilesAndNothingDecrypted)
{
    end_exports_at(1);
}

// With the data folder unwritable the register of unfinished files is kept
// in the runtime folder: a kill at four points of each export, then the next
// start, leaves nothing decrypted anywhere.
TEST(InterruptedExports, KillingAnExportWithTheDataFolderUnwritableLeavesNothingDecrypted)
{
    end_exports_at(4, { &endings[3] }, DataFolder::Blocked);
}

// The same at four points of each export, from its start to a little after
// its end: 80 runs.
TEST(InterruptedExports, EndingAnExportAtManyPointsLeavesOnlyWholeFilesAndNothingDecrypted)
{
    end_exports_at(4);
}

} // namespace interrupted_exports_test
