// compare_backups: two finished backups of one device, an older and a newer
// one, compared file by file, one page of the differences a call.
//
// Every call checks the pair afresh (the folders, the device identity, the
// order of their dates, that both are finished, whether the running direct
// backup writes one of them) and compares both indexes again, walking them
// together in key order; only the page asked for is kept. The fingerprints of
// stored files come from the comparison cache while each file's device,
// inode, size and times are unchanged, so that the later pages of a
// comparison read no stored file again. While a running backup writes one of
// the folders the result is provisional, and no fingerprint is taken from or
// kept in the cache.
#pragma once

#include "analysis/comparison/backup_differences.h"
#include "analysis/comparison/backup_index.h"
#include "analysis/comparison/comparison_cache.h"
#include "backup/direct/direct_backup_job.h"
#include "core/result.h"

#include <cstdint>
#include <string>

namespace quarnel::analysis::comparison {

inline constexpr std::uint64_t default_page_limit = 5000;

struct ComparisonRequest {
    std::string older_backup_path;
    std::string newer_backup_path;
    std::uint64_t offset = 0;
    std::uint64_t limit = default_page_limit; // used as given, 0 included
};

// The page the request asks for. Fails, in this order, with "Cannot open
// older backup: {}" / "Cannot open newer backup: {}" (the OS text of a folder
// that cannot be canonicalised), "Choose two different backups / İki farklı
// yedek seçin", "Older backup has no device identity / Eski yedekte cihaz
// kimliği yok", "Newer backup has no device identity / Yeni yedekte cihaz
// kimliği yok", "Backups belong to different devices / Yedekler farklı
// cihazlara ait", "Older backup must precede newer backup / Eski yedeğin
// tarihi yeni yedekten önce olmalı" (both dates known, the older one not
// earlier), "Both backups must be finished before comparison / Karşılaştırma
// için iki yedek de tamamlanmış olmalı", then the texts of IndexCursor
// for the older and the newer index; a panic while comparing answers "Backup
// comparison interrupted: {}" with its message. Blocks while it reads both
// backups; the blocking pool.
// `backups` tells where the running direct backup writes (its folder's
// results are provisional).
Result<ComparisonPage> compare_backups(const ComparisonRequest& request, ComparisonCache& cache,
    backup::direct::DirectBackupState& backups, const IndexLoadOptions& options = {});

} // namespace quarnel::analysis::comparison
