#pragma once
// Entry points behind fft_in_place that name the instruction set to use, so
// that tests can run every path the machine has against the plain version.
#include <complex>
#include <cstddef>
#include <span>

#include "fft/fft.hpp"

namespace fft::detail {

enum class path { portable, avx2, avx512 };

// True when this build carries the path and the CPU can run it.
bool path_supported(path p);

// The path fft_in_place takes on this machine.
path best_path();

// A plan on the given path; the path must be supported.
plan plan_on(path p, std::size_t n, int sign, std::size_t divisor = 0);

// fft_in_place on the given path; the path must be supported.
void fft_in_place_on(path p, std::span<std::complex<float>> buffer, int sign, int threads, std::size_t divisor = 0);

// late_stages_on_rows on the given path; the path must be supported.
void late_stages_on_rows_on(path p, std::span<std::complex<float>> rows, std::size_t stretch, int first_stage,
                            int depth, std::size_t first_step, int sign, int threads, std::size_t divisor = 0);

// The kernels' restart factors on the given path, which must be supported:
// cos and sin of each theta[i] (|theta| < 4) rounded to float.
void restart_factors_on(path p, const double* theta, std::size_t count, double* re, double* im);

}  // namespace fft::detail
