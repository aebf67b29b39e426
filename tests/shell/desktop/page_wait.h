// Waiting for a condition in a window's page, for the tests of the desktop
// shell.
#pragma once

#include "shell/desktop/main_thread.h"
#include "shell/desktop/shell_window.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::testing {

// Main thread: runs the event loop until the JavaScript expression
// `condition` (over the keys of `arguments`) holds in the window's page, or
// `limit` passes; true when it held. The page tries the condition itself, at
// once and then every 10 ms, and answers as soon as it holds: a wait costs
// one call, not a call for every try, and it ends on the condition. A try
// that throws counts as not holding. Each call gives up after a slice of the
// wait, and one that fails or gets no answer (its page was replaced by a
// reload, say) is made again.
inline bool wait_for_page_condition(shell::desktop::ShellWindow& window, const std::string& condition,
    const Json& arguments, std::chrono::milliseconds limit)
{
    using clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    constexpr milliseconds slice { 2000 };
    constexpr milliseconds answer_margin { 1000 };
    const std::string body = "const until = Date.now() + pageWaitSlice;\n"
                             "for (;;) {\n"
                             "  try { if ("
        + condition
        + ") return true; } catch {}\n"
          "  if (Date.now() >= until) return false;\n"
          "  await new Promise((resolve) => setTimeout(resolve, 10));\n"
          "}";
    const auto end = clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(end - clock::now());
        if (left <= milliseconds::zero()) return false;
        Json call_arguments = arguments;
        call_arguments["pageWaitSlice"] = std::min(left, slice).count();
        // Shared with the callback, which may come after this wait has given up on it.
        auto answer = std::make_shared<std::optional<Result<std::string>>>();
        window.call_page_function(
            body, call_arguments, [answer](Result<std::string> value) { *answer = std::move(value); });
        bool answered = shell::desktop::run_main_loop_until(
            [&] { return answer->has_value(); }, std::min(left, slice + answer_margin));
        if (answered && **answer && ***answer == "true") return true;
        // A failed call (no page to run in) is made again after a moment, not at once.
        if (answered && !**answer)
            shell::desktop::run_main_loop_until([] { return false; }, milliseconds(10));
    }
}

} // namespace quarnel::testing
