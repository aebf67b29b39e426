/*
 * Compares two ways of reading a slice of a conversation, by stored positions and from the whole
 * list in memory, and runs SQL for the tests that prepare such data. Both report through non-fatal
 * expectations, so the calling test goes on after a failure.
 */
#include "message_window_checks.h"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <utility>

namespace quarnel::testing {

namespace windows = readers::message_windows;

void expect_windows_as_the_whole(const windows::MessagePositions& positions,
    const windows::KeptMessages& whole, const windows::RecordsByKey& records)
{
    std::uint64_t size = whole.size();
    EXPECT_EQ(positions.keys.size(), size);
    // With 10 messages the last four asks start at 5, 9, 10 and 17; with none, the guard keeps
    // size - 1 from wrapping round.
    const std::pair<std::uint64_t, std::optional<std::uint64_t>> asks[]
        = { { 0, std::nullopt }, { 0, 1 }, { 0, 2 }, { 1, 3 }, { size / 2, 2 },
              { size > 0 ? size - 1 : 0, 500 }, { size, 5 }, { size + 7, std::nullopt } };
    for (const auto& [offset, limit] : asks) {
        windows::MessageWindowAsk window { offset, limit, "", "" };
        auto by_position = windows::window_json(positions, window, records);
        SCOPED_TRACE(fmt::format("offset {} limit {}", offset, limit ? *limit : 0));
        EXPECT_TRUE(by_position) << by_position.error().text();
        // EXPECT_TRUE does not stop the test, so a failed read must not be dereferenced.
        if (by_position) {
            EXPECT_EQ(*by_position, whole.window_json(window));
        }
    }
}

void exec_test_sql(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(status, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
}

} // namespace quarnel::testing
