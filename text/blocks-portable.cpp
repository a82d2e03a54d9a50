// No block classifier on this instruction set: every number is read by the
// number-by-number tiers, with the same results.
#include "text/blocks.hpp"

namespace text {

template <bool convert>
const char* read_blocks(const char* p, const char*, std::int64_t&, float*, std::size_t&, std::size_t) {
    return p;
}

template const char* read_blocks<true>(const char*, const char*, std::int64_t&, float*, std::size_t&, std::size_t);
template const char* read_blocks<false>(const char*, const char*, std::int64_t&, float*, std::size_t&, std::size_t);

}  // namespace text
