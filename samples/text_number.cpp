#include "samples/text_number.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "samples/error.hpp"

namespace samples {

namespace {

// A window of the file: room for what is left of the window before it, then
// one read's bytes. The two windows, and the numbers of one window cut among
// the threads, fill one huge page.
constexpr std::size_t carry_bytes = 4 * 1024;
constexpr std::size_t read_buffer_bytes = 500 * 1024;
constexpr std::size_t window_bytes = carry_bytes + read_buffer_bytes;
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

// A number no longer than this is read straight from the buffer; longer ones
// (and those that reach the end of the buffered data) take the byte-wise path.
constexpr std::size_t quick_token_bytes = 64;
// The most significant digits that an std::uint64_t holds whatever they are.
constexpr int quick_digits = 19;

bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The byte-wise reader: any length, any fault, correctly rounded through
// std::from_chars. Everything the quick path is unsure of ends up here.
number_result read_number_bytewise(text_source& in) {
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

// A well-formed number that lies wholly inside the buffered bytes, as
// significant digits (at most quick_digits of them) and a power of ten.
struct quick_number {
    const char* end = nullptr;  // null: leave it to the byte-wise reader
    std::uint64_t digits = 0;
    int digit_count = 0;
    std::int64_t scale = 0;
    bool negative = false;
};

quick_number scan_quickly(const char* p, const char* limit) {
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
std::uint64_t load_eight(const char* p) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes;
}

// How many of the eight bytes, from the first on, are decimal digits.
int leading_digits(std::uint64_t bytes) {
    const std::uint64_t offsets = bytes ^ 0x3030303030303030u;  // digits become 0 to 9
    // A byte's top bit ends up set exactly when it was not 0 to 9; no carries cross bytes.
    const std::uint64_t not_digit =
        (((offsets & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | offsets) & 0x8080808080808080u;
    return not_digit ? std::countr_zero(not_digit) / 8 : 8;
}

// The low `count` bytes of a word (count from 0 to 7).
std::uint64_t low_bytes(std::uint64_t bytes, int count) { return bytes & ((std::uint64_t{1} << (8 * count)) - 1); }

// The value of the first `count` (up to eight) digit bytes.
std::uint64_t digits_value(std::uint64_t bytes, int count) {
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

constexpr std::uint64_t integer_powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr std::size_t short_token_bytes = 18;

// The value of the digits of "integer digits . fraction digits", fewer than
// eight on each side, from the eight bytes where each run begins.
std::uint64_t short_digits(std::uint64_t integer_bytes, int integer_digits, std::uint64_t fraction_bytes,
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

constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest float to digits × 10^scale, when one double operation on exact
// operands settles it; false otherwise. Both operands are exact in double
// (digits below 2^53, 10^k up to 10^22), so the quotient or product is the
// exact value correctly rounded to double. Rounding that double to float
// again gives the correctly rounded float unless the double landed exactly on
// a midpoint between two floats: a midpoint is itself a double, so the exact
// value and its double lie on the same side of every other midpoint.
bool convert_quickly(std::uint64_t digits, std::int64_t scale, float& value) {
    if (digits >= (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double exact_digits = static_cast<double>(digits);
    const double wide = scale < 0 ? exact_digits / powers_of_ten[-scale] : exact_digits * powers_of_ten[scale];
    // The result lies in [1e-22, 1e38): a normal float, 29 bits below its last place.
    const std::uint64_t below_float = std::bit_cast<std::uint64_t>(wide) & ((std::uint64_t{1} << 29) - 1);
    if (below_float == std::uint64_t{1} << 28) return false;
    value = static_cast<float>(wide);
    return true;
}

// Skips white space and reads one number; `convert` false only checks that
// the number exists and lies in the float range (the value is then 0).
template <bool convert>
number_result read_number(text_source& in) {
    const char* p = in.window_begin();
    const char* limit = in.window_end();
    for (;;) {
        while (p < limit && is_space(*p)) {
            in.line += *p == '\n';
            ++p;
        }
        if (p < limit) break;
        in.move_to(p);
        if (in.peek() < 0) return read_number_bytewise(in);
        p = in.window_begin();
        limit = in.window_end();
    }
    in.move_to(p);
    if (static_cast<std::size_t>(limit - p) < quick_token_bytes && !in.window_is_last()) {
        in.fill(quick_token_bytes);
        p = in.window_begin();
        limit = in.window_end();
    }

    quick_number n;
    if constexpr (std::endian::native == std::endian::little) {
        if (static_cast<std::size_t>(limit - p) >= short_token_bytes) n = scan_short<convert>(p);
    }
    if (!n.end) n = scan_quickly(p, limit);
    if (!n.end) return read_number_bytewise(in);
    if (n.digits == 0) {
        in.move_to(n.end);
        return {number_status::number, n.negative ? -0.0f : 0.0f};
    }
    float value = 0.0f;
    if constexpr (convert) {
        if (!convert_quickly(n.digits, n.scale, value)) return read_number_bytewise(in);
        if (n.negative) value = -value;
    } else {
        // Below 10^38 a number is surely in range and above 10^39 surely not
        // (the float range ends near 3.4 × 10^38); in between, convert to tell.
        const std::int64_t leading_power = n.digit_count - 1 + n.scale;
        if (leading_power == 38) return read_number_bytewise(in);
        if (leading_power > 38) return {number_status::out_of_range, 0.0f};
    }
    in.move_to(n.end);
    return {number_status::number, value};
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

short_number short_of(const quick_number& n) {
    return {n.digits, static_cast<std::uint32_t>(-n.scale), static_cast<std::uint32_t>(n.negative)};
}

float short_value(short_number n) {
    const float magnitude = static_cast<float>(static_cast<double>(n.digits) / powers_of_ten[n.fraction_digits]);
    // The sign as a bit, not a branch.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | n.negative << 31);
}

#if defined(__SSE2__)
constexpr std::size_t block_bytes = 64;

// One bit per byte of the 64 bytes at p, for each kind of byte a number or
// the white space between numbers is made of.
struct block_bits {
    std::uint64_t space = 0;
    std::uint64_t newline = 0;
    std::uint64_t digit = 0;
    std::uint64_t point = 0;
    std::uint64_t sign = 0;
};

block_bits classify_block(const char* p) {
    block_bits bits;
    const auto mask = [](__m128i bytes) { return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(bytes))}; };
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
        const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);  // 0x09 to 0x0D
        const __m128i from_zero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
        const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+')));
        bits.space |= mask(_mm_or_si128(blank, control)) << (16 * i);
        bits.newline |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))) << (16 * i);
        bits.digit |= mask(digit) << (16 * i);
        bits.point |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))) << (16 * i);
        bits.sign |= mask(sign) << (16 * i);
    }
    return bits;
}

