#pragma once
// Sample buffers for the engine tests and bit-exact comparison of results.
#include <bit>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace fft_records {

using records = std::vector<std::complex<float>>;

inline records random_records(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    records x(n);
    for (auto& r : x) r = {part(rng), part(rng)};
    return x;
}

// Random parts, with negative zeros, subnormals and exact zeros sprinkled in.
inline records awkward_records(std::size_t n, std::uint32_t seed) {
    records x = random_records(n, seed);
    std::mt19937 rng(seed ^ 0x9e3779b9u);
    for (std::size_t k = 0; k < n; k += 7) {
        switch (rng() % 4) {
        case 0: x[k] = {-0.0f, x[k].imag()}; break;
        case 1: x[k] = {x[k].real(), std::bit_cast<float>(static_cast<std::uint32_t>(rng() & 0x807fffffu))}; break;
        case 2: x[k] = {0.0f, -0.0f}; break;
        default: break;
        }
    }
    return x;
}

inline bool same_bits(const records& a, const records& b) {
    // Empty records may have no storage at all, which memcmp may not be given.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

inline std::size_t first_difference(const records& a, const records& b) {
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof a[k]) != 0) return k;
    return a.size();
}

}  // namespace fft_records
