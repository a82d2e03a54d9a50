#include "fft/fft.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "fft/detail.hpp"
#include "fft/kernels.hpp"
#include "fft/twiddle.hpp"

namespace fft {

namespace {

using detail::kernel_set;

// Pi to ten decimals, the historical constant: the results depend on it.
constexpr double angle_constant = 3.1415926536;

// Beyond this size the recurrence piles up visible rounding error, so every
// restart_every-th twiddle factor is taken from cos and sin directly.
constexpr std::size_t restart_above = 65536;

// The first stages run block by block: 2^11 records (16 KiB) and their
// twiddle table (16 KiB) sit in the L1 cache together.
constexpr std::size_t early_block = 2048;

// Twiddle factors computed ahead of the butterflies that use them, per run.
constexpr std::size_t twiddle_run = 256;
static_assert(twiddle_run % (8 * detail::restart_every) == 0 && early_block % twiddle_run == 0,
              "runs hold whole groups of restart stretches");

using detail::factor;
using detail::next;
using detail::one;
using detail::put;
using detail::restart_every;
using detail::restart_factor;
using detail::side_walk;
using detail::stage_step;

stage_step make_step(std::size_t span, int sign) {
    const double angle = angle_constant / static_cast<double>(sign * static_cast<std::int64_t>(span));
    return {angle, static_cast<float>(std::cos(angle) - 1.0), static_cast<float>(std::sin(angle))};
}

inline bool restarts_at(bool restart, std::size_t m) { return restart && m != 0 && m % restart_every == 0; }

// The twiddles of every span below block, span S at records S-1 .. 2S-2.
// Lane l carries span block / 2^(l+1); the lanes' recurrences are
// independent, so they advance side by side and their latencies overlap.
// Steps from `limit` on are left out, and the factor of the longest
// sequence at step `limit` is returned, for a walk to take over.
template <std::size_t lanes>
factor fill_early_table_with(float* table, std::size_t block, int sign, bool restart, std::size_t limit) {
    std::array<stage_step, lanes> steps{};
    std::array<factor, lanes> w{};
    for (std::size_t l = 0; l < lanes; ++l) {
        steps[l] = make_step(block >> (l + 1), sign);
        w[l] = one;
    }
    std::size_t active = lanes;
    for (std::size_t m = 0; m < std::min(block / 2, limit); ++m) {
        while (active > 0 && (block >> active) <= m) --active;
        const bool fresh = restarts_at(restart, m);
#pragma GCC unroll 16
        for (std::size_t l = 0; l < lanes; ++l) {
            if (l < active) {
                if (fresh) w[l] = restart_factor(steps[l], m);
                put(table + 2 * ((block >> (l + 1)) - 1 + m), w[l]);
                w[l] = next(w[l], steps[l]);
            }
        }
    }
    return w[0];
}

factor fill_early_table(float* table, std::size_t block, int sign, bool restart, std::size_t limit) {
    switch (std::countr_zero(block)) {
    case 0: return one;
    case 1: return fill_early_table_with<1>(table, block, sign, restart, limit);
    case 2: return fill_early_table_with<2>(table, block, sign, restart, limit);
    case 3: return fill_early_table_with<3>(table, block, sign, restart, limit);
    case 4: return fill_early_table_with<4>(table, block, sign, restart, limit);
    case 5: return fill_early_table_with<5>(table, block, sign, restart, limit);
    case 6: return fill_early_table_with<6>(table, block, sign, restart, limit);
    case 7: return fill_early_table_with<7>(table, block, sign, restart, limit);
    case 8: return fill_early_table_with<8>(table, block, sign, restart, limit);
    case 9: return fill_early_table_with<9>(table, block, sign, restart, limit);
    case 10: return fill_early_table_with<10>(table, block, sign, restart, limit);
    default: return fill_early_table_with<11>(table, block, sign, restart, limit);
    }
}
static_assert(early_block == 2048, "fill_early_table has a case per lane count up to 11");

unsigned reverse_bits(std::size_t v, unsigned bits) {
    std::size_t r = 0;
    for (unsigned b = 0; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
    return static_cast<unsigned>(r);
}

void bit_reverse_plain(std::complex<float>* x, std::size_t n) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
}

// Bit reversal in tiles: record (hi, mid, lo), with hi and lo of tile_bits
// bits each, goes to (rev lo, rev mid, rev hi). The tile of mid and the tile
// of rev mid are read row by row into a small buffer and written back row by
// row, so every cache line is touched once instead of once per record.
constexpr unsigned tile_bits = 4;
constexpr std::size_t tile = std::size_t{1} << tile_bits;

void bit_reverse(std::complex<float>* x, std::size_t n) {
    const auto log_n = static_cast<unsigned>(std::countr_zero(n));
    if (log_n < 2 * tile_bits + 2) {
        bit_reverse_plain(x, n);
        return;
    }
    std::array<unsigned, tile> rev{};
    for (std::size_t i = 0; i < tile; ++i) rev[i] = reverse_bits(i, tile_bits);
    const unsigned mid_bits = log_n - 2 * tile_bits;
    const unsigned hi_shift = log_n - tile_bits;
    std::complex<float> a[tile][tile];
    std::complex<float> b[tile][tile];
    const auto load = [&](std::complex<float> (&t)[tile][tile], std::size_t mid) {
        for (std::size_t hi = 0; hi < tile; ++hi) {
            const std::complex<float>* row = x + ((hi << hi_shift) | (mid << tile_bits));
            std::copy(row, row + tile, t[hi]);
        }
    };
    // Writes tile t to the places its records go, the rows of tile rev mid.
    const auto store = [&](const std::complex<float> (&t)[tile][tile], std::size_t rev_mid) {
        for (std::size_t r = 0; r < tile; ++r) {
            std::complex<float>* row = x + ((r << hi_shift) | (rev_mid << tile_bits));
            for (std::size_t c = 0; c < tile; ++c) row[c] = t[rev[c]][rev[r]];
        }
    };
    for (std::size_t mid = 0; mid < (std::size_t{1} << mid_bits); ++mid) {
        const std::size_t rev_mid = reverse_bits(mid, mid_bits);
        if (rev_mid < mid) continue;
        load(a, mid);
        if (rev_mid == mid) {
            store(a, mid);
        } else {
            load(b, rev_mid);
            store(a, rev_mid);
            store(b, mid);
        }
    }
}

constexpr std::size_t max_runs = (std::size_t{1} << detail::max_pass_depth) - 1;

// How many stages the sweep starting at this span takes: the odd stages go
// first, so that the last sweeps, whose twiddle sequences are the longest,
// are the deep ones and walk each sequence for the shortest stretch.
int pass_depth(std::size_t span, std::size_t n) {
    const int stages = std::countr_zero(n) - std::countr_zero(span);
    const int odd = stages % detail::max_pass_depth;
    return odd != 0 ? odd : detail::max_pass_depth;
}

// The runs of one sweep: run r = 2^j - 1 + t is the sequence of stage
// 2^j·span from step t·span on, and all runs advance side by side.
template <std::size_t lanes>
void sweep(const kernel_set& kernels, float* parts, std::size_t n, std::size_t span, int depth,
           const std::array<stage_step, max_runs>& steps, const float* start, bool restart) {
    std::array<factor, lanes> w{};
    std::array<std::size_t, lanes> offset{};
    for (std::size_t r = 0; r < lanes; ++r) {
        w[r] = {start[2 * r], start[2 * r + 1]};
        offset[r] = (r + 1 - std::bit_floor(r + 1)) * span;
    }
    float store[lanes][2 * twiddle_run];
    std::array<const float*, max_runs> runs{};
    for (std::size_t r = 0; r < lanes; ++r) runs[r] = store[r];
    std::array<float*, max_runs> out{};
    for (std::size_t r = 0; r < lanes; ++r) out[r] = store[r];
    for (std::size_t first = 0; first < span; first += twiddle_run) {
        const std::size_t count = std::min(twiddle_run, span - first);
        if (restart && kernels.restart_runs != nullptr) {
            kernels.restart_runs(steps.data(), offset.data(), lanes, first, count, out.data());
            kernels.pass(parts, n, span, depth, runs.data(), first, count);
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const bool fresh = restart && (first + k) % restart_every == 0;
#pragma GCC unroll 8
            for (std::size_t r = 0; r < lanes; ++r) {
                if (fresh && offset[r] + first + k != 0) w[r] = restart_factor(steps[r], offset[r] + first + k);
                put(store[r] + 2 * k, w[r]);
                w[r] = next(w[r], steps[r]);
            }
        }
        kernels.pass(parts, n, span, depth, runs.data(), first, count);
    }
}

// The stages from span `block` on, several per sweep over the buffer. A sweep
// over spans s, 2s, 4s needs the sequence of stage 2^j·s from the steps t·s
// on. Where sequences restart, those are restart points (s is a multiple of
// the restart interval); otherwise the sequences are walked up to them
// beforehand, during the early stages, keeping only the factors found there.
struct late_plan {
    static constexpr std::size_t most_sweeps = 32;
    // The first factor of each run, as parts: run r at 2r, 2r + 1.
    std::array<std::array<float, 2 * max_runs>, most_sweeps> starts{};
    std::array<std::array<stage_step, max_runs>, most_sweeps> steps{};
};

void plan_late_stages(late_plan& plan, side_walk& walk, std::size_t n, std::size_t block, int sign, bool restart) {
    std::size_t p = 0;
    for (std::size_t span = block; span < n; ++p) {
        const int depth = pass_depth(span, n);
        for (int j = 0; j < depth; ++j) {
            const std::size_t half = std::size_t{1} << j;
            for (std::size_t t = 0; t < half; ++t) {
                plan.steps[p][half - 1 + t] = make_step(span << j, sign);
                put(&plan.starts[p][2 * (half - 1 + t)], one);
            }
            // Without restarts there are at most five late stages (spans 2^11
            // to 2^15), in two sweeps, so the walk needs three lanes at most.
            if (!restart && j > 0) {
                walk.add(plan.steps[p][half - 1], span, (half - 1) * span + 1, &plan.starts[p][2 * (half - 1)], one);
            }
        }
        span <<= depth;
    }
}
static_assert(restart_above / early_block <= 32 && std::tuple_size_v<decltype(side_walk::lane)> >= 3, "without restarts: five late stages, three lanes");

void late_stages(const kernel_set& kernels, float* parts, std::size_t n, std::size_t block, const late_plan& plan,
                 bool restart) {
    std::size_t p = 0;
    for (std::size_t span = block; span < n; ++p) {
        const int depth = pass_depth(span, n);
        switch (depth) {
        case 1: sweep<1>(kernels, parts, n, span, depth, plan.steps[p], plan.starts[p].data(), restart); break;
        case 2: sweep<3>(kernels, parts, n, span, depth, plan.steps[p], plan.starts[p].data(), restart); break;
        default: sweep<7>(kernels, parts, n, span, depth, plan.steps[p], plan.starts[p].data(), restart); break;
        }
        span <<= depth;
    }
}

void transform(const kernel_set& kernels, std::span<std::complex<float>> buffer, int sign) {
    const std::size_t n = buffer.size();
    if (n <= 1) return;
    bit_reverse(buffer.data(), n);
    // std::complex<float> is laid out as float[2]; record k is parts[2k], parts[2k+1].
    float* const parts = reinterpret_cast<float*>(buffer.data());
    const bool restart = n > restart_above;
    const std::size_t block = std::min(n, early_block);

    // The serial walks run inside the early stages' butterfly loops, where
    // their latency is hidden: for a single block, the sequence of its last
    // stage; otherwise the late sweeps' starting factors.
    side_walk walk;
    late_plan plan;
    float table[2 * early_block];
    std::size_t carrying_stages = static_cast<std::size_t>(std::countr_zero(block));
    if (n == block && !restart) {
        // The table stops halfway along the last stage's sequence, where the
        // next longest one ends; the walk does the second half.
        const std::size_t half = block / 4;
        const factor from = fill_early_table(table, block, sign, restart, half);
        walk.add(make_step(block / 2, sign), 1, block / 2 - half, table + 2 * (block / 2 - 1 + half), from);
        --carrying_stages;
    } else {
        fill_early_table(table, block, sign, restart, block);
        plan_late_stages(plan, walk, n, block, sign, restart);
    }
    walk.pace = walk.left == 0 ? 1 : std::max<std::size_t>(1, (n / 2) * carrying_stages / walk.left);
    kernels.early_stages(parts, n, block, table, walk);
    walk.finish();

    late_stages(kernels, parts, n, block, plan, restart);
}

const kernel_set& kernels_for(detail::path p) {
#if defined(FFT_HAVE_X86_PATHS)
    if (p == detail::path::avx512) return detail::avx512_kernels();
    if (p == detail::path::avx2) return detail::avx2_kernels();
#endif
    (void)p;
    return detail::portable_kernels();
}

}  // namespace

namespace detail {

factor restart_factor(const stage_step& s, std::size_t m) {
    const double theta = static_cast<double>(m) * s.angle;
    return {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
}

bool path_supported(path p) {
    switch (p) {
    case path::portable: return true;
#if defined(FFT_HAVE_X86_PATHS)
    case path::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case path::avx512: return __builtin_cpu_supports("avx512f");
#else
    case path::avx2:
    case path::avx512: return false;
#endif
    }
    return false;
}

path best_path() {
    static const path best = path_supported(path::avx512) ? path::avx512
                              : path_supported(path::avx2) ? path::avx2
                                                           : path::portable;
    return best;
}

void fft_in_place_on(path p, std::span<std::complex<float>> buffer, int sign) {
    transform(buffer.size() < vector_min_size ? portable_kernels() : kernels_for(p), buffer, sign);
}

}  // namespace detail

bool is_power_of_two(std::int64_t n) { return n >= 0 && (n & (n - 1)) == 0; }

void fft_in_place(std::span<std::complex<float>> buffer, int sign) {
    detail::fft_in_place_on(detail::best_path(), buffer, sign);
}

void forward_fft(std::span<std::complex<float>> buffer) {
    fft_in_place(buffer, -1);
    // Each part divided by N in double, then rounded to float. For N a power
    // of two, 1/N is exact in float, and the quotient is that exact product
    // rounded once to float, which is what a float multiplication gives: the
    // same bits at a fraction of a division's cost.
    const auto n = static_cast<double>(buffer.size());
    if (is_power_of_two(static_cast<std::int64_t>(buffer.size()))) {
        const auto scale = static_cast<float>(1.0 / n);
        float* const parts = reinterpret_cast<float*>(buffer.data());
        for (std::size_t i = 0; i < 2 * buffer.size(); ++i) parts[i] *= scale;
        return;
    }
    for (auto& record : buffer) {
        record = {static_cast<float>(record.real() / n), static_cast<float>(record.imag() / n)};
    }
}

void inverse_fft(std::span<std::complex<float>> buffer) { fft_in_place(buffer, 1); }

}  // namespace fft
