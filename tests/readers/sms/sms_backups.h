// The backups the Messages reader tests read, generated once per test
// program by the backup generator and never modified:
//   "main"      conversations and messages covering dates, texts, archives,
//               services, shared identifiers, a newest message only in the
//               WAL, unreadable rows and a join row without a message;
//   "variant"   the other attachment column names, an integer display name;
//   "bare"      no chat_handle_join, no attachment tables, no
//               attributedBody or is_read columns;
//   "sms-domain" (the database under a domain "smsDomain"),
//   "missing-columns", "ios5", "garbage" (sms.db is no database),
//   "corrupt-page" (every page after the schema's overwritten), "no-sms".
#pragma once

#include "backup/format/opened_backup.h"
#include "backupgen.h"

#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace sms_test {

// The backup generated into `folder`; fails the test and aborts when the
// generator failed.
const quarnel::testing::GeneratedBackup& generated(const std::string& folder);

// The long texts that main's archives hold, by the placeholder its
// description names them with: 200 bytes (a 2-byte length), 40,000 and
// 80,000 bytes (a 4-byte length).
const std::vector<std::pair<std::string, std::string>>& long_texts();

// The backup opened for one read.
quarnel::backup::format::OpenedBackup open_backup(const std::string& folder);

// The warnings logged under the Messages target while it lives.
class WarningCapture {
public:
    WarningCapture();
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;
    ~WarningCapture();
    std::vector<std::string> lines() const;

private:
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

} // namespace sms_test
