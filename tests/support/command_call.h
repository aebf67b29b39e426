// The one way the tests run a command in this process: through the real
// dispatcher, waiting for its answer, which is kept exactly as the shell sends
// it so that a suite can check the text, the value, or the order of its keys.
#pragma once

#include "commands/app_services.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::testing {

struct Reply {
    bool ok = false;
    // On success the compact JSON text of the result, otherwise the failure text.
    std::string text;
    // On failure, the code the reply carries beside the text ("" when none),
    // and its parameters (an object, empty when none).
    std::string code;
    nlohmann::json params = nlohmann::json::object();

    // The parsed result, or the failure text as a JSON string.
    nlohmann::json value() const;
    // The same, with the keys in the order the answer has them.
    nlohmann::ordered_json ordered() const;
    // {"ok": VALUE} or {"err": "TEXT"}, as the headless driver prints it
    // less the code and parameters beside the text.
    nlohmann::json json() const;
};

// `app` may be null: the commands that need no application still answer.
Reply call(const commands::CommandApplicationHandle& app, std::string_view name,
    nlohmann::json payload = nlohmann::json::object());

// The driver's shape, for the suites written against it.
inline nlohmann::json call_command(const commands::CommandApplicationHandle& app, std::string_view name,
    nlohmann::json payload = nlohmann::json::object())
{
    return call(app, name, std::move(payload)).json();
}

// One run of the headless driver out of process ("quarnel-invoke --batch"),
// one line per call in order; its output holds an answer line per call.
using BatchCall = std::pair<std::string, nlohmann::json>;
RunResult run_batch(const std::vector<BatchCall>& calls, int limit_seconds = 120);

} // namespace quarnel::testing
