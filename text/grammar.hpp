#pragma once
// The text form's grammar on one page.
//
// Numbers are separated by white space (space and bytes 0x09 to 0x0D); a
// number is the longest text of the form [sign] digits [. digits]
// [e|E [sign] digits] with at least one mantissa digit, so "1-2" reads as
// 1 and -2 and "1.5.5" as 1.5 and .5. A byte 0x1A ends the data, as the
// MS-DOS text mode that wrote the old files did. Conversion is correctly
// rounded to the nearest float; an underflow gives zero or a subnormal, and
// a number beyond the float range is refused.
//
// Nothing here touches a file, a thread or a message: the readers that do
// (samples/) build on what is here.
#include <algorithm>
#include <cstdint>

namespace text {

inline constexpr int end_mark = 0x1A;

inline bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips white space from p up to limit, counting the line breaks it passes.
inline const char* skip_space(const char* p, const char* limit, std::int64_t& line) {
    while (p < limit && is_space(*p)) {
        line += *p == '\n';
        ++p;
    }
    return p;
}

// Where text may be cut so that no number is split: just after the first
// white space at or after p, or `end` when there is none. Every reader that
// shares text among threads cuts it here.
inline const char* cut_after_space(const char* p, const char* end) {
    const char* space = std::find_if(p, end, [](char c) { return is_space(c); });
    return space == end ? end : space + 1;
}

enum class number_status { number, end_of_data, not_a_number, out_of_range, read_error };

struct number_result {
    number_status status;
    float value;  // meaningful only for number_status::number
};

}  // namespace text
