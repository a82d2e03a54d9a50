#include "fft/bit_reversal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fft/team.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fft::detail {

std::size_t reverse_bits(std::size_t v, unsigned bits) {
    std::size_t r = 0;
    for (unsigned b = 0; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
    return r;
}

namespace {

void bit_reverse_plain(std::complex<float>* x, std::size_t n) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
}

// Bit reversal in tiles: record (hi, mid, lo), with hi and lo of tile_bits
// bits each, goes to (rev lo, rev mid, rev hi). The tile of mid and the tile
// of rev mid are read row by row into a small buffer and written back row by
// row, so every cache line is touched once instead of once per record.
// Beyond the L2 cache rows of four cache lines keep the memory busier than
// rows of two (measured alone 1.3 to 1.4 times faster at 2^20 and 2^24
// records; within a transform 9 % at 2^20 and 23 % at 2^24), and the same
// from 2^12 to 2^16, where rows of two lines reach down to 2^10.
constexpr unsigned small_tile_bits = 4;
constexpr unsigned large_tile_bits = 5;
constexpr unsigned large_tiles_from = 18;  // log2 of the records
constexpr std::size_t prefetch_ahead = 2;  // tiles; measured best of 1, 2 and 4
// From 2^26 records (512 MiB) a tile's records are written past the caches:
// an ordinary store first reads its line again, which by then has left
// every cache. Measured on two cores: the bit reversal alone 0.65 to 0.8 of
// its time at 2^26, the transform about 0.87 on one thread and 0.9 on two;
// at 2^22 to 2^25 such stores took 1.1 to 1.7 times as long.
constexpr unsigned streaming_from = 26;  // log2 of the records
static_assert((std::size_t{1} << small_tile_bits) * sizeof(std::complex<float>) == 2 * 64,
              "a small tile's row is two cache lines");

// A record moved as its 8 bytes, and two of them as one vector: the tile's
// copies are then whole moves, not two floats each.
using record_bits = std::uint64_t;
static_assert(sizeof(record_bits) == sizeof(std::complex<float>));
using two_records [[gnu::vector_size(2 * sizeof(record_bits))]] = record_bits;

// Two records into place, past the caches when `streaming` (where the
// instruction set has such stores; the place is then 16-byte aligned).
template <bool streaming>
inline void put_two(record_bits* to, two_records v) {
#if defined(__SSE2__)
    if constexpr (streaming) {
        __m128i bits;
        std::memcpy(&bits, &v, sizeof bits);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), bits);
        return;
    }
#endif
    std::memcpy(to, &v, sizeof v);
}