// The tokens of a block that begins at a token, up to the start of one that
// may go on past its end, when each of them is exactly one number of the
// shape [sign] digits [. digits] (digits on at least one side) and shorter
// than 32 bytes: such a number lies in the float range. `done` is 0 when not
// all of them are, or when one token fills the block.
struct simple_tokens {
    std::size_t done = 0;  // bytes of the block those tokens and their white space take
    std::uint64_t starts = 0;
    std::uint64_t ends = 0;  // each token's last byte
};

simple_tokens find_simple_tokens(const block_bits& bits) {
    const std::uint64_t token = ~bits.space;
    const std::uint64_t starts = token & ~(token << 1);
    const std::size_t done = token >> 63 ? static_cast<std::size_t>(63 - std::countl_zero(starts)) : 64;
    if (done == 0) return {};
    const std::uint64_t taken = done == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << done) - 1;
    const std::uint64_t t = token & taken;
    const std::uint64_t points = bits.point & t;
    const std::uint64_t ends = t & ~(t >> 1);
    // Bytes of other kinds, signs inside a token.
    std::uint64_t faults = (t & ~(bits.digit | bits.point | bits.sign)) | (bits.sign & t & ~starts);
    // A second point in a token: the carry from its first point stops at the
    // token's end, clearing the token from there on except at another point.
    faults |= (t + points) & points;
    // A token ends in a digit, or in a point right after one.
    faults |= ends & ~bits.digit & ~(bits.point & (bits.digit << 1));
    // A token of 32 bytes or more.
    std::uint64_t run = t;
    for (int width = 1; width < 32; width *= 2) run &= run >> width;
    faults |= run;
    if (faults) return {};
    return {done, starts & taken, ends};
}

