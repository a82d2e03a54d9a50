// Properties every discrete Fourier transform has, checked on random inputs
// at every power of two from 1 to 65,536: impulse and constant, linearity,
// the shift theorems, Parseval, and the round trip.
//
// Errors are relative to the largest magnitude of the expected result. The
// twiddle factors come from a recurrence, so the error grows with the length
// of the longest stage, about as N^0.37; the bound below grows alike and sits
// at a few times the error measured with these seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fft/fft.hpp"
#include "support.hpp"

namespace {

using records = std::vector<std::complex<float>>;
using wide = std::vector<std::complex<double>>;

constexpr int largest_exponent = 16;

records random_records(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    records x(n);
    for (auto& r : x) r = {part(rng), part(rng)};
    return x;
}

std::complex<double> random_factor(std::mt19937& rng) {
    std::uniform_real_distribution<double> part(-2.0, 2.0);
    return {part(rng), part(rng)};
}

records forward(records x) {
    fft::forward_fft(x, test_support::team_size);
    return x;
}

records inverse(records x) {
    fft::inverse_fft(x, test_support::team_size);
    return x;
}

wide widen(const records& x) { return {x.begin(), x.end()}; }

records narrow(const wide& x) {
    records y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) y[k] = {static_cast<float>(x[k].real()), static_cast<float>(x[k].imag())};
    return y;
}

// e^(sign·2πi·j/n), with j reduced first so that the angle stays exact.
std::complex<double> root(std::int64_t sign, std::size_t j, std::size_t n) {
    return std::polar(1.0, static_cast<double>(sign) * 2.0 * std::numbers::pi * static_cast<double>(j % n) /
                               static_cast<double>(n));
}

// max |got - want| / max |want|.
double relative_error(const records& got, const wide& want) {
    double worst = 0;
    double largest = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        worst = std::max(worst, std::abs(std::complex<double>(got[k]) - want[k]));
        largest = std::max(largest, std::abs(want[k]));
    }
    return largest > 0 ? worst / largest : worst;
}

// An impulse of random height a gives the constant a/N, and the inverse of a
// constant c is the impulse N·c.
double impulse_and_constant(std::size_t n, std::mt19937& rng) {
    const std::complex<float> a = random_records(1, rng)[0];
    records impulse(n);
    impulse[0] = a;
    const double e1 = relative_error(forward(impulse), wide(n, std::complex<double>(a) / static_cast<double>(n)));

    records constant(n, a);
    wide spike(n);
    spike[0] = std::complex<double>(a);
    const double e2 = relative_error(forward(constant), spike);
    spike[0] *= static_cast<double>(n);
    const double e3 = relative_error(inverse(constant), spike);
    return std::max({e1, e2, e3});
}

// F(a·x + b·y) = a·F(x) + b·F(y) for random complex a and b.
double linearity(std::size_t n, std::mt19937& rng) {
    const records x = random_records(n, rng);
    const records y = random_records(n, rng);
    const auto a = random_factor(rng);
    const auto b = random_factor(rng);
    wide mix(n);
    for (std::size_t k = 0; k < n; ++k) mix[k] = a * std::complex<double>(x[k]) + b * std::complex<double>(y[k]);
    const records fx = forward(x);
    const records fy = forward(y);
    wide want(n);
    for (std::size_t k = 0; k < n; ++k) want[k] = a * std::complex<double>(fx[k]) + b * std::complex<double>(fy[k]);
    return relative_error(forward(narrow(mix)), want);
}

// Delaying x by m multiplies F(x)_k by e^(-2πi·m·k/N).
double time_shift(std::size_t n, std::mt19937& rng) {
    const records x = random_records(n, rng);
    const std::size_t m = rng() % n;
    records shifted(n);
    for (std::size_t t = 0; t < n; ++t) shifted[(t + m) % n] = x[t];
    const records fx = forward(x);
    wide want(n);
    for (std::size_t k = 0; k < n; ++k) want[k] = std::complex<double>(fx[k]) * root(-1, m * k, n);
    return relative_error(forward(shifted), want);
}

