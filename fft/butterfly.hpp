#pragma once
// The butterfly arithmetic of the transform, written once for every
// instruction set.
//
// A butterfly takes records a and b and a twiddle factor w and leaves a + w·b
// in a and a − w·b in b. Each part of w·b is formed in double and rounded once
// to float; a ± w·b is then rounded to float. Two float products are exact in
// double, so a fused multiply-add rounds each part of w·b as a separate
// subtraction would. The sum is rounded straight to float: double carries
// more than 2·24 + 2 bits, so rounding to double first could never change it.
//
// An instruction set supplies a traits type `isa` (kernels_*.cpp):
//   width                      records per register: 1, 4 or 8
//   reg                        a register of records, parts interleaved
//   factors                    a register's twiddle factors, ready for times
//   load(p), store(p, v)       records from and to memory
//   prepare(p)                 factors from memory
//   times(b, w)                w·b per record, each part formed in double
//   times_in_float(b, v)       w·b per record formed in float, w loaded as records
//   add(a, b), sub(a, b)       in float
// and, for width > 1, for the spans s below the width, inside one register:
//   low<s>(v), high<s>(v)      each record's pair partners: record r & ~s and r | s
//   pick<s>(sum, difference)   sum where r & s is 0, difference elsewhere
//
// Everything here is a template over `isa`, and each traits type lives in an
// unnamed namespace, so the code compiled for one instruction set has
// internal linkage and can never be picked for another at link time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "fft/kernels.hpp"
#include "fft/twiddle.hpp"

namespace fft::detail {

template <class isa>
using reg_of = typename isa::reg;

// Spans 1 and 2 have the factors 1, then 1 and ∓i, from the recurrence:
// parts 0 and ±1 only, so every product is exact in float, and a sum of two
// exact terms rounds the same once in float as through double. The float
// product is then the cheaper way to the same bits.
template <class isa>
bool unit_factors(const float* table) {
    for (std::size_t i = 0; i < 6; ++i) {
        if (table[i] != 0.0f && table[i] != 1.0f && table[i] != -1.0f) return false;
    }
    return true;
}

template <class isa>
reg_of<isa> product(reg_of<isa> b, const float* w, bool exact) {
    if (exact) return isa::times_in_float(b, isa::load(w));
    return isa::times(b, isa::prepare(w));
}

// a + t into a and a - t into b, t being w·b.
template <class isa>
void butterfly(reg_of<isa>& a, reg_of<isa>& b, reg_of<isa> t) {
    b = isa::sub(a, t);
    a = isa::add(a, t);
}

// Span s < width on one register: slot r takes factor r mod s of the span.
template <class isa, std::size_t s>
struct in_register_span {
    float w[2 * isa::width];
    bool exact;

    in_register_span(const float* table, bool units) : exact(units && s <= 2) {
        for (std::size_t r = 0; r < isa::width; ++r) {
            w[2 * r] = table[2 * (s - 1 + r % s)];
            w[2 * r + 1] = table[2 * (s - 1 + r % s) + 1];
        }
    }

