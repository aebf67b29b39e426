// One call of the page, its one-shot answer channel, and what the shell's own
// commands act through.
#pragma once

#include "commands/app_services.h"
#include "core/command_error.h"
#include "platform/opener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::housekeeping::update {
struct UpdaterOptions;
}

namespace quarnel::commands {

struct RawBytesPayload {
    std::vector<std::uint8_t> bytes;
};

// A JSON value (normally an object of camelCase keys) or a raw byte string.
using CommandPayload = std::variant<nlohmann::json, RawBytesPayload>;

struct CommandAnswer {
    bool ok = false;
    // On success the compact JSON text of the result; on failure the failure
    // text itself (the transport encodes it as a JSON string).
    std::string text;
    // On failure, the code the text does not carry itself, and the failure's
    // parameters: what the page chooses its words by.
    std::optional<ErrorCode> code = std::nullopt;
    ErrorParams params = {};
};

// Answers exactly once, from any thread; later answers are dropped.
class CommandResponder {
public:
    explicit CommandResponder(std::string command, std::function<void(CommandAnswer)> deliver)
        : m_command(std::move(command))
        , m_deliver(std::move(deliver))
    {
    }

    void succeed(std::string json_text) { answer({ true, std::move(json_text) }); }
    void fail(std::string failure_text) { answer({ false, std::move(failure_text) }); }
    void fail(CommandError error)
    {
        auto code = error.code_beside();
        auto params = error.params();
        answer({ false, std::move(error).text(), code, std::move(params) });
    }
    bool answered() const { return m_answered.load(); }
    const std::string& command() const { return m_command; }

private:
    void answer(CommandAnswer answer)
    {
        if (m_answered.exchange(true)) return;
        if (m_deliver) m_deliver(std::move(answer));
    }
    std::string m_command;
    std::function<void(CommandAnswer)> m_deliver;
    std::atomic<bool> m_answered { false };
};

// What the shell's own commands ("plugin:...") act through: the window, or the
// browser-test server's record of what the page asked for. Any thread.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual platform::Opener& opener() = 0;
    // Ends the event loop; the exit clean-up runs, then the program starts again.
    virtual void request_restart() = 0;
    virtual void request_exit(int code) = 0;
};

// The shell's side of one call of its own commands, which the page-call router
// fills in from the configuration: what the application is, the patterns of
// URLs the opener takes, and the host.
struct ShellCall {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<std::string> opener_url_scope; // "mailto:*", "https://*", ...
    std::shared_ptr<ShellHost> host;
    // The updater's endpoint, key and limits; none where the shell has no updater.
    std::shared_ptr<const housekeeping::update::UpdaterOptions> updater = nullptr;
};

struct CommandRequest {
    std::string name;
    CommandPayload payload;
    CommandApplicationHandle app;
    std::shared_ptr<CommandResponder> responder;
    // Set for the shell's own commands only.
    std::shared_ptr<const ShellCall> shell = nullptr;
};

} // namespace quarnel::commands
