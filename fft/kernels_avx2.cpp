// The butterflies of fft/butterfly.hpp on four records per register. Built
// with -mavx2 -mfma; only called after the CPU has been checked.
#include <immintrin.h>

#include "fft/butterfly.hpp"

namespace fft::detail {

namespace {

struct avx2 {
    static constexpr std::size_t width = 4;
    using reg = __m256;
    // Two records' factors per half, widened to double, each part repeated
    // for both parts of a record.
    struct factors {
        __m256d lo_re, lo_im, hi_re, hi_im;
    };

    static reg load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, reg v) { _mm256_storeu_ps(p, v); }

    static factors prepare(const float* p) {
        const __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(p));
        const __m256d hi = _mm256_cvtps_pd(_mm_loadu_ps(p + 4));
        return {_mm256_movedup_pd(lo), _mm256_permute_pd(lo, 0xF), _mm256_movedup_pd(hi), _mm256_permute_pd(hi, 0xF)};
    }

    static __m128 times_half(__m128 b, __m256d w_re, __m256d w_im) {
        const __m256d bd = _mm256_cvtps_pd(b);
        const __m256d swapped = _mm256_permute_pd(bd, 0x5);
        return _mm256_cvtpd_ps(_mm256_fmaddsub_pd(bd, w_re, _mm256_mul_pd(swapped, w_im)));
    }
    static reg times(reg b, const factors& w) {
        return _mm256_set_m128(times_half(_mm256_extractf128_ps(b, 1), w.hi_re, w.hi_im),
                               times_half(_mm256_castps256_ps128(b), w.lo_re, w.lo_im));
    }
    static reg times_in_float(reg b, reg w) {
        const __m256 swapped = _mm256_permute_ps(b, 0xB1);
        return _mm256_fmaddsub_ps(b, _mm256_moveldup_ps(w), _mm256_mul_ps(swapped, _mm256_movehdup_ps(w)));
    }
    static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }

    // A record is one double-sized lane.
    template <std::size_t s>
    static reg low(reg v) {
        const __m256d d = _mm256_castps_pd(v);
        if constexpr (s == 1) return _mm256_castpd_ps(_mm256_movedup_pd(d));
        else return _mm256_castpd_ps(_mm256_permute4x64_pd(d, 0x44));
    }
    template <std::size_t s>
    static reg high(reg v) {
        const __m256d d = _mm256_castps_pd(v);
        if constexpr (s == 1) return _mm256_castpd_ps(_mm256_permute_pd(d, 0xF));
        else return _mm256_castpd_ps(_mm256_permute4x64_pd(d, 0xEE));
    }
    template <std::size_t s>
    static reg pick(reg sum, reg difference) {
        return _mm256_blend_ps(sum, difference, s == 1 ? 0xCC : 0xF0);
    }
};

constexpr kernel_set kernels = kernels_of<avx2>();

}  // namespace

const kernel_set& avx2_kernels() { return kernels; }

}  // namespace fft::detail
