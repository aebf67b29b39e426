#include "turkish_locale.h"

#include "child_process.h"
#include "core/ascii_text.h"

#include <clocale>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace quarnel::testing {

namespace {

constexpr const char* turkish = "tr_TR.UTF-8";
constexpr const char* locale_program = "/usr/bin/locale";
constexpr const char* localedef = "/usr/bin/localedef";

// Asked of `locale -a` in a child, not of setlocale: glibc keeps a failed
// lookup for the rest of the process, so a first refusal would stand even
// after localedef made the locale.
bool turkish_installed()
{
    if (!std::filesystem::exists(locale_program)) return false;
    ChildProcess lister(locale_program, { "-a" }, "/dev/null");
    lister.close_input();
    bool found = false;
    while (auto line = lister.read_line(std::chrono::seconds(60))) {
        auto name = core::ascii_lower(*line);
        found = found || name == "tr_tr.utf8" || name == "tr_tr.utf-8";
    }
    lister.wait(std::chrono::seconds(60));
    return found;
}

// Once a program: the locale is found, made, or found missing for every
// test after.
bool have_turkish_locale(std::string& missing)
{
    if (turkish_installed()) return true;
    if (::geteuid() != 0) {
        missing = "tr_TR.UTF-8 is not installed and only root can make it with localedef";
        return false;
    }
    if (!std::filesystem::exists(localedef)) {
        missing = "tr_TR.UTF-8 is not installed and localedef is missing";
        return false;
    }
    ChildProcess maker(localedef, { "-i", "tr_TR", "-f", "UTF-8", turkish }, "/dev/null");
    maker.close_input();
    while (maker.read_line(std::chrono::seconds(120))) { }
    auto status = maker.wait(std::chrono::seconds(120));
    if (status != 0) {
        missing = "localedef could not make tr_TR.UTF-8 (status "
            + (status ? std::to_string(*status) : std::string("none: still running")) + ")";
        return false;
    }
    return true;
}

} // namespace

TurkishProcessLocale::TurkishProcessLocale()
{
    const char* current = std::setlocale(LC_ALL, nullptr);
    m_previous = current ? current : "C";
    static std::once_flag checked;
    static bool available = false;
    static std::string why;
    std::call_once(checked, [] { available = have_turkish_locale(why); });
    if (!available) {
        m_missing = why;
        return;
    }
    if (std::setlocale(LC_ALL, turkish))
        m_active = true;
    else
        m_missing = "tr_TR.UTF-8 is installed but setlocale refuses it";
}

TurkishProcessLocale::~TurkishProcessLocale()
{
    std::setlocale(LC_ALL, m_previous.c_str());
}

} // namespace quarnel::testing
