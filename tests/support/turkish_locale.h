// The process locale as the window's toolkit sets it on a Turkish desktop,
// for the tests of the rules that must not follow it: under tr_TR.UTF-8
// std::tolower('I') is 'I' and std::strtod("12.5") is 12.
#pragma once

#include <string>

namespace quarnel::testing {

// Sets the process locale with setlocale(LC_ALL, "tr_TR.UTF-8"), as the
// window does, for the object's lifetime, then puts back the one before.
// Where the machine lacks the locale and the test runs as root, localedef
// makes it first (`localedef -i tr_TR -f UTF-8 tr_TR.UTF-8`).
class TurkishProcessLocale {
public:
    TurkishProcessLocale();
    ~TurkishProcessLocale();
    TurkishProcessLocale(const TurkishProcessLocale&) = delete;
    TurkishProcessLocale& operator=(const TurkishProcessLocale&) = delete;

    // False when the machine cannot have the locale; `missing()` says why,
    // for the skip message.
    bool active() const { return m_active; }
    const std::string& missing() const { return m_missing; }

private:
    std::string m_previous;
    bool m_active = false;
    std::string m_missing;
};

} // namespace quarnel::testing
