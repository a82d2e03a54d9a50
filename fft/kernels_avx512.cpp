// Built with -mavx512f; only called after the CPU has been checked.
#include <immintrin.h>

// GCC 12's own AVX-512 headers trip this warning through _mm512_undefined_*.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "fft/kernels.hpp"
#include "fft/twiddle.hpp"

namespace fft::detail {

namespace {

// A run of twiddle factors widened to double, real and imaginary parts each
// repeated for both parts of a record: ready for twiddle_times.
struct wide_twiddles {
    __m512d re;
    __m512d im;
};

inline wide_twiddles widen(__m256 w) {
    const __m512d wd = _mm512_cvtps_pd(w);
    return {_mm512_movedup_pd(wd), _mm512_permute_pd(wd, 0xFF)};
}

// w·b for four records: the products are exact in double, so the fused
// multiply-add rounds each part exactly once, as a separate subtraction would;
// the result is then rounded to float.
inline __m256 twiddle_times(__m256 b, const wide_twiddles& w) {
    const __m512d bd = _mm512_cvtps_pd(b);
    const __m512d swapped = _mm512_permute_pd(bd, 0x55);
    return _mm512_cvtpd_ps(_mm512_fmaddsub_pd(bd, w.re, _mm512_mul_pd(swapped, w.im)));
}

inline __m256 low_half(__m512 v) { return _mm512_castps512_ps256(v); }
inline __m256 high_half(__m512 v) { return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)); }
inline __m512 join(__m256 lo, __m256 hi) {
    return _mm512_castpd_ps(_mm512_shuffle_f64x2(_mm512_zextpd256_pd512(_mm256_castps_pd(lo)),
                                                 _mm512_zextpd256_pd512(_mm256_castps_pd(hi)), 0x44));
}

struct wide_twiddles8 {
    wide_twiddles lo;
    wide_twiddles hi;
};

inline wide_twiddles8 widen8(const float* w) { return {widen(_mm256_loadu_ps(w)), widen(_mm256_loadu_ps(w + 8))}; }

inline __m512 twiddle_times(__m512 b, const wide_twiddles8& w) {
    return join(twiddle_times(low_half(b), w.lo), twiddle_times(high_half(b), w.hi));
}

// a ± t rounded straight to float equals the sum rounded to double and then
// to float: double carries more than 2·24 + 2 bits, so the second rounding
// can never differ from a direct one.
inline void butterfly8(float* a, float* b, const wide_twiddles8& w) {
    const __m512 t = twiddle_times(_mm512_loadu_ps(b), w);
    const __m512 av = _mm512_loadu_ps(a);
    _mm512_storeu_ps(a, _mm512_add_ps(av, t));
    _mm512_storeu_ps(b, _mm512_sub_ps(av, t));
}

// Spans 1 and 2 on a group of eight records, in float. Their factors have
// parts 0 or ±1 only, so every product is exact in float, and a sum of two
// exact terms rounds the same once in float as through double. `a` and `b`
// hold each record's pair partners in its own slot; `sign` is +1 where the
// record takes a + w·b and -1 where it takes a - w·b.
inline __m512 exact_stage(__m512 a, __m512 b, __m512 w_re, __m512 w_im, __m512 sign) {
    const __m512 swapped = _mm512_permute_ps(b, 0xB1);
    const __m512 t = _mm512_fmaddsub_ps(b, w_re, _mm512_mul_ps(swapped, w_im));
    return _mm512_fmadd_ps(t, sign, a);
}

inline bool parts_are_units(const float* parts, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i] != 0.0f && parts[i] != 1.0f && parts[i] != -1.0f) return false;
    }
    return true;
}

// Spans 1, 2 and 4 on a group of eight records in double: `order` gathers
// the four upper records of the pairs into the high half, `back` undoes it.
inline __m512 small_span(__m512 v, __m512i order, __m512i back, const wide_twiddles& w) {
    const __m512 p = _mm512_castpd_ps(_mm512_permutexvar_pd(order, _mm512_castps_pd(v)));
    const __m256 a = low_half(p);
    const __m256 t = twiddle_times(high_half(p), w);
    const __m512 r = join(_mm256_add_ps(a, t), _mm256_sub_ps(a, t));
    return _mm512_castpd_ps(_mm512_permutexvar_pd(back, _mm512_castps_pd(r)));
}

