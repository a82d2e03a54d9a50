/*
 * Checks the engine in three ways: bit for bit against results worked out by hand, bit for bit
 * against the plain oracle, and within an error bound against double-precision references. The
 * transforms work in place, so each comparison starts from a fresh copy of its input. The forward
 * transform carries the division by n and the inverse has none, which is why one after the other
 * gives the input back. Random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "fft_oracle.hpp"
#include "fft_records.hpp"
#include "support.hpp"

namespace {

using namespace fft_records;

// Straightforward double-precision DFT, normalised like the forward transform.
std::vector<std::complex<double>> reference_dft(const records& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // The phase repeats every n steps, so k * t is reduced first and the angle stays
            // within one turn, where it loses least to rounding. With n = 1024 and k = t = 1023
            // the product 1046529 reduces to 1.
            const double phase = -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += std::complex<double>(x[t]) * std::polar(1.0, phase);
        }
        y[k] = sum / static_cast<double>(n);
    }
    return y;
}

// Double-precision FFT with directly computed twiddles, for sizes where the DFT is too slow.
std::vector<std::complex<double>> reference_fft(const records& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> y(x.begin(), x.end());
    // Puts the input in bit-reversed order; n must be a power of two. Here j counts with its bits
    // mirrored: the inner loop clears ones from the top as a carry would, and the zero it stops at
    // is set. For n = 8, j runs 4, 2, 6, 1, 5, 3, 7.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
        // For n = 8 that is 1 with 4 and 3 with 6.
        if (i < j) std::swap(y[i], y[j]);
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        for (std::size_t k = 0; k < len / 2; ++k) {
            // Each factor comes straight from its angle, not from multiplying up the one before,
            // so no error builds up along k. Having k outside lets one factor serve all n / len
            // blocks.
            const auto w = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(len));
            for (std::size_t i = k; i < n; i += len) {
                const auto t = w * y[i + len / 2];
                // The difference needs the old y[i], so the lower half is written before y[i]
                // changes.
                y[i + len / 2] = y[i] - t;
                y[i] += t;
            }
        }
    }
    for (auto& v : y) v /= static_cast<double>(n);
    return y;
}

TEST(IsPowerOfTwo, ExactForEveryPowerAndNothingElse) {
    EXPECT_TRUE(fft::is_power_of_two(0));  // refused later, at allocation
    for (int e = 0; e < 63; ++e) {
        const std::int64_t p = std::int64_t{1} << e;
        EXPECT_TRUE(fft::is_power_of_two(p)) << p;
        // The neighbours of 1 and 2 are left out because they are accepted themselves: 0, 1 and 2
        // all pass.
        if (p > 2) {
            EXPECT_FALSE(fft::is_power_of_two(p + 1)) << p + 1;
            EXPECT_FALSE(fft::is_power_of_two(p - 1)) << p - 1;
        }
    }
    for (std::int64_t n : {3, 6, 1000, -1, -2, -1024}) EXPECT_FALSE(fft::is_power_of_two(n)) << n;
}

// The expected values are exact in float. For the ramp of four, bin 0 is 10 / 4 = 2.5 and bin 1 is
// (1 - 2i - 3 + 4i) / 4 = -0.5 + 0.5i.
struct exact_case {
    const char* name;
    records input;
    records forward;
};

TEST(Fft, SmallTransformsAreExact) {
    const std::vector<exact_case> cases = {
        {"one record", {{3.5f, -2.0f}}, {{3.5f, -2.0f}}},
        {"two records", {{1, 0}, {3, 0}}, {{2, 0}, {-1, 0}}},
        {"ramp of four", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{2.5f, 0}, {-0.5f, 0.5f}, {-0.5f, 0}, {-0.5f, -0.5f}}},
        {"impulse of four", {{1, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0.25f, 0}, {0.25f, 0}, {0.25f, 0}, {0.25f, 0}}},
        {"ones of eight", records(8, {1, 0}), {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        records x = c.input;
        fft::forward_fft(x, test_support::team_size);
        // Bits, not values: the zeros must be positive zeros.
        EXPECT_TRUE(same_bits(x, c.forward)) << c.name << ": forward differs at " << first_difference(x, c.forward);
        fft::inverse_fft(x, test_support::team_size);
        // Up to four records the twiddles are only 1, -1, i and -i. Eight bring in the square root
        // of one half, which float cannot hold, so that case ends with the forward check.
        if (c.input.size() <= 4) {
            EXPECT_TRUE(same_bits(x, c.input)) << c.name << ": inverse differs";
        }
    }
}

TEST(Fft, OnesGiveAnExactImpulseAtAnySize) {
    // Steps of eight give 1, 8, 64 and so on up to 262144, so the last size lies beyond the 65,536
    // records where the twiddle refresh begins.
    for (std::size_t n = 1; n <= (std::size_t{1} << 18); n *= 8) {
        records x(n, {1.0f, 0.0f});
        fft::forward_fft(x, test_support::team_size);
        records expected(n, {0.0f, 0.0f});
        expected[0] = {1.0f, 0.0f};
        EXPECT_TRUE(same_bits(x, expected)) << "n = " << n << ", first difference at " << first_difference(x, expected);
    }
}

TEST(Fft, ForwardMatchesDoublePrecisionDft) {
    for (std::size_t n = 8; n <= 1024; n *= 2) {
        const records x = random_records(n, static_cast<std::uint32_t>(n));
        const auto want = reference_dft(x);
        records y = x;
        fft::forward_fft(y, test_support::team_size);
        double worst = 0;
        for (std::size_t k = 0; k < n; ++k) {
            worst = std::max({worst, std::abs(y[k].real() - want[k].real()), std::abs(y[k].imag() - want[k].imag())});
        }
        // The bound is absolute and applies to each part separately. It is little more than one
        // float epsilon, about 1.2e-7.
        EXPECT_LE(worst, 1.5e-7) << "n = " << n;

        // y still holds the forward result, so this closes the round trip back to x.
        fft::inverse_fft(y, test_support::team_size);
        double round_trip = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // The braces widen the float differences, since the list form of std::max needs all
            // its elements to be of one type.
            round_trip = std::max({round_trip, double{std::abs(y[k].real() - x[k].real())},
                                   double{std::abs(y[k].imag() - x[k].imag())}});
        }
        // Looser than the forward bound, because the inverse adds up n terms without dividing, and
        // their errors add up with them.
        EXPECT_LE(round_trip, 4e-6) << "n = " << n;
    }
}

// The engine against the plain statement of the arithmetic, bit for bit.
TEST(Fft, EqualsPlainOracleForEveryPowerOfTwoUpTo2To16) {
    for (int e = 0; e <= 16; ++e) {
        const std::size_t n = std::size_t{1} << e;
        const records x = awkward_records(n, static_cast<std::uint32_t>(1000 + e));
        for (int sign : {-1, 1}) {
            records ours = x;
            records theirs = x;
            fft::fft_in_place(ours, sign, test_support::team_size);
            oracle::fft_in_place(theirs, sign);
            EXPECT_TRUE(same_bits(ours, theirs))
                << "n = " << n << ", sign " << sign << ", first difference at " << first_difference(ours, theirs);
        }
        records ours = x;
        records theirs = x;
        fft::forward_fft(ours, test_support::team_size);
        oracle::forward_fft(theirs);
        EXPECT_TRUE(same_bits(ours, theirs)) << "forward_fft, n = " << n;
    }
}

// Tiny parts, so that many forward results land among the subnormals after
// the division by N, where the quotient has to be rounded.
TEST(Fft, ForwardDivisionRoundsTinyResultsLikeThePlainVersion) {
    for (std::size_t n : {std::size_t{2}, std::size_t{8}, std::size_t{1024}, std::size_t{65536}}) {
        // A magnitude of 2^-120 divided by 65536 = 2^16 becomes 2^-136, below the smallest normal
        // float, 2^-126. With 2^-135 the inputs are subnormal before the transform starts.
        for (float tiny : {0x1p-120f, 0x1p-135f}) {
            records x = awkward_records(n, static_cast<std::uint32_t>(n));
            // Scaling comes before the copies are made, so both sides start from the same rounded
            // inputs.
            for (auto& r : x) r *= tiny;
            records ours = x;
            records theirs = x;
            fft::forward_fft(ours, test_support::team_size);
            oracle::forward_fft(theirs);
            EXPECT_TRUE(same_bits(ours, theirs))
                << "n = " << n << ", scale " << tiny << ", first difference at " << first_difference(ours, theirs);
        }
    }
}

// Above 65,536 records the twiddle factor is refreshed every 16 steps: the
// oracle carries the same rule, and the error stays near single precision.
TEST(Fft, LargeTransformsEqualOracleAndStayAccurate) {
    for (int e : {17, 18, 20}) {
        const std::size_t n = std::size_t{1} << e;
        const records x = random_records(n, static_cast<std::uint32_t>(e));
        records ours = x;
        fft::forward_fft(ours, test_support::team_size);
        // At 2^20 the oracle is not run, and only the error against reference_fft is checked.
        if (e <= 18) {
            records theirs = x;
            oracle::forward_fft(theirs);
            EXPECT_TRUE(same_bits(ours, theirs)) << "n = " << n << ", first difference at " << first_difference(ours, theirs);
        }
        const auto want = reference_fft(x);
        double worst = 0;
        double largest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            worst = std::max(worst, std::abs(std::complex<double>(ours[k]) - want[k]));
            largest = std::max(largest, std::abs(want[k]));
        }
        // The error is taken relative to the largest bin. Bins of random input shrink like 1 /
        // sqrt(n), to about a thousandth at 2^20, so a fixed absolute bound would grow weaker with
        // size.
        EXPECT_LE(worst / largest, 1.5e-6) << "n = " << n;
    }
}

}  // namespace
