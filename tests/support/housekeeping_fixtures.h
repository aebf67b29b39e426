// Shared fixtures of the backup housekeeping suites: a fake volume tree for
// QUARNEL_VOLUME_ROOT and an independent folder measure.
#pragma once

#include "backup/direct/direct_backup_job.h"
#include "shell/headless/headless_application.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quarnel::housekeeping_test {

// What the raw-backup cleanup answers when it refuses a folder.
inline constexpr const char* outside_roots_text
    = "Güvenlik: Bu klasör bilinen yedek konumlarından biri içinde değil, bu araçla silinemez.";
inline constexpr const char* not_a_raw_backup_text
    = "Güvenlik: Bu klasör bir ham yedek klasörü değil, bu araçla silinemez.";
inline constexpr const char* active_backup_text
    = "Bu klasörde şu anda aktif bir yedekleme sürüyor; önce durdurun.";

// A mount table with "/" on a device inside the tree (labelled when asked),
// plus volumes under R/media whose sysfs entries put them on a USB or a SATA
// disk. Call write() after the last volume.
class FakeVolumes {
public:
    explicit FakeVolumes(std::filesystem::path root);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path media() const { return m_root / "media/me"; }
    void label_startup_volume(const std::string& escaped_label);
    // Mounts a volume named `name`; returns its mount point.
    std::filesystem::path add_volume(const std::string& name, bool usb);
    // Mounts the file system of "/" again under R/media (a bind mount).
    std::filesystem::path add_root_bind(const std::string& name);
    void write() const;

private:
    std::filesystem::path m_root;
    std::vector<std::string> m_lines;
    unsigned m_next_minor = 16;
};

// Total size and count of the regular files below `folder`, links not followed.
struct TreeSize {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};
TreeSize tree_size(const std::filesystem::path& folder);

// Sets a path's modification time (links themselves, not their targets).
void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point moment);

// Records `target` as the running direct backup's target folder in `state`
// until it goes.
class RunningBackup {
public:
    RunningBackup(backup::direct::DirectBackupState& state, const std::string& target);
    ~RunningBackup();
    RunningBackup(const RunningBackup&) = delete;
    RunningBackup& operator=(const RunningBackup&) = delete;

private:
    backup::direct::DirectBackupState& m_state;
};

} // namespace quarnel::housekeeping_test
