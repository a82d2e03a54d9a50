#pragma once
// The stack a thread of the run really gets, from OpenMP's environment as
// GCC's runtime reads it. Pure: the environment and the C library's default
// are read elsewhere (host/limits.cpp, host/machine.hpp).
#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// The size OMP_STACKSIZE's (or GOMP_STACKSIZE's) text asks for, read as GCC's
// OpenMP runtime reads it: blanks, a whole number as strtoul takes it (a sign
// allowed, a minus wrapping), blanks, an optional unit B, K, M or G in either
// case (K where there is none), blanks. Empty where the runtime would refuse
// the text.
std::optional<std::uint64_t> openmp_stack_size(std::string_view text);

// The stack of each of OpenMP's threads: what OMP_STACKSIZE asks for, else
// what GOMP_STACKSIZE does (each given as its text, or nullptr where unset);
// a size below `least` (PTHREAD_STACK_MIN), which the C library refuses,
// or no size asked leaves the C library's `usual` one.
std::uint64_t openmp_thread_stack(const char* omp_stacksize, const char* gomp_stacksize, std::uint64_t usual,
                                  std::uint64_t least);

}  // namespace host
