#pragma once
// The geometry of one transform: which stages run block by block in the
// caches, which as sweeps over the whole buffer, and from which size the
// work is shared among threads. Only sizes here, no arithmetic, so that
// passes over data held elsewhere can be planned from the same numbers.
#include <bit>
#include <cstddef>
#include <utility>

#include "fft/fft.hpp"
#include "fft/kernels.hpp"

namespace fft::detail {

// Beyond this size the recurrence piles up visible rounding error, so every
// restart_every-th twiddle factor is taken from cos and sin directly.
inline constexpr std::size_t restart_above = 65536;

// The first stages run block by block: 2^11 records (16 KiB) and their
// twiddle table (16 KiB) sit in the L1 cache together.
inline constexpr std::size_t early_block = 2048;

// Sweeps of `most` stages or fewer that `stages` stages take.
inline constexpr int sweeps_of(int stages, int most) { return (stages + most - 1) / most; }

// The stages a sweep over the whole buffer takes at most: three, or four
// where that saves a sweep (measured on one thread, side by side: two
// sweeps of four at 2^24 records took 0.83 to 1.02 of the time of three of
// three, 0.87 in the middle of five rounds, and three of four at 2^26 0.88
// to 0.90 of four of three). A middle block's sweeps, in the caches, gained
// nothing from four (1.01 to 1.03 × the time) and keep three.
inline constexpr int most_per_cached_sweep = 3;
inline constexpr int most_per_late_sweep(int stages) {
    return sweeps_of(stages, max_pass_depth) < sweeps_of(stages, most_per_cached_sweep) ? max_pass_depth
                                                                                        : most_per_cached_sweep;
}

// Above restart_above, the early stages and then the middle ones run on a
// middle block at a time: 2^14 to 2^16 records (128 to 512 KiB), which with
// their twiddle table stay in a 1 MiB L2 cache, chosen so that the late
// stages, which sweep over the whole buffer in memory, take the fewest
// sweeps, whole sweeps of three where that is as few (measured: a sweep of
// a single stage costs nearly what a sweep of three does), and else the
// most stages in the middle block.
inline std::size_t middle_block_for(std::size_t n) {
    const int log_n = std::countr_zero(n);
    const auto rank = [&](int m) {
        const int late = log_n - m;
        return std::pair{sweeps_of(late, max_pass_depth), late % most_per_cached_sweep != 0};
    };
    int best = 16;
    for (int m = 15; m >= 14; --m) {
        if (rank(m) < rank(best)) best = m;
    }
    return std::size_t{1} << best;
}

inline constexpr std::size_t parallel_from = least_shared_records;

// How many stages the sweep starting at this span takes, of at most
// `most`: the odd stages go first, so that the last sweeps, whose stages
// are the longest, are the deep ones.
inline int pass_depth(std::size_t span, std::size_t n, int most) {
    const int stages = std::countr_zero(n) - std::countr_zero(span);
    const int odd = stages % most;
    return odd != 0 ? odd : most;
}

}  // namespace fft::detail
