#pragma once
// What the driver in fft.cpp asks of an instruction set: butterfly loops
// that apply the twiddle factors they are given, and the walk of a run of
// factors from the starting points the driver gives. Every set is the
// template of fft/butterfly.hpp and fft/twiddle.hpp over that set's
// registers, so every set computes the same numbers; the driver decides
// which factors are computed when and where they go.
//
// Buffers are interleaved parts: record k is parts[2k] (real), parts[2k+1].
// Twiddle runs and tables are interleaved the same way.
#include <cstddef>

#include "fft/twiddle.hpp"

namespace fft::detail {

// The smallest transform the vector kernels take; smaller ones stay portable.
constexpr std::size_t vector_min_size = 16;

// Largest number of stages one sweep over the buffer does: its 16 legs of
// records stay in registers.
constexpr int max_pass_depth = 4;

// A run of twiddle factors: stretches of restart_every steps, each starting
// from a factor taken from cos and sin.
constexpr std::size_t restart_every = 16;
constexpr std::size_t run_stretches = 16;

struct kernel_set {
    // The stages of span 1 up to (not including) end_span on the blocks
    // [first_block, end_block) of `block` records each. table holds the
    // twiddles of span S at records S-1 .. 2S-2. end_span is at least 8.
    // A walk given is ticked along, and left to finish (null: none).
    void (*early_stages)(float* parts, std::size_t block, std::size_t first_block, std::size_t end_block,
                         std::size_t end_span, const float* table, side_walk* walk);

    // Stages span, 2·span, .., 2^(depth-1)·span in one sweep, on the groups
    // [first_group, end_group) of 2^depth·span records, for the steps m in
    // [first, first + count) of the first stage. runs[2^j - 1 + t] holds the
    // twiddles of stage 2^j·span for the steps m + t·span. count is a
    // multiple of 8.
    void (*pass)(float* parts, std::size_t span, int depth, const float* const* runs, std::size_t first,
                 std::size_t count, std::size_t first_group, std::size_t end_group);

    // The run_stretches · restart_every factors of each of `runs` runs (1, 2
    // or 4) of one sequence, back to back in out, each stretch walked from
    // its first factor (re[g], im[g], overwritten): walk_stretches, the
    // runs' stretches side by side, so that more of them hide each step's
    // latency.
    void (*runs_of_stretches)(const stage_step& s, std::size_t runs, double* re, double* im, float* out);

    // The factors that restart sequences: cos and sin of each of `count`
    // angles theta[i] (|theta| < 4) rounded to float, with the bits of the
    // library's functions, into re[i] and im[i].
    void (*restart_factors)(const double* theta, std::size_t count, double* re, double* im);
};

const kernel_set& portable_kernels();
#if defined(FFT_HAVE_X86_PATHS)
const kernel_set& avx2_kernels();
const kernel_set& avx512_kernels();
#endif

}  // namespace fft::detail
