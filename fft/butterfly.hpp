#pragma once
// One butterfly with the exact roundings of the transform: each part of
// w·b is formed in double and rounded once to float, then a ± w·b is formed
// in double and rounded to float.
namespace fft::detail {

inline void butterfly(float* a, float* b, const float* w) {
    const double w_re = w[0];
    const double w_im = w[1];
    const auto t_re = static_cast<float>(w_re * b[0] - w_im * b[1]);
    const auto t_im = static_cast<float>(w_re * b[1] + w_im * b[0]);
    const float a_re = a[0];
    const float a_im = a[1];
    b[0] = static_cast<float>(double{a_re} - t_re);
    b[1] = static_cast<float>(double{a_im} - t_im);
    a[0] = static_cast<float>(double{a_re} + t_re);
    a[1] = static_cast<float>(double{a_im} + t_im);
}

}  // namespace fft::detail
