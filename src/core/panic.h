// Panics: the one kind of C++ exception this program throws. A panic is a bug
// or an unrecoverable state; it carries its message and where it was raised.
//
// `panic()` runs the process-wide panic hook on the panicking thread before it
// throws, so the hook sees the thread as it was (its name, the locks it holds).
// Start-up installs the hook that logs the panic and cleans up after a panic on
// the main thread; until then the default hook reports on standard error.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace quarnel::core {

class Panic : public std::exception {
public:
    // A default location (line 0) stands for an exception raised outside panic().
    explicit Panic(std::string message, std::source_location location = {});
    // The standard description: "panicked at file:line:column:\nmessage".
    const char* what() const noexcept override { return m_description.c_str(); }
    const std::string& message() const { return m_message; }
    const std::source_location& location() const { return m_location; }
    // True once the panic hook has seen this panic (panic() runs it before throwing).
    bool hook_ran() const { return m_hook_ran; }

private:
    friend void run_panic_hook(const Panic& panic);
    std::string m_message;
    std::source_location m_location;
    std::string m_description;
    mutable bool m_hook_ran = false;
};

[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

// The process-wide panic hook. It runs on the panicking thread, must not throw,
// and should chain to the hook it replaced.
using PanicHook = void (*)(const Panic& panic);

// Installs `hook` and returns the one it replaces (never null). Any thread.
PanicHook set_panic_hook(PanicHook hook);

// Runs the installed hook for `panic` unless it already ran for it. A panic
// raised inside the hook skips the hook and is thrown as it is. For exceptions
// that did not come through panic(), wrap them: run_panic_hook(Panic(e.what())).
void run_panic_hook(const Panic& panic);

// The hook in place until start-up installs its own: writes
// "thread 'NAME' panicked at file:line:column:\nmessage" on standard error.
void default_panic_hook(const Panic& panic);

// Names the calling thread for panic records and logs (at most 15 bytes reach the
// system). Threads without a name report none, except the main thread, which
// counts as "main".
void set_current_thread_name(std::string name);
// The name given by set_current_thread_name, "main" for the unnamed main
// thread, or empty when the thread has none.
const std::string& current_thread_name();

} // namespace quarnel::core

namespace quarnel::core {
// Logs a panic at error level under the target "quarnel_lib" in the form
// "panic on thread Some(\"name\"): DESCRIPTION" (None for an unnamed thread),
// where DESCRIPTION is the panic's what() text, and flushes the logs.
void report_panic(std::string_view description);
} // namespace quarnel::core

// Core's vocabulary, which every layer writes unqualified.
namespace quarnel {
using core::Panic;
using core::panic;
} // namespace quarnel