inline __m512 span4(__m512 v, const wide_twiddles& w) {
    const __m256 a = low_half(v);
    const __m256 t = twiddle_times(high_half(v), w);
    return join(_mm256_add_ps(a, t), _mm256_sub_ps(a, t));
}

template <class walk_type>
void early_stages_with(float* parts, std::size_t n, std::size_t block, const float* table, walk_type& walk) {
    const __m512i span1 = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    const __m512i span1_back = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
    const __m512i span2 = _mm512_setr_epi64(0, 1, 4, 5, 2, 3, 6, 7);
    const wide_twiddles w1 = widen(_mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(table))));
    const wide_twiddles w2 =
        widen(_mm256_castpd_ps(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(table + 2))));
    const wide_twiddles w4 = widen(_mm256_loadu_ps(table + 6));
    // The recurrence gives spans 1 and 2 the factors 1, then 1 and ∓i.
    const bool units = parts_are_units(table, 6);
    const __m512 unit1_re = _mm512_set1_ps(table[0]);
    const __m512 unit1_im = _mm512_set1_ps(table[1]);
    const __m512 unit2_re = _mm512_setr_ps(table[2], table[2], table[4], table[4], table[2], table[2], table[4], table[4],
                                           table[2], table[2], table[4], table[4], table[2], table[2], table[4], table[4]);
    const __m512 unit2_im = _mm512_setr_ps(table[3], table[3], table[5], table[5], table[3], table[3], table[5], table[5],
                                           table[3], table[3], table[5], table[5], table[3], table[3], table[5], table[5]);
    const __m512 sign1 = _mm512_setr_ps(1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1);
    const __m512 sign2 = _mm512_setr_ps(1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1);
    for (std::size_t start = 0; start < n; start += block) {
        float* const x = parts + 2 * start;
        for (std::size_t g = 0; g < block; g += 8) {
            __m512 v = _mm512_loadu_ps(x + 2 * g);
            if (units) {
                __m512d d = _mm512_castps_pd(v);
                v = exact_stage(_mm512_castpd_ps(_mm512_movedup_pd(d)), _mm512_castpd_ps(_mm512_permute_pd(d, 0xFF)),
                                unit1_re, unit1_im, sign1);
                d = _mm512_castps_pd(v);
                v = exact_stage(_mm512_castpd_ps(_mm512_permutex_pd(d, 0x44)),
                                _mm512_castpd_ps(_mm512_permutex_pd(d, 0xEE)), unit2_re, unit2_im, sign2);
            } else {
                v = small_span(v, span1, span1_back, w1);
                v = small_span(v, span2, span2, w2);
            }
            v = span4(v, w4);
            _mm512_storeu_ps(x + 2 * g, v);
            walk.tick(12);
        }
        // Each run of eight factors is widened once and used on every group.
        for (std::size_t span = 8; span < block; span *= 2) {
            if (n == block && span == block / 2) walk.finish();
            const float* const w = table + 2 * (span - 1);
            for (std::size_t k = 0; k < span; k += 8) {
                const wide_twiddles8 tw = widen8(w + 2 * k);
                for (std::size_t g = 0; g < block; g += 2 * span) {
                    butterfly8(x + 2 * (g + k), x + 2 * (g + k + span), tw);
                    walk.tick(8);
                }
            }
        }
    }
}

// A local copy of the walk, which the compiler can keep in registers: the
// stores to the buffer could otherwise alias it. One lane is the common case.
void early_stages(float* parts, std::size_t n, std::size_t block, const float* table, side_walk& walk) {
    if (walk.lanes <= 1) {
        auto local = walk.resized<1>();
        early_stages_with(parts, n, block, table, local);
        local.finish();
    } else {
        auto local = walk;
        early_stages_with(parts, n, block, table, local);
        local.finish();
    }
    walk.left = 0;
}

