#pragma once
// How the text form prints one part of a record, and how many lines of it
// are written.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include <omp.h>

#include "samples/buffer.hpp"
#include "samples/file_io.hpp"

namespace samples {

// Longest text format_part can write: sign, 39 integer digits, point, six decimals.
inline constexpr int max_part_chars = 48;

// Writes `value` as printf("%f") writes it widened to double, with the
// text form's two rules: an exact zero of either sign prints 0.000000, and
// from a magnitude of 1e16 on only 16 significant digits are kept, correctly
// rounded, the further integer digits printing as 0. Infinities and NaNs
// print as inf, -inf and nan. Returns the end of the text; no terminator.
char* format_part(float value, char* out);

// Writes lines 0 to count-1 to `out`, line i printed by format_line(i, p) at
// p, which returns its end, at most max_line bytes. Large outputs are printed
// a batch at a time, each thread printing a stretch of lines into a buffer of
// its own, and the buffers written in order: the same bytes as one thread.
template <class Format>
void write_lines(output_writer& out, std::size_t count, std::size_t max_line, Format format_line) {
    // About 1 MiB of lines per batch, whatever the number of threads.
    const auto threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    const std::size_t stretch = std::max<std::size_t>(256, (std::size_t{1} << 20) / threads / max_line);
    if (threads == 1 || count < 2 * stretch) {
        for (std::size_t i = 0; i < count; ++i) out.commit(format_line(i, out.room(max_line)));
        return;
    }
    const std::size_t room = stretch * max_line;
    const raw_pages<char> printed = allocate_work_area<char>(threads * room);
    std::vector<std::size_t> used(threads);
    for (std::size_t first = 0; first < count; first += threads * stretch) {
#pragma omp parallel for num_threads(static_cast<int>(threads)) schedule(static, 1)
        for (std::size_t t = 0; t < threads; ++t) {
            const std::size_t begin = std::min(count, first + t * stretch);
            const std::size_t end = std::min(count, begin + stretch);
            char* const start = printed.get() + t * room;
            char* p = start;
            for (std::size_t i = begin; i < end; ++i) p = format_line(i, p);
            used[t] = static_cast<std::size_t>(p - start);
        }
        for (std::size_t t = 0; t < threads; ++t) out.write(std::as_bytes(std::span(printed.get() + t * room, used[t])));
    }
}

}  // namespace samples
