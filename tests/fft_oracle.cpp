/*
 * Computes an unscaled radix-2 Fourier transform in place, and a forward variant scaled by the
 * length. Records are split into real and imaginary arrays, permuted into bit-reversed order,
 * combined by butterfly stages of doubling span, then copied back. Sums and products are formed in
 * double and rounded to float at fixed points, so the order of operations and the place of each
 * cast decide the result's bits.
 */
#include "fft_oracle.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace oracle {

// The size must be zero or a power of two: with n = 3 the first stage would already pair record 3
// with record 4. The sign, -1 or 1, sets the direction of rotation and must not be 0, since it
// divides the angle.
void fft_in_place(std::vector<std::complex<float>>& buffer, int sign) {
    const auto n = static_cast<std::int64_t>(buffer.size());
    // re[k], im[k] for k = 1..N; element 0 unused.
    std::vector<float> re(buffer.size() + 1);
    std::vector<float> im(buffer.size() + 1);
    for (std::int64_t k = 1; k <= n; ++k) {
        re[static_cast<std::size_t>(k)] = buffer[static_cast<std::size_t>(k - 1)].real();
        im[static_cast<std::size_t>(k)] = buffer[static_cast<std::size_t>(k - 1)].imag();
    }
    const auto at = [](std::int64_t k) { return static_cast<std::size_t>(k); };

    // Bit-reversal permutation.
    std::int64_t j = 1;
    // j - 1 is the bit reversal of i - 1: for n = 8, j runs 1, 5, 3, 7, 2, 6, 4, 8. Swapping only
    // when j > i exchanges each pair once, here 2 with 5 and 4 with 7.
    for (std::int64_t i = 1; i <= n; ++i) {
        if (j > i) {
            std::swap(re[at(i)], re[at(j)]);
            std::swap(im[at(i)], im[at(j)]);
        }
        std::int64_t m = n / 2;
        // Adds one to j - 1 from the top bit down, clearing set bits as the carry passes.
        while (m >= 2 && j > m) {
            j = j - m;
            m = m / 2;
        }
        j = j + m;
    }

    // Butterfly stages.
    std::int64_t span = 1;
    while (span < n) {
        const std::int64_t stride = 2 * span;
        const double angle = 3.1415926536 / static_cast<double>(sign * span);
        // Subtracting 1 in double, before rounding, keeps the small difference that float would
        // lose at large spans.
        const float step_re = static_cast<float>(std::cos(angle) - 1.0);
        const float step_im = static_cast<float>(std::sin(angle));
        float w_re = 1.0f;
        float w_im = 0.0f;
        for (std::int64_t m = 1; m <= span; ++m) {
            // Large transforms refresh the twiddle factor every 16 steps.
            if (n > 65536 && m > 1 && (m - 1) % 16 == 0) {
                // Computing the angle from m directly drops the rounding error the recurrence has
                // gathered.
                const double theta = static_cast<double>(m - 1) * angle;
                w_re = static_cast<float>(std::cos(theta));
                w_im = static_cast<float>(std::sin(theta));
            }
            // Visits the pairs sharing this factor: for n = 8, span = 2, m = 2, records 2 and 4,
            // then 6 and 8.
            for (std::int64_t i = m; i <= n; i += stride) {
                const std::int64_t jj = i + span;
                const float t_re = static_cast<float>(static_cast<double>(w_re) * static_cast<double>(re[at(jj)]) -
                                                      static_cast<double>(w_im) * static_cast<double>(im[at(jj)]));
                const float t_im = static_cast<float>(static_cast<double>(w_re) * static_cast<double>(im[at(jj)]) +
                                                      static_cast<double>(w_im) * static_cast<double>(re[at(jj)]));
                // Record jj is written first because both results need the old value of record i.
                re[at(jj)] = static_cast<float>(static_cast<double>(re[at(i)]) - static_cast<double>(t_re));
                im[at(jj)] = static_cast<float>(static_cast<double>(im[at(i)]) - static_cast<double>(t_im));
                re[at(i)] = static_cast<float>(static_cast<double>(re[at(i)]) + static_cast<double>(t_re));
                im[at(i)] = static_cast<float>(static_cast<double>(im[at(i)]) + static_cast<double>(t_im));
            }
            // The update of w_im needs w_re from before the step.
            const double w_re_saved = static_cast<double>(w_re);
            w_re = static_cast<float>((static_cast<double>(w_re) * static_cast<double>(step_re) -
                                       static_cast<double>(w_im) * static_cast<double>(step_im)) +
                                      static_cast<double>(w_re));
            w_im = static_cast<float>((static_cast<double>(w_im) * static_cast<double>(step_re) +
                                       static_cast<double>(step_im) * w_re_saved) +
                                      static_cast<double>(w_im));
        }
        span = stride;
    }

    for (std::int64_t k = 1; k <= n; ++k) buffer[at(k - 1)] = {re[at(k)], im[at(k)]};
}

void forward_fft(std::vector<std::complex<float>>& buffer) {
    fft_in_place(buffer, -1);
    // An empty buffer makes n zero, but then nothing is divided.
    const double n = static_cast<double>(buffer.size());
    for (auto& record : buffer) {
        record = {static_cast<float>(static_cast<double>(record.real()) / n),
                  static_cast<float>(static_cast<double>(record.imag()) / n)};
    }
}

}  // namespace oracle
