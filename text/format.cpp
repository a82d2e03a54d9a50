#include "text/format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace text {

namespace {
char* copy(const char* text, char* out) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

constexpr std::uint64_t millionths = 1000000;

// "00" "01" ... "99": two decimals per lookup.
constexpr auto digit_pairs = [] {
    struct table {
        char text[200];
    } t{};
    for (int i = 0; i < 100; ++i) {
        t.text[2 * i] = static_cast<char>('0' + i / 10);
        t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

char* six_decimals(std::uint32_t fraction, char* out) {
    std::memcpy(out, digit_pairs.text + 2 * (fraction / 10000), 2);
    std::memcpy(out + 2, digit_pairs.text + 2 * (fraction / 100 % 100), 2);
    std::memcpy(out + 4, digit_pairs.text + 2 * (fraction % 100), 2);
    return out + 6;
}

// |value| below 1e16, not zero, finite. The float is m × 2^e exactly, so its
// number of millionths, rounded half to even as printf rounds, comes out of
// integer arithmetic: m × 10^6 stays below 2^44, and a shift by 2^-e divides.
char* format_fixed(float value, char* out) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    std::uint64_t mantissa = bits & 0x7fffff;
    int exponent = biased - 150;  // value = mantissa × 2^exponent
    if (biased == 0) {
        exponent = -149;
    } else {
        mantissa |= 0x800000;
    }
    // Branch-free sign and rounding: both follow no pattern in real data.
    *out = '-';
    out += bits >> 31;

    std::uint64_t integer;
    std::uint32_t fraction;
    if (exponent >= 0) {
        integer = mantissa << exponent;
        fraction = 0;
    } else {
        const int shift = -exponent;
        std::uint64_t scaled = 0;  // the value in millionths, rounded half to even
        if (shift < 64) {
            const std::uint64_t product = mantissa * millionths;
            scaled = product >> shift;
            const std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            scaled += static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & scaled & 1);
        }
        integer = scaled / millionths;
        fraction = static_cast<std::uint32_t>(scaled % millionths);
    }
    if (integer < 10) {
        *out++ = static_cast<char>('0' + integer);
    } else {
        out = std::to_chars(out, out + 20, integer).ptr;
    }
    *out++ = '.';
    return six_decimals(fraction, out);
}
}  // namespace

char* format_part(float value, char* out) {
    if (value == 0.0f) return copy("0.000000", out);
    if (std::isnan(value)) return copy("nan", out);
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf", out);

    const double wide = value;
    if (std::fabs(wide) < 1e16) return format_fixed(value, out);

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
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    *out++ = digits[0];
    std::memcpy(out, digits + 2, 15);
    out += 15;
    for (int zeros = exponent - 15; zeros > 0; --zeros) *out++ = '0';
    return copy(".000000", out);
}

}  // namespace text