// Converts the tokens find_simple_tokens found in the block at p into `out`,
// each from where its sign, point and end lie in the block's bits, so that no
// token waits for the reading of the one before it. False, with `out` in an
// unknown state, when a token has eight digits or more on a side.
bool convert_simple_tokens(const char* p, const block_bits& bits, const simple_tokens& simple, float* out) {
    std::uint64_t starts = simple.starts;
    std::uint64_t ends = simple.ends;
    short_number numbers[block_bytes / 2];
    std::size_t count = 0;
    bool fits = true;
    while (starts) {
        const int start = std::countr_zero(starts);
        const int end = std::countr_zero(ends) + 1;
        const int digits = start + static_cast<int>((bits.sign >> start) & 1);
        const auto negative = static_cast<std::uint32_t>(p[start] == '-');
        // The point, if the token has one, or its end.
        const std::uint64_t point_after = bits.point & ~((std::uint64_t{1} << digits) - 1) & ((std::uint64_t{1} << end) - 1);
        const int point = point_after ? std::countr_zero(point_after) : end;
        const int integer_digits = point - digits;
        const int fraction_digits = point_after ? end - point - 1 : 0;
        fits &= integer_digits < 8 && fraction_digits < 8;
        numbers[count++] = {short_digits(load_eight(p + digits), integer_digits & 7, load_eight(p + point + 1),
                                         fraction_digits & 7),
                            static_cast<std::uint32_t>(fraction_digits & 7), negative};
        starts &= starts - 1;
        ends &= ends - 1;
    }
    if (!fits) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = short_value(numbers[i]);
    return true;
}

// Reads the numbers of 64-byte blocks whose tokens all have the short shape.
// Where each token starts and ends comes from the white space bits, not from
// reading the token before it, so the tokens of a block are read
// independently of one another. A token that is not exactly one short
// number stops the reading in front of it.
template <bool convert>
const char* read_blocks(const char* p, const char* limit, std::int64_t& line, float* out, std::size_t& count,
                        std::size_t wanted) {
    while (count < wanted) {
        while (p < limit && is_space(*p)) {
            line += *p == '\n';
            ++p;
        }
        if (static_cast<std::size_t>(limit - p) < block_bytes + short_token_bytes) return p;
        // p is at a token; every start has its end in the same block or the token crosses the block's end.
        const block_bits bits = classify_block(p);
        {
            const simple_tokens simple = find_simple_tokens(bits);
            const auto numbers = static_cast<std::size_t>(std::popcount(simple.starts));
            bool read = simple.done && numbers <= wanted - count;
            if constexpr (convert) read = read && convert_simple_tokens(p, bits, simple, out + count);
            if (read) {
                count += numbers;
                const std::uint64_t below = simple.done == block_bytes ? ~std::uint64_t{0} : (std::uint64_t{1} << simple.done) - 1;
                line += std::popcount(bits.newline & below);
                p += simple.done;
                continue;
            }
        }
        std::uint64_t starts = (~bits.space & (bits.space << 1)) | 1;
        std::uint64_t ends = bits.space & ~(bits.space << 1);
        std::size_t done = 0;  // bytes of the block wholly read
        bool stopped = false;
        // The block's numbers are all scanned before any is converted, so
        // that their divisions overlap instead of each waiting for a scan.
        short_number numbers[block_bytes / 2];  // a digit and a space each at most
        std::size_t scanned = 0;
        while (ends && count + scanned < wanted) {
            const auto start = static_cast<std::size_t>(std::countr_zero(starts));
            const auto end = static_cast<std::size_t>(std::countr_zero(ends));
            const quick_number n = scan_short<convert>(p + start);
            if (n.end != p + end) {
                done = start;
                stopped = true;
                break;
            }
            if constexpr (convert) numbers[scanned] = short_of(n);
            ++scanned;
            done = end;
            starts &= starts - 1;
            ends &= ends - 1;
        }
        if constexpr (convert) {
            for (std::size_t i = 0; i < scanned; ++i) out[count + i] = short_value(numbers[i]);
        }
        count += scanned;
        // A token that crosses the end of the block begins the next one.
        if (!stopped && count < wanted && starts) done = static_cast<std::size_t>(std::countr_zero(starts));
        const std::uint64_t below = done == block_bytes ? ~std::uint64_t{0} : (std::uint64_t{1} << done) - 1;
        line += std::popcount(bits.newline & below);
        p += done;
        // Stopped, or a token longer than the block: one at a time from here.
        if (stopped || done == 0) return p;
    }
    return p;
}
#endif

