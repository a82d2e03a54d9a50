#pragma once
// Reading the numbers of a text input: one at a time, many at once, and a
// regular file in parts that several threads read at once. The grammar and
// the arithmetic are text/'s; this is where files, threads and messages meet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "samples/text_source.hpp"
#include "text/grammar.hpp"

namespace samples {

// Skips white space and reads one number. On not_a_number and out_of_range,
// `in.line` is the line of the offending text.
text::number_result next_number(text_source& in);

struct numbers_read {
    std::size_t count;
    text::number_status status;  // number when `into` was filled, else what stopped the reading
};

// Reads numbers into `into` until it is full or something other than a number
// comes; the same as calling next_number for each, only faster. A large input
// is read on up to `threads` threads, with the same result.
numbers_read read_numbers(text_source& in, std::span<float> into, int threads);

// A regular file is read on several threads at once, each thread reading
// parts of it from their own places in the file, with no waiting for one
// another. The counting pass cuts the file after white space and counts each
// part's numbers; the loading pass reads the same parts straight into their
// places.
struct text_part {
    std::int64_t begin = 0;  // bytes of the file
    std::int64_t end = 0;
    std::size_t numbers = 0;
};

// A file is cut into parts of at least this size, so that a file below
// twice this is one part, which one thread reads.
inline constexpr std::int64_t least_part_bytes = 512 * 1024;
inline constexpr std::int64_t least_shared_text_bytes = 2 * least_part_bytes;
// A part is also at most a few MiB, so that a file can be loaded a few parts
// at a time into a buffer far smaller than the whole input.
inline constexpr std::int64_t most_part_bytes = 4 << 20;

// The threads' windows share this much memory, each at least the least
// window; a larger window only means fewer reads.
inline constexpr std::size_t part_windows_bytes = platform::huge_page_bytes;
inline constexpr std::size_t least_part_window = 64 * 1024;
inline constexpr std::size_t part_window_bytes(std::size_t team) {
    return team == 0 ? part_windows_bytes : std::max(least_part_window, part_windows_bytes / team);
}
// The memory of the windows when `team` threads read the parts of a file.
inline constexpr std::size_t part_windows_area_bytes(std::size_t team) {
    return (team == 0 ? 1 : team) * part_window_bytes(team);
}

// Counts the numbers of a regular file of `length` bytes up to the end of the
// data, and where each part's numbers lie; throws the error of the first
// thing in the file that is not a number, with its line. Validates without
// converting wherever the digits show the number is in range.
std::vector<text_part> count_text_parts(const platform::file_handle& file, std::int64_t length, const std::string& path,
                                        int threads);

// Reads the numbers counted in `parts` into `into`, which holds exactly that
// many. False when a part no longer holds the numbers counted in it (the file
// changed since) or on a read error.
bool load_text_parts(const platform::file_handle& file, std::span<const text_part> parts, std::span<float> into,
                     int threads);

}  // namespace samples
