#pragma once
// Many numbers from bytes in memory, as fast as the shape of the text allows:
// whole blocks of plain numbers, then short numbers one by one. Anything out
// of the ordinary stops it, for the caller's number-by-number reader.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/blocks.hpp"
#include "text/convert.hpp"
#include "text/grammar.hpp"
#include "text/scan.hpp"

namespace text {

// Reads numbers from p on, storing them at out[count..] when converting and
// counting the line breaks passed in `line`, until `wanted` numbers, or a
// number that neither quick tier is sure of, or fewer than quick_token_bytes
// bytes before `limit` (so that a number is never taken for shorter than it
// is). Returns where it stopped, after white space.
template <bool convert>
const char* read_short_numbers(const char* p, const char* limit, std::int64_t& line, float* out, std::size_t& count,
                               std::size_t wanted) {
    // The quick tiers read eight bytes as a word in file order.
    if constexpr (std::endian::native == std::endian::little) {
        p = read_blocks<convert>(p, limit, line, out, count, wanted);
        while (count < wanted) {
            p = skip_space(p, limit, line);
            if (static_cast<std::size_t>(limit - p) < quick_token_bytes) break;
            const quick_number n = scan_short<convert>(p);
            if (!n.end) break;
            if constexpr (convert) out[count] = short_value(short_of(n));
            ++count;
            p = n.end;
        }
    }
    return p;
}

}  // namespace text