// Reads up to `wanted` numbers, storing them at `out` when converting. The
// common case runs with the position and the line in locals; anything out of
// the ordinary goes through read_number one number at a time.
template <bool convert>
numbers_read read_many(text_source& in, float* out, std::size_t wanted) {
    std::size_t count = 0;
    while (count < wanted) {
        if constexpr (std::endian::native == std::endian::little) {
            const char* p = in.window_begin();
            const char* const limit = in.window_end();
            std::int64_t line = in.line;
#if defined(__SSE2__)
            p = read_blocks<convert>(p, limit, line, out, count, wanted);
#endif
            while (count < wanted) {
                while (p < limit && is_space(*p)) {
                    line += *p == '\n';
                    ++p;
                }
                if (static_cast<std::size_t>(limit - p) < quick_token_bytes) break;
                const quick_number n = scan_short<convert>(p);
                if (!n.end) break;
                if constexpr (convert) out[count] = short_value(short_of(n));
                ++count;
                p = n.end;
            }
            in.move_to(p);
            in.line = line;
            if (count == wanted) break;
        }
        const number_result next = read_number<convert>(in);
        if (next.status != number_status::number) return {count, next.status};
        if constexpr (convert) out[count] = next.value;
        ++count;
    }
    return {count, number_status::number};
}

// Large files are read a chunk at a time on several threads: each chunk is
// cut after white space into one piece per thread, each piece is read as a
// file of its own, and the results are joined in file order. Numbers never
// cross a cut, so every piece reads exactly the numbers the file holds there;
// the counts add up, the first failure in file order is the one reported, and
// its line is the piece's first line plus the lines read within the piece.
constexpr std::size_t least_piece_bytes = 32 * 1024;

struct piece_read {
    std::size_t count;
    number_status status;  // end_of_data when the whole piece was read
    std::int64_t line;     // 1-based, within the piece, where the reading stopped
};

piece_read read_piece(const char* begin, const char* end, float* out, std::size_t capacity) {
    text_source piece(std::span<const char>(begin, end));
    const numbers_read got = read_many<true>(piece, out, capacity);
    return {got.count, got.status, piece.line};
}

// The threads' share of [begin, end): cut points just after white space. A
// short last piece is two thirds of the others, for a thread that reads the
// next window first.
std::vector<const char*> cut_into_pieces(const char* begin, const char* end, std::size_t pieces, bool short_last) {
    std::vector<const char*> cuts{begin};
    const auto length = static_cast<std::size_t>(end - begin);
    const std::size_t thirds = 3 * pieces - (short_last ? 1 : 0);
    for (std::size_t k = 1; k < pieces; ++k) {
        const char* p = std::max(cuts.back(), begin + length * 3 * k / thirds);
        while (p < end && !is_space(*p)) ++p;
        cuts.push_back(p < end ? p + 1 : end);
    }
    cuts.push_back(end);
    return cuts;
}

// A number takes a byte, and every further one at least two (a separator and
// a digit, or a sign or point and a digit): at most this many in `bytes`.
std::size_t most_numbers(std::size_t bytes) { return bytes / 2 + 1; }

