#include "fft/fft.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "fft/detail.hpp"
#include "fft/kernels.hpp"

namespace fft {

namespace {

using detail::kernel_set;

// Pi to ten decimals, the historical constant: the results depend on it.
constexpr double angle_constant = 3.1415926536;

// Beyond this size the recurrence piles up visible rounding error, so every
// restart_every-th twiddle factor is taken from cos and sin directly.
constexpr std::size_t restart_above = 65536;
constexpr std::size_t restart_every = 16;

// The first stages run block by block: 2^11 records (16 KiB) and their
// twiddle table (16 KiB) sit in the L1 cache together.
constexpr std::size_t early_block = 2048;

// Twiddle factors computed ahead of the butterflies that use them, per run.
constexpr std::size_t twiddle_run = 256;

// The twiddle recurrence of one stage.
struct stage_rule {
    double angle;
    float step_re;
    float step_im;
    bool restart;
};

stage_rule make_rule(std::size_t span, int sign, bool restart) {
    const double angle = angle_constant / static_cast<double>(sign * static_cast<std::int64_t>(span));
    return {angle, static_cast<float>(std::cos(angle) - 1.0), static_cast<float>(std::sin(angle)), restart};
}

// A position m in a stage's twiddle sequence. A cursor may start at 0 or, when
// the stage restarts, at any restart point: the sequence there does not depend
// on what came before.
struct cursor {
    std::size_t m = 0;
    float w_re = 1.0f;
    float w_im = 0.0f;
};

// Writes the twiddle factor for step m and moves to m + 1.
inline void emit(const stage_rule& rule, cursor& c, float* out) {
    if (rule.restart && c.m != 0 && c.m % restart_every == 0) {
        const double theta = static_cast<double>(c.m) * rule.angle;
        c.w_re = static_cast<float>(std::cos(theta));
        c.w_im = static_cast<float>(std::sin(theta));
    }
    out[0] = c.w_re;
    out[1] = c.w_im;
    const double w_re_saved = c.w_re;
    c.w_re = static_cast<float>((double{c.w_re} * rule.step_re - double{c.w_im} * rule.step_im) + c.w_re);
    c.w_im = static_cast<float>((double{c.w_im} * rule.step_re + double{rule.step_im} * w_re_saved) + c.w_im);
    ++c.m;
}

// The twiddles of every span below block, span S at records S-1 .. 2S-2.
// The stages' recurrences are independent, so they advance side by side.
void fill_early_table(float* table, std::size_t block, int sign, bool restart) {
    std::array<stage_rule, 32> rules{};
    std::array<cursor, 32> cursors{};
    int stages = 0;
    for (std::size_t span = 1; span < block; span *= 2) rules[static_cast<std::size_t>(stages++)] = make_rule(span, sign, restart);
    for (std::size_t m = 0; m < block / 2; ++m) {
        std::size_t span = block / 2;
        for (int s = stages - 1; s >= 0 && m < span; --s, span /= 2) {
            const auto i = static_cast<std::size_t>(s);
            emit(rules[i], cursors[i], table + 2 * (span - 1 + m));
        }
    }
}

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

void transform(const kernel_set& kernels, std::span<std::complex<float>> buffer, int sign) {
    const std::size_t n = buffer.size();
    if (n <= 1) return;
    bit_reverse(buffer.data(), n);
    // std::complex<float> is laid out as float[2]; record k is parts[2k], parts[2k+1].
    float* const parts = reinterpret_cast<float*>(buffer.data());
    const bool restart = n > restart_above;

    const std::size_t block = std::min(n, early_block);
    {
        float table[2 * early_block];
        fill_early_table(table, block, sign, restart);
        kernels.early_stages(parts, n, block, table);
    }

    // The later stages sweep the whole buffer. Where the twiddle sequences
    // restart, a cursor can start at any multiple of the span, so several
    // stages share one sweep; otherwise one stage's sequence is one serial
    // recurrence and each stage sweeps alone.
    for (std::size_t span = block; span < n;) {
        int depth = 1;
        if (restart) {
            while (depth < detail::max_pass_depth && (span << depth) < n) ++depth;
        }
        constexpr std::size_t max_runs = (std::size_t{1} << detail::max_pass_depth) - 1;
        std::array<stage_rule, max_runs> rules{};
        std::array<cursor, max_runs> cursors{};
        float store[max_runs][2 * twiddle_run];
        std::array<const float*, max_runs> runs{};
        std::size_t count_runs = 0;
        for (int j = 0; j < depth; ++j) {
            const std::size_t stage_span = span << j;
            const stage_rule rule = make_rule(stage_span, sign, restart);
            for (std::size_t t = 0; t < (std::size_t{1} << j); ++t, ++count_runs) {
                rules[count_runs] = rule;
                cursors[count_runs].m = t * span;
                runs[count_runs] = store[count_runs];
            }
        }
        for (std::size_t first = 0; first < span; first += twiddle_run) {
            const std::size_t count = std::min(twiddle_run, span - first);
            for (std::size_t k = 0; k < count; ++k) {
                for (std::size_t r = 0; r < count_runs; ++r) emit(rules[r], cursors[r], store[r] + 2 * k);
            }
            kernels.pass(parts, n, span, depth, runs.data(), first, count);
        }
        span <<= depth;
    }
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
    // A true division, not a multiplication by 1/N.
    const auto n = static_cast<double>(buffer.size());
    for (auto& record : buffer) {
        record = {static_cast<float>(record.real() / n), static_cast<float>(record.imag() / n)};
    }
}

void inverse_fft(std::span<std::complex<float>> buffer) { fft_in_place(buffer, 1); }

}  // namespace fft
