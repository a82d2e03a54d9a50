#pragma once
// Reading whole 64-byte blocks of plain numbers at once, per instruction set
// (blocks-sse2.cpp; blocks-portable.cpp where there is none, which reads no
// block and leaves everything to the number-by-number tiers). CMake builds
// the one file that fits the target.
#include <cstddef>
#include <cstdint>

namespace text {

// Reads numbers from p on while whole blocks of them have the short shape
// [sign] digits [. digits], storing them at out[count..] when converting and
// counting the line breaks passed in `line`; stops at `wanted` numbers, in
// front of a token that is not exactly one short number, or where fewer than
// a block and a number's bytes are left before `limit`. Where each token
// starts and ends comes from the block's white space, not from reading the
// token before it, so the tokens of a block are read independently of one
// another. Returns where it stopped.
template <bool convert>
const char* read_blocks(const char* p, const char* limit, std::int64_t& line, float* out, std::size_t& count,
                        std::size_t wanted);

}  // namespace text
