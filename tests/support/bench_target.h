// How a benchmark reports a ratio against the reference it measured in the
// same run: beside the ratio, its target (lower is better) and whether this
// run met it. Benchmarks never fail on a number; the verdict is for the reader.
#pragma once

#include <fmt/format.h>
#include <string>

namespace quarnel::testing {

// "ratio 0.43 (target <= 0.50: met)"; a target of 0 marks a figure shown for
// information only: "ratio 1.02 (no target)".
inline std::string ratio_against_target(double ratio, double target)
{
    if (target <= 0) return fmt::format("ratio {:.2f} (no target)", ratio);
    return fmt::format(
        "ratio {:.2f} (target <= {:.2f}: {})", ratio, target, ratio <= target ? "met" : "not met");
}

} // namespace quarnel::testing
