// Secrets kept by the desktop: generic password items of one service, one per
// account name, stored through the Secret Service (GNOME Keyring, KWallet) on
// the session bus. Nothing else of the system includes libsecret.
//
// Best effort by design: when no Secret Service is reachable, or it refuses,
// a secret is simply not kept; it is never written anywhere else. Every call
// blocks its thread for at most the store's time limit (a prompt the user does
// not answer, a service that does not reply) and then gives up. Any thread but
// the main one; nothing here logs a secret.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Replaces the account's secret; false when it could not be kept.
    virtual bool store(std::string_view account, std::span<const unsigned char> secret) = 0;
    // The account's secret bytes; none when there is none or it cannot be read.
    virtual std::optional<std::string> lookup(std::string_view account) = 0;
    // Removes the account's item; false when nothing was removed or it failed.
    virtual bool remove(std::string_view account) = 0;
};

inline constexpr std::chrono::milliseconds secret_service_time_limit { 20'000 };

// The Secret Service store of `service`: items carry the attributes
// service = `service` and account = the account name, under the schema of the
// same name, in the default collection. A session without a bus address (no
// DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus) has no Secret Service;
// the bus is then not started on demand.
std::unique_ptr<SecretStore> open_secret_service_store(
    std::string service, std::chrono::milliseconds time_limit = secret_service_time_limit);

} // namespace quarnel::platform
