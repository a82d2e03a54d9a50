/*
 * Writes a float as decimal text with six places and returns the end of what it wrote, with no
 * terminating null. From 1e16 up in magnitude, only 16 significant digits are kept and zeros fill
 * the rest.
 */
#include "samples/text_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace samples {

namespace {
char* copy(const char* text, char* out) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}
}  // namespace

char* format_part(float value, char* out) {
    char* const limit = out + max_part_chars;
    // Negative zero compares equal as well, so it is written without a sign.
    if (value == 0.0f) return copy("0.000000", out);
    if (std::isnan(value)) return copy("nan", out);
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf", out);

    const double wide = value;
    if (std::fabs(wide) < 1e16) return std::to_chars(out, limit, wide, std::chars_format::fixed, 6).ptr;

    // d.ddddddddddddddde+XX: the 16 digits, then zeros up to the point.
    char scientific[32];
    const char* end =
        std::to_chars(scientific, scientific + sizeof scientific, wide, std::chars_format::scientific, 15).ptr;
    const char* digits = scientific;
    if (*digits == '-') {
        *out++ = '-';
        ++digits;
    }
    const char* e = static_cast<const char*>(std::memchr(digits, 'e', static_cast<std::size_t>(end - digits)));
    int exponent = 0;
    // from_chars accepts no leading plus, so it is stepped over.
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    *out++ = digits[0];
    std::memcpy(out, digits + 2, 15);
    out += 15;
    // For 1e20f the digits are 1000000020040877 and the exponent is 20, so 5 zeros follow:
    // 100000002004087700000.000000.
    for (int zeros = exponent - 15; zeros > 0; --zeros) *out++ = '0';
    return copy(".000000", out);
}

}  // namespace samples