numbers_read read_many_threaded(text_source& in, float* out, std::size_t wanted) {
    const auto threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    // Each piece's numbers, until they are joined: beside the window, or
    // where the source has no such room, in memory of their own.
    std::span<float> scratch = in.scratch();
    work_area own_scratch;
    std::vector<piece_read> results;
    std::size_t count = 0;
    while (count < wanted) {
        in.fill(read_buffer_bytes);
        const char* const begin = in.window_begin();
        const char* end = in.window_end();
        bool last = in.window_is_last();
        if (const void* mark = std::memchr(begin, end_mark, static_cast<std::size_t>(end - begin))) {
            end = static_cast<const char*>(mark);
            last = true;
        } else if (!last) {
            // Up to the last white space: what follows may go on in the next chunk.
            while (end > begin && !is_space(end[-1])) --end;
            // A token longer than the whole window takes the reader of any length.
            if (end == begin) {
                const number_result next = read_number<true>(in);
                if (next.status != number_status::number) return {count, next.status};
                out[count++] = next.value;
                continue;
            }
        }

        const std::size_t pieces =
            std::clamp<std::size_t>(static_cast<std::size_t>(end - begin) / least_piece_bytes, 1, threads);
        // While the threads read this window, the thread of the last piece
        // first reads the next one, so that no thread waits for the file.
        const bool ahead = pieces > 1 && !last && in.may_read_ahead();
        const std::vector<const char*> cuts = cut_into_pieces(begin, end, pieces, ahead);
        std::vector<std::size_t> room(pieces + 1, 0);
        for (std::size_t k = 0; k < pieces; ++k) {
            const auto bytes = static_cast<std::size_t>(cuts[k + 1] - cuts[k]);
            room[k + 1] = room[k] + most_numbers(bytes);
        }
        // The first piece's numbers go straight to their place; the others'
        // wait in the scratch area until the pieces before them are counted.
        if (pieces > 1 && scratch.size() < room[pieces]) {
            own_scratch = allocate_work_area(room[pieces] * sizeof(float));
            scratch = {reinterpret_cast<float*>(own_scratch.get()), room[pieces]};
        }
        const auto into = [&](std::size_t k) { return k == 0 ? out + count : scratch.data() + room[k]; };
        results.assign(pieces, {});
#pragma omp parallel for num_threads(static_cast<int>(pieces)) schedule(static, 1) if (pieces > 1)
        for (std::size_t k = 0; k < pieces; ++k) {
            if (ahead && k == pieces - 1) in.read_ahead();
            const std::size_t capacity = room[k + 1] - room[k];
            results[k] = read_piece(cuts[k], cuts[k + 1], into(k), k == 0 ? std::min(capacity, wanted - count) : capacity);
        }

        for (std::size_t k = 0; k < pieces; ++k) {
            const piece_read& got = results[k];
            const std::size_t take = std::min(got.count, wanted - count);
            if (k != 0) std::copy_n(into(k), take, out + count);
            count += take;
            if (count == wanted && (take < got.count || got.status != number_status::end_of_data)) {
                // Full inside this piece: leave the position right after its last number taken.
                in.move_to(cuts[k]);
                read_many<false>(in, nullptr, take);
                return {count, number_status::number};
            }
            if (got.status != number_status::end_of_data) {
                in.move_to(cuts[k]);
                in.line += got.line - 1;
                return {count, got.status};
            }
            in.line += got.line - 1;
        }
        in.move_to(end);
        if (last) return {count, in.read_failed() ? number_status::read_error : number_status::end_of_data};
    }
    return {count, number_status::number};
}

}  // namespace

// Two windows and, beside them, room for the numbers of a window cut among all threads.
text_source::text_source(file_handle file)
    : file_(std::move(file)),
      buffer_(allocate_work_area(2 * window_bytes +
                                 sizeof(float) * (most_numbers(window_bytes) +
                                                  static_cast<std::size_t>(std::max(1, omp_get_max_threads()))))),
      window_size_(window_bytes),
      window_(buffer_.get()),
      spare_(buffer_.get() + window_bytes),
      data_(window_) {}

text_source::text_source(const file_handle& file, std::int64_t begin, std::int64_t end, std::span<char> window)
    : part_of_(&file), next_(begin), stop_(end), window_size_(window.size()), window_(window.data()), data_(window_) {}

