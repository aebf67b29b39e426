// Panics: the one kind of C++ exception this program throws. A panic is a bug
// or an unrecoverable state; it carries its message and where it was raised.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace quarnel {

class Panic : public std::exception {
public:
    Panic(std::string message, std::source_location location);
    const char* what() const noexcept override { return m_description.c_str(); }
    const std::string& message() const { return m_message; }
    const std::source_location& location() const { return m_location; }

private:
    std::string m_message;
    std::source_location m_location;
    std::string m_description; // "message, file:line:column"
};

[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

// Names the calling thread for panic records and logs (at most 15 bytes reach the
// system). Threads without a name report none.
void set_current_thread_name(std::string name);
// The name given by set_current_thread_name, or empty when the thread has none.
const std::string& current_thread_name();

} // namespace quarnel

namespace quarnel {
// Logs a panic at error level under the target "quarnel_lib" in the form
// "panic on thread Some(\"name\"): message" (None for an unnamed thread).
void report_panic(std::string_view message);
} // namespace quarnel
