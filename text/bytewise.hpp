#pragma once
// The byte-wise reader: one number of any length from a stream of bytes,
// with any fault, correctly rounded through std::from_chars. Everything the
// quicker tiers (text/scan.hpp) are unsure of ends up here.
#include <cstdint>
#include <string_view>

#include "text/convert.hpp"
#include "text/grammar.hpp"

namespace text {

// The written exponent is read up to this size, more than the digits of any
// file, so that it still cancels the scale of a mantissa of any length;
// ten times it stays inside std::int64_t.
inline constexpr std::int64_t exponent_read_cap = 100'000'000'000'000'000;

// Skips white space and reads one number from `in`, which gives its next
// byte by peek() (-1 at the end), moves on by advance(), tells a read error
// by read_failed() and counts lines in `line`.
template <class Source>
number_result read_number_bytewise(Source& in) {
    int c = in.peek();
    while (is_space(c)) {
        if (c == '\n') ++in.line;
        in.advance();
        c = in.peek();
    }
    const auto fail = [&](number_status status) {
        return number_result{in.read_failed() ? number_status::read_error : status, 0.0f};
    };
    if (c < 0 || c == end_mark) return fail(number_status::end_of_data);

    const bool negative = c == '-';
    if (c == '+' || c == '-') {
        in.advance();
        c = in.peek();
    }

    // The mantissa is kept as significant digits D and a scale s, value = D × 10^s,
    // so that a number of any length converts in constant memory.
    char text[kept_digits];
    int count = 0;
    bool any_digit = false;
    bool sticky = false;
    std::int64_t scale = 0;
    const auto take_digit = [&](bool after_point) {
        any_digit = true;
        if (count == 0 && c == '0') {
            if (after_point) --scale;
        } else if (count < kept_digits) {
            text[count++] = static_cast<char>(c);
            if (after_point) --scale;
        } else {
            sticky |= c != '0';
            if (!after_point) ++scale;
        }
        in.advance();
        c = in.peek();
    };
    while (is_digit(c)) take_digit(false);
    if (c == '.') {
        in.advance();
        c = in.peek();
        while (is_digit(c)) take_digit(true);
    }
    if (!any_digit) return fail(number_status::not_a_number);

    if (c == 'e' || c == 'E') {
        in.advance();
        c = in.peek();
        const bool exponent_negative = c == '-';
        if (c == '+' || c == '-') {
            in.advance();
            c = in.peek();
        }
        // "1e" or "1e+": the number is "1" and the text after it is not a number.
        if (!is_digit(c)) return fail(number_status::not_a_number);
        std::int64_t exponent = 0;
        while (is_digit(c)) {
            if (exponent < exponent_read_cap) exponent = exponent * 10 + (c - '0');
            in.advance();
            c = in.peek();
        }
        scale += exponent_negative ? -exponent : exponent;
    }
    if (in.read_failed()) return fail(number_status::read_error);

    if (count == 0) return {number_status::number, negative ? -0.0f : 0.0f};
    return convert_digits(std::string_view(text, static_cast<std::size_t>(count)), sticky, scale, negative);
}

}  // namespace text
