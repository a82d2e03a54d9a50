#include "fft/butterfly.hpp"
#include "fft/kernels.hpp"

namespace fft::detail {

namespace {

void early_stages(float* parts, std::size_t n, std::size_t block, const float* table, side_walk& walk) {
    walk.finish();
    for (std::size_t start = 0; start < n; start += block) {
        float* const x = parts + 2 * start;
        for (std::size_t span = 1; span < block; span *= 2) {
            const float* const w = table + 2 * (span - 1);
            for (std::size_t group = 0; group < block; group += 2 * span) {
                for (std::size_t k = 0; k < span; ++k) butterfly(x + 2 * (group + k), x + 2 * (group + k + span), w + 2 * k);
            }
        }
    }
}

void pass(float* parts, std::size_t n, std::size_t span, int depth, const float* const* runs, std::size_t first,
          std::size_t count) {
    const std::size_t legs = std::size_t{1} << depth;
    for (std::size_t start = 0; start < n; start += legs * span) {
        float* const x = parts + 2 * (start + first);
        for (std::size_t k = 0; k < count; ++k) {
            // Leg t is record k + t·span; stage j pairs legs t and t + 2^j.
            for (int j = 0; j < depth; ++j) {
                const std::size_t half = std::size_t{1} << j;
                for (std::size_t t = 0; t < legs; ++t) {
                    if (t & half) continue;
                    const float* const w = runs[half - 1 + (t & (half - 1))] + 2 * k;
                    butterfly(x + 2 * (k + t * span), x + 2 * (k + (t + half) * span), w);
                }
            }
        }
    }
}

constexpr kernel_set kernels{early_stages, pass, nullptr};

}  // namespace

const kernel_set& portable_kernels() { return kernels; }

}  // namespace fft::detail
