// The trace relay's answer to "PidList": a type byte, then a length in the
// byte order it names and a property list, read into the process list.
#include "device/services/diagnostics/process_list.h"
#include "fuzz_input.h"

using namespace quarnel::device::services::diagnostics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = quarnel::fuzz::replay_stream(quarnel::fuzz::bytes_of(data, size));
    auto reply = read_pid_list_reply(stream);
    if (reply && reply->plist) (void)to_json(processes_of_reply(*reply->plist));
    return 0;
}
