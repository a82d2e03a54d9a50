#pragma once
// The text form's number grammar, shared by every text reader.
//
// Numbers are separated by white space (space and bytes 0x09 to 0x0D); a
// number is the longest text of the form [sign] digits [. digits]
// [e|E [sign] digits] with at least one mantissa digit, so "1-2" reads as
// 1 and -2 and "1.5.5" as 1.5 and .5. A byte 0x1A ends the data, as the
// MS-DOS text mode that wrote the old files did. Conversion is correctly
// rounded to the nearest float; an underflow gives zero or a subnormal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "samples/buffer.hpp"
#include "samples/file_io.hpp"

namespace samples {

// Buffered byte stream over one input file, with the line it has reached.
// Readers may also work on the buffered bytes directly: the window is what is
// buffered from the current position on, and fill() makes it longer.
class text_source {
public:
    explicit text_source(file_handle file);
    // Text already in memory, read as a whole file of its own: a piece of a
    // larger file that a thread reads apart from the rest.
    explicit text_source(std::span<const char> text);
    // Bytes `begin` to `end` of a regular file, read as a whole file of its
    // own through `window` with positioned reads: a part of the file that a
    // thread reads while others read theirs.
    text_source(const file_handle& file, std::int64_t begin, std::int64_t end, std::span<char> window);

    // The next byte, or -1 at the end of the file or after a read error.
    int peek() { return pos_ < end_ ? static_cast<unsigned char>(data_[pos_]) : refill(); }
    void advance() { ++pos_; }
    bool read_failed() const { return read_failed_; }

    const char* window_begin() const { return data_ + pos_; }
    const char* window_end() const { return data_ + end_; }
    // Moves the position to `to`, a place in the current window.
    void move_to(const char* to) { pos_ = static_cast<std::size_t>(to - data_); }
    // Reads more so that at least `bytes` bytes are buffered from the current
    // position, unless the file ends first; earlier bytes are dropped.
    void fill(std::size_t bytes);
    // True when the window holds everything that is left of the file.
    bool window_is_last() const { return at_end_; }
    // Memory beside the window where a reader may hold numbers before it
    // puts them in place; empty for text in memory.
    std::span<float> scratch() const;
    // Whether read_ahead() may be called: a file with more to read and
    // nothing read ahead yet.
    bool may_read_ahead() const;
    // Reads the file's next bytes into a second window, leaving the window
    // and the position as they are, so that one thread can read the file
    // while others read the window; the reading goes on into those bytes.
    void read_ahead();

    std::int64_t line = 1;  // 1-based line of the next byte

private:
    int refill();
    std::optional<std::size_t> read_more(std::span<char> into);
    // Puts the bytes read ahead after what is left of the window.
    void take_ahead();

    file_handle file_;
    const file_handle* part_of_ = nullptr;  // the file a part is read from
    std::int64_t next_ = 0;  // in that file, the next byte to read and where the part ends
    std::int64_t stop_ = 0;
    work_area buffer_;  // two windows, then room for scratch()
    std::size_t window_size_ = 0;
    char* window_ = nullptr;
    char* spare_ = nullptr;  // the other window, where read_ahead() reads
    const char* data_ = nullptr;  // the window, or the text in memory
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;  // of the file, in the window
    bool read_failed_ = false;
    std::size_t ahead_bytes_ = 0;
    bool ahead_pending_ = false;
    bool ahead_ends_file_ = false;
    bool ahead_failed_ = false;
};

enum class number_status { number, end_of_data, not_a_number, out_of_range, read_error };

struct number_result {
    number_status status;
    float value;  // meaningful only for number_status::number
};

// Skips white space and reads one number. On not_a_number and out_of_range,
// `in.line` is the line of the offending text.
number_result next_number(text_source& in);

struct numbers_read {
    std::size_t count;
    number_status status;  // number when `into` was filled, else what stopped the reading
};

// Reads numbers into `into` until it is full or something other than a number
// comes; the same as calling next_number for each, only faster. A large file
// is read on every thread OpenMP offers, with the same result.
numbers_read read_numbers(text_source& in, std::span<float> into);

// Throws the user-facing message for a result other than number and
// end_of_data met while reading `path`.
[[noreturn]] void throw_number_error(number_status status, const std::string& path,
                                     std::int64_t line);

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

// Counts the numbers of a regular file of `length` bytes up to the end of the
// data, and where each part's numbers lie; throws the error of the first
// thing in the file that is not a number, with its line. Validates without
// converting wherever the digits show the number is in range.
std::vector<text_part> count_text_parts(const file_handle& file, std::int64_t length, const std::string& path);

// Reads the numbers counted in `parts` into `into`, which holds exactly that
// many. False when a part no longer holds the numbers counted in it (the file
// changed since) or on a read error.
bool load_text_parts(const file_handle& file, std::span<const text_part> parts, std::span<float> into);

}  // namespace samples
