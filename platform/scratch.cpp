// Reading and writing scratch storage, the same on every platform.
#include "platform/scratch.hpp"

#include <new>

#include "platform/error.hpp"
#include "platform/replacement.hpp"

namespace platform {

// Finds room for scratch data and moves bytes in and out of it by offset. somewhere tries the
// temporary directory, then the one holding `beside`, passing over a file that cannot be made,
// would take more memory than allowed or cannot be reserved in full; with no place left it throws
// bad_alloc.
scratch scratch::somewhere(std::uint64_t bytes, std::uint64_t memory, const std::string& beside, std::string name,
                           holding what) {
    const std::string places[] = {std::string(), beside.empty() ? std::string() : detail::directory_of(beside)};
    // An empty place means the temporary directory, so without `beside` the second entry would
    // only repeat the first.
    for (std::size_t i = 0; i < (beside.empty() ? 1 : 2); ++i) {
        file_handle file = detail::nameless_file(places[i]);
        if (!file) continue;
        const bool in_memory = detail::held_in_memory(file);
        if (in_memory && bytes > memory) continue;
        if (!detail::reserve_scratch(file, bytes)) continue;
        return scratch(nullptr, std::move(file), std::move(name), in_memory, what);
    }
    throw std::bad_alloc();
}

// With its last separator, so that a name at the root keeps its root.
std::string detail::directory_of(const std::string& path) {
    // "out/a" gives "out/", "/a" gives "/" and "a" gives ".".
    const auto last = path.find_last_of(path_separators);
    return last == std::string::npos ? std::string(".") : path.substr(0, last + 1);
}

void scratch::read(std::uint64_t offset, std::span<std::byte> into) const {
    const auto got = read_at(file(), static_cast<std::int64_t>(offset), into);
    // A short read is an error as well.
    if (!got || *got != into.size()) throw error("error reading file " + name_ + "\n");
}

void scratch::write(std::uint64_t offset, std::span<const std::byte> bytes) const {
    const int failure = detail::write_at(file(), offset, bytes);
    if (failure == 0) return;
    // For holding::input every failed write counts as running out of memory, not only a full disk.
    if (what_ == holding::input || detail::is_no_room(failure)) throw std::bad_alloc();
    throw error("error writing file " + name_ + "\n");
}

void scratch::start_write_back(std::uint64_t offset, std::uint64_t size) const {
    detail::start_write_back(file(), offset, size);
}

}  // namespace platform
