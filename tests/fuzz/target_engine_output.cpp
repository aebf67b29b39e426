// The backup engine's two output streams: the input's first byte says where
// the bytes are cut into reads, its second which stream they arrive on.
#include "backup/direct/engine_output.h"
#include "fuzz_input.h"

using namespace quarnel::backup::direct;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    std::size_t chunk = data[0] + 1u;
    bool to_stderr = data[1] & 1;
    std::string_view bytes = quarnel::fuzz::text_of(data + 2, size - 2);
    EngineOutputState state;
    EngineLineSplitter splitter([&](std::string_view line) {
        if (to_stderr)
            handle_engine_stderr_line(state, line);
        else
            handle_engine_stdout_line(state, line);
        (void)parse_progress_percent(line);
    });
    while (!bytes.empty()) {
        std::size_t take = std::min(chunk, bytes.size());
        splitter.feed(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
    splitter.finish();
    if (state.recent_lines.size() > kept_output_lines) __builtin_trap();
    if (state.percent && (*state.percent < 0 || *state.percent >= 99.9f)) __builtin_trap();
    return 0;
}