std::optional<std::size_t> text_source::read_more(std::span<char> into) {
    if (part_of_ == nullptr) return read_fully(file_, std::as_writable_bytes(into));
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, stop_ - next_));
    const auto got = read_at(*part_of_, next_, std::as_writable_bytes(into.first(std::min(left, into.size()))));
    if (got) next_ += static_cast<std::int64_t>(*got);
    return got;
}

std::span<float> text_source::scratch() const {
    if (!buffer_) return {};
    return {reinterpret_cast<float*>(buffer_.get() + 2 * window_bytes),
            (buffer_.get_deleter().bytes - 2 * window_bytes) / sizeof(float)};
}

text_source::text_source(std::span<const char> text)
    : data_(text.data()), end_(text.size()), at_end_(true) {}

int text_source::refill() {
    if (ahead_pending_) {
        take_ahead();
        return pos_ < end_ ? static_cast<unsigned char>(data_[pos_]) : -1;
    }
    if (at_end_) return -1;
    const auto got = read_more({window_, window_size_});
    if (!got || *got == 0) {
        at_end_ = true;
        read_failed_ = !got;
        return -1;
    }
    pos_ = 0;
    end_ = *got;
    return static_cast<unsigned char>(window_[0]);
}

void text_source::fill(std::size_t bytes) {
    while (ahead_pending_ && end_ - pos_ < bytes) take_ahead();
    if (at_end_ || end_ - pos_ >= bytes) return;
    std::memmove(window_, window_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    const auto room = std::span(window_, window_size_).subspan(end_);
    const auto got = read_more(room);
    if (!got) {
        at_end_ = true;
        read_failed_ = true;
        return;
    }
    // read_fully stops short only at the end of the file.
    at_end_ = *got < room.size();
    end_ += *got;
}

bool text_source::may_read_ahead() const { return spare_ != nullptr && !ahead_pending_ && !at_end_; }

void text_source::read_ahead() {
    const auto got = read_more({spare_ + carry_bytes, read_buffer_bytes});
    ahead_bytes_ = got.value_or(0);
    ahead_failed_ = !got;
    ahead_ends_file_ = !got || *got < read_buffer_bytes;
    ahead_pending_ = true;
}

void text_source::take_ahead() {
    const std::size_t left = end_ - pos_;
    char* const ahead = spare_ + carry_bytes;
    if (left <= carry_bytes) {
        // The usual case: what is left goes in front of the bytes read ahead,
        // and the spare window becomes the window.
        std::memcpy(ahead - left, window_ + pos_, left);
        std::swap(window_, spare_);
        data_ = window_;
        pos_ = carry_bytes - left;
        end_ = carry_bytes + ahead_bytes_;
    } else {
        // More is left (reading stopped early in the window): the bytes read
        // ahead follow it in the window as far as they fit, the rest later.
        std::memmove(window_, window_ + pos_, left);
        const std::size_t fits = std::min(ahead_bytes_, window_size_ - left);
        std::memcpy(window_ + left, ahead, fits);
        pos_ = 0;
        end_ = left + fits;
        if (fits < ahead_bytes_) {
            std::memmove(ahead, ahead + fits, ahead_bytes_ - fits);
            ahead_bytes_ -= fits;
            return;
        }
    }
    ahead_pending_ = false;
    at_end_ = ahead_ends_file_;
    read_failed_ = ahead_failed_;
}

number_result next_number(text_source& in) { return read_number<true>(in); }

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

numbers_read read_numbers(text_source& in, std::span<float> into) {
    return read_many_threaded(in, into.data(), into.size());
}

namespace {
// A file is cut into parts of at least this size, up to this many for each
// thread, which the threads take as they come free: a thread that starts
// late (waking one can take milliseconds on a busy or virtual machine)
// leaves its parts to the others instead of holding up the pass.
constexpr std::int64_t least_part_bytes = 512 * 1024;
constexpr std::int64_t parts_per_thread = 4;
// The threads' windows share this much memory, each at least the least
// window; a larger window only means fewer reads.
constexpr std::size_t part_windows_bytes = huge_page_bytes;
constexpr std::size_t least_part_window = 64 * 1024;

// Calls read_part(k, window) for parts 0 to parts-1, each thread with a window of its own.
template <class ReadPart>
void read_parts(std::size_t parts, ReadPart read_part) {
    const auto team = std::min(parts, static_cast<std::size_t>(std::max(1, omp_get_max_threads())));
    const std::size_t window = std::max(least_part_window, part_windows_bytes / team);
    const work_area windows = allocate_work_area(team * window);
#pragma omp parallel for num_threads(static_cast<int>(team)) schedule(dynamic, 1) if (team > 1)
    for (std::size_t k = 0; k < parts; ++k) {
        read_part(k, std::span<char>(windows.get() + static_cast<std::size_t>(omp_get_thread_num()) * window, window));
    }
}

// The place just after the first white space at or after `from`, or the end.
std::int64_t cut_after_space(const file_handle& file, std::int64_t from, std::int64_t length) {
    char bytes[4096];
    while (from < length) {
        const auto got = read_at(file, from, std::as_writable_bytes(std::span(bytes)));
        // A read error is met again, and reported, by the reader of the part before.
        if (!got || *got == 0) return length;
        const char* space = std::find_if(bytes, bytes + *got, [](char c) { return is_space(c); });
        if (space != bytes + *got) return from + (space - bytes) + 1;
        from += static_cast<std::int64_t>(*got);
    }
    return length;
}

struct part_count {
    std::size_t numbers = 0;
    number_status status = number_status::end_of_data;
    std::int64_t line = 1;  // within the part, where the reading stopped
    bool at_mark = false;   // the data ended inside the part
};
}  // namespace

std::vector<text_part> count_text_parts(const file_handle& file, std::int64_t length, const std::string& path) {
    const auto threads = static_cast<std::int64_t>(std::max(1, omp_get_max_threads()));
    const auto parts = static_cast<std::size_t>(
        threads == 1 ? 1 : std::clamp<std::int64_t>(length / least_part_bytes, 1, parts_per_thread * threads));
    std::vector<text_part> cuts(parts);
    for (std::size_t k = 1; k < parts; ++k) {
        const std::int64_t cut = cut_after_space(file, length * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(parts), length);
        cuts[k - 1].end = cuts[k].begin = std::max(cuts[k - 1].begin, cut);
    }
    // The last part goes on to the end of the file, wherever that is now: a
    // file of the system's may say it is empty and still hold text.
    cuts.back().end = std::numeric_limits<std::int64_t>::max();

    std::vector<part_count> counts(parts);
    read_parts(parts, [&](std::size_t k, std::span<char> window) {
        text_source in(file, cuts[k].begin, cuts[k].end, window);
        const numbers_read got = read_many<false>(in, nullptr, std::numeric_limits<std::size_t>::max());
        counts[k] = {got.count, got.status, in.line, got.status == number_status::end_of_data && in.peek() == end_mark};
    });

    // In file order: the first failure is the one reported, on its line in
    // the whole file, and nothing after the end of the data counts.
    std::int64_t lines_before = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        if (counts[k].status != number_status::end_of_data) {
            throw_number_error(counts[k].status, path, lines_before + counts[k].line);
        }
        cuts[k].numbers = counts[k].numbers;
        if (counts[k].at_mark) {
            cuts.resize(k + 1);
            break;
        }
        lines_before += counts[k].line - 1;
    }
    return cuts;
}

bool load_text_parts(const file_handle& file, std::span<const text_part> parts, std::span<float> into) {
    if (parts.empty()) return false;
    std::vector<std::size_t> first(parts.size() + 1, 0);
    for (std::size_t k = 0; k < parts.size(); ++k) first[k + 1] = first[k] + parts[k].numbers;
    if (first.back() != into.size()) return false;
    std::vector<char> as_counted(parts.size(), 0);
    read_parts(parts.size(), [&](std::size_t k, std::span<char> window) {
        text_source in(file, parts[k].begin, parts[k].end, window);
        // The counted numbers, and after them nothing but the end of the part or of the data.
        as_counted[k] = read_many<true>(in, into.data() + first[k], parts[k].numbers).count == parts[k].numbers &&
                        read_number<false>(in).status == number_status::end_of_data;
    });
    return std::all_of(as_counted.begin(), as_counted.end(), [](char ok) { return ok != 0; });
}

}  // namespace samples
