#include "fft/disk_plan.hpp"

#include <algorithm>
#include <bit>

namespace fft {

namespace {
constexpr std::uint64_t record_bytes = 8;

// The least group for N = 2^k: at least least_group_stages, and large
// enough that a chunk of M records read in order leaves every one of the
// N/M regions a stretch of least_stretch records (M·M/N of them), so that
// the loading pass writes no shorter runs than the late passes do.
int least_group(int k) {
    const int stretch_stages = std::countr_zero(least_stretch);
    return std::max(least_group_stages, (k + stretch_stages + 1) / 2);
}
}  // namespace

std::uint64_t least_budget_on_disk(std::uint64_t records) {
    const int k = std::countr_zero(records);
    return groups_held * record_bytes << least_group(k);
}

std::optional<disk_plan> plan_passes(std::uint64_t records, std::uint64_t budget) {
    if (!std::has_single_bit(records)) return std::nullopt;
    const int k = std::countr_zero(records);
    if (records <= budget / record_bytes) return disk_plan{k, k, {}};
    return plan_on_disk(records, budget);
}

std::optional<disk_plan> plan_on_disk(std::uint64_t records, std::uint64_t budget) {
    if (!std::has_single_bit(records)) return std::nullopt;
    const int k = std::countr_zero(records);
    const std::uint64_t most_group = budget / (groups_held * record_bytes);
    if (most_group == 0) return std::nullopt;
    const int g = std::min(k - 1, static_cast<int>(std::bit_width(most_group)) - 1);
    if (g < least_group(k)) return std::nullopt;

    disk_plan plan{k, g, {}};
    // The late stages in as few passes as rows of least_stretch allow,
    // shared out evenly.
    const int stages = k - g;
    const int deepest = g - std::countr_zero(least_stretch);
    const int passes = (stages + deepest - 1) / deepest;
    int stage = g;
    for (int p = 0; p < passes; ++p) {
        const int depth = stages * (p + 1) / passes - stages * p / passes;
        plan.late.push_back({stage, depth, plan.group() >> depth});
        stage += depth;
    }
    return plan;
}

}  // namespace fft