template <int depth>
void pass_of(float* parts, std::size_t n, std::size_t span, const float* const* runs, std::size_t first,
             std::size_t count) {
    constexpr std::size_t legs = std::size_t{1} << depth;
    for (std::size_t start = 0; start < n; start += legs * span) {
        float* const x = parts + 2 * (start + first);
        for (std::size_t k = 0; k < count; k += 8) {
            __m512 v[legs];
            for (std::size_t t = 0; t < legs; ++t) v[t] = _mm512_loadu_ps(x + 2 * (k + t * span));
            for (int j = 0; j < depth; ++j) {
                const std::size_t half = std::size_t{1} << j;
                for (std::size_t t = 0; t < legs; ++t) {
                    if (t & half) continue;
                    const __m512 tw = twiddle_times(v[t + half], widen8(runs[half - 1 + (t & (half - 1))] + 2 * k));
                    v[t + half] = _mm512_sub_ps(v[t], tw);
                    v[t] = _mm512_add_ps(v[t], tw);
                }
            }
            for (std::size_t t = 0; t < legs; ++t) _mm512_storeu_ps(x + 2 * (k + t * span), v[t]);
        }
    }
}

void pass(float* parts, std::size_t n, std::size_t span, int depth, const float* const* runs, std::size_t first,
          std::size_t count) {
    switch (depth) {
    case 1: pass_of<1>(parts, n, span, runs, first, count); break;
    case 2: pass_of<2>(parts, n, span, runs, first, count); break;
    default: pass_of<3>(parts, n, span, runs, first, count); break;
    }
}

// Eight 16-step stretches of one sequence side by side, one per lane: each
// starts from cos and sin, so they do not depend on one another.
void restart_runs(const stage_step* steps, const std::size_t* offsets, std::size_t sequences, std::size_t first,
                  std::size_t count, float* const* out) {
    constexpr std::size_t lanes = 8;
    // Lane g's factor of step k goes to record g·restart_every + k.
    const __m512i place = _mm512_setr_epi64(0, 16, 32, 48, 64, 80, 96, 112);
    for (std::size_t r = 0; r < sequences; ++r) {
        const stage_step& s = steps[r];
        const __m512d step_re = _mm512_set1_pd(s.step_re);
        const __m512d step_im = _mm512_set1_pd(s.step_im);
        for (std::size_t g0 = 0; g0 < count; g0 += lanes * restart_every) {
            alignas(64) double re0[lanes];
            alignas(64) double im0[lanes];
            for (std::size_t g = 0; g < lanes; ++g) {
                const std::size_t m = offsets[r] + first + g0 + g * restart_every;
                const factor w = m == 0 ? one : restart_factor(s, m);
                re0[g] = w.re;
                im0[g] = w.im;
            }
            __m512d re = _mm512_load_pd(re0);
            __m512d im = _mm512_load_pd(im0);
            long long* const base = reinterpret_cast<long long*>(out[r] + 2 * g0);
            for (std::size_t k = 0; k < restart_every; ++k) {
                // Record = real part in the low half, imaginary in the high.
                const __m512i lo = _mm512_cvtepu32_epi64(_mm256_castps_si256(_mm512_cvtpd_ps(re)));
                const __m512i hi = _mm512_cvtepu32_epi64(_mm256_castps_si256(_mm512_cvtpd_ps(im)));
                _mm512_i64scatter_epi64(base + k, place, _mm512_or_si512(lo, _mm512_slli_epi64(hi, 32)), 8);
                // The products are exact in double, so fusing rounds as separate steps would.
                const __m512d next_re = _mm512_add_pd(_mm512_fmsub_pd(re, step_re, _mm512_mul_pd(im, step_im)), re);
                const __m512d next_im = _mm512_add_pd(_mm512_fmadd_pd(im, step_re, _mm512_mul_pd(step_im, re)), im);
                re = _mm512_cvtps_pd(_mm512_cvtpd_ps(next_re));
                im = _mm512_cvtps_pd(_mm512_cvtpd_ps(next_im));
            }
        }
    }
}

constexpr kernel_set kernels{early_stages, pass, restart_runs};

}  // namespace

const kernel_set& avx512_kernels() { return kernels; }

}  // namespace fft::detail
