/*
 * Stores, finds and removes secrets through libsecret's blocking calls, bounding each with a
 * watcher thread that cancels it at the time limit. An operation first checks that a session bus
 * exists, then starts a CallDeadline, makes the call with its cancellable, and turns the outcome
 * into a bool or an optional. Error details are freed rather than passed on, so callers cannot
 * tell a refusal from a timeout or a missing bus. The store keeps no secret between calls.
 */
#include "platform/secret_store.h"

#include "platform/paths.h"

#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <libsecret/secret.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace quarnel::platform {

namespace {

// Cancels the libsecret call it is handed to once the time limit passes. The
// sync calls of libsecret run their own main loop and finish as soon as their
// cancellable fires, so a silent or prompting service cannot hold the caller.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new())
    {
        // The thread starts in the constructor's body, after the mutex, condition and flag it uses
        // have been initialised.
        m_watch = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            // The predicate covers both a spurious wake-up and a call that finished before this
            // thread began to wait. The wait returns false when the limit passes with m_done still
            // unset.
            if (!m_done_signal.wait_for(lock, limit, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        });
    }
    // Ends the watch early when the call returns in time. The join must come before the unref,
    // because the watcher may still be cancelling the object.
    ~CallDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_done_signal.notify_all();
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done_signal;
    bool m_done = false; // guarded by m_mutex
    std::thread m_watch;
};

// Without an address GLib would try to autolaunch a private bus with
// dbus-launch, which leaves a daemon behind and never holds a Secret Service.
bool has_session_bus()
{
    // An address that is set counts without being tried. Otherwise the runtime folder must hold a
    // socket named "bus"; a plain file of that name does not count.
    if (env_value("DBUS_SESSION_BUS_ADDRESS")) return true;
    auto runtime = runtime_dir();
    if (!runtime) return false;
    struct stat info { };
    return ::stat((*runtime / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void drop(GError* error)
{
    if (error) g_error_free(error);
}

// Copying is deleted because the schema holds a pointer into this object's own m_service, which a
// copied schema would still point to.
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore(std::string service, std::chrono::milliseconds limit)
        : m_service(std::move(service))
        , m_limit(limit)
    {
        // The pointer stays valid as long as m_service is not changed, so the name is fixed for
        // the store's lifetime.
        m_schema.name = m_service.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        m_schema.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        m_schema.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        // The entry without a name ends the attribute list.
        m_schema.attributes[2] = { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING };
    }
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    bool store(std::string_view account, std::span<const unsigned char> secret) override
    {
        if (!has_session_bus()) return false;
        std::string name(account);
        std::string label = fmt::format("{} ({})", m_service, name);
        // The length is passed explicitly, so secrets may contain NUL bytes.
        SecretValue* value = secret_value_new(
            reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        // The limit starts here and covers this one call; the watcher is joined when the function
        // returns.
        CallDeadline deadline(m_limit);
        // The attributes follow as name and value pairs closed by a null pointer. An item with the
        // same service and account is replaced.
        gboolean stored = secret_password_store_binary_sync(&m_schema, SECRET_COLLECTION_DEFAULT,
            label.c_str(), value, deadline.cancellable(), &error, "service", m_service.c_str(), "account",
            name.c_str(), nullptr);
        secret_value_unref(value);
        drop(error);
        return stored;
    }

    std::optional<std::string> lookup(std::string_view account) override
    {
        if (!has_session_bus()) return std::nullopt;
        std::string name(account);
        GError* error = nullptr;
        CallDeadline deadline(m_limit);
        SecretValue* value = secret_password_lookup_binary_sync(&m_schema, deadline.cancellable(), &error,
            "service", m_service.c_str(), "account", name.c_str(), nullptr);
        drop(error);
        // A missing item and a failed call both end here as none.
        if (!value) return std::nullopt;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::optional<std::string> secret;
        // The bytes are copied by length before the unref below, which may free the memory that
        // data points to. An empty secret gives an empty string, distinct from none.
        if (data) secret.emplace(data, length);
        secret_value_unref(value);
        return secret;
    }

    bool remove(std::string_view account) override
    {
        if (!has_session_bus()) return false;
        std::string name(account);
        GError* error = nullptr;
        CallDeadline deadline(m_limit);
        // The result is also false when no item matched, so false alone does not show that the
        // call failed.
        gboolean removed = secret_password_clear_sync(&m_schema, deadline.cancellable(), &error, "service",
            m_service.c_str(), "account", name.c_str(), nullptr);
        drop(error);
        return removed;
    }

private:
    std::string m_service;
    std::chrono::milliseconds m_limit;
    SecretSchema m_schema {}; // names point into m_service and literals
};

} // namespace

// Opening the store contacts no service; the bus is first looked for when an operation runs.
std::unique_ptr<SecretStore> open_secret_service_store(
    std::string service, std::chrono::milliseconds time_limit)
{
    return std::make_unique<SecretServiceStore>(std::move(service), time_limit);
}

} // namespace quarnel::platform
