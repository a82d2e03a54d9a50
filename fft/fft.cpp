#include "fft/fft.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fft {

namespace {

// Pi to ten decimals, the historical constant: the results depend on it.
constexpr double angle_constant = 3.1415926536;

// Beyond this size the recurrence piles up visible rounding error, so every
// restart_every-th twiddle factor is taken from cos and sin directly.
constexpr std::size_t restart_above = 65536;
constexpr std::size_t restart_every = 16;

// Twiddle factors computed ahead of the butterflies that use them (4 KiB).
constexpr std::size_t twiddle_run = 512;

void bit_reverse(std::complex<float>* x, std::size_t n) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
}

// Pairs record i with record i + span under twiddle factor w.
inline void butterfly(float* a, float* b, float w_re, float w_im) {
    const auto t_re = static_cast<float>(double{w_re} * b[0] - double{w_im} * b[1]);
    const auto t_im = static_cast<float>(double{w_re} * b[1] + double{w_im} * b[0]);
    const float a_re = a[0];
    const float a_im = a[1];
    b[0] = static_cast<float>(double{a_re} - t_re);
    b[1] = static_cast<float>(double{a_im} - t_im);
    a[0] = static_cast<float>(double{a_re} + t_re);
    a[1] = static_cast<float>(double{a_im} + t_im);
}

}  // namespace

bool is_power_of_two(std::int64_t n) { return n >= 0 && (n & (n - 1)) == 0; }

void fft_in_place(std::span<std::complex<float>> buffer, int sign) {
    const std::size_t n = buffer.size();
    bit_reverse(buffer.data(), n);
    // std::complex<float> is laid out as float[2]; record k is parts[2k], parts[2k+1].
    float* const parts = reinterpret_cast<float*>(buffer.data());
    const bool restart = n > restart_above;

    for (std::size_t span = 1; span < n; span *= 2) {
        const std::size_t stride = 2 * span;
        const double angle = angle_constant / static_cast<double>(sign * static_cast<std::int64_t>(span));
        const auto step_re = static_cast<float>(std::cos(angle) - 1.0);
        const auto step_im = static_cast<float>(std::sin(angle));
        float w_re = 1.0f;
        float w_im = 0.0f;

        // The recurrence is serial along m, but the butterflies are independent:
        // compute a run of twiddles, then apply that run to every block.
        for (std::size_t first = 0; first < span; first += twiddle_run) {
            const std::size_t count = std::min(twiddle_run, span - first);
            float run_re[twiddle_run];
            float run_im[twiddle_run];
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t m = first + k;  // 0-based step within the stage
                // m = 0 keeps the stage's start value 1 + 0i.
                if (restart && m != 0 && m % restart_every == 0) {
                    const double theta = static_cast<double>(m) * angle;
                    w_re = static_cast<float>(std::cos(theta));
                    w_im = static_cast<float>(std::sin(theta));
                }
                run_re[k] = w_re;
                run_im[k] = w_im;
                const double w_re_saved = w_re;
                w_re = static_cast<float>((double{w_re} * step_re - double{w_im} * step_im) + w_re);
                w_im = static_cast<float>((double{w_im} * step_re + double{step_im} * w_re_saved) + w_im);
            }
            for (std::size_t block = 0; block < n; block += stride) {
                float* const a = parts + 2 * (block + first);
                float* const b = a + 2 * span;
                for (std::size_t k = 0; k < count; ++k) butterfly(a + 2 * k, b + 2 * k, run_re[k], run_im[k]);
            }
        }
    }
}

void forward_fft(std::span<std::complex<float>> buffer) {
    fft_in_place(buffer, -1);
    // A true division, not a multiplication by 1/N.
    const auto n = static_cast<double>(buffer.size());
    for (auto& record : buffer) {
        record = {static_cast<float>(record.real() / n), static_cast<float>(record.imag() / n)};
    }
}

void inverse_fft(std::span<std::complex<float>> buffer) { fft_in_place(buffer, 1); }

}  // namespace fft
