#pragma once
// The second step of reading a number: its scanned digits and power of ten
// to the nearest float. Two tiers: one double operation where that is exact
// (convert_quickly, short_value), and std::from_chars on the kept digits for
// anything else (convert_digits).
#include <bit>
#include <cstdint>
#include <string_view>

#include "text/grammar.hpp"
#include "text/scan.hpp"

namespace text {

inline constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest float to digits × 10^scale, when one double operation on exact
// operands settles it; false otherwise. Both operands are exact in double
// (digits below 2^53, 10^k up to 10^22), so the quotient or product is the
// exact value correctly rounded to double. Rounding that double to float
// again gives the correctly rounded float unless the double landed exactly on
// a midpoint between two floats: a midpoint is itself a double, so the exact
// value and its double lie on the same side of every other midpoint.
inline bool convert_quickly(std::uint64_t digits, std::int64_t scale, float& value) {
    if (digits >= (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double exact_digits = static_cast<double>(digits);
    const double wide = scale < 0 ? exact_digits / powers_of_ten[-scale] : exact_digits * powers_of_ten[scale];
    // The result lies in [1e-22, 1e38): a normal float, 29 bits below its last place.
    const std::uint64_t below_float = std::bit_cast<std::uint64_t>(wide) & ((std::uint64_t{1} << 29) - 1);
    if (below_float == std::uint64_t{1} << 28) return false;
    value = static_cast<float>(wide);
    return true;
}

// A number read by scan_short: below 10^7, with at most 7 decimals. Its
// quotient by 10^k is the exact value correctly rounded to double, and
// rounding that to float needs no midpoint check: where floats are 2^e apart,
// such a decimal is either a midpoint between two of them or at least
// 2^(e-1) / 10^7 away from every one, far beyond the 2^(e-30) within which the
// double could round onto it; on a midpoint both roundings go to even.
struct short_number {
    std::uint64_t digits;
    std::uint32_t fraction_digits;
    std::uint32_t negative;
};

inline short_number short_of(const quick_number& n) {
    return {n.digits, static_cast<std::uint32_t>(-n.scale), static_cast<std::uint32_t>(n.negative)};
}

inline float short_value(short_number n) {
    const float magnitude = static_cast<float>(static_cast<double>(n.digits) / powers_of_ten[n.fraction_digits]);
    // The sign as a bit, not a branch.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | n.negative << 31);
}

// Deciding the nearest float never needs more than about 112 significant
// digits; the rest only matter as "something non-zero follows".
inline constexpr int kept_digits = 200;

// digits × 10^scale to the nearest float, `digits` the significant digits
// kept (at most kept_digits, the first not zero) and `sticky` whether
// non-zero digits were dropped after them. A value beyond the float range is
// out_of_range; an underflow gives zero.
number_result convert_digits(std::string_view digits, bool sticky, std::int64_t scale, bool negative);

}  // namespace text
