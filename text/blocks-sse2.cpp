// The block reader on SSE2: each 64-byte block classified byte by byte in
// four vector compares, and its tokens read from the bit masks.
#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/blocks.hpp"
#include "text/convert.hpp"
#include "text/scan.hpp"

namespace text {

namespace {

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

}  // namespace

template <bool convert>
const char* read_blocks(const char* p, const char* limit, std::int64_t& line, float* out, std::size_t& count,
                        std::size_t wanted) {
    while (count < wanted) {
        p = skip_space(p, limit, line);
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

template const char* read_blocks<true>(const char*, const char*, std::int64_t&, float*, std::size_t&, std::size_t);
template const char* read_blocks<false>(const char*, const char*, std::int64_t&, float*, std::size_t&, std::size_t);

}  // namespace text
