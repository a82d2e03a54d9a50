// The butterflies of fft/butterfly.hpp on one record at a time, in plain C++.
#include "fft/butterfly.hpp"

namespace fft::detail {

namespace {

// Gives the butterfly templates a register of one record, with complex products written out part
// by part, so the kernels run without vector instructions.
struct portable {
    static constexpr std::size_t width = 1;
    struct reg {
        float re;
        float im;
    };
    // Double parts make the products in times run in double.
    struct factors {
        double re;
        double im;
    };

    static reg load(const float* p) { return {p[0], p[1]}; }
    static void store(float* p, reg v) {
        p[0] = v.re;
        p[1] = v.im;
    }
    static factors prepare(const float* p) { return {p[0], p[1]}; }
    static reg times(reg b, factors w) {
        // Each part is rounded to float once, after the sum; the two products before it are exact
        // in double.
        return {static_cast<float>(w.re * b.re - w.im * b.im), static_cast<float>(w.re * b.im + w.im * b.re)};
    }
    // Stays in float throughout, so inexact products are rounded earlier than in times.
    static reg times_in_float(reg b, reg w) { return {w.re * b.re - w.im * b.im, w.re * b.im + w.im * b.re}; }
    static reg add(reg a, reg b) { return {a.re + b.re, a.im + b.im}; }
    static reg sub(reg a, reg b) { return {a.re - b.re, a.im - b.im}; }
};

constexpr kernel_set kernels = kernels_of<portable>();

}  // namespace

const kernel_set& portable_kernels() { return kernels; }

}  // namespace fft::detail
