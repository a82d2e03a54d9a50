#include "samples/text_number.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include "samples/error.hpp"

namespace samples {

namespace {

constexpr std::size_t read_buffer_bytes = 256 * 1024;
constexpr int end_mark = 0x1A;

// Deciding the nearest float never needs more than about 112 significant
// digits; the rest only matter as "something non-zero follows".
constexpr int kept_digits = 200;
// Far beyond any float exponent, far inside std::int64_t.
constexpr std::int64_t exponent_cap = 100000;
// The written exponent is read up to this size, more than the digits of any
// file, so that it still cancels the scale of a mantissa of any length;
// ten times it stays inside std::int64_t.
constexpr std::int64_t exponent_read_cap = 100'000'000'000'000'000;

bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

text_source::text_source(file_handle file)
    : file_(std::move(file)), buffer_(read_buffer_bytes) {}

int text_source::refill() {
    if (at_end_) return -1;
    const auto got = read_fully(file_, std::as_writable_bytes(std::span(buffer_)));
    if (!got || *got == 0) {
        at_end_ = true;
        read_failed_ = !got;
        return -1;
    }
    pos_ = 0;
    end_ = *got;
    return static_cast<unsigned char>(buffer_[0]);
}

number_result next_number(text_source& in) {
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
    char text[kept_digits + 32];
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

void throw_number_error(number_status status, const std::string& path, std::int64_t line) {
    switch (status) {
    case number_status::not_a_number:
        throw error("error reading file " + path + ": not a number on line " +
                    std::to_string(line) + "\n");
    case number_status::out_of_range:
        throw error("error reading file " + path + ": number out of range on line " +
                    std::to_string(line) + "\n");
    default:
        throw error("error reading file " + path + "\n");
    }
}

std::int64_t count_text_numbers(text_source& in, const std::string& path) {
    std::int64_t numbers = 0;
    for (;;) {
        const number_result next = next_number(in);
        if (next.status == number_status::end_of_data) return numbers;
        if (next.status != number_status::number) throw_number_error(next.status, path, in.line);
        ++numbers;
    }
}

}  // namespace samples
