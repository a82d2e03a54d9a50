#pragma once
// Writing the lines of a text output on several threads, in order.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <span>
#include <vector>

#include <omp.h>

#include "platform/output.hpp"
#include "platform/memory.hpp"
#include "text/format.hpp"

namespace samples {

// The longest line the programs write: a record's two parts, a blank and a
// line break.
inline constexpr std::size_t max_record_line = 2 * text::max_part_chars + 2;

// Two batches of about 1 MiB of lines each, one printed while the other is
// written: 4 stretches a thread, each at least 64 lines.
inline constexpr std::size_t batch_bytes = std::size_t{1} << 20;
inline constexpr std::size_t stretches_of(std::size_t threads) { return 4 * threads; }
inline constexpr std::size_t stretch_lines(std::size_t threads, std::size_t max_line) {
    const std::size_t lines = batch_bytes / stretches_of(threads) / max_line;
    return lines > 64 ? lines : 64;
}
// Fewer lines than a batch's bytes hold are written by one thread, for any
// team up to batch_bytes / (8 max_line) threads (two batches are never less).
inline constexpr std::size_t least_shared_lines(std::size_t max_line) { return batch_bytes / max_line; }
// The memory the batches of `team` threads take, for lines of at most max_line bytes.
inline constexpr std::size_t line_batches_bytes(int team, std::size_t max_line) {
    const auto threads = static_cast<std::size_t>(team > 1 ? team : 1);
    return 2 * stretches_of(threads) * stretch_lines(threads, max_line) * max_line;
}

// Writes lines 0 to count-1 to `out`, line i printed by format_line(i, p) at
// p, which returns its end, at most max_line bytes. With several threads the
// lines are printed in batches of short stretches that the threads take as
// they come free, and one of them writes the previous batch meanwhile, in
// order: the same bytes as one thread, whatever `team` is. Throws what `out`
// throws.
template <class Format>
void write_lines(platform::output_writer& out, std::size_t count, std::size_t max_line, int team, Format format_line) {
    const auto threads = static_cast<std::size_t>(std::max(1, team));
    const std::size_t stretches = stretches_of(threads);
    const std::size_t stretch = stretch_lines(threads, max_line);
    const std::size_t batch = stretches * stretch;
    if (threads == 1 || count < 2 * batch) {
        for (std::size_t i = 0; i < count; ++i) out.commit(format_line(i, out.room(max_line)));
        return;
    }
    const std::size_t room = stretch * max_line;
    const platform::work_area printed = platform::allocate_work_area(line_batches_bytes(team, max_line));
    std::vector<std::size_t> used(2 * stretches);
    const std::size_t batches = (count + batch - 1) / batch;
    // After a failed write the rounds go on, every thread meeting every
    // barrier, but print and write nothing more.
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto write_batch = [&](std::size_t b) {
        if (failed.load(std::memory_order_relaxed)) return;
        const std::size_t first = b % 2 * stretches;
        try {
            for (std::size_t k = first; k < first + stretches; ++k) {
                out.write(std::as_bytes(std::span(printed.get() + k * room, used[k])));
            }
        } catch (...) {
            failure = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    };
#pragma omp parallel num_threads(static_cast<int>(threads))
    for (std::size_t b = 0; b < batches; ++b) {
        // Batch b - 1 was printed before the barrier that ended the last
        // round, and its half of the area is printed again only after the
        // barrier that ends this one.
#pragma omp single nowait
        if (b > 0) write_batch(b - 1);
#pragma omp for schedule(dynamic, 1)
        for (std::size_t k = 0; k < stretches; ++k) {
            if (failed.load(std::memory_order_relaxed)) continue;
            const std::size_t begin = std::min(count, b * batch + k * stretch);
            const std::size_t end = std::min(count, begin + stretch);
            char* const start = printed.get() + (b % 2 * stretches + k) * room;
            char* p = start;
            for (std::size_t i = begin; i < end; ++i) p = format_line(i, p);
            used[b % 2 * stretches + k] = static_cast<std::size_t>(p - start);
        }
    }
    write_batch(batches - 1);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace samples
