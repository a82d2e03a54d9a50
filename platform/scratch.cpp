// Reading and writing scratch storage, the same on every platform.
#include "platform/scratch.hpp"

#include <new>

#include "platform/error.hpp"

namespace platform {

void scratch::read(std::uint64_t offset, std::span<std::byte> into) const {
    const auto got = read_at(file(), static_cast<std::int64_t>(offset), into);
    if (!got || *got != into.size()) throw error("error reading file " + name_ + "\n");
}

void scratch::write(std::uint64_t offset, std::span<const std::byte> bytes) const {
    const int failure = detail::write_at(file(), offset, bytes);
    if (failure == 0) return;
    if (detail::is_no_room(failure)) throw std::bad_alloc();
    throw error("error writing file " + name_ + "\n");
}

}  // namespace platform
