/*
 * Sends log records to the console and to size-limited files, all in one line format. Setup
 * creates a sink for each destination and installs the same sinks in spdlog's default logger and
 * in the application's own log. A sink formats the record and passes the finished line to its
 * writer, which for a file may first rotate it. Rotated files carry a UTC stamp in their names,
 * and that stamp alone decides which are deleted first. The file class has no lock and relies on
 * its sink's mutex.
 */
#include "app/logging_setup.h"

#include "core/ascii_text.h"
#include "core/log.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

namespace quarnel::app {

namespace fs = std::filesystem;

// UTC keeps the stamps free of time zone and daylight saving shifts, which would upset the age
// order of rotated files. gmtime_r fills a local struct, so threads do not share a buffer.
static std::tm utc_time(std::chrono::system_clock::time_point time)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    return parts;
}

static std::string_view level_text(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARN";
    // The application logs at four levels; spdlog's own fifth is an error too.
    case spdlog::level::err:
    case spdlog::level::critical:
    case spdlog::level::off:
    case spdlog::level::n_levels:
        return "ERROR";
    }
    // Reached only by a value outside the enumeration.
    return "ERROR";
}

std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target,
    spdlog::level::level_enum level, std::string_view message)
{
    std::tm t = utc_time(time);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The newline is part of the
    // line, so writers add nothing.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, target, level_text(level), message);
}

// "YYYY-MM-DD_HH-MM-SS"
static std::string rotation_stamp(std::chrono::system_clock::time_point time)
{
    // Zero-padded fields from year down to second make text order equal time order, on which
    // prune() depends. A change of format must be matched in is_rotation_stamp(), or rotated files
    // would no longer be found and deleted.
    std::tm t = utc_time(time);
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
        t.tm_hour, t.tm_min, t.tm_sec);
}

// Tests the shape only, not the ranges: month 99 passes. In the pattern "d" stands for a digit and
// other characters stand for themselves.
static bool is_rotation_stamp(std::string_view text)
{
    constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = core::is_ascii_digit(text[i]);
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

RotatingLogFile::RotatingLogFile(LogFileSettings settings)
    : m_settings(std::move(settings))
{
    if (!m_settings.clock) m_settings.clock = [] { return std::chrono::system_clock::now(); };
}

RotatingLogFile::~RotatingLogFile() = default;

fs::path RotatingLogFile::path() const
{
    return m_settings.dir / (m_settings.name + ".log");
}

// Continues an existing file, or rotates it at once if it has already reached the limit. Failing
// to make the folder or open the file is an error; a failed rotation is not.
Result<std::unique_ptr<RotatingLogFile>> RotatingLogFile::open(LogFileSettings settings)
{
    std::unique_ptr<RotatingLogFile> file(new RotatingLogFile(std::move(settings)));
    if (auto made = platform::make_folders(file->m_settings.dir); !made)
        return platform::fail_os(
            made.error(), fmt::format("cannot create the log folder {}: ", file->m_settings.dir.string()));
    QZ_TRY_VOID(file->reopen());
    if (file->m_size >= file->m_settings.max_bytes) file->rotate();
    // Needed even without a rotation, since the number to keep may be lower than in an earlier
    // run.
    file->prune(file->m_settings.keep);
    return file;
}

Result<void> RotatingLogFile::reopen()
{
    m_fd.reset();
    auto opened = platform::open_for_append(path(), 0644);
    if (!opened)
        return platform::fail_os(
            opened.error(), fmt::format("cannot open the log file {}: ", path().string()));
    m_fd = std::move(*opened);
    auto info = platform::open_file_status(m_fd.get());
    // Appending continues after what the file already holds, so that counts towards the limit. An
    // unreadable status counts as empty.
    m_size = info ? info->size : 0;
    return {};
}

void RotatingLogFile::write(std::string_view line)
{
    // Rotating before the write keeps each line whole in one file. With a limit of 100 and 90
    // bytes present, a 20-byte line goes to a new file. An empty file is not rotated, so a line
    // longer than the limit is still written.
    if (m_size > 0 && m_size + line.size() > m_settings.max_bytes) rotate();
    // With no file open, after a failed reopen, the line is dropped.
    if (!m_fd.is_open()) return;
    if (platform::write_all(m_fd.get(), line))
        m_size += line.size();
    else if (auto info = platform::open_file_status(m_fd.get()))
        m_size = info->size; // what did reach the file
}

void RotatingLogFile::rotate()
{
    // Makes room for the file about to be added: with keep at 5, four older ones remain and the
    // new one is the fifth.
    prune(m_settings.keep > 0 ? m_settings.keep - 1 : 0);
    fs::path target = m_settings.dir / (m_settings.name + "_" + rotation_stamp(m_settings.clock()) + ".log");
    std::error_code error;
    // A second rotation within the same second gives the same name. The earlier file moves to
    // ".bak", replacing any ".bak" already there, because the next rename would overwrite it.
    if (fs::exists(fs::symlink_status(target, error))) fs::rename(target, fs::path(target) += ".bak", error);
    // A successful call clears the error code, so the test below concerns this rename alone. The
    // open descriptor follows the renamed file until reopen() starts a new one.
    fs::rename(path(), target, error);
    if (error) {
        // The file stays where it is; try again after another full file
        // rather than on every line.
        m_size = 0;
        return;
    }
    if (!reopen()) m_fd.reset();
}

// Deletes the oldest rotated files until at most `keep` remain. Rotated files
// are ordered by the stamp in their names; a ".bak" file is older than the
// file of the same stamp.
void RotatingLogFile::prune(std::size_t keep)
{
    struct Rotated {
        std::string stamp;
        bool backup;
        fs::path path;
    };
    std::vector<Rotated> rotated;
    const std::string prefix = m_settings.name + "_";
    std::error_code error;
    // A read error ends the listing without throwing; the files found so far are still pruned.
    for (fs::directory_iterator it(m_settings.dir, error), end; !error && it != end; it.increment(error)) {
        std::string file = it->path().filename().string();
        if (!file.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(file).substr(prefix.size());
        bool backup = rest.ends_with(".log.bak");
        if (backup)
            rest.remove_suffix(4);
        else if (!rest.ends_with(".log"))
            continue;
        // For ".log.bak" the first cut removed ".bak" and this one removes ".log", so both kinds
        // end up as the bare stamp.
        rest.remove_suffix(4);
        // Protects other logs sharing the prefix: for the name "app", the file "app_ui.log" leaves
        // "ui", which is no stamp, and is left alone.
        if (!is_rotation_stamp(rest)) continue;
        rotated.push_back({ std::string(rest), backup, it->path() });
    }
    if (rotated.size() <= keep) return;
    std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) {
        if (a.stamp != b.stamp) return a.stamp < b.stamp;
        return a.backup && !b.backup;
    });
    // Written as a sum because the sizes are unsigned. With five files and keep at 3, indexes 0
    // and 1 are removed, the oldest two.
    for (std::size_t i = 0; i + keep < rotated.size(); ++i)
        fs::remove(rotated[i].path, error);
}

