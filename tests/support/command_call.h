// Runs a command through the real dispatcher and gives its answer as JSON, the
// way the headless driver prints it: {"ok": VALUE} or {"err": "TEXT"}.
#pragma once

#include "commands/invoke.h"
#include "shell/headless/headless_application.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quarnel::testing {

inline nlohmann::json call_command(const std::shared_ptr<shell::headless::HeadlessApplication>& app,
    const std::string& name, nlohmann::json payload = nlohmann::json::object())
{
    auto answer = commands::invoke_and_wait(app, name, std::move(payload));
    if (!answer.ok) return nlohmann::json { { "err", answer.text } };
    return nlohmann::json { { "ok", nlohmann::json::parse(answer.text) } };
}

} // namespace quarnel::testing
