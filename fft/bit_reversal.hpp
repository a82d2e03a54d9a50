#pragma once
// The first step of every transform: record i swaps places with record
// reverse(i), the bits of its index in reverse order. Kept apart from the
// stages, so that passes over data too large for memory can use it on each
// group they hold.
#include <complex>
#include <cstddef>

namespace fft::detail {

// The low `bits` bits of v in reverse order.
std::size_t reverse_bits(std::size_t v, unsigned bits);

// How the tiles' records are written: by the buffer's size (past the caches
// for the largest), or one way for every size, so that tests reach both.
enum class stores { by_size, cached, streaming };

// Permutes the n records at x (n a power of two) into bit-reversed order, on
// `threads` threads for a large buffer.
void bit_reverse(std::complex<float>* x, std::size_t n, int threads, stores kind = stores::by_size);

}  // namespace fft::detail