namespace {

// The spdlog side of a target: formats each record into the one line shape.
template<typename Writer> class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LineSink(Writer writer)
        : m_writer(std::move(writer))
    {
    }

protected:
    // base_sink calls this with its mutex held, so the writer runs for one record at a time. The
    // views carry lengths because spdlog's text need not end in a NUL.
    void sink_it_(const spdlog::details::log_msg& record) override
    {
        m_writer(format_log_line(record.time,
            std::string_view(record.logger_name.data(), record.logger_name.size()), record.level,
            std::string_view(record.payload.data(), record.payload.size())));
    }
    // Nothing to do, as the writers installed here write directly to a descriptor.
    void flush_() override { }

private:
    Writer m_writer;
};

template<typename Writer> spdlog::sink_ptr make_sink(Writer writer)
{
    return std::make_shared<LineSink<Writer>>(std::move(writer));
}

} // namespace

// Call before other threads log: spdlog does not guard a logger's sink list against changes during
// use.
void set_up_logging(const LoggingSettings& settings)
{
    std::vector<spdlog::sink_ptr> sinks;
    // Lines go straight to the descriptor, whole, so that nothing waits in a
    // buffer when the process ends abruptly.
    if (settings.console != ConsoleTarget::Off) {
        int fd = settings.console == ConsoleTarget::StandardOutput ? STDOUT_FILENO : STDERR_FILENO;
        sinks.push_back(make_sink([fd](const std::string& line) { (void)platform::write_all(fd, line); }));
    }
    // Collected and logged at the end, when the sinks that did open are installed and can show
    // them. One file's failure does not stop the rest.
    std::vector<std::string> failures;
    if (settings.log_dir) {
        for (const auto& name : settings.file_names) {
            auto file = RotatingLogFile::open({ *settings.log_dir, name, settings.max_file_bytes });
            if (!file) {
                failures.push_back(std::move(file).error().text());
                continue;
            }
            // The sink's writer shares ownership, so the file stays open as long as the sink
            // exists.
            std::shared_ptr<RotatingLogFile> shared = std::move(*file);
            sinks.push_back(make_sink([shared](const std::string& line) { shared->write(line); }));
        }
    }
    // Copied here because the list is moved away two lines down. Both loggers then hold the same
    // sinks, and so the same mutex and file size.
    spdlog::default_logger()->sinks() = sinks;
    // spdlog's default level is info, which would drop debug and trace records before they reach
    // the sinks.
    spdlog::default_logger()->set_level(spdlog::level::trace);
    log::install_sinks(std::move(sinks));
    for (const auto& failure : failures)
        log::warn("quarnel_lib", "{}", failure);
}

} // namespace quarnel::app
