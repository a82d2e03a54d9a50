// Built with -mavx2 -mfma; only called after the CPU has been checked.
#include <immintrin.h>

#include "fft/kernels.hpp"

namespace fft::detail {

namespace {

// w·b for two records: the products are exact in double, so the fused
// multiply-add rounds each part exactly once, as a separate subtraction would;
// the result is then rounded to float.
inline __m128 twiddle_times(__m128 b, __m128 w) {
    const __m256d bd = _mm256_cvtps_pd(b);
    const __m256d wd = _mm256_cvtps_pd(w);
    const __m256d w_re = _mm256_movedup_pd(wd);
    const __m256d w_im = _mm256_permute_pd(wd, 0xF);
    const __m256d swapped = _mm256_permute_pd(bd, 0x5);
    return _mm256_cvtpd_ps(_mm256_fmaddsub_pd(bd, w_re, _mm256_mul_pd(swapped, w_im)));
}

inline __m256 twiddle_times(__m256 b, const float* w) {
    const __m128 lo = twiddle_times(_mm256_castps256_ps128(b), _mm_loadu_ps(w));
    const __m128 hi = twiddle_times(_mm256_extractf128_ps(b, 1), _mm_loadu_ps(w + 4));
    return _mm256_set_m128(hi, lo);
}

// a ± t rounded straight to float equals the sum rounded to double and then
// to float: double carries more than 2·24 + 2 bits, so the second rounding
// can never differ from a direct one.
inline void butterfly4(float* a, float* b, const float* w) {
    const __m256 t = twiddle_times(_mm256_loadu_ps(b), w);
    const __m256 av = _mm256_loadu_ps(a);
    _mm256_storeu_ps(a, _mm256_add_ps(av, t));
    _mm256_storeu_ps(b, _mm256_sub_ps(av, t));
}

inline void butterfly2(float* a, float* b, const float* w) {
    const __m128 t = twiddle_times(_mm_loadu_ps(b), _mm_loadu_ps(w));
    const __m128 av = _mm_loadu_ps(a);
    _mm_storeu_ps(a, _mm_add_ps(av, t));
    _mm_storeu_ps(b, _mm_sub_ps(av, t));
}

// Spans 1 and 2 on a group of four records, in float. Their factors have
// parts 0 or ±1 only, so every product is exact in float, and a sum of two
// exact terms rounds the same once in float as through double. `a` and `b`
// hold each record's pair partners in its own slot; `sign` is +1 where the
// record takes a + w·b and -1 where it takes a - w·b.
inline __m256 exact_stage(__m256 a, __m256 b, __m256 w_re, __m256 w_im, __m256 sign) {
    const __m256 swapped = _mm256_permute_ps(b, 0xB1);
    const __m256 t = _mm256_fmaddsub_ps(b, w_re, _mm256_mul_ps(swapped, w_im));
    return _mm256_fmadd_ps(t, sign, a);
}

inline bool parts_are_units(const float* parts, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i] != 0.0f && parts[i] != 1.0f && parts[i] != -1.0f) return false;
    }
    return true;
}

// Spans 1 and 2 in double, for factors other than units.
void early_spans_1_and_2(float* x, std::size_t block, const float* table, __m128 w0) {
    // Span 1: records (0, 2 | 1, 3) of each four, regrouped so that the
    // pairs sit in the two halves of one register.
    for (std::size_t g = 0; g < block; g += 4) {
        float* const p = x + 2 * g;
        const __m256 v = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(p)), 0xD8));
        const __m128 a = _mm256_castps256_ps128(v);
        const __m128 t = twiddle_times(_mm256_extractf128_ps(v, 1), w0);
        const __m256 r = _mm256_set_m128(_mm_sub_ps(a, t), _mm_add_ps(a, t));
        _mm256_storeu_ps(p, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xD8)));
    }
    const float* const w = table + 2;  // span 2
    for (std::size_t g = 0; g < block; g += 4) butterfly2(x + 2 * g, x + 2 * (g + 2), w);
}

template <class walk_type>
void early_stages_with(float* parts, std::size_t n, std::size_t block, const float* table, walk_type& walk) {
    const __m128 w0 = _mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(table)));
    // The recurrence gives spans 1 and 2 the factors 1, then 1 and ∓i.
    const bool units = parts_are_units(table, 6);
    const __m256 unit1_re = _mm256_set1_ps(table[0]);
    const __m256 unit1_im = _mm256_set1_ps(table[1]);
    const __m256 unit2_re = _mm256_setr_ps(table[2], table[2], table[4], table[4], table[2], table[2], table[4], table[4]);
    const __m256 unit2_im = _mm256_setr_ps(table[3], table[3], table[5], table[5], table[3], table[3], table[5], table[5]);
    const __m256 sign1 = _mm256_setr_ps(1, 1, -1, -1, 1, 1, -1, -1);
    const __m256 sign2 = _mm256_setr_ps(1, 1, 1, 1, -1, -1, -1, -1);
    for (std::size_t start = 0; start < n; start += block) {
        float* const x = parts + 2 * start;
        if (units) {
            for (std::size_t g = 0; g < block; g += 4) {
                __m256d d = _mm256_castps_pd(_mm256_loadu_ps(x + 2 * g));
                __m256 v = exact_stage(_mm256_castpd_ps(_mm256_movedup_pd(d)),
                                       _mm256_castpd_ps(_mm256_permute_pd(d, 0xF)), unit1_re, unit1_im, sign1);
                d = _mm256_castps_pd(v);
                v = exact_stage(_mm256_castpd_ps(_mm256_permute4x64_pd(d, 0x44)),
                                _mm256_castpd_ps(_mm256_permute4x64_pd(d, 0xEE)), unit2_re, unit2_im, sign2);
                _mm256_storeu_ps(x + 2 * g, v);
            }
        } else {
            early_spans_1_and_2(x, block, table, w0);
        }
        for (std::size_t span = 4; span < block; span *= 2) {
            if (n == block && span == block / 2) walk.finish();
            const float* const w = table + 2 * (span - 1);
            for (std::size_t g = 0; g < block; g += 2 * span) {
                for (std::size_t k = 0; k < span; k += 4) {
                    butterfly4(x + 2 * (g + k), x + 2 * (g + k + span), w + 2 * k);
                    walk.tick(4);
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
        for (std::size_t k = 0; k < count; k += 4) {
            __m256 v[legs];
            for (std::size_t t = 0; t < legs; ++t) v[t] = _mm256_loadu_ps(x + 2 * (k + t * span));
            for (int j = 0; j < depth; ++j) {
                const std::size_t half = std::size_t{1} << j;
                for (std::size_t t = 0; t < legs; ++t) {
                    if (t & half) continue;
                    const __m256 tw = twiddle_times(v[t + half], runs[half - 1 + (t & (half - 1))] + 2 * k);
                    v[t + half] = _mm256_sub_ps(v[t], tw);
                    v[t] = _mm256_add_ps(v[t], tw);
                }
            }
            for (std::size_t t = 0; t < legs; ++t) _mm256_storeu_ps(x + 2 * (k + t * span), v[t]);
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

constexpr kernel_set kernels{early_stages, pass, nullptr};

}  // namespace

const kernel_set& avx2_kernels() { return kernels; }

}  // namespace fft::detail