// Multiplying x_t by e^(2πi·m·t/N) moves F(x)_k to k + m.
double frequency_shift(std::size_t n, std::mt19937& rng) {
    const records x = random_records(n, rng);
    const std::size_t m = rng() % n;
    wide modulated(n);
    for (std::size_t t = 0; t < n; ++t) modulated[t] = std::complex<double>(x[t]) * root(1, m * t, n);
    const records fx = forward(x);
    wide want(n);
    for (std::size_t k = 0; k < n; ++k) want[(k + m) % n] = fx[k];
    return relative_error(forward(narrow(modulated)), want);
}

// Σ|x|² = N·Σ|F(x)|² for the forward transform divided by N.
double parseval(std::size_t n, std::mt19937& rng) {
    const records x = random_records(n, rng);
    const records fx = forward(x);
    double time_energy = 0;
    double frequency_energy = 0;
    for (std::size_t k = 0; k < n; ++k) {
        time_energy += std::norm(std::complex<double>(x[k]));
        frequency_energy += std::norm(std::complex<double>(fx[k]));
    }
    return std::abs(static_cast<double>(n) * frequency_energy - time_energy) / time_energy;
}

// inverse(forward(x)) gives back x.
double round_trip(std::size_t n, std::mt19937& rng) {
    const records x = random_records(n, rng);
    return relative_error(inverse(forward(x)), widen(x));
}

struct property {
    const char* name;
    std::function<double(std::size_t, std::mt19937&)> error;
};

const property properties[] = {
    {"impulse and constant", impulse_and_constant},
    {"linearity", linearity},
    {"time shift", time_shift},
    {"frequency shift", frequency_shift},
    {"Parseval", parseval},
    {"round trip", round_trip},
};

// Measured with these seeds, worst of all properties (the round trip, two
// transforms; one forward transform alone stays within 2.4e-6): 1.9e-7 at
// N = 16, 1.6e-6 at 1,024, 3.3e-6 at 16,384 and 4.3e-6 at 65,536, growing
// about as N^0.37. The bound grows as N^(3/8) and sits 1.5 to 3 times above.
double bound(std::size_t n) {
    const double eps = 0x1p-24;  // half an ulp of 1.0f
    return 3 * eps * std::pow(static_cast<double>(n), 0.375);
}

TEST(FftProperties, HoldAtEveryPowerOfTwoWithinTheMeasuredError) {
    for (const property& p : properties) {
        std::string table;
        for (int e = 0; e <= largest_exponent; ++e) {
            const std::size_t n = std::size_t{1} << e;
            std::mt19937 rng(static_cast<std::uint32_t>(7919 * e + 17));
            double worst = 0;
            for (int trial = 0; trial < 3; ++trial) worst = std::max(worst, p.error(n, rng));
            EXPECT_LE(worst, bound(n)) << p.name << ", n = " << n;
            char line[64];
            std::snprintf(line, sizeof line, " %d:%.2e", e, worst);
            table += line;
        }
        std::printf("%s:%s\n", p.name, table.c_str());
    }
}

// forward_fft and inverse_fft are fft_in_place with signs -1 and +1, the
// forward result divided by N, which is exact for a power of two.
TEST(FftProperties, ForwardAndInverseAreTheInPlaceTransformScaled) {
    for (int e = 0; e <= largest_exponent; ++e) {
        const std::size_t n = std::size_t{1} << e;
        std::mt19937 rng(static_cast<std::uint32_t>(e));
        const records x = random_records(n, rng);
        records unscaled = x;
        fft::fft_in_place(unscaled, -1, test_support::team_size);
        for (auto& v : unscaled) v /= static_cast<float>(n);
        EXPECT_TRUE(forward(x) == unscaled) << "n = " << n;
        records plus = x;
        fft::fft_in_place(plus, 1, test_support::team_size);
        EXPECT_TRUE(inverse(x) == plus) << "n = " << n;
    }
}

}  // namespace
