#pragma once
// The one place that knows the byte order of the binary forms: every float
// on disk is a 4-byte little-endian IEEE-754 single, whatever the host.
#include <bit>
#include <cstdint>
#include <cstring>

namespace samples {

namespace detail {
// Swapping is its own inverse, so one function serves both directions.
constexpr std::uint32_t little_endian(std::uint32_t bits) {
    if constexpr (std::endian::native == std::endian::big) {
        return (bits >> 24) | ((bits >> 8) & 0xff00u) | ((bits << 8) & 0xff0000u) | (bits << 24);
    } else {
        return bits;
    }
}
}  // namespace detail

// True where a float's bytes in memory are already its bytes in a file, so
// that whole buffers may be read and written as they are.
inline constexpr bool memory_order_is_file_order = std::endian::native == std::endian::little;

inline float load_le_float(const void* bytes) {
    std::uint32_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    return std::bit_cast<float>(detail::little_endian(bits));
}

inline void store_le_float(float value, void* bytes) {
    const std::uint32_t bits = detail::little_endian(std::bit_cast<std::uint32_t>(value));
    std::memcpy(bytes, &bits, sizeof bits);
}

}  // namespace samples
