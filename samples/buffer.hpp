#pragma once
// The run's sample buffer: exactly n zero-filled items, allocated once.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "samples/error.hpp"

namespace samples {

// Throws `failure` when n is zero or the buffer cannot be had; the size in
// bytes is checked against overflow before anything is asked of the allocator.
template <class T>
std::vector<T> allocate_buffer(std::int64_t n, const std::string& failure) {
    if (n <= 0 || static_cast<std::uint64_t>(n) > std::vector<T>().max_size()) throw error(failure);
    try {
        return std::vector<T>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        throw error(failure);
    } catch (const std::length_error&) {
        throw error(failure);
    }
}

}  // namespace samples