template <unsigned tile_bits, bool streaming>
void reverse_in_tiles(std::complex<float>* records, unsigned log_n, int threads) {
    constexpr std::size_t tile = std::size_t{1} << tile_bits;
    constexpr std::size_t half = tile / 2;
    std::array<std::size_t, tile> rev{};
    for (std::size_t i = 0; i < tile; ++i) rev[i] = reverse_bits(i, tile_bits);
    auto* const x = reinterpret_cast<record_bits*>(records);
    const unsigned mid_bits = log_n - 2 * tile_bits;
    const unsigned hi_shift = log_n - tile_bits;
    // Row hi of the tile of mid goes to row rev hi of t, so that each row
    // the tile is written to is a column of t.
    const auto load = [&](record_bits (&t)[tile][tile], std::size_t mid) {
        for (std::size_t hi = 0; hi < tile; ++hi) {
            std::memcpy(t[rev[hi]], x + ((hi << hi_shift) | (mid << tile_bits)), sizeof t[0]);
        }
    };
    // Writes tile t to the places its records go, the rows of tile rev mid:
    // row r is column rev r of t. Rows r and r + half are columns next to
    // each other (rev r is even), so they are written together, two records
    // of each at a time.
    const auto store = [&](const record_bits (&t)[tile][tile], std::size_t rev_mid) {
        for (std::size_t r = 0; r < half; ++r) {
            record_bits* const row = x + ((r << hi_shift) | (rev_mid << tile_bits));
            record_bits* const next_row = x + (((r + half) << hi_shift) | (rev_mid << tile_bits));
            const std::size_t column = rev[r];
            for (std::size_t c = 0; c < tile; c += 2) {
                two_records upper;
                two_records lower;
                std::memcpy(&upper, &t[c][column], sizeof upper);
                std::memcpy(&lower, &t[c + 1][column], sizeof lower);
                const two_records left = __builtin_shufflevector(upper, lower, 0, 2);
                const two_records right = __builtin_shufflevector(upper, lower, 1, 3);
                put_two<streaming>(row + c, left);
                put_two<streaming>(next_row + c, right);
            }
        }
    };
    const auto prefetch_rows = [&](std::size_t mid) {
        for (std::size_t hi = 0; hi < tile; ++hi) {
            const auto* row = reinterpret_cast<const char*>(x + ((hi << hi_shift) | (mid << tile_bits)));
            for (std::size_t line = 0; line < sizeof(record_bits) * tile; line += 64) {
                __builtin_prefetch(row + line, 1);
            }
        }
    };
    // Each pair of tiles is swapped by the iteration of its lower mid alone.
    // Such pairs are dense among the low mids and sparse among the high ones,
    // so the mids are dealt out to the threads in short runs, in turn.
    const std::size_t mids = std::size_t{1} << mid_bits;
    const std::size_t deal = std::min<std::size_t>(mids, 16);
    share_in_turn(threads, mids / deal, [&](std::size_t first_run, std::size_t step) {
        alignas(64) record_bits a[tile][tile];
        alignas(64) record_bits b[tile][tile];
        for (std::size_t r = first_run; r < mids / deal; r += step) {
            for (std::size_t mid = r * deal; mid < (r + 1) * deal; ++mid) {
                // The rows of mid follow those of mid - 1, which the hardware
                // sees coming; those of rev mid are far apart, so ask for
                // them ahead.
                if (const std::size_t ahead = mid + prefetch_ahead; ahead < mids) {
                    const std::size_t rev_ahead = reverse_bits(ahead, mid_bits);
                    if (rev_ahead > ahead) prefetch_rows(rev_ahead);
                }
                const std::size_t rev_mid = reverse_bits(mid, mid_bits);
                if (rev_mid < mid) continue;
                load(a, mid);
                if (rev_mid == mid) {
                    store(a, mid);
                } else {
                    load(b, rev_mid);
                    store(a, rev_mid);
                    store(b, mid);
                }
            }
        }
#if defined(__SSE2__)
        // Stores past the caches are ordered only by a fence: the team's
        // next stage reads them on other threads.
        if constexpr (streaming) _mm_sfence();
#endif
    });
}

// The stores chosen once per call, outside the tiles' loops.
template <unsigned tile_bits>
void reverse_in_tiles_storing(std::complex<float>* records, unsigned log_n, int threads, bool streaming) {
    if (streaming) {
        reverse_in_tiles<tile_bits, true>(records, log_n, threads);
    } else {
        reverse_in_tiles<tile_bits, false>(records, log_n, threads);
    }
}

}  // namespace

void bit_reverse(std::complex<float>* x, std::size_t n, int threads, stores kind) {
    const auto log_n = static_cast<unsigned>(std::countr_zero(n));
    const bool aligned = reinterpret_cast<std::uintptr_t>(x) % sizeof(two_records) == 0;
    const bool streaming = aligned && (kind == stores::streaming || (kind == stores::by_size && log_n >= streaming_from));
    if (log_n < 2 * small_tile_bits + 2) {
        bit_reverse_plain(x, n);
    } else if (log_n < large_tiles_from) {
        reverse_in_tiles_storing<small_tile_bits>(x, log_n, threads, streaming);
    } else {
        reverse_in_tiles_storing<large_tile_bits>(x, log_n, threads, streaming);
    }
}

}  // namespace fft::detail
