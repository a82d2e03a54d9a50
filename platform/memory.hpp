#pragma once
// The run's sample buffer: exactly n items, allocated once and left as they
// come, since the loader writes every one; and the working memory of the
// passes that read and write it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/error.hpp"

namespace platform {

// Large buffers start on a 2 MiB boundary and ask for huge pages, so that
// the first touch of each 2 MiB costs one page fault instead of 512: on a
// virtual machine the faults of a large buffer can take longer than reading
// the whole file.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

template <class T>
struct page_allocator {
    using value_type = T;
    page_allocator() = default;
    template <class U>
    page_allocator(const page_allocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_page_bytes) return static_cast<T*>(::operator new(bytes));
        void* p = ::operator new(bytes, std::align_val_t{huge_page_bytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it is still memory
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) < huge_page_bytes) {
            ::operator delete(p);
        } else {
            ::operator delete(p, std::align_val_t{huge_page_bytes});
        }
    }
    friend bool operator==(const page_allocator&, const page_allocator&) { return true; }
};

// Memory from page_allocator left as it comes, for data about to be read into it.
template <class T>
struct page_deleter {
    std::size_t n = 0;
    void operator()(T* p) const { page_allocator<T>().deallocate(p, n); }
};
template <class T>
using raw_pages = std::unique_ptr<T[], page_deleter<T>>;

template <class T>
raw_pages<T> allocate_raw_pages(std::size_t n) {
    return raw_pages<T>(page_allocator<T>().allocate(n), page_deleter<T>{n});
}

// Working memory of a pass (a read window, the threads' text). An area
// larger than a huge page is whole huge pages, so that its first touch
// costs one page fault per 2 MiB, as for the large buffers; one of a huge
// page or less takes the system's small pages, since a small input touches
// only part of it and a huge page would be memory it never uses. It is
// mapped and unmapped directly, because the allocator may keep a freed block
// of this size, and the next pass's memory would come on top of it.
void* map_work_area(std::size_t bytes);
void unmap_work_area(void* p, std::size_t bytes);

struct work_area_deleter {
    std::size_t bytes = 0;
    void operator()(char* p) const { unmap_work_area(p, bytes); }
};
using work_area = std::unique_ptr<char[], work_area_deleter>;

// The largest small page of the systems the programs are built for: a
// small area is counted in whole ones.
inline constexpr std::size_t small_page_bytes = std::size_t{64} << 10;

// Whether a work area of `bytes` takes the system's small pages, and so
// holds only the pages that are touched: up to one huge page.
inline constexpr bool work_area_takes_small_pages(std::size_t bytes) { return bytes <= huge_page_bytes; }

// The memory a work area of `bytes` holds: whole huge pages above one huge
// page, whole small pages up to it, at least one. Mapping a large one takes
// one huge page more of address space for a moment.
inline constexpr std::size_t work_area_bytes(std::size_t bytes) {
    const std::size_t page = work_area_takes_small_pages(bytes) ? small_page_bytes : huge_page_bytes;
    return std::max<std::size_t>(1, (bytes + page - 1) / page) * page;
}

// At least `bytes`, rounded as work_area_bytes says; not zero-filled.
inline work_area allocate_work_area(std::size_t bytes) {
    const std::size_t rounded = work_area_bytes(bytes);
    return work_area(static_cast<char*>(map_work_area(rounded)), work_area_deleter{rounded});
}

// The whole pages within [p, p + bytes) go back to the system now where it
// takes them (Linux), and what they held with them: memory the caller is
// done with before it frees the rest, which then serves the next pages
// anyone asks for, such as those of the file being written, rather than
// memory the system has not handed out yet (on a virtual machine, pages the
// host must first provide).
void release_pages(void* p, std::size_t bytes);

// Exactly n items, not zero-filled: memory fresh from the kernel is zero
// already, and filling it again costs a pass over the buffer. Throws
// `failure` when n is zero or the buffer cannot be had; the size in bytes is
// checked against overflow before anything is asked of the allocator.
template <class T>
raw_pages<T> allocate_buffer(std::int64_t n, const std::string& failure) {
    if (n <= 0 || static_cast<std::uint64_t>(n) > SIZE_MAX / sizeof(T)) throw error(failure);
    try {
        return allocate_raw_pages<T>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        throw error(failure);
    }
}

}  // namespace platform
