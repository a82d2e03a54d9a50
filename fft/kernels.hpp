#pragma once
// The butterfly loops of one instruction set. The driver in fft.cpp owns the
// order of stages and the twiddle recurrence; a kernel set only applies
// twiddle factors it is given, so every set computes the same numbers.
//
// Buffers are interleaved parts: record k is parts[2k] (real), parts[2k+1].
// Twiddle runs are interleaved the same way.
#include <cstddef>

#include "fft/twiddle.hpp"

namespace fft::detail {

// The smallest transform the vector kernels take; smaller ones stay portable.
constexpr std::size_t vector_min_size = 16;

// Largest number of stages one pass over the buffer does.
constexpr int max_pass_depth = 3;

struct kernel_set {
    // Every stage with span below block (a power of two that divides n) on
    // each block of `block` records in turn. table holds the twiddles of span S
    // at records S-1 .. 2S-2. The loops tick `walk` as they go; when the buffer
    // is a single block, the walk fills the table for span block/2, so it must
    // be finished before that stage.
    void (*early_stages)(float* parts, std::size_t n, std::size_t block, const float* table, side_walk& walk);

    // Stages span, 2·span, .., 2^(depth-1)·span in one sweep over the buffer,
    // for the steps m in [first, first + count) of the first of them.
    // runs[2^j - 1 + t] holds the twiddles of stage 2^j·span for the steps
    // m + t·span. count is a multiple of 8 when the set is a vector one.
    void (*pass)(float* parts, std::size_t n, std::size_t span, int depth, const float* const* runs,
                 std::size_t first, std::size_t count);

    // Where sequences restart every restart_every steps, the twiddles of
    // steps offsets[r] + first .. + count of each sequence r into out[r]; first
    // and count are multiples of 8·restart_every. Null where the driver's own
    // serial loop is used.
    void (*restart_runs)(const stage_step* steps, const std::size_t* offsets, std::size_t sequences,
                         std::size_t first, std::size_t count, float* const* out);
};

// Above 65,536 records every restart_every-th factor of a stage's sequence
// is taken from cos and sin instead of the recurrence.
constexpr std::size_t restart_every = 16;

// The factor of step m of a sequence that restarts: taken from cos and sin.
factor restart_factor(const stage_step& s, std::size_t m);

const kernel_set& portable_kernels();
#if defined(FFT_HAVE_X86_PATHS)
const kernel_set& avx2_kernels();
const kernel_set& avx512_kernels();
#endif

}  // namespace fft::detail
