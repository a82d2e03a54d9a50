// The butterflies of fft/butterfly.hpp on eight records per register. Built
// with -mavx512f; only called after the CPU has been checked.
#include <immintrin.h>

// GCC 12's own AVX-512 headers trip this warning through _mm512_undefined_*.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "fft/butterfly.hpp"

namespace fft::detail {

namespace {

// Supplies the register operations from which kernels_of builds the AVX-512 kernel set. Records
// stay interleaved floats, eight to a register; a full product widens each half to four complex
// doubles, multiplies, and rounds back to float. Factors must pass through prepare before times
// can use them. The shuffles low, high and pick let a butterfly pair records s apart inside one
// register.
struct avx512 {
    static constexpr std::size_t width = 8;
    using reg = __m512;
    // Four records' factors per half, widened to double, each part repeated
    // for both parts of a record.
    struct factors {
        __m512d lo_re, lo_im, hi_re, hi_im;
    };

    static reg load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, reg v) { _mm512_storeu_ps(p, v); }

    static factors prepare(const float* p) {
        const __m512d lo = _mm512_cvtps_pd(_mm256_loadu_ps(p));
        const __m512d hi = _mm512_cvtps_pd(_mm256_loadu_ps(p + 8));
        // Each 128-bit lane holds one factor (re, im): movedup repeats the even element, re, and
        // the mask 0xFF selects the odd one, im.
        return {_mm512_movedup_pd(lo), _mm512_permute_pd(lo, 0xFF), _mm512_movedup_pd(hi), _mm512_permute_pd(hi, 0xFF)};
    }

    static __m256 times_half(__m256 b, __m512d w_re, __m512d w_im) {
        const __m512d bd = _mm512_cvtps_pd(b);
        const __m512d swapped = _mm512_permute_pd(bd, 0x55);
        // fmaddsub subtracts in even elements and adds in odd ones: b = 1+2i times w = 3+4i gives
        // 1·3 − 2·4 = −5 and 2·3 + 1·4 = 10. Products of two floats are exact in double, so fusing
        // changes no bits.
        return _mm512_cvtpd_ps(_mm512_fmaddsub_pd(bd, w_re, _mm512_mul_pd(swapped, w_im)));
    }
    static reg times(reg b, const factors& w) {
        const __m256 lo = times_half(_mm512_castps512_ps256(b), w.lo_re, w.lo_im);
        // Extracted as doubles because the float form of this extract needs AVX512DQ, which
        // -mavx512f does not enable.
        const __m256 hi =
            times_half(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(b), 1)), w.hi_re, w.hi_im);
        return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
    }
    // Takes w as plain interleaved floats, not prepared factors. One product is rounded to float
    // before the fused step, so inexact products can give other bits than times.
    static reg times_in_float(reg b, reg w) {
        const __m512 swapped = _mm512_permute_ps(b, 0xB1);
        return _mm512_fmaddsub_ps(b, _mm512_moveldup_ps(w), _mm512_mul_ps(swapped, _mm512_movehdup_ps(w)));
    }
    static reg add(reg a, reg b) { return _mm512_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_ps(a, b); }

    // A record is one double-sized lane.
    template <std::size_t s>
    static reg low(reg v) {
        // Records 0..7 become 0 0 2 2 4 4 6 6 for s = 1, 0 1 0 1 4 5 4 5 for s = 2, and 0 1 2 3 0
        // 1 2 3 for s = 4.
        const __m512d d = _mm512_castps_pd(v);
        if constexpr (s == 1) return _mm512_castpd_ps(_mm512_movedup_pd(d));
        else if constexpr (s == 2) return _mm512_castpd_ps(_mm512_permutex_pd(d, 0x44));
        else return _mm512_castpd_ps(_mm512_shuffle_f64x2(d, d, 0x44));
    }
    template <std::size_t s>
    static reg high(reg v) {
        // The partners of low's records, in the same places: for s = 2, 2 3 2 3 6 7 6 7.
        const __m512d d = _mm512_castps_pd(v);
        if constexpr (s == 1) return _mm512_castpd_ps(_mm512_permute_pd(d, 0xFF));
        else if constexpr (s == 2) return _mm512_castpd_ps(_mm512_permutex_pd(d, 0xEE));
        else return _mm512_castpd_ps(_mm512_shuffle_f64x2(d, d, 0xEE));
    }
    template <std::size_t s>
    static reg pick(reg sum, reg difference) {
        // A set bit takes that float from difference, two bits to a record: 0xCCCC replaces
        // records 1, 3, 5 and 7, so differences land where high's records came from.
        return _mm512_mask_blend_ps(s == 1 ? 0xCCCC : s == 2 ? 0xF0F0 : 0xFF00, sum, difference);
    }
};

constexpr kernel_set kernels = kernels_of<avx512>();

}  // namespace

const kernel_set& avx512_kernels() { return kernels; }

}  // namespace fft::detail
