// The checks the message readers' tests share: every window a page may ask
// of a whole conversation, read by position, is the window of the whole list.
#pragma once

#include "readers/message_windows/kept_messages.h"

#include <string>

struct sqlite3;

namespace quarnel::testing {

// Each window from the first to past the end (whole, one row, a few, the
// middle, the last, an empty one) read by `positions` and `records` is
// byte for byte `whole`'s.
void expect_windows_as_the_whole(const readers::message_windows::MessagePositions& positions,
    const readers::message_windows::KeptMessages& whole,
    const readers::message_windows::RecordsByKey& records);

// Runs `sql` on a test's own database; a failure fails the test.
void exec_test_sql(sqlite3* db, const std::string& sql);

} // namespace quarnel::testing
