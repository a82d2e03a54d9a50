#pragma once
// Radix-2 FFT of a buffer of complex single-precision records, in place.
//
// The arithmetic is pinned down to the bit: products, sums and quotients are
// formed in double and rounded to float only where a float is stored, and the
// twiddle factors come from a per-stage recurrence, never from a table.
#include <complex>
#include <cstdint>
#include <span>

namespace fft {

// Exact bit test. Answers true for 0, which the caller refuses at allocation.
bool is_power_of_two(std::int64_t n);

// Transforms the buffer in place; sign is -1 or +1. A size that is not a
// power of two is refused with std::invalid_argument; 0 and 1 leave the
// buffer as it is. The work of a large buffer is shared among `threads`
// threads (small ones start none); the result has the same bits for every
// thread count. With sign s, record k becomes the sum over n of
// x[n]·e^(s·2πi·n·k/N).
void fft_in_place(std::span<std::complex<float>> buffer, int sign, int threads);

// fft_in_place with sign -1, then every part divided by N.
void forward_fft(std::span<std::complex<float>> buffer, int threads);

// fft_in_place with sign +1, unscaled, so inverse_fft(forward_fft(x)) gives back x.
void inverse_fft(std::span<std::complex<float>> buffer, int threads);

}  // namespace fft
