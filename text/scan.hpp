#pragma once
// The first step of reading a number: finding its digits, its point, its
// exponent and its end in bytes that are already in memory, without
// converting. Two tiers: scan_short, eight bytes at a time for the common
// shape, and scan_quickly, byte by byte for any number up to 19 significant
// digits. Whatever neither is sure of is left to the byte-wise reader
// (text/bytewise.hpp).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/grammar.hpp"

namespace text {

// Far beyond any float exponent, far inside std::int64_t.
inline constexpr std::int64_t exponent_cap = 100000;

// A number no longer than this is read straight from the buffer; longer ones
// (and those that reach the end of the buffered data) take the byte-wise path.
inline constexpr std::size_t quick_token_bytes = 64;
// The most significant digits that an std::uint64_t holds whatever they are.
inline constexpr int quick_digits = 19;

// A well-formed number that lies wholly inside the buffered bytes, as
// significant digits (at most quick_digits of them) and a power of ten.
struct quick_number {
    const char* end = nullptr;  // null: leave it to the byte-wise reader
    std::uint64_t digits = 0;
    int digit_count = 0;
    std::int64_t scale = 0;
    bool negative = false;
};

inline quick_number scan_quickly(const char* p, const char* limit) {
    quick_number n;
    if (*p == '+' || *p == '-') n.negative = *p++ == '-';
    bool any_digit = false;
    bool too_long = false;
    const auto take_digits = [&](bool after_point) {
        while (p < limit && is_digit(*p)) {
            any_digit = true;
            const int digit = *p++ - '0';
            if (n.digits == 0 && digit == 0) {
                n.scale -= after_point;  // a leading zero only places the point
                continue;
            }
            if (n.digit_count == quick_digits) {
                too_long = true;
                return;
            }
            n.digits = n.digits * 10 + static_cast<std::uint64_t>(digit);
            ++n.digit_count;
            n.scale -= after_point;
        }
    };
    take_digits(false);
    if (p < limit && *p == '.') {
        ++p;
        if (!too_long) take_digits(true);
    }
    if (too_long || !any_digit) return {};
    if (p < limit && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p < limit && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
        if (p == limit || !is_digit(*p)) return {};
        std::int64_t exponent = 0;
        while (p < limit && is_digit(*p)) {
            if (exponent < exponent_cap) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        n.scale += exponent_negative ? -exponent : exponent;
    }
    // Only a byte after the number proves that the number has ended.
    if (p == limit) return {};
    n.end = p;
    return n;
}

// Eight bytes as one word, the first byte lowest (on a little-endian host).
inline std::uint64_t load_eight(const char* p) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes;
}

// How many of the eight bytes, from the first on, are decimal digits.
inline int leading_digits(std::uint64_t bytes) {
    const std::uint64_t offsets = bytes ^ 0x3030303030303030u;  // digits become 0 to 9
    // A byte's top bit ends up set exactly when it was not 0 to 9; no carries cross bytes.
    const std::uint64_t not_digit =
        (((offsets & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | offsets) & 0x8080808080808080u;
    return not_digit ? std::countr_zero(not_digit) / 8 : 8;
}

// The low `count` bytes of a word (count from 0 to 7).
inline std::uint64_t low_bytes(std::uint64_t bytes, int count) { return bytes & ((std::uint64_t{1} << (8 * count)) - 1); }

// The value of the first `count` (up to eight) digit bytes.
inline std::uint64_t digits_value(std::uint64_t bytes, int count) {
    if (count == 0) return 0;
    const std::uint64_t keep = count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    // Shifted up so that the missing leading bytes read as zero digits.
    std::uint64_t v = ((bytes & keep) - (0x3030303030303030u & keep)) << (8 * (8 - count));
    v = v * 10 + (v >> 8);  // pairs of digits
    v = (((v & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
        32;
    return v & 0xffffffffu;
}

inline constexpr std::uint64_t integer_powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
// What scan_short may read from where a number starts: a sign, seven digits,
// a point and eight bytes after it, and one byte to spare.
inline constexpr std::size_t short_token_bytes = 18;

// The value of the digits of "integer digits . fraction digits", fewer than
// eight on each side, from the eight bytes where each run begins.
inline std::uint64_t short_digits(std::uint64_t integer_bytes, int integer_digits, std::uint64_t fraction_bytes,
                           int fraction_digits) {
    if (integer_digits + fraction_digits <= 8) {
        // Both runs of digits side by side in one word, the point left out.
        const std::uint64_t joined = low_bytes(integer_bytes, integer_digits) | fraction_bytes << (8 * integer_digits);
        return digits_value(joined, integer_digits + fraction_digits);
    }
    return digits_value(integer_bytes, integer_digits) * integer_powers_of_ten[fraction_digits] +
           digits_value(fraction_bytes, fraction_digits);
}

// The common shape "[sign] digits [. digits]" with fewer than eight digits on
// each side and no exponent, read eight bytes at a time on a little-endian
// host. Needs short_token_bytes readable bytes at p. Without `convert` the
// digits are only checked, not valued.
template <bool convert>
[[gnu::always_inline]] inline quick_number scan_short(const char* p) {
    quick_number n;
    // Without a branch: the signs of the numbers in a file follow no pattern.
    n.negative = *p == '-';
    p += static_cast<int>(n.negative) | static_cast<int>(*p == '+');
    const std::uint64_t integer_bytes = load_eight(p);
    const int integer_digits = leading_digits(integer_bytes);
    if (integer_digits == 8) return {};
    const char* end = p + integer_digits;
    std::uint64_t fraction_bytes = 0;
    int fraction_digits = 0;
    if (*end == '.') {
        fraction_bytes = load_eight(end + 1);
        fraction_digits = leading_digits(fraction_bytes);
        if (fraction_digits == 8) return {};
        end += 1 + fraction_digits;
    }
    if (integer_digits + fraction_digits == 0 || *end == 'e' || *end == 'E') return {};
    if constexpr (convert) {
        n.digits = short_digits(integer_bytes, integer_digits, fraction_bytes, fraction_digits);
    } else {
        n.digits = 1;  // without an exponent the number is below 10^7, in range whatever its digits
    }
    // Leading zeros included, so it bounds the power of ten from above: below 10^7.
    n.digit_count = integer_digits + fraction_digits;
    n.scale = -fraction_digits;
    n.end = end;
    return n;
}

}  // namespace text
