#pragma once
// Sharing a loop among a team of threads. The caller says how many; with one
// no team is started at all.
#include <cstddef>

#include <omp.h>

namespace fft::detail {

// body(first, end) on `threads` threads, each taking its share of
// [0, count) in order; with one thread no team is started at all.
template <class body_type>
inline void share(int threads, std::size_t count, body_type body) {
    if (threads <= 1 || count <= 1) {
        body(std::size_t{0}, count);
        return;
    }
#pragma omp parallel num_threads(threads)
    {
        const auto thread = static_cast<std::size_t>(omp_get_thread_num());
        const auto team = static_cast<std::size_t>(omp_get_num_threads());
        body(count * thread / team, count * (thread + 1) / team);
    }
}

// body(first, step) on `threads` threads: thread t takes the items t,
// t + step, t + 2·step, .. of [0, count); with one thread no team is started.
template <class body_type>
inline void share_in_turn(int threads, std::size_t count, body_type body) {
    if (threads <= 1 || count <= 1) {
        body(std::size_t{0}, std::size_t{1});
        return;
    }
#pragma omp parallel num_threads(threads)
    body(static_cast<std::size_t>(omp_get_thread_num()), static_cast<std::size_t>(omp_get_num_threads()));
}

}  // namespace fft::detail
