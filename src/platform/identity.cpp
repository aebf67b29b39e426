/*
 * Hands the results of getpid, getuid and uname to callers as plain C++ types, asking the system
 * at each call.
 */
#include "platform/identity.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace quarnel::platform {

int process_id()
{
    return static_cast<int>(::getpid());
}

std::uint32_t user_id()
{
    return static_cast<std::uint32_t>(::getuid());
}

std::string machine_name()
{
    struct utsname names { };
    if (::uname(&names) != 0) return {};
    return names.machine;
}

} // namespace quarnel::platform