    reg_of<isa> operator()(reg_of<isa> v) const {
        const reg_of<isa> t = product<isa>(isa::template high<s>(v), w, exact);
        const reg_of<isa> a = isa::template low<s>(v);
        return isa::template pick<s>(isa::add(a, t), isa::sub(a, t));
    }
};

template <class isa, bool carries>
void early_stages_of(float* parts, std::size_t block, std::size_t first_block, std::size_t end_block,
                     std::size_t end_span, const float* table, side_walk* walk) {
    constexpr std::size_t width = isa::width;
    static_assert(width == 1 || width == 4 || width == 8, "registers of 1, 4 or 8 records");
    const bool units = unit_factors<isa>(table);
    // A tick every few loops of butterflies, so that a step's latency is
    // about the time they take (measured on four records a loop: every
    // second loop hid the most).
    constexpr std::size_t pace = width >= 8 ? 1 : 8 / width;
    carried_walk carried(walk);
    std::size_t countdown = pace;
    const auto tick = [&] {
        if constexpr (carries) {
            if (--countdown == 0) {
                countdown = pace;
                carried.tick();
            }
        }
    };
    for (std::size_t start = first_block; start < end_block; ++start) {
        float* const x = parts + 2 * start * block;
        if constexpr (width > 1) {
            const in_register_span<isa, 1> span1(table, units);
            const in_register_span<isa, 2> span2(table, units);
            const in_register_span<isa, (width > 4 ? 4 : 2)> span4(table, units);
            for (std::size_t g = 0; g < block; g += width) {
                reg_of<isa> v = span2(span1(isa::load(x + 2 * g)));
                if constexpr (width > 4) v = span4(v);
                isa::store(x + 2 * g, v);
                tick();
            }
        }
        // Each register of factors is prepared once and used on every group.
        for (std::size_t span = width; span < end_span; span *= 2) {
            const float* const w = table + 2 * (span - 1);
            // Spans 1 and 2 reach this loop only where a register holds one record.
            const bool exact = width == 1 && units && span <= 2;
            for (std::size_t k = 0; k < span; k += width) {
                const typename isa::factors tw = isa::prepare(w + 2 * k);
                const reg_of<isa> raw = isa::load(w + 2 * k);
                for (std::size_t g = 0; g < block; g += 2 * span) {
                    float* const a = x + 2 * (g + k);
                    float* const b = x + 2 * (g + k + span);
                    reg_of<isa> av = isa::load(a);
                    reg_of<isa> bv = isa::load(b);
                    butterfly<isa>(av, bv, exact ? isa::times_in_float(bv, raw) : isa::times(bv, tw));
                    isa::store(a, av);
                    isa::store(b, bv);
                    tick();
                }
            }
        }
    }
}

template <class isa>
void early_stages(float* parts, std::size_t block, std::size_t first_block, std::size_t end_block,
                  std::size_t end_span, const float* table, side_walk* walk) {
    if (walk != nullptr && walk->left != 0) {
        early_stages_of<isa, true>(parts, block, first_block, end_block, end_span, table, walk);
    } else {
        early_stages_of<isa, false>(parts, block, first_block, end_block, end_span, table, nullptr);
    }
}

template <class isa, int depth>
void pass_of(float* parts, std::size_t span, const float* const* runs, std::size_t first, std::size_t count,
             std::size_t first_group, std::size_t end_group) {
    constexpr std::size_t legs = std::size_t{1} << depth;
    for (std::size_t group = first_group; group < end_group; ++group) {
        float* const x = parts + 2 * (group * legs * span + first);
        for (std::size_t k = 0; k < count; k += isa::width) {
            // Leg t is record k + t·span; stage j pairs legs t and t + 2^j.
            // Unrolled whole, so that the legs stay in registers.
            reg_of<isa> v[legs];
#pragma GCC unroll 16
            for (std::size_t t = 0; t < legs; ++t) v[t] = isa::load(x + 2 * (k + t * span));
#pragma GCC unroll 4
            for (int j = 0; j < depth; ++j) {
                const std::size_t half = std::size_t{1} << j;
#pragma GCC unroll 16
                for (std::size_t t = 0; t < legs; ++t) {
                    if (t & half) continue;
                    const float* const w = runs[half - 1 + (t & (half - 1))] + 2 * k;
                    butterfly<isa>(v[t], v[t + half], isa::times(v[t + half], isa::prepare(w)));
                }
            }
#pragma GCC unroll 16
            for (std::size_t t = 0; t < legs; ++t) isa::store(x + 2 * (k + t * span), v[t]);
        }
    }
}

template <class isa>
void pass(float* parts, std::size_t span, int depth, const float* const* runs, std::size_t first, std::size_t count,
          std::size_t first_group, std::size_t end_group) {
    switch (depth) {
    case 1: pass_of<isa, 1>(parts, span, runs, first, count, first_group, end_group); break;
    case 2: pass_of<isa, 2>(parts, span, runs, first, count, first_group, end_group); break;
    case 3: pass_of<isa, 3>(parts, span, runs, first, count, first_group, end_group); break;
    default: pass_of<isa, 4>(parts, span, runs, first, count, first_group, end_group); break;
    }
}

// A template over the instruction set, as every kernel is, so that each
// set's file has its own copy, compiled with its flags.
template <class isa>
void runs_of_stretches(const stage_step& s, std::size_t runs, double* re, double* im, float* out) {
    switch (runs) {
    case 1: walk_stretches<run_stretches, restart_every>(s, re, im, out); break;
    case 2: walk_stretches<2 * run_stretches, restart_every>(s, re, im, out); break;
    default: walk_stretches<4 * run_stretches, restart_every>(s, re, im, out); break;
    }
}

// cos and sin of each theta[i] (|theta| < 4), each rounded to float, with the
// bits of the library's functions. Short polynomials in lanes of doubles come
// within a few units of the double's last place; only where a result lies
// within 2^-40 of it (relative) from the midpoint of two floats could its
// float differ from the library's, and there the library decides. A sincos
// call for each took a tenth of a late sweep's time.
template <class isa>
void restart_factors(const double* theta, std::size_t count, double* re, double* im) {
    // Lanes enough to keep the polynomials' steps busy in any register width.
    constexpr std::size_t width = 16;
    using lanes = double __attribute__((vector_size(width * sizeof(double))));
    using quads = long long __attribute__((vector_size(width * sizeof(long long))));
    using float_lanes = float __attribute__((vector_size(width * sizeof(float))));
    // pi/2 in two parts, the first of 33 bits, so that k times it is exact.
    constexpr double half_pi_high = 1.57079632673412561417e+00;
    constexpr double half_pi_low = 6.07710050650619224932e-11;
    // Added, it rounds to an integer and leaves that integer in the low bits.
    constexpr double round_shift = 0x1.8p52;
    constexpr double margin = 0x1p-40;
    for (std::size_t at = 0; at < count; at += width) {
        const std::size_t here = std::min(width, count - at);
        lanes x{};
        if (here == width) {
            std::memcpy(&x, theta + at, sizeof x);
        } else {
            std::memcpy(&x, theta + at, here * sizeof(double));
        }
        // x = r + k·pi/2, |r| <= pi/4 (a little more at ties).
        const lanes shifted = x * (2.0 / 3.14159265358979323846) + round_shift;
        const lanes k = shifted - round_shift;
        quads quadrant{};
        std::memcpy(&quadrant, &shifted, sizeof quadrant);
        quadrant &= 3;
        const lanes r = (x - k * half_pi_high) - k * half_pi_low;
        const lanes z = r * r;
        // Taylor series to r^17 and r^16: their remainders are below 2^-58.
        lanes ps = z * (1.0 / 355687428096000.0) - 1.0 / 1307674368000.0;
        lanes pc = z * (1.0 / 20922789888000.0) - 1.0 / 87178291200.0;
        ps = ps * z + 1.0 / 6227020800.0;
        pc = pc * z + 1.0 / 479001600.0;
        ps = ps * z - 1.0 / 39916800.0;
        pc = pc * z - 1.0 / 3628800.0;
        ps = ps * z + 1.0 / 362880.0;
        pc = pc * z + 1.0 / 40320.0;
        ps = ps * z - 1.0 / 5040.0;
        pc = pc * z - 1.0 / 720.0;
        ps = ps * z + 1.0 / 120.0;
        pc = pc * z + 1.0 / 24.0;
        ps = ps * z - 1.0 / 6.0;
        const lanes sin_r = r + r * z * ps;
        const lanes cos_r = (1.0 - 0.5 * z) + z * z * pc;
        // By quadrant: cos x is ±cos r or ±sin r, negative in quadrants 1
        // and 2; sin x the other, negative in 2 and 3.
        const quads odd = (quadrant & 1) != 0;
        const lanes c_abs = odd ? sin_r : cos_r;
        const lanes s_abs = odd ? cos_r : sin_r;
        const lanes c = ((quadrant + 1) & 2) != 0 ? -c_abs : c_abs;
        const lanes sn = (quadrant & 2) != 0 ? -s_abs : s_abs;
        const float_lanes c_low = __builtin_convertvector(c * (1.0 - margin), float_lanes);
        const float_lanes c_high = __builtin_convertvector(c * (1.0 + margin), float_lanes);
        const float_lanes s_low = __builtin_convertvector(sn * (1.0 - margin), float_lanes);
        const float_lanes s_high = __builtin_convertvector(sn * (1.0 + margin), float_lanes);
        const lanes c_out = __builtin_convertvector(c_low, lanes);
        const lanes s_out = __builtin_convertvector(s_low, lanes);
        if (here == width) {
            std::memcpy(re + at, &c_out, sizeof c_out);
            std::memcpy(im + at, &s_out, sizeof s_out);
            // Floats that are equal have equal bits here: no NaN, and a zero
            // keeps its sign whichever way it is scaled.
            if (std::memcmp(&c_low, &c_high, sizeof c_low) == 0 && std::memcmp(&s_low, &s_high, sizeof s_low) == 0) {
                continue;
            }
        } else {
            std::memcpy(re + at, &c_out, here * sizeof(double));
            std::memcpy(im + at, &s_out, here * sizeof(double));
        }
        for (std::size_t l = 0; l < here; ++l) {
            if (c_low[l] != c_high[l]) re[at + l] = static_cast<float>(std::cos(x[l]));
            if (s_low[l] != s_high[l]) im[at + l] = static_cast<float>(std::sin(x[l]));
        }
    }
}

template <class isa>
constexpr kernel_set kernels_of() {
    return {early_stages<isa>, pass<isa>, runs_of_stretches<isa>, restart_factors<isa>};
}

}  // namespace fft::detail
