#pragma once
// The geometry of one transform: which stages run block by block in the
// caches, which as sweeps over the whole buffer, and from which size the
// work is shared among threads. Only sizes here, no arithmetic, so that
// passes over data held elsewhere can be planned from the same numbers.
#include <bit>
#include <cstddef>

#include "fft/fft.hpp"
#include "fft/kernels.hpp"

namespace fft::detail {

// Beyond this size the recurrence piles up visible rounding error, so every
// restart_every-th twiddle factor is taken from cos and sin directly.
inline constexpr std::size_t restart_above = 65536;

// The first stages run block by block: 2^11 records (16 KiB) and their
// twiddle table (16 KiB) sit in the L1 cache together.
inline constexpr std::size_t early_block = 2048;

// Above restart_above, the early stages and then the middle ones run on a
// middle block at a time: 2^14 to 2^16 records (128 to 512 KiB), which with
// their twiddle table stay in a 1 MiB L2 cache, chosen so that the late
// stages make whole sweeps of three (measured: a sweep of a single stage costs
// nearly what a sweep of three does).
inline std::size_t middle_block_for(std::size_t n) {
    const int late = std::countr_zero(n) - 15;
    return std::size_t{1} << (late % 3 == 0 ? 15 : late % 3 == 1 ? 16 : 14);
}

inline constexpr std::size_t parallel_from = least_shared_records;

// How many stages the sweep starting at this span takes: the odd stages go
// first, so that the last sweeps, whose stages are the longest, are the deep
// ones.
inline int pass_depth(std::size_t span, std::size_t n) {
    const int stages = std::countr_zero(n) - std::countr_zero(span);
    const int odd = stages % max_pass_depth;
    return odd != 0 ? odd : max_pass_depth;
}

}  // namespace fft::detail
