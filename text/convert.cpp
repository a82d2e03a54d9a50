#include "text/convert.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace text {

number_result convert_digits(std::string_view digits, bool sticky, std::int64_t scale, bool negative) {
    // The digits, a digit standing for those dropped, 'e' and the scale.
    char text[kept_digits + 32];
    std::memcpy(text, digits.data(), digits.size());
    auto count = static_cast<int>(digits.size());
    if (sticky) {
        // Stands for the non-zero digits beyond those kept, so ties stay ties only when exact.
        text[count++] = '1';
        --scale;
    }
    scale = std::clamp(scale, -exponent_cap, exponent_cap);
    char* end = text + count;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, scale).ptr;

    float value = 0.0f;
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc::result_out_of_range) {
        // The leading digit's power of ten tells overflow from underflow.
        if (count - 1 + scale >= 0) return {number_status::out_of_range, 0.0f};
        value = 0.0f;
    }
    return {number_status::number, negative ? -value : value};
}

}  // namespace text
